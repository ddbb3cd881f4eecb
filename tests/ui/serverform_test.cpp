// The windows of Dropgate and Pickgate over the real servers: where and
// how they show, the sessions counted live while real SMTP and POP3
// clients come and go, `ServersHidden` at start and on a reload, and
// Pickgate's end on a double click.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include <QLabel>
#include <QScreen>
#include <QTcpServer>
#include <QTest>

#include <cstdlib>

#include "ui/serverform.h"
#include "serverworld.h"

namespace ravenpost {
namespace {

using test::PumpUntil;
using test::RawClient;

bool Shows(QLabel* label, const char* text) {
  return QTest::qWaitFor([&] { return label->text() == text; }, 10000);
}

void Reload(test::ServerWorld& world, const char* item, const char* hidden) {
  WriteSetting(kApplication, "Environment", "ServersHidden", hidden);
  world.mainTopic.SetItem(item, "200");
  QTest::qWait(200);
  world.mainTopic.SetItem(item, "0");
}

// Each case names what keeps the window away; the environment is set back.
TEST(ServerWindow, ShownOnlyWithADisplayWithoutSilentAndNotHidden) {
  test::ServerWorld world;
  struct Case {
    const char* name;
    const char* arguments;
    const char* hidden;
    bool display;
    bool wanted;
  } cases[] = {
      {"a desktop", "", "0", true, true},        {"/S", "/S", "0", true, false},
      {"ServersHidden 1", "", "1", true, false}, {"ServersHidden 2", "", "2", true, false},
      {"no display", "", "0", false, false},
  };
  const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSetting(kApplication, "Environment", "ServersHidden", c.hidden);
    std::vector<std::pair<const char*, std::string>> kept;
    if (!c.display) {
      for (const char* name : names) {
        if (const char* v = std::getenv(name)) kept.emplace_back(name, v);
        unsetenv(name);
      }
    }
    EXPECT_EQ(ServerWindowWanted(c.arguments), c.wanted);
    EXPECT_EQ(DisplayAvailable(), c.display);
    for (auto& [name, value] : kept) setenv(name, value.c_str(), 1);
  }
}

// With a window, a fatal start condition is a box for the person at the
// desktop; once the server serves, box texts go to events.log.
TEST(ServerWindow, AFatalStartIsShownInABoxOnlyWhileStarting) {
  test::ServerWorld world;
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  const std::string port = std::to_string(taken.serverPort());
  WriteSetting(kApplication, "Ports", "SmtpPort", port);
  {
    ServerStartBoxes boxes(true);
    test::BoxAnswer answer(QMessageBox::Ok);
    DropgateServer server;
    EXPECT_EQ(server.Main(""), kStartFatal);
    ASSERT_TRUE(answer.Seen());
    EXPECT_EQ(answer.Text().toStdString(),
              "SMTP - Port " + port + ", is already used by another program! \nSMTP server will be terminated.");
    boxes.Serving();
    ShowMessage("Later text of a serving server");
  }
  EXPECT_NE(world.inst.Log("events.log").find("Later text of a serving server"), std::string::npos);
  ServerStartBoxes none(false);  // without a window nothing changes
  ShowMessage("Text of a server without a window");
  EXPECT_NE(world.inst.Log("events.log").find("Text of a server without a window"), std::string::npos);
}

// Each server window is wide enough for its caption (a narrower title
// bar shows "..."), has no title-bar buttons, and sits inside the screen
// at a place of its own: Pickgate's beside Dropgate's, put back when it
// would reach out of the screen (as when a window manager frames it).
TEST(ServerWindow, EachHasItsCaptionAndItsOwnPlaceOnTheScreen) {
  test::OffscreenApplication();
  ServerForm smtp("SMTP Server");
  ServerForm pop3("POP3 Server", 1);
  smtp.Open();
  pop3.Open();
  const QRect area = smtp.screen()->availableGeometry();
  for (ServerForm* form : {&smtp, &pop3}) {
    SCOPED_TRACE(form->windowTitle().toStdString());
    QFont title = form->font();
    title.setBold(true);
    EXPECT_GT(form->width(), QFontMetrics(title).horizontalAdvance(form->windowTitle()));
    EXPECT_GE(form->width(), 1728 / 15);
    for (Qt::WindowType button : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                                  Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
      EXPECT_FALSE(form->windowFlags().testFlag(button)) << button;
    EXPECT_TRUE(area.contains(form->frameGeometry()));
    EXPECT_EQ(form->frameGeometry().bottom(), area.bottom());
  }
  EXPECT_EQ(smtp.frameGeometry().left(), area.left());
  EXPECT_EQ(pop3.frameGeometry().left(), smtp.frameGeometry().right() + 1);
  pop3.move(area.right() - 10, area.bottom() - 5);
  EXPECT_TRUE(area.contains(pop3.frameGeometry()));
  EXPECT_EQ(pop3.frameGeometry().left(), smtp.frameGeometry().right() + 1);
}

TEST(ServerWindow, DropgateShowsItsSessionsAndFollowsServersHidden) {
  test::ServerWorld world;
  ServerForm form("SMTP Server");
  world.StartDropgate(&form);
  form.Open();

  EXPECT_EQ(form.windowTitle(), "SMTP Server");
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.isMinimized());
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::Tool));  // not in the task bar
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowSystemMenuHint));
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_EQ(form.height(), 636 / 15);
  const QRect area = form.screen()->availableGeometry();
  EXPECT_EQ(form.frameGeometry().left(), area.left());
  EXPECT_EQ(form.frameGeometry().bottom(), area.bottom());
  QLabel* used = form.SocketsUsed();
  EXPECT_EQ(used->text(), "0");

  // Two clients in, one sends a message and quits, the other hangs up.
  RawClient first(world.dropgate->ListeningPort());
  ASSERT_TRUE(Shows(used, "1"));
  RawClient second(world.dropgate->ListeningPort());
  ASSERT_TRUE(Shows(used, "2"));
  ASSERT_EQ(first.ReadLines(1), "220 example.test ready\r\n");
  ASSERT_TRUE(first.Send("HELO test\r\nMAIL FROM:<anna@example.test>\r\nRCPT TO:<bob@example.test>\r\nDATA\r\n"));
  EXPECT_EQ(first.ReadLines(4), "250 example.test\r\n250 OK\r\n250 OK\r\n354 Send message..\r\n");
  ASSERT_TRUE(first.Send("Subject: counted\r\n\r\nHello.\r\n.\r\nQUIT\r\n"));
  EXPECT_EQ(first.ReadLines(2), "250 OK\r\n221 example.test Closing\r\n");
  EXPECT_TRUE(Shows(used, "1"));
  second.Close();
  EXPECT_TRUE(Shows(used, "0"));
  // And a whole session of smtplib.
  EXPECT_EQ(world.SendWithSmtplib("anna@example.test", {"bob@example.test"}, "second"), 0);
  EXPECT_EQ(used->text(), "0");

  // A reload follows ServersHidden at once, both ways.
  Reload(world, "RavenPostToSMTP", "1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.isHidden(); }, 10000));
  Reload(world, "RavenPostToSMTP", "0");
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.isVisible() && form.isMinimized(); }, 10000));
}

TEST(ServerWindow, PickgateShowsItsSessionsAndEndsOnADoubleClick) {
  test::ServerWorld world;
  world.Deliver("A0001", "carl@far.example", "bob@example.test", "waiting");
  ServerForm form("POP3 Server");
  world.StartPickgate(&form);
  form.SocketsUsedDoubleClicked = [&] { world.pickgate->CloseAndEnd(); };
  form.Open();
  EXPECT_EQ(form.windowTitle(), "POP3 Server");
  EXPECT_TRUE(form.isMinimized());
  EXPECT_EQ(form.height(), 636 / 15);
  QLabel* used = form.SocketsUsed();
  EXPECT_EQ(used->text(), "0");

  RawClient client(world.pickgate->ListeningPort());
  ASSERT_TRUE(Shows(used, "1"));
  ASSERT_EQ(client.ReadLines(1), "+OK example.test ready\r\n");
  ASSERT_TRUE(client.Send("USER bob.example.test\r\nPASS bob-pw\r\nSTAT\r\n"));
  std::string replies = client.ReadLines(3);
  EXPECT_NE(replies.find("+OK 1 "), std::string::npos) << replies;
  RawClient other(world.pickgate->ListeningPort());
  ASSERT_TRUE(Shows(used, "2"));
  ASSERT_TRUE(client.Send("QUIT\r\n"));
  EXPECT_TRUE(client.WaitClosed());
  // A closed slot is freed one to two seconds later.
  EXPECT_TRUE(Shows(used, "1"));

  Reload(world, "RavenPostToPOP3", "1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.isHidden(); }, 10000));
  Reload(world, "RavenPostToPOP3", "0");
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.isVisible(); }, 10000));

  form.showNormal();
  QTest::mouseDClick(used, Qt::LeftButton);
  EXPECT_EQ(world.serverEnds, 1);
  EXPECT_TRUE(other.WaitClosed());
  EXPECT_FALSE(RawClient(world.pickgate->ListeningPort()).connected());
}

}  // namespace
}  // namespace ravenpost

// The main program with its window as the ravenpost program makes it, in
// this process, starting the real dropgate and pickgate programs beside
// it (on the offscreen platform, so with their windows): both serve a
// real client, mail sent with smtplib reaches the In box through the
// program's own sorting, and "E&xit" ends all three.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "common/config.h"
#include "common/instance.h"
#include "common/settings.h"
#include "components/components.h"
#include "main/mainprogram.h"
#include "rawclient.h"
#include "main/mainwindow.h"
#include "serverworld.h"
#include "ui/mailboxforms.h"
#include "ui/systemdialogs.h"

namespace ravenpost {
namespace {

bool Listening(std::uint16_t port) { return test::RawClient(port).connected(); }

// The main program's start as the ravenpost program runs it; the servers
// are started from the folder of the program, build/bin.
bool Start(MainProgram& program, FrmServer& window) {
  if (!program.Main("", QCoreApplication::applicationDirPath().toStdString() + "/ravenpost")) return false;
  window.FinishStart();
  return true;
}

struct Ender {
  MainProgram& program;
  ~Ender() {
    program.ShutDown();        // also when an assertion failed
    SetSettingsSavedHook({});  // it names the program, which is gone after the test
  }
};

TEST(DesktopTest, ExitEndsTheMainProgramAndBothServers) {
  test::UiWorld world;
  const std::uint16_t smtp = test::FreePort(), pop3 = test::FreePort();
  test::StoreServerSettings(world, smtp, pop3);

  MainProgram program;
  auto window = OpenMainWindow(program, false);
  ASSERT_TRUE(Start(program, *window));
  Ender ender{program};

  ASSERT_TRUE(QTest::qWaitFor([&] { return Listening(smtp) && Listening(pop3); }, 30000));
  test::RawClient client(smtp);
  EXPECT_EQ(client.ReadLines(1), "220 example.test ready\r\n");
  ASSERT_TRUE(client.Send("QUIT\r\n"));
  EXPECT_EQ(client.ReadLines(1), "221 example.test Closing\r\n");
  test::RawClient popClient(pop3);
  EXPECT_EQ(popClient.ReadLines(1), "+OK example.test ready\r\n");

  test::LogIn(*window, "anna", "anna-pw");  // started locked: a postmaster exists
  ASSERT_FALSE(window->Locked());
  window->Action("&Inbox...")->trigger();
  QTreeWidget* inbox = window->Inbox()->List();
  EXPECT_EQ(inbox->topLevelItemCount(), 0);
  EXPECT_EQ(test::SendWithSmtplib(smtp, "carl@far.example", {"bob@example.test"}, "to the desk"), 0);
  // Dropgate's stored signal makes the program sort soon; the delivery
  // refreshes the viewer.
  EXPECT_TRUE(QTest::qWaitFor([&] { return inbox->topLevelItemCount() == 1; }, 30000));
  EXPECT_EQ(test::Column(inbox, 0), std::vector<std::string>{"carl@far.example"});
  window->Action("E&xit")->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Listening(smtp) && !Listening(pop3); }, 30000));
  EXPECT_TRUE(QTest::qWaitFor([] { return !TopicPublished(kDropgateTopic) && !InstanceRunning("Pickgate"); }, 30000));
  EXPECT_NE(ReadSetting(kApplication, "Environment", "Windowstate", ""), "");
}

// A first installation's address that is not the machine's (stored by
// hand: the system setup refuses it now) ends both servers at their
// start. The main window says so, and saving the corrected system setup
// starts them again.
TEST(DesktopTest, AServerThatEndsIsToldAndStartedAgainOnceTheSetupIsSaved) {
  test::UiWorld world;
  const std::uint16_t smtp = test::FreePort(), pop3 = test::FreePort();
  test::StoreServerSettings(world, smtp, pop3);
  WriteSetting(kApplication, "General", "MachineIPAddress", "192.0.2.1");
  WriteSetting(kApplication, "Environment", "ServersHidden", "1");  // no server window, so no box to answer

  MainProgram program;
  auto window = OpenMainWindow(program, false);
  ASSERT_TRUE(Start(program, *window));
  Ender ender{program};

  QLabel* notice = window->ServerNotice();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return notice->text() ==
               "Dropgate (SMTP) and Pickgate (POP3) have ended (see ravenpost.log): save the system setup to start "
               "them again.";
      },
      30000))
      << notice->text().toStdString();
  EXPECT_TRUE(notice->isVisible());
  EXPECT_FALSE(Listening(smtp) || Listening(pop3));
  EXPECT_NE(world.inst.Log("events.log")
                .find("Dropgate (SMTP) has ended: it is started again when the system setup is saved."),
            std::string::npos);

  SystemSetupDialog setup(false, window.get());
  EXPECT_EQ(setup.Field("MachineIPAddress")->text(), "192.0.2.1");
  setup.Field("MachineIPAddress")->setText("127.0.0.1");
  ASSERT_TRUE(setup.Ok());
  EXPECT_TRUE(QTest::qWaitFor([&] { return Listening(smtp) && Listening(pop3); }, 30000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return notice->isHidden(); }, 10000));
  EXPECT_NE(world.inst.Log("events.log").find("Pickgate (POP3) is started again."), std::string::npos);
  test::LogIn(*window, "anna", "anna-pw");  // started locked: a postmaster exists
  window->Action("E&xit")->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Listening(smtp) && !Listening(pop3); }, 30000));
}

}  // namespace
}  // namespace ravenpost

// The main window driven on the offscreen platform: menus per mode, the
// system lock and the postmaster login, the window state, About.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QStatusBar>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFormat>
#include <QImage>

#include <set>

#include "common/common.h"
#include "routing/routing.h"
#include "ui/forms.h"
#include "ui/helpform.h"
#include "ui/mailboxforms.h"
#include "uitest.h"

namespace ravenpost {
namespace {

// Visible captions of each menu, with "-" for a separator; disabled ones
// in brackets.
std::vector<std::string> MenuPicture(const FrmServer& w) {
  // Gives one string per menu, in menu bar order, such as "&File: [&Lock system] - E&xit", so a
  // whole mode can be compared at once. Hidden entries leave no trace, and a separator is never
  // bracketed, even when disabled.
  std::vector<std::string> out;
  for (QAction* menu : w.menuBar()->actions()) {
    std::string line = menu->text().toStdString() + ":";
    for (QAction* a : menu->menu()->actions()) {
      if (!a->isVisible()) continue;
      std::string caption = a->isSeparator() ? "-" : a->text().toStdString();
      line += " " + (a->isEnabled() || a->isSeparator() ? caption : "[" + caption + "]");
    }
    out.push_back(line);
  }
  return out;
}

// Has to run after the world is built and before its window is opened, as the window comes up
// locked when a postmaster exists.
void RemovePostmasters() {
  // bob alone: no postmaster, so the start is not locked.
  UserDb db;
  for (const UserDb::Listed& l : db.ActiveEntries(false))
    if (l.Entry.Name == "anna") db.DeleteUser(l.Position);
}

using test::LogIn;

// Runs four combinations of postmaster and admin-only mode, comparing the complete menus at the
// start and again after the login. Changing a caption or the order of entries means changing all
// three lists.
TEST(FrmServerTest, MenusInEachMode) {
  // clang-format off
  const std::vector<std::string> normal = {
      "&File: &UUCP Mail transport now! &Lock system - E&xit",
      "&View: &Outbox... &Inbox...",
      "&Setup: &Users... &Hosts... &Transport schedule... &System...",
      "&Help: &Contents... &About..."};
  // clang-format on
  // clang-format off
  const std::vector<std::string> locked = {
      "&File: [&UUCP Mail transport now!] [&Lock system] - [E&xit]",
      "&View: [&Outbox...] [&Inbox...]",
      "&Setup: [&Users...] [&Hosts...] [&Transport schedule...] [&System...]",
      "&Help: &Contents... &About..."};
  // clang-format on
  // clang-format off
  const std::vector<std::string> adminOnly = {
      "&File: [&UUCP Mail transport now!] [&Lock system] - E&xit",
      "&View: &Outbox... &Inbox...",
      "&Setup: &Users... [&Hosts...] &Transport schedule... &System...",
      "&Help: &Contents... &About..."};
  // clang-format on
  struct Case {
    // Named in the output when a check of this case fails.
    const char* title;
    // `postmaster` also decides what is expected of the lock and the login window; `adminOnly` is
    // handed to the window.
    bool postmaster, adminOnly;
    std::vector<std::string> atStart, afterLogin;
  } cases[] = {
      {"no postmaster: open", false, false, normal, normal},
      {"postmaster: starts locked", true, false, locked, normal},
      {"/A without postmaster", false, true, adminOnly, adminOnly},
      {"/A with postmaster: transport stays off after login", true, true, locked, adminOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A new world for each case, so the removed user and the counts of transports and shutdowns do
    // not carry over.
    test::UiWorld world;
    if (!c.postmaster) RemovePostmasters();
    auto w = world.Window(c.adminOnly);
    EXPECT_EQ(w->windowTitle(), "Ravenpost V2.0a");
    EXPECT_EQ(w->Locked(), c.postmaster);
    EXPECT_EQ(MenuPicture(*w), c.atStart);
    // isHidden() tells whether the login window itself was hidden; isVisible() would also depend
    // on its parents being shown.
    EXPECT_EQ(w->LoginWindow()->isHidden(), !c.postmaster);
    // Without a postmaster nobody logs in, which is why those two rows expect the same menus
    // twice.
    if (c.postmaster) LogIn(*w, "anna", "anna-pw");
    EXPECT_FALSE(w->Locked());
    EXPECT_EQ(MenuPicture(*w), c.afterLogin);
    EXPECT_EQ(w->StatusText(1), "");
    EXPECT_TRUE(w->StatusText(2).startsWith("Total memory :")) << w->StatusText(2).toStdString();
    // A progress text shows the busy pointer for as long as it stands.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    w->SetStatusText(1, "Sorting internal mail...");
    // ASSERT, since the next line follows the pointer.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    w->SetStatusText(1, "");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The menu entries do what they say.
    if (!c.adminOnly) {
      // Left out in admin-only mode: the entry is disabled there, and trigger() does nothing on a
      // disabled action.
      w->Action("&UUCP Mail transport now!")->trigger();
      EXPECT_EQ(world.transports, 1);
    }
    // The exit entry and then close() both ask for the end, yet the shutdown may be counted only
    // once.
    w->Action("E&xit")->trigger();
    w->close();
    EXPECT_EQ(world.shutDowns, 1);
  }
}

// Tries refused logins first and the good one last, because the refused rows expect the window to
// be still locked. The unlocked window is then used to check locking, centring and what the logs
// hold.
TEST(FrmServerTest, LockAndLogin) {
  struct Case {
    const char *name, *password;
    bool opens;
  } cases[] = {
      {"anna", "wrong", false},   {"bob", "bob-pw", false},  // right password, no postmaster
      {"ANNA", "anna-pw", false}, {"nobody", "anna-pw", false}, {"", "", false}, {"anna", "anna-pw", true},
  };
  test::UiWorld world;
  world.Deliver("A0001", "carl@far.example", "bob@example.test", "Hello");
  auto w = world.Window();
  ASSERT_TRUE(w->Locked());
  EXPECT_TRUE(Routing().SystemLocked);
  EXPECT_EQ(w->LoginWindow()->windowTitle(), "Login");
  EXPECT_FALSE(w->LoginWindow()->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(w->Login()->PasswordField()->echoMode(), QLineEdit::Password);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.password);
    // Set up before the login, so it is ready when the refusal opens its box.
    test::BoxAnswer box(QMessageBox::Ok);
    LogIn(*w, c.name, c.password);
    if (!c.opens) {
      ASSERT_TRUE(box.Wait());
      EXPECT_EQ(box.Text(), "Incorrect identification!");
      EXPECT_TRUE(w->Locked());
      EXPECT_FALSE(w->LoginWindow()->isHidden());
      // The window must empty the password itself after a refusal; the name is cleared here for
      // the next row.
      EXPECT_TRUE(w->Login()->PasswordField()->text().isEmpty());
      w->Login()->NameField()->clear();
      continue;
    }
    EXPECT_FALSE(box.Seen());
    EXPECT_FALSE(w->Locked());
    EXPECT_FALSE(Routing().SystemLocked);
    EXPECT_TRUE(w->LoginWindow()->isHidden());
    EXPECT_EQ(w->Administrator(), "anna");
  }
  // Locking closes the viewers and the login opens them again.
  w->ShowInbox();
  w->ShowOutbox();
  w->Action("&Lock system")->trigger();
  EXPECT_TRUE(w->Locked());
  EXPECT_TRUE(w->InboxWindow()->isHidden());
  EXPECT_TRUE(w->OutboxWindow()->isHidden());
  // Centred in the main window, again after a resize.
  w->resize(900, 700);
  // Lets the event loop handle the resize before the positions are read.
  QTest::qWait(50);
  // The area's rect() starts at 0,0 and the login window's geometry() is relative to its parent,
  // so the two centres can be compared. The two pixels allowed take up rounding.
  QRect area = w->Area()->rect(), login = w->LoginWindow()->geometry();
  EXPECT_LE(std::abs(login.center().x() - area.center().x()), 2);
  EXPECT_LE(std::abs(login.center().y() - area.center().y()), 2);
  LogIn(*w, "anna", "anna-pw");
  // Both viewers were open when the system was locked, so both have to come back.
  EXPECT_FALSE(w->InboxWindow()->isHidden());
  EXPECT_FALSE(w->OutboxWindow()->isHidden());
  // No password in any log.
  for (const char* log : {"events.log", "ravenpost.log"}) {
    // Both passwords were typed above, "anna-pw" in accepted and refused logins and "bob-pw" in a
    // refused one, so a log that recorded either kind would be caught.
    std::string text = world.inst.Log(log);
    EXPECT_EQ(text.find("anna-pw"), std::string::npos) << log;
    EXPECT_EQ(text.find("bob-pw"), std::string::npos) << log;
  }
}

// Opens four windows in turn over one world, so the settings written in one block are what the
// next window starts from. Each block destroys its window before the next is opened.
TEST(FrmServerTest, WindowStateRoundTrip) {
  test::UiWorld world;
  RemovePostmasters();
  {
    auto w = world.Window();
    w->resize(700, 500);
    w->move(40, 30);
    w->ShowInbox();
    w->InboxWindow()->move(20, 10);
    w->SaveWindowState();
  }
  // The "?" tells an entry that was never written from one stored as "0".
  auto stored = [](const char* name) { return ReadSetting(kApplication, "Environment", name, "?"); };
  EXPECT_EQ(stored("WindowState"), "0");
  // Places and sizes are stored in twips, 15 to the pixel here: 40 * 15 = 600 and 700 * 15 =
  // 10500. The inbox follows the same rule, its top 10 * 15 = 150 and its left 20 * 15 = 300.
  EXPECT_EQ(stored("WindowXpos"), "600");
  EXPECT_EQ(stored("WindowYpos"), "450");
  EXPECT_EQ(stored("WindowXsize"), "10500");
  EXPECT_EQ(stored("WindowYsize"), "7500");
  EXPECT_EQ(stored("InboxTop"), "150");
  EXPECT_EQ(stored("InboxLeft"), "300");
  // True is stored as -1 and false as 0.
  EXPECT_EQ(stored("InBoxVisible"), "-1");
  EXPECT_EQ(stored("OutBoxVisible"), "0");
  {
    auto w = world.Window();
    // The way back divides by 15: 600 becomes 40 again and 10500 becomes 700.
    EXPECT_EQ(w->pos(), QPoint(40, 30));
    EXPECT_EQ(w->size(), QSize(700, 500));
    EXPECT_FALSE(w->InboxWindow()->isHidden());
    EXPECT_TRUE(w->OutboxWindow()->isHidden());
    EXPECT_EQ(w->InboxWindow()->pos(), QPoint(20, 10));
  }
  // All zeros centre the window; a value beyond 16 bits reads as its
  // default instead of failing the start.
  for (const char* name : {"WindowXpos", "WindowYpos", "WindowXsize", "WindowYsize"})
    WriteSetting(kApplication, "Environment", name, "0");
  WriteSetting(kApplication, "Environment", "InboxTop", "99999");
  {
    auto w = world.Window();
    QPoint centre = w->screen()->availableGeometry().center();
    EXPECT_LE((w->frameGeometry().center() - centre).manhattanLength(), 2);
    // Only the bad value is dropped: the top falls back to 0, while the left still comes from the
    // stored 300, which is 20 pixels.
    EXPECT_EQ(w->InboxWindow()->pos(), QPoint(20, 0));
  }
  // A window wider than 16-bit twips can hold is stored at the edge.
  {
    auto w = world.Window();
    // 2500 * 15 = 37500, above the 32767 that 16 signed bits can hold.
    w->resize(2500, 400);
    w->SaveWindowState();
    EXPECT_EQ(stored("WindowXsize"), "32767");
  }
}

// A first start (no place stored) opens centred, wide enough for the
// whole status bar with its memory line, and the two viewers opened at
// their first start do not hide one another.
TEST(FrmServerTest, FirstStartShowsTheWholeStatusBarAndCascadesTheViewers) {
  test::UiWorld world;
  RemovePostmasters();
  auto w = world.Window();
  // The sizes below mean something only once the window is on the screen and laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  const QRect screen = w->screen()->availableGeometry();
  EXPECT_LE((w->frameGeometry().center() - screen.center()).manhattanLength(), 2);
  auto* memory = w->findChild<QLabel*>("Panel2");
  ASSERT_FALSE(memory->text().isEmpty());
  // A label narrower than its size hint would cut off the memory text.
  EXPECT_GE(memory->width(), memory->sizeHint().width()) << memory->text().toStdString() << " " << memory->width();
  EXPECT_GE(w->width(), w->statusBar()->sizeHint().width()) << w->width();
  EXPECT_TRUE(screen.contains(w->frameGeometry()));

  w->ShowOutbox();
  w->ShowInbox();
  const QPoint out = w->OutboxWindow()->pos(), in = w->InboxWindow()->pos();
  // The first viewer opened takes the corner; the second must lie further right and further down,
  // so the first one's edges stay in sight.
  EXPECT_EQ(out, QPoint(0, 0));
  EXPECT_GT(in.x(), out.x());
  EXPECT_GT(in.y(), out.y());
}

TEST(FrmServerTest, AboutShowsTheNote) {
  struct Case {
    // The first note mixes "\n" and "\r\n" on purpose: the label must show plain "\n" and drop the
    // last line end. Without a file the label is empty.
    const char* note;  // nullptr: no file
    QString shown;
  } cases[] = {
      {"Office mail: call Anna.\nLine two\r\nLine three\r\n", "Office mail: call Anna.\nLine two\nLine three"},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    test::UiWorld world;
    // Written before the window is opened, so the note is there whenever it is read.
    if (c.note) test::WriteBytes(world.inst.install + "/NOTE.TXT", c.note);
    auto w = world.Window();
    w->Action("&About...")->trigger();
    // Found by object name and then cast without a check, so "About" must stay the name of an
    // AboutForm. A null result passes through the cast and is caught by the next line.
    auto* about = static_cast<AboutForm*>(w->findChild<QWidget*>("About"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), "About Ravenpost V2.0a");
    EXPECT_EQ(about->InformationLabel()->text(), c.shown);
    about->close();
  }
}

TEST(FrmServerTest, HelpShowsTheShippedManual) {
  test::UiWorld world;
  auto w = world.Window();
  w->Action("&Contents...")->trigger();
  auto* help = static_cast<HelpForm*>(w->findChild<QWidget*>("Help"));
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->windowTitle(), "Ravenpost Help");
  QTextBrowser* b = help->Browser();
  for (const char* heading : {"1. First start", "6. In box and Out box", "9. Troubleshooting a call"})
    EXPECT_TRUE(b->toPlainText().contains(heading)) << heading;
  // Every picture of the manual is shipped with it.
  int pictures = 0;
  // Pictures have no list of their own in a text document; they are found by walking the fragments
  // of each block and keeping those whose format is an image format.
  for (QTextBlock block = b->document()->begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      QTextImageFormat image = it.fragment().charFormat().toImageFormat();
      if (!image.isValid()) continue;
      ++pictures;
      // The resource may come as a finished image or as the raw bytes of the file, so both are
      // accepted. A picture that is not found gives empty bytes, and from those a null image.
      QVariant data = b->loadResource(QTextDocument::ImageResource, QUrl(image.name()));
      QImage picture = data.canConvert<QImage>() ? data.value<QImage>() : QImage::fromData(data.toByteArray());
      EXPECT_FALSE(picture.isNull()) << image.name().toStdString();
    }
  // Without this the loop would also pass on a manual in which no picture was found.
  EXPECT_GT(pictures, 0);
  help->close();

  // Without the file the window says where it looked.
  FrmServerOptions options;
  // A path in the world's own folder where no such file was put; the window is built directly to
  // take these options.
  options.HelpFile = QString::fromStdString(world.dir / "none.html");
  FrmServer bare(options);
  test::BoxAnswer box(QMessageBox::Ok);
  bare.Action("&Contents...")->trigger();
  ASSERT_TRUE(box.Wait());
  // `/` binds tighter than `+`, so the path is joined first and the message must end with all of
  // it.
  EXPECT_EQ(box.Text().toStdString(), "The help file was not found: " + world.dir / "none.html");
}

}  // namespace
}  // namespace ravenpost

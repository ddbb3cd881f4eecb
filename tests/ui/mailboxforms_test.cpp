// The In box and Out box over mail delivered and queued by the real
// routing: listing, sorting by the header buttons, the refresh after a
// delivery, and the administrator's deletion with its audit lines.
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "common/common.h"
#include "routing/routing.h"
#include "ui/mailboxforms.h"
#include "uitest.h"

namespace ravenpost {
namespace {

using test::ClickHeader;
using test::Column;

void Select(QTreeWidget* list, const std::vector<int>& rows) {
  list->clearSelection();
  for (int r : rows) list->topLevelItem(r)->setSelected(true);
}

// Presses Delete in the list and answers the question.
QString PressDelete(MailboxForm* box, QMessageBox::StandardButton answer) {
  test::BoxAnswer question(answer);
  QTest::keyClick(box->List(), Qt::Key_Delete);
  return question.Seen() ? question.Text() : QString();
}

struct Mail : test::UiWorld {
  Mail() {
    Deliver("A0003", "zed@far.example", "bob@example.test", "third");
    Deliver("A0001", "carl@far.example", "anna@example.test", "first");
    Deliver("A0002", "alice@far.example", "bob@example.test", "second");
  }
  std::unique_ptr<FrmServer> Open() {
    auto w = Window();
    test::LogIn(*w, "anna", "anna-pw");
    EXPECT_FALSE(w->Locked());
    return w;
  }
};

TEST(InboxTest, ListsSortsAndRefreshes) {
  Mail world;
  auto w = world.Open();
  w->Action("&Inbox...")->trigger();
  MailboxForm* box = w->Inbox();
  ASSERT_FALSE(w->InboxWindow()->isHidden());
  QTreeWidget* list = box->List();
  EXPECT_EQ(list->headerItem()->text(0), "From:");
  EXPECT_EQ(list->headerItem()->text(1), "To local user:");
  EXPECT_EQ(list->headerItem()->text(2), "Filename:");
  // Loaded in file name order.
  std::vector<std::string> files = Column(list, 2);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
  struct Case {
    int column;
    std::vector<std::string> senders;
  } cases[] = {
      {0, {"alice@far.example", "carl@far.example", "zed@far.example"}},
      {1, {"carl@far.example", "alice@far.example", "zed@far.example"}},  // anna, then bob as sorted before
  };
  for (const Case& c : cases) {
    ClickHeader(list, c.column);
    EXPECT_EQ(Column(list, 0), c.senders) << "column " << c.column;
  }
  ClickHeader(list, 2);
  EXPECT_EQ(Column(list, 2), files);

  // A delivery while the viewer is shown appears within its refresh.
  world.Deliver("A0004", "dora@far.example", "anna@example.test", "fourth");
  EXPECT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() == 4; }, 10000));
  EXPECT_FALSE(Routing().MailboxesChanged);

  // Closed, the viewer no longer refreshes; the window position is kept.
  w->InboxWindow()->move(30, 20);
  QTest::mouseClick(box->CloseButton(), Qt::LeftButton);
  EXPECT_TRUE(w->InboxWindow()->isHidden());
  world.Deliver("A0005", "eve@far.example", "anna@example.test", "fifth");
  QTest::qWait(1500);
  EXPECT_TRUE(Routing().MailboxesChanged);
  w->ShowInbox();
  EXPECT_EQ(w->InboxWindow()->pos(), QPoint(30, 20));
  EXPECT_EQ(list->topLevelItemCount(), 5);
}

// Users whose e-mail addresses and user names sort in opposite orders:
// "x.zz@a.test" < "x@z.test", but "x.z.test" < "x.zz.a.test".
TEST(InboxTest, RecipientUserSortFromTheHeadersContextMenu) {
  test::UiWorld world;
  world.inst.AddHost("gamma", "z.test", false);
  world.inst.AddHost("delta", "a.test", false);
  world.inst.AddUser(test::Person("x", "z.test"));
  world.inst.AddUser(test::Person("x.zz", "a.test"));
  world.Deliver("A0001", "carl@far.example", "x.zz@a.test", "one");
  world.Deliver("A0002", "carl@far.example", "x@z.test", "two");
  auto w = world.Window();
  w->ShowInbox();
  MailboxForm* box = w->Inbox();
  QTreeWidget* list = box->List();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  ClickHeader(list, 1);
  EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"x.zz@a.test", "x@z.test"}));
  QHeaderView* header = list->header();
  EXPECT_EQ(header->contextMenuPolicy(), Qt::ActionsContextMenu);
  ASSERT_EQ(header->actions().size(), 1);
  QAction* byUser = header->actions()[0];
  EXPECT_EQ(byUser->text(), "Recipient (User)");
  byUser->trigger();
  EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"x@z.test", "x.zz@a.test"}));
  EXPECT_EQ(box->InboxEntries()[0].UserName, "x.z.test");
  // The Out box has no such sort.
  w->ShowOutbox();
  EXPECT_TRUE(w->Outbox()->List()->header()->actions().isEmpty());
}

TEST(InboxTest, ShowsAtMostAThousandMessages) {
  test::UiWorld world;
  std::string box = world.Mailbox("bob");
  for (int i = 0; i < 1001; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "M%04d.dat", i);
    test::WriteBytes(box + "/" + name, test::Message("carl@far.example", "bob@example.test", "many"));
  }
  auto w = world.Window();
  w->ShowInbox();  // the viewer is loaded even while locked when asked directly
  EXPECT_EQ(w->Inbox()->List()->topLevelItemCount(), 1000);
}

TEST(InboxTest, DeleteWithAuditLines) {
  Mail world;
  auto w = world.Open();
  w->ShowInbox();
  MailboxForm* box = w->Inbox();
  QTreeWidget* list = box->List();
  std::vector<InboxEntry> entries = box->InboxEntries();
  ASSERT_EQ(entries.size(), 3u);
  std::size_t before = world.EventLines().size();

  // "No" leaves everything.
  Select(list, {0, 2});
  EXPECT_EQ(PressDelete(box, QMessageBox::No),
            "You are about to delete mailfile/s from user mailboxes!\nDo you want to proceed?");
  EXPECT_EQ(world.EventLines().size(), before);
  EXPECT_EQ(list->topLevelItemCount(), 3);

  // The second selected file went meanwhile: skipped without a line.
  DeleteFile(entries[2].Path);
  Select(list, {0, 2});
  EXPECT_FALSE(PressDelete(box, QMessageBox::Yes).isEmpty());
  std::vector<std::string> lines = world.EventLines();
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Administrator - anna, has erased the following E-mails from users mailbox:",
                       "Users E-mail.: " + entries[0].Address,
                       "Sender.......: " + entries[0].Sender,
                       "File.........: " + entries[0].Path,
                       "",
                   }));
  EXPECT_FALSE(test::Exists(entries[0].Path));
  EXPECT_TRUE(test::Exists(entries[1].Path));
  EXPECT_EQ(Column(list, 2), std::vector<std::string>{entries[1].FileName});

  // A message that Pickgate holds while it sends it is not deleted.
  {
    File sending(entries[1].Path, File::Mode::Read);
    ASSERT_TRUE(sending.TryLock());
    Select(list, {0});
    test::BoxAnswer refusal(QMessageBox::Ok);
    EXPECT_FALSE(PressDelete(box, QMessageBox::Yes).isEmpty());
    ASSERT_TRUE(refusal.Wait());
    EXPECT_EQ(refusal.Text(), "Unable to delete file/s. File/s might be locked by another process!");
  }
  EXPECT_TRUE(test::Exists(entries[1].Path));
  EXPECT_EQ(world.EventLines().back(), "");
  EXPECT_EQ(world.inst.Log("events.log").find("File.........: " + entries[1].Path), std::string::npos);

  // Delete in an empty list asks nothing and writes nothing.
  DeleteFile(entries[1].Path);
  w->Inbox()->LoadAndShow();
  ASSERT_EQ(list->topLevelItemCount(), 0);
  before = world.EventLines().size();
  EXPECT_TRUE(PressDelete(box, QMessageBox::Yes).isEmpty());
  QTest::qWait(100);
  EXPECT_EQ(world.EventLines().size(), before);
}

struct Outgoing : Mail {
  Outgoing() {
    // Sorted jobs keep their remote recipients; the last one is still
    // queued with only a local recipient and is not outgoing mail.
    Deliver("A0011", "anna@example.test", "x@far.example bob@example.test", "remote and local");
    Deliver("A0009", "bob@example.test", "y@far.example z@far.example", "remote");
    Queue("A0010", "bob@example.test", "anna@example.test");
  }
};

TEST(OutboxTest, ListsSortsAndDeletesWholeJobs) {
  Outgoing world;
  auto w = world.Open();
  w->Action("&Outbox...")->trigger();
  MailboxForm* box = w->Outbox();
  QTreeWidget* list = box->List();
  EXPECT_EQ(list->headerItem()->text(0), "From local user:");
  EXPECT_EQ(list->headerItem()->text(1), "To:");
  EXPECT_EQ(list->headerItem()->text(2), "Via remote host:");
  EXPECT_EQ(list->headerItem()->text(3), "Filename:");
  std::vector<OutboxEntry> entries = box->OutboxEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"y@far.example, z@far.example", "x@far.example"}));
  EXPECT_EQ(Column(list, 2), (std::vector<std::string>{"beta", "beta"}));
  struct Case {
    int column;
    std::vector<std::string> recipients;
  } cases[] = {
      {0, {"x@far.example", "y@far.example, z@far.example"}},  // anna before bob
      {1, {"x@far.example", "y@far.example, z@far.example"}},
      {3, {"y@far.example, z@far.example", "x@far.example"}},  // A0009 before A0011
  };
  for (const Case& c : cases) {
    ClickHeader(list, c.column);
    EXPECT_EQ(Column(list, 1), c.recipients) << "column " << c.column;
  }

  // A job whose data file is held is refused as a whole.
  const OutboxEntry first = box->OutboxEntries()[0];
  std::string base = first.Path.substr(0, first.Path.size() - 3);
  auto files = [&](const std::string& b) {
    return std::vector<bool>{test::Exists(b + "XQT"), test::Exists(b + "CMD"), test::Exists(b + "DAT")};
  };
  ASSERT_EQ(files(base), (std::vector<bool>{true, true, true}));
  // clang-format off
  {
    File sending(base + "CMD", File::Mode::Read);
    ASSERT_TRUE(sending.TryLock());
    Select(list, {0});
    test::BoxAnswer refusal(QMessageBox::Ok);
    EXPECT_EQ(PressDelete(box, QMessageBox::Yes), "You are about to delete outgoing mailfile/s\nDo you want to proceed?");
    ASSERT_TRUE(refusal.Wait());
  }
  // clang-format on
  EXPECT_EQ(files(base), (std::vector<bool>{true, true, true}));

  std::size_t before = world.EventLines().size();
  Select(list, {0});
  PressDelete(box, QMessageBox::Yes);
  EXPECT_EQ(files(base), (std::vector<bool>{false, false, false}));
  std::vector<std::string> lines = world.EventLines();
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Administrator - anna, has erased the following outgoing E-mails:",
                       "Sender E-mail.: " + first.Sender,
                       "Recipient.....: " + first.Recipients,
                       "File..........: " + first.Path,
                       "",
                   }));
  EXPECT_EQ(list->topLevelItemCount(), 1);
  // The local-only job is still queued, untouched.
  EXPECT_TRUE(test::Exists(world.beta + "/A0010.XQT"));
}

}  // namespace
}  // namespace ravenpost

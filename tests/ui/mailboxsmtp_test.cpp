// The In box and Out box over mail that real SMTP sessions (Python's
// smtplib) left with the real Dropgate and the routing pass delivered or
// queued: listing, the header sorts, and the refresh after a later pass.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "serverworld.h"
#include "ui/mailboxforms.h"

namespace ravenpost {
namespace {

using test::ClickHeader;
using test::Column;
using Texts = std::vector<std::string>;

struct Office : test::ServerWorld {
  Office() {
    StartDropgate();
    window = Window();
    test::LogIn(*window, "anna", "anna-pw");
  }
  void Send(const std::string& from, const Texts& to, const std::string& subject) {
    EXPECT_EQ(SendWithSmtplib(from, to, subject), 0) << subject;
  }
  std::unique_ptr<FrmServer> window;
};

TEST(ViewersOverSmtp, InboxListsSortsAndRefreshesMailOfRealSessions) {
  Office office;
  office.Send("zed@far.example", {"bob@example.test"}, "third");
  office.Send("carl@far.example", {"anna@example.test"}, "first");
  office.Send("alice@far.example", {"bob@example.test", "anna@example.test"}, "second");
  office.RoutingPass();
  office.window->Action("&Inbox...")->trigger();
  QTreeWidget* list = office.window->Inbox()->List();
  ASSERT_EQ(list->topLevelItemCount(), 4);
  Texts files = Column(list, 2);
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));

  ClickHeader(list, 0);
  EXPECT_EQ(Column(list, 0), (Texts{"alice@far.example", "alice@far.example", "carl@far.example", "zed@far.example"}));
  ClickHeader(list, 1);
  EXPECT_EQ(Column(list, 1), (Texts{"anna@example.test", "anna@example.test", "bob@example.test", "bob@example.test"}));
  // Sorts are stable: within one user the sender order stays.
  EXPECT_EQ(Column(list, 0), (Texts{"alice@far.example", "carl@far.example", "alice@far.example", "zed@far.example"}));
  ClickHeader(list, 2);
  EXPECT_EQ(Column(list, 2), files);

  // A later session and pass appear through the viewer's own refresh.
  office.Send("dora@far.example", {"anna@example.test"}, "fourth");
  office.RoutingPass();
  EXPECT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() == 5; }, 10000));
  const Texts senders = Column(list, 0);
  EXPECT_EQ(std::count(senders.begin(), senders.end(), "dora@far.example"), 1);
}

TEST(ViewersOverSmtp, OutboxListsSortsAndRefreshesJobsOfRealSessions) {
  Office office;
  office.Send("bob@example.test", {"z@far.example", "anna@example.test"}, "mixed");
  office.Send("anna@example.test", {"x@far.example", "y@far.example"}, "two remote");
  office.Send("anna@example.test", {"bob@example.test"}, "local only");
  office.RoutingPass();
  office.window->Action("&Outbox...")->trigger();
  QTreeWidget* list = office.window->Outbox()->List();
  // The local recipients were delivered; only the remote parts are listed.
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(Column(list, 0), (Texts{"bob@example.test", "anna@example.test"}));  // in job number order
  EXPECT_EQ(Column(list, 1), (Texts{"z@far.example", "x@far.example, y@far.example"}));
  EXPECT_EQ(Column(list, 2), (Texts{"beta", "beta"}));
  ClickHeader(list, 0);
  EXPECT_EQ(Column(list, 1), (Texts{"x@far.example, y@far.example", "z@far.example"}));
  ClickHeader(list, 3);
  EXPECT_EQ(Column(list, 1), (Texts{"z@far.example", "x@far.example, y@far.example"}));

  office.Send("bob@example.test", {"w@far.example"}, "later");
  office.RoutingPass();
  EXPECT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() == 3; }, 10000));
  EXPECT_EQ(Column(list, 1).back(), "w@far.example");
}

}  // namespace
}  // namespace ravenpost

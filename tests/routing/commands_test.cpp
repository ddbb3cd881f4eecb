// Mail commands as one table: each subject form with its result, the
// effect on the user files, the "Remote command" line, the copy in the
// postmaster's mailbox and the result mail to the sender.
#include <gtest/gtest.h>

#include <functional>

#include "common/common.h"
#include "fixture.h"
#include "routing/routing.h"
#include "testsupport.h"

namespace ravenpost {
namespace {

struct World {
  // Declared first because inst is built from its path, and beta in turn from inst.
  test::TempDir dir;
  test::Installation inst{dir.path()};
  std::string beta = inst.AddHost("beta", "example.com", true);
  std::int32_t anna = 0;
  World() {
    Routing() = RoutingState{};
    test::UserSetup pm = test::Person("pm", "example.com");
    pm.Postmaster = true;
    pm.Password = "PmSecret";
    inst.AddUser(pm);
    test::UserSetup a = test::Person("anna", "example.com");
    a.Password = "annapw";
    // An address is stored but forwarding is not switched on; the forward case without an address
    // relies on both.
    a.ForwardAddress = "old@far.org";
    anna = inst.AddUser(a);
  }
  // Reads the record anew on each call, so checks see what a command has written.
  UserRecord Anna() { return UserDb().LoadDataRecord(anna); }
  std::string AnnaReply() { return JoinPath(inst.MailboxFolder("example.com", "anna"), "anna.rpy"); }
};

using Check = std::function<void(World&)>;

TEST(CommandsTest, Table) {
  struct Case {
    // registration is the setting for the case, before prepares files ahead of the command, and
    // check looks at them afterwards. A null function is skipped.
    const char *command, *subject, *result;
    Check check = nullptr;
    bool registration = false;
    std::function<void(World&)> before = nullptr;
  };
  // The user record and the mailbox folder must agree, so a half-finished newuser or deluser fails
  // the case.
  auto exists = [](const char* name, bool present) {
    return [=](World& w) {
      EXPECT_EQ(UserDb().SearchUser(name, "example.com") > 0, present) << name;
      EXPECT_EQ(FolderExists(w.inst.MailboxFolder("example.com", name)), present) << name;
    };
  };
  auto carlPassword = [](World&) {
    UserDb db;
    std::int32_t r = db.SearchUser("carl", "example.com");
    ASSERT_GT(r, 0);
    // The stored password is scrambled, so it is turned back with the same key before it is
    // compared.
    EXPECT_EQ(ScramblePassword("D", ScrambleKey(), db.LoadDataRecord(r).Pop3Password), "carlpw");
  };
  auto writeReply = [](World& w) { test::WriteBytes(w.AnnaReply(), "Subject: Old\r\n\r\nOld.\r\n"); };
  // The last "[" opens the credentials: in "[carl#carlpw[PM#PmSecret]" pm vouches for the new user
  // carl. Account names match in either case, as PM and ANNA show, but passwords do not. Without
  // registration, newuser needs the postmaster's password. Names such as "../evil" are a bad
  // format, since the mailbox folder is named after the account.
  std::vector<Case> cases = {
      {"newuser", "[carl#carlpw]", "Success", carlPassword, true},
      {"newuser", "[carl#carlpw]", "Service not available", exists("carl", false)},
      {"newuser", "[ANNA#x]", "User already exist", nullptr, true},
      {"newuser", "[postmaster#x]", "User already exist", nullptr, true},
      {"newuser", "[carl#carlpw[PM#PmSecret]", "Success", exists("carl", true)},
      {"newuser", "[anna#x[pm#PmSecret]", "User already exist"},
      {"newuser", "[carl#x[pm#PMSECRET]", "Permission denied", exists("carl", false)},
      {"newuser", "[carl#x[pm#]", "Permission denied", exists("carl", false)},
      {"newuser", "[../evil#pw]", "Bad format", nullptr, true},
      {"newuser", "[..#pw]", "Bad format", nullptr, true},
      {"newuser", "[c/d#pw]", "Bad format", nullptr, true},
      {"newuser", "carl#pw]", "Bad format", nullptr, true},
      {"newuser", "[carl#pw", "Bad format", nullptr, true},
      {"newuser", "[carl#01234567890123456789]", "Bad format", exists("carl", false), true},
      {"deluser", "[anna[pm#PmSecret]", "Success", exists("anna", false)},
      {"deluser", "[ghost[pm#PmSecret]", "User not found"},
      {"deluser", "[anna[pm#wrong]", "Permission denied", exists("anna", true)},
      {"deluser", "[anna#x]", "Bad format", exists("anna", true)},
      {"forward", "[anna@remote.net[anna#annapw]", "Success",
       [](World& w) {
         EXPECT_EQ(w.Anna().UseForwarding, 1);
         EXPECT_EQ(w.Anna().ForwardAddress, "anna@remote.net");
       }},
      {"forward", "[[anna#annapw]", "Success",
       [](World& w) {
         // "[[anna#annapw]" leaves the address empty: forwarding is switched on and the address
         // stored earlier stays.
         EXPECT_EQ(w.Anna().UseForwarding, 1);
         EXPECT_EQ(w.Anna().ForwardAddress, "old@far.org");
       }},
      {"forward", "[x y@remote.net[anna#annapw]", "Bad format", [](World& w) { EXPECT_EQ(w.Anna().UseForwarding, 0); }},
      {"forward", "[x@remote[anna#annapw]", "Bad format"},
      {"forward", "[..@remote.net[anna#annapw]", "Bad format", [](World& w) { EXPECT_EQ(w.Anna().UseForwarding, 0); }},
      {"forward", "[@remote.net[anna#annapw]", "Bad format"},
      {"forward", "[a@b.c[anna#ANNAPW]", "Permission denied"},
      {"forward", "[a@b.c[ghost#pw]", "User not found"},
      {"stopforward", "[anna#annapw]", "Success", [](World& w) { EXPECT_EQ(w.Anna().UseForwarding, 0); }},
      {"stopforward", "[anna#nope]", "Permission denied"},
      {"autoreply", "Gone fishing[anna#annapw]", "Success",
       [](World& w) { EXPECT_EQ(test::ReadBytes(w.AnnaReply()), "Subject: Gone fishing\r\nX-Id: 7\r\n\r\nTo: body\r\n"); }},
      {"autoreply", "Gone[anna[pm#PmSecret]", "Success",
       [](World& w) { EXPECT_EQ(test::ReadBytes(w.AnnaReply()), "Subject: Gone\r\nX-Id: 7\r\n\r\nTo: body\r\n"); }},
      {"autoreply", "Gone[ghost#pw]", "User not found"},
      {"autoreply", "Gone fishing", "Bad format"},
      {"delautoreply", "[anna#annapw]", "Success", [](World& w) { EXPECT_FALSE(test::Exists(w.AnnaReply())); },
       false, writeReply},
      {"delautoreply", "[anna[pm#bad]", "Permission denied", [](World& w) { EXPECT_TRUE(test::Exists(w.AnnaReply())); },
       false, writeReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.subject);
    World w;
    Settings().UserEmailRegistration = c.registration;
    if (c.before) c.before(w);
    std::string address = std::string(c.command) + "@example.com";
    // The extra X-Id header and the body line "To: body" serve the autoreply cases. The stored
    // reply keeps X-Id, drops the From and To headers and cuts the subject at the bracket, but
    // must leave a body line alone that only looks like a header.
    std::string data = "From sender@remote.net Sun, 05 Jan 1997 09:05:07 GMT+0000\r\nFrom: sender@remote.net\r\n"
                       "To: " + address + "\r\nSubject: " + c.subject + "\r\nX-Id: 7\r\n\r\nTo: body\r\n";
    w.inst.IncomingJob(w.beta, "A0001", address, data);
    SortIncommingMail();
    // Searching up to the CR LF makes sure that the result is the whole text and not just the
    // start of a longer one.
    EXPECT_NE(w.inst.Log("events.log").find("Remote command, '" + std::string(c.command) + "' : " + address +
                                            " Result=" + c.result + "\r\n"),
              std::string::npos);
    if (c.check) c.check(w);
    EXPECT_EQ(w.inst.Mailbox("example.com", "pm").size(), 1u);  // the command message itself
    // Exactly one outgoing job, the result mail. ASSERT stops here if it is missing, before its
    // file is read.
    ASSERT_EQ(w.inst.OutgoingRecipients(w.beta), std::vector<std::string>{"sender@remote.net"});
    std::string result = test::ReadBytes(JoinPath(w.beta, ListFolder(w.beta, "*.DAT").at(0)));
    EXPECT_NE(result.find("Subject: Remote command result\r\nTo: sender@remote.net\r\n"
                          "Auto-Submitted: auto-generated\r\n\r\nYour requested remote command: " +
                          std::string(c.command) + "\r\nreturned the following result: " + c.result + "\r\n"),
              std::string::npos)
        << result;
  }
}

TEST(CommandsTest, ResultGoesToSendersWithAt) {
  // A person may write from the postmaster's address too.
  for (const char* sender : {"anna", "postmaster@example.com"}) {
    SCOPED_TRACE(sender);
    World w;
    w.inst.IncomingJob(w.beta, "A0001", "stopforward@example.com",
                       test::Message(sender, "stopforward@example.com", "[anna#annapw]"));
    SortIncommingMail();
    // A sender without "@" gets no result mail, so nothing may be queued for "anna". The
    // postmaster's copy arrives in both cases.
    std::vector<std::string> results;
    if (std::string(sender).find('@') != std::string::npos) results.push_back(sender);
    EXPECT_EQ(w.inst.OutgoingRecipients(w.beta), results);
    EXPECT_EQ(w.inst.Mailbox("example.com", "pm").size(), 1u);
  }
}

// A reply text of 300,000 characters in one line must be stored uncut, while 1,100,000 is refused
// as a whole: the result is "Bad format" and no shortened file is left.
TEST(CommandsTest, ReplyTextsOfAnyLineLengthAndLineEnd) {
  struct Case {
    const char* title;
    std::string body, result, stored;  // stored: the reply file, empty when none
  } cases[] = {
      {"a line longer than any buffer", std::string(300000, 'x') + "\r\n", "Success",
       "Subject: Gone\r\n\r\n" + std::string(300000, 'x') + "\r\n"},
      {"a text beyond the bound", std::string(1100000, 'y') + "\r\n", "Bad format", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    World w;
    w.inst.IncomingJob(w.beta, "A0001", "autoreply@example.com",
                       test::Message("anna@example.com", "autoreply@example.com", "Gone[anna#annapw]", c.body));
    SortIncommingMail();
    EXPECT_NE(w.inst.Log("events.log").find("Result=" + c.result), std::string::npos);
    // A missing reply file reads as an empty string, which is what stored holds for the refused
    // text.
    EXPECT_EQ(test::Exists(w.AnnaReply()) ? test::ReadBytes(w.AnnaReply()) : "", c.stored);
  }
  // A reply text written with a Linux editor goes out with CR LF.
  World w;
  UserDb db;
  // Loads the whole record first, because UpdateUserDataRecord takes its data from Current and not
  // just the changed field.
  db.LoadUserRecord(w.anna);
  db.Current.AutoReplyAllowed = 1;
  db.UpdateUserDataRecord(w.anna);
  test::WriteBytes(w.AnnaReply(), "Subject: Away\n\nBack on Monday.\nAnna\n");
  w.inst.IncomingJob(w.beta, "A0002", "anna@example.com", test::Message("zed@far.org", "anna@example.com", "Hi"));
  SortIncommingMail();
  std::string reply = test::ReadBytes(JoinPath(w.beta, ListFolder(w.beta, "*.DAT").at(0)));
  EXPECT_NE(reply.find("Auto-Submitted: auto-replied\r\nSubject: Away\r\n\r\nBack on Monday.\r\nAnna\r\n\r\n"),
            std::string::npos)
      << reply;
}

TEST(CommandsTest, ReplyCommandThenReplies) {
  World w;
  UserDb db;
  db.LoadUserRecord(w.anna);
  // The test allows auto replies for anna itself and does not rely on the autoreply command to do
  // so.
  db.Current.AutoReplyAllowed = 1;
  db.UpdateUserDataRecord(w.anna);
  w.inst.IncomingJob(w.beta, "A0001", "autoreply@example.com",
                     test::Message("anna@example.com", "autoreply@example.com", "Gone fishing[anna#annapw]", "Back soon.\r\n"));
  SortIncommingMail();
  // Clears away the result mail of the command, so that the only job left after the next run is
  // the auto reply.
  for (const std::string& f : ListFolder(w.beta, "*")) DeleteFile(JoinPath(w.beta, f));
  w.inst.IncomingJob(w.beta, "A0002", "anna@example.com", test::Message("zed@far.org", "anna@example.com", "Hi"));
  SortIncommingMail();
  ASSERT_EQ(w.inst.OutgoingRecipients(w.beta), std::vector<std::string>{"zed@far.org"});
  std::string reply = test::NoDates(test::ReadBytes(JoinPath(w.beta, ListFolder(w.beta, "*.DAT").at(0))));
  EXPECT_NE(reply.find("From: anna@example.com\r\nTo: zed@far.org\r\nAuto-Submitted: auto-replied\r\n"
                       "Subject: Gone fishing\r\n\r\nBack soon.\r\n"),
            std::string::npos)
      << reply;

  for (const std::string& f : ListFolder(w.beta, "*")) DeleteFile(JoinPath(w.beta, f));
  w.inst.IncomingJob(w.beta, "A0003", "delautoreply@example.com",
                     test::Message("anna@example.com", "delautoreply@example.com", "[anna#annapw]"));
  w.inst.IncomingJob(w.beta, "A0004", "anna@example.com", test::Message("zed@far.org", "anna@example.com", "Hi"));
  SortIncommingMail();  // A0004 first: still answered; then the reply text goes
  // Removes the answer to A0004 and the command's result mail; what is found at the end can then
  // come only from A0005.
  for (const std::string& f : ListFolder(w.beta, "*")) DeleteFile(JoinPath(w.beta, f));
  w.inst.IncomingJob(w.beta, "A0005", "anna@example.com", test::Message("zed@far.org", "anna@example.com", "Hi"));
  SortIncommingMail();
  // Replies are still allowed for anna, but without a reply text there is nothing to send, so no
  // job is queued.
  EXPECT_TRUE(ListFolder(w.beta, "*.XQT").empty());
}

}  // namespace
}  // namespace ravenpost

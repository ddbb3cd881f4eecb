// Mail commands as one table: each subject form with its result, the
// effect on the user files, the "Remote command" line, the copy in the
// postmaster's mailbox and the result mail to the sender.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "common/common.h"
#include "fixture.h"
#include "common/loginguard.h"
#include "routing/routing.h"
#include "testsupport.h"

namespace ravenpost {
namespace {

// Feeds command mails into incoming delivery and checks what they leave behind: the result line in
// events.log, the user records, the reply text file and the outgoing result mail. A test builds a
// World with one host, a postmaster and a user, then writes a job into the host's folder and,
// where the client's address matters, a note beside it. SortIncommingMail does the work, so job
// and note must both be in place before it is called. Command wraps these steps for one mail and
// returns the logged result. Routing() and Settings() reach state that outlives a World.
struct World {
  // Declared before inst, which is built from its path. Members are destroyed in reverse order, so
  // the folder outlives the installation in it.
  test::TempDir dir;
  test::Installation inst{dir.path()};
  // The host's folder, where the tests write jobs and look for outgoing ones. This initialiser
  // runs before the constructor body, so the host exists when the users are added.
  std::string beta = inst.AddHost("beta", "example.com", true);
  std::int32_t anna = 0;
  World() {
    // Clears what an earlier World left in the shared routing state, so that a case does not
    // depend on those run before it.
    Routing() = RoutingState{};
    test::UserSetup pm = test::Person("pm", "example.com");
    pm.Postmaster = true;
    // The mixed case matters to the table: PMSECRET is refused, while the account name may be
    // written PM.
    pm.Password = "PmSecret";
    inst.AddUser(pm);
    test::UserSetup a = test::Person("anna", "example.com");
    a.Password = "annapw";
    // Stored without turning forwarding on. The forward command with an empty address later
    // switches it on and must keep this address.
    a.ForwardAddress = "old@far.org";
    anna = inst.AddUser(a);
  }
  // Reads the record from the user files through a new UserDb, so a check sees what the pass has
  // just written and not an older copy.
  UserRecord Anna() { return UserDb().LoadDataRecord(anna); }
  std::string AnnaReply() { return JoinPath(inst.MailboxFolder("example.com", "anna"), "anna.rpy"); }
};

using Check = std::function<void(World&)>;

// Runs one command mail per row. A subject ends in bracketed parts: "[anna#annapw]" gives a user
// with the own password, "[anna[pm#PmSecret]" names the user and lets the postmaster's password
// vouch for the command.
TEST(CommandsTest, Table) {
  struct Case {
    const char *command, *subject, *result;
    // Without a check a row still goes through the common tests of log line, postmaster copy and
    // result mail. The order of these members matters, as the rows fill them by position.
    Check check = nullptr;
    // Becomes UserEmailRegistration. While it is off, newuser without the postmaster's part is
    // answered "Service not available"; with that part it works all the same.
    bool registration = false;
    // Runs on the finished World before the job is written, for example to lay down the reply text
    // that delautoreply has to remove.
    std::function<void(World&)> before = nullptr;
  };
  // Makes a check that the user index and the mailbox folder agree: both there or both gone. The
  // inner lambda copies the name pointer, which stays valid because the rows pass string literals.
  auto exists = [](const char* name, bool present) {
    return [=](World& w) {
      EXPECT_EQ(UserDb().SearchUser(name, "example.com") > 0, present) << name;
      EXPECT_EQ(FolderExists(w.inst.MailboxFolder("example.com", name)), present) << name;
    };
  };
  // The record holds the password scrambled, so it is turned back before comparing. The assertion
  // leaves the lambda before a record that was not found could be loaded.
  auto carlPassword = [](World&) {
    UserDb db;
    std::int32_t r = db.SearchUser("carl", "example.com");
    ASSERT_GT(r, 0);
    EXPECT_EQ(ScramblePassword("D", ScrambleKey(), db.LoadDataRecord(r).Pop3Password), "carlpw");
  };
  auto writeReply = [](World& w) { test::WriteBytes(w.AnnaReply(), "Subject: Old\r\n\r\nOld.\r\n"); };
  // clang-format off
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
         // An empty first part switches forwarding on and leaves the stored address as it was.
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
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.subject);
    // A new installation for each row, since rows delete anna, add carl or change her forwarding.
    World w;
    Settings().UserEmailRegistration = c.registration;
    if (c.before) c.before(w);
    std::string address = std::string(c.command) + "@example.com";
    // The autoreply rows depend on these lines. The stored text keeps X-Id but not From and To,
    // its subject loses the bracketed part, and "To: body" stays because it stands after the blank
    // line.
    std::string data = "From sender@remote.net Sun, 05 Jan 1997 09:05:07 GMT+0000\r\nFrom: sender@remote.net\r\n"
                       "To: " +
                       address + "\r\nSubject: " + c.subject + "\r\nX-Id: 7\r\n\r\nTo: body\r\n";
    // From the office network, where the postmaster's forms are taken.
    w.inst.IncomingJob(w.beta, "A0001", address, data);
    // Shares the base name A0001 with the job, which ties the two together. Without the note the
    // client would be unknown and the rows with the postmaster's password would be refused.
    test::WriteBytes(JoinPath(w.beta, "A0001.a"), ClientNoteText({"127.0.0.1", true}));
    SortIncommingMail();
    EXPECT_FALSE(test::Exists(JoinPath(w.beta, "A0001.a")));  // gone with its job
    // The line end is part of the text searched for, so the result has to match to its last
    // character.
    EXPECT_NE(
        w.inst.Log("events.log")
            .find("Remote command, '" + std::string(c.command) + "' : " + address + " Result=" + c.result + "\r\n"),
        std::string::npos);
    if (c.check) c.check(w);
    EXPECT_EQ(w.inst.Mailbox("example.com", "pm").size(), 1u);  // the command message itself
    // Success or refusal, there is one result mail. The assertion also protects the at(0) below,
    // which throws on an empty list.
    ASSERT_EQ(w.inst.OutgoingRecipients(w.beta), std::vector<std::string>{"sender@remote.net"});
    std::string result = test::ReadBytes(JoinPath(w.beta, ListFolder(w.beta, "*.DAT").at(0)));
    EXPECT_NE(result.find("Subject: Remote command result\r\nTo: sender@remote.net\r\n"
                          "Auto-Submitted: auto-generated\r\n\r\nYour requested remote command: " +
                          std::string(c.command) + "\r\nreturned the following result: " + c.result + "\r\n"),
              std::string::npos)
        << result;
  }
}

// One command mail from `client` (no note: it came by UUCP); its result.
std::string Command(World& w, const std::string& command, const std::string& subject,
                    const std::optional<JobClient>& client) {
  // Counts on over all calls, so that commands sent to the same World get different job names:
  // A1001, A1002 and so on.
  static int id = 0;
  std::string base = "A" + std::to_string(1000 + ++id);
  std::string address = command + "@example.com";
  w.inst.IncomingJob(w.beta, base, address, test::Message("sender@remote.net", address, subject));
  if (client) test::WriteBytes(JoinPath(w.beta, base + ".a"), ClientNoteText(*client));
  // The log grows from command to command. Remembering its text here lets the search below look at
  // the new part alone and not find an older result.
  std::string before = w.inst.Log("events.log");
  SortIncommingMail();
  std::string added = w.inst.Log("events.log").substr(before.size());
  std::size_t at = added.find(" Result=");
  // " Result=" has 8 characters. With it at 50 and the line end at 65, the result starts at 58 and
  // is 7 long, as "Success" is. Without such a line the answer is empty.
  return at == std::string::npos ? "" : added.substr(at + 8, added.find("\r\n", at) - at - 8);
}

// Sends the same postmaster commands from an inside, an outside and an unknown client, with remote
// administration off and, for the last two, on.
TEST(CommandsTest, PostmasterFormsOnlyFromTheAllowedNetworksUnlessRemoteAdministration) {
  const JobClient inside{"127.0.0.1", true}, outside{"127.0.0.2", false};
  struct Case {
    std::optional<JobClient> client;
    bool remoteAdmin;
    const char* result;
  } cases[] = {
      {inside, false, "Success"},
      {outside, false, "Permission denied"},
      {std::nullopt, false, "Permission denied"},  // by UUCP: the sender is unknown
      {outside, true, "Success"},
      {std::nullopt, true, "Success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.client ? c.client->Address : "uucp") + (c.remoteAdmin ? " remote admin" : ""));
    World w;
    Settings().RemoteAdminAllowed = c.remoteAdmin;
    // The order of the three commands counts: where this one succeeds anna is gone, and the
    // autoreply for her below finds no user. Where it is refused the later ones are refused too.
    EXPECT_EQ(Command(w, "deluser", "[anna[pm#PmSecret]", c.client), c.result);
    EXPECT_EQ(UserDb().SearchUser("anna", "example.com") > 0, std::string(c.result) != "Success");
    EXPECT_EQ(Command(w, "newuser", "[carl#carlpw[pm#PmSecret]", c.client), c.result);
    EXPECT_EQ(Command(w, "autoreply", "Gone[anna[pm#PmSecret]", c.client),
              std::string(c.result) == "Success" ? "User not found" : c.result);  // anna was deleted above
    // Refused before any check: nothing counts against the postmaster.
    EXPECT_EQ(LoginStandingOf("127.0.0.9", UserDb().GetPostMasterRecord("example.com").RecordNumber).AccountFailures,
              0);
    // A user's own commands work from anywhere.
    test::UserSetup bob = test::Person("bob", "example.com");
    bob.Password = "bobpw";
    w.inst.AddUser(bob);
    EXPECT_EQ(Command(w, "stopforward", "[bob#bobpw]", c.client), "Success");
  }
  // The last row leaves this switched on, and the setting would carry over into later tests.
  Settings().RemoteAdminAllowed = false;
}

TEST(CommandsTest, GuessesAreLimitedPerAddressAndPerAccount) {
  // One World serves the whole test because the failures have to add up from step to step. Moving
  // a step changes which budget is spent when it runs.
  World w;
  for (const char* name : {"bob", "carl", "dora", "eve"}) {
    test::UserSetup u = test::Person(name, "example.com");
    u.Password = std::string(name) + "pw";
    w.inst.AddUser(u);
  }
  // The flag false marks a client outside the allowed networks, which is enough for a user's own
  // commands.
  auto from = [](const std::string& address) { return JobClient{address, false}; };
  // One address, a few accounts: its budget is spent, others' is not.
  for (const char* subject : {"[bob#x]", "[bob#y]", "[carl#x]", "[carl#y]", "[dora#x]"})
    EXPECT_EQ(Command(w, "stopforward", subject, from("10.0.0.1")), "Permission denied") << subject;
  // The five failures before were spread over three accounts and eve was not among them, so it is
  // the address that is refused here although her password is right.
  EXPECT_EQ(Command(w, "stopforward", "[eve#evepw]", from("10.0.0.1")), "Permission denied");
  // The same password from another address works, which shows that eve's account itself is still
  // open.
  EXPECT_EQ(Command(w, "stopforward", "[eve#evepw]", from("10.0.0.2")), "Success");
  // One account, many addresses: past its budget even the right password
  // is refused, and it is not checked (forwarding stays off).
  for (int i = 1; i <= kLoginAccountBudget; ++i)
    EXPECT_EQ(Command(w, "forward", "[[anna#guess" + std::to_string(i) + "]", from("10.0.1." + std::to_string(i))),
              "Permission denied");
  // The address is a new one with no failures, so only the count on anna's account can refuse
  // this.
  EXPECT_EQ(Command(w, "forward", "[[anna#annapw]", from("10.0.2.1")), "Permission denied");
  EXPECT_EQ(w.Anna().UseForwarding, 0);
  // By UUCP every sender is the same unknown address.
  for (const char* subject : {"[bob#u]", "[carl#u]", "[dora#u]", "[dora#v]", "[bob#v]"})
    EXPECT_EQ(Command(w, "stopforward", subject, std::nullopt), "Permission denied") << subject;
  // Five failures without a note have spent the budget that mail without a known address shares.
  EXPECT_EQ(Command(w, "stopforward", "[eve#evepw]", std::nullopt), "Permission denied");
  // The postmaster's password is guarded the same way.
  for (int i = 1; i <= kLoginAccountBudget; ++i)
    EXPECT_EQ(Command(w, "deluser", "[eve[pm#guess]", JobClient{"10.0.3." + std::to_string(i), true}),
              "Permission denied");
  // The clients here carry the flag true. From outside, the postmaster form would be refused
  // before the password is looked at, and nothing would be counted against pm.
  EXPECT_EQ(Command(w, "deluser", "[eve[pm#PmSecret]", JobClient{"10.0.4.1", true}), "Permission denied");
  EXPECT_GT(UserDb().SearchUser("eve", "example.com"), 0);
  // Every failure is a line for fail2ban, the address first.
  std::string events = w.inst.Log("events.log");
  EXPECT_NE(events.find(" ; Mail command - Failed login from 10.0.0.1, account: carl@example.com\r\n"),
            std::string::npos);
  EXPECT_NE(events.find(" ; Mail command - Failed login from 10.0.3.1, account: pm@example.com\r\n"),
            std::string::npos);
  // A command without a client note is logged with "unknown" in place of the address.
  EXPECT_NE(events.find(" ; Mail command - Failed login from unknown, account: dora@example.com\r\n"),
            std::string::npos);
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = events.find("Mail command - Failed login from 10.0.0.1,", at)) != std::string::npos;
       ++at)
    ++lines;
  EXPECT_EQ(lines, 6u);  // the refused one too
}

// A result mail needs a sender with "@". The postmaster's copy of the command arrives for both
// senders.
TEST(CommandsTest, ResultGoesToSendersWithAt) {
  // A person may write from the postmaster's address too.
  for (const char* sender : {"anna", "postmaster@example.com"}) {
    SCOPED_TRACE(sender);
    World w;
    w.inst.IncomingJob(w.beta, "A0001", "stopforward@example.com",
                       test::Message(sender, "stopforward@example.com", "[anna#annapw]"));
    SortIncommingMail();
    std::vector<std::string> results;
    // The bare name "anna" leaves the expected list empty: no result mail at all.
    if (std::string(sender).find('@') != std::string::npos) results.push_back(sender);
    EXPECT_EQ(w.inst.OutgoingRecipients(w.beta), results);
    EXPECT_EQ(w.inst.Mailbox("example.com", "pm").size(), 1u);
  }
}

// A body of 300,000 characters on one line is stored unchanged. One of 1,100,000 is refused as
// "Bad format" and leaves no reply file.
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
    // A missing file is compared as empty text, which is what the refused row expects.
    EXPECT_EQ(test::Exists(w.AnnaReply()) ? test::ReadBytes(w.AnnaReply()) : "", c.stored);
  }
  // A reply text written with a Linux editor goes out with CR LF.
  World w;
  UserDb db;
  // Loads the whole record, changes one field and writes it back, so the other fields keep their
  // values.
  db.LoadUserRecord(w.anna);
  db.Current.AutoReplyAllowed = 1;
  db.UpdateUserDataRecord(w.anna);
  test::WriteBytes(w.AnnaReply(), "Subject: Away\n\nBack on Monday.\nAnna\n");
  w.inst.IncomingJob(w.beta, "A0002", "anna@example.com", test::Message("zed@far.org", "anna@example.com", "Hi"));
  SortIncommingMail();
  std::string reply = test::ReadBytes(JoinPath(w.beta, ListFolder(w.beta, "*.DAT").at(0)));
  // The subject line comes from the file and follows the generated headers. Each bare LF has
  // become CR LF, and one more line end closes the message.
  EXPECT_NE(reply.find("Auto-Submitted: auto-replied\r\nSubject: Away\r\n\r\nBack on Monday.\r\nAnna\r\n\r\n"),
            std::string::npos)
      << reply;
}

// Follows a reply text through its life: stored by a command, sent to a correspondent, removed by
// another command and then no longer sent.
TEST(CommandsTest, ReplyCommandThenReplies) {
  World w;
  UserDb db;
  db.LoadUserRecord(w.anna);
  db.Current.AutoReplyAllowed = 1;
  db.UpdateUserDataRecord(w.anna);
  w.inst.IncomingJob(
      w.beta, "A0001", "autoreply@example.com",
      test::Message("anna@example.com", "autoreply@example.com", "Gone fishing[anna#annapw]", "Back soon.\r\n"));
  SortIncommingMail();
  // Clears away the command's result mail, so that the next look at the folder finds the automatic
  // reply alone.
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
  // Removes the answer to A0004 and the command's result; their execute files would otherwise fail
  // the last check.
  for (const std::string& f : ListFolder(w.beta, "*")) DeleteFile(JoinPath(w.beta, f));
  w.inst.IncomingJob(w.beta, "A0005", "anna@example.com", test::Message("zed@far.org", "anna@example.com", "Hi"));
  SortIncommingMail();
  // An outgoing job has an .XQT file, so none here means that zed got no answer this time.
  EXPECT_TRUE(ListFolder(w.beta, "*.XQT").empty());
}

}  // namespace
}  // namespace ravenpost

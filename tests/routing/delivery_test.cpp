// Incoming delivery as one table of cases on fresh fixture installations,
// plus the exact bytes of a mailbox message, a bounce and an automatic
// reply, and the passes after them that must stay quiet.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "common/common.h"
#include "fixture.h"
#include "routing/internal.h"
#include "routing/routing.h"
#include "testsupport.h"

namespace ravenpost {
namespace {

// example.com (default, host beta): postmaster "pm", "anna".
// other.org (host gamma): "bob", no postmaster.
struct World {
  // Must stand before inst, which is built in this folder and has to be destroyed before it.
  test::TempDir dir;
  test::Installation inst{dir.path()};
  // The folder of the default host. The tests look for new outgoing jobs here, even for those
  // addressed to other.org, which gamma serves.
  std::string beta = inst.AddHost("beta", "example.com", true);
  std::string gamma = inst.AddHost("gamma", "other.org", false);
  // Record numbers in the user files, set in the constructor body. Calls such as AddAlias take
  // them to name the owner.
  std::int32_t pm, anna, bob;
  World() {
    // The routing state is shared by all tests of the program and would otherwise carry over from
    // the World before.
    Routing() = RoutingState{};
    test::UserSetup p = test::Person("pm", "example.com");
    p.Postmaster = true;
    pm = inst.AddUser(p);
    anna = inst.AddUser(test::Person("anna", "example.com"));
    bob = inst.AddUser(test::Person("bob", "other.org"));
  }
  // Puts the reply text where delivery looks for it, as name.rpy in the user's mailbox folder. The
  // text brings its own Subject line and the blank line after it.
  void Reply(const std::string& name, const std::string& domain, const std::string& text) {
    test::WriteBytes(JoinPath(inst.MailboxFolder(domain, name), name + ".rpy"), text);
  }
  std::size_t Count(const std::string& domain, const std::string& name) { return inst.Mailbox(domain, name).size(); }
};

using Arrange = std::function<void(World&)>;

// Builds a user's setup with a few fields changed. Nothing is stored until the result is passed to
// AddUser.
test::UserSetup With(const char* name, const char* domain, const std::function<void(test::UserSetup&)>& change) {
  test::UserSetup u = test::Person(name, domain);
  change(u);
  return u;
}

// Delivers one message per row and compares mailboxes and new jobs, to pin which rule wins when a
// recipient is an alias, a list, forwarded, unknown or answered automatically.
TEST(DeliveryTest, OrderOfDecisions) {
  struct Case {
    const char* title;
    Arrange setup;
    std::string recipients;
    // Only the mailboxes named here are counted; a row that leaves one out says nothing about it.
    std::map<std::string, std::size_t> mailboxes;  // "name@domain" -> messages
    // Compared in order: for a bounce the sender comes first, then the copy to the postmaster of
    // the failing address's domain.
    std::vector<std::string> outgoing;             // recipients of new jobs, in order
    // A row may give an empty sender; undeliverable mail from it is dropped without a bounce.
    std::string from = "sender@remote.net";
    std::string base = "A0001", dataLine = "";
  };
  // clang-format off
  std::vector<Case> cases = {
      {"postmaster in any case", nullptr, "PostMaster@EXAMPLE.com", {{"pm@example.com", 1}}, {}},
      {"no postmaster", nullptr, "postmaster@other.org", {}, {"sender@remote.net", "postmaster@other.org"}},
      {"alias to its owner", [](World& w) { w.inst.AddAlias(w.anna, "sales", "example.com"); },
       "sales@example.com", {{"anna@example.com", 1}}, {}},
      {"list, own mailbox open",
       [](World& w) {
         // A list is a user with the Distribution flag, and its members are stored under the
         // record number AddUser returns. Their copies become jobs in beta, so anna's mailbox is
         // still empty after this one pass although she is local.
         std::int32_t team = w.inst.AddUser(With("team", "example.com", [](auto& u) { u.Distribution = true; }));
         w.inst.SetList(team, {"anna@example.com", "bob@other.org"});
       },
       "team@example.com", {{"team@example.com", 1}, {"anna@example.com", 0}}, {"anna@example.com", "bob@other.org"}},
      {"list, own mailbox closed",
       [](World& w) {
         // KeepClosed keeps the message out of the list's own mailbox; the members' copies are
         // made all the same.
         std::int32_t team = w.inst.AddUser(With("team", "example.com", [](auto& u) {
           u.Distribution = true;
           u.KeepClosed = true;
         }));
         w.inst.SetList(team, {"anna@example.com", "bob@other.org"});
       },
       "team@example.com", {{"team@example.com", 0}}, {"anna@example.com", "bob@other.org"}},
      {"remote forward: no local copy, no reply",
       [](World& w) {
         // The address contains "example.com", but no host serves its domain, so it must count as
         // remote. The only new job is the forwarded mail: forwarding wins over the automatic
         // reply.
         w.inst.AddUser(With("carl", "example.com", [](auto& u) {
           u.Forwarding = true;
           u.ForwardAddress = "carl@mail.example.com.au";
           u.AutoReply = true;
         }));
         // With the reply text in place, a missing file cannot be the reason why no reply is sent.
         w.Reply("carl", "example.com", "Subject: Away\r\n\r\nAway.\r\n");
       },
       "carl@example.com", {{"carl@example.com", 0}}, {"carl@mail.example.com.au"}},
      {"local forward to a missing user bounces",
       [](World& w) {
         // The domain is served here but the user does not exist. The copy of the bounce goes to
         // the postmaster of other.org, the domain forwarded to, and not to carl's.
         w.inst.AddUser(With("carl", "example.com", [](auto& u) {
           u.Forwarding = true;
           u.ForwardAddress = "ghost@other.org";
         }));
       },
       "carl@example.com", {{"carl@example.com", 0}}, {"sender@remote.net", "postmaster@other.org"}},
      {"local forward to an existing user",
       [](World& w) {
         // A forward to a local user ends in that mailbox within the same pass, without a job in
         // between. The capitals show that case does not matter.
         w.inst.AddUser(With("carl", "example.com", [](auto& u) {
           u.Forwarding = true;
           u.ForwardAddress = "BOB@other.org";
         }));
       },
       "carl@example.com", {{"carl@example.com", 0}, {"bob@other.org", 1}}, {}},
      {"automatic reply from the reply text file",
       [](World& w) {
         // Unlike forwarding, an automatic reply leaves the message in carl's own mailbox too.
         w.inst.AddUser(With("carl", "example.com", [](auto& u) { u.AutoReply = true; }));
         w.Reply("carl", "example.com", "Subject: Away\r\n\r\nAway.\r\n");
       },
       "carl@example.com", {{"carl@example.com", 1}}, {"sender@remote.net"}},
      {"reply flag without reply text", [](World& w) {
         // The flag without a text file is not an error: the mail is delivered and nobody is
         // answered.
         w.inst.AddUser(With("carl", "example.com", [](auto& u) { u.AutoReply = true; }));
       },
       "carl@example.com", {{"carl@example.com", 1}}, {}},
      {"a domain no host serves", nullptr, "x@nowhere.net", {}, {"sender@remote.net", "postmaster@nowhere.net"}},
      {"unknown local user", nullptr, "ghost@example.com", {}, {"sender@remote.net", "postmaster@example.com"}},
      {"several recipients, one named twice", nullptr, "anna@example.com bob@other.org ANNA@example.com",
       {{"anna@example.com", 1}, {"bob@other.org", 1}}, {}},
      {"locally split job without its I line", nullptr, "anna@example.com", {{"anna@example.com", 1}}, {},
       "sender@remote.net", "A0001", "ravenpZZZZZ"},
      {"received job through its I line", nullptr, "anna@example.com", {{"anna@example.com", 1}}, {},
       "sender@remote.net", "5831", "betaX1"},
      {"a person writing from postmaster@ gets the bounce", nullptr, "ghost@example.com", {},
       {"postmaster@example.com", "postmaster@example.com"}, "postmaster@example.com"},
      {"undeliverable mail with an empty sender is dropped", nullptr, "ghost@example.com", {}, {}, ""},
      {"two unknown recipients, one bounce", nullptr, "ghost@example.com x@nowhere.net",
       {}, {"sender@remote.net", "postmaster@example.com"}},
      {"automatic reply to a sender without @",
       [](World& w) {
         // The bare name dora is answered as it stands; a reply does not need an address with "@".
         w.inst.AddUser(With("carl", "example.com", [](auto& u) { u.AutoReply = true; }));
         w.Reply("carl", "example.com", "Subject: Away\r\n\r\nAway.\r\n");
       },
       "carl@example.com", {{"carl@example.com", 1}}, {"dora"}, "dora"},
      {"a sender of several words is not written to", nullptr, "ghost@example.com", {},
       {"postmaster@example.com"}, "Dora Smith"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    World w;
    // Has to run before the pass, as it adds the users, aliases and lists the row's recipients
    // stand for.
    if (c.setup) c.setup(w);
    std::string data = test::Message(c.from, c.recipients, "Hello");
    w.inst.IncomingJob(w.beta, c.base, c.recipients, data, c.dataLine);
    SortIncommingMail();
    for (const auto& [address, count] : c.mailboxes)
      EXPECT_EQ(w.Count(DomainPart(address), LocalPart(address)), count) << address;
    EXPECT_EQ(w.inst.OutgoingRecipients(w.beta), c.outgoing);
    // A finished job must lose both its execute and its data file, or the next pass could take it
    // up again.
    EXPECT_FALSE(test::Exists(JoinPath(w.beta, c.base + ".x")));
    EXPECT_FALSE(test::Exists(JoinPath(w.beta, c.base + ".d")));
  }
}

TEST(DeliveryTest, MailboxMessageBytes) {
  World w;
  std::string data = test::Message("sender@remote.net", "anna@example.com", "Hello");
  w.inst.IncomingJob(w.beta, "A0007", "anna@example.com", data);
  SortIncommingMail();
  ASSERT_EQ(w.inst.Mailbox("example.com", "anna"), std::vector<std::string>{"A0007.dat"});
  // Delivery puts one Received line in front and changes nothing else. The dates are evened out on
  // both sides, because the message has dates of its own.
  EXPECT_EQ(test::NoDates(test::ReadBytes(JoinPath(w.inst.MailboxFolder("example.com", "anna"), "A0007.dat"))),
            "Received: by ravenpost.test (Ravenpost V2.0a) via UUCP; <DATE>\r\n" + test::NoDates(data));
  // A second message of the same name gets a free name beside it.
  w.inst.IncomingJob(w.beta, "A0007", "anna@example.com", data);
  SortIncommingMail();
  // The newcomer got the suffix and the first message kept its name. The new one is listed first
  // because "-" comes before "." in character order.
  EXPECT_EQ(w.inst.Mailbox("example.com", "anna"), (std::vector<std::string>{"A0007-1.dat", "A0007.dat"}));
}

// Sorting and delivery until nothing changes; the number of passes.
int RunUntilQuiet(World& w, int limit) {
  // The quiet pass is counted too: 2 means that one pass changed something and the next did not.
  // Only file names are compared, not contents.
  for (int pass = 1; pass <= limit; ++pass) {
    std::vector<std::string> before = ListFolder(w.beta, "*");
    std::vector<std::string> before2 = ListFolder(w.gamma, "*");
    SortInternalMail();
    SortIncommingMail();
    if (ListFolder(w.beta, "*") == before && ListFolder(w.gamma, "*") == before2) return pass;
  }
  // More than the limit tells the caller that the folders were still changing.
  return limit + 1;
}

TEST(DeliveryTest, BounceWithoutPostmasterHappensOnceEach) {
  World w;
  std::string data = test::Message("sender@remote.net", "postmaster@other.org", "Hello");
  w.inst.IncomingJob(w.beta, "A0100", "postmaster@other.org", data);
  SortIncommingMail();
  std::vector<std::string> jobs = ListFolder(w.beta, "*.DAT");
  ASSERT_EQ(jobs.size(), 2u);
  // The +2 keeps the line end of the last header but not the blank line after it, which is the
  // part a bounce quotes.
  std::string original = data.substr(0, data.find("\r\n\r\n") + 2);
  EXPECT_EQ(test::NoDates(test::ReadBytes(JoinPath(w.beta, jobs[0]))),
            "From postmaster@other.org <DATE>\r\n"
            "Received: by ravenpost.test (Ravenpost V2.0a) via SMTP; <DATE>\r\n"
            "Date: <DATE>\r\n"
            "From: postmaster@other.org\r\n"
            "Subject: Mail delivery problems - user unknown\r\n"
            "To: sender@remote.net\r\n"
            "Auto-Submitted: auto-generated\r\n"
            "\r\n"
            "The Following address had delivery problems:\r\n"
            "postmaster@other.org, 550 User unknown.\r\n"
            " .... Orginal header follows ....\r\n"
            "\r\n" +
                test::NoDates(original) + "\r\n");
  // The first of the two passes drops the postmaster's copy and the second finds nothing left to
  // do.
  EXPECT_EQ(RunUntilQuiet(w, 5), 2);
  // The copy to the missing postmaster was itself automatic mail, so it is dropped with a log line
  // and not bounced again. Otherwise each bounce would bring another.
  EXPECT_EQ(w.inst.OutgoingRecipients(w.beta), std::vector<std::string>{"sender@remote.net"});
  EXPECT_NE(w.inst.Log("events.log").find("Undeliverable automatic mail dropped: postmaster@other.org"),
            std::string::npos);
}

// A stranger's long header must not ride back out in the bounce: a few
// KiB of it are quoted, cut after a whole line, the rest of the bounce as
// it always was.
TEST(DeliveryTest, ABounceQuotesAFewKiBOfTheHeaderCutAtALineEnd) {
  World w;
  std::string filler;
  // Every line is between 114 and 117 bytes long, so the header grows to more than 200,000 bytes,
  // far beyond what may be quoted.
  for (int i = 0; i < 2000; ++i) filler += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'f') + "\r\n";
  std::string data = test::Message("sender@remote.net", "nobody@example.com", "Long");
  // Two past the match is after the last header's line end and before the blank line, so the
  // filler belongs to the header and not to the body.
  data.insert(data.find("\r\n\r\n") + 2, filler);
  w.inst.IncomingJob(w.beta, "A0100", "nobody@example.com", data);
  SortIncommingMail();
  std::vector<std::string> jobs = ListFolder(w.beta, "*.DAT");
  ASSERT_EQ(jobs.size(), 2u);
  std::string bounce = test::ReadBytes(JoinPath(w.beta, jobs[0]));
  const std::string intro = "nobody@example.com, 550 User unknown.\r\n .... Orginal header follows ....\r\n\r\n";
  ASSERT_NE(bounce.find(intro), std::string::npos) << bounce.substr(0, 600);
  std::string quoted = bounce.substr(bounce.find(intro) + intro.size());
  // Guards the resize below, where a size under 2 would wrap round to a huge number.
  ASSERT_GE(quoted.size(), 2u);
  quoted.resize(quoted.size() - 2);  // the bounce's own last line end
  EXPECT_LE(quoted.size(), routing::kQuotedHeaderLength);
  // The next line did not fit, and a line is shorter than 200 bytes, so a cut further below the
  // limit would have lost lines needlessly.
  EXPECT_GT(quoted.size(), routing::kQuotedHeaderLength - 200);
  EXPECT_TRUE(quoted.ends_with("f\r\n"));
  // What is quoted is the exact beginning of the message, with no line changed or left out.
  EXPECT_EQ(data.substr(0, quoted.size()), quoted);

  auto lines = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += std::string(98, 'h') + "\r\n";  // 100 bytes each
    return text;
  };
  // The edges of the cut: 4094 characters and a line end make 4096 bytes, which are kept whole,
  // while a further line "b" is dropped. A first line of 5000 leaves nothing, not even the short
  // line after it. Of 41 lines, 4100 bytes, 40 remain.
  const struct {
    std::string header, quoted;
  } cases[] = {
      {"No Header found", "No Header found"},
      {std::string(4094, 'a') + "\r\n", std::string(4094, 'a') + "\r\n"},
      {std::string(4094, 'a') + "\r\nb\r\n", std::string(4094, 'a') + "\r\n"},
      {std::string(5000, 'a') + "\r\nb\r\n", ""},
      {lines(41), lines(40)},
  };
  for (const auto& c : cases) EXPECT_EQ(routing::QuotedHeader(c.header), c.quoted) << c.header.size();
}

// Two users who both reply automatically write to each other. The reply carries "Auto-Submitted:
// auto-replied", and dora's side must not answer it, or the two would go on for ever.
TEST(DeliveryTest, AutomaticRepliesDoNotAnswerEachOther) {
  World w;
  w.inst.AddUser(With("carl", "example.com", [](auto& u) { u.AutoReply = true; }));
  w.inst.AddUser(With("dora", "other.org", [](auto& u) { u.AutoReply = true; }));
  w.Reply("carl", "example.com", "Subject: Carl is away\r\n\r\nAway.\r\n");
  w.Reply("dora", "other.org", "Subject: Dora is away\r\n\r\nAway too.\r\n");
  w.inst.IncomingJob(w.beta, "A0200", "carl@example.com", test::Message("dora@other.org", "carl@example.com", "Hi"));
  SortIncommingMail();
  std::vector<std::string> jobs = ListFolder(w.beta, "*.DAT");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(test::NoDates(test::ReadBytes(JoinPath(w.beta, jobs[0]))),
            "From carl@example.com <DATE>\r\n"
            "Received: by ravenpost.test (Ravenpost V2.0a) via SMTP; <DATE>\r\n"
            "Comments: Routed through 'Ravenpost V2.0a for Win95/NT'\r\n"
            "Date: <DATE>\r\n"
            "From: carl@example.com\r\n"
            "To: dora@other.org\r\n"
            "Auto-Submitted: auto-replied\r\n"
            "Subject: Carl is away\r\n\r\nAway.\r\n\r\n");
  // Time enough for carl's reply to reach dora's mailbox and for a quiet pass after it.
  EXPECT_LE(RunUntilQuiet(w, 6), 3);
  EXPECT_EQ(w.Count("other.org", "dora"), 1u);
  // Still the one message dora sent; a reply to the reply would have made it two.
  EXPECT_EQ(w.Count("example.com", "carl"), 1u);
  EXPECT_TRUE(ListFolder(w.beta, "*.XQT").empty());
}

TEST(DeliveryTest, ListsNamingEachOtherReachEveryMemberOnce) {
  World w;
  auto list = [&](const char* name) {
    return w.inst.AddUser(With(name, "example.com", [](auto& u) { u.Distribution = true; }));
  };
  std::int32_t one = list("one"), two = list("two"), self = list("self");
  // The lists form a ring: "one" names "two", and "two" names "one" in capitals as well as itself.
  // "self" has no member but itself.
  w.inst.SetList(one, {"two@example.com", "anna@example.com"});
  w.inst.SetList(two, {"ONE@example.com", "two@example.com"});
  w.inst.SetList(self, {"self@example.com"});
  std::string data = test::Message("sender@remote.net", "one@example.com self@example.com", "Round");
  w.inst.IncomingJob(w.beta, "A0001", "one@example.com self@example.com", data);
  SortIncommingMail();
  // The copy for the other list says which list passed it on.
  ASSERT_EQ(w.inst.OutgoingRecipients(w.beta), (std::vector<std::string>{"two@example.com", "anna@example.com"}));
  // The Delivered-To line stands between the new Received line and the unchanged message, in the
  // copy for the list "two".
  EXPECT_EQ(test::NoDates(test::ReadBytes(JoinPath(w.beta, ListFolder(w.beta, "*.DAT").at(0)))),
            "Received: by ravenpost.test (Ravenpost V2.0a) via UUCP; <DATE>\r\n"
            "Delivered-To: one@example.com\r\n" +
                test::NoDates(data));
  EXPECT_LE(RunUntilQuiet(w, 10), 4);
  // "one" and "self" got the message directly, "two" and anna through the jobs made by "one". When
  // "two" is expanded, "one" must not receive it a second time.
  for (const char* name : {"one", "two", "self", "anna"}) EXPECT_EQ(w.Count("example.com", name), 1u) << name;
  // Nothing is left waiting, so the ring has really come to an end.
  EXPECT_TRUE(ListFolder(w.beta, "*").empty());
}

std::string ReceivedLines(int n) {
  std::string lines;
  for (int i = 0; i < n; ++i) lines += "Received: by hop" + std::to_string(i) + ".example (x); Sun, 05 Jan 1997\r\n";
  return lines;
}

// The limit lies between the two rows: with the line every test message has, 49 make 50 and the
// mail is delivered, while 50 make 51 and it counts as a loop.
TEST(DeliveryTest, MailPassingThroughTooOftenGoesToThePostmasterAsALoop) {
  for (int received : {49, 50}) {  // plus the one every test message has
    SCOPED_TRACE(received);
    World w;
    std::string data = ReceivedLines(received) + test::Message("sender@remote.net", "anna@example.com", "Loop");
    w.inst.IncomingJob(w.beta, "A0001", "anna@example.com bob@other.org", data);
    SortIncommingMail();
    bool loop = received + 1 > 50;
    // The loop is decided for the message as a whole, so neither recipient gets it, although both
    // exist.
    EXPECT_EQ(w.Count("example.com", "anna"), loop ? 0u : 1u);
    EXPECT_EQ(w.Count("other.org", "bob"), loop ? 0u : 1u);
    EXPECT_TRUE(ListFolder(w.beta, "*.x").empty());
    if (!loop) {
      EXPECT_TRUE(ListFolder(w.beta, "*.XQT").empty());
      continue;
    }
    // The report goes to the postmaster alone. The sender gets nothing, unlike with an unknown
    // user.
    ASSERT_EQ(w.inst.OutgoingRecipients(w.beta), std::vector<std::string>{"postmaster@example.com"});
    std::string bounce = test::ReadBytes(JoinPath(w.beta, ListFolder(w.beta, "*.DAT").at(0)));
    // Both recipients share one report, and the quoted header begins with the topmost Received
    // line.
    EXPECT_NE(bounce.find("Subject: Mail delivery problems - mail loop\r\nTo: postmaster@example.com\r\n"
                          "Auto-Submitted: auto-generated\r\n\r\nThe Following address had delivery problems:\r\n"
                          "anna@example.com, 554 Mail loop detected.\r\n"
                          "bob@other.org, 554 Mail loop detected.\r\n .... Orginal header follows ....\r\n\r\n"
                          "Received: by hop0.example"),
              std::string::npos)
        << bounce;
    EXPECT_NE(w.inst.Log("events.log").find("Mail loop: message from sender@remote.net"), std::string::npos);
  }
}

TEST(DeliveryTest, TenThousandUnknownRecipientsGetOneBounce) {
  World w;
  std::string words;
  for (int i = 0; i < 10050; ++i) words += (i ? " u" : "u") + std::to_string(i) + "@example.com";
  w.inst.IncomingJob(w.beta, "A0001", words + " anna@example.com u0@example.com",
                     test::Message("sender@remote.net", "many@example.com", "Flood"));
  SortIncommingMail();
  EXPECT_TRUE(ListFolder(w.beta, "*.x").empty());
  EXPECT_EQ(w.Count("example.com", "anna"), 0u);  // beyond the first thousand
  ASSERT_EQ(w.inst.OutgoingRecipients(w.beta),
            (std::vector<std::string>{"sender@remote.net", "postmaster@example.com"}));
  std::string bounce = test::ReadBytes(JoinPath(w.beta, ListFolder(w.beta, "*.DAT").at(0)));
  std::string expected = "The Following address had delivery problems:\r\n";
  // The addresses u0 to u999 were looked up and are unknown; from u1000 on they are refused for
  // their number alone. Anna is refused in the same way, and the repeated u0 is not listed twice.
  for (int i = 0; i < 10050; ++i)
    expected += "u" + std::to_string(i) + "@example.com, " +
                (i < 1000 ? "550 User unknown." : "550 Too many recipients.") + "\r\n";
  expected += "anna@example.com, 550 Too many recipients.\r\n .... Orginal header follows ....\r\n";
  EXPECT_NE(bounce.find(expected), std::string::npos);
}

TEST(DeliveryTest, ABounceIntoAFullFolderWaitsForRoom) {
  World w;
  // Takes all names from A0000 to A9999, so that no new job can be given one.
  for (int n = 0; n < 10000; ++n) {
    std::string digits = std::to_string(n);
    // Pads to four digits: 17 has two, so two zeros go in front and the file is A0017.CMD.
    test::WriteBytes(JoinPath(w.beta, "A" + std::string(4 - digits.size(), '0') + digits + ".CMD"), "");
  }
  std::string to = "ghost@example.com anna@example.com";
  w.inst.IncomingJob(w.beta, "5831", to, test::Message("sender@remote.net", to, "Full"), "betaX1");
  SortIncommingMail();
  // anna has hers; the bounce finds no job name and its address waits.
  EXPECT_EQ(w.Count("example.com", "anna"), 1u);
  // The execute file now names ghost alone. Had anna stayed on the line, the next pass would have
  // delivered to her again.
  EXPECT_NE(test::ReadBytes(JoinPath(w.beta, "5831.x")).find("C rmail ghost@example.com\r\n"), std::string::npos);
  // Frees two names, one for the bounce to the sender and one for the postmaster's copy.
  for (const char* name : {"A0017.CMD", "A0018.CMD"}) DeleteFile(JoinPath(w.beta, name));
  SortIncommingMail();
  EXPECT_FALSE(test::Exists(JoinPath(w.beta, "5831.x")));
  EXPECT_EQ(w.inst.OutgoingRecipients(w.beta),
            (std::vector<std::string>{"sender@remote.net", "postmaster@example.com"}));
  // Still one message: the second pass took up only the address that had waited.
  EXPECT_EQ(w.Count("example.com", "anna"), 1u);
}

}  // namespace
}  // namespace ravenpost

namespace ravenpost {
namespace {

// A job whose execute file names nobody would stay for ever: it is removed,
// logged after the line that says it was not processed.
TEST(DeliveryTest, JobsWithoutRecipientsAreRemovedWithALine) {
  struct Case {
    const char* title;
    bool incoming;  // an ".x" job (delivery), else a queued job (sorting)
    std::string executeLines;
  } cases[] = {
      {"queued, empty C line", false, "C rmail"},
      {"queued, no C line", false, ""},
      {"incoming, empty C line", true, "C rmail   "},
      {"incoming, no C line", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    World w;
    // The lines checked below are looked for in mail.log, so mail logging is switched on.
    Settings().MailLogging = true;
    std::string head = "U Daemon x\nZ\nF D.xA0001\nI D.xA0001\n" + c.executeLines + "\n";
    std::string data = test::Message("s@remote.net", "nobody", "Hi");
    // An incoming job is a pair, .x and .d. A queued one has .XQT and .DAT and a third file, .CMD,
    // which must be removed as well.
    std::string x = JoinPath(w.beta, c.incoming ? "A0001.x" : "A0001.XQT");
    std::string d = JoinPath(w.beta, c.incoming ? "A0001.d" : "A0001.DAT");
    // Incoming execute files are written with CR LF and queued ones with a bare LF, so both line
    // ends are read here.
    test::WriteBytes(x, c.incoming ? routing::ToCrLf(head) : head);
    test::WriteBytes(d, data);
    if (!c.incoming) test::WriteBytes(JoinPath(w.beta, "A0001.CMD"), JobCommandText("A0001", "x"));
    // Queued jobs are the business of the first call and incoming ones of the second. Both run for
    // each row, so the folder must be empty whichever took the job.
    SortInternalMail();
    SortIncommingMail();
    EXPECT_EQ(ListFolder(w.beta, "*"), std::vector<std::string>{});
    std::string log = w.inst.Log("mail.log");
    std::string name = c.incoming ? "A0001.X" : "A0001.XQT";
    std::size_t line = log.find(" File:  " + name + " was not processed! No receipients were found.\r\n");
    ASSERT_NE(line, std::string::npos) << log;
    // Searching from the first line's position on checks the order too: the removal has to be
    // logged after the reason for it.
    EXPECT_NE(log.find("\tRemoved without recipients: " + x + " and " + d, line), std::string::npos) << log;
  }
}

// Look-ups come from a table of the user index: a user saved or deleted
// just before a pass (within the same clock tick as its last read) is seen
// by it.
TEST(DeliveryTest, UsersSavedOrDeletedBetweenPassesAreSeen) {
  World w;
  // Sends one message through sorting and delivery. The number gives the job name, so 2 becomes
  // A0002, and it must differ from call to call.
  auto pass = [&](int n, const std::string& to) {
    char id[8];
    std::snprintf(id, sizeof id, "A%04d", n);
    w.inst.QueueJob(w.beta, {id, to, test::Message("s@remote.net", to, id)});
    SortInternalMail();
    SortIncommingMail();
  };
  pass(1, "carl@example.com");
  EXPECT_EQ(w.Count("example.com", "carl"), 0u);
  w.inst.AddUser(test::Person("carl", "example.com"));
  // One message and not two: the mail of the first pass was not kept for a user who might come
  // later.
  pass(2, "carl@example.com");
  EXPECT_EQ(w.Count("example.com", "carl"), 1u);
  pass(3, "anna@example.com");
  EXPECT_EQ(w.Count("example.com", "anna"), 1u);
  UserDb db;
  // Takes the position from the list of active entries and deletes by it. The name alone is
  // enough, as there is one anna in this World.
  for (const UserDb::Listed& l : db.ActiveEntries(false))
    if (l.Entry.Name == "anna") db.DeleteUser(l.Position);
  // Counted beforehand because the bounces of the first pass still lie in beta; only the increase
  // shows a new one.
  std::size_t outgoing = w.inst.OutgoingRecipients(w.beta).size();
  pass(4, "anna@example.com");
  // Deleting the user removed the folder, and the later mail must not bring it back.
  EXPECT_FALSE(FolderExists(w.inst.MailboxFolder("example.com", "anna")));
  EXPECT_GT(w.inst.OutgoingRecipients(w.beta).size(), outgoing);  // the bounce
}

// Jobs of one pass are committed together: two jobs of the same name from
// two hosts for one mailbox both arrive, under two names.
TEST(DeliveryTest, SameJobNameFromTwoHostsInOneBatchKeepsBoth) {
  World w;
  w.inst.QueueJob(w.beta, {"A0001", "anna@example.com", test::Message("s@remote.net", "anna", "from beta")});
  w.inst.QueueJob(w.gamma, {"A0001", "anna@example.com", test::Message("s@remote.net", "anna", "from gamma")});
  SortInternalMail();
  SortIncommingMail();
  // Neither file overwrote the other. A name chosen within the batch must count as taken before
  // the batch is committed, as the first file may not be in the mailbox yet.
  EXPECT_EQ(w.inst.Mailbox("example.com", "anna"), (std::vector<std::string>{"A0001-1.dat", "A0001.dat"}));
  // Both host folders are empty, so the job given another name was finished just like the first.
  EXPECT_EQ(ListFolder(w.beta, "*"), std::vector<std::string>{});
  EXPECT_EQ(ListFolder(w.gamma, "*"), std::vector<std::string>{});
}

}  // namespace
}  // namespace ravenpost

// The signalling link between two parts of one process over its real
// local sockets, with private configuration stores.
#include "components/signallink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "rawclient.h"
#include "testsupport.h"

namespace ravenpost {
namespace {

using test::PumpUntil;

// Runs both ends of a link in one process: a LinkTopic publishes named texts, and a LinkedItem or
// MainProgramLink opens one of them and hears later values through its callbacks. Those callbacks
// arrive while events run, so the tests wait with PumpUntil before they look at what was recorded.
// Both ends find each other through the store named by RAVENPOST_REGISTRY, which SetUp points into
// the test's own folder before anything is published. The LinkProtocol tests at the end need no
// link and check the texts and the reload latch directly.
class SignalLink : public ::testing::Test {
 protected:
  void SetUp() override { UseStore(dir / "registry.ini"); }
  // The variable holds for the whole process and the last argument lets a later call replace it,
  // so a test can switch stores halfway and back again.
  static void UseStore(const std::string& path) { setenv("RAVENPOST_REGISTRY", path.c_str(), 1); }
  test::TempDir dir;
};

// With no topic published, Open fails with its own error and leaves the link closed.
TEST_F(SignalLink, NobodyAnswersGives282) {
  LinkedItem link;
  EXPECT_EQ(link.Open(kMainTopic, "RavenPostToSMTP", 10), kErrNoLinkAnswer);
  EXPECT_FALSE(link.IsOpen());
}

// The source sets its item before the link opens, so the link has a text to start from; LinkOpened
// tells the source which item was asked for.
TEST_F(SignalLink, CurrentTextAtOnceThenEverySetInOrder) {
  LinkTopic topic;
  ASSERT_EQ(topic.Publish(kMainTopic), 0);
  topic.SetItem("RavenPostToSMTP", "0");
  std::vector<std::string> opened;
  topic.LinkOpened = [&](const std::string& item) { opened.push_back(item); };

  LinkedItem link;
  std::vector<std::string> changes;
  link.Changed = [&](const std::string& text) { changes.push_back(text); };
  // The item is asked for in capitals although it was set as RavenPostToSMTP: names match without
  // regard to case, and LinkOpened reports the spelling of the asking side.
  ASSERT_EQ(link.Open("ravenpost|frmserver", "RAVENPOSTTOSMTP", 600), 0);
  EXPECT_EQ(link.Text(), "0");
  // The text found at opening is read with Text() and is not reported as a change.
  EXPECT_TRUE(changes.empty());
  ASSERT_TRUE(PumpUntil(5, [&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"RAVENPOSTTOSMTP"});

  // All four values are set before events run again. Each must still arrive, the repeated "200"
  // too; a link that kept just the latest text would report "100" alone.
  for (const char* v : {"200", "200", "000", "100"}) topic.SetItem("RavenPostToSMTP", v);
  topic.SetItem("RavenPostToPOP3", "200");  // another item: not this link's
  ASSERT_TRUE(PumpUntil(5, [&] { return changes.size() == 4; }));
  EXPECT_EQ(changes, (std::vector<std::string>{"200", "200", "000", "100"}));
  EXPECT_EQ(link.Text(), "100");
}

// The topic answers but has no such item, which gives a different error from a topic nobody
// publishes.
TEST_F(SignalLink, UnknownItemIsRefused) {
  LinkTopic topic;
  ASSERT_EQ(topic.Publish(kDropgateTopic), 0);
  LinkedItem link;
  EXPECT_EQ(link.Open(kDropgateTopic, "NoSuchItem", 50), kErrLinkNoItem);
}

// The topic is held by pointer so that the test can destroy it while the link is still open.
TEST_F(SignalLink, SourceGoingAwayEndsTheLink) {
  auto topic = std::make_unique<LinkTopic>();
  ASSERT_EQ(topic->Publish(kDropgateTopic), 0);
  topic->SetItem("DDEtoRavenpost", "0");
  LinkedItem link;
  bool ended = false;
  link.Ended = [&] { ended = true; };
  ASSERT_EQ(link.Open(kDropgateTopic, "DDEtoRavenpost", 50), 0);
  topic.reset();
  EXPECT_TRUE(PumpUntil(5, [&] { return ended; }));
  // Published again (a restarted program), the topic answers again.
  LinkTopic again;
  // Publishing succeeds under the same name, so the destroyed topic no longer holds it.
  EXPECT_EQ(again.Publish(kDropgateTopic), 0);
}

// All callbacks write into one list, so the test checks their order across kinds as well as their
// number.
TEST_F(SignalLink, ServerLinksAgainToARestartedMainProgramOrGivesUp) {
  auto main = std::make_unique<LinkTopic>();
  ASSERT_EQ(main->Publish(kMainTopic), 0);
  main->SetItem("RavenPostToPOP3", "0");
  MainProgramLink link;
  // Set before Open, the short retry time lets several tries fit into the pauses below.
  link.RetryMs = 50;
  std::vector<std::string> events;
  link.Changed = [&](const std::string& text) { events.push_back(text); };
  link.Lost = [&] { events.push_back("lost"); };
  link.Relinked = [&] { events.push_back("relinked"); };
  link.GaveUp = [&] { events.push_back("gave up"); };
  ASSERT_EQ(link.Open(kMainTopic, "RavenPostToPOP3", 50), 0);
  EXPECT_FALSE(TopicPublished(kDropgateTopic));
  EXPECT_TRUE(TopicPublished(kMainTopic));

  // The main program goes away without its end signal.
  main.reset();
  ASSERT_TRUE(PumpUntil(5, [&] { return !events.empty(); }));
  EXPECT_FALSE(TopicPublished(kMainTopic));
  Pause(0.3);  // a few refused tries
  // At 50 ms a try, 0.3 s has room for about six. Failed tries add no event: the loss is reported
  // once.
  EXPECT_EQ(events, std::vector<std::string>{"lost"});
  LinkTopic restarted;
  ASSERT_EQ(restarted.Publish(kMainTopic), 0);
  restarted.SetItem("RavenPostToPOP3", "0");
  // The second event is "relinked". The "0" found at relinking adds no change, just as at a first
  // opening.
  ASSERT_TRUE(PumpUntil(5, [&] { return events.size() == 2; }));
  EXPECT_TRUE(link.IsOpen());
  for (const char* v : {"200", "000"}) restarted.SetItem("RavenPostToPOP3", v);
  ASSERT_TRUE(PumpUntil(5, [&] { return events.size() == 4; }));
  EXPECT_EQ(events, (std::vector<std::string>{"lost", "relinked", "200", "000"}));

  // Gone for longer than the grace time: the server is told to end.
  link.GraceSeconds = 0.3;
  restarted.Close();
  // Four events came before; the second loss adds "lost" and, once 0.3 s pass with nobody
  // answering, "gave up", which makes six.
  ASSERT_TRUE(PumpUntil(5, [&] { return events.size() == 6; }));
  EXPECT_EQ(events[4], "lost");
  EXPECT_EQ(events[5], "gave up");
  Pause(0.2);
  // After giving up the link stays quiet, even over a pause of four retry times.
  EXPECT_EQ(events.size(), 6u);
}

// "100" is the text of MainSignal::End. A MainProgramLink reports it even when it was set before
// the link opened, since no later change would tell the server to end.
TEST_F(SignalLink, AServerLinkedWhileTheMainProgramEndsTakesTheEndSignal) {
  LinkTopic main;
  ASSERT_EQ(main.Publish(kMainTopic), 0);
  main.SetItem("RavenPostToSMTP", "100");  // set in the main program's last half second
  MainProgramLink link;
  std::vector<std::string> events;
  link.Changed = [&](const std::string& text) { events.push_back(text); };
  ASSERT_EQ(link.Open(kMainTopic, "RavenPostToSMTP", 50), 0);
  ASSERT_TRUE(PumpUntil(5, [&] { return !events.empty(); }));
  Pause(0.2);
  // The extra pause leaves time for a second report to show up; the end signal must come exactly
  // once.
  EXPECT_EQ(events, std::vector<std::string>{"100"});

  // Any other value at link time is the state, not a change.
  MainProgramLink other;
  std::vector<std::string> seen;
  other.Changed = [&](const std::string& text) { seen.push_back(text); };
  main.SetItem("RavenPostToPOP3", "200");
  ASSERT_EQ(other.Open(kMainTopic, "RavenPostToPOP3", 50), 0);
  Pause(0.3);
  EXPECT_TRUE(seen.empty());
}

// The name is refused while the first topic still lives; once a topic is destroyed or closed it
// can be published again.
TEST_F(SignalLink, TopicPublishedTwiceIsRefused) {
  LinkTopic first, second;
  ASSERT_EQ(first.Publish(kMainTopic), 0);
  EXPECT_EQ(second.Publish(kMainTopic), kErrLinkTopicInUse);
}

// The link folder follows from the store in use, so two stores give two folders and equal topic
// names do not meet.
TEST_F(SignalLink, InstallationsDoNotHearEachOtherAndTheFolderIsPrivate) {
  LinkTopic topic;
  ASSERT_EQ(topic.Publish(kMainTopic), 0);
  topic.SetItem("RavenPostToSMTP", "0");
  std::string folder = LinkFolder();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: full access for the owner, none
  // for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  UseStore(dir / "other.ini");
  EXPECT_NE(LinkFolder(), folder);
  LinkedItem link;
  EXPECT_EQ(link.Open(kMainTopic, "RavenPostToSMTP", 10), kErrNoLinkAnswer);
  // Back on the first store the same Open succeeds: the topic was there all along, and the store
  // alone made the difference.
  UseStore(dir / "registry.ini");
  EXPECT_EQ(link.Open(kMainTopic, "RavenPostToSMTP", 10), 0);
}

// A folder others can enter is not used: the installation's own "run"
// (here beside the store) serves, and when that is open too, nothing does.
TEST_F(SignalLink, AFolderOthersCanEnterIsNotUsed) {
  std::string folder = LinkFolder();
  ASSERT_FALSE(folder.empty());
  // The folder exists once LinkFolder has returned its name. Opening it up changes the next
  // answer, so the permissions are looked at again on later calls.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  std::string fallback = dir / "run";
  EXPECT_EQ(LinkFolder(), fallback);
  {
    // Topic and link agree on the fallback folder without being told. The block ends both before
    // that folder is opened up too.
    LinkTopic topic;
    ASSERT_EQ(topic.Publish(kMainTopic), 0);
    topic.SetItem("RavenPostToSMTP", "0");
    LinkedItem link;
    EXPECT_EQ(link.Open(kMainTopic, "RavenPostToSMTP", 600), 0);
  }
  ASSERT_EQ(LinkFolder(), fallback);
  ASSERT_EQ(::chmod(fallback.c_str(), 0777), 0);
  EXPECT_EQ(LinkFolder(), "");
  LinkTopic topic;
  // An empty folder name means there is no place to publish, and Publish turns it into an error.
  EXPECT_EQ(topic.Publish(kMainTopic), kErrLinkFolder);
  ::chmod(fallback.c_str(), 0700);
  ::chmod(folder.c_str(), 0700);
}

// The values on the wire, both ways: the texts the programs have always
// set, and what a received text reads as.
TEST(LinkProtocol, EachValueHasItsTextAndReadsBack) {
  const std::pair<MainSignal, const char*> main[] = {{MainSignal::Idle, "0"},
                                                     {MainSignal::Reload, "200"},
                                                     {MainSignal::ReloadDone, "000"},
                                                     {MainSignal::End, "100"},
                                                     {MainSignal::PriorityTaken, "-1"}};
  for (auto [signal, text] : main) {
    EXPECT_STREQ(SignalText(signal), text);
    // ReloadDone is the one value that does not read back as itself: "000" reads as Idle, the same
    // as "0".
    EXPECT_EQ(ParseMainSignal(text), signal == MainSignal::ReloadDone ? MainSignal::Idle : signal) << text;
  }
  const std::pair<ServerSignal, const char*> server[] = {
      {ServerSignal::Idle, "0"}, {ServerSignal::Priority, "1"}, {ServerSignal::Stored, "2"}};
  for (auto [signal, text] : server) {
    EXPECT_STREQ(SignalText(signal), text);
    EXPECT_EQ(ParseServerSignal(text), signal) << text;
  }
  // Blanks around a value are ignored. An unknown number reads as Other, while an empty text, or a
  // server text that is no number, reads as Idle.
  EXPECT_EQ(ParseMainSignal(" 200 "), MainSignal::Reload);
  EXPECT_EQ(ParseMainSignal("7"), MainSignal::Other);
  EXPECT_EQ(ParseMainSignal(""), MainSignal::Idle);
  EXPECT_EQ(ParseServerSignal("x"), ServerSignal::Idle);
  EXPECT_EQ(ParseServerSignal("3"), ServerSignal::Other);
}

// One reload between two other values, and a new link starts afresh.
TEST(LinkProtocol, TheLatchTakesOneReloadBetweenOtherValues) {
  // Take answers true for a Reload unless the value before it was also a Reload. The texts "200",
  // "200", "000", "200" thus give two reloads, as "000" reads as Idle and frees the latch.
  ReloadLatch latch;
  EXPECT_TRUE(latch.Take(MainSignal::Reload));
  EXPECT_FALSE(latch.Take(MainSignal::Reload));
  EXPECT_FALSE(latch.Take(MainSignal::Idle));
  EXPECT_TRUE(latch.Take(MainSignal::Reload));
  // Reset forgets the Reload just taken, so the next one counts although no other value came
  // between.
  latch.Reset();
  EXPECT_TRUE(latch.Take(MainSignal::Reload));
  EXPECT_FALSE(latch.Take(MainSignal::PriorityTaken));
  EXPECT_TRUE(latch.Take(MainSignal::Reload));
}

}  // namespace
}  // namespace ravenpost

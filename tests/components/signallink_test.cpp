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

class SignalLink : public ::testing::Test {
 protected:
  void SetUp() override { UseStore(dir / "registry.ini"); }
  static void UseStore(const std::string& path) { setenv("RAVENPOST_REGISTRY", path.c_str(), 1); }
  test::TempDir dir;
};

TEST_F(SignalLink, NobodyAnswersGives282) {
  LinkedItem link;
  EXPECT_EQ(link.Open(kMainTopic, "RavenPostToSMTP", 10), kErrNoLinkAnswer);
  EXPECT_FALSE(link.IsOpen());
}

TEST_F(SignalLink, CurrentTextAtOnceThenEverySetInOrder) {
  LinkTopic topic;
  ASSERT_EQ(topic.Publish(kMainTopic), 0);
  topic.SetItem("RavenPostToSMTP", "0");
  std::vector<std::string> opened;
  topic.LinkOpened = [&](const std::string& item) { opened.push_back(item); };

  LinkedItem link;
  std::vector<std::string> changes;
  link.Changed = [&](const std::string& text) { changes.push_back(text); };
  ASSERT_EQ(link.Open("ravenpost|frmserver", "RAVENPOSTTOSMTP", 600), 0);
  EXPECT_EQ(link.Text(), "0");
  EXPECT_TRUE(changes.empty());
  ASSERT_TRUE(PumpUntil(5, [&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"RAVENPOSTTOSMTP"});

  for (const char* v : {"200", "200", "000", "100"}) topic.SetItem("RavenPostToSMTP", v);
  topic.SetItem("RavenPostToPOP3", "200");  // another item: not this link's
  ASSERT_TRUE(PumpUntil(5, [&] { return changes.size() == 4; }));
  EXPECT_EQ(changes, (std::vector<std::string>{"200", "200", "000", "100"}));
  EXPECT_EQ(link.Text(), "100");
}

TEST_F(SignalLink, UnknownItemIsRefused) {
  LinkTopic topic;
  ASSERT_EQ(topic.Publish(kDropgateTopic), 0);
  LinkedItem link;
  EXPECT_EQ(link.Open(kDropgateTopic, "NoSuchItem", 50), kErrLinkNoItem);
}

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
  EXPECT_EQ(again.Publish(kDropgateTopic), 0);
}

TEST_F(SignalLink, TopicPublishedTwiceIsRefused) {
  LinkTopic first, second;
  ASSERT_EQ(first.Publish(kMainTopic), 0);
  EXPECT_EQ(second.Publish(kMainTopic), kErrLinkTopicInUse);
}

TEST_F(SignalLink, InstallationsDoNotHearEachOtherAndTheFolderIsPrivate) {
  LinkTopic topic;
  ASSERT_EQ(topic.Publish(kMainTopic), 0);
  topic.SetItem("RavenPostToSMTP", "0");
  std::string folder = LinkFolder();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  UseStore(dir / "other.ini");
  EXPECT_NE(LinkFolder(), folder);
  LinkedItem link;
  EXPECT_EQ(link.Open(kMainTopic, "RavenPostToSMTP", 10), kErrNoLinkAnswer);
  UseStore(dir / "registry.ini");
  EXPECT_EQ(link.Open(kMainTopic, "RavenPostToSMTP", 10), 0);
}

TEST_F(SignalLink, AFolderOthersCanEnterIsNotUsed) {
  std::string folder = LinkFolder();
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_EQ(LinkFolder(), "");
  LinkTopic topic;
  EXPECT_EQ(topic.Publish(kMainTopic), kErrLinkFolder);
  ::chmod(folder.c_str(), 0700);
}

}  // namespace
}  // namespace ravenpost

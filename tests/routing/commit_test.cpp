// The commits of sorting and delivery, step by step through the commit
// seam: at no step does a reader meet half a job (an execute file without
// its data or command file), and a step that fails leaves, after the next
// passes, every message exactly where a run without the failure puts it.
#include <gtest/gtest.h>

#include <map>

#include "common/commit.h"
#include "common/common.h"
#include "fixture.h"
#include "routing/internal.h"
#include "routing/routing.h"
#include "testsupport.h"

namespace ravenpost {
namespace {

struct Scene {
  test::TempDir dir;
  test::Installation inst{dir.path()};
  std::string beta;

  Scene() {
    Routing() = RoutingState{};
    beta = inst.AddHost("beta", "example.com", true);
    inst.AddHost("gamma", "other.org", false);
    test::UserSetup pm = test::Person("pm", "example.com");
    pm.Postmaster = true;
    inst.AddUser(pm);
    inst.AddUser(test::Person("anna", "example.com"));
    test::UserSetup team = test::Person("team", "example.com");
    team.Distribution = true;
    inst.SetList(inst.AddUser(team), {"anna@example.com", "zed@far.org"});
    // Split in two, a mailbox copy, list copies, a bounce and its copy.
    const char* to = "anna@example.com team@example.com nobody@example.com x@remote.net";
    inst.QueueJob(beta, {"A0001", to, test::Message("s@remote.net", to, "Hi")});
  }

  // Sorting then delivery, as the main program runs them.
  void Pass() const {
    SortInternalMail();
    SortIncommingMail();
  }

  // What a reader sees: the mailboxes' messages (subject lines) and the
  // outgoing jobs' recipients.
  std::map<std::string, std::vector<std::string>> Outcome() const {
    std::map<std::string, std::vector<std::string>> out;
    for (const char* box : {"pm", "anna", "team"}) {
      for (const std::string& name : inst.Mailbox("example.com", box)) {
        std::string text = test::ReadBytes(JoinPath(inst.MailboxFolder("example.com", box), name));
        std::size_t at = text.find("\r\nSubject: ");
        out[box].push_back(at == std::string::npos ? "" : text.substr(at + 2, text.find('\r', at + 2) - at - 2));
      }
      std::sort(out[box].begin(), out[box].end());
    }
    out["outgoing"] = inst.OutgoingRecipients(beta);
    std::sort(out["outgoing"].begin(), out["outgoing"].end());
    return out;
  }

  // Every execute file has its data (and an outgoing one its command file).
  std::string HalfJob() const {
    for (const std::string& name : ListFolder(beta, "*")) {
      std::string upper = UpperCase(name), stem = name.substr(0, name.rfind('.'));
      if (upper.ends_with(".XQT")) {
        for (const char* need : {".DAT", ".CMD"})
          if (!FileExists(ResolveName(beta, stem + need))) return name + " without " + need;
      } else if (upper.ends_with(".X") && !FileExists(ResolveName(beta, stem + ".d"))) {
        return name + " without its data";
      }
    }
    return {};
  }
};

TEST(CommitTest, NoStepShowsHalfAJob) {
  Scene scene;
  bool renamed = false, removed = false;
  SetCommitStepHook([&](const char* step) {
    std::string half = scene.HalfJob();
    EXPECT_EQ(half, "") << "at step " << step;
    renamed |= std::string(step) == kStepRename;
    removed |= std::string(step) == kStepRemove;
  });
  for (int pass = 0; pass < 2; ++pass) scene.Pass();
  SetCommitStepHook({});
  EXPECT_TRUE(renamed && removed);
  EXPECT_EQ(scene.HalfJob(), "");
  // anna is named by the message itself: the list passes her over.
  EXPECT_EQ(scene.Outcome()["anna"], (std::vector<std::string>{"Subject: Hi"}));
}

TEST(CommitTest, AFailedStepLeavesEverythingOnceAfterTheNextPasses) {
  std::map<std::string, std::vector<std::string>> want;
  {
    Scene clean;
    for (int pass = 0; pass < 3; ++pass) clean.Pass();
    want = clean.Outcome();
  }
  for (int failAt = 1;; ++failAt) {
    SCOPED_TRACE("failing step " + std::to_string(failAt));
    ASSERT_LT(failAt, 200);
    Scene scene;
    int seen = 0;
    std::string failedStep;
    SetCommitStepHook([&](const char* step) {
      if (++seen != failAt) return;
      failedStep = step;
      throw FileError(kErrDeviceIo, std::string("failed at ") + step);
    });
    scene.Pass();
    SetCommitStepHook({});
    EXPECT_EQ(scene.HalfJob(), "") << failedStep;
    for (int pass = 0; pass < 3; ++pass) scene.Pass();
    EXPECT_EQ(scene.Outcome(), want) << failedStep;
    EXPECT_FALSE(FileExists(routing::CommitJournal())) << failedStep;
    EXPECT_TRUE(ListFolder(scene.beta, "*.part").empty()) << failedStep;
    if (failedStep.empty()) break;  // every step has failed once
  }
}

}  // namespace
}  // namespace ravenpost

// Switches, first-installation folders and the banner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "common/config.h"
#include "installation.h"
#include "main/startup.h"

namespace ravenpost {
namespace {

// Each row pairs a command line with the flags it must set. Switches count behind other text ("x
// /NT /A") and directly behind one another ("/S/E"), but the lower-case "/s /a" sets none.
TEST(Startup, SwitchesAreFoundAnywhereWithCase) {
  struct Case {
    const char* text;
    bool a, s, nt, e, com;
  } cases[] = {
      {"/S", false, true, false, false, false},      {"/s /a", false, false, false, false, false},
      {"/S/E", false, true, false, true, false},     {"/COMPORT", false, false, false, false, true},
      {"x /NT /A", true, false, true, false, false}, {"", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    Switches s = ParseSwitches(c.text);
    EXPECT_EQ(s.AdminOnlyMode, c.a) << c.text;
    EXPECT_EQ(s.SilentMode, c.s) << c.text;
    EXPECT_EQ(s.NtSwitch, c.nt) << c.text;
    EXPECT_EQ(s.ReloadScheduleAfterRun, c.e) << c.text;
    EXPECT_EQ(s.ComLogging, c.com) << c.text;
  }
  EXPECT_FLOAT_EQ(OsVersionLevel(Switches{}), 3.51f);
}

// SetupDirectories also makes the new folder the current directory, which belongs to the whole
// process, so the old one is kept and restored for whatever runs after this test.
TEST(Startup, SetupDirectoriesStoresTheFolders) {
  test::Installation inst;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string folder = inst.Path("site");
  CreateFolders(folder + "/spool");  // an existing folder is no failure
  ASSERT_TRUE(SetupDirectories(folder));
  EXPECT_TRUE(FolderExists(folder + "/clients"));
  EXPECT_EQ(ReadSetting("Ravenpost", "Application", "InstallDir", ""), folder);
  EXPECT_EQ(ReadSetting("Ravenpost", "Application", "HostSpoolDir", ""), folder + "/spool");
  EXPECT_EQ(ReadSetting("Ravenpost", "Application", "MaxMailFilesInBox", ""), "100");
  char now[4096];
  EXPECT_EQ(std::string(getcwd(now, sizeof now)), folder);
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(Startup, SetupDirectoriesNamesWhatTheStoreDidNotTake) {
  test::Installation inst;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The lock's path is first freed of a file and then taken by a folder, so writes to the store
  // fail while the installation folders can still be made.
  const std::string lock = RegistryPath() + ".lock";
  ::unlink(lock.c_str());
  CreateFolders(lock);  // the store reads, but takes nothing
  const DirectoriesSetUp made = SetupDirectories(inst.Path("site"));
  ::rmdir(lock.c_str());
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(made.FoldersMade);
  // The result as a whole is false although the folders were made, because settings are missing
  // from the store.
  EXPECT_FALSE(made);
  ASSERT_FALSE(made.Saved.NotStored.empty());
  EXPECT_EQ(made.Saved.NotStored.front(), "Application/MaxMailFilesInBox");
  EXPECT_NE(made.Saved.Message().find("Application/InstallDir"), std::string::npos) << made.Saved.Message();
}

TEST(Startup, BannerLines) {
  test::Installation inst;
  WriteStartBanner("ravenpost", "/opt/rp", false);
  std::vector<std::string> lines = TextLines(test::ReadBytes(inst.Spool("events.log")));
  ASSERT_EQ(lines.size(), 6u);
  // Cuts off what stands before the message. The search starts at offset 13, so a " ; " nearer the
  // line's beginning is passed over.
  auto text = [&](int i) { return lines[i].substr(lines[i].find(" ; ", 13) + 3); };
  EXPECT_EQ(text(0), std::string(76, '-'));
  EXPECT_EQ(text(1), "Ravenpost V2.00 started. (EXE name=ravenpost) as instance: False");
  EXPECT_EQ(text(2), "Started in path: /opt/rp");
  EXPECT_EQ(text(3), "Version (Major/Minor/Revision): 2:0:288");
  EXPECT_EQ(text(4), "Comments: Ravenpost 2.0a");
}

TEST(Startup, InstanceLock) {
  test::Installation inst;
  EXPECT_FALSE(InstanceRunning("ravenpost-test"));
  {
    InstanceLock first("ravenpost-test");
    EXPECT_FALSE(first.AnotherInstanceRuns());
    EXPECT_TRUE(InstanceRunning("ravenpost-test"));
    // A second lock is refused even within the same process. Both locks end with the block, after
    // which the name counts as free again.
    InstanceLock second("ravenpost-test");
    EXPECT_TRUE(second.AnotherInstanceRuns());
  }
  EXPECT_FALSE(InstanceRunning("ravenpost-test"));
}

}  // namespace
}  // namespace ravenpost

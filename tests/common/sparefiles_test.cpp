// Spool files removed by a commit are kept and reused by later commits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/commit.h"
#include "common/fileio.h"
#include "common/sparefiles.h"
#include "installation.h"

namespace ravenpost {
namespace {

using test::Installation;
using test::ReadBytes;
using test::WriteBytes;

std::size_t Kept(const Installation& inst) { return ListFolder(inst.Spool("~ravenpost.spare"), "*").size(); }

void RemoveInACommit(const std::vector<std::string>& paths) {
  FileCommit commit;
  for (const std::string& p : paths) commit.Remove(p);
  commit.Commit();
}

TEST(SpareFiles, AKeptFileIsReusedWithExactlyItsNewBytes) {
  Installation inst;
  std::string folder = inst.Spool("beta");
  CreateFolders(folder);
  WriteBytes(folder + "/A0001.D", std::string(3000, 'o'));
  WriteBytes(folder + "/A0002.D", std::string(200, 'p'));
  RemoveInACommit({folder + "/A0001.D", folder + "/A0002.D"});
  EXPECT_FALSE(FileExists(folder + "/A0001.D"));
  EXPECT_EQ(Kept(inst), 2u);

  FileCommit commit;
  // A folder that is not there takes nothing from the kept files.
  EXPECT_THROW(commit.Add(folder + "/missing/B0001.X"), FileError);
  EXPECT_EQ(Kept(inst), 2u);
  File& out = commit.Add(folder + "/B0001.X");
  EXPECT_EQ(out.Length(), 0);
  out.Append("new");
  out.WriteAt(3, "!\r\n");
  EXPECT_EQ(out.Length(), 6);
  EXPECT_EQ(out.ReadAt(0, 100), "new!\r\n");  // nothing of the old bytes shows
  commit.AddText(folder + "/B0001.CMD", "");
  std::string mailbox = inst.Path("clients/user");
  CreateFolders(mailbox);
  commit.AddText(mailbox + "/1.dat", "hello\r\n");  // another folder of the same file system
  commit.Commit();
  EXPECT_EQ(ReadBytes(folder + "/B0001.X"), "new!\r\n");
  EXPECT_EQ(ReadBytes(folder + "/B0001.CMD"), "");
  struct stat st {};
  ASSERT_EQ(::stat((folder + "/B0001.X").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, kMailFileMode);  // a kept file is no more readable than a new one
  EXPECT_EQ(ReadBytes(mailbox + "/1.dat"), "hello\r\n");
  EXPECT_EQ(Kept(inst), 0u);
  EXPECT_FALSE(FileExists(folder + "/B0001.X.part"));
}

TEST(SpareFiles, OnlyLoneSmallFilesOfTheSpoolAreKept) {
  Installation inst;
  std::string folder = inst.Spool("beta");
  CreateFolders(folder);
  CreateFolders(inst.Path("clients/user"));
  WriteBytes(folder + "/linked.D", "both names");
  ASSERT_EQ(::link((folder + "/linked.D").c_str(), (folder + "/other.D").c_str()), 0);
  struct Case {
    std::string path, bytes;
  } cases[] = {
      {folder + "/linked.D", ""},  // written above: it has a second name
      {folder + "/big.D", std::string(kSpareFileMaxBytes + 1, 'b')},
      {inst.Path("clients/user/1.dat"), "a mailbox copy"},
  };
  for (const Case& c : cases) {
    if (!c.bytes.empty()) WriteBytes(c.path, c.bytes);
    RemoveInACommit({c.path});
    EXPECT_FALSE(FileExists(c.path)) << c.path;
    EXPECT_EQ(Kept(inst), 0u) << c.path;
  }
  // The second name keeps its bytes, also when new files are made.
  FileCommit commit;
  commit.AddText(folder + "/new.X", "x");
  commit.Commit();
  EXPECT_EQ(ReadBytes(folder + "/other.D"), "both names");
}

TEST(SpareFiles, OnlyPlainFilesFoundAtTheStartAreGivenOut) {
  Installation inst;
  std::string spare = inst.Spool("~ravenpost.spare"), folder = inst.Spool("beta");
  CreateFolders(spare + "/a folder");
  CreateFolders(folder);
  ASSERT_EQ(::symlink("/etc/passwd", (spare + "/a link").c_str()), 0);
  // The first new file reads the folder, as at a start.
  FileCommit commit;
  commit.AddText(folder + "/A0001.X", "x");
  commit.AddText(folder + "/A0001.D", "d");
  commit.Commit();
  EXPECT_EQ(ReadBytes(folder + "/A0001.X"), "x");
  EXPECT_EQ(ReadBytes(folder + "/A0001.D"), "d");
  EXPECT_TRUE(FolderExists(spare + "/a folder"));
  EXPECT_EQ(ListFolder(folder, "*").size(), 2u);
}

TEST(SpareFiles, TheKeptFilesAreBounded) {
  Installation inst;
  std::string folder = inst.Spool("beta");
  CreateFolders(folder);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kSpareFilesKept + 3; ++i) {
    paths.push_back(folder + "/F" + std::to_string(i));
    WriteBytes(paths.back(), "x");
  }
  RemoveInACommit(paths);
  // Those beyond the bound leave the spool at once and are freed soon after.
  EXPECT_TRUE(ListFolder(folder, "*").empty());
  for (int i = 0; i < 500 && Kept(inst) > kSpareFilesKept; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Kept(inst), kSpareFilesKept);
}

}  // namespace
}  // namespace ravenpost

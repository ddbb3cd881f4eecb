// The watched names of spool folders against changes made behind their
// back: every answer must equal the one a pass over the folder gives.
#include "common/foldernames.h"

#include <gtest/gtest.h>

#include "common/fileio.h"
#include "testsupport.h"

namespace ravenpost {
namespace {

TEST(FolderNames, FollowsEveryChangeOfTheFolder) {
  test::TempDir dir;
  std::string folder = dir / "spool";
  CreateFolders(folder);
  FolderNames names;
  auto check = [&](const char* id, bool taken, const char* step) {
    EXPECT_EQ(names.Taken(folder, id), taken) << step << " " << id;
    EXPECT_EQ(IdentifierTaken(folder, id), taken) << step << " " << id;
    EXPECT_EQ(names.Identifiers(folder), IdentifiersInFolder(folder)) << step;
  };
  check("A0001", false, "empty");
  test::WriteBytes(folder + "/a0001.dat", "x");
  check("A0001", true, "created in lower case");
  check("A000", false, "a prefix of an identifier");
  test::WriteBytes(folder + "/A0001.DAT", "x");
  DeleteFile(folder + "/a0001.dat");
  check("A0001", true, "one of two spellings removed");
  RenameFile(folder + "/A0001.DAT", folder + "/A0002.CMD.part");
  check("A0001", false, "renamed away");
  check("A0002", true, "renamed to");
  CreateFolder(folder + "/A0003.d");
  check("A0003", false, "a folder is no file");
  RemoveFolderWithFiles(folder + "/A0003.d");
  RemoveFolderWithFiles(folder);
  check("A0002", false, "folder removed");
  CreateFolders(folder);
  test::WriteBytes(folder + "/A0004.XQT", "x");
  check("A0004", true, "folder made again");
  // Job identifiers: "A" and four digits before the first dot, one per job.
  for (const char* name : {"A0004.DAT", "a0005.x", "A0005.d", "A0006", "B0007.DAT", "A00x8.DAT", "A00099.DAT"})
    test::WriteBytes(folder + "/" + name, "x");
  check("A0005", true, "several jobs");
  EXPECT_EQ(names.Identifiers(folder), 2);
  DeleteFile(folder + "/a0005.x");
  DeleteFile(folder + "/A0005.d");
  check("A0005", false, "a job removed");
  EXPECT_EQ(names.Identifiers(folder), 1);
}

}  // namespace
}  // namespace ravenpost

// Opening and listing files in folders a local user may write: a link, a
// FIFO or a folder where a file is expected is refused at once and never
// read or written through; work files are made new, whatever was planted
// at their names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/commit.h"
#include "common/fileio.h"
#include "installation.h"

namespace ravenpost {
namespace {

using test::Installation;
using test::ReadBytes;
using test::WriteBytes;

constexpr const char* kSecret = "not for the mail\n";

struct Folder {
  Installation inst;
  std::string box = inst.Path("clients/anna");
  std::string secret = inst.Path("secret");
  Folder() {
    CreateFolders(box);
    WriteBytes(secret, kSecret);
    ::chmod(secret.c_str(), 0600);
  }
  std::string At(const std::string& name) const { return JoinPath(box, name); }
  void ExpectSecretUntouched() const {
    EXPECT_EQ(ReadBytes(secret), kSecret);
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // A plain file of one name and the mail mode.
  void ExpectOwnFile(const std::string& path) const {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    EXPECT_EQ(st.st_nlink, 1u) << path;
    EXPECT_EQ(st.st_mode & 07777, kMailFileMode) << path;
  }
};

TEST(File, OpensNoLinkFifoOrFolderInAnyMode) {
  Folder f;
  ASSERT_EQ(::symlink(f.secret.c_str(), f.At("link.dat").c_str()), 0);
  ASSERT_EQ(::mkfifo(f.At("fifo.dat").c_str(), 0600), 0);
  // A writer holds the FIFO open, so a blocking open would not wait here
  // but read from it.
  int writer = ::open(f.At("fifo.dat").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  CreateFolders(f.At("folder.dat"));
  const File::Mode modes[] = {File::Mode::Read, File::Mode::ReadWrite, File::Mode::Append, File::Mode::Create};
  for (const char* name : {"link.dat", "fifo.dat", "folder.dat"}) {
    for (File::Mode mode : modes) {
      SCOPED_TRACE(std::string(name) + " mode " + std::to_string(static_cast<int>(mode)));
      try {
        File file(f.At(name), mode);
        ADD_FAILURE() << "opened";
      } catch (const FileError& e) {
        EXPECT_EQ(e.number(), kErrPathAccess) << e.what();
        if (std::string(name) == "link.dat") {
          EXPECT_NE(std::string(e.what()).find("a symbolic link, not followed"), std::string::npos) << e.what();
        }
      }
    }
    EXPECT_THROW(ReadFile(f.At(name)), FileError);
    EXPECT_THROW(AppendFile(f.At(name), "appended"), FileError);
  }
  ::close(writer);
  f.ExpectSecretUntouched();
  // The data files the package links into the installation are still read.
  ASSERT_EQ(::symlink(f.secret.c_str(), f.inst.Path("MODEMS.DAT").c_str()), 0);
  EXPECT_EQ(File(f.inst.Path("MODEMS.DAT"), File::Mode::ReadThroughLink).ReadAt(0, 100), kSecret);
  // New files get the mail mode whatever the umask.
  mode_t old = ::umask(0);
  AppendFile(f.At("new.dat"), "x");
  ::umask(old);
  f.ExpectOwnFile(f.At("new.dat"));
}

TEST(ListFolder, ListsNoLinks) {
  Folder f;
  WriteBytes(f.At("A0001.dat"), "mail");
  CreateFolders(f.At("sub"));
  ASSERT_EQ(::symlink(f.secret.c_str(), f.At("A0002.dat").c_str()), 0);
  ASSERT_EQ(::symlink(f.inst.Path("clients").c_str(), f.At("elsewhere").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", f.At("A0003.dat").c_str()), 0);
  EXPECT_EQ(ListFolder(f.box, "*"), std::vector<std::string>{"A0001.dat"});
  EXPECT_EQ(ListSubFolders(f.box), std::vector<std::string>{"sub"});
}

TEST(WorkFiles, AreMadeNewWhateverWasPlantedAtTheirNames) {
  // What a local user (or a killed writer) left at a work file's name.
  enum class Planted { Nothing, LinkToSecret, DanglingLink, LeftFile, SecondNameOfSecret };
  struct Case {
    const char* writer;
    Planted planted;
  } cases[] = {
      {"CreateNewFile", Planted::Nothing},
      {"CreateNewFile", Planted::LinkToSecret},
      {"CreateNewFile", Planted::DanglingLink},
      {"CreateNewFile", Planted::LeftFile},
      {"WriteFileAtomic", Planted::LinkToSecret},
      {"CreateWorkFile", Planted::LinkToSecret},
      {"CreateWorkFile", Planted::DanglingLink},
      {"CreateWorkFile", Planted::LeftFile},
      {"CreateNewFile", Planted::SecondNameOfSecret},
      {"CreateWorkFile", Planted::SecondNameOfSecret},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.writer) + " " + std::to_string(static_cast<int>(c.planted)));
    Folder f;
    std::string target = f.At("anna.rpy");
    std::string work = std::string(c.writer) == "CreateNewFile"     ? target + ".tmp"
                       : std::string(c.writer) == "WriteFileAtomic" ? target + ".~tmp"
                                                                    : target + kWorkEnding;
    if (c.planted == Planted::LinkToSecret) {
      ASSERT_EQ(::symlink(f.secret.c_str(), work.c_str()), 0);
    }
    if (c.planted == Planted::DanglingLink) {
      ASSERT_EQ(::symlink(f.inst.Path("made").c_str(), work.c_str()), 0);
    }
    if (c.planted == Planted::LeftFile) WriteBytes(work, "left over, longer than the new bytes");
    if (c.planted == Planted::SecondNameOfSecret) {
      ASSERT_EQ(::link(f.secret.c_str(), work.c_str()), 0);
    }
    if (std::string(c.writer) == "CreateNewFile") {
      CreateNewFile(work).WriteAt(0, "new");
      f.ExpectOwnFile(work);
      EXPECT_EQ(ReadBytes(work), "new");
    } else if (std::string(c.writer) == "WriteFileAtomic") {
      WriteFileAtomic(target, "new");
      f.ExpectOwnFile(target);
      EXPECT_EQ(ReadBytes(target), "new");
    } else {
      File file = CreateWorkFile(target);
      file.WriteAt(0, "new");
      struct stat st {};
      ASSERT_EQ(::lstat(work.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(ReadBytes(work), "new");
    }
    f.ExpectSecretUntouched();
    EXPECT_FALSE(test::Exists(f.inst.Path("made")));
    // A link found there is reported, and so is a second name of another
    // file where a work file of ours should be; a file left there is not.
    std::string log = f.inst.Spool("ravenpost.log");
    bool reported = test::Exists(log) && ReadBytes(log).find(work) != std::string::npos;
    // WriteFileAtomic writes under a fresh name of its own: what was planted
    // at the old fixed name is never even met.
    bool secondName = c.planted == Planted::SecondNameOfSecret && std::string(c.writer) == "CreateWorkFile";
    bool meets = std::string(c.writer) != "WriteFileAtomic";
    EXPECT_EQ(reported,
              meets && (c.planted == Planted::LinkToSecret || c.planted == Planted::DanglingLink || secondName));
  }
}

}  // namespace
}  // namespace ravenpost

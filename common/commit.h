// Committing new files: the one way new spool and mailbox files reach
// their names, with its journal and the test seam that stops it at every
// step.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/fileio.h"

namespace ravenpost {

// The one way new files reach their names, for every writer: each file is
// written under its work name (final name + ".part") and held with flock
// until it is in place; then all files are synced, renamed in the order
// given, their folders synced, and only then are the files they replace
// removed (and those folders synced). With a journal, the renames and
// removals are written down first, so a commit cut short by a crash is
// finished by ReplayCommitJournal before anything else touches the files.

inline constexpr const char* kWorkEnding = ".part";

// The steps of a commit, named for the test seam below.
inline constexpr const char* kStepSync = "sync";              // before the files are synced
inline constexpr const char* kStepJournal = "journal";        // before the journal is written
inline constexpr const char* kStepRename = "rename";          // before each rename
inline constexpr const char* kStepSyncFolder = "syncfolder";  // before the folders are synced
inline constexpr const char* kStepRemove = "remove";          // before each removal
inline constexpr const char* kStepDone = "done";              // before the journal is dropped

// Test seam: called at every step. The environment variable
// RAVENPOST_COMMIT_KILL ("N" or "step:N") makes the process kill itself
// with SIGKILL at the N-th step (of that name), RAVENPOST_COMMIT_FAIL
// makes that step fail with error 57, RAVENPOST_COMMIT_STOP stops it there
// while the file RAVENPOST_COMMIT_STOP_FILE (made then) exists. A hook set
// by a test may throw.
void CommitStep(const char* step);
void SetCommitStepHook(std::function<void(const char* step)> hook);

// One group of files committed together: either every rename of the group
// is done and its removals follow, or the group fails (`result` != 0) and
// its work files are removed.
struct CommitGroup {
  struct Rename {
    int fd = -1;  // the held work file, synced before its rename; -1: an existing file
    std::string from, to;
    bool link = false;  // `to` made a second name of `from`, which stays
  };
  std::vector<Rename> renames;
  std::vector<std::string> removals;  // after every rename, in order
  int result = 0;
};

// Syncs the held work files of the groups still good, side by side; a
// group whose file did not sync fails. The commit's first step.
void SyncHeldFiles(const std::vector<CommitGroup*>& groups);
// Commits groups side by side, sharing the folder syncs (Dropgate's batch);
// `journal`, when not empty, is the path of the journal file. A failure of
// one group leaves the others going; a failure after the journal is written
// throws, and the replay finishes the commit.
void CommitGroups(const std::vector<CommitGroup*>& groups, const std::string& journal = {});
// Finishes a commit that a crash cut short; no journal, nothing done.
void ReplayCommitJournal(const std::string& journal);

// A new file under its work name, created and held with flock.
File CreateWorkFile(const std::string& finalPath);

// The files of one commit, gathered by their writers and committed at once.
// Dropped uncommitted, it removes the work files it holds.
class FileCommit {
 public:
  explicit FileCommit(std::string journal = {}) : journal_(std::move(journal)) {}
  ~FileCommit();
  FileCommit(const FileCommit&) = delete;
  FileCommit& operator=(const FileCommit&) = delete;

  // A new file that appears as `finalPath`; the caller writes it.
  File& Add(const std::string& finalPath);
  // The whole new file `finalPath` with these bytes.
  void AddText(const std::string& finalPath, std::string_view bytes);
  // An existing file renamed to `to` in its turn.
  void Move(const std::string& from, const std::string& to);
  // An existing file given the second name `to` in its turn (its first
  // name goes only if removed).
  void Link(const std::string& from, const std::string& to);
  // A file removed after every rename.
  void Remove(const std::string& path);
  // True when `finalPath` is a name this commit will give.
  bool Gives(const std::string& finalPath) const;
  bool Empty() const { return group_.renames.empty() && group_.removals.empty(); }

  // Undo: drops the steps added after `Mark()` returned `mark`.
  std::size_t Mark() const { return group_.renames.size(); }
  void RollBack(std::size_t mark);

  // Throws FileError when the files could not be committed (their work
  // files are then removed).
  void Commit();

  // While a commit is open as the current one, writers of whole jobs
  // (CreateMail, the mailbox copy) add their files to it, so they appear
  // together with the change that made them.
  static FileCommit* Current();
  class Open {
   public:
    explicit Open(FileCommit& commit);
    ~Open();
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;

   private:
    FileCommit* previous_;
  };

 private:
  std::string journal_;
  CommitGroup group_;
  std::vector<std::unique_ptr<File>> files_;  // parallel to the renames; null for Move
  bool done_ = false;
};

// Removes the work files (".part", or names with `ending`) of `folder` that
// nobody holds: left by a writer that was killed. Finished files are never
// touched.
void RemoveAbandonedWorkFiles(const std::string& folder, const char* ending = kWorkEnding);

}  // namespace ravenpost

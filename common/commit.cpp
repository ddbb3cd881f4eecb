// The commit of new files: sync, journal, renames in order, folder syncs,
// removals; the replay of a journal a crash left; work files made and
// given back. A failure before the journal is written leaves nothing; one
// after it throws, and the replay finishes the commit.
#include "common/commit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <set>

#include "common/logs.h"
#include "common/sparefiles.h"
#include "common/syncsidebyside.h"

namespace ravenpost {

// ---- Committing new files -----------------------------------------------

namespace {

std::function<void(const char*)>& StepHook() {
  static std::function<void(const char*)> hook;
  return hook;
}

// "N" or "step:N" from the environment: the step at which to stop.
struct StepTrigger {
  std::string step;            // empty: any step
  long at = 0;                 // 0: never
  std::atomic<long> seen = 0;  // Dropgate's commit threads count together
  explicit StepTrigger(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return;
    std::string text = value;
    std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
      step = text.substr(0, colon);
      text = text.substr(colon + 1);
    }
    at = std::atol(text.c_str());
  }
  bool Hit(const char* name) {
    if (at <= 0 || (!step.empty() && step != name)) return false;
    return ++seen == at;
  }
};

std::string FolderPart(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Syncs the folders side by side; the errno of each that failed.
std::map<std::string, int> SyncFolderSet(const std::set<std::string>& folders) {
  std::map<std::string, int> failed;
  std::vector<int> fds;
  std::vector<std::string> opened;
  for (const std::string& folder : folders) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      failed[folder] = errno;
      continue;
    }
    fds.push_back(fd);
    opened.push_back(folder);
  }
  std::vector<int> errors = SyncSideBySide(fds);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    ::close(fds[i]);
    if (errors[i] != 0) failed[opened[i]] = errors[i];
  }
  return failed;
}

void SyncFolders(const std::set<std::string>& folders) {
  std::map<std::string, int> failed = SyncFolderSet(folders);
  if (failed.empty()) return;
  errno = failed.begin()->second;
  ThrowErrno(failed.begin()->first);
}

// A file is "held" while someone has its flock; a lock taken here proves
// that the writer is gone.
bool TakeLockIfFree(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

void RaiseFileLimit() {
  // A commit holds every new file of a delivery open at once.
  static bool done = false;
  if (done) return;
  done = true;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void WriteJournal(const std::string& journal, const std::vector<CommitGroup*>& groups) {
  std::string text;
  for (const CommitGroup* g : groups) {
    if (g->result != 0) continue;
    for (const CommitGroup::Rename& r : g->renames) text += (r.link ? "L\t" : "R\t") + r.from + "\t" + r.to + "\n";
    for (const std::string& path : g->removals) text += "D\t" + path + "\n";
  }
  text += "END\n";
  File out(journal, File::Mode::Create);
  out.WriteAt(0, text);
  out.Sync();
  SyncFolder(FolderPart(journal));
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

thread_local FileCommit* currentCommit = nullptr;

}  // namespace

void SetCommitStepHook(std::function<void(const char*)> hook) { StepHook() = std::move(hook); }

void CommitStep(const char* step) {
  static StepTrigger kill("RAVENPOST_COMMIT_KILL"), fail("RAVENPOST_COMMIT_FAIL"), stop("RAVENPOST_COMMIT_STOP");
  if (kill.Hit(step)) ::kill(::getpid(), SIGKILL);
  if (stop.Hit(step)) {
    // Stopped with its work files held, until the test removes the file
    // that says so (two minutes at most).
    const char* marker = std::getenv("RAVENPOST_COMMIT_STOP_FILE");
    if (marker != nullptr && *marker != '\0') {
      ::close(::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      for (int i = 0; i < 1200 && ::access(marker, F_OK) == 0; ++i) ::usleep(100 * 1000);
    }
  }
  if (fail.Hit(step)) throw FileError(kErrDeviceIo, std::string("Device I/O error (commit step ") + step + ")");
  if (StepHook()) StepHook()(step);
}

void SyncHeldFiles(const std::vector<CommitGroup*>& groups) {
  std::vector<int> fds;
  std::vector<CommitGroup*> owners;
  for (CommitGroup* g : groups)
    for (const CommitGroup::Rename& r : g->renames)
      if (g->result == 0 && r.fd >= 0) {
        fds.push_back(r.fd);
        owners.push_back(g);
      }
  std::vector<int> errors = SyncSideBySide(fds);
  for (std::size_t i = 0; i < fds.size(); ++i)
    if (errors[i] != 0 && owners[i]->result == 0) owners[i]->result = MapErrno(errors[i]);
}

void CommitGroups(const std::vector<CommitGroup*>& groups, const std::string& journal) {
  // A journal left by a commit that failed half-way is finished first;
  // writing over it would lose the rest of that commit.
  if (!journal.empty()) ReplayCommitJournal(journal);
  CommitStep(kStepSync);
  SyncHeldFiles(groups);
  bool journaled = false;
  if (!journal.empty()) {
    CommitStep(kStepJournal);
    WriteJournal(journal, groups);
    journaled = true;
  }
  std::set<std::string> folders;
  for (CommitGroup* g : groups) {
    if (g->result != 0) continue;
    std::size_t done = 0;
    try {
      for (const CommitGroup::Rename& r : g->renames) {
        CommitStep(kStepRename);
        if (!r.link) RenameFile(r.from, r.to);
        else if (::link(r.from.c_str(), r.to.c_str()) != 0) ThrowErrno(r.to);
        // Finished under its name: readers (Pickgate, sorting) may take it.
        if (r.fd >= 0) ::flock(r.fd, LOCK_UN);
        ++done;
        folders.insert(FolderPart(r.to));
      }
    } catch (const FileError& e) {
      if (journaled) throw;  // the replay finishes it
      g->result = e.number();
      // Without a journal a group is all or nothing: undo what it renamed.
      for (std::size_t i = 0; i < done; ++i) {
        const CommitGroup::Rename& r = g->renames[i];
        if (r.fd >= 0 || r.link) ::unlink(r.to.c_str());
        else ::rename(r.to.c_str(), r.from.c_str());
      }
    }
  }
  CommitStep(kStepSyncFolder);
  std::map<std::string, int> unsynced = SyncFolderSet(folders);
  if (!unsynced.empty() && journaled) {
    errno = unsynced.begin()->second;
    ThrowErrno(unsynced.begin()->first);
  }
  for (const auto& [folder, err] : unsynced)
    for (CommitGroup* g : groups)
      for (const CommitGroup::Rename& r : g->renames)
        if (g->result == 0 && FolderPart(r.to) == folder) g->result = MapErrno(err);
  // Each group's removals in their order (an execute file before its
  // data), the groups side by side: a removal that frees blocks waits for
  // the disk.
  std::vector<std::vector<std::string>> removals;
  std::set<std::string> removed;
  std::exception_ptr stopped;
  try {
    for (CommitGroup* g : groups) {
      if (g->result != 0 || g->removals.empty()) continue;
      removals.emplace_back();
      for (const std::string& path : g->removals) {
        CommitStep(kStepRemove);
        removals.back().push_back(path);
        removed.insert(FolderPart(path));
      }
    }
  } catch (...) {
    stopped = std::current_exception();
  }
  std::vector<std::exception_ptr> failed(removals.size());
  if (!removals.empty()) FollowSpoolRoot();
  RunSideBySide(removals.size(), [&](std::size_t i) {
    try {
      for (const std::string& path : removals[i])
        if (!KeepAsSpare(path)) DeleteFile(path);
    } catch (...) {
      failed[i] = std::current_exception();
    }
  });
  if (stopped) std::rethrow_exception(stopped);
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
  SyncFolders(removed);
  CommitStep(kStepDone);
  if (journaled) DeleteFile(journal);
}

void ReplayCommitJournal(const std::string& journal) {
  if (!FileExists(journal)) return;
  std::string text = ReadFile(journal);
  // Without its end the journal was cut short before any rename.
  if (text.size() < 4 || text.compare(text.size() - 4, 4, "END\n") != 0) return DeleteFile(journal);
  std::set<std::string> folders;
  std::vector<std::string> removals;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> f = Fields(line);
    struct stat st {};
    if (f[0] == "R" && f.size() == 3) {
      // A work file still there was not renamed yet.
      if (::lstat(f[1].c_str(), &st) == 0) RenameFile(f[1], f[2]);
      folders.insert(FolderPart(f[2]));
    } else if (f[0] == "L" && f.size() == 3) {
      if (::lstat(f[2].c_str(), &st) != 0 && ::link(f[1].c_str(), f[2].c_str()) != 0) ThrowErrno(f[2]);
      folders.insert(FolderPart(f[2]));
    } else if (f[0] == "D" && f.size() == 2) {
      removals.push_back(f[1]);
    }
  }
  SyncFolders(folders);
  folders.clear();
  for (const std::string& path : removals) {
    DeleteFile(path);
    folders.insert(FolderPart(path));
  }
  SyncFolders(folders);
  DeleteFile(journal);
}

namespace {

File MakeWorkFile(const std::string& finalPath, bool reuse) {
  RaiseFileLimit();
  std::string path = finalPath + kWorkEnding;
  if (reuse) {
    int fd = TakeSpareFile(path);
    if (fd >= 0 && TakeLockIfFree(fd)) {
      File file(path, fd);
      file.TreatAsReused();
      return file;
    }
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
    }
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kMailFileMode);
    bool fresh = fd >= 0;
    if (!fresh) {
      if (errno != EEXIST) ThrowErrno(path);
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      struct stat st {};
      if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)) {
        // Not a work file a writer of ours left (a second name of another
        // file would be cut): its name goes, and the file is made anew.
        ::close(fd);
        fd = -1;
        errno = ELOOP;
      }
      if (fd < 0 && errno == ELOOP) {
        ReportError(kErrPathAccess, "Proc:CreateWorkFile", path + ": not a work file of ours, removed", "");
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowErrno(path);
        continue;
      }
      if (fd < 0 && errno != ENOENT) ThrowErrno(path);
      if (fd < 0) continue;  // gone again: try once more
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (!TakeLockIfFree(fd)) {
      ::close(fd);
      throw FileError(kErrPermissionDenied,
                      ErrorText(kErrPermissionDenied) + " (" + path + ": held by another writer)");
    }
    File file(path, fd);
    struct stat st {};
    // A cleaner may have removed the name between open and lock.
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0) continue;
    if (!fresh && ::ftruncate(fd, 0) != 0) ThrowErrno(path);
    return file;
  }
  throw FileError(kErrPathAccess, ErrorText(kErrPathAccess) + " (" + path + ")");
}

}  // namespace

File CreateWorkFile(const std::string& finalPath) { return MakeWorkFile(finalPath, false); }

FileCommit::~FileCommit() {
  if (currentCommit == this) currentCommit = nullptr;
  if (!done_) RollBack(0);
}

File& FileCommit::Add(const std::string& finalPath) {
  // Cut to its bytes in Commit, so a reused file will do.
  auto file = std::make_unique<File>(MakeWorkFile(finalPath, true));
  group_.renames.push_back({file->fd(), finalPath + kWorkEnding, finalPath});
  files_.push_back(std::move(file));
  return *files_.back();
}

void FileCommit::AddText(const std::string& finalPath, std::string_view bytes) { Add(finalPath).WriteAt(0, bytes); }

void FileCommit::Move(const std::string& from, const std::string& to) {
  group_.renames.push_back({-1, from, to});
  files_.push_back(nullptr);
}

void FileCommit::Link(const std::string& from, const std::string& to) {
  group_.renames.push_back({-1, from, to, true});
  files_.push_back(nullptr);
}

void FileCommit::Remove(const std::string& path) { group_.removals.push_back(path); }

bool FileCommit::Gives(const std::string& finalPath) const {
  for (const CommitGroup::Rename& r : group_.renames)
    if (r.to == finalPath) return true;
  return false;
}

void FileCommit::RollBack(std::size_t mark) {
  while (group_.renames.size() > mark) {
    if (files_.back()) ::unlink(group_.renames.back().from.c_str());
    files_.pop_back();
    group_.renames.pop_back();
  }
  if (mark == 0) group_.removals.clear();
}

void FileCommit::Commit() {
  for (const std::unique_ptr<File>& file : files_)
    if (file) file->CutToWritten();
  try {
    CommitGroups({&group_}, journal_);
  } catch (...) {
    // Once the journal is written its work files belong to the replay.
    if (!journal_.empty() && FileExists(journal_)) done_ = true;
    throw;
  }
  if (group_.result != 0) throw FileError(group_.result, ErrorText(group_.result));
  done_ = true;
  files_.clear();  // closing releases the locks
}

FileCommit* FileCommit::Current() { return currentCommit; }

FileCommit::Open::Open(FileCommit& commit) : previous_(currentCommit) { currentCommit = &commit; }

FileCommit::Open::~Open() { currentCommit = previous_; }

void RemoveAbandonedWorkFiles(const std::string& folder, const char* ending) {
  for (const std::string& name : ListFolder(folder, std::string("*") + ending)) {
    std::string path = JoinPath(folder, name);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // Removed while the lock is ours, so no writer can take the name back
    // between the test and the removal.
    if (TakeLockIfFree(fd)) ::unlink(path.c_str());
    ::close(fd);
  }
}

}  // namespace ravenpost

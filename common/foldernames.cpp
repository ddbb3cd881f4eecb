// Spool folder names under inotify. Every name event a folder gets after
// its watch is added updates its set; an overflowed event queue or a
// folder that is removed or moved drops the sets, which are read again
// from the folders on the next question.
#include "common/foldernames.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fileio.h"

namespace ravenpost {

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;

bool StartsWithNoCase(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && EqualsNoCase(name.substr(0, prefix.size()), prefix);
}

// Regular files, and links and entries whose kind the folder does not tell.
bool CountsAsFile(DIR* d, const dirent* e) {
  struct stat st {};
  return e->d_type == DT_REG || ((e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) &&
                                 fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode));
}

// "A1234" for a name "a1234.<anything>", else empty.
std::string JobIdentifierOf(std::string_view name) {
  if (name.size() < 6 || (name[0] != 'A' && name[0] != 'a') || name[5] != '.') return {};
  for (std::size_t i = 1; i < 5; ++i)
    if (name[i] < '0' || name[i] > '9') return {};
  return "A" + std::string(name.substr(1, 4));
}

}  // namespace

int IdentifiersInFolder(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return 0;
  std::set<std::string> ids;
  while (dirent* e = readdir(d)) {
    std::string id = JobIdentifierOf(e->d_name);
    if (!id.empty() && CountsAsFile(d, e)) ids.insert(id);
  }
  closedir(d);
  return static_cast<int>(ids.size());
}

void FolderNames::Watched::Add(const std::string& name) {
  names.insert(name);
  if (std::string id = JobIdentifierOf(name); !id.empty()) ++ids[id];
}

void FolderNames::Watched::Remove(const std::string& name) {
  auto at = names.find(name);
  if (at == names.end()) return;
  names.erase(at);
  std::string id = JobIdentifierOf(name);
  if (auto it = ids.find(id); it != ids.end() && --it->second == 0) ids.erase(it);
}

int FolderNames::Identifiers(const std::string& folder) {
  TakeEvents();
  Watched* w = Watch(folder);
  return w == nullptr ? IdentifiersInFolder(folder) : static_cast<int>(w->ids.size());
}

bool IdentifierTaken(const std::string& folder, const std::string& id) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return false;
  std::string prefix = id + ".";
  bool taken = false;
  while (dirent* e = taken ? nullptr : readdir(d)) taken = StartsWithNoCase(e->d_name, prefix) && CountsAsFile(d, e);
  closedir(d);
  return taken;
}

FolderNames::~FolderNames() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderNames::Taken(const std::string& folder, const std::string& id) {
  TakeEvents();
  Watched* w = Watch(folder);
  if (w == nullptr) return IdentifierTaken(folder, id);
  std::string prefix = UpperCase(id + ".");
  auto it = w->names.lower_bound(prefix);
  return it != w->names.end() && it->compare(0, prefix.size(), prefix) == 0;
}

void FolderNames::TakeEvents() {
  if (fd_ < 0) return;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN: nothing more has happened
    for (char* p = buffer; p < buffer + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      p += sizeof(inotify_event) + e->len;
      if (e->mask & IN_Q_OVERFLOW) {
        while (!watched_.empty()) Forget(watched_.begin()->first);
        continue;
      }
      auto it = watched_.find(e->wd);
      if (it == watched_.end()) continue;
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        Forget(e->wd);
        continue;
      }
      if ((e->mask & IN_ISDIR) || e->len == 0) continue;
      std::string name = UpperCase(e->name);
      if (e->mask & (IN_CREATE | IN_MOVED_TO)) it->second.Add(name);
      else it->second.Remove(name);
    }
  }
}

FolderNames::Watched* FolderNames::Watch(const std::string& folder) {
  if (auto it = byFolder_.find(folder); it != byFolder_.end()) return &watched_[it->second];
  if (broken_) return nullptr;
  if (fd_ < 0 && (fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) < 0) {
    broken_ = true;
    return nullptr;
  }
  int wd = inotify_add_watch(fd_, folder.c_str(), kWatchMask);
  // A second spelling of a watched folder shares its watch: read it instead.
  if (wd < 0 || watched_.count(wd)) return nullptr;
  // Names are read after the watch exists, so none made meanwhile is missed.
  Watched& w = watched_[wd];
  w.folder = folder;
  byFolder_[folder] = wd;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (CountsAsFile(d, e)) w.Add(UpperCase(e->d_name));
    closedir(d);
  }
  return &w;
}

void FolderNames::Forget(int wd) {
  auto it = watched_.find(wd);
  if (it == watched_.end()) return;
  inotify_rm_watch(fd_, wd);  // fails harmlessly for a watch the kernel dropped
  byFolder_.erase(it->second.folder);
  watched_.erase(it);
}

}  // namespace ravenpost

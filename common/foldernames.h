// The file names of spool folders, kept current with inotify, so finding a
// free job identifier, or how many are in use, costs a look-up instead of
// a pass over the folder. Where inotify is unavailable (no instance, no
// watch left, a queue that overflowed) the answer comes from reading the
// folder.
#pragma once

#include <map>
#include <set>
#include <string>

namespace ravenpost {

class FolderNames {
 public:
  FolderNames() = default;
  ~FolderNames();
  FolderNames(const FolderNames&) = delete;
  FolderNames& operator=(const FolderNames&) = delete;

  // True when a file "<id>.*" (any case) is in `folder`.
  bool Taken(const std::string& folder, const std::string& id);
  // How many job identifiers ("A" and four digits) the files of `folder`
  // take.
  int Identifiers(const std::string& folder);

 private:
  struct Watched {
    std::string folder;
    std::multiset<std::string> names;  // upper case; two spellings count twice
    std::map<std::string, int> ids;    // job identifier -> files named by it
    void Add(const std::string& name);
    void Remove(const std::string& name);
  };
  void TakeEvents();
  Watched* Watch(const std::string& folder);
  void Forget(int wd);

  int fd_ = -1;
  bool broken_ = false;  // inotify could not be set up
  std::map<int, Watched> watched_;
  std::map<std::string, int> byFolder_;
};

// Read the folder: the answers without a watch.
bool IdentifierTaken(const std::string& folder, const std::string& id);
int IdentifiersInFolder(const std::string& folder);

}  // namespace ravenpost

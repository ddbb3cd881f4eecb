// Shared pieces of the record files: locating data files and the
// "empty file is deleted" rule of every look-up.
#include "common/records.h"

#include <unistd.h>

#include "common/settings.h"

namespace ravenpost {

std::string DataFilePath(std::string_view name) { return ResolveName(Settings().InstallDir, name); }

std::optional<RecordFile> OpenForLookup(const std::string& path, std::size_t recordLength) {
  if (!FileExists(path)) return std::nullopt;
  // The servers' units see the records read-only: a look-up needs no more.
  bool writable = ::access(path.c_str(), W_OK) == 0;
  RecordFile file(path, recordLength, writable ? File::Mode::ReadWrite : File::Mode::Read);
  if (file.Empty()) {
    if (writable) DeleteFile(path);
    return std::nullopt;
  }
  return file;
}

}  // namespace ravenpost

// Shared pieces of the record files: locating data files and the
// "empty file is deleted" rule of every look-up.
#include "common/records.h"

#include "common/settings.h"

namespace ravenpost {

std::string DataFilePath(std::string_view name) { return ResolveName(Settings().InstallDir, name); }

std::optional<RecordFile> OpenForLookup(const std::string& path, std::size_t recordLength) {
  if (!FileExists(path)) return std::nullopt;
  RecordFile file(path, recordLength, File::Mode::ReadWrite);
  if (file.Empty()) {
    DeleteFile(path);
    return std::nullopt;
  }
  return file;
}

}  // namespace ravenpost

// Test fixtures shared by every test folder: a fresh temporary folder per
// test and small file helpers that read and write raw bytes.
#pragma once

#include <string>

namespace ravenpost::test {

// A folder under $TMPDIR that is removed again when the object goes.
// Removes a folder and everything in it, quietly; tries again while files
// vanish from under it (spool files freed later by their own thread).
void RemoveTree(const std::string& path);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

}  // namespace ravenpost::test

/*
 * Makes and clears the temporary folder each TempDir owns, and moves raw bytes in and out of files
 * with no newline translation.
 */
#include "testsupport.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace ravenpost::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/rptest-XXXXXX";
  // mkdtemp replaces the six X's inside tmpl itself, so path_ is taken only afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // remove_all returns -1 on an error; 20 failures, about 200 ms of waiting, end it silently. A
  // path already gone returns 0 and stops at once.
  for (int tries = 0; tries < 20 && std::filesystem::remove_all(path, ec) == static_cast<std::uintmax_t>(-1); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away the owner's rights, without which the folder can't be emptied.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  RemoveTree(path_);
}

// A file that can't be opened reads as "", just like an empty one.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace ravenpost::test

// INI file behind ReadSetting/WriteSetting. Parsing is per call (the file
// is small and written by one program), writing is lock + atomic rename.
#include "common/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "common/fileio.h"
#include "common/logs.h"
#include "common/settings.h"

namespace ravenpost {

namespace {

std::string SectionKey(std::string_view application, std::string_view section) {
  return std::string(kRootKey) + "\\" + std::string(application) + "\\" + std::string(section);
}

// Splits the file into lines without their line ends.
std::vector<std::string> SplitLines(const std::string& text) {
  // A newline at the very end adds no extra empty line, while blank lines inside are kept:
  // "a\r\n\nb\n" gives "a", "" and "b". The '\r' is dropped here, so WriteSetting, which puts '\n'
  // after each line, turns a CRLF store into an LF one.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The match is exact: a blank after the ']' makes it an ordinary line, which Find then searches
// for a name. "[]" is a section with an empty name.
bool IsSectionLine(const std::string& line, std::string* name) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  if (name != nullptr) *name = line.substr(1, line.size() - 2);
  return true;
}

// Index of the line holding `name` inside `key`, and of the section line.
struct Position {
  // Indexes into the line vector; -1 means not found. A `value` of 0 or more implies that
  // `section` is set and that the line contains '='.
  int section = -1;
  int value = -1;
  int sectionEnd = -1;  // one past the last line of the section
};

// The first section with this key and the first matching name in it win; later duplicates are
// never looked at. The text before '=' is compared untrimmed, so "Name =x" does not match "Name".
Position Find(const std::vector<std::string>& lines, const std::string& key, std::string_view name) {
  Position pos;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    std::string header;
    if (IsSectionLine(lines[i], &header)) {
      // The next header of any name closes the section, and the search ends there.
      if (pos.section >= 0) {
        pos.sectionEnd = i;
        return pos;
      }
      if (EqualsNoCase(header, key)) pos.section = i;
      continue;
    }
    if (pos.section < 0 || pos.value >= 0) continue;
    std::size_t eq = lines[i].find('=');
    if (eq != std::string::npos && EqualsNoCase(std::string_view(lines[i]).substr(0, eq), name)) pos.value = i;
  }
  if (pos.section >= 0) pos.sectionEnd = static_cast<int>(lines.size());
  return pos;
}

}  // namespace

namespace {

// FNV-1a: a short, stable name for the store's path.
std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  return h;
}

// Creating first and checking afterwards covers a new folder and an existing one alike. lstat does
// not follow a link, so a link to a good folder is refused too. Any group or other bit refuses it:
// 0750 & 077 leaves 050.
bool PrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string PrivateRunFolder() {
  std::error_code ec;
  // Made absolute and with links resolved, so different spellings of one store path lead to the
  // same folder name. The weak form also accepts a store that does not exist yet.
  std::string store = std::filesystem::weakly_canonical(std::filesystem::absolute(RegistryPath(), ec), ec).string();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base = runtime != nullptr && *runtime != '\0' && FolderExists(runtime) ? runtime : "/tmp";
  char name[64];
  std::snprintf(name, sizeof name, "ravenpost-%u-%016llx", static_cast<unsigned>(::geteuid()),
                static_cast<unsigned long long>(Fnv1a(store)));
  std::string folder = JoinPath(base, name);
  if (PrivateFolder(folder)) return folder;
  // Someone else took the name first (in /tmp any local user can): the
  // installation's own folder, which only we can write, serves instead.
  std::string install = ReadSetting(kApplication, "Application", "InstallDir", "");
  if (install.empty()) install = std::filesystem::path(store).parent_path().string();
  std::string fallback = JoinPath(install, kRunFolderName);
  bool usable = PrivateFolder(fallback);
  // Shared by all threads of the process. A folder enters the set only once the log folder is
  // known, so calls before that do not use up the single message.
  static std::mutex guard;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> hold(guard);
  // Logged once, by a program that knows its log folder.
  if (!Settings().HostSpoolDir.empty() && reported.insert(folder).second)
    LogEvent("Run folder " + folder + " refused (it must be ours, mode 0700, not a link): " +
             (usable ? "using " + fallback : "and " + fallback + " too"));
  return usable ? fallback : std::string();
}

// The environment is read again at each call, and a variable set to nothing counts as unset.
// Without HOME the path is relative to the working folder.
std::string RegistryPath() {
  if (const char* env = std::getenv("RAVENPOST_REGISTRY"); env != nullptr && *env != 0) return env;
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != 0) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = JoinPath(home != nullptr ? home : ".", ".config");
  }
  return JoinPath(JoinPath(base, "ravenpost"), "registry.ini");
}

namespace {

// A store that cannot be read gives the default just as a missing value does, so callers cannot
// tell the two apart.
std::string ReadStored(std::string_view application, std::string_view section, std::string_view name,
                       std::string_view defaultValue, bool blankKept) {
  std::string text;
  try {
    text = ReadFile(RegistryPath());
  } catch (const FileError&) {
    return std::string(defaultValue);
  }
  std::vector<std::string> lines = SplitLines(text);
  Position pos = Find(lines, SectionKey(application, section), name);
  if (pos.value < 0) return std::string(defaultValue);
  const std::string& line = lines[pos.value];
  // Only the first '=' separates: "Path=a=b" gives "a=b".
  std::string value = line.substr(line.find('=') + 1);
  if (std::size_t nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
  if (!blankKept && Trim(value).empty()) return std::string(defaultValue);
  return value;
}

}  // namespace

std::string ReadSetting(std::string_view application, std::string_view section, std::string_view name,
                        std::string_view defaultValue) {
  return ReadStored(application, section, name, defaultValue, false);
}

std::string ReadSettingBlankKept(std::string_view application, std::string_view section, std::string_view name,
                                 std::string_view defaultValue) {
  return ReadStored(application, section, name, defaultValue, true);
}

bool WriteSetting(std::string_view application, std::string_view section, std::string_view name,
                  std::string_view value) {
  std::string path = RegistryPath();
  try {
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) CreateFolders(path.substr(0, slash));
    // The lock is on a companion file because the store itself is replaced by the rename. The
    // store is read only after locking; read earlier, another writer's change could be
    // overwritten.
    File lock = OpenLockFile(path + ".lock");
    lock.Lock();
    std::string text = FileExists(path) ? ReadFile(path) : std::string();
    std::vector<std::string> lines = SplitLines(text);

    // A line end left in the value would split the entry, and its rest would be read back as
    // another entry or a section header.
    std::string clean(value);
    for (char& c : clean)
      if (c == '\r' || c == '\n') c = ' ';
    std::string entry = std::string(name) + "=" + clean;

    std::string key = SectionKey(application, section);
    Position pos = Find(lines, key, name);
    if (pos.value >= 0) {
      // The stored name keeps its spelling; only the value changes.
      std::string& line = lines[pos.value];
      line = line.substr(0, line.find('=') + 1) + clean;
    } else if (pos.section >= 0) {
      // With the header at 4, values at 5 and 6, a blank at 7 and the next header at 8, `at` goes
      // from 8 to 7 and the entry lands before the blank. It never moves above the line after the
      // header.
      int at = pos.sectionEnd;
      while (at > pos.section + 1 && lines[at - 1].empty()) --at;  // keep the blank separator
      lines.insert(lines.begin() + at, entry);
    } else {
      if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
      lines.push_back("[" + key + "]");
      lines.push_back(entry);
    }
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    // It holds the scrambling key and passwords: never readable by others.
    struct stat st {};
    // An existing regular file keeps its mode within kStoreModeBits, so 0644 becomes 0640; a new
    // store, or a link in its place, gets 0600.
    bool replacing = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    WriteFileAtomic(path, out, false, {replacing ? static_cast<int>(st.st_mode & kStoreModeBits) : 0600});
    return true;
  } catch (const FileError&) {
    return false;
  }
}

// Text after the digits is ignored: " -12x" gives -12, while "-" and "x5" give 0.
long long LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    // Below this bound, times ten plus a digit still fits. Above it further digits are skipped, so
    // a very long number comes out wrong but stays huge, and LeadingNumber16 still rejects it.
    if (value < LLONG_MAX / 20) value = value * 10 + (text[i] - '0');
  }
  if (!any) return 0;
  return negative ? -value : value;
}

short LeadingNumber16(std::string_view text) {
  long long value = LeadingNumber(text);
  // -32768 to 32767 pass and 40000 throws; text without a number is 0 and does not throw.
  if (value < SHRT_MIN || value > SHRT_MAX) throw FileError(kErrOverflow, ErrorText(kErrOverflow));
  return static_cast<short>(value);
}

}  // namespace ravenpost

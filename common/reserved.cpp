// Reserved names, aliases and distribution lists.
#include "common/reserved.h"

#include <algorithm>
#include <thread>

#include "common/logs.h"
#include "common/records.h"
#include "common/settings.h"

namespace ravenpost {

namespace {

const char* const kCrLf = "\r\n";

bool MailNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-' || c == '.';
}

// A list holds at most a hundred addresses of 61 characters; a file far
// beyond that is read by its beginning only.
std::string ReadListFile(const std::string& path) {
  constexpr std::size_t kListFileLength = 64 * 1024;
  return File(path, File::Mode::Read).ReadAt(0, kListFileLength);
}

}  // namespace

// The order counts: these names are stored in this sequence, and CheckRemoveReservedName decides
// by position.
const std::vector<std::string>& DefaultReservedNames() {
  // clang-format off
  static const std::vector<std::string> names = {"postmaster", "newuser", "autoreply", "deluser",
                                                 "delautoreply", "forward", "stopforward"};
  // clang-format on
  return names;
}

// One table for the whole program, created on first use. It is handed out by reference, so a
// change through it is seen by IsReservedName at once.
std::vector<std::string>& ReservedNameTable() {
  static std::vector<std::string> table;
  return table;
}

// False means that no list was read; when the file is missing or empty, the table keeps what it
// held before.
bool LoadReservedNames() {
  return Guarded("Proc:LoadReservedNames", false, [] {
    std::string path = DataFilePath(kReservedFile);
    if (!FileExists(path)) return false;
    std::string text = ReadFile(path);
    if (text.empty()) {
      DeleteFile(path);
      return false;
    }
    std::vector<std::string>& table = ReservedNameTable();
    // Cleared only once the text has been read, so a failed read does not empty the table.
    table.clear();
    for (const std::string& line : TextLines(text)) {
      // Lines beyond the maximum are ignored, which bounds the table whatever the file's size.
      if (static_cast<int>(table.size()) >= kMaxReservedNames) break;
      table.push_back(TrimPadding(line));
    }
    return true;
  });
}

void CreateDefaultReservedNames() {
  std::string path = DataFilePath(kReservedFile);
  for (const std::string& name : DefaultReservedNames()) {
    try {
      // One append per name, so a failure on one does not keep the following names from being
      // tried. Lines already in the file stay in front.
      AppendFile(path, name + kCrLf);
    } catch (const FileError&) {
      // Each step's failure is passed over; the table still gets the names.
    }
  }
  ReservedNameTable() = DefaultReservedNames();
}

bool SaveReservedNames(const std::vector<std::string>& names) {
  // Replaced in one step: a write that fails leaves the old list.
  bool stored = Guarded("SaveReservedNames(SystemSetupFrm)", false, [&] {
    std::string text;
    for (const std::string& n : names) text += n + kCrLf;
    WriteFileAtomic(DataFilePath(kReservedFile), text);
    return true;
  });
  // Runs after a failed write as well, which reads the old list again. The result of this reload
  // is dropped; the return value tells only whether the write succeeded.
  LoadReservedNames();
  return stored;
}

// Gives a separate list for editing: unlike LoadReservedNames it leaves the shared table alone and
// does not stop at the maximum.
std::vector<std::string> PrivLoadReservedNames() {
  return Guarded("PrivLoadReservedNames(SystemSetupFrm)", std::vector<std::string>{}, [] {
    std::string path = DataFilePath(kReservedFile);
    std::vector<std::string> names;
    if (!FileExists(path)) return names;
    std::string text = ReadFile(path);
    if (text.empty()) {
      DeleteFile(path);
      return names;
    }
    for (const std::string& line : TextLines(text)) names.push_back(TrimPadding(line));
    return names;
  });
}

bool IsReservedName(const std::string& localPart) {
  for (const std::string& n : ReservedNameTable())
    if (EqualsNoCase(n, localPart)) return true;
  return false;
}

bool IsMailCommandName(const std::string& localPart) {
  const std::vector<std::string>& names = DefaultReservedNames();
  for (std::size_t k = 1; k < names.size(); ++k)
    if (EqualsNoCase(names[k], localPart)) return true;
  return false;
}

// An empty result means the name can be added; otherwise it is the message to show. Nothing is
// added here, and the check works on a trimmed copy while the caller's string keeps its blanks.
std::string CheckAddReservedName(const std::vector<std::string>& names, const std::string& name) {
  std::string typed = Trim(name);
  if (std::find(names.begin(), names.end(), typed) != names.end()) return "This name is already registered!";
  if (!ValidMailName(typed)) return "Illegal name!";
  // Tested with >= because the name would be added on top: a list already at the maximum has no
  // place left.
  if (static_cast<int>(names.size()) >= kMaxReservedNames)
    return "Maximum number of reserved names reached! (" + std::to_string(kMaxReservedNames) + ")";
  return {};
}

std::string CheckRemoveReservedName(int position) {
  // Protects by place, not by name, so it relies on the built-in names standing at the front of
  // the list.
  if (position < kBuiltInReservedNames)
    return std::string("This reserved username is used internally") + kCrLf + "and cannot be deleted!";
  return {};
}

namespace {

UserIndexEntry AliasEntry(std::int32_t owner, const std::string& name, const std::string& domain) {
  UserIndexEntry e;
  e.Active = kActive;
  e.IsAlias = 1;
  e.OwnerRecord = owner;
  // An alias has no user record of its own; OwnerRecord ties it to its user. MarkDeleted likewise
  // treats a target of 0 or less as no record.
  e.TargetRecord = -1;
  e.Name = name;
  e.Domain = domain;
  return e;
}

}  // namespace

// For aliases that are all new: each is appended and AliasEdit::Position is not looked at.
// db.CurrentRecordNumber must already name the owner.
void SaveAliases(UserDb& db, const std::vector<AliasEdit>& aliases, const std::string& domain) {
  GuardedVoid("Proc:SaveAliases", [&] {
    for (const AliasEdit& a : aliases)
      db.WriteIndexEntry(db.IndexCount() + 1, AliasEntry(db.CurrentRecordNumber, a.Name, domain));
  });
}

void UpDateAliases(UserDb& db, const std::vector<AliasEdit>& aliases, const std::vector<std::int32_t>& removed,
                   const std::string& domain) {
  GuardedVoid("Proc:UpDateAliases", [&] {
    // Removed entries are marked and stay in place, so the other positions keep their meaning:
    // after removing 5, the alias at 7 is still at 7 for the loop below.
    for (std::int32_t pos : removed) {
      UserIndexEntry e = db.ReadIndexEntry(pos);
      e.Active = kDeleted;
      db.WriteIndexEntry(pos, e);
    }
    for (const AliasEdit& a : aliases) {
      // Positions are 1-based, so 0 or less stands for an alias not stored yet. A stored one is
      // read first and only its name and domain are replaced, which keeps its owner and state.
      if (a.Position > 0) {
        UserIndexEntry e = db.ReadIndexEntry(a.Position);
        e.Name = a.Name;
        e.Domain = domain;
        db.WriteIndexEntry(a.Position, e);
      } else {
        db.WriteIndexEntry(db.IndexCount() + 1, AliasEntry(db.Current.RecordNumber, a.Name, domain));
      }
    }
  });
}

std::vector<AliasEdit> LoadAliases(UserDb& db) {
  std::vector<AliasEdit> out;
  // The index position travels with each name; UpDateAliases needs it to rewrite that entry
  // instead of appending another.
  for (const UserDb::Listed& l : db.AliasesOf(db.Current.RecordNumber)) out.push_back({l.Entry.Name, l.Position});
  return out;
}

std::string DistributionListName(std::int32_t recordNumber) {
  std::string digits = std::to_string(recordNumber);
  // Pads to six digits and never cuts: 42 gives "000042.DLT", 1234567 gives "1234567.DLT".
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return digits + ".DLT";
}

void SaveDistributionList(std::int32_t recordNumber, const std::vector<std::string>& addresses) {
  GuardedVoid("SaveDistributionList(NewUserFrm)", [&] {
    std::string path = DataFilePath(DistributionListName(recordNumber));
    DeleteFile(path);
    // An empty list is stored as no file at all, which both loaders read back as an empty list.
    if (addresses.empty()) return;
    std::string text;
    for (const std::string& a : addresses) text += a + kCrLf;
    WriteFileAtomic(path, text);
  });
}

std::vector<std::string> LoadDistributionList(std::int32_t recordNumber) {
  return Guarded("LoadDistributionList(NewUserFrm)", std::vector<std::string>{}, [&] {
    std::vector<std::string> list;
    // A user without a record number yet has no list file.
    if (recordNumber <= 0) return list;
    std::string path = DataFilePath(DistributionListName(recordNumber));
    if (!FileExists(path)) return list;
    for (int attempt = 1;; ++attempt) {
      try {
        // The whole file is read before the first line is added, so an attempt that fails on
        // reading leaves the list empty for the next one.
        for (const std::string& line : PersonTextLines(ReadListFile(path))) list.push_back(line);
        return list;
      } catch (const FileError& e) {
        // Only a denied permission is worth waiting for; other errors leave at once. The eleventh
        // failure is passed on, after ten pauses of 500 ms, so a caller can be held for about five
        // seconds.
        if (e.number() != kErrPermissionDenied || attempt >= 11) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    }
  });
}

// Unlike LoadDistributionList this one does not wait for a blocked file, and it stops at the
// maximum number of recipients.
std::vector<std::string> LoadDistributerList(std::int32_t recordNumber) {
  return Guarded("Proc:LoadDistributerList", std::vector<std::string>{}, [&] {
    std::vector<std::string> list;
    std::string path = DataFilePath(DistributionListName(recordNumber));
    if (!FileExists(path)) return list;
    for (const std::string& line : PersonTextLines(ReadListFile(path))) {
      if (static_cast<int>(list.size()) >= kMaxListRecipients) break;
      list.push_back(line);
    }
    return list;
  });
}

std::string CheckAddRecipient(const std::vector<std::string>& list, const std::string& address) {
  // Comes before the duplicate test, so a full list reports the maximum even for an address it
  // already holds.
  if (static_cast<int>(list.size()) >= kMaxListRecipients)
    return "Maximum number of recipients reached! (" + std::to_string(kMaxListRecipients) + ")";
  for (const std::string& a : list)
    if (EqualsNoCase(a, address)) return "This recipient is already in this list!";
  return {};
}

bool ValidMailName(const std::string& name) {
  // The empty name needs its own test because all_of is true for an empty range. "." and ".."
  // consist of permitted characters but would mean a folder itself or its parent when used in a
  // path.
  if (name.empty() || name.size() > 30 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), MailNameChar);
}

// The checks run from the most specific message to the general one; an empty result means the
// address is accepted. Blanks around an address are not trimmed away and fail the character test.
std::string CheckForwardAddress(const std::string& address) {
  if (Trim(address).empty()) return "Forward address is missing!";
  if (address.find('@') == std::string::npos) return "Forward address is not valid, @ is missing!";
  if (address.find('.') == std::string::npos) return "Forward address is not valid, '.' is missing!";
  // The field takes the e-mail name characters and "@" only.
  for (char c : address)
    if (!MailNameChar(c) && c != '@') return "Forward address is not valid!";
  // The local part names a mailbox folder when the address is local.
  std::string local = address.substr(0, address.find('@'));
  if (local.empty() || local == "." || local == "..") return "Forward address is not valid!";
  return {};
}

}  // namespace ravenpost

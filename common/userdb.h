// The user database: USER.DB2 (one UserRecord per user) and USERIDX.DB2
// (own entries and aliases), in InstallDir.
//
// Users are found only through the index. Every look-up opens the index,
// scans from entry 1, stops at the first active match and closes it again;
// an index or record file found empty is deleted. Records are appended or
// rewritten in place and never reused. Unexpected failures take the error
// epilogue under the procedure's name and give the "not found" result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/records.h"

namespace ravenpost {

inline constexpr const char* kUserFile = "USER.DB2";
inline constexpr const char* kUserIndexFile = "USERIDX.DB2";
inline constexpr std::int16_t kActive = -1;
inline constexpr std::int16_t kDeleted = 1;

// USER.DB2, 1264 bytes per record; the layout is kUserRecordFields.
struct UserRecord {
  static constexpr std::size_t kLength = 1264;
  std::int16_t Active = 0;  // -1 in use, 1 deleted
  std::int32_t RecordNumber = 0;
  std::string UserName;      // login / POP3 account
  std::string MailName;      // local part, mailbox folder
  std::string Pop3Password;  // scrambled
  std::int16_t UseGlobalPassword = 0;
  std::string Reserved168;       // kept as read
  std::int16_t AccessLevel = 0;  // 0 user, 1 priority, 2 postmaster
  std::int16_t AutoReplyAllowed = 0;
  std::int16_t DistributionActive = 0;  // above 1 counts as 0
  std::int16_t KeepMailboxClosed = 0;   // above 1 counts as 0
  std::int16_t AliasActive = 0;
  std::int16_t UseForwarding = 0;
  std::string ForwardAddress;
  std::string Domain;
  std::string Encode() const;
  static UserRecord Decode(const std::string& bytes);
  bool operator==(const UserRecord&) const = default;
};

inline constexpr auto kUserRecordFields = std::to_array<RecordField<UserRecord>>({
    Int16Field(0, &UserRecord::Active),
    Int32Field(2, &UserRecord::RecordNumber),
    TextField(6, 60, &UserRecord::UserName),
    TextField(66, 60, &UserRecord::MailName),
    TextField(126, 40, &UserRecord::Pop3Password),
    Int16Field(166, &UserRecord::UseGlobalPassword),
    KeptField(168, 6, &UserRecord::Reserved168),
    Int16Field(174, &UserRecord::AccessLevel),
    Int16Field(176, &UserRecord::AutoReplyAllowed),
    ZerosField<UserRecord>(178, 255),
    Int16Field(433, &UserRecord::DistributionActive),
    Int16Field(435, &UserRecord::KeepMailboxClosed),
    ZerosField<UserRecord>(437, 251),
    Int16Field(688, &UserRecord::AliasActive),
    ZerosField<UserRecord>(690, 255),
    ZerosField<UserRecord>(945, 2),
    Int16Field(947, &UserRecord::UseForwarding),
    TextField(949, 60, &UserRecord::ForwardAddress),
    TextField(1009, 30, &UserRecord::Domain),
    ZerosField<UserRecord>(1039, 4),
    ZerosField<UserRecord>(1043, 221),
});
static_assert(FieldsCoverRecord(kUserRecordFields, UserRecord::kLength));
// A user's domain is kept in this many characters: a host's mail domain
// may not be longer, or its users could not be found again.
inline constexpr std::size_t kUserDomainWidth = TextFieldWidth(kUserRecordFields, &UserRecord::Domain);

// USERIDX.DB2, 132 bytes per entry; the layout is kUserIndexFields.
struct UserIndexEntry {
  static constexpr std::size_t kLength = 132;
  std::int16_t Active = 0;   // -1 in force, 1 deleted
  std::int16_t IsAlias = 0;  // 0 own entry, 1 alias
  std::int32_t OwnerRecord = 0;
  std::int32_t TargetRecord = 0;  // own: the record; alias: -1
  std::string Name;               // MailName or the alias
  std::string Pop3Account;        // own: UserName; alias: empty
  std::int16_t IsPostmaster = 0;
  std::string Domain;
  std::string Encode() const;
  static UserIndexEntry Decode(const std::string& bytes);
  bool operator==(const UserIndexEntry&) const = default;
};

inline constexpr auto kUserIndexFields = std::to_array<RecordField<UserIndexEntry>>({
    Int16Field(0, &UserIndexEntry::Active),
    Int16Field(2, &UserIndexEntry::IsAlias),
    Int32Field(4, &UserIndexEntry::OwnerRecord),
    Int32Field(8, &UserIndexEntry::TargetRecord),
    TextField(12, 30, &UserIndexEntry::Name),
    TextField(42, 30, &UserIndexEntry::Pop3Account),
    Int16Field(72, &UserIndexEntry::IsPostmaster),
    TextField(74, 30, &UserIndexEntry::Domain),
    BlanksField<UserIndexEntry>(104, 28),
});
static_assert(FieldsCoverRecord(kUserIndexFields, UserIndexEntry::kLength));

// Flags stored above 1 count as clear.
inline bool FlagUpToOne(std::int16_t v) { return v == 1 || v < 0; }
inline constexpr std::int16_t kPostmasterLevel = 2;

// The local part of an address (before the first "@", or all of it) and
// the domain part (after the first "@", or empty).
std::string LocalPart(const std::string& address);
std::string DomainPart(const std::string& address);

// Walks the user index at `path` from entry 1, decoding only the entries in
// force; `match(entry)` or `match(entry, position)` returns true to stop.
// The position of the match, or 0. `opened` tells whether there was an
// index to read (a missing or empty one is none).
template <typename Match>
std::int32_t ScanUserIndex(const std::string& path, Match match, bool* opened = nullptr) {
  std::optional<RecordFile> index = OpenForLookup(path, UserIndexEntry::kLength);
  if (opened != nullptr) *opened = index.has_value();
  if (!index) return 0;
  std::string all = index->ReadAllRecords();
  const std::size_t n = UserIndexEntry::kLength;
  for (std::size_t off = 0; off + n <= all.size(); off += n) {
    if (all[off] != '\xFF' || all[off + 1] != '\xFF') continue;  // Active is not -1
    UserIndexEntry e = UserIndexEntry::Decode(all.substr(off, n));
    auto position = static_cast<std::int32_t>(off / n + 1);
    if constexpr (std::is_invocable_v<Match, const UserIndexEntry&, std::int32_t>) {
      if (match(e, position)) return position;
    } else {
      if (match(e)) return position;
    }
  }
  return 0;
}

// The user database with the main program's "current user".
class UserDb {
 public:
  // The current user (edited, created or last loaded) and index state.
  UserRecord Current;
  UserIndexEntry CurrentIndexEntry;  // prepared before SaveUser/UpDateUser
  std::int32_t CurrentIndexPosition = 0;
  std::int32_t CurrentRecordNumber = 0;
  // Noted by the last SearchUser hit.
  std::int32_t FoundPosition = 0;
  std::int32_t FoundOwner = 0;

  // Look-ups.
  std::int32_t SearchUser(const std::string& address, const std::string& domain);
  bool CheckNameExists(const std::string& address);
  std::int16_t USerAlreadyExists(const std::string& address);
  bool CheckPop3Account(const std::string& account);
  bool CheckPostMasterExists(const std::string& domain);
  UserRecord GetPostMasterRecord(const std::string& domain);
  std::string GetPostMasterAlias(const std::string& domain, bool anyDomain);
  bool AuthorizePostmaster(const std::string& name, const std::string& password);
  // The first active own entry with this POP3 account (exact), or 0.
  std::int32_t FindPop3Account(const std::string& account);
  // True when some domain served by a host has no postmaster.
  bool WarningPostmaster();

  // Reading and writing.
  void LoadUserRecord(std::int32_t recordNumber);
  UserRecord LoadDataRecord(std::int32_t recordNumber);
  void LoadUserByIndex(std::int32_t position);
  void SaveUser();
  void UpDateUser();
  void UpdateUserDataRecord(std::int32_t recordNumber);
  void DeleteUser(std::int32_t position);
  // Fills CurrentIndexEntry from Current (own entry).
  void PrepareIndexEntry();

  // Every active own entry with its position (for lists).
  struct Listed {
    std::int32_t Position;
    UserIndexEntry Entry;
  };
  std::vector<Listed> ActiveEntries(bool aliases);
  // Every active alias entry owned by a record, with its position.
  std::vector<Listed> AliasesOf(std::int32_t ownerRecord);
  // Index entries: read one / write one (positions from 1); count.
  UserIndexEntry ReadIndexEntry(std::int32_t position);
  void WriteIndexEntry(std::int32_t position, const UserIndexEntry& entry);
  std::int32_t IndexCount();
};

// The mailbox folder of a user: ClientsDir/domain/mailname.
std::string MailboxFolder(const std::string& domain, const std::string& mailName);

}  // namespace ravenpost

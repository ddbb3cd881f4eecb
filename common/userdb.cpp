// USER.DB2 and USERIDX.DB2: record layouts, look-ups and writes.
#include "common/userdb.h"

#include <optional>
#include <type_traits>

#include "common/hostdb.h"
#include "common/logs.h"
#include "common/records.h"
#include "common/reserved.h"
#include "common/scramble.h"
#include "common/settings.h"

namespace ravenpost {

// Finds, loads, adds, rewrites and deletes mail users kept in two files: the user records and an
// index over their names. Look-ups scan the index with a matching function, and an own entry's
// TargetRecord then leads to the user record. LoadUserByIndex sets the current entry, its position
// and the current user, which UpDateUser later writes back, so changes to Current need
// PrepareIndexEntry before the save. Searches, loads and saves run under a guard that turns a
// failure into a fixed result, while the single-entry index calls at the end let failures through
// to the caller.
std::string UserRecord::Encode() const { return EncodeFields(kUserRecordFields, *this); }
UserRecord UserRecord::Decode(const std::string& bytes) { return DecodeFields(kUserRecordFields, bytes); }

std::string UserIndexEntry::Encode() const { return EncodeFields(kUserIndexFields, *this); }
UserIndexEntry UserIndexEntry::Decode(const std::string& bytes) { return DecodeFields(kUserIndexFields, bytes); }

// Without an "@", find gives npos and substr takes the whole text; "a@b@c" gives "a".
std::string LocalPart(const std::string& address) { return address.substr(0, address.find('@')); }

// Splits at the same first "@" as LocalPart: "a@b@c" gives "b@c", and "a@" gives an empty domain
// just as "a" does.
std::string DomainPart(const std::string& address) {
  std::size_t at = address.find('@');
  return at == std::string::npos ? std::string() : address.substr(at + 1);
}

std::string MailboxFolder(const std::string& domain, const std::string& mailName) {
  const std::string& clients = Settings().ClientsDir;
  return ResolveName(ResolveName(clients, domain), mailName);
}

namespace {

std::string IndexPath() { return DataFilePath(kUserIndexFile); }
std::string UserPath() { return DataFilePath(kUserFile); }

// Passes no `opened` flag on, so a missing index and one without a match both come back as 0.
template <typename Match>
std::int32_t ScanIndex(Match match) {
  return ScanUserIndex(IndexPath(), match);
}

}  // namespace

// The domain to match is the second argument; any domain inside the address is ignored. A hit on
// an own entry returns its record number. An alias returns its TargetRecord, -1, and its owner is
// then in FoundOwner.
std::int32_t UserDb::SearchUser(const std::string& address, const std::string& domain) {
  return Guarded<std::int32_t>("Proc:SearchUser", 0, [&] {
    std::string local = LocalPart(address);
    std::int32_t target = 0;
    std::int32_t pos = ScanIndex([&](const UserIndexEntry& e) {
      if (!EqualsNoCase(e.Name, local) || !EqualsNoCase(e.Domain, domain)) return false;
      target = e.TargetRecord;
      FoundOwner = e.OwnerRecord;
      return true;
    });
    // FoundPosition and FoundOwner keep an earlier hit's values when nothing matches, so they
    // count only after a non-zero result.
    if (pos == 0) return std::int32_t{0};
    FoundPosition = pos;
    return target;
  });
}

// Entries owned by the current user are passed over, so saving a user under an unchanged name is
// no clash. With record 5 current, an entry owned by 5 is skipped and the same name owned by 8 is
// reported.
bool UserDb::CheckNameExists(const std::string& address) {
  return Guarded("Proc:CheckNameExists", false, [&] {
    std::size_t at = address.find('@');
    if (at == std::string::npos) throw FileError(5, "Invalid procedure call or argument (no @ in address)");
    std::string local = address.substr(0, at), domain = address.substr(at + 1);
    return ScanIndex([&](const UserIndexEntry& e) {
             return e.OwnerRecord != Current.RecordNumber && EqualsNoCase(e.Name, local) &&
                    EqualsNoCase(e.Domain, domain);
           }) != 0;
  });
}

// Gives 1 for a reserved name, -1 for one in use by another owner and 0 for a free one. The
// reserved test comes first, so such a name gives 1 even when the index holds it too.
std::int16_t UserDb::USerAlreadyExists(const std::string& address) {
  return Guarded<std::int16_t>("Proc:USerAlreadyExists", 0, [&]() -> std::int16_t {
    if (IsReservedName(LocalPart(address))) return 1;
    return CheckNameExists(address) ? -1 : 0;
  });
}

// Accounts are compared exactly and without regard to domain, unlike names, so one account name
// may serve only one user in the whole database.
bool UserDb::CheckPop3Account(const std::string& account) {
  return Guarded("Proc:CheckPop3Account", false, [&] {
    return ScanIndex([&](const UserIndexEntry& e) {
             return e.OwnerRecord != Current.RecordNumber && e.Pop3Account == account;
           }) != 0;
  });
}

std::int32_t UserDb::FindPop3Account(const std::string& account) {
  return Guarded<std::int32_t>("Proc:CheckPop3Account", 0, [&] {
    std::int32_t record = 0;
    ScanIndex([&](const UserIndexEntry& e) {
      if (e.IsAlias != 0 || e.Pop3Account != account) return false;
      record = e.TargetRecord;
      return true;
    });
    // This is the record number from the entry; the index position that the scan returns is not
    // used.
    return record;
  });
}

// Asks whether somebody other than the current user is postmaster of the domain.
bool UserDb::CheckPostMasterExists(const std::string& domain) {
  return Guarded("Proc:CheckPostMasterExists", false, [&] {
    return ScanIndex([&](const UserIndexEntry& e) {
             return e.IsAlias == 0 && e.TargetRecord != Current.RecordNumber && e.IsPostmaster != 0 &&
                    EqualsNoCase(e.Domain, domain);
           }) != 0;
  });
}

UserRecord UserDb::GetPostMasterRecord(const std::string& domain) {
  return Guarded("Proc:GetPostMasterRecord", UserRecord{}, [&] {
    std::int32_t record = 0;
    ScanIndex([&](const UserIndexEntry& e) {
      if (e.IsAlias != 0 || e.IsPostmaster == 0 || !EqualsNoCase(e.Domain, domain)) return false;
      record = e.TargetRecord;
      return true;
    });
    // No postmaster and a failed look-up look alike to the caller: a blank record with
    // RecordNumber 0.
    return record == 0 ? UserRecord{} : LoadDataRecord(record);
  });
}

// With anyDomain set, the domain is ignored and the first postmaster in index order is taken. An
// empty result means none was found.
std::string UserDb::GetPostMasterAlias(const std::string& domain, bool anyDomain) {
  return Guarded("Proc:GetPostMasterAlias", std::string(), [&] {
    std::string name;
    ScanIndex([&](const UserIndexEntry& e) {
      if (e.IsAlias != 0 || e.IsPostmaster == 0 || (!anyDomain && !EqualsNoCase(e.Domain, domain))) return false;
      name = UpperCase(e.Name);
      return true;
    });
    return name;
  });
}

bool UserDb::AuthorizePostmaster(const std::string& name, const std::string& password) {
  return Guarded("Proc:AuthorizePostmaster", false, [&] {
    bool ok = false;
    // A mismatch returns false so that the scan goes on: postmasters of several domains may share
    // a mail name, and each is tried. An empty password fails even where the stored one is empty.
    ScanIndex([&](const UserIndexEntry& e) {
      if (e.IsAlias != 0 || e.IsPostmaster == 0) return false;
      UserRecord u = LoadDataRecord(e.TargetRecord);
      if (u.MailName == name && !password.empty() && ScramblePassword("D", ScrambleKey(), u.Pop3Password) == password)
        ok = true;
      return ok;
    });
    return ok;
  });
}

bool UserDb::WarningPostmaster() {
  return Guarded("Proc:WarningPostmaster", false, [&] {
    for (const DomainRow& row : DomainTable()) {
      if (row.MailDomain.empty()) continue;
      // Each domain costs a scan of its own. A look-up that fails also gives an empty name and so
      // counts as a missing postmaster.
      if (GetPostMasterAlias(row.MailDomain, false).empty()) return true;
    }
    return false;
  });
}

// Returns the record without touching Current, so look-ups can use it while a user is being
// edited. Numbers start at 1; 0, an alias's -1 and numbers past the end give a blank record.
UserRecord UserDb::LoadDataRecord(std::int32_t recordNumber) {
  return Guarded("Proc:LoadDataRecord", UserRecord{}, [&] {
    if (recordNumber <= 0) return UserRecord{};
    std::optional<RecordFile> file = OpenForLookup(UserPath(), UserRecord::kLength);
    if (!file || recordNumber > file->Count()) return UserRecord{};
    return UserRecord::Decode(file->Read(recordNumber));
  });
}

void UserDb::LoadUserRecord(std::int32_t recordNumber) {
  GuardedVoid("Proc:LoadUserRecord", [&] {
    if (recordNumber <= 0) return;
    std::string path = UserPath();
    // Tells a missing file, which leaves Current alone, from one that exists but gives nothing to
    // read, which clears it below. OpenForLookup reports both the same way.
    if (!FileExists(path)) return;
    std::optional<RecordFile> file = OpenForLookup(path, UserRecord::kLength);
    if (!file) {
      Current = UserRecord{};
      return;
    }
    if (recordNumber <= file->Count()) Current = UserRecord::Decode(file->Read(recordNumber));
  });
}

void UserDb::LoadUserByIndex(std::int32_t position) {
  GuardedVoid("Proc:LoadUserByIndex", [&] {
    std::optional<RecordFile> index = OpenForLookup(IndexPath(), UserIndexEntry::kLength);
    if (!index || position <= 0 || position > index->Count()) return;
    CurrentIndexEntry = UserIndexEntry::Decode(index->Read(position));
    CurrentIndexPosition = position;
    // For an alias TargetRecord is -1, so this call returns at once and Current still holds the
    // user loaded before.
    LoadUserRecord(CurrentIndexEntry.TargetRecord);
  });
}

// Copies only what the index repeats from the record. Active, OwnerRecord and TargetRecord keep
// their values.
void UserDb::PrepareIndexEntry() {
  CurrentIndexEntry.IsAlias = 0;
  CurrentIndexEntry.Name = Current.MailName;
  CurrentIndexEntry.Pop3Account = Current.UserName;
  CurrentIndexEntry.IsPostmaster = Current.AccessLevel == kPostmasterLevel ? 1 : 0;
  CurrentIndexEntry.Domain = Current.Domain;
}

void UserDb::SaveUser() {
  GuardedVoid("Proc:SaveUser", [&] {
    RecordFile users(UserPath(), UserRecord::kLength, File::Mode::ReadWrite);
    RecordFile index(IndexPath(), UserIndexEntry::kLength, File::Mode::ReadWrite);
    // Assigned only after the append has succeeded; a failure leaves the former number in place.
    CurrentRecordNumber = AppendWithIndexEntry(index, users, CurrentIndexEntry, Current);
  });
}

void UserDb::UpDateUser() {
  GuardedVoid("Proc:UpDateUser", [&] {
    RecordFile index(IndexPath(), UserIndexEntry::kLength, File::Mode::ReadWrite);
    RecordFile users(UserPath(), UserRecord::kLength, File::Mode::ReadWrite);
    // Rewrites the entry at CurrentIndexPosition, so that position must belong to the user in
    // Current, as it does after LoadUserByIndex has loaded an own entry.
    RewriteWithIndexEntry(index, users, CurrentIndexPosition, CurrentIndexEntry, Current);
    CurrentRecordNumber = Current.RecordNumber;
  });
}

// Writes Current at the given number and leaves the index alone. A change of MailName, UserName,
// Domain or AccessLevel also needs the index entry rewritten, or look-ups go on finding the old
// values.
void UserDb::UpdateUserDataRecord(std::int32_t recordNumber) {
  GuardedVoid("Proc:UpdateUserDataRecord", [&] {
    if (recordNumber <= 0) return;
    RecordFile users(UserPath(), UserRecord::kLength, File::Mode::ReadWrite);
    users.Write(recordNumber, Current.Encode());
  });
}

// Takes an index position, not a record number. The database is marked first and the mailbox
// removed after it, so a failure in the removal leaves the user deleted with the folder still
// there.
void UserDb::DeleteUser(std::int32_t position) {
  GuardedVoid("Proc:DeleteUser", [&] {
    RecordFile index(IndexPath(), UserIndexEntry::kLength, File::Mode::ReadWrite);
    RecordFile users(UserPath(), UserRecord::kLength, File::Mode::ReadWrite);
    std::optional<UserRecord> gone = MarkDeleted<UserIndexEntry, UserRecord>(
        index, users, position, [](UserIndexEntry& e) { e.Name = "Deleted"; });
    if (!gone) return;
    const UserRecord& user = *gone;
    std::string box = MailboxFolder(user.Domain, user.MailName);
    // An empty mail name could resolve to the domain's own folder, and removing that would reach
    // beyond this one user.
    if (!user.MailName.empty() && FolderExists(box)) RemoveFolderWithFiles(box);
  });
}

std::vector<UserDb::Listed> UserDb::ActiveEntries(bool aliases) {
  std::vector<Listed> out;
  GuardedVoid("Proc:LoadUsersToList", [&] {
    ScanIndex([&](const UserIndexEntry& e, std::int32_t position) {
      if ((e.IsAlias != 0) == aliases) out.push_back({position, e});
      // Never stops the scan, so it runs to the last entry.
      return false;
    });
  });
  return out;
}

std::vector<UserDb::Listed> UserDb::AliasesOf(std::int32_t ownerRecord) {
  std::vector<Listed> out;
  for (Listed& l : ActiveEntries(true))
    if (l.Entry.OwnerRecord == ownerRecord) out.push_back(std::move(l));
  return out;
}

// Does not look at Active, so deleted entries are returned too; a position out of range gives a
// blank entry.
UserIndexEntry UserDb::ReadIndexEntry(std::int32_t position) {
  RecordFile index(IndexPath(), UserIndexEntry::kLength, File::Mode::ReadWrite);
  if (position <= 0 || position > index.Count()) return UserIndexEntry{};
  return UserIndexEntry::Decode(index.Read(position));
}

void UserDb::WriteIndexEntry(std::int32_t position, const UserIndexEntry& entry) {
  RecordFile index(IndexPath(), UserIndexEntry::kLength, File::Mode::ReadWrite);
  index.Write(position, entry.Encode());
}

// Counts deleted entries as well, since they keep their place in the file; the result is the
// highest valid position.
std::int32_t UserDb::IndexCount() {
  std::string path = IndexPath();
  if (!FileExists(path)) return 0;
  return RecordFile(path, UserIndexEntry::kLength, File::Mode::Read).Count();
}

}  // namespace ravenpost

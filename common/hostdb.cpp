// HOSTS.DB2 and HOSTSIDX.DB2: layouts, look-ups, writes, the DomainTable
// and the hosts' spool folders.
#include "common/hostdb.h"

#include <optional>

#include "common/logs.h"
#include "common/records.h"
#include "common/settings.h"

namespace ravenpost {

ConnectKind ConnectKindOf(const HostRecord& host) {
  return host.ConnectUsing == static_cast<std::int16_t>(ConnectKind::TcpIp) ? ConnectKind::TcpIp : ConnectKind::Modem;
}

void SetConnectKind(HostRecord& host, ConnectKind kind) { host.ConnectUsing = static_cast<std::int16_t>(kind); }

const char* ConnectKindName(ConnectKind kind) { return kind == ConnectKind::TcpIp ? "tcp" : "modem"; }

// The returned pointer aims into the static kKinds array, so it stays valid for the life of the
// process and nobody has to free it. The match is exact, so "TCP" gives nullptr.
const ConnectKind* ConnectKindNamed(const std::string& name) {
  static constexpr ConnectKind kKinds[] = {ConnectKind::Modem, ConnectKind::TcpIp};
  for (const ConnectKind& k : kKinds)
    if (name == ConnectKindName(k)) return &k;
  return nullptr;
}

// The field table drives both directions, so a member added to HostRecord without a row in
// kHostRecordFields is neither written nor read back.
std::string HostRecord::Encode() const { return EncodeFields(kHostRecordFields, *this); }
HostRecord HostRecord::Decode(const std::string& bytes) { return DecodeFields(kHostRecordFields, bytes); }

std::string HostIndexEntry::Encode() const { return EncodeFields(kHostIndexFields, *this); }
HostIndexEntry HostIndexEntry::Decode(const std::string& bytes) { return DecodeFields(kHostIndexFields, bytes); }

namespace {

std::string IndexPath() { return DataFilePath(kHostIndexFile); }
std::string HostPath() { return DataFilePath(kHostFile); }

// Hands each index entry to visit with its position, counted from 1, until visit returns true.
// With no index to open, visit is not called at all, so callers must set their "not found" value
// beforehand.
template <typename Visit>
void ScanHostIndex(Visit visit) {
  std::optional<RecordFile> index = OpenForLookup(IndexPath(), HostIndexEntry::kLength);
  if (!index) return;
  std::string all = index->ReadAllRecords();
  const std::size_t n = HostIndexEntry::kLength;
  // Just whole entries count: 400 bytes give positions 1 (offset 0) and 2 (offset 194), and the 12
  // bytes left over are ignored.
  for (std::size_t off = 0; off + n <= all.size(); off += n)
    if (visit(static_cast<std::int32_t>(off / n + 1), HostIndexEntry::Decode(all.substr(off, n)))) return;
}

}  // namespace

// LoadDomainTable clears and refills this one vector, so pointers to its rows do not outlive a
// reload.
std::vector<DomainRow>& DomainTable() {
  static std::vector<DomainRow> table;
  return table;
}

// Rows follow the order of the index, which decides who wins when two hosts serve the same domain.
// The table is emptied first, so after an error it holds just the rows added before it.
int LoadDomainTable() {
  std::vector<DomainRow>& table = DomainTable();
  table.clear();
  try {
    HostDb db;
    ScanHostIndex([&](std::int32_t, const HostIndexEntry& e) {
      if (!e.InUse()) return false;
      // The index carries neither the spool folder nor the UUCP names, so each entry in use costs
      // a read of its host record.
      HostRecord h = db.LoadHostRecord(e.TargetRecord);
      table.push_back({h.DefaultDomain != 0, Trim(h.HostSetupName), Trim(h.MailDomain), Trim(h.SpoolFolder),
                       Trim(h.LocalUucpName), Trim(h.RemoteUucpName), e.TargetRecord});
      return false;
    });
    return 0;
  } catch (...) {
    auto [number, text] = DescribeException(std::current_exception());
    ReportError(number, "Proc:LoadDomainTable " + text, "Could not load domain database", "Ravenpost continues...");
    return number;
  }
}

// Counts from the index file and not from DomainTable, which also has rows for hosts without a
// mail domain; the two numbers can therefore differ.
int NoOfDomains() {
  return Guarded("Proc:NoOfDomains", 0, [] {
    int n = 0;
    ScanHostIndex([&](std::int32_t, const HostIndexEntry& e) {
      if (e.InUse() && !e.MailDomain.empty()) ++n;
      return false;
    });
    return n;
  });
}

// With duplicate domains the first row wins. Use the pointer before the next LoadDomainTable,
// which destroys the row.
const DomainRow* FindDomainRow(const std::string& domain) {
  for (const DomainRow& row : DomainTable())
    if (EqualsNoCase(row.MailDomain, domain)) return &row;
  return nullptr;
}

const DomainRow* DefaultDomainRow() {
  for (const DomainRow& row : DomainTable())
    if (row.DefaultDomain) return &row;
  return nullptr;
}

// Record numbers start at 1. A number of 0 or below, or past the end of the file, gives a blank
// record with RecordNumber 0; the Find methods below rely on this when they pass on 0 for "no
// match".
HostRecord HostDb::LoadHostRecord(std::int32_t recordNumber) {
  return Guarded("Proc:LoadHostRecord", HostRecord{}, [&] {
    if (recordNumber <= 0) return HostRecord{};
    std::optional<RecordFile> file = OpenForLookup(HostPath(), HostRecord::kLength);
    if (!file || recordNumber > file->Count()) return HostRecord{};
    return HostRecord::Decode(file->Read(recordNumber));
  });
}

void HostDb::LoadHostByIndex(std::int32_t position) {
  GuardedVoid("Proc:LoadHostByIndex", [&] {
    std::optional<RecordFile> index = OpenForLookup(IndexPath(), HostIndexEntry::kLength);
    if (!index || position <= 0 || position > index->Count()) return;
    // Kept in a local until the host file is open too, so that a host file that cannot be opened
    // leaves the previous selection untouched.
    HostIndexEntry entry = HostIndexEntry::Decode(index->Read(position));
    std::optional<RecordFile> hosts = OpenForLookup(HostPath(), HostRecord::kLength);
    if (!hosts) return;
    CurrentIndexEntry = entry;
    CurrentIndexPosition = position;
    if (entry.TargetRecord > 0 && entry.TargetRecord <= hosts->Count())
      Current = HostRecord::Decode(hosts->Read(entry.TargetRecord));
    CurrentRecordNumber = Current.RecordNumber;
  });
}

// Copies the fields that the index repeats from the host record. Call it after changing Current
// and before SaveHost or UpdateHost, which write CurrentIndexEntry as it stands; otherwise
// searches by name or domain go on finding the old values. The record numbers and Active are not
// touched here.
void HostDb::PrepareIndexEntry() {
  CurrentIndexEntry.ReservedFlag = 0;
  CurrentIndexEntry.HostSetupName = Current.HostSetupName;
  CurrentIndexEntry.MailDomain = Current.MailDomain;
  CurrentIndexEntry.Activated = Current.Activated;
  CurrentIndexEntry.DefaultDomain = Current.DefaultDomain;
}

// Appends Current together with its index entry. DomainTable is not rebuilt here, so a caller that
// needs the new host in it runs LoadDomainTable afterwards.
void HostDb::SaveHost() {
  GuardedVoid("Proc:SaveHost", [&] {
    RecordFile hosts(HostPath(), HostRecord::kLength, File::Mode::ReadWrite);
    RecordFile index(IndexPath(), HostIndexEntry::kLength, File::Mode::ReadWrite);
    CurrentRecordNumber = AppendWithIndexEntry(index, hosts, CurrentIndexEntry, Current);
  });
}

// Rewrites the entry at CurrentIndexPosition, so the host must have been chosen with
// LoadHostByIndex first. As with SaveHost, DomainTable keeps its old rows until it is reloaded.
void HostDb::UpdateHost() {
  GuardedVoid("Proc:UpdateHost", [&] {
    RecordFile index(IndexPath(), HostIndexEntry::kLength, File::Mode::ReadWrite);
    RecordFile hosts(HostPath(), HostRecord::kLength, File::Mode::ReadWrite);
    RewriteWithIndexEntry(index, hosts, CurrentIndexPosition, CurrentIndexEntry, Current);
    CurrentRecordNumber = Current.RecordNumber;
  });
}

// The entry is marked and stays in place, so the positions of the other hosts do not shift.
void HostDb::DeleteHost(std::int32_t position) {
  GuardedVoid("Proc:DeleteHost", [&] {
    RecordFile index(IndexPath(), HostIndexEntry::kLength, File::Mode::ReadWrite);
    RecordFile hosts(HostPath(), HostRecord::kLength, File::Mode::ReadWrite);
    std::optional<HostRecord> gone = MarkDeleted<HostIndexEntry, HostRecord>(
        index, hosts, position, [](HostIndexEntry& e) { e.HostSetupName = "Deleted"; });
    // Without a record marked as deleted there is no spool folder to trust, so no files are
    // removed.
    if (!gone) return;
    const HostRecord& host = *gone;
    if (!host.SpoolFolder.empty() && FolderExists(host.SpoolFolder)) RemoveFolderWithFiles(host.SpoolFolder);
  });
  // Runs after the early returns above as well, so the table matches the files whether or not a
  // host was deleted.
  LoadDomainTable();
}

// The current host's own entry is skipped, so it can be saved again under its own name. With
// Current.RecordNumber 3, an entry owned by record 3 is passed over, while one owned by record 5
// with the same name counts.
bool HostDb::CheckHostExists(const std::string& setupName) {
  return Guarded("Proc:CheckHostExists", false, [&] {
    bool found = false;
    ScanHostIndex([&](std::int32_t, const HostIndexEntry& e) {
      // Overwriting found for each entry is fine because the scan stops at the first true.
      found = e.Active == -1 && e.OwnerRecord != Current.RecordNumber && EqualsNoCase(e.HostSetupName, setupName);
      return found;
    });
    return found;
  });
}

// Tells whether a host other than Current is already the default, by the same exclusion as
// CheckHostExists.
bool HostDb::CheckDefaultDomainExists() {
  return Guarded("Proc:CheckDefaultDomainExists", false, [&] {
    bool found = false;
    ScanHostIndex([&](std::int32_t, const HostIndexEntry& e) {
      found = e.Active == -1 && e.OwnerRecord != Current.RecordNumber && e.DefaultDomain != 0;
      return found;
    });
    return found;
  });
}

// Reads the files on each call and so does not depend on DomainTable having been loaded. Without a
// match record stays 0 and the result is a blank HostRecord.
HostRecord HostDb::FindHostByDomain(const std::string& domain) {
  return Guarded("Proc:FindHostByDomain", HostRecord{}, [&] {
    std::int32_t record = 0;
    ScanHostIndex([&](std::int32_t, const HostIndexEntry& e) {
      if (e.Active != -1 || !EqualsNoCase(e.MailDomain, domain)) return false;
      record = e.TargetRecord;
      return true;
    });
    return LoadHostRecord(record);
  });
}

HostRecord HostDb::FindDefaultDomainHost() {
  return Guarded("Proc:FindDefaultDomainHost", HostRecord{}, [&] {
    std::int32_t record = 0;
    ScanHostIndex([&](std::int32_t, const HostIndexEntry& e) {
      if (e.Active != -1 || e.DefaultDomain == 0) return false;
      record = e.TargetRecord;
      return true;
    });
    return LoadHostRecord(record);
  });
}

// Position is the place in the index file, as LoadHostByIndex and DeleteHost expect it, not the
// place in this list: with entry 2 deleted, the list holds positions 1 and 3.
std::vector<HostDb::Listed> HostDb::HostList() {
  std::vector<Listed> out;
  GuardedVoid("Proc:LoadHostList", [&] {
    ScanHostIndex([&](std::int32_t pos, const HostIndexEntry& e) {
      if (e.InUse()) out.push_back({pos, e});
      return false;
    });
  });
  return out;
}

std::string CreateHostSpoolFolder(const std::string& remoteName) {
  std::string base = JoinPath(Settings().HostSpoolDir, Trim(remoteName));
  std::string path = base;
  // The number is added to base, not to the last try: with "north" and "north1" taken the result
  // is "north2". A plain file of that name blocks it just as a folder does.
  for (int n = 1; FolderExists(path) || FileExists(path); ++n) path = base + std::to_string(n);
  try {
    CreateFolder(path);
  } catch (const FileError& e) {
    Beep();
    ReportError(e.number(), std::to_string(Process().ErrorLocation) + " " + e.what() + " Proc:CreateHostSpoolFolder",
                "Unknown error", "Ravenpost continues after OK");
    ShowMessage("Unable to create host spool directory!", MessageIcon::Critical);
  }
  return path;
}

// A folder that is already gone is not an error and shows no message.
void RemoveHostSpoolFolder(const std::string& path) {
  try {
    if (FolderExists(path)) RemoveFolderWithFiles(path);
  } catch (const FileError& e) {
    Beep();
    ReportError(e.number(), std::to_string(Process().ErrorLocation) + " " + e.what() + " Proc:RemoveHostSpoolFolder",
                "Unknown error", "Ravenpost continues after OK");
    ShowMessage("Unable to remove host spool directory!", MessageIcon::Critical);
  }
}

// Trimming comes first, so " .. " is refused like "..". A NUL is refused because a C path would
// end there and name another folder.
bool ValidRemoteUucpName(const std::string& name) {
  std::string n = Trim(name);
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

// Unlike the remote name, an empty script name passes, meaning that no script is set.
bool ValidScriptFileName(const std::string& name) {
  std::string n = Trim(name);
  if (n == "." || n == "..") return false;
  return n.find_first_of("/\\:") == std::string::npos;
}

// "login" becomes "login.scp", while "login.txt" and even "login." stay as they are; an empty name
// stays empty.
std::string ScriptFileWithExtension(const std::string& name) {
  std::string n = Trim(name);
  if (!n.empty() && n.find('.') == std::string::npos) n += ".scp";
  return n;
}

}  // namespace ravenpost

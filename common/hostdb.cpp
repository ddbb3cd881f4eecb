// HOSTS.DB2 and HOSTSIDX.DB2: layouts, look-ups, writes, the DomainTable
// and the hosts' spool folders.
#include "common/hostdb.h"

#include <optional>

#include "common/logs.h"
#include "common/records.h"
#include "common/settings.h"

namespace ravenpost {

const std::vector<int> kPacketSizes = {32, 64, 128, 256, 512, 1024, 2048, 4096};
const std::vector<int> kWindowSizes = {1, 2, 3, 4, 5, 6, 7};

std::string HostRecord::Encode() const {
  FieldBuffer b(kLength);
  b.SetInt16(0, Active);
  b.SetInt32(2, RecordNumber);
  b.SetText(6, 512, SpoolFolder);
  b.SetText(518, 60, HostSetupName);
  b.SetText(578, 60, MailDomain);
  b.SetInt16(638, Activated);
  b.SetInt16(640, ConnectUsing);
  b.SetText(642, 30, LocalUucpName);
  b.SetText(672, 30, "");
  b.SetText(702, 30, RemoteUucpName);
  b.SetText(732, 30, "");
  b.SetText(762, 60, LoginName);
  b.SetText(822, 60, LoginPassword);
  b.SetText(882, 60, UucpLogin);
  b.SetText(942, 60, UucpPassword);
  b.SetInt16(1002, UucpProtocol);
  b.SetText(1004, 255, "");
  b.SetInt16(1259, RetryTime);
  b.SetInt16(1261, CallRetries);
  b.SetText(1263, 255, ScriptFileName);
  b.SetText(1520, 60, PhoneNumber);
  b.SetInt16(1580, ModemMakeIndex);
  b.SetInt16(1582, ModemModelIndex);
  b.SetText(1584, 30, ModemMake);
  b.SetText(1614, 30, ModemModel);
  b.SetText(1644, 30, ResetCommand);
  b.SetText(1674, 60, InitString);
  b.SetText(1734, 30, AttentionCommand);
  b.SetText(1764, 30, BusyResponse);
  b.SetText(1794, 30, ConnectResponse);
  b.SetText(1824, 30, DialPrefix);
  b.SetText(1854, 30, HangUpCommand);
  b.SetText(1884, 30, AnswerCommand);
  b.SetInt16(1914, ComPortIndex);
  b.SetInt32(1916, ModemMaxSpeed);
  b.SetInt16(1920, SpeedIndex);
  b.SetInt16(1922, DataBitsIndex);
  b.SetInt16(1924, StopBitsIndex);
  b.SetInt16(1926, ParityIndex);
  b.SetText(1928, 30, TapiLocation);
  b.SetText(1960, 30, TapiDevice);
  b.SetInt32(1992, DialTimeout);
  b.SetInt16(1996, DefaultDomain);
  b.SetInt16(1998, WindowSizeIndex);
  b.SetInt16(2000, PacketSizeIndex);
  b.SetText(2002, 60, TcpHost);
  b.SetInt16(2062, UucpPort);
  b.SetInt16(2064, RasEntryIndex);
  b.SetText(2066, 30, RasUser);
  b.SetText(2096, 50, RasPassword);
  b.SetText(2146, 30, RasEntry);
  b.SetInt16(2176, NoActiveConnection);
  b.SetInt16(2178, HostLookupTimeout);
  b.SetText(2180, 112, "");
  return b.bytes();
}

HostRecord HostRecord::Decode(const std::string& bytes) {
  FieldBuffer b(bytes);
  HostRecord r;
  r.Active = b.Int16(0);
  r.RecordNumber = b.Int32(2);
  r.SpoolFolder = b.Text(6, 512);
  r.HostSetupName = b.Text(518, 60);
  r.MailDomain = b.Text(578, 60);
  r.Activated = b.Int16(638);
  r.ConnectUsing = b.Int16(640);
  r.LocalUucpName = b.Text(642, 30);
  r.RemoteUucpName = b.Text(702, 30);
  r.LoginName = b.Text(762, 60);
  r.LoginPassword = b.Text(822, 60);
  r.UucpLogin = b.Text(882, 60);
  r.UucpPassword = b.Text(942, 60);
  r.UucpProtocol = b.Int16(1002);
  r.RetryTime = b.Int16(1259);
  r.CallRetries = b.Int16(1261);
  r.ScriptFileName = b.Text(1263, 255);
  r.PhoneNumber = b.Text(1520, 60);
  r.ModemMakeIndex = b.Int16(1580);
  r.ModemModelIndex = b.Int16(1582);
  r.ModemMake = b.Text(1584, 30);
  r.ModemModel = b.Text(1614, 30);
  r.ResetCommand = b.Text(1644, 30);
  r.InitString = b.Text(1674, 60);
  r.AttentionCommand = b.Text(1734, 30);
  r.BusyResponse = b.Text(1764, 30);
  r.ConnectResponse = b.Text(1794, 30);
  r.DialPrefix = b.Text(1824, 30);
  r.HangUpCommand = b.Text(1854, 30);
  r.AnswerCommand = b.Text(1884, 30);
  r.ComPortIndex = b.Int16(1914);
  r.ModemMaxSpeed = b.Int32(1916);
  r.SpeedIndex = b.Int16(1920);
  r.DataBitsIndex = b.Int16(1922);
  r.StopBitsIndex = b.Int16(1924);
  r.ParityIndex = b.Int16(1926);
  r.TapiLocation = b.Text(1928, 30);
  r.TapiDevice = b.Text(1960, 30);
  r.DialTimeout = b.Int32(1992);
  r.DefaultDomain = b.Int16(1996);
  r.WindowSizeIndex = b.Int16(1998);
  r.PacketSizeIndex = b.Int16(2000);
  r.TcpHost = b.Text(2002, 60);
  r.UucpPort = b.Int16(2062);
  r.RasEntryIndex = b.Int16(2064);
  r.RasUser = b.Text(2066, 30);
  r.RasPassword = b.Text(2096, 50);
  r.RasEntry = b.Text(2146, 30);
  r.NoActiveConnection = b.Int16(2176);
  r.HostLookupTimeout = b.Int16(2178);
  return r;
}

std::string HostIndexEntry::Encode() const {
  FieldBuffer b(kLength);
  b.SetInt16(0, Active);
  b.SetInt16(2, ReservedFlag);
  b.SetInt32(4, OwnerRecord);
  b.SetInt32(8, TargetRecord);
  b.SetText(12, 60, HostSetupName);
  b.SetText(72, 60, MailDomain);
  b.SetInt16(132, Activated);
  b.SetInt16(134, DefaultDomain);
  b.SetText(136, 58, "");
  return b.bytes();
}

HostIndexEntry HostIndexEntry::Decode(const std::string& bytes) {
  FieldBuffer b(bytes);
  HostIndexEntry e;
  e.Active = b.Int16(0);
  e.ReservedFlag = b.Int16(2);
  e.OwnerRecord = b.Int32(4);
  e.TargetRecord = b.Int32(8);
  e.HostSetupName = b.Text(12, 60);
  e.MailDomain = b.Text(72, 60);
  e.Activated = b.Int16(132);
  e.DefaultDomain = b.Int16(134);
  return e;
}

namespace {

std::string IndexPath() { return DataFilePath(kHostIndexFile); }
std::string HostPath() { return DataFilePath(kHostFile); }

template <typename Visit>
void ScanHostIndex(Visit visit) {
  std::optional<RecordFile> index = OpenForLookup(IndexPath(), HostIndexEntry::kLength);
  if (!index) return;
  std::string all = index->ReadAllRecords();
  const std::size_t n = HostIndexEntry::kLength;
  for (std::size_t off = 0; off + n <= all.size(); off += n)
    if (visit(static_cast<std::int32_t>(off / n + 1), HostIndexEntry::Decode(all.substr(off, n)))) return;
}

}  // namespace

std::vector<DomainRow>& DomainTable() {
  static std::vector<DomainRow> table;
  return table;
}

int LoadDomainTable() {
  std::vector<DomainRow>& table = DomainTable();
  table.clear();
  try {
    HostDb db;
    ScanHostIndex([&](std::int32_t, const HostIndexEntry& e) {
      if (!e.InUse()) return false;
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

void HostDb::PrepareIndexEntry() {
  CurrentIndexEntry.ReservedFlag = 0;
  CurrentIndexEntry.HostSetupName = Current.HostSetupName;
  CurrentIndexEntry.MailDomain = Current.MailDomain;
  CurrentIndexEntry.Activated = Current.Activated;
  CurrentIndexEntry.DefaultDomain = Current.DefaultDomain;
}

void HostDb::SaveHost() {
  GuardedVoid("Proc:SaveHost", [&] {
    RecordFile hosts(HostPath(), HostRecord::kLength, File::Mode::ReadWrite);
    RecordFile index(IndexPath(), HostIndexEntry::kLength, File::Mode::ReadWrite);
    CurrentRecordNumber = AppendWithIndexEntry(index, hosts, CurrentIndexEntry, Current);
  });
}

void HostDb::UpdateHost() {
  GuardedVoid("Proc:UpdateHost", [&] {
    RecordFile index(IndexPath(), HostIndexEntry::kLength, File::Mode::ReadWrite);
    RecordFile hosts(HostPath(), HostRecord::kLength, File::Mode::ReadWrite);
    RewriteWithIndexEntry(index, hosts, CurrentIndexPosition, CurrentIndexEntry, Current);
    CurrentRecordNumber = Current.RecordNumber;
  });
}

void HostDb::DeleteHost(std::int32_t position) {
  GuardedVoid("Proc:DeleteHost", [&] {
    RecordFile index(IndexPath(), HostIndexEntry::kLength, File::Mode::ReadWrite);
    RecordFile hosts(HostPath(), HostRecord::kLength, File::Mode::ReadWrite);
    std::optional<HostRecord> gone = MarkDeleted<HostIndexEntry, HostRecord>(
        index, hosts, position, [](HostIndexEntry& e) { e.HostSetupName = "Deleted"; });
    if (!gone) return;
    const HostRecord& host = *gone;
    if (!host.SpoolFolder.empty() && FolderExists(host.SpoolFolder)) RemoveFolderWithFiles(host.SpoolFolder);
  });
  LoadDomainTable();
}

bool HostDb::CheckHostExists(const std::string& setupName) {
  return Guarded("Proc:CheckHostExists", false, [&] {
    bool found = false;
    ScanHostIndex([&](std::int32_t, const HostIndexEntry& e) {
      found = e.Active == -1 && e.OwnerRecord != Current.RecordNumber && EqualsNoCase(e.HostSetupName, setupName);
      return found;
    });
    return found;
  });
}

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

bool ValidRemoteUucpName(const std::string& name) {
  std::string n = Trim(name);
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

bool ValidScriptFileName(const std::string& name) {
  std::string n = Trim(name);
  if (n == "." || n == "..") return false;
  return n.find_first_of("/\\:") == std::string::npos;
}

std::string ScriptFileWithExtension(const std::string& name) {
  std::string n = Trim(name);
  if (!n.empty() && n.find('.') == std::string::npos) n += ".scp";
  return n;
}

}  // namespace ravenpost

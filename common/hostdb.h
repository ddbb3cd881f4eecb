// The host database: HOSTS.DB2 (one HostRecord per remote UUCP host and
// the local mail domain served through it) and HOSTSIDX.DB2, its index, in
// InstallDir; the DomainTable built from them; the hosts' spool folders.
// Records are appended or rewritten in place, never reused; look-ups open,
// scan and close per call, deleting a file found empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/records.h"

namespace ravenpost {

inline constexpr const char* kHostFile = "HOSTS.DB2";
inline constexpr const char* kHostIndexFile = "HOSTSIDX.DB2";

// HOSTS.DB2, 2292 bytes per record; the layout is kHostRecordFields.
struct HostRecord {
  static constexpr std::size_t kLength = 2292;
  std::int16_t Active = 0;  // -1 in use, 1 deleted, 0 blank
  std::int32_t RecordNumber = 0;
  std::string SpoolFolder;
  std::string HostSetupName;
  std::string MailDomain;
  std::int16_t Activated = 0;
  std::int16_t ConnectUsing = 0;  // ConnectKind; read through ConnectKindOf
  std::string LocalUucpName;
  std::string RemoteUucpName;
  std::string LoginName;
  std::string LoginPassword;  // scrambled
  std::string UucpLogin;
  std::string UucpPassword;  // scrambled
  std::int16_t UucpProtocol = 0;
  std::int16_t RetryTime = 0;
  std::int16_t CallRetries = 0;
  std::string ScriptFileName;
  std::string PhoneNumber;
  std::int16_t ModemMakeIndex = 0;
  std::int16_t ModemModelIndex = 0;
  std::string ModemMake;
  std::string ModemModel;
  std::string ResetCommand;
  std::string InitString;
  std::string AttentionCommand;
  std::string BusyResponse;
  std::string ConnectResponse;
  std::string DialPrefix;
  std::string HangUpCommand;
  std::string AnswerCommand;
  std::int16_t ComPortIndex = 0;
  std::int32_t ModemMaxSpeed = 0;
  std::int16_t SpeedIndex = 0;
  std::int16_t DataBitsIndex = 0;
  std::int16_t StopBitsIndex = 0;
  std::int16_t ParityIndex = 0;
  std::string TapiLocation;
  std::string TapiDevice;
  std::int32_t DialTimeout = 0;
  std::int16_t DefaultDomain = 0;
  std::int16_t WindowSizeIndex = 0;
  std::int16_t PacketSizeIndex = 0;
  std::string TcpHost;
  std::int16_t UucpPort = 0;
  std::int16_t RasEntryIndex = 0;
  std::string RasUser;
  std::string RasPassword;  // scrambled
  std::string RasEntry;
  std::int16_t NoActiveConnection = 0;  // above 1 counts as 0
  std::int16_t HostLookupTimeout = 0;   // 1..30
  std::string Encode() const;
  static HostRecord Decode(const std::string& bytes);
  bool operator==(const HostRecord&) const = default;
};

inline constexpr auto kHostRecordFields = std::to_array<RecordField<HostRecord>>({
    Int16Field(0, &HostRecord::Active),
    Int32Field(2, &HostRecord::RecordNumber),
    TextField(6, 512, &HostRecord::SpoolFolder),
    TextField(518, 60, &HostRecord::HostSetupName),
    TextField(578, 60, &HostRecord::MailDomain),
    Int16Field(638, &HostRecord::Activated),
    Int16Field(640, &HostRecord::ConnectUsing),
    TextField(642, 30, &HostRecord::LocalUucpName),
    BlanksField<HostRecord>(672, 30),
    TextField(702, 30, &HostRecord::RemoteUucpName),
    BlanksField<HostRecord>(732, 30),
    TextField(762, 60, &HostRecord::LoginName),
    TextField(822, 60, &HostRecord::LoginPassword),
    TextField(882, 60, &HostRecord::UucpLogin),
    TextField(942, 60, &HostRecord::UucpPassword),
    Int16Field(1002, &HostRecord::UucpProtocol),
    BlanksField<HostRecord>(1004, 255),
    Int16Field(1259, &HostRecord::RetryTime),
    Int16Field(1261, &HostRecord::CallRetries),
    TextField(1263, 255, &HostRecord::ScriptFileName),
    ZerosField<HostRecord>(1518, 2),
    TextField(1520, 60, &HostRecord::PhoneNumber),
    Int16Field(1580, &HostRecord::ModemMakeIndex),
    Int16Field(1582, &HostRecord::ModemModelIndex),
    TextField(1584, 30, &HostRecord::ModemMake),
    TextField(1614, 30, &HostRecord::ModemModel),
    TextField(1644, 30, &HostRecord::ResetCommand),
    TextField(1674, 60, &HostRecord::InitString),
    TextField(1734, 30, &HostRecord::AttentionCommand),
    TextField(1764, 30, &HostRecord::BusyResponse),
    TextField(1794, 30, &HostRecord::ConnectResponse),
    TextField(1824, 30, &HostRecord::DialPrefix),
    TextField(1854, 30, &HostRecord::HangUpCommand),
    TextField(1884, 30, &HostRecord::AnswerCommand),
    Int16Field(1914, &HostRecord::ComPortIndex),
    Int32Field(1916, &HostRecord::ModemMaxSpeed),
    Int16Field(1920, &HostRecord::SpeedIndex),
    Int16Field(1922, &HostRecord::DataBitsIndex),
    Int16Field(1924, &HostRecord::StopBitsIndex),
    Int16Field(1926, &HostRecord::ParityIndex),
    TextField(1928, 30, &HostRecord::TapiLocation),
    ZerosField<HostRecord>(1958, 2),
    TextField(1960, 30, &HostRecord::TapiDevice),
    ZerosField<HostRecord>(1990, 2),
    Int32Field(1992, &HostRecord::DialTimeout),
    Int16Field(1996, &HostRecord::DefaultDomain),
    Int16Field(1998, &HostRecord::WindowSizeIndex),
    Int16Field(2000, &HostRecord::PacketSizeIndex),
    TextField(2002, 60, &HostRecord::TcpHost),
    Int16Field(2062, &HostRecord::UucpPort),
    Int16Field(2064, &HostRecord::RasEntryIndex),
    TextField(2066, 30, &HostRecord::RasUser),
    TextField(2096, 50, &HostRecord::RasPassword),
    TextField(2146, 30, &HostRecord::RasEntry),
    Int16Field(2176, &HostRecord::NoActiveConnection),
    Int16Field(2178, &HostRecord::HostLookupTimeout),
    BlanksField<HostRecord>(2180, 112),
});
static_assert(FieldsCoverRecord(kHostRecordFields, HostRecord::kLength));

// HOSTSIDX.DB2, 194 bytes per entry; the layout is kHostIndexFields.
struct HostIndexEntry {
  static constexpr std::size_t kLength = 194;
  std::int16_t Active = 0;
  std::int16_t ReservedFlag = 0;  // always 0; in use only when 0
  std::int32_t OwnerRecord = 0;
  std::int32_t TargetRecord = 0;
  std::string HostSetupName;
  std::string MailDomain;
  std::int16_t Activated = 0;
  std::int16_t DefaultDomain = 0;
  bool InUse() const { return Active == -1 && ReservedFlag == 0; }
  std::string Encode() const;
  static HostIndexEntry Decode(const std::string& bytes);
  bool operator==(const HostIndexEntry&) const = default;
};

inline constexpr auto kHostIndexFields = std::to_array<RecordField<HostIndexEntry>>({
    Int16Field(0, &HostIndexEntry::Active),
    Int16Field(2, &HostIndexEntry::ReservedFlag),
    Int32Field(4, &HostIndexEntry::OwnerRecord),
    Int32Field(8, &HostIndexEntry::TargetRecord),
    TextField(12, 60, &HostIndexEntry::HostSetupName),
    TextField(72, 60, &HostIndexEntry::MailDomain),
    Int16Field(132, &HostIndexEntry::Activated),
    Int16Field(134, &HostIndexEntry::DefaultDomain),
    BlanksField<HostIndexEntry>(136, 58),
});
static_assert(FieldsCoverRecord(kHostIndexFields, HostIndexEntry::kLength));

// One row of the DomainTable: a host in use.
struct DomainRow {
  bool DefaultDomain = false;
  std::string HostSetupName, MailDomain, SpoolFolder, LocalUucpName, RemoteUucpName;
  std::int32_t RecordNumber = 0;
};

// The table of the process, rebuilt by LoadDomainTable.
std::vector<DomainRow>& DomainTable();
// 0 when done, else the number of the unexpected error.
int LoadDomainTable();
// Index entries naming a host in use with a non-empty mail domain.
int NoOfDomains();
// The row serving a mail domain (ignoring case), or nullptr; and the row of
// the default domain.
const DomainRow* FindDomainRow(const std::string& domain);
const DomainRow* DefaultDomainRow();

// What a host record's field left at 0 stands for: the host setup shows
// it, the transport run uses it (the retry time only shows: a stored 0
// waits 0); and the bound of the look-up.
inline constexpr int kDefaultUucpPort = 540;
inline constexpr int kDefaultLookupSeconds = 2;
inline constexpr int kMaxLookupSeconds = 30;
inline constexpr int kDefaultDialSeconds = 60;
inline constexpr int kDefaultRetrySeconds = 5;

// How a host is reached, as its record's ConnectUsing holds it. Every
// reader goes through ConnectKindOf, so a value no kind has is read the
// same way everywhere: as a modem, which is what the host setup shows and
// stores again for it.
enum class ConnectKind : std::int16_t {
  Modem = 0,
  TcpIp = 1,  // TCP/IP, after a dial-up where the host cannot be reached (RAS)
};
ConnectKind ConnectKindOf(const HostRecord& host);
void SetConnectKind(HostRecord& host, ConnectKind kind);
// "modem" or "tcp", as ravenpostctl names them; nullptr for another text.
const char* ConnectKindName(ConnectKind kind);
const ConnectKind* ConnectKindNamed(const std::string& name);

// Values shown for zero fields, and the lists behind the index fields.

// The host database with the main program's "current host".
class HostDb {
 public:
  HostRecord Current;
  HostIndexEntry CurrentIndexEntry;
  std::int32_t CurrentIndexPosition = 0;
  std::int32_t CurrentRecordNumber = 0;

  HostRecord LoadHostRecord(std::int32_t recordNumber);
  void LoadHostByIndex(std::int32_t position);
  void SaveHost();
  void UpdateHost();
  void DeleteHost(std::int32_t position);
  bool CheckHostExists(const std::string& setupName);
  bool CheckDefaultDomainExists();
  // Look-up by mail domain in the files (Dropgate): the record of the first
  // active entry serving the domain, or of the default domain.
  HostRecord FindHostByDomain(const std::string& domain);
  HostRecord FindDefaultDomainHost();

  // The host list: every entry naming a host in use, with its position.
  struct Listed {
    std::int32_t Position;
    HostIndexEntry Entry;
  };
  std::vector<Listed> HostList();
  // Fills CurrentIndexEntry from Current.
  void PrepareIndexEntry();
};

// `CreateHostSpoolFolder`: HostSpoolDir/name, or name1, name2 ... when
// taken; the path is returned even when creating failed (reported).
std::string CreateHostSpoolFolder(const std::string& remoteName);
// `RemoveHostSpoolFolder`: deletes the files and the folder.
void RemoveHostSpoolFolder(const std::string& path);

// The remote UUCP name becomes a folder name: not empty, no "/", not "."
// or "..".
bool ValidRemoteUucpName(const std::string& name);
// The script file name: no folder or drive part ("/", "\", ":"), not "."
// or "..". With a name lacking a ".", ".scp" is added.
bool ValidScriptFileName(const std::string& name);
std::string ScriptFileWithExtension(const std::string& name);

}  // namespace ravenpost

// The host database: HOSTS.DB2 (one HostRecord per remote UUCP host and
// the local mail domain served through it) and HOSTSIDX.DB2, its index, in
// InstallDir; the DomainTable built from them; the hosts' spool folders.
// Records are appended or rewritten in place, never reused; look-ups open,
// scan and close per call, deleting a file found empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravenpost {

inline constexpr const char* kHostFile = "HOSTS.DB2";
inline constexpr const char* kHostIndexFile = "HOSTSIDX.DB2";

// HOSTS.DB2, 2292 bytes per record.
struct HostRecord {
  static constexpr std::size_t kLength = 2292;
  std::int16_t Active = 0;             //    0   2  -1 in use, 1 deleted, 0 blank
  std::int32_t RecordNumber = 0;       //    2   4
  std::string SpoolFolder;             //    6 512
  std::string HostSetupName;           //  518  60
  std::string MailDomain;              //  578  60
  std::int16_t Activated = 0;          //  638   2
  std::int16_t ConnectUsing = 0;       //  640   2  0 modem, 1 TCP/IP (RAS)
  std::string LocalUucpName;           //  642  30
  std::string RemoteUucpName;          //  702  30
  std::string LoginName;               //  762  60
  std::string LoginPassword;           //  822  60  scrambled
  std::string UucpLogin;               //  882  60
  std::string UucpPassword;            //  942  60  scrambled
  std::int16_t UucpProtocol = 0;       // 1002   2
  std::int16_t RetryTime = 0;          // 1259   2
  std::int16_t CallRetries = 0;        // 1261   2
  std::string ScriptFileName;          // 1263 255
  std::string PhoneNumber;             // 1520  60
  std::int16_t ModemMakeIndex = 0;     // 1580   2
  std::int16_t ModemModelIndex = 0;    // 1582   2
  std::string ModemMake;               // 1584  30
  std::string ModemModel;              // 1614  30
  std::string ResetCommand;            // 1644  30
  std::string InitString;              // 1674  60
  std::string AttentionCommand;        // 1734  30
  std::string BusyResponse;            // 1764  30
  std::string ConnectResponse;         // 1794  30
  std::string DialPrefix;              // 1824  30
  std::string HangUpCommand;           // 1854  30
  std::string AnswerCommand;           // 1884  30
  std::int16_t ComPortIndex = 0;       // 1914   2
  std::int32_t ModemMaxSpeed = 0;      // 1916   4
  std::int16_t SpeedIndex = 0;         // 1920   2
  std::int16_t DataBitsIndex = 0;      // 1922   2
  std::int16_t StopBitsIndex = 0;      // 1924   2
  std::int16_t ParityIndex = 0;        // 1926   2
  std::string TapiLocation;            // 1928  30
  std::string TapiDevice;              // 1960  30
  std::int32_t DialTimeout = 0;        // 1992   4
  std::int16_t DefaultDomain = 0;      // 1996   2
  std::int16_t WindowSizeIndex = 0;    // 1998   2
  std::int16_t PacketSizeIndex = 0;    // 2000   2
  std::string TcpHost;                 // 2002  60
  std::int16_t UucpPort = 0;           // 2062   2
  std::int16_t RasEntryIndex = 0;      // 2064   2
  std::string RasUser;                 // 2066  30
  std::string RasPassword;             // 2096  50  scrambled
  std::string RasEntry;                // 2146  30
  std::int16_t NoActiveConnection = 0; // 2176   2  above 1 counts as 0
  std::int16_t HostLookupTimeout = 0;  // 2178   2  1..30
  std::string Encode() const;
  static HostRecord Decode(const std::string& bytes);
};

// HOSTSIDX.DB2, 194 bytes per entry.
struct HostIndexEntry {
  static constexpr std::size_t kLength = 194;
  std::int16_t Active = 0;         //   0  2
  std::int16_t ReservedFlag = 0;   //   2  2  always 0; in use only when 0
  std::int32_t OwnerRecord = 0;    //   4  4
  std::int32_t TargetRecord = 0;   //   8  4
  std::string HostSetupName;       //  12 60
  std::string MailDomain;          //  72 60
  std::int16_t Activated = 0;      // 132  2
  std::int16_t DefaultDomain = 0;  // 134  2
  bool InUse() const { return Active == -1 && ReservedFlag == 0; }
  std::string Encode() const;
  static HostIndexEntry Decode(const std::string& bytes);
};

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

// Values shown for zero fields, and the lists behind the index fields.
extern const std::vector<int> kPacketSizes;  // 32 .. 4096, indices 0..7
extern const std::vector<int> kWindowSizes;  // 1 .. 7, indices 0..6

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

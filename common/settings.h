// The process-wide copies of the stored settings and the routines that load
// and save them. Each program reads the values it needs; only the main
// program saves. A stored number outside its row's range is reported
// once in events.log and read as the row's default: one bad value never
// stops the store from being read.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ravenpost {

struct SettingsValues {
  // Application
  std::string InstallDir, ClientsDir, HostSpoolDir;
  short MaxMailFilesInBox = 50;
  // Environment
  bool ServersHidden = false;
  // General
  std::string MachineDomain, MachineIPAddress;
  std::string GlobalPassword;  // in the clear in memory; scrambled in the store
  std::string TimeZone = "GMT";
  std::string LocalDifferential = "+0000";  // always exactly 5 characters
  bool UseXpriorityField = false, UsePriorityInSubject = false;
  bool UserEmailRegistration = false, RemoteAdminAllowed = false;
  bool ScheduleActive = true;
  int UucpTimeout = 12;
  short UucpMaxResend = 500;
  bool UucpForceSendParams = false;
  // Logging
  bool MailLogging = false, UucpTransferLogg = false, SmtpPop3Logging = false, ScriptLogging = false;
  // UUCP call bounds and debug logs: stored like the rest, so a setup
  // without windows can switch the debug logs on (Logging) and bound what
  // a stalling or flooding neighbour may cost (General).
  bool UucpAdvancedLogging = false, UucpCommandLogging = false;
  int UucpProgressWindow = 300;  // seconds; 0: no progress floor
  int UucpProgressFloor = 2400;  // bytes of file data or commands per window
  int UucpMaxReceiveMB = 100;    // a received file beyond this is refused; 0: no limit
  int UucpSpoolReserveMB = 64;   // free space kept on the spool's file system; 0: none
  // Ports: read as 0..65535; a 16-bit signed field could not hold the
  // high ports a second installation or a test needs.
  unsigned short SmtpPort = 25, POP3Port = 110;
  // Seconds without a complete line or moving output after which a server
  // session is closed ("ServerIdleTimeout", General; outside 1 to 86400
  // reads as 600).
  int ServerIdleTimeout = 600;
  // Dropgate: clients that may send mail for remote hosts (General,
  // SmtpAllowedNetworks): CIDR networks separated by blanks or commas;
  // "local" is loopback and those networks of the machine's interfaces
  // that are private ranges. Stored empty it stays empty: nobody.
  std::string SmtpAllowedNetworks = "local";
  // Encrypted connections (both servers; the main program neither reads
  // nor saves them): implicit-TLS ports (Ports) and the PEM files
  // (General); TLS listens only when both files are set.
  unsigned short SmtpTlsPort = 465, POP3TlsPort = 995;
  std::string TlsCertificateFile, TlsKeyFile;
  // Dropgate signals each stored message and the main program sorts soon
  // after ("SortOnArrival", General); off leaves local mail to the
  // once-a-minute sorting.
  bool SortOnArrival = true;
  // Seconds a serial device stays closed before it opens again, so a
  // modem sees the DTR drop as a hang-up ("ModemReopenDelay", Ports; at
  // most 60 are waited).
  int ModemReopenDelay = 1;
  // Set by LoadSettings: the stored InstallDir is empty.
  bool NewInstallation = false;
};

SettingsValues& Settings();

// ---- The settings table ----
// One row per stored setting: where it lives, its default, the member that
// holds it, how its text reads, and who reads and writes it. LoadSettings,
// SaveSettings, the servers' readers and ravenpostctl get/set all walk it.

// Which programs read a setting.
enum SettingReaders : unsigned {
  kReadByMain = 1,
  kReadBySmtp = 2,
  kReadByPop3 = 4,
  kReadByPop3AtStart = 8,  // Pickgate at start only, not on reload
};

enum class SettingKind {
  kText,           // as stored
  kFive,           // exactly five characters, cut or padded with blanks
  kScrambled,      // stored scrambled, held in the clear
  kFlag,           // "0"/"1"; any non-zero number reads as on
  kNumber16,       // leading number, 16 bits
  kNumber32,       // leading number, 32 bits
  kCount,          // leading number, 0 .. INT32_MAX
  kPort,           // 0 .. 65535 stored (0: a free port), 1 .. 65535 typed
  kIdleSeconds,    // 1 .. 86400
  kTextBlankKept,  // as stored; stored blank it stays blank, only a missing value reads as the default
};
// The numbers a kind takes; a stored number outside them reads as the
// row's default. False for the kinds that are no number.
struct SettingRange {
  long long Low, High;
};
bool RangeOf(SettingKind kind, SettingRange* range);

using SettingMember = std::variant<std::monostate, std::string SettingsValues::*, bool SettingsValues::*,
                                   short SettingsValues::*, int SettingsValues::*, unsigned short SettingsValues::*>;

struct SettingDef {
  const char* section;
  const char* name;
  const char* defaultValue;
  SettingKind kind;
  SettingMember member;  // monostate: read where it is used (window state, scramble key)
  bool secret;           // never shown by ravenpostctl get
  unsigned readers;      // SettingReaders
  bool savedByMain;      // written by SaveSettings
};

std::span<const SettingDef> SettingsTable();
// "Name" (ignoring case) or "Section/Name"; nullptr when not in the table.
const SettingDef* FindSettingDef(std::string_view text);
// The member's value as SaveSettings stores it (scrambled, cut ...), and
// the stored text read into the member by the row's rules.
std::string StoredText(const SettingDef& def, const SettingsValues& values);
void ReadIntoMember(const SettingDef& def, SettingsValues& values);
// The row's stored text as its kind reads it, before any conversion (what
// ravenpostctl get shows).
std::string ReadRowText(const SettingDef& def);
// What `ravenpostctl set` and the windows may store in a row, as typed:
// a whole number within the row's range, a text without control
// characters. The refusal names the setting and its limit.
std::string CheckSettingText(const SettingDef& def, const std::string& text);
// ---- end of the settings table ----

// Setting readers with the store's rules (default, leading number, flags).
std::string ReadText(const char* section, const char* name, const char* defaultValue);
bool ReadFlag(const char* section, const char* name, const char* defaultValue);
short ReadNumber16(const char* section, const char* name, const char* defaultValue);
bool WriteFlag(const char* section, const char* name, bool value);  // false: not stored
// The same by the row's name ("Ports/RasPeersFolder"), for rows read where
// they are used; empty for a name the table does not have.
std::string ReadRowText(std::string_view text);

// Held as exactly five characters: cut, or padded with blanks.
std::string FiveCharacters(const std::string& text);

// `LoadSettings` of the main program (every value it reads, in table order).
void LoadSettings();

// What SaveSettings could not store: the "Section/Name" of each value that
// did not reach the store (every value is tried). True when all did.
struct SettingsSaved {
  std::vector<std::string> NotStored;
  explicit operator bool() const { return NotStored.empty(); }
  // "Cannot write the settings store <path> (not stored: General/TimeZone, ...)"
  std::string Message() const;
};
// `SaveSettings`: writes every value the main program saves, then calls the
// hook installed with SetSettingsSavedHook (the servers' reload signal). A
// value that could not be written is logged and named in the result.
SettingsSaved SaveSettings();
void SetSettingsSavedHook(std::function<void()> hook);

// The values a server reads at start (`atStart`) and on reload:
// kReadBySmtp for Dropgate, kReadByPop3 for Pickgate.
void ReadServerSettings(SettingReaders server, bool atStart);

// The key passed to ScramblePassword: setting "ScrambleKey" (General),
// default the built-in 47-character key.
std::string ScrambleKey();
const std::string& BuiltInScrambleKey();

}  // namespace ravenpost

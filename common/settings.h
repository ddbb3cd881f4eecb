// The process-wide copies of the stored settings and the routines that load
// and save them. Each program reads the values it needs; only the main
// program saves. A number too large for its 16-bit field makes the load
// fail with FileError(6, "Overflow"), as a stored value out of range must
// not be silently cut.
#pragma once

#include <functional>
#include <string>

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
  int UucpProgressWindow = 300;    // seconds; 0: no progress floor
  int UucpProgressFloor = 2400;    // bytes of file data or commands per window
  int UucpMaxReceiveMB = 100;      // a received file beyond this is refused; 0: no limit
  int UucpSpoolReserveMB = 64;     // free space kept on the spool's file system; 0: none
  // Ports: read as 0..65535; a 16-bit signed field could not hold the
  // high ports a second installation or a test needs.
  unsigned short SmtpPort = 25, POP3Port = 110;
  // Seconds without a complete line or moving output after which a server
  // session is closed ("ServerIdleTimeout", General; outside 1 to 86400
  // reads as 600).
  int ServerIdleTimeout = 600;
  // Dropgate: clients that may send mail for remote hosts (General,
  // SmtpAllowedNetworks): CIDR networks separated by blanks or commas;
  // "local" is loopback and the networks of the machine's interfaces.
  std::string SmtpAllowedNetworks = "local";
  // Encrypted connections (both servers; the main program neither reads
  // nor saves them): implicit-TLS ports (Ports) and the PEM files
  // (General); TLS listens only when both files are set.
  unsigned short SmtpTlsPort = 465, POP3TlsPort = 995;
  std::string TlsCertificateFile, TlsKeyFile;
  // Set by LoadSettings: the stored InstallDir is empty.
  bool NewInstallation = false;
};

SettingsValues& Settings();

// Setting readers with the store's rules (default, leading number, flags).
std::string ReadText(const char* section, const char* name, const char* defaultValue);
bool ReadFlag(const char* section, const char* name, const char* defaultValue);
short ReadNumber16(const char* section, const char* name, const char* defaultValue);
bool WriteFlag(const char* section, const char* name, bool value);  // false: not stored

// Held as exactly five characters: cut, or padded with blanks.
std::string FiveCharacters(const std::string& text);

// `LoadSettings` of the main program (every value, in the stored order).
void LoadSettings();
// `SaveSettings`: writes every value, then calls the hook installed with
// SetSettingsSavedHook (the servers' reload signal). False, with an error
// log line, when a value could not be written.
bool SaveSettings();
void SetSettingsSavedHook(std::function<void()> hook);

// The values each server reads at start and on reload.
void ReadDropgateSettings();
void ReadPickgateSettings(bool atStart);

// The key passed to ScramblePassword: setting "ScrambleKey" (General),
// default the built-in 47-character key.
std::string ScrambleKey();
const std::string& BuiltInScrambleKey();

}  // namespace ravenpost

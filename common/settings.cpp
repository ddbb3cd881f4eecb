// LoadSettings/SaveSettings and the servers' readers, over the
// configuration store. Order of reads and writes follows the stored order
// so a trace of the store reads the same in every program.
#include "common/settings.h"

#include "common/config.h"
#include "common/fileio.h"
#include "common/logs.h"
#include "common/scramble.h"

#include <algorithm>
#include <cstdint>

namespace ravenpost {

namespace {

std::function<void()> gSavedHook;

// Our own key: any fixed 47 characters do, as long as every program of an
// installation uses the same one.
const std::string kBuiltInKey = "Raven-post:7Kq#v2Lw9Xe4Zb!Tn8Jr6Hs3Pd5Ym1Uc0Gf%";

bool WriteText(const char* section, const char* name, const std::string& value) {
  return WriteSetting(kApplication, section, name, value);
}

unsigned short ReadPort(const char* name, const char* defaultValue) {
  long long v = LeadingNumber(ReadSetting(kApplication, "Ports", name, defaultValue));
  if (v < 0 || v > 65535) throw FileError(kErrOverflow, ErrorText(kErrOverflow));
  return static_cast<unsigned short>(v);
}

// The values every program reads first, in the stored order.
void ReadShared(SettingsValues& s) {
  s.ServersHidden = ReadFlag("Environment", "ServersHidden", "0");
  s.InstallDir = ReadText("Application", "InstallDir", "");
  s.ClientsDir = ReadText("Application", "ClientsDir", "");
  s.HostSpoolDir = ReadText("Application", "HostSpoolDir", "");
  s.MachineDomain = ReadText("General", "MachineDomain", "");
  s.MachineIPAddress = ReadText("General", "MachineIPAddress", "");
}

std::string ReadGlobalPassword() {
  return ScramblePassword("D", ScrambleKey(), ReadText("General", "GlobalPassword", ""));
}

int ReadIdleTimeout() {
  long long v = LeadingNumber(ReadText("General", "ServerIdleTimeout", "600"));
  return v < 1 || v > 86400 ? 600 : static_cast<int>(v);
}

// ---- UUCP call bounds and debug logs ----
// A count that is negative or absurd reads as 0 (off) or as the largest
// value, never as an overflow: these settings only ever bound a call.
int ReadCount(const char* section, const char* name, const char* defaultValue) {
  long long v = LeadingNumber(ReadText(section, name, defaultValue));
  return static_cast<int>(std::clamp<long long>(v, 0, INT32_MAX));
}

void ReadUucpBounds(SettingsValues& s) {
  s.UucpCommandLogging = ReadFlag("Logging", "UucpCommandLogging", "0");
  s.UucpAdvancedLogging = ReadFlag("Logging", "UucpAdvancedLogging", "0");
  s.UucpProgressWindow = ReadCount("General", "UucpProgressWindow", "300");
  s.UucpProgressFloor = ReadCount("General", "UucpProgressFloor", "2400");
  s.UucpMaxReceiveMB = ReadCount("General", "UucpMaxReceiveMB", "100");
  s.UucpSpoolReserveMB = ReadCount("General", "UucpSpoolReserveMB", "64");
}

// False when a value could not be written; every value is tried.
bool WriteUucpBounds(const SettingsValues& s) {
  bool stored = WriteFlag("Logging", "UucpCommandLogging", s.UucpCommandLogging);
  stored = WriteFlag("Logging", "UucpAdvancedLogging", s.UucpAdvancedLogging) && stored;
  stored = WriteText("General", "UucpProgressWindow", std::to_string(s.UucpProgressWindow)) && stored;
  stored = WriteText("General", "UucpProgressFloor", std::to_string(s.UucpProgressFloor)) && stored;
  stored = WriteText("General", "UucpMaxReceiveMB", std::to_string(s.UucpMaxReceiveMB)) && stored;
  return WriteText("General", "UucpSpoolReserveMB", std::to_string(s.UucpSpoolReserveMB)) && stored;
}
// ---- end of UUCP call bounds ----

void ReadTlsFiles(SettingsValues& s) {
  s.TlsCertificateFile = ReadText("General", "TlsCertificateFile", "");
  s.TlsKeyFile = ReadText("General", "TlsKeyFile", "");
}

}  // namespace

SettingsValues& Settings() {
  static SettingsValues values;
  return values;
}

std::string ReadText(const char* section, const char* name, const char* defaultValue) {
  return ReadSetting(kApplication, section, name, defaultValue);
}

bool ReadFlag(const char* section, const char* name, const char* defaultValue) {
  return LeadingNumber(ReadText(section, name, defaultValue)) != 0;
}

short ReadNumber16(const char* section, const char* name, const char* defaultValue) {
  return LeadingNumber16(ReadText(section, name, defaultValue));
}

bool WriteFlag(const char* section, const char* name, bool value) { return WriteText(section, name, value ? "1" : "0"); }

std::string FiveCharacters(const std::string& text) {
  std::string out = text.substr(0, 5);
  out.resize(5, ' ');
  return out;
}

const std::string& BuiltInScrambleKey() { return kBuiltInKey; }

std::string ScrambleKey() { return ReadSetting(kApplication, "General", "ScrambleKey", kBuiltInKey); }

void LoadSettings() {
  SettingsValues& s = Settings();
  ReadShared(s);
  s.GlobalPassword = ReadGlobalPassword();
  s.TimeZone = ReadText("General", "TimeZone", "GMT");
  s.LocalDifferential = FiveCharacters(ReadText("General", "LocalDifferential", "+0000"));
  s.UseXpriorityField = ReadFlag("General", "UseXpriorityField", "0");
  s.UsePriorityInSubject = ReadFlag("General", "UsePriorityInSubject", "0");
  s.UserEmailRegistration = ReadFlag("General", "UserEmailRegistration", "0");
  s.RemoteAdminAllowed = ReadFlag("General", "RemoteAdminAllowed", "0");
  s.ScheduleActive = ReadFlag("General", "ScheduleActive", "1");
  {
    long long t = LeadingNumber(ReadText("General", "UucpTimeout", "12"));
    if (t < INT32_MIN || t > INT32_MAX) throw FileError(kErrOverflow, ErrorText(kErrOverflow));
    s.UucpTimeout = static_cast<int>(t);
  }
  s.UucpMaxResend = ReadNumber16("General", "UucpMaxResend", "500");
  s.UucpForceSendParams = ReadFlag("General", "UucpForceSendParams", "0");
  s.MailLogging = ReadFlag("Logging", "MailLogging", "0");
  s.UucpTransferLogg = ReadFlag("Logging", "UucpTransferLogg", "0");
  s.SmtpPop3Logging = ReadFlag("Logging", "SmtpPop3Logging", "0");
  s.ScriptLogging = ReadFlag("Logging", "ScriptLogging", "0");
  s.SmtpPort = ReadPort("SmtpPort", "25");
  s.POP3Port = ReadPort("POP3Port", "110");
  ReadUucpBounds(s);
  s.NewInstallation = s.InstallDir.empty();
}

bool SaveSettings() {
  const SettingsValues& s = Settings();
  // Every value is tried; one that could not be written fails the save.
  bool stored = true;
  auto text = [&](const char* section, const char* name, const std::string& value) {
    stored = WriteText(section, name, value) && stored;
  };
  auto flag = [&](const char* section, const char* name, bool value) { text(section, name, value ? "1" : "0"); };
  flag("Environment", "ServersHidden", s.ServersHidden);
  text("Application", "InstallDir", s.InstallDir);
  text("Application", "ClientsDir", s.ClientsDir);
  text("Application", "HostSpoolDir", s.HostSpoolDir);
  text("General", "MachineDomain", s.MachineDomain);
  text("General", "MachineIPAddress", s.MachineIPAddress);
  text("General", "GlobalPassword", ScramblePassword("E", ScrambleKey(), s.GlobalPassword));
  text("General", "TimeZone", s.TimeZone);
  text("General", "LocalDifferential", FiveCharacters(s.LocalDifferential));
  flag("General", "UseXpriorityField", s.UseXpriorityField);
  flag("General", "UsePriorityInSubject", s.UsePriorityInSubject);
  flag("General", "UserEmailRegistration", s.UserEmailRegistration);
  flag("General", "RemoteAdminAllowed", s.RemoteAdminAllowed);
  flag("General", "ScheduleActive", s.ScheduleActive);
  flag("Logging", "MailLogging", s.MailLogging);
  flag("Logging", "UucpTransferLogg", s.UucpTransferLogg);
  flag("Logging", "SmtpPop3Logging", s.SmtpPop3Logging);
  flag("Logging", "ScriptLogging", s.ScriptLogging);
  text("Ports", "SmtpPort", std::to_string(s.SmtpPort));
  text("Ports", "POP3Port", std::to_string(s.POP3Port));
  stored = WriteUucpBounds(s) && stored;
  if (!stored)
    ReportError(kErrPathAccess, "Proc:SaveSettings", "Settings not stored in " + RegistryPath(), "Ravenpost continues...");
  if (gSavedHook) gSavedHook();
  return stored;
}

void SetSettingsSavedHook(std::function<void()> hook) { gSavedHook = std::move(hook); }

void ReadDropgateSettings() {
  SettingsValues& s = Settings();
  ReadShared(s);
  s.UseXpriorityField = ReadFlag("General", "UseXpriorityField", "0");
  s.UsePriorityInSubject = ReadFlag("General", "UsePriorityInSubject", "0");
  s.SmtpPop3Logging = ReadFlag("Logging", "SmtpPop3Logging", "0");
  s.SmtpPort = ReadPort("SmtpPort", "25");
  // Dropgate's own: the main program neither reads nor saves it.
  s.SmtpAllowedNetworks = ReadText("General", "SmtpAllowedNetworks", "local");
  s.ServerIdleTimeout = ReadIdleTimeout();
  s.SmtpTlsPort = ReadPort("SmtpTlsPort", "465");
  ReadTlsFiles(s);
}

void ReadPickgateSettings(bool atStart) {
  SettingsValues& s = Settings();
  ReadShared(s);
  s.GlobalPassword = ReadGlobalPassword();
  s.SmtpPop3Logging = ReadFlag("Logging", "SmtpPop3Logging", "0");
  s.POP3Port = ReadPort("POP3Port", "110");
  s.ServerIdleTimeout = ReadIdleTimeout();
  s.POP3TlsPort = ReadPort("POP3TlsPort", "995");
  ReadTlsFiles(s);
  if (atStart) s.MaxMailFilesInBox = ReadNumber16("Application", "MaxMailFilesInBox", "50");
}

}  // namespace ravenpost

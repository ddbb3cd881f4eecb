// LoadSettings/SaveSettings, the servers' readers and the look-up of
// ravenpostctl, all walking one table. Reads and writes follow the table's
// order so a trace of the store reads the same in every program.
#include "common/settings.h"

#include "common/config.h"
#include "common/fieldcheck.h"
#include "common/fileio.h"
#include "common/logs.h"
#include "common/scramble.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <set>

namespace ravenpost {

namespace {

// Converts settings between their stored text and the typed members of one SettingsValues per
// process. ReadIntoMember and StoredText are the two opposite halves, each steered by the row's
// kind and member type, and the load and save routines merely choose which rows to pass to them.
// The scrambled password also depends on ScrambleKey, which is itself read from the store. After
// saving, the hook held here is called so that others can react to the new values.
std::function<void()> gSavedHook;

// Our own key: any fixed 47 characters do, as long as every program of an
// installation uses the same one.
constexpr const char* kBuiltInKeyText = "Raven-post:7Kq#v2Lw9Xe4Zb!Tn8Jr6Hs3Pd5Ym1Uc0Gf%";
// Built from the same constant as the ScrambleKey row's default, so the table and the ScrambleKey
// function cannot disagree about the fallback.
const std::string kBuiltInKey = kBuiltInKeyText;

using K = SettingKind;
using V = SettingsValues;
// These are bits, so a row can name several readers with "|", and a load routine picks its rows
// with a single mask test.
constexpr unsigned M = kReadByMain, S = kReadBySmtp, P = kReadByPop3;
// Marks a row that has no member: loading passes over it and saving never writes it, so the stored
// value stays untouched by both.
constexpr std::monostate kElsewhere{};

// In the stored order. A new setting is a member of SettingsValues with its
// default and one row here; the default must match the member's initial
// value (a test holds them together). A row without a member is read where
// it is used and only known to ravenpostctl get/set.
// clang-format off
const SettingDef kTable[] = {
    // section       name                     default  kind            member                      secret readers  saved
    {"Environment", "ServersHidden",          "0",     K::kFlag,       &V::ServersHidden,          false, M | S | P, true},
    {"Application", "InstallDir",             "",      K::kText,       &V::InstallDir,             false, M | S | P, true},
    {"Application", "ClientsDir",             "",      K::kText,       &V::ClientsDir,             false, M | S | P, true},
    {"Application", "HostSpoolDir",           "",      K::kText,       &V::HostSpoolDir,           false, M | S | P, true},
    {"General",     "MachineDomain",          "",      K::kText,       &V::MachineDomain,          false, M | S | P, true},
    {"General",     "MachineIPAddress",       "",      K::kText,       &V::MachineIPAddress,       false, M | S | P, true},
    {"General",     "GlobalPassword",         "",      K::kScrambled,  &V::GlobalPassword,         true,  M | P,     true},
    {"General",     "TimeZone",               "GMT",   K::kText,       &V::TimeZone,               false, M,         true},
    {"General",     "LocalDifferential",      "+0000", K::kFive,       &V::LocalDifferential,      false, M,         true},
    {"General",     "UseXpriorityField",      "0",     K::kFlag,       &V::UseXpriorityField,      false, M | S,     true},
    {"General",     "UsePriorityInSubject",   "0",     K::kFlag,       &V::UsePriorityInSubject,   false, M | S,     true},
    {"General",     "UserEmailRegistration",  "0",     K::kFlag,       &V::UserEmailRegistration,  false, M,         true},
    {"General",     "RemoteAdminAllowed",     "0",     K::kFlag,       &V::RemoteAdminAllowed,     false, M,         true},
    {"General",     "ScheduleActive",         "1",     K::kFlag,       &V::ScheduleActive,         false, M,         true},
    // Only read: no window writes them.
    {"General",     "UucpTimeout",            "12",    K::kNumber32,   &V::UucpTimeout,            false, M,         false},
    {"General",     "UucpMaxResend",          "500",   K::kNumber16,   &V::UucpMaxResend,          false, M,         false},
    {"General",     "UucpForceSendParams",    "0",     K::kFlag,       &V::UucpForceSendParams,    false, M,         false},
    {"Ports",       "ModemReopenDelay",       "1",     K::kCount,      &V::ModemReopenDelay,       false, M,         false},
    {"Logging",     "MailLogging",            "0",     K::kFlag,       &V::MailLogging,            false, M,         true},
    {"Logging",     "UucpTransferLogg",       "0",     K::kFlag,       &V::UucpTransferLogg,       false, M,         true},
    {"Logging",     "SmtpPop3Logging",        "0",     K::kFlag,       &V::SmtpPop3Logging,        false, M | S | P, true},
    {"Logging",     "ScriptLogging",          "0",     K::kFlag,       &V::ScriptLogging,          false, M,         true},
    {"Ports",       "SmtpPort",               "25",    K::kPort,       &V::SmtpPort,               false, M | S,     true},
    {"Ports",       "POP3Port",               "110",   K::kPort,       &V::POP3Port,               false, M | P,     true},
    // Calls: debug logs, the progress floor, received-file limits.
    {"Logging",     "UucpCommandLogging",     "0",     K::kFlag,       &V::UucpCommandLogging,     false, M,         true},
    {"Logging",     "UucpAdvancedLogging",    "0",     K::kFlag,       &V::UucpAdvancedLogging,    false, M,         true},
    {"General",     "UucpProgressWindow",     "300",   K::kCount,      &V::UucpProgressWindow,     false, M,         true},
    {"General",     "UucpProgressFloor",      "2400",  K::kCount,      &V::UucpProgressFloor,      false, M,         true},
    {"General",     "UucpMaxReceiveMB",       "100",   K::kCount,      &V::UucpMaxReceiveMB,       false, M,         true},
    {"General",     "UucpSpoolReserveMB",     "64",    K::kCount,      &V::UucpSpoolReserveMB,     false, M,         true},
    // The main program sorts soon after Dropgate stores a message.
    {"General",     "SortOnArrival",          "1",     K::kFlag,       &V::SortOnArrival,          false, M,         true},
    // The servers' own: the main program neither reads nor saves them.
    {"General",     "SmtpAllowedNetworks",    "local", K::kTextBlankKept, &V::SmtpAllowedNetworks, false, S,         false},
    {"General",     "ServerIdleTimeout",      "600",   K::kIdleSeconds,&V::ServerIdleTimeout,      false, S | P,     false},
    {"Ports",       "SmtpTlsPort",            "465",   K::kPort,       &V::SmtpTlsPort,            false, S,         false},
    {"Ports",       "POP3TlsPort",            "995",   K::kPort,       &V::POP3TlsPort,            false, P,         false},
    // The key file's path is no secret; the key in it is kept 0600.
    {"General",     "TlsCertificateFile",     "",      K::kText,       &V::TlsCertificateFile,     false, S | P,     false},
    {"General",     "TlsKeyFile",             "",      K::kText,       &V::TlsKeyFile,             false, S | P,     false},
    // Written once ("100") by the first installation's folders.
    {"Application", "MaxMailFilesInBox",      "50",    K::kNumber16,   &V::MaxMailFilesInBox,      false, kReadByPop3AtStart, false},
    // Read where they are used.
    {"Environment", "WindowState",            "0",     K::kNumber16,   kElsewhere,                 false, M,         false},
    {"General",     "ScrambleKey",            kBuiltInKeyText, K::kText, kElsewhere,               true,  M | P,     false},
    // The device of serial port n, read when the port opens.
    {"Ports",       "ComDevice1",             "/dev/ttyS0", K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "ComDevice2",             "/dev/ttyS1", K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "ComDevice3",             "/dev/ttyS2", K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "ComDevice4",             "/dev/ttyS3", K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "ComDevice5",             "/dev/ttyS4", K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "ComDevice6",             "/dev/ttyS5", K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "ComDevice7",             "/dev/ttyS6", K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "ComDevice8",             "/dev/ttyS7", K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "ComDevice9",             "/dev/ttyS8", K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "ComDevice10",            "/dev/ttyS9", K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "ComDevice11",            "/dev/ttyS10", K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "ComDevice12",            "/dev/ttyS11", K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "ComDevice13",            "/dev/ttyS12", K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "ComDevice14",            "/dev/ttyS13", K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "ComDevice15",            "/dev/ttyS14", K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "ComDevice16",            "/dev/ttyS15", K::kText,       kElsewhere,                 false, M,         false},
    // The dial-up layer: where its entries are, and how it dials and hangs up.
    {"Ports",       "RasPeersFolder",         "/etc/ppp/peers", K::kText,   kElsewhere,                 false, M,         false},
    {"Ports",       "RasDialCommand",         "pon",   K::kText,       kElsewhere,                 false, M,         false},
    {"Ports",       "RasHangUpCommand",       "poff",  K::kText,       kElsewhere,                 false, M,         false},
};
// clang-format on

std::string Format(long long v) { return std::to_string(v); }

// A value out of range is read again at every reload: it is told once.
void ReportOutOfRange(const SettingDef& def, const std::string& text, const SettingRange& range) {
  static std::mutex lock;
  static std::set<std::string> told;
  const std::string key = std::string(def.section) + "/" + def.name;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!told.insert(key + "=" + text).second) return;
  }
  LogEvent("Setting " + key + ": the stored value " + text + " is outside " + Format(range.Low) + " to " +
           Format(range.High) + " and is read as " + def.defaultValue);
}

}  // namespace

// Created on the first call with the defaults from the struct. Settings that a program does not
// read stay at those defaults, so a value here is not proof of what the store holds.
SettingsValues& Settings() {
  static SettingsValues values;
  return values;
}

std::span<const SettingDef> SettingsTable() { return kTable; }

// "general/timezone" is split at the slash and both parts must match, ignoring case. Without a
// slash, or with nothing before it, the first row with that name wins, so names should stay unique
// across sections. The pointer refers to the static table and stays valid.
const SettingDef* FindSettingDef(std::string_view text) {
  std::size_t slash = text.find('/');
  std::string_view section = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  for (const SettingDef& d : kTable)
    if (EqualsNoCase(d.name, name) && (section.empty() || EqualsNoCase(d.section, section))) return &d;
  return nullptr;
}

// The visit selects the branch by the member's type at compile time, and the row's kind then
// refines the string case. A new member type in the variant that is not a number needs its own
// branch before the last one.
std::string StoredText(const SettingDef& def, const SettingsValues& values) {
  return std::visit(
      [&](auto member) -> std::string {
        using T = decltype(member);
        if constexpr (std::is_same_v<T, std::monostate>) {
          // There is no member to read, so the caller gets the table's default, which may differ
          // from the value in the store.
          return def.defaultValue;
        } else if constexpr (std::is_same_v<T, std::string SettingsValues::*>) {
          const std::string& v = values.*member;
          if (def.kind == SettingKind::kFive) return FiveCharacters(v);
          // Each call draws a new random start byte, so the stored text usually changes even when
          // the password does not. Comparing stored texts therefore does not show whether the
          // password was changed.
          if (def.kind == SettingKind::kScrambled) return ScramblePassword("E", ScrambleKey(), v);
          return v;
        } else if constexpr (std::is_same_v<T, bool SettingsValues::*>) {
          return values.*member ? "1" : "0";
        } else {
          return Format(values.*member);
        }
      },
      def.member);
}

std::string ReadRowText(const SettingDef& def) {
  if (def.kind == SettingKind::kTextBlankKept)
    return ReadSettingBlankKept(kApplication, def.section, def.name, def.defaultValue);
  return ReadSetting(kApplication, def.section, def.name, def.defaultValue);
}

bool RangeOf(SettingKind kind, SettingRange* range) {
  switch (kind) {
    case SettingKind::kNumber16: *range = {INT16_MIN, INT16_MAX}; return true;
    case SettingKind::kNumber32: *range = {INT32_MIN, INT32_MAX}; return true;
    case SettingKind::kCount: *range = {0, INT32_MAX}; return true;
    case SettingKind::kPort: *range = {0, 65535}; return true;
    case SettingKind::kIdleSeconds: *range = {1, 86400}; return true;
    default: return false;
  }
}

std::string CheckSettingText(const SettingDef& def, const std::string& text) {
  SettingRange range{};
  if (RangeOf(def.kind, &range)) {
    // A stored 0 lets the system choose a free port (the tests' servers);
    // typed, a port is one a client can be told.
    if (def.kind == SettingKind::kPort) range.Low = 1;
    return CheckNumberText(def.name, text, range.Low, range.High);
  }
  // Any whole number reads as on or off.
  if (def.kind == SettingKind::kFlag && !CheckNumberText(def.name, text, INT32_MIN, INT32_MAX).empty())
    return "The '" + std::string(def.name) + "' must be a whole number: 0 for off, 1 for on!";
  if (def.kind == SettingKind::kFlag) return {};
  return CheckPlainText(def.name, text);
}

void ReadIntoMember(const SettingDef& def, SettingsValues& values) {
  if (std::holds_alternative<std::monostate>(def.member)) return;
  std::string text = ReadRowText(def);
  long long n = LeadingNumber(text);
  SettingRange range{};
  if (RangeOf(def.kind, &range) && (n < range.Low || n > range.High)) {
    ReportOutOfRange(def, text, range);
    text = def.defaultValue;
    n = LeadingNumber(text);
  }
  const long long number = n;
  std::visit(
      [&](auto member) {
        using T = decltype(member);
        if constexpr (std::is_same_v<T, std::string SettingsValues::*>) {
          if (def.kind == SettingKind::kFive) values.*member = FiveCharacters(text);
          else if (def.kind == SettingKind::kScrambled) values.*member = ScramblePassword("D", ScrambleKey(), text);
          else values.*member = text;
        } else if constexpr (std::is_same_v<T, bool SettingsValues::*>) {
          values.*member = n != 0;
        } else if constexpr (!std::is_same_v<T, std::monostate>) {
          using Held = std::remove_reference_t<decltype(values.*member)>;
          values.*member = static_cast<Held>(number);
        }
      },
      def.member);
}

std::string ReadText(const char* section, const char* name, const char* defaultValue) {
  return ReadSetting(kApplication, section, name, defaultValue);
}

std::string ReadRowText(std::string_view text) {
  const SettingDef* def = FindSettingDef(text);
  return def != nullptr ? ReadRowText(*def) : std::string();
}

// Shares ReadText's path to the store, so a missing value is decided by the default text: "1"
// gives true and "0" gives false.
bool ReadFlag(const char* section, const char* name, const char* defaultValue) {
  return LeadingNumber(ReadText(section, name, defaultValue)) != 0;
}

short ReadNumber16(const char* section, const char* name, const char* defaultValue) {
  return LeadingNumber16(ReadText(section, name, defaultValue));
}

// Writes the two texts that ReadFlag tells apart. It changes the store alone; a matching member of
// Settings() keeps its old value until it is set or loaded again.
bool WriteFlag(const char* section, const char* name, bool value) {
  return WriteSetting(kApplication, section, name, value ? "1" : "0");
}

// "+1" becomes "+1" followed by three blanks, "+00000" becomes "+0000", and an empty text becomes
// five blanks.
std::string FiveCharacters(const std::string& text) {
  std::string out = text.substr(0, 5);
  out.resize(5, ' ');
  return out;
}

const std::string& BuiltInScrambleKey() { return kBuiltInKey; }

// Read from the store on every call, so a changed key takes effect at once. A password scrambled
// under the earlier key then no longer unscrambles to the same text, so it has to be saved again
// after a key change.
std::string ScrambleKey() { return ReadSetting(kApplication, "General", "ScrambleKey", kBuiltInKey); }

// Loads into the live values row by row, not into a copy, so an overflow in one row leaves a
// mixture of new and old values. The servers' own rows lack the main program's bit and are passed
// over.
void LoadSettings() {
  SettingsValues& s = Settings();
  for (const SettingDef& d : kTable)
    if ((d.readers & kReadByMain) != 0) ReadIntoMember(d, s);
  // Must follow the loop, since it judges the InstallDir that was just read.
  s.NewInstallation = s.InstallDir.empty();
}

// Meant for a failed save: with two names it ends in "(not stored: General/TimeZone,
// Ports/SmtpPort)", while an empty list would leave nothing after the colon.
std::string SettingsSaved::Message() const {
  std::string text = "Cannot write the settings store " + RegistryPath() + " (not stored:";
  for (std::size_t i = 0; i < NotStored.size(); ++i) text += (i == 0 ? " " : ", ") + NotStored[i];
  return text + ")";
}

SettingsSaved SaveSettings() {
  const SettingsValues& s = Settings();
  SettingsSaved saved;
  // Every value is tried; each one that could not be written is named.
  for (const SettingDef& d : kTable) {
    // The second test matters if a row without a member were ever marked as saved: StoredText
    // would return the default, and that would overwrite the real stored value.
    if (!d.savedByMain || std::holds_alternative<std::monostate>(d.member)) continue;
    if (!WriteSetting(kApplication, d.section, d.name, StoredText(d, s)))
      saved.NotStored.push_back(std::string(d.section) + "/" + d.name);
  }
  // The result converts to true when nothing is missing, so this reports once for the whole save,
  // naming all failed values together instead of logging each one.
  if (!saved) ReportError(kErrPathAccess, "Proc:SaveSettings", saved.Message(), "Ravenpost continues...");
  // Called after the last write, so a program told to reload finds the complete set. It also runs
  // after a partial failure, because the other values may have changed. Without an installed hook
  // nothing is called.
  if (gSavedHook) gSavedHook();
  return saved;
}

// Holds one hook at a time: a second call replaces the first, and an empty function turns the
// notification off.
void SetSettingsSavedHook(std::function<void()> hook) { gSavedHook = std::move(hook); }

void ReadServerSettings(SettingReaders server, bool atStart) {
  SettingsValues& s = Settings();
  unsigned wanted = server;
  // On start the mask becomes 4 | 8 = 12, which adds the MaxMailFilesInBox row. A reload uses 4
  // alone, so that limit keeps its starting value until the server is restarted.
  if (atStart && server == kReadByPop3) wanted |= kReadByPop3AtStart;
  for (const SettingDef& d : kTable)
    if ((d.readers & wanted) != 0) ReadIntoMember(d, s);
}

}  // namespace ravenpost

// Storing, changing and deleting hosts as the host setup window does it:
// the checks in their order with their messages, the script file, the
// spool folder (moved when the remote name changes), the domain's client
// folder, defaults for empty modem fields, then the records and the
// DomainTable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/fieldcheck.h"
#include "common/hostdb.h"

namespace ravenpost {

// What the host window holds: the record with passwords in the clear, and
// the text of the script editor.
struct HostForm {
  HostRecord Host;  // LoginPassword, UucpPassword, RasPassword in the clear
  std::string ScriptText;
  bool HasScriptText = false;  // false: an existing script file is left alone
};

// How a text member of the host record is taken and checked.
enum class HostTextRule : std::uint8_t {
  kName,         // no control characters and no longer than its field, checked on "&Ok"
  kSecret,       // a password: in the clear in the form, scrambled in the record, never shown
  kModemString,  // goes to the modem as it stands: no control characters (a modem host)
  kTelephony,    // the telephony variant's choice, taken like a modem string by ravenpostctl
  kKept,         // stored as given (the dial-up entry, which also sets its position)
};

// One text member of the host record as the host setup window, ravenpostctl
// `host add/edit/show` and the refusals know it. The record field table
// gives its width.
struct HostTextField {
  const char* ObjectName;  // the window's QLineEdit, nullptr when it shows none
  const char* Option;      // ravenpostctl's --option and the `host show` line
  const char* Caption;     // the window's caption, named by the refusals
  std::string HostRecord::*Member;
  HostTextRule Rule;
  std::size_t WindowWidth = 0;  // the QLineEdit's, when not the record's
};

// The remote access password field takes more than a scrambled one fits
// (kMaxRasPassword), so "&Ok" can say the limit.
inline constexpr std::size_t kRasPasswordWindowWidth = 30;

// In the order the checks and ravenpostctl's refusals take them.
// clang-format off
inline constexpr HostTextField kHostTextFields[] = {
    {"HostSetupName",  "setup",            "Host setup name",         &HostRecord::HostSetupName,    HostTextRule::kName},
    {"MailDomain",     "domain",           "Mail domain",             &HostRecord::MailDomain,       HostTextRule::kName},
    {"RemoteUucpName", "remote",           "Remote UUCP hostname",    &HostRecord::RemoteUucpName,   HostTextRule::kName},
    {"LocalUucpName",  "local",            "Local UUCP hostname",     &HostRecord::LocalUucpName,    HostTextRule::kName},
    {"LoginName",      "login-name",       "Login name",              &HostRecord::LoginName,        HostTextRule::kName},
    {"LoginPassword",  "login-password",   "Password",                &HostRecord::LoginPassword,    HostTextRule::kSecret},
    {"UucpLogin",      "uucp-login",       "Uucp login name",         &HostRecord::UucpLogin,        HostTextRule::kName},
    {"UucpPassword",   "uucp-password",    "Uucp password",           &HostRecord::UucpPassword,     HostTextRule::kSecret},
    {"TcpHost",        "tcp-host",         "Host to connect to",      &HostRecord::TcpHost,          HostTextRule::kName},
    {"RasUser",        "ras-user",         "Remote access, username", &HostRecord::RasUser,          HostTextRule::kName},
    {"RasPassword",    "ras-password",     "Remote access, password", &HostRecord::RasPassword,      HostTextRule::kSecret,
     kRasPasswordWindowWidth},
    {"ScriptFileName", "script",           "Script filename",         &HostRecord::ScriptFileName,   HostTextRule::kName},
    {nullptr,          "ras-entry",        "Remote access entry",     &HostRecord::RasEntry,         HostTextRule::kKept},
    {"PhoneNumber",    "phone",            "Phone no",                &HostRecord::PhoneNumber,      HostTextRule::kModemString},
    {"InitString",     "init",             "Modem initialization",    &HostRecord::InitString,       HostTextRule::kModemString},
    {nullptr,          "attention",        "Attention command",       &HostRecord::AttentionCommand, HostTextRule::kModemString},
    {nullptr,          "reset",            "Reset command",           &HostRecord::ResetCommand,     HostTextRule::kModemString},
    {nullptr,          "dial-prefix",      "Dial prefix",             &HostRecord::DialPrefix,       HostTextRule::kModemString},
    {nullptr,          "hangup",           "Hang-up command",         &HostRecord::HangUpCommand,    HostTextRule::kModemString},
    {nullptr,          "answer",           "Answer command",          &HostRecord::AnswerCommand,    HostTextRule::kModemString},
    {nullptr,          "connect-response", "Connect response",        &HostRecord::ConnectResponse,  HostTextRule::kModemString},
    {nullptr,          "busy-response",    "Busy response",           &HostRecord::BusyResponse,     HostTextRule::kModemString},
    {nullptr,          "tapi-device",      "Connect using",           &HostRecord::TapiDevice,       HostTextRule::kTelephony},
    {nullptr,          "tapi-location",    "Select location",         &HostRecord::TapiLocation,     HostTextRule::kTelephony},
};
// clang-format on

// The width the record keeps of the field's member.
constexpr std::size_t RecordWidth(const HostTextField& field) {
  return TextFieldWidth(kHostRecordFields, field.Member);
}
// The width of the window's QLineEdit.
constexpr std::size_t WindowWidth(const HostTextField& field) {
  return field.WindowWidth != 0 ? field.WindowWidth : RecordWidth(field);
}
// The row of this object name or option; nullptr when none has it.
const HostTextField* HostTextFieldNamed(std::string_view objectName);
const HostTextField* HostTextOption(std::string_view option);

HostForm LoadHostForm(HostDb& db, std::int32_t position);
// A new host as the host setup and `ravenpostctl host add` begin it: the
// values its zero fields stand for, and no dial-up entry chosen.
HostForm NewHostForm();

// The phone number and the AT strings go to the modem as they stand:
// printable characters only, a control character is written in the caret
// notation ("^M"). `ControlCharacterRefusal` names the field.
std::string ControlCharacterRefusal(const std::string& field);
// The first modem string of the record that holds a control character
// (its caption in the host setup), or nullptr.
const char* ModemStringWithControlCharacters(const HostRecord& host);

// A mail domain longer than a user's record keeps is refused with this.
inline constexpr const char* kDomainTooLong = "(a user's record keeps no more)";

// The UUCP port as typed: a whole number from 1 to 32767 (the record
// keeps 16 bits).
std::string CheckUucpPort(const std::string& text);

// The checks; empty text when accepted.
std::string CheckHostForm(HostDb& db, const HostForm& form);
// Checks and stores. `confirmRemoteChange` answers the question asked when
// an existing host's remote name changes (its queued files go). Returns
// the refusal message or empty text; `notice` receives messages that do
// not stop the store (the look-up time-out cut to 30).
std::string StoreHost(HostDb& db, const HostForm& form, bool isNew, std::int32_t position, bool confirmRemoteChange,
                      std::string* notice);
// Deletes the host at index position and rebuilds the DomainTable.
void DeleteHostAt(HostDb& db, std::int32_t position);
// Index position of the host with this setup name, 0 when none.
std::int32_t FindHostPosition(HostDb& db, const std::string& setupName);

// The dial-up phonebook: the peer files of the dial-up folder in name
// order, and an entry's position there (`RasEntryIndex`, -1 for none).
std::vector<std::string> PhonebookEntries();
std::int16_t PhonebookPosition(const std::string& entry);

inline constexpr const char* kRemoteChangeQuestion =
    "You have changed the 'Remote hostname'. This will\r\nresult in that the previous directory with its "
    "spoolfiles\r\n will be removed. Do you wish to continue?";

}  // namespace ravenpost

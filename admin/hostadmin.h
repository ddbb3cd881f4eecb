// Storing, changing and deleting hosts as the host setup window does it:
// the checks in their order with their messages, the script file, the
// spool folder (moved when the remote name changes), the domain's client
// folder, defaults for empty modem fields, then the records and the
// DomainTable.
#pragma once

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

// Storing, changing and deleting users as the user window does it: the
// input rules with their messages, then the record, index entry, aliases,
// mailbox folder and distribution list. The windows and ravenpostctl both
// call these, so a refusal reads the same everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/userdb.h"

namespace ravenpost {

// What the user window holds, passwords in the clear.
struct UserForm {
  std::string UserName, MailName, Domain, Password;
  bool UseGlobalPassword = false, AutoReplyAllowed = false, AliasActive = false;
  bool DistributionActive = false, KeepMailboxClosed = false, UseForwarding = false;
  std::string ForwardAddress;
  std::int16_t AccessLevel = 0;
  std::vector<std::string> Aliases;     // the alias list as shown
  std::vector<std::string> Recipients;  // the distribution list
};

// The window's fields for the user at index position `position`.
UserForm LoadUserForm(UserDb& db, std::int32_t position);
// True when `domain` is the mail domain of a host in use.
bool DomainKnown(const std::string& domain);
// The input rules, in the window's order; empty when accepted.
std::string CheckUserForm(UserDb& db, const UserForm& form, bool isNew);
// Checks and stores. For an edit, `position` is the own entry's index
// position. Returns the refusal message, or empty text when stored.
std::string StoreUser(UserDb& db, const UserForm& form, bool isNew, std::int32_t position = 0);
// Deletes the user at index position `position` (its record and entries
// stay, marked deleted), and tells this program's delivery to read the
// users again.
void DeleteUserAt(UserDb& db, std::int32_t position);
// The own entry's index position of mail@domain, 0 when none.
std::int32_t FindUserPosition(UserDb& db, const std::string& address);
// The message when no user can be created yet, or empty text.
std::string CheckCanAddUser();

// The longest account the user index keeps whole (the user window's
// fields take as many).
inline constexpr std::size_t kMaxUserName = TextFieldWidth(kUserIndexFields, &UserIndexEntry::Pop3Account);
inline constexpr const char* kAccountCaption = "Username/pop3 account";

// How a text of the user form is taken.
enum class UserTextRule : std::uint8_t {
  kText,     // as typed or given
  kSecret,   // the POP3 password: scrambled in the record, read from stdin by ravenpostctl
  kDomain,   // one of the hosts' mail domains: a list in the window, checked by ravenpostctl
  kForward,  // ravenpostctl's --forward also turns forwarding on
};

// One text of the user form as the user window, ravenpostctl `user
// add/edit` and the refusals know it; the width is the record's or the
// index entry's that keeps it.
struct UserTextField {
  const char* ObjectName;  // the window's control
  const char* Option;      // ravenpostctl's --option
  const char* Caption;     // the window's caption, named by the refusals
  std::string UserForm::*Member;
  UserTextRule Rule;
  std::size_t Width;
  std::size_t WindowWidth = 0;  // the window field's, when not Width
};

// The password field takes more than a scrambled one fits
// (kMaxPop3Password), so "&Ok" can say the limit.
inline constexpr std::size_t kPop3PasswordWindowWidth = 30;

// clang-format off
inline constexpr UserTextField kUserTextFields[] = {
    {"UserName",       "account",  kAccountCaption,   &UserForm::UserName,       UserTextRule::kText,    kMaxUserName},
    {"MailName",       "mail",     "E-mail address",  &UserForm::MailName,       UserTextRule::kText,
     TextFieldWidth(kUserIndexFields, &UserIndexEntry::Name)},
    {"Password",       "password", "POP3 password",   &UserForm::Password,       UserTextRule::kSecret,
     TextFieldWidth(kUserRecordFields, &UserRecord::Pop3Password), kPop3PasswordWindowWidth},
    {"Domain",         "domain",   "Domain",          &UserForm::Domain,         UserTextRule::kDomain,  kUserDomainWidth},
    {"ForwardAddress", "forward",  "Forward address", &UserForm::ForwardAddress, UserTextRule::kForward,
     TextFieldWidth(kUserRecordFields, &UserRecord::ForwardAddress)},
};
// clang-format on

constexpr std::size_t WindowWidth(const UserTextField& field) {
  return field.WindowWidth != 0 ? field.WindowWidth : field.Width;
}
// The row of this object name; nullptr when none has it.
const UserTextField* UserTextFieldNamed(std::string_view objectName);

// The longest passwords whose scrambled forms fit their fields.
inline constexpr std::size_t kMaxPop3Password = 19;
inline constexpr std::size_t kMaxLoginPassword = 29;
inline constexpr std::size_t kMaxRasPassword = 24;

}  // namespace ravenpost

// Storing, changing and deleting users as the user window does it: the
// input rules with their messages, then the record, index entry, aliases,
// mailbox folder and distribution list. The windows and ravenpostctl both
// call these, so a refusal reads the same everywhere.
#pragma once

#include <string>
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

// The longest passwords whose scrambled forms fit their fields.
inline constexpr std::size_t kMaxPop3Password = 19;
inline constexpr std::size_t kMaxLoginPassword = 29;
inline constexpr std::size_t kMaxRasPassword = 24;

}  // namespace ravenpost

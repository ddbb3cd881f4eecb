// Reserved names (RESERVED.DB2), aliases (alias entries of USERIDX.DB2)
// and distribution lists (one "nnnnnn.DLT" file per user), with the input
// checks the administration applies to names that later become folder or
// file names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/userdb.h"

namespace ravenpost {

inline constexpr const char* kReservedFile = "RESERVED.DB2";
inline constexpr int kMaxReservedNames = 101;
inline constexpr int kBuiltInReservedNames = 7;
inline constexpr int kMaxListRecipients = 100;

// The built-in names in their fixed order; delivery relies on positions.
const std::vector<std::string>& DefaultReservedNames();

// The reserved-name table of the process.
std::vector<std::string>& ReservedNameTable();
// `LoadReservedNames`: false when the file is missing, empty (then deleted)
// or unreadable.
bool LoadReservedNames();
// `CreateDefaultReservedNames`: appends the seven built-in names.
void CreateDefaultReservedNames();
// `SaveReservedNames`: rewrites the file from `names`, then reloads; false
// (reported) when the file could not be written.
bool SaveReservedNames(const std::vector<std::string>& names);
// The file's names in file order (`PrivLoadReservedNames`).
std::vector<std::string> PrivLoadReservedNames();
// The local part equals a table entry, ignoring case.
bool IsReservedName(const std::string& localPart);
// The local part names a mail command (a built-in name after postmaster),
// ignoring case; read from the built-in names, so it holds without the file.
bool IsMailCommandName(const std::string& localPart);
// Adding and removing in the setup window: empty text when accepted,
// otherwise the refusal message.
std::string CheckAddReservedName(const std::vector<std::string>& names, const std::string& name);
std::string CheckRemoveReservedName(int position);

// Aliases of a user. `SaveAliases` appends entries for a new user;
// `UpDateAliases` applies the editing of an existing one.
struct AliasEdit {
  std::string Name;
  std::int32_t Position = 0;  // index position once stored, 0 when new
};
void SaveAliases(UserDb& db, const std::vector<AliasEdit>& aliases, const std::string& domain);
void UpDateAliases(UserDb& db, const std::vector<AliasEdit>& aliases, const std::vector<std::int32_t>& removed,
                   const std::string& domain);
std::vector<AliasEdit> LoadAliases(UserDb& db);

// Distribution lists.
std::string DistributionListName(std::int32_t recordNumber);  // 12 -> "000012.DLT"
void SaveDistributionList(std::int32_t recordNumber, const std::vector<std::string>& addresses);
std::vector<std::string> LoadDistributionList(std::int32_t recordNumber);
// `LoadDistributerList`: the list as read, for delivery.
std::vector<std::string> LoadDistributerList(std::int32_t recordNumber);
// Adding to a list: empty text when accepted, else the refusal message.
std::string CheckAddRecipient(const std::vector<std::string>& list, const std::string& address);

// Characters the e-mail name and alias fields accept (digits, letters,
// "_", "-", "."), at most 30, and never "." or ".." since the name becomes
// a folder name.
bool ValidMailName(const std::string& name);
// The forward address checks: empty text when valid, else the message.
std::string CheckForwardAddress(const std::string& address);

}  // namespace ravenpost

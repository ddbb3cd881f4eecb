// The user window's "&Ok" without the window.
#include "admin/useradmin.h"

#include "admin/hostadmin.h"

#include <algorithm>

#include "common/fieldcheck.h"
#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/reserved.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "common/spool.h"
#include "routing/routing.h"

namespace ravenpost {

namespace {

// Moves a user between the database and the form, and refuses forms that break the input rules.
// StoreUser fills db.Current, runs CheckUserForm, and only then writes the record, the aliases,
// the mailbox folder and the distribution list, in that order. db.Current is shared by these
// steps, so the user being edited must be loaded before the check and stay loaded until the list
// is saved. Refusals travel back as text, empty meaning accepted.
const std::string kCrLf = "\r\n";

bool InList(const std::vector<std::string>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return EqualsNoCase(s, name); });
}

}  // namespace

std::string CheckCanAddUser() {
  if (NoOfDomains() == 0) return "Cannot add a new user because there are no domains registered! ";
  return {};
}

UserForm LoadUserForm(UserDb& db, std::int32_t position) {
  db.LoadUserByIndex(position);
  const UserRecord& u = db.Current;
  UserForm f;
  f.UserName = u.UserName;
  f.MailName = u.MailName;
  f.Domain = u.Domain;
  // "D" undoes the "E" pass StoreUser makes; both must use the same ScrambleKey(), or the form
  // would show a wrong password and store it again on Ok.
  f.Password = ScramblePassword("D", ScrambleKey(), u.Pop3Password);
  f.UseGlobalPassword = u.UseGlobalPassword != 0;
  f.AutoReplyAllowed = u.AutoReplyAllowed != 0;
  f.AliasActive = u.AliasActive != 0;
  f.DistributionActive = FlagUpToOne(u.DistributionActive);
  f.KeepMailboxClosed = FlagUpToOne(u.KeepMailboxClosed);
  f.UseForwarding = u.UseForwarding != 0;
  f.ForwardAddress = u.ForwardAddress;
  f.AccessLevel = u.AccessLevel;
  for (const AliasEdit& a : LoadAliases(db)) f.Aliases.push_back(a.Name);
  f.Recipients = LoadDistributionList(u.RecordNumber);
  return f;
}

const UserTextField* UserTextFieldNamed(std::string_view objectName) {
  for (const UserTextField& f : kUserTextFields)
    if (objectName == f.ObjectName) return &f;
  return nullptr;
}

bool DomainKnown(const std::string& domain) {
  return std::any_of(DomainTable().begin(), DomainTable().end(),
                     [&](const DomainRow& r) { return !domain.empty() && EqualsNoCase(r.MailDomain, domain); });
}

std::string CheckUserForm(UserDb& db, const UserForm& f, bool isNew) {
  if (isNew) {
    if (std::string m = CheckCanAddUser(); !m.empty()) return m;
  }
  if (!DomainKnown(f.Domain)) return "No domain selected!";
  // A domain the record cannot hold whole (a host stored before the
  // hosts' check) would lose the user.
  const UserTextField& domain = *UserTextFieldNamed("Domain");
  if (std::string m = CheckTextWidth(domain.Caption, f.Domain, domain.Width, kDomainTooLong); !m.empty()) return m;
  if (Trim(f.MailName).empty()) return "No E-mail address entered!";
  // The fields accept these characters only; a name is also a folder name.
  if (!ValidMailName(f.MailName)) return "The E-mail address you have selected is not valid!";
  if (f.UserName.empty()) return "The Username/pop3 account is not valid!";
  if (std::string m = CheckNameText(kAccountCaption, f.UserName); !m.empty()) return m;
  if (std::string m = CheckTextWidth(kAccountCaption, f.UserName, kMaxUserName); !m.empty()) return m;
  if (f.Password.size() > kMaxPop3Password)
    return "The POP3 password is too long! (at most " + std::to_string(kMaxPop3Password) + " characters)";
  if (f.AccessLevel < 0 || f.AccessLevel > kPostmasterLevel) return "Illegal access level!";
  if (f.AccessLevel == kPostmasterLevel && db.CheckPostMasterExists(f.Domain))
    return "There is already a 'Postmaster'" + kCrLf + "registered in this domain!";
  const std::string kAddressUsed = "The E-mail address you have selected is already used" + kCrLf +
                                   "in this domain ! Select another one...";
  const std::string kReservedName = "The E-mail address you have selected is a reserved name!" + kCrLf +
                                    "Select another one...";
  std::int16_t taken = db.USerAlreadyExists(f.MailName + "@" + f.Domain);
  if (taken == -1) return kAddressUsed;
  if (taken == 1) return kReservedName;
  if (db.CheckPop3Account(f.UserName))
    return "The Username/pop3 account you have selected" + kCrLf + "is already used! Select another one...";
  for (const std::string& alias : f.Aliases) {
    if (!ValidMailName(alias)) return "Your alias: '" + alias + "', is not valid!";
    // Only an address another user holds is "registered by another user".
    std::int16_t aliasTaken = db.USerAlreadyExists(alias + "@" + f.Domain);
    if (aliasTaken == 1) return kReservedName;
    if (EqualsNoCase(alias, f.MailName)) return kAddressUsed;
    if (aliasTaken == -1) return "Your alias: '" + alias + "', is already" + kCrLf + "registered by another user!";
  }
  if (f.UseForwarding) {
    if (std::string m = CheckForwardAddress(f.ForwardAddress); !m.empty()) return m;
  }
  const UserTextField& forward = *UserTextFieldNamed("ForwardAddress");
  if (std::string m = CheckTextWidth(forward.Caption, f.ForwardAddress, forward.Width); !m.empty()) return m;
  if (f.Recipients.size() > static_cast<std::size_t>(kMaxListRecipients))
    return "Maximum number of recipients reached! (" + std::to_string(kMaxListRecipients) + ")";
  return {};
}

std::string StoreUser(UserDb& db, const UserForm& f, bool isNew, std::int32_t position) {
  if (isNew) {
    db.Current = UserRecord{};
    db.CurrentIndexEntry = UserIndexEntry{};
  } else {
    db.LoadUserByIndex(position);
    if (db.Current.Active != kActive) return "User not found!";
  }
  if (std::string refusal = CheckUserForm(db, f, isNew); !refusal.empty()) return refusal;

  // Aliases already stored keep their entries; the rest are new or removed.
  std::vector<AliasEdit> stored = isNew ? std::vector<AliasEdit>{} : LoadAliases(db);
  std::vector<AliasEdit> edits;
  std::vector<std::int32_t> removed;
  for (const std::string& name : f.Aliases) {
    auto it = std::find_if(stored.begin(), stored.end(),
                           [&](const AliasEdit& a) { return EqualsNoCase(a.Name, name); });
    edits.push_back({name, it == stored.end() ? 0 : it->Position});
  }
  for (const AliasEdit& a : stored)
    if (!InList(f.Aliases, a.Name)) removed.push_back(a.Position);

  UserRecord& u = db.Current;
  std::string oldDomain = u.Domain, oldMailName = u.MailName;
  u.UserName = f.UserName;
  u.MailName = f.MailName;
  u.Domain = f.Domain;
  u.Pop3Password = ScramblePassword("E", ScrambleKey(), f.Password);
  u.UseGlobalPassword = f.UseGlobalPassword ? 1 : 0;
  u.AutoReplyAllowed = f.AutoReplyAllowed ? 1 : 0;
  u.AliasActive = f.AliasActive ? 1 : 0;
  u.DistributionActive = f.DistributionActive ? 1 : 0;
  u.KeepMailboxClosed = f.KeepMailboxClosed ? 1 : 0;
  u.UseForwarding = f.UseForwarding ? 1 : 0;
  u.ForwardAddress = f.ForwardAddress;
  u.AccessLevel = f.AccessLevel;
  db.PrepareIndexEntry();
  if (isNew) {
    db.SaveUser();
    SaveAliases(db, edits, f.Domain);
  } else {
    db.UpDateUser();
    UpDateAliases(db, edits, removed, f.Domain);
  }
  // A renamed mailbox keeps its messages.
  std::string oldBox = isNew ? std::string() : MailboxFolder(oldDomain, oldMailName);
  std::string newBox = JoinPath(ResolveName(Settings().ClientsDir, f.Domain), f.MailName);
  if (!oldBox.empty() && oldBox != newBox && FolderExists(oldBox) && !FolderExists(newBox)) {
    try {
      CreateFolders(ResolveName(Settings().ClientsDir, f.Domain));
      RenameFile(oldBox, newBox);
    } catch (const FileError&) {
      // The new folder is made below; old messages stay where they were.
    }
  }
  CreateClientMailDirectory(f.MailName, f.Domain);
  SaveDistributionList(db.Current.RecordNumber, f.Recipients);
  return {};
}

void DeleteUserAt(UserDb& db, std::int32_t position) {
  db.DeleteUser(position);
  Routing().UsersChanged = true;
}

std::int32_t FindUserPosition(UserDb& db, const std::string& address) {
  std::string local = LocalPart(address), domain = DomainPart(address);
  for (const UserDb::Listed& l : db.ActiveEntries(false))
    if (EqualsNoCase(l.Entry.Name, local) && EqualsNoCase(l.Entry.Domain, domain)) return l.Position;
  return 0;
}

}  // namespace ravenpost

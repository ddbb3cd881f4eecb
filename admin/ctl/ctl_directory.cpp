// ravenpostctl user, alias, list and host.
#include <cstdio>
#include <span>
#include <sstream>

#include "admin/ctl/ctl.h"
#include "admin/hostadmin.h"
#include "admin/useradmin.h"
#include "common/config.h"
#include "common/fileio.h"
#include "common/reserved.h"
#include "common/tables.h"

namespace ravenpost::ctl {

namespace {

// Carries the user, alias, list and host subcommands from typed words to the store functions of
// admin/. A command splits its words with Args, checks their shape, opens the installation, and
// lays the typed options over a form that is either new or loaded from the tables. StoreUser or
// StoreHost then gets the finished form, and Finish turns its refusal text into the exit code. An
// option that is refused ends the command before the store call, so a half-filled form is dropped.
// The alias and list subcommands only reword their input as a "user edit".
const char* kUserHelp =
    "usage: ravenpostctl user list\n"
    "       ravenpostctl user add --account NAME --mail NAME --domain DOMAIN [options]\n"
    "       ravenpostctl user edit ADDRESS [options]\n"
    "       ravenpostctl user delete ADDRESS\n"
    "ADDRESS is mailname@domain. Options:\n"
    "  --account NAME         username / POP3 account (case counts)\n"
    "  --mail NAME            e-mail name (digits, letters, _ - .)\n"
    "  --domain DOMAIN        one of the hosts' mail domains\n"
    "  --password             read the POP3 password from stdin or a prompt\n"
    "  --global-password on|off   use the global POP3 password\n"
    "  --level user|priority|postmaster   access level (or 0, 1, 2)\n"
    "  --forward ADDRESS | --no-forward\n"
    "  --alias NAME           add an alias (repeatable); --remove-alias NAME\n"
    "  --recipient ADDRESS    add to the distribution list (repeatable); --remove-recipient ADDRESS\n"
    "  --distribution on|off  --keep-closed on|off  --autoreply on|off  --alias-active on|off";

// Takes the name in any case or its digit, so "Postmaster" and "2" both give 2. On false *level
// keeps its old value.
bool ParseLevel(const std::string& text, std::int16_t* level) {
  std::string t = LowerCase(text);
  if (t == "user" || t == "0") *level = 0;
  else if (t == "priority" || t == "1") *level = 1;
  else if (t == "postmaster" || t == "2") *level = 2;
  else return false;
  return true;
}

// False when the list does not hold the name.
bool RemoveNoCase(std::vector<std::string>& list, const std::string& name) {
  // erase_if gives the number of entries removed. Entries that differ from the name only in case
  // go too.
  return std::erase_if(list, [&](const std::string& s) { return EqualsNoCase(s, name); }) != 0;
}

// Applies the options to the form; false with a message on bad input.
bool ApplyUserOptions(const Args& a, UserDb& db, UserForm& f) {
  // The domain, the forward address and the password are taken below.
  for (const UserTextField& field : kUserTextFields)
    if (field.Rule == UserTextRule::kText && a.Has(field.Option)) f.*field.Member = a.Get(field.Option);
  if (a.Has("domain")) {
    // The window offers the known domains only; here a name can be typed.
    if (!DomainKnown(a.Get("domain"))) {
      const std::string why = "' is unknown: no host setup has it as its mail domain (see 'ravenpostctl host list').";
      Refuse("The domain '" + a.Get("domain") + why);
      return false;
    }
    // Set before the alias and recipient steps, whose messages name the owner with this domain.
    f.Domain = a.Get("domain");
  }
  // ParseLevel runs only when the option was typed and writes into the form only when it succeeds,
  // so an edit without --level keeps the stored level.
  if (a.Has("level") && !ParseLevel(a.Get("level"), &f.AccessLevel)) {
    Refuse("Illegal access level: " + a.Get("level"));
    return false;
  }
  // The form's own value is the fallback of each switch: on an edit an option left out keeps what
  // is stored, on an add it keeps what a new UserForm holds.
  f.UseGlobalPassword = a.Switch("global-password", f.UseGlobalPassword);
  f.AutoReplyAllowed = a.Switch("autoreply", f.AutoReplyAllowed);
  f.AliasActive = a.Switch("alias-active", f.AliasActive);
  f.DistributionActive = a.Switch("distribution", f.DistributionActive);
  f.KeepMailboxClosed = a.Switch("keep-closed", f.KeepMailboxClosed);
  // Giving an address also turns forwarding on, so no second option is needed.
  if (a.Has("forward")) {
    f.UseForwarding = true;
    f.ForwardAddress = a.Get("forward");
  }
  // Comes after --forward and therefore wins when both are given. The address stays in the form;
  // only the switch goes off.
  if (a.Has("no-forward")) f.UseForwarding = false;
  // Built from the form after --mail and --domain were applied, so an edit that renames the user
  // reports the new address.
  const std::string owner = f.MailName + "@" + f.Domain;
  // Removals run before additions, wherever they stood on the command line. An alias named in both
  // options is therefore in the list at the end.
  for (const std::string& alias : a.All("remove-alias"))
    if (!RemoveNoCase(f.Aliases, alias)) {
      Refuse("'" + alias + "' is not an alias of " + owner + ".");
      return false;
    }
  for (const std::string& alias : a.All("alias")) {
    // Dropping the old entry first keeps the list free of a second spelling: with "Info" in it,
    // --alias info leaves the single entry "info", now at the end.
    RemoveNoCase(f.Aliases, alias);
    f.Aliases.push_back(Trim(alias));
  }
  for (const std::string& r : a.All("remove-recipient"))
    if (!RemoveNoCase(f.Recipients, r)) {
      Refuse("'" + r + "' is not on the distribution list of " + owner + ".");
      return false;
    }
  for (const std::string& r : a.All("recipient")) {
    // Checked against the list as it stands now, which includes recipients added by earlier
    // --recipient options of the same call.
    std::string refusal = CheckAddRecipient(f.Recipients, r);
    // A recipient has to be the address of an active entry that belongs to another record than
    // db.Current; an entry of the user being edited does not count.
    bool known = false;
    for (const UserDb::Listed& l : db.ActiveEntries(false))
      known = known ||
              (EqualsNoCase(l.Entry.Name + "@" + l.Entry.Domain, r) && l.Entry.OwnerRecord != db.Current.RecordNumber);
    // A refusal from CheckAddRecipient goes first; this text is used only when that check had
    // nothing to say.
    if (refusal.empty() && !known) refusal = "'" + r + "' is not another local user.";
    if (!refusal.empty()) {
      Refuse(refusal);
      return false;
    }
    f.Recipients.push_back(r);
  }
  // Kept for last, so nobody is asked for a password when another option is refused anyway. End of
  // input gives an empty line, which is refused like an empty answer.
  if (a.Has("password")) {
    f.Password = ReadPassword("POP3 password: ");
    // An empty password never logs in: the user could never fetch mail.
    if (f.Password.empty()) {
      Refuse("The POP3 password may not be empty!");
      return false;
    }
  }
  return true;
}

// Walks the active entries, loads the data record behind each for the printed columns, and asks
// the table again for that record's aliases.
int ListUsers(UserDb& db) {
  for (const UserDb::Listed& l : db.ActiveEntries(false)) {
    UserRecord u = db.LoadDataRecord(l.Entry.TargetRecord);
    // Only 0 to 2 may be used as an index into kAccessLevelNames. Another stored value is shown as
    // its number, so 7 prints "7".
    std::string level = u.AccessLevel >= 0 && u.AccessLevel <= 2
                            ? std::string(kAccessLevelNames[static_cast<std::size_t>(u.AccessLevel)])
                            : std::to_string(u.AccessLevel);
    std::string aliases;
    for (const UserDb::Listed& al : db.AliasesOf(u.RecordNumber))
      aliases += (aliases.empty() ? "" : ",") + al.Entry.Name;
    // Aliases come last because their length is open; the columns before them are cut to their
    // width to keep the lines aligned.
    Print(Column(u.UserName, 20) + "  " + Column(u.MailName + "@" + u.Domain, 32) + "  " + Column(level, 22) +
          (aliases.empty() ? "" : "  aliases: " + aliases));
  }
  return kOk;
}

}  // namespace

int CmdUser(const std::vector<std::string>& words) {
  // Both names must be listed as flags, or Args would take the next word as their value: "edit
  // --password joe@site" would lose its address.
  Args a(words, {"password", "no-forward"});
  const auto& p = a.Positional();
  std::string verb = p.empty() ? "" : p[0];
  // The new user of "add" is described by options alone, so a further word there is a usage error;
  // "edit" and "delete" need exactly one address.
  bool shape = (verb == "list" && p.size() == 1) || (verb == "add" && p.size() == 1) ||
               ((verb == "edit" || verb == "delete") && p.size() == 2);
  // Settled before the installation is opened, so the help can be read where none exists yet.
  // Asking for help exits with 0, a wrong shape with 2.
  if (a.HelpAsked() || !shape || !a.Error().empty()) {
    Print(kUserHelp);
    return a.HelpAsked() ? kOk : kUsage;
  }
  if (!OpenInstallation()) return kRefused;
  UserDb db;
  if (verb == "list") return ListUsers(db);
  if (verb == "add") {
    UserForm f;
    if (!ApplyUserOptions(a, db, f)) return kRefused;
    return Finish(StoreUser(db, f, true));
  }
  // Position 0 means not found; the calls below rely on a position that passed this test.
  std::int32_t position = FindUserPosition(db, p[1]);
  if (position == 0) return Finish("User '" + p[1] + "' not found!");
  if (verb == "delete") {
    DeleteUserAt(db, position);
    return kOk;
  }
  // The stored user is the starting point, so fields without a typed option go back as they were.
  UserForm f = LoadUserForm(db, position);
  if (!ApplyUserOptions(a, db, f)) return kRefused;
  // The third argument tells a change from a new user, and the position says which entry is
  // changed.
  return Finish(StoreUser(db, f, false, position));
}

// Rewords the call and leaves the work to CmdUser: "alias add joe@site info" becomes "user edit
// joe@site --alias info". Checks, messages and exit codes are thus those of the edit.
int CmdAlias(const std::vector<std::string>& words) {
  Args a(words, {});
  const auto& p = a.Positional();
  // The count is tested before p[0] and must stay there, since p may be empty.
  if (a.HelpAsked() || p.size() != 3 || (p[0] != "add" && p[0] != "remove")) {
    Print("usage: ravenpostctl alias add|remove ADDRESS ALIAS\nADDRESS is the owner's mailname@domain.");
    return a.HelpAsked() ? kOk : kUsage;
  }
  std::vector<std::string> forward = {"edit", p[1], p[0] == "add" ? "--alias" : "--remove-alias", p[2]};
  return CmdUser(forward);
}

// Works like CmdAlias with the recipient options: "list remove joe@site ann@site" becomes "user
// edit joe@site --remove-recipient ann@site". It edits the list only; the distribution switch is
// left alone.
int CmdList(const std::vector<std::string>& words) {
  Args a(words, {});
  const auto& p = a.Positional();
  if (a.HelpAsked() || p.size() != 3 || (p[0] != "add" && p[0] != "remove")) {
    Print("usage: ravenpostctl list add|remove ADDRESS RECIPIENT\n"
          "Edits the distribution list of the user ADDRESS (mailname@domain); RECIPIENT is another\n"
          "local user's address. 'user edit ADDRESS --distribution on' puts the list in force.");
    return a.HelpAsked() ? kOk : kUsage;
  }
  std::vector<std::string> forward = {"edit", p[1], p[0] == "add" ? "--recipient" : "--remove-recipient", p[2]};
  return CmdUser(forward);
}

namespace {

// Ends with a line break because CmdHost joins kHostModemHelp directly to it.
const char* kHostHelp =
    "usage: ravenpostctl host list\n"
    "       ravenpostctl host show SETUPNAME   (every field, by the option that sets it)\n"
    "       ravenpostctl host add --setup NAME --domain DOMAIN --remote NAME [options]\n"
    "       ravenpostctl host edit SETUPNAME [options] [--yes]\n"
    "       ravenpostctl host delete SETUPNAME\n"
    "Options:\n"
    "  --setup NAME  --domain DOMAIN  --remote NAME (remote UUCP name)  --local NAME (local UUCP name)\n"
    "  --activated on|off  --default-domain on|off  --connect tcp|modem\n"
    "  --tcp-host HOST  --port 1..32767 (UUCP port, default 540)  --lookup-timeout SECONDS\n"
    "  --no-active-connection on|off\n"
    "  --login-name NAME  --uucp-login NAME  --ras-user NAME  --ras-entry NAME\n"
    "  --login-password  --uucp-password  --ras-password   (each read from stdin or a prompt, in this order)\n"
    "  --window 1..7  --packet 32|64|...|4096  --retry-time SECONDS  --call-retries N\n"
    "  --script FILENAME  --script-text PATH (file whose text becomes the login script;\n"
    "                     a relative PATH is read from the current folder)\n"
    "  --yes    confirm removing the old spool folder when the remote name changes\n";

// Gives the position of the number in the list, not the number: in a list 32, 64, 128 the text
// "64" stores 1. Without a match *index is left alone.
bool ParseIndex(const std::string& text, std::span<const int> values, std::int16_t* index) {
  long long v = LeadingNumber(text);
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] == v) {
      *index = static_cast<std::int16_t>(i);
      return true;
    }
  return false;
}

// Writes straight into the record inside f, so after false the form may be partly changed and has
// to be dropped, as CmdHost does. The small functions at the top handle one kind of field each,
// and an option that was not typed keeps the field's meaning.
bool ApplyHostOptions(const Args& a, HostForm& f) {
  HostRecord& h = f.Host;
  // Tests for the option and not for its text, so "--local=" empties the field while leaving the
  // option out keeps it.
  auto text = [&](const char* opt, std::string& field) {
    if (a.Has(opt)) field = a.Get(opt);
  };
  // Any nonzero stored value counts as on and is written back as 1, even when the option is
  // absent: a stored -1 becomes 1.
  auto flag = [&](const char* opt, std::int16_t& field) { field = a.Switch(opt, field != 0) ? 1 : 0; };
  // True also when the option is absent; false means the refusal is already printed.
  auto number = [&](const char* opt, auto& field) -> bool {
    if (!a.Has(opt)) return true;
    // The window's check for the port, with its words.
    if (std::string(opt) == "port")
      if (std::string refusal = CheckUucpPort(a.Get(opt)); !refusal.empty()) {
        Refuse(refusal);
        return false;
      }
    long long v = 0;
    // The whole text as a number: "12s" is no 12.
    if (!CheckNumberText(opt, a.Get(opt), 0, 32767, &v).empty()) {
      Refuse(std::string("Illegal value for --") + opt + ": " + a.Get(opt));
      return false;
    }
    // The field's type comes from the argument, so one function serves them all. The check above
    // has limited the value to 0 to 32767, which fits a signed 16-bit field.
    field = static_cast<std::remove_reference_t<decltype(field)>>(v);
    return true;
  };
  // The passwords are read below, the modem's strings with the modem.
  for (const HostTextField& field : kHostTextFields)
    if (field.Rule == HostTextRule::kName || field.Rule == HostTextRule::kKept) text(field.Option, h.*field.Member);
  // The index follows from the entry's name, so it is looked up again whenever a new name is
  // given.
  if (a.Has("ras-entry")) h.RasEntryIndex = PhonebookPosition(h.RasEntry);
  flag("activated", h.Activated);
  flag("default-domain", h.DefaultDomain);
  flag("no-active-connection", h.NoActiveConnection);
  // The name is lowered first, so "TCP" is taken too. A null kind means the word names no
  // connection.
  if (a.Has("connect")) {
    const ConnectKind* kind = ConnectKindNamed(LowerCase(a.Get("connect")));
    if (kind == nullptr) {
      Refuse("--connect takes tcp or modem");
      return false;
    }
    SetConnectKind(h, *kind);
  }
  // The chain stops at the first refused number, so only one message is printed.
  if (!number("port", h.UucpPort) || !number("lookup-timeout", h.HostLookupTimeout) ||
      !number("retry-time", h.RetryTime) || !number("call-retries", h.CallRetries) ||
      !number("dial-timeout", h.DialTimeout))
    return false;
  if (a.Has("window") && !ParseIndex(a.Get("window"), kWindowSizes, &h.WindowSizeIndex)) {
    Refuse("--window takes 1 to 7");
    return false;
  }
  if (a.Has("packet") && !ParseIndex(a.Get("packet"), kPacketSizes, &h.PacketSizeIndex)) {
    Refuse("--packet takes 32, 64, 128, 256, 512, 1024, 2048 or 4096");
    return false;
  }
  // The refusal was printed by ApplyModemOptions; a second message here would repeat it.
  if (!ApplyModemOptions(a, h)) return false;
  if (a.Has("script-text")) {
    try {
      // By now the program works in the installation folder, so a relative path has to be resolved
      // against the folder it was started in.
      File script(FromStartFolder(a.Get("script-text")), File::Mode::ReadThroughLink);
      f.ScriptText = script.ReadAt(0, static_cast<std::size_t>(script.Length()));
      // Tells StoreHost that a text was given, which keeps an empty script file apart from no
      // --script-text at all.
      f.HasScriptText = true;
    } catch (const FileError& e) {
      Refuse("Cannot load scriptfile! (" + std::string(e.what()) + ")");
      return false;
    }
  }
  // The order is fixed by these lines, not by the command line: with --ras-password
  // --login-password and piped input, the first line is still the login password.
  if (a.Has("login-password")) h.LoginPassword = ReadPassword("Login password: ");
  if (a.Has("uucp-password")) h.UucpPassword = ReadPassword("UUCP password: ");
  if (a.Has("ras-password")) h.RasPassword = ReadPassword("Remote access password: ");
  return true;
}

// One line per field, named by the option that sets it; a password only
// as set or not set.
void ShowHost(const HostRecord& h) {
  auto row = [](const char* option, const std::string& value) { Print(Column(option, 20) + " " + value); };
  auto text = [&](const char* option, const std::string& value) { row(option, TrimPadding(value)); };
  auto number = [&](const char* option, long long value) { row(option, std::to_string(value)); };
  auto onOff = [&](const char* option, bool on) { row(option, on ? "on" : "off"); };
  // A text member by its option; a password only as set or not set.
  auto field = [&](const char* option) {
    // The row is dereferenced at once, so a name passed to this function has to be an option in
    // the host text table.
    const HostTextField* f = HostTextOption(option);
    const std::string value = TrimPadding(h.*f->Member);
    if (f->Rule == HostTextRule::kSecret) row(option, value.empty() ? "not set" : "set");
    else row(option, value);
  };
  // An index field shown as its list's value; one outside the list as it is stored.
  auto choice = [&](const char* option, const auto& values, std::int16_t index) {
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one.
    bool inList = index >= 0 && static_cast<std::size_t>(index) < std::size(values);
    std::string shown;
    if (inList) {
      // Going through a stream lets one function print lists of numbers and lists of texts alike.
      std::stringstream value;
      value << values[static_cast<std::size_t>(index)];
      shown = LowerCase(value.str());
    }
    // A stored 9 in a list of seven values prints "(index 9)" instead of reading past its end.
    row(option, inList ? shown : "(index " + std::to_string(index) + ")");
  };
  field("setup");
  field("domain");
  onOff("activated", h.Activated != 0);
  onOff("default-domain", h.DefaultDomain != 0);
  row("connect", ConnectKindName(ConnectKindOf(h)));
  field("remote");
  field("local");
  field("login-name");
  field("login-password");
  field("uucp-login");
  field("uucp-password");
  field("script");
  choice("window", kWindowSizes, h.WindowSizeIndex);
  choice("packet", kPacketSizes, h.PacketSizeIndex);
  number("retry-time", h.RetryTime);
  number("call-retries", h.CallRetries);
  field("tcp-host");
  // Shown as an unsigned 16-bit number: a stored -25536 prints as 40000.
  number("port", static_cast<std::uint16_t>(h.UucpPort));
  number("lookup-timeout", h.HostLookupTimeout);
  // Both 1 and -1 are read as on; the option itself writes 1.
  onOff("no-active-connection", h.NoActiveConnection == 1 || h.NoActiveConnection == -1);
  field("ras-entry");
  field("ras-user");
  field("ras-password");
  // Make and model share one row as MAKE/MODEL, the form that --modem takes.
  row("modem", TrimPadding(h.ModemMake) + "/" + TrimPadding(h.ModemModel));
  // The stored index counts from 0, the printed port from 1.
  number("com-port", h.ComPortIndex + 1);
  field("phone");
  choice("speed", kSpeeds, h.SpeedIndex);
  choice("data-bits", kDataBits, h.DataBitsIndex);
  choice("stop-bits", kStopBits, h.StopBitsIndex);
  choice("parity", kParities, h.ParityIndex);
  number("dial-timeout", h.DialTimeout);
  number("max-speed", h.ModemMaxSpeed);
  field("init");
  field("attention");
  field("reset");
  field("dial-prefix");
  field("hangup");
  field("answer");
  field("connect-response");
  field("busy-response");
  field("tapi-device");
  field("tapi-location");
  text("spool folder", h.SpoolFolder);
}

}  // namespace

int CmdHost(const std::vector<std::string>& words) {
  Args a(words, {"login-password", "uucp-password", "ras-password", "yes"});
  const auto& p = a.Positional();
  std::string verb = p.empty() ? "" : p[0];
  bool shape = (verb == "list" && p.size() == 1) || (verb == "add" && p.size() == 1) ||
               ((verb == "edit" || verb == "delete" || verb == "show") && p.size() == 2);
  if (a.HelpAsked() || !shape || !a.Error().empty()) {
    Print(std::string(kHostHelp) + kHostModemHelp);
    return a.HelpAsked() ? kOk : kUsage;
  }
  if (!OpenInstallation()) return kRefused;
  HostDb db;
  if (verb == "list") {
    // The index entry supplies name, domain and the two marks; the full record is loaded for the
    // remote name and the connection.
    for (const HostDb::Listed& l : db.HostList()) {
      HostRecord h = db.LoadHostRecord(l.Entry.TargetRecord);
      // A stored port of 0 stands for the default, so kDefaultUucpPort is printed in its place.
      Print(Column(l.Entry.HostSetupName, 20) + "  " + Column(l.Entry.MailDomain, 24) + "  " +
            (l.Entry.Activated != 0 ? "Yes" : "No ") + "  remote " + h.RemoteUucpName +
            (ConnectKindOf(h) == ConnectKind::TcpIp
                 ? "  tcp " + h.TcpHost + ":" + std::to_string(h.UucpPort != 0 ? h.UucpPort : kDefaultUucpPort)
                 : ModemSummary(h)) +
            (l.Entry.DefaultDomain != 0 ? "  (default domain)" : ""));
    }
    return kOk;
  }
  // Filled by StoreHost separately from the refusal. It is printed when there is one but has no
  // influence on the exit code.
  std::string notice;
  if (verb == "add") {
    HostForm f = NewHostForm();
    // Starting values for a new host, set before the options are applied so that a typed option
    // replaces them. The 6 and the 1 are positions in kWindowSizes and kPacketSizes, not sizes.
    SetConnectKind(f.Host, ConnectKind::TcpIp);
    f.Host.Activated = 1;
    f.Host.WindowSizeIndex = 6;
    f.Host.PacketSizeIndex = 1;
    if (!ApplyHostOptions(a, f)) return kRefused;
    int rc = Finish(StoreHost(db, f, true, 0, false, &notice));
    if (!notice.empty()) Refuse(notice);
    return rc;
  }
  std::int32_t position = FindHostPosition(db, p[1]);
  if (position == 0) return Finish("Host '" + p[1] + "' not found!");
  if (verb == "show") {
    ShowHost(LoadHostForm(db, position).Host);
    return kOk;
  }
  if (verb == "delete") {
    DeleteHostAt(db, position);
    return kOk;
  }
  HostForm f = LoadHostForm(db, position);
  if (!ApplyHostOptions(a, f)) return kRefused;
  // Without --yes a change of the remote name can come back as kRemoteChangeQuestion. The command
  // cannot wait for an answer, so it exits with 1 and tells how to confirm.
  std::string refusal = StoreHost(db, f, false, position, a.Has("yes"), &notice);
  if (refusal == kRemoteChangeQuestion) refusal += "\r\n(Repeat with --yes to continue.)";
  if (!notice.empty()) Refuse(notice);
  return Finish(refusal);
}

}  // namespace ravenpost::ctl

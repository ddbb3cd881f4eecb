// The host setup window's "&Ok" without the window.
#include "admin/hostadmin.h"

#include "admin/useradmin.h"
#include "common/fileio.h"
#include "common/userdb.h"
#include "common/logs.h"
#include "common/modemprofiles.h"
#include "common/scramble.h"
#include "common/settings.h"

namespace ravenpost {

namespace {

// The values the fields left at 0 stand for, shown and then stored.
void ShowZeroFields(HostRecord& h) {
  if (h.RetryTime == 0) h.RetryTime = kDefaultRetrySeconds;
  if (h.DialTimeout == 0) h.DialTimeout = kDefaultDialSeconds;
  if (h.UucpPort == 0) h.UucpPort = kDefaultUucpPort;
  if (h.HostLookupTimeout == 0) h.HostLookupTimeout = kDefaultLookupSeconds;
}

}  // namespace

HostForm LoadHostForm(HostDb& db, std::int32_t position) {
  db.LoadHostByIndex(position);
  HostForm f;
  f.Host = db.Current;
  const std::string key = ScrambleKey();
  f.Host.LoginPassword = ScramblePassword("D", key, db.Current.LoginPassword);
  f.Host.UucpPassword = ScramblePassword("D", key, db.Current.UucpPassword);
  f.Host.RasPassword = ScramblePassword("D", key, db.Current.RasPassword);
  ShowZeroFields(f.Host);
  if (f.Host.HostLookupTimeout > kMaxLookupSeconds) f.Host.HostLookupTimeout = kMaxLookupSeconds;
  return f;
}

HostForm NewHostForm() {
  HostForm f;
  ShowZeroFields(f.Host);
  f.Host.RasEntryIndex = -1;
  return f;
}

std::string ControlCharacterRefusal(const std::string& field) {
  return field + " may not hold control characters (write ^M for a carriage return)";
}

const char* ModemStringWithControlCharacters(const HostRecord& h) {
  for (const HostTextField& f : kHostTextFields)
    if (f.Rule == HostTextRule::kModemString && HoldsControlCharacters(h.*f.Member)) return f.Caption;
  return nullptr;
}

const HostTextField* HostTextFieldNamed(std::string_view objectName) {
  for (const HostTextField& f : kHostTextFields)
    if (f.ObjectName != nullptr && objectName == f.ObjectName) return &f;
  return nullptr;
}

const HostTextField* HostTextOption(std::string_view option) {
  for (const HostTextField& f : kHostTextFields)
    if (option == f.Option) return &f;
  return nullptr;
}

std::string CheckUucpPort(const std::string& text) { return CheckNumberText("UUCP - port", text, 1, 32767); }

std::string CheckHostForm(HostDb& db, const HostForm& form) {
  const HostRecord& h = form.Host;
  if (Trim(h.HostSetupName).empty()) return "You must enter a 'setup' name for this host!";
  if (Trim(h.MailDomain).empty()) return "You must enter a 'Maildomain' for this host!";
  if (Trim(h.RemoteUucpName).empty()) return "You must enter a 'Remote hostname' for this setup!";
  // Pasted control characters would become part of list rows, folder and
  // file names and the UUCP handshake. (The names that must be given are
  // refused above when blank; the others of blanks are stored empty.)
  // ... and a longer text than the record keeps would be cut unseen.
  for (const HostTextField& f : kHostTextFields) {
    if (f.Rule != HostTextRule::kName) continue;
    if (std::string m = CheckPlainText(f.Caption, h.*f.Member); !m.empty()) return m;
    if (std::string m = CheckTextWidth(f.Caption, Trim(h.*f.Member), RecordWidth(f)); !m.empty()) return m;
  }
  const char* domainCaption = HostTextFieldNamed("MailDomain")->Caption;
  if (std::string m = CheckTextWidth(domainCaption, Trim(h.MailDomain), kUserDomainWidth, kDomainTooLong); !m.empty())
    return m;
  // The remote name becomes the spool folder's name.
  if (!ValidRemoteUucpName(h.RemoteUucpName)) return "The 'Remote hostname' may not contain directory information!";
  if (db.CheckHostExists(Trim(h.HostSetupName)))
    return "The selected 'Host setup name' is already used. Select a different one!";
  if (h.DefaultDomain != 0 && db.CheckDefaultDomainExists()) return "There is already a default domain registered!";
  if (!ValidScriptFileName(h.ScriptFileName)) return "Script filename may not contain directory or drive information!";
  if (h.LoginPassword.size() > kMaxLoginPassword || h.UucpPassword.size() > kMaxLoginPassword)
    return "The password is too long! (at most " + std::to_string(kMaxLoginPassword) + " characters)";
  if (h.RasPassword.size() > kMaxRasPassword)
    return "The remote access password is too long! (at most " + std::to_string(kMaxRasPassword) + " characters)";
  if (h.WindowSizeIndex < 0 || h.WindowSizeIndex > 6 || h.PacketSizeIndex < 0 || h.PacketSizeIndex > 7)
    return "Illegal window or packet size!";
  // Only a modem host sends them; a TCP/IP host's are checked when it turns to the modem.
  if (ConnectKindOf(h) == ConnectKind::Modem)
    if (const char* caption = ModemStringWithControlCharacters(h))
      return ControlCharacterRefusal("The '" + std::string(caption) + "'");
  return {};
}

std::string StoreHost(HostDb& db, const HostForm& form, bool isNew, std::int32_t position, bool confirmRemoteChange,
                      std::string* notice) {
  if (isNew) {
    db.Current = HostRecord{};
    db.CurrentIndexEntry = HostIndexEntry{};
    db.CurrentIndexPosition = 0;
  } else {
    db.LoadHostByIndex(position);
    if (db.Current.Active != -1) return "Host not found!";
  }
  if (std::string refusal = CheckHostForm(db, form); !refusal.empty()) return refusal;

  HostRecord h = form.Host;
  h.HostSetupName = Trim(h.HostSetupName);
  h.MailDomain = Trim(h.MailDomain);
  h.RemoteUucpName = Trim(h.RemoteUucpName);
  h.ScriptFileName = ScriptFileWithExtension(h.ScriptFileName);
  if (!h.ScriptFileName.empty() && form.HasScriptText) {
    try {
      // Stored with CR LF as the script editor writes it, so a script
      // written on this platform with LF line ends reads the same.
      std::string text;
      for (std::size_t i = 0; i < form.ScriptText.size(); ++i) {
        char c = form.ScriptText[i];
        if (c == '\n' && (i == 0 || form.ScriptText[i - 1] != '\r')) text += '\r';
        text += c;
      }
      WriteFileAtomic(JoinPath(Settings().HostSpoolDir, h.ScriptFileName), text);
    } catch (const FileError&) {
      return "Illegal filename!";
    }
  }

  const HostRecord& old = db.Current;
  if (!isNew && !old.RemoteUucpName.empty() && old.RemoteUucpName != h.RemoteUucpName) {
    if (!confirmRemoteChange) return kRemoteChangeQuestion;
    RemoveHostSpoolFolder(old.SpoolFolder);
    h.SpoolFolder = CreateHostSpoolFolder(h.RemoteUucpName);
  } else if (isNew) {
    h.SpoolFolder = CreateHostSpoolFolder(h.RemoteUucpName);
  } else {
    h.SpoolFolder = old.SpoolFolder;
  }
  try {
    std::string clients = ResolveName(Settings().ClientsDir, h.MailDomain);
    if (!FolderExists(clients)) CreateFolders(clients);
  } catch (const FileError& e) {
    ErrorEpilogue("Proc:OkButton_Click(HostSetupFrm)", e.number(), e.what());
  }

  if (h.HostLookupTimeout > 30) {
    h.HostLookupTimeout = 30;
    if (notice != nullptr)
      *notice =
          "Host lookup timeout cannot handle larger values then \r\n30 seconds. Setting will be changed to 30 sec!";
  }
  const std::string key = ScrambleKey();
  h.LoginPassword = ScramblePassword("E", key, h.LoginPassword);
  h.UucpPassword = ScramblePassword("E", key, h.UucpPassword);
  h.RasPassword = ScramblePassword("E", key, h.RasPassword);
  ApplyModemDefaults(h);

  h.Active = old.Active;
  h.RecordNumber = old.RecordNumber;
  db.Current = h;
  db.PrepareIndexEntry();
  if (isNew) db.SaveHost();
  else db.UpdateHost();
  db.Current = HostRecord{};
  db.CurrentIndexEntry = HostIndexEntry{};
  LoadDomainTable();
  return {};
}

void DeleteHostAt(HostDb& db, std::int32_t position) { db.DeleteHost(position); }

// Compares without regard to case and ignores blanks around the name asked for. Callers must test
// for 0 before using the result as a position.
std::int32_t FindHostPosition(HostDb& db, const std::string& setupName) {
  for (const HostDb::Listed& l : db.HostList())
    if (EqualsNoCase(l.Entry.HostSetupName, Trim(setupName))) return l.Position;
  return 0;
}

std::vector<std::string> PhonebookEntries() {
  try {
    return ListFolder(ReadRowText("Ports/RasPeersFolder"), "*");
  } catch (const FileError&) {
    return {};  // no dial-up folder: an empty phonebook
  }
}

// The folder is listed afresh on each call, so a position holds only while its files stay the
// same: a new peer file earlier in the order shifts the later ones.
std::int16_t PhonebookPosition(const std::string& entry) {
  if (Trim(entry).empty()) return -1;
  std::vector<std::string> entries = PhonebookEntries();
  // The bound keeps the index within 16 bits; names must match exactly, including case.
  for (std::size_t i = 0; i < entries.size() && i < 32767; ++i)
    if (entries[i] == entry) return static_cast<std::int16_t>(i);
  return -1;
}

}  // namespace ravenpost

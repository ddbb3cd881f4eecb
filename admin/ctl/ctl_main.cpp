// ravenpostctl entry, argument handling, init, settings and reserved names.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <tuple>
#include <cstdio>
#include <iostream>

#include "admin/ctl/ctl.h"
#include "admin/systemadmin.h"
#include "common/config.h"
#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/logs.h"
#include "common/reserved.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "common/setup.h"

namespace ravenpost::ctl {

// Runs ravenpostctl from the command line to the exit code. main notes the start folder, finds the
// command in kCommands and hands it the words after its name; the command splits them with Args
// and reports through Print, Refuse and Finish. Commands that need an installation call
// OpenInstallation, which also changes the current folder, so typed paths go through
// FromStartFolder. init loads the settings itself, because it must work where nothing is installed
// yet. After a successful change main signals a running main program to take it in.
Args::Args(const std::vector<std::string>& words, const std::vector<std::string>& flagNames) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Only words that begin with two dashes are options; "-x" and a bare "--" count as positional
    // words.
    if (w.rfind("--", 0) != 0 || w.size() == 2) {
      positional_.push_back(w);
      continue;
    }
    std::string name = w.substr(2);
    // Looked for before the flag names, so any option may carry its value this way, even an empty
    // one. The first "=" splits: "--name=a=b" gives the value "a=b".
    if (std::size_t eq = name.find('='); eq != std::string::npos) {
      values_.emplace(name.substr(0, eq), name.substr(eq + 1));
    } else if (name == "help" || std::find(flagNames.begin(), flagNames.end(), name) != flagNames.end()) {
      // A flag is stored with an empty value, which is enough for Has and is read as on by Switch.
      values_.emplace(name, "");
    } else if (i + 1 < words.size()) {
      // The next word is taken whatever it looks like, even when it begins with dashes, and ++i
      // keeps it from being read again as a word of its own.
      values_.emplace(name, words[++i]);
    } else {
      // Reached only by the last word. The error is kept for the command, which decides whether to
      // show its usage.
      error_ = "option --" + name + " needs a value";
    }
  }
}

std::string Args::Get(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

std::vector<std::string> Args::All(const std::string& name) const {
  std::vector<std::string> out;
  // Equal keys of a multimap keep the order in which they were added, so repeated options come out
  // as typed.
  for (auto [it, end] = values_.equal_range(name); it != end; ++it) out.push_back(it->second);
  return out;
}

bool Args::Switch(const std::string& name, bool fallback) const {
  if (!Has(name)) return fallback;
  std::string v = LowerCase(Get(name));
  // An empty value, as left by a bare flag or by "--name=", counts as on.
  return v == "on" || v == "yes" || v == "1" || v == "true" || v.empty();
}

namespace {

// Drops a CR only when an LF follows it, so "a\r\nb" becomes two lines while a single CR stays in
// the text.
std::string ForTerminal(const std::string& message) {
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
    out += message[i];
  }
  return out;
}

}  // namespace

// Refusals go to stderr and results to stdout, so a listing can be piped without messages mixed
// in.
void Refuse(const std::string& message) { std::cerr << ForTerminal(message) << "\n"; }
void Print(const std::string& text) { std::cout << text << "\n"; }

int Finish(const std::string& refusal) {
  if (refusal.empty()) return kOk;
  Refuse(refusal);
  return kRefused;
}

// Cuts first, then pads with blanks: with width 5, "abcdef" gives "abcde" and "abc" gets two
// blanks. The width counts bytes.
std::string Column(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

std::string ReadPassword(const std::string& prompt) {
  std::string line;
  // The prompt and the echo matter only at a terminal. Piped input is read silently, one line for
  // each call, so several passwords can follow one another.
  if (isatty(STDIN_FILENO)) {
    std::cerr << prompt << std::flush;
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    // The changes are made on a copy; the untouched settings are put back after the line is read.
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    std::getline(std::cin, line);
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    // The Enter key was not echoed either, so the line break is written here.
    std::cerr << "\n";
  } else {
    std::getline(std::cin, line);
  }
  // A line from a file with CR LF ends still carries its CR, which would become part of the
  // password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

namespace {

// Stays "." until NoteStartFolder has run, and also when the current folder cannot be read.
std::string gStartFolder = ".";

}  // namespace

// Has to run before OpenInstallation changes the folder; main calls it ahead of any command.
void NoteStartFolder() {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) gStartFolder = cwd;
}

std::string FromStartFolder(const std::string& path) {
  // An empty path stays empty, which lets CmdTls tell that no file was named and use its default.
  return path.empty() || path[0] == '/' ? path : JoinPath(gStartFolder, path);
}

// The order counts: the settings name the folder to enter, and the reserved names and the domain
// table are loaded once the program works there. Each failure prints its own message, so callers
// just return kRefused.
bool OpenInstallation() {
  try {
    LoadSettings();
  } catch (const FileError& e) {
    Refuse(std::string("Cannot read the settings: ") + e.what());
    return false;
  }
  // Tested before InstallDir is used, since a store without an installation has no folder to
  // enter.
  if (Settings().NewInstallation) {
    Refuse("No installation found in " + RegistryPath() + ": run 'ravenpostctl init' first.");
    return false;
  }
  if (::chdir(Settings().InstallDir.c_str()) != 0) {
    Refuse("Cannot enter the installation folder " + Settings().InstallDir);
    return false;
  }
  // When no list of reserved names can be loaded, the default one is made, so later name checks
  // have something to compare with.
  if (!LoadReservedNames()) CreateDefaultReservedNames();
  LoadDomainTable();
  return true;
}

namespace {

std::string CannotWriteStore() { return "Cannot write the settings store " + RegistryPath(); }

}  // namespace

int StoreSettings() {
  SettingsSaved saved = SaveSettings();
  if (saved) return kOk;
  Refuse(saved.Message());
  return kRefused;
}

int CmdInit(const std::vector<std::string>& words) {
  Args a(words, {"force"});
  if (a.HelpAsked() || !a.Error().empty() || !a.Positional().empty()) {
    Print("usage: ravenpostctl init [--folder DIR] [--domain DOMAIN] [--address IP] [--smtp-port N]\n"
          "                         [--pop3-port N] [--timezone ZONE] [--differential +HHMM] [--force]\n"
          "Sets up an installation without windows: the folders DIR (default: the current folder),\n"
          "DIR/clients and DIR/spool, the default reserved names and the given settings.\n"
          "Refused when the settings store already names an installation; --force sets it up\n"
          "again in DIR (users, hosts and mail of the old folder are not moved).");
    return a.HelpAsked() ? kOk : kUsage;
  }
  try {
    // Needed for a first installation too: it fills the values that the options below change, and
    // NewInstallation then tells whether the store already names one.
    LoadSettings();
  } catch (const FileError& e) {
    Refuse(std::string("Cannot read the settings: ") + e.what());
    return kRefused;
  }
  if (!Settings().NewInstallation && !a.Wants("force")) {
    Refuse("There is an installation in " + Settings().InstallDir + " (settings store " + RegistryPath() +
           "): 'ravenpostctl init --force' sets one up again.");
    return kRefused;
  }
  char cwd[4096];
  // Without --folder the current folder is used. A relative one is made absolute: started in /srv,
  // "--folder mail" means /srv/mail.
  std::string folder = a.Get("folder", getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".");
  if (!folder.empty() && folder[0] != '/') folder = JoinPath(getcwd(cwd, sizeof cwd), folder);
  // A reference to the loaded settings, so the options below change them directly. A refusal
  // returns before anything is saved, and the changes end with the process.
  SettingsValues& s = Settings();
  if (a.Has("domain")) s.MachineDomain = a.Get("domain");
  if (a.Has("address")) {
    if (std::string refusal = CheckMachineAddress(a.Get("address")); !refusal.empty()) return Finish(refusal);
    s.MachineIPAddress = a.Get("address");
  }
  if (a.Has("timezone")) s.TimeZone = a.Get("timezone");
  if (a.Has("differential")) s.LocalDifferential = FiveCharacters(a.Get("differential"));
  // Each row joins the option's name, the setting whose rules apply and the field to fill, so both
  // ports pass the same check. That check comes before the cast to unsigned short, which would
  // otherwise wrap a number that is too large.
  for (auto [name, setting, port] :
       {std::tuple{"smtp-port", "SmtpPort", &s.SmtpPort}, std::tuple{"pop3-port", "POP3Port", &s.POP3Port}}) {
    if (!a.Has(name)) continue;
    if (std::string refusal = CheckSettingText(*FindSettingDef(setting), a.Get(name)); !refusal.empty())
      return Finish(refusal);
    *port = static_cast<unsigned short>(LeadingNumber(a.Get(name)));
  }
  auto notReady = [](const SettingsSaved& saved) {
    Refuse(saved.Message() + "\nThe installation is not ready.");
    return kRefused;
  };
  // Makes the folders and also saves, so there are two results to look at: FoldersMade for the
  // disk and Saved for the settings store.
  const DirectoriesSetUp made = SetupDirectories(folder);
  if (!made.FoldersMade) {
    Refuse("Cannot create the installation folders in " + folder);
    return kRefused;
  }
  if (!made.Saved) return notReady(made.Saved);
  if (!LoadReservedNames()) CreateDefaultReservedNames();
  // The success line is printed only after this save as well; a failure here still counts as not
  // ready.
  if (SettingsSaved saved = SaveSettings(); !saved) return notReady(saved);
  Print("Installation ready in " + s.InstallDir);
  return kOk;
}

namespace {

// A setting of the table, or any "Section/Name" outside it (stored as text).
struct NamedSetting {
  std::string section, name, fallback;
  // A secret setting is not printed by CmdGet and is read from a prompt by CmdSet. A scrambled one
  // is passed through ScramblePassword before it is stored.
  bool secret = false, scrambled = false;
};

// The table is asked first, so a known setting brings its default and its marks along. Any other
// name needs a section and a name around the first slash: "A/B/C" gives section A and name "B/C",
// while "A", "/B" and "A/" are not found.
bool FindSetting(const std::string& text, NamedSetting* out) {
  if (const SettingDef* d = FindSettingDef(text)) {
    *out = {d->section, d->name, d->defaultValue, d->secret, d->kind == SettingKind::kScrambled};
    return true;
  }
  std::size_t slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return false;
  *out = {text.substr(0, slash), text.substr(slash + 1), ""};
  return true;
}

std::string SettingsHelp() {
  std::string help = "Names:";
  std::size_t column = help.size();
  // Wraps the names at 96 columns; each width includes the blank before the name. At column 90 a
  // six-letter name would end at 97, so it starts a new line, indented by six like the text after
  // "Names:".
  for (const SettingDef& d : SettingsTable()) {
    std::size_t width = std::string_view(d.name).size() + 1;
    if (column + width > 96) {
      help += "\n      ";
      column = 6;
    }
    help += std::string(" ") + d.name;
    column += width;
  }
  return help + ",\n       or any Section/Name.";
}

}  // namespace

int CmdGet(const std::vector<std::string>& words) {
  Args a(words, {});
  NamedSetting k;
  if (a.HelpAsked() || a.Positional().size() != 1 || !FindSetting(a.Positional()[0], &k)) {
    Print("usage: ravenpostctl get NAME\nPrints a stored setting (or its default).\n" + SettingsHelp());
    return a.HelpAsked() ? kOk : kUsage;
  }
  // Comes before any read, so a secret value is not even fetched. The exit code is that of a
  // refusal, not of a usage error.
  if (k.secret) {
    Refuse(k.name + " is not shown.");
    return kRefused;
  }
  // NamedSetting keeps no link to its table row, so the row is looked up again by its full name. A
  // setting outside the table has none and is read as plain text, with an empty default.
  const SettingDef* row = FindSettingDef(k.section + "/" + k.name);
  Print(row != nullptr ? ReadRowText(*row) : ReadSetting(kApplication, k.section, k.name, k.fallback));
  return kOk;
}

int CmdSet(const std::vector<std::string>& words) {
  Args a(words, {});
  NamedSetting k;
  // The first word is looked at only when there is one; k is filled only when ok is true, which is
  // why the next line tests ok first.
  bool ok = !a.Positional().empty() && FindSetting(a.Positional()[0], &k);
  // For a secret the name stands alone. A value typed after it is a usage error, because words of
  // a command line can be seen in the process list and stay in the shell's history.
  std::size_t wanted = ok && k.secret ? 1 : 2;
  if (a.HelpAsked() || !ok || a.Positional().size() != wanted) {
    Print(std::string("usage: ravenpostctl set NAME VALUE\n"
                      "       ravenpostctl set GlobalPassword   (the password is read from stdin or a prompt)\n"
                      "Stores a setting; running servers read it at their next reload. A number outside its\n"
                      "setting's range (ports 1 to 65535), a text with control characters and an address\n"
                      "that is not the machine's (MachineIPAddress; empty means all) are refused.\n") +
          SettingsHelp());
    return a.HelpAsked() ? kOk : kUsage;
  }
  std::string value;
  // Only a scrambled value needs the installation opened; the other settings are written straight
  // to the store.
  if (k.scrambled) {
    if (!OpenInstallation()) return kRefused;
    // Only this value: a whole save would write back values another
    // ravenpostctl changed since they were loaded.
    std::string password = ReadPassword("Global POP3 password: ");
    value = ScramblePassword("E", ScrambleKey(), password);
  } else {
    value = k.secret ? ReadPassword(k.name + ": ") : a.Positional()[1];
  }
  // What the windows refuse is refused here with the same words.
  if (const SettingDef* def = FindSettingDef(k.section + "/" + k.name); def != nullptr && !k.scrambled) {
    std::string refusal = CheckSettingText(*def, value);
    // The address must pass the general text check first and then its own, so only one refusal is
    // reported.
    if (refusal.empty() && EqualsNoCase(k.name, "MachineIPAddress")) refusal = CheckMachineAddress(value);
    if (!refusal.empty()) return Finish(refusal);
  }
  // Goes by the name alone, whatever the section. The length is counted in bytes, and 46 or 48 are
  // refused alike.
  if (EqualsNoCase(k.name, "ScrambleKey") && value.size() != 47) {
    Refuse("The scramble key must be 47 characters long.");
    return kRefused;
  }
  if (!WriteSetting(kApplication, k.section, k.name, value)) {
    Refuse(CannotWriteStore());
    return kRefused;
  }
  return kOk;
}

namespace {

// Runs a program with its own argument list (no shell) and waits for it;
// its exit code, or -1 when it could not run.
int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the call. posix_spawnp wants them
  // without const and the list closed by a null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // Looks the program up in PATH. It returns an error number on failure rather than -1, so
  // anything but 0 means that nothing was started.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  // A signal may interrupt the wait while the program still runs, so EINTR waits again.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A program ended by a signal has no exit code and gives -1 as well.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The name ends up in "/CN=" and in the comma-separated subjectAltName list. Allowing only
// letters, digits, dots and hyphens keeps out the "/" and "," that would start another entry
// there. An IPv4 address passes, an IPv6 address does not because of its colons.
bool HostNameText(const std::string& name) {
  return !name.empty() && name.size() <= 253 &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

// The certificate's subjectAltName: the name, localhost, and every address
// of this machine (loopback, the interfaces, MachineIPAddress), so a client
// that connects by address can check the certificate too. Link-local IPv6
// addresses need a zone, which a certificate cannot name: left out.
std::string CertificateNames(const std::string& name) {
  std::vector<std::string> names;
  auto add = [&](const std::string& entry) {
    if (std::find(names.begin(), names.end(), entry) == names.end()) names.push_back(entry);
  };
  // Text that is no address adds nothing, so an empty MachineIPAddress needs no test of its own.
  auto addAddress = [&](const std::string& text) {
    in6_addr v6{};
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) add("IP:" + text);
    else if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && !IN6_IS_ADDR_LINKLOCAL(&v6)) add("IP:" + text);
  };
  in_addr literal{};
  // A name that is itself an IPv4 address must be listed as IP, since clients compare addresses
  // only with entries of that kind.
  add((::inet_pton(AF_INET, name.c_str(), &literal) == 1 ? "IP:" : "DNS:") + name);
  add("DNS:localhost");
  addAddress("127.0.0.1");
  addAddress("::1");
  addAddress(Settings().MachineIPAddress);
  ifaddrs* list = nullptr;
  // If the interfaces cannot be listed, the certificate is still made with the names gathered so
  // far.
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      // An interface may have no address at all.
      if (i->ifa_addr == nullptr) continue;
      char text[INET6_ADDRSTRLEN] = {};
      const int family = i->ifa_addr->sa_family;
      // Stays null for other families, such as link-layer entries, which are then passed over.
      const void* address = nullptr;
      if (family == AF_INET) address = &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
      else if (family == AF_INET6) address = &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
      // The address is turned into text so that the same filter serves it as the fixed ones,
      // including the link-local test.
      if (address != nullptr && ::inet_ntop(family, address, text, sizeof text) != nullptr) addAddress(text);
    }
    ::freeifaddrs(list);
  }
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : ",") + n;
  return joined;
}

}  // namespace

int CmdTls(const std::vector<std::string>& words) {
  Args a(words, {"force"});
  if (a.HelpAsked() || !a.Error().empty() || !a.Positional().empty()) {
    Print("usage: ravenpostctl tls [--name HOST] [--days N] [--cert FILE] [--key FILE] [--force]\n"
          "Makes a self-signed certificate for HOST (default: the machine's mail domain) valid for N\n"
          "days (default 365), with its key readable only by you (mode 0600), and sets\n"
          "TlsCertificateFile and TlsKeyFile. The certificate also names localhost and this\n"
          "machine's addresses, so clients may connect by address. Default files:\n"
          "tls-certificate.pem and tls-key.pem in the installation folder; --force replaces\n"
          "existing ones. Needs the openssl program. Dropgate and Pickgate listen on SmtpTlsPort\n"
          "and POP3TlsPort from their next reload: at once when the main program runs.");
    return a.HelpAsked() ? kOk : kUsage;
  }
  std::string cert = FromStartFolder(a.Get("cert")), key = FromStartFolder(a.Get("key"));
  if (!OpenInstallation()) return kRefused;
  const SettingsValues& s = Settings();
  // The defaults are filled in only now, because InstallDir is known once the installation is
  // open.
  if (cert.empty()) cert = JoinPath(s.InstallDir, "tls-certificate.pem");
  if (key.empty()) key = JoinPath(s.InstallDir, "tls-key.pem");
  std::string name = a.Get("name", s.MachineDomain.empty() ? "localhost" : s.MachineDomain);
  if (!HostNameText(name)) {
    Refuse("Illegal host name for the certificate: " + name);
    return kRefused;
  }
  long long days = LeadingNumber(a.Get("days", "365"));
  if (days < 1 || days > 36500) {
    Refuse("Illegal number of days: " + a.Get("days"));
    return kRefused;
  }
  // With one file for both, the certificate would be written over the key.
  if (cert == key) {
    Refuse("The certificate and the key need files of their own.");
    return kRefused;
  }
  for (const std::string& file : {cert, key}) {
    struct stat there {};
    // lstat looks at the name itself, so a link whose target is gone still counts as an existing
    // file. Both names are tested before openssl runs, so a refusal leaves nothing behind.
    if (::lstat(file.c_str(), &there) != 0) continue;
    if (!a.Wants("force")) {
      Refuse(file + " exists: --force replaces it.");
      return kRefused;
    }
  }
  // openssl writes into a folder of our own (0700, in a sticky /tmp nobody
  // else can rename in), never through a link planted at the final names;
  // the files are then put in place under a fresh name with their mode and
  // owner set on the open file, and renamed over the old ones.
  std::string work = JoinPath(std::filesystem::temp_directory_path().string(), "ravenpost-tls-XXXXXX");
  // Replaces the XXXXXX inside the string, so the two file names below must be built after this
  // call.
  if (::mkdtemp(work.data()) == nullptr) {
    Refuse("Cannot make a private folder for openssl in " + work);
    return kRefused;
  }
  const std::string madeKey = JoinPath(work, "key.pem"), madeCert = JoinPath(work, "certificate.pem");
  // The files go before the folder, since rmdir removes only an empty one. Unlinking a file that
  // openssl did not make does no harm. Every way out from here on calls this.
  auto cleanUp = [&] {
    ::unlink(madeKey.c_str());
    ::unlink(madeCert.c_str());
    ::rmdir(work.c_str());
  };
  // A private mask as well, so the key is never readable by others, not
  // even for a moment.
  mode_t oldMask = ::umask(077);
  // With -nodes the key is written without a passphrase, so a server can load it unattended; the
  // file's mode is what protects it. Each argument is passed on its own, so no quoting is
  // involved.
  int rc = RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", madeKey, "-out", madeCert, "-days", std::to_string(days), "-subj", "/CN=" + name,
                       "-addext", "subjectAltName=" + CertificateNames(name)});
  ::umask(oldMask);
  // A negative code means the program did not start or did not end normally, a positive one that
  // openssl itself reported a failure.
  if (rc != 0) {
    cleanUp();
    Refuse(rc < 0 ? "Cannot run openssl: is it installed?" : "openssl could not make the certificate.");
    return kRefused;
  }
  // Run by root for a service user: the files belong to the installation's owner.
  NewFileAccess keyAccess{0600}, certAccess{0644};
  struct stat folder {};
  // Ownership changes only for root, and only when the folder belongs to somebody else. Otherwise
  // the files keep the owner who runs the command.
  if (::geteuid() == 0 && ::stat(s.InstallDir.c_str(), &folder) == 0 && folder.st_uid != 0)
    for (NewFileAccess* access : {&keyAccess, &certAccess}) {
      // Without this a key of mode 0600 would belong to root, and the service's user could not
      // read it.
      access->uid = static_cast<int>(folder.st_uid);
      access->gid = static_cast<int>(folder.st_gid);
    }
  try {
    WriteFileAtomic(key, ReadFile(madeKey), true, keyAccess);
    WriteFileAtomic(cert, ReadFile(madeCert), true, certAccess);
  } catch (const FileError& e) {
    cleanUp();
    Refuse(std::string("Cannot store the certificate and its key: ") + e.what());
    return kRefused;
  }
  cleanUp();
  // The settings name the files only once both are in place, so a server that reloads does not
  // look for files that are still missing.
  if (!WriteSetting(kApplication, "General", "TlsCertificateFile", cert) ||
      !WriteSetting(kApplication, "General", "TlsKeyFile", key)) {
    Refuse(CannotWriteStore());
    return kRefused;
  }
  Print("Certificate: " + cert + "\nKey:         " + key +
        "\nDropgate and Pickgate listen with TLS from their next reload: at once when the main program runs.");
  return kOk;
}

int CmdReserved(const std::vector<std::string>& words) {
  Args a(words, {});
  const auto& p = a.Positional();
  std::string verb = p.empty() ? "" : p[0];
  if (a.HelpAsked() || !((verb == "list" && p.size() == 1) || ((verb == "add" || verb == "remove") && p.size() == 2))) {
    Print("usage: ravenpostctl reserved list\n"
          "       ravenpostctl reserved add NAME\n"
          "       ravenpostctl reserved remove NAME\n"
          "The first seven names are used internally and cannot be removed.");
    return a.HelpAsked() ? kOk : kUsage;
  }
  if (!OpenInstallation()) return kRefused;
  // Changes are made on this list, which is written back as a whole at the end; a refused name
  // leaves before that.
  std::vector<std::string> names = PrivLoadReservedNames();
  if (verb == "list") {
    for (const std::string& n : names) Print(n);
    return kOk;
  }
  if (verb == "add") {
    std::string refusal = CheckAddReservedName(names, p[1]);
    if (!refusal.empty()) {
      Refuse(refusal);
      return kRefused;
    }
    // Added at the end, so the names used internally keep their positions at the front.
    names.push_back(Trim(p[1]));
  } else {
    // Compares exactly, case included. The position found here also decides below whether the name
    // may go.
    auto it = std::find(names.begin(), names.end(), p[1]);
    if (it == names.end()) {
      Refuse("'" + p[1] + "' is not a reserved name.");
      return kRefused;
    }
    // The check goes by position and not by text, which is why the order of the stored list has to
    // be kept.
    std::string refusal = CheckRemoveReservedName(static_cast<int>(it - names.begin()));
    if (!refusal.empty()) {
      Refuse(refusal);
      return kRefused;
    }
    names.erase(it);
  }
  return SaveReservedNames(names) ? kOk : kRefused;
}

}  // namespace ravenpost::ctl

namespace {

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>&);
  const char* summary;
};

// Usage prints the table in this order. A new command needs a row here, and one that changes
// stored data also needs its name in kChanging in main.
const Command kCommands[] = {
    {"init", ravenpost::ctl::CmdInit, "set up an installation without windows"},
    {"get", ravenpost::ctl::CmdGet, "print a setting"},
    {"set", ravenpost::ctl::CmdSet, "store a setting"},
    {"host", ravenpost::ctl::CmdHost, "add, edit, delete, show or list remote hosts"},
    {"user", ravenpost::ctl::CmdUser, "add, edit, delete or list users"},
    {"alias", ravenpost::ctl::CmdAlias, "add or remove a user's alias"},
    {"list", ravenpost::ctl::CmdList, "add or remove a recipient of a user's distribution list"},
    {"reserved", ravenpost::ctl::CmdReserved, "add, remove or list reserved names"},
    {"schedule", ravenpost::ctl::CmdSchedule, "add, remove or list transport schedule rules"},
    {"sort", ravenpost::ctl::CmdSort, "sort and deliver the queued mail now"},
    {"inbox", ravenpost::ctl::CmdInbox, "list the messages in the users' mailboxes"},
    {"outbox", ravenpost::ctl::CmdOutbox, "list the queued outgoing jobs"},
    {"transport", ravenpost::ctl::CmdTransport, "call the remote hosts now (or ask the running program)"},
    {"tls", ravenpost::ctl::CmdTls, "make a self-signed certificate and turn on encrypted connections"},
    {"modems", ravenpost::ctl::CmdModems, "list the modem profiles (MAKE/MODEL for host --modem)"},
};

// Messages meant for a box go to the terminal.
class TerminalSink : public ravenpost::MessageSink {
 public:
  // Only the text is shown; the caption and the icon have no place on a terminal. Through Refuse
  // it goes to stderr with its CR LF pairs turned into line breaks.
  void Show(std::string_view text, std::string_view, ravenpost::MessageIcon) override {
    ravenpost::ctl::Refuse(std::string(text));
  }
};

void Usage() {
  std::cout << "usage: ravenpostctl COMMAND [ARGS] (COMMAND --help for more)\n"
               "The installation is the one of the settings store $RAVENPOST_REGISTRY\n"
               "(default ~/.config/ravenpost/registry.ini).\n\nCommands:\n";
  // printf may follow cout here because the two share one order as long as they are synchronized,
  // which is the default.
  for (const Command& c : kCommands) std::printf("  %-10s %s\n", c.name, c.summary);
}

}  // namespace

int main(int argc, char** argv) {
  // Often run by root for the service's user: that user must not read
  // what is typed here (passwords) nor steer it through ptrace.
  ::prctl(PR_SET_DUMPABLE, 0);
  // Set before any command can create a file.
  ravenpost::RestrictUmask();
  ravenpost::ctl::NoteStartFolder();
  // Static because its address is handed over and messages may arrive at any later time.
  static TerminalSink sink;
  ravenpost::SetMessageSink(&sink);
  // The count is tested first, since without arguments argv[1] is no text to compare. A bare call
  // exits with 2, a request for help with 0.
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "help") {
    Usage();
    return argc < 2 ? ravenpost::ctl::kUsage : ravenpost::ctl::kOk;
  }
  // Leaves out the program and the command, so words[0] is the verb or first argument, as the
  // commands expect.
  std::vector<std::string> words(argv + 2, argv + argc);
  for (const Command& c : kCommands) {
    if (c.name != std::string(argv[1])) continue;
    int rc = c.run(words);
    // A running main program takes the change in and tells the servers.
    // clang-format off
    static const std::set<std::string> kChanging = {"set", "host", "user", "alias", "list", "reserved", "schedule",
                                                       "tls"};
    // clang-format on
    bool listing = !words.empty() && (words[0] == "list" || words[0] == "--help");
    // Signals only after success: "host add" that was stored does, a refused one and "host list"
    // do not.
    if (rc == ravenpost::ctl::kOk && kChanging.count(c.name) != 0 && !listing) {
      ravenpost::SignalMainProgram(SIGHUP);
      ravenpost::SignalMainProgram(SIGHUP, ravenpost::kAdminOnlyLock);  // its windows show the data too
    }
    return rc;
  }
  // Reached only when no row of the table has this name.
  std::cerr << "ravenpostctl: unknown command '" << argv[1] << "'\n";
  Usage();
  return ravenpost::ctl::kUsage;
}

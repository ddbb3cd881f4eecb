// The routing test installation: real USER/HOST files, real folders.
#include "fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

#include "common/common.h"

namespace ravenpost::test {

namespace {

// Bytes go to disk exactly as given: binary mode keeps CR LF and LF apart, and passing the size
// lets zero bytes through. An existing file is replaced.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, which is how Log() reports a missing log.
// The stream buffer iterators keep white space and line ends.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Settings, process flags and the name and domain tables are shared by the whole process, so they
// are reset here. Making a second Installation redirects them all to the new root, so use one at a
// time.
Installation::Installation(const std::string& r)
    : root(r), install(r + "/install"), clients(r + "/clients"), spool(r + "/spool") {
  CreateFolders(install);
  CreateFolders(clients);
  CreateFolders(spool);
  // The final 1 overwrites the value left by an earlier installation in the same process.
  setenv("RAVENPOST_REGISTRY", (root + "/registry.ini").c_str(), 1);
  SettingsValues& s = Settings();
  s = SettingsValues{};
  s.InstallDir = install;
  s.ClientsDir = clients;
  s.HostSpoolDir = spool;
  s.MachineDomain = "ravenpost.test";
  Process().SilentMode = true;
  ReservedNameTable().clear();
  CreateDefaultReservedNames();
  // Starts empty; AddHost fills it again through LoadDomainTable.
  DomainTable().clear();
}

std::string Installation::AddHost(const std::string& remote, const std::string& domain, bool defaultDomain,
                                  const std::string& local) {
  HostDb db;
  db.Current = HostRecord{};
  db.Current.HostSetupName = remote;
  db.Current.MailDomain = domain;
  db.Current.RemoteUucpName = remote;
  db.Current.LocalUucpName = local;
  db.Current.DefaultDomain = defaultDomain ? 1 : 0;
  db.Current.Activated = 1;
  // Set before SaveHost so that the stored record carries the folder that is also returned to the
  // caller.
  db.Current.SpoolFolder = CreateHostSpoolFolder(remote);
  db.PrepareIndexEntry();
  db.SaveHost();
  CreateFolders(JoinPath(clients, domain));
  // Runs after SaveHost so that the reload can take in the new host.
  LoadDomainTable();
  return db.Current.SpoolFolder;
}

// The returned record number is the owner that AddAlias and SetList expect. UserName joins both
// parts, so anna at example.com becomes "anna.example.com".
std::int32_t Installation::AddUser(const UserSetup& u) {
  UserDb db;
  db.Current = UserRecord{};
  db.Current.UserName = u.MailName + "." + u.Domain;
  db.Current.MailName = u.MailName;
  db.Current.Domain = u.Domain;
  db.Current.Pop3Password = ScramblePassword("E", ScrambleKey(), u.Password);
  db.Current.AccessLevel = u.Postmaster ? kPostmasterLevel : 0;
  db.Current.AutoReplyAllowed = u.AutoReply ? 1 : 0;
  db.Current.DistributionActive = u.Distribution ? 1 : 0;
  db.Current.KeepMailboxClosed = u.KeepClosed ? 1 : 0;
  db.Current.UseForwarding = u.Forwarding ? 1 : 0;
  db.Current.ForwardAddress = u.ForwardAddress;
  db.PrepareIndexEntry();
  db.SaveUser();
  CreateClientMailDirectory(u.MailName, u.Domain);
  return db.CurrentRecordNumber;
}

void Installation::AddAlias(std::int32_t owner, const std::string& alias, const std::string& domain) {
  UserDb db;
  // Only the record number is set; the owner's record is not loaded first.
  db.CurrentRecordNumber = owner;
  SaveAliases(db, {{alias, 0}}, domain);
}

void Installation::SetList(std::int32_t owner, const std::vector<std::string>& members) {
  SaveDistributionList(owner, members);
}

// The job always names "ravenp", the default local name in AddHost, even if the host was added
// with another one.
void Installation::QueueJob(const std::string& folder, const QueuedJob& job) const {
  std::string base = JoinPath(folder, job.Id);
  Write(base + ".CMD", JobCommandText(job.Id, "ravenp"));
  Write(base + ".XQT", JobExecuteText(job.Id, "ravenp", job.Recipients));
  Write(base + ".DAT", job.Data);
}

void Installation::IncomingJob(const std::string& folder, const std::string& base, const std::string& recipients,
                               const std::string& data, const std::string& dataLine) const {
  std::string dataName = dataLine.empty() ? base : dataLine;
  Write(JoinPath(folder, base + ".x"),
        "U Daemon remote\r\nZ\r\nF D." + dataName + "\r\nI D." + dataName + "\r\nC rmail " + recipients + "\r\n");
  Write(JoinPath(folder, base + ".d"), data);
}

std::string Installation::MailboxFolder(const std::string& domain, const std::string& name) const {
  // The namespace qualifier is required: the member hides the free function, and an unqualified
  // call would recurse.
  return ravenpost::MailboxFolder(domain, name);
}

std::vector<std::string> Installation::Mailbox(const std::string& domain, const std::string& name) const {
  return ListFolder(MailboxFolder(domain, name), "*.dat");
}

std::vector<std::string> Installation::OutgoingRecipients(const std::string& folder) const {
  std::vector<std::string> out;
  for (const std::string& name : ListFolder(folder, "*.xqt")) {
    std::string text = Read(JoinPath(folder, name));
    std::size_t p = text.find("C rmail ");
    std::size_t end = text.find('\n', p);
    // 8 is the length of "C rmail ". A job without that line yields an empty entry, so the result
    // still has one entry per file. Without a line end, substr stops at the end of the text.
    out.push_back(p == std::string::npos ? "" : text.substr(p + 8, end - p - 8));
  }
  return out;
}

std::string Installation::Log(const std::string& name) const { return Read(JoinPath(spool, name)); }

std::string Message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& body) {
  std::string text = "From " + from + " Sun, 05 Jan 1997 09:05:07 GMT+0000\r\n";
  text += "Received: by example.com (Ravenpost V2.0) via SMTP; Sun, 05 Jan 1997 09:05:07 GMT+0000\r\n";
  text += "Comments: Routed through 'Ravenpost V2.0 for Win95/NT'\r\n";
  text += "From: " + from + "\r\nTo: " + to + "\r\n";
  if (!subject.empty()) text += "Subject: " + subject + "\r\n";
  // The blank line ends the headers. Subject stays last because the failure test searches for
  // "Subject: A0002", the blank line and the body as one string.
  return text + "\r\n" + body;
}

std::string NoDates(const std::string& text) {
  // The day needs two digits and the zone must be GMT+0000, so the fixed stamp in Message()
  // matches too.
  static const std::regex stamp("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\\+0000");
  return std::regex_replace(text, stamp, "<DATE>");
}

}  // namespace ravenpost::test

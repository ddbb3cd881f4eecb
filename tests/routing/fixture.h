// A complete small installation in a temporary folder for the routing
// tests and the benchmark: settings pointed at it, hosts and users made
// through the real database routines, and jobs written as Dropgate and
// the UUCP receiver leave them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravenpost::test {

struct UserSetup {
  std::string MailName, Domain, Password = "secret";
  bool Postmaster = false, AutoReply = false, Distribution = false, KeepClosed = false, Forwarding = false;
  std::string ForwardAddress;
};

inline UserSetup Person(const std::string& name, const std::string& domain) {
  UserSetup u;
  u.MailName = name;
  u.Domain = domain;
  return u;
}

struct QueuedJob {
  std::string Id, Recipients, Data;  // Recipients: the "C rmail" words
};

class Installation {
 public:
  // root must exist; install/, clients/, spool/ and registry.ini are made in it.
  explicit Installation(const std::string& root);

  // A host with its spool folder and the clients folder of its domain; the
  // DomainTable is reloaded. Returns the spool folder.
  std::string AddHost(const std::string& remote, const std::string& domain, bool defaultDomain,
                      const std::string& local = "ravenp");
  std::int32_t AddUser(const UserSetup& user);
  void AddAlias(std::int32_t owner, const std::string& alias, const std::string& domain);
  void SetList(std::int32_t owner, const std::vector<std::string>& members);

  // An outgoing job as Dropgate writes it (.CMD, .XQT with LF, .DAT).
  void QueueJob(const std::string& folder, const QueuedJob& job) const;
  // An incoming job (.x with CR LF, .d) under base.
  void IncomingJob(const std::string& folder, const std::string& base, const std::string& recipients,
                   const std::string& data, const std::string& dataLine = "") const;

  // Names of the ".dat" messages of a mailbox, in name order.
  std::vector<std::string> Mailbox(const std::string& domain, const std::string& name) const;
  std::string MailboxFolder(const std::string& domain, const std::string& name) const;
  // The recipients ("C rmail" words) of each outgoing job of a folder.
  std::vector<std::string> OutgoingRecipients(const std::string& folder) const;
  std::string Log(const std::string& name) const;  // a log file's text, empty when missing

  std::string root, install, clients, spool;
};

// A message as a client sends it, with Dropgate's three lines in front.
std::string Message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& body = "Hello.\r\n");
// Date stamps replaced by "<DATE>", so written files compare byte for byte.
std::string NoDates(const std::string& text);

}  // namespace ravenpost::test

// Incoming delivery: every ".x" job of every host folder is resolved
// recipient by recipient, in a fixed order of decisions (mail command or
// postmaster, user or alias, list, forwarding, automatic reply), into
// mailbox copies, new outgoing jobs and bounces. A recipient is either
// handled completely or not at all; a job leaves the spool folder only when
// every recipient is done, otherwise it keeps just the unfinished ones.
// Everything a job makes (mailbox copies, new jobs, its own rewrite or
// removal) is one journalled commit, so a crash at any moment leaves each
// message once in each mailbox and the job either done or still queued.
#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/logs.h"
#include "common/reserved.h"
#include "common/settings.h"
#include "common/tables.h"
#include "common/userdb.h"
#include "routing/internal.h"
#include "routing/routing.h"

namespace ravenpost {

namespace {

enum class Outcome { Done, Retry };

inline constexpr int kPostmasterName = 0;
inline constexpr int kForwardCommand = 5;
inline constexpr int kLastCommand = 6;

using Command = int (*)(const std::string&, const std::string&);
// By position in the reserved-name table; 0 is "postmaster" (no command).
constexpr Command kCommands[kLastCommand + 1] = {nullptr,          EmailNewUser,      EmailAutoReply,  EmailDelUser,
                                                 EmailDelAutoReply, EmailSetForward, EmailStopForward};

struct Job {
  const DomainRow* host = nullptr;
  std::string name;    // execute file name, upper-cased
  std::string x, data;
  std::string base;    // data file name without ".d": the mailbox file's name
  std::string sender;
  bool automatic = false;  // never bounced nor answered
  UserDb db;
  FileCommit* commit = nullptr;  // what the job makes, appearing at once
  std::size_t mark = 0;          // where the current recipient's files begin
};

// Undoes the files made for the current recipient, which is tried again.
Outcome Retry(Job& job) {
  job.commit->RollBack(job.mark);
  return Outcome::Retry;
}

Outcome Bounce(Job& job, const std::string& address, const std::string& domain) {
  std::string header = GetHeaderFromMail(job.data);
  LogMail(" User unknown: " + address);
  if (job.automatic) {
    LogEvent("Undeliverable automatic mail dropped: " + address + " from " + job.sender);
    return Outcome::Done;
  }
  std::string from = "postmaster@" + domain;
  std::string subject = "Mail delivery problems - user unknown";
  std::string body = "The Following address had delivery problems:\r\n" + address + ", 550 User unknown.\r\n" +
                     " .... Orginal header follows ....\r\n\r\n" + header;
  if (!Trim(job.sender).empty()) {
    std::string id = routing::GeneratedMail(from, subject, job.sender, body, job.host->SpoolFolder);
    if (id.empty()) return Retry(job);
    LogMail("\tSend in return to: " + job.sender);
  }
  std::string id = routing::GeneratedMail(from, subject, from, body, job.host->SpoolFolder);
  if (id.empty()) return Retry(job);
  LogMail("\tSend copy to.....: " + from);
  return Outcome::Done;
}

// A copy of the message as a new outgoing job.
bool PassOn(Job& job, const std::string& to) {
  return !routing::CopyIntoNewJob(job.data, to, job.host->SpoolFolder).empty();
}

// Steps from the mailbox look-up to the copy into the mailbox; `command`
// is the reserved-name position, -1 for ordinary mail.
Outcome DeliverTo(Job& job, const Recipient& rcpt, std::string mailbox, std::string domain, int command) {
  std::int32_t r = mailbox.empty() ? 0 : job.db.SearchUser(mailbox, domain);
  if (r == -1) mailbox = GetOwner(job.db);
  if (r == 0 || mailbox.empty()) return Bounce(job, rcpt.Address, domain);
  UserRecord user = job.db.LoadDataRecord(job.db.FoundOwner);

  if (FlagUpToOne(user.DistributionActive)) {
    for (const std::string& member : LoadDistributerList(job.db.FoundOwner))
      if (!Trim(member).empty() && !PassOn(job, Trim(member))) return Retry(job);
    if (FlagUpToOne(user.KeepMailboxClosed)) return Outcome::Done;
  }
  std::string forward = Trim(user.ForwardAddress);
  if (command != kForwardCommand && user.UseForwarding != 0 && !forward.empty()) {
    LogMail("Forwarding mail:");
    // Local only when the address's domain is one of ours, not merely
    // contains one.
    const DomainRow* local = FindDomainRow(Trim(DomainPart(forward)));
    if (local == nullptr) {
      if (!PassOn(job, forward)) return Retry(job);
      return Outcome::Done;
    }
    mailbox = LocalPart(forward);
    domain = Trim(DomainPart(forward));
    r = job.db.SearchUser(mailbox, domain);
    if (r == -1) mailbox = GetOwner(job.db);
  }
  if (user.AutoReplyAllowed != 0 && !job.automatic && routing::HasReplyAddress(job.sender)) {
    DoAutoReply(job.data, mailbox, domain, job.host->SpoolFolder);
  }
  if (r == 0 || mailbox.empty()) return Bounce(job, rcpt.Address, domain);

  std::string folder = MailboxFolder(domain, mailbox);
  LogMail("\tDelivering mail from: " + job.sender + " --> " + rcpt.Address);
  if (AddReceivedCopy(job.data, JoinPath(folder, job.base + ".dat")).empty()) return Retry(job);
  return Outcome::Done;
}

int ReservedPosition(const std::string& user) {
  const std::vector<std::string>& table =
      ReservedNameTable().empty() ? DefaultReservedNames() : ReservedNameTable();
  for (std::size_t k = 0; k < table.size(); ++k)
    if (EqualsNoCase(table[k], user)) return static_cast<int>(k);
  return -1;
}

void SendCommandResult(Job& job, const std::string& name, const std::string& domain, int result) {
  if (job.automatic || !routing::HasReplyAddress(job.sender)) return;
  std::string body = "Your requested remote command: " + name + "\r\n" +
                     "returned the following result: " + std::string(ResultText(result));
  if (routing::GeneratedMail("postmaster@" + domain, "Remote command result", job.sender, body,
                             job.host->SpoolFolder)
          .empty())
    return;  // reported by the writer; the command itself stands
  LogMail("\tSend in return to: " + job.sender);
}

// The address still to be handled at the next pass; empty when done.
std::string HandleRecipient(Job& job, const Recipient& rcpt) {
  job.mark = job.commit->Mark();
  const std::string& domain = rcpt.Domain;
  if (rcpt.External) return Bounce(job, rcpt.Address, domain) == Outcome::Done ? "" : rcpt.Address;
  int k = ReservedPosition(rcpt.User);
  if (k < 0) return DeliverTo(job, rcpt, rcpt.User, domain, -1) == Outcome::Done ? "" : rcpt.Address;

  std::string name = (ReservedNameTable().empty() ? DefaultReservedNames() : ReservedNameTable())[k];
  std::string pm = job.db.GetPostMasterAlias(domain, false);
  LogMail(name + " - command received...");
  int result = kResultSuccess;
  bool isCommand = k > kPostmasterName && k <= kLastCommand;
  if (isCommand) result = kCommands[k](job.data, domain);
  LogEvent("Remote command, '" + name + "' : " + rcpt.Address + " Result=" + std::string(ResultText(result)));
  if (isCommand) SendCommandResult(job, name, domain, result);
  if (DeliverTo(job, rcpt, pm, domain, k) == Outcome::Done) return "";
  // The command has run; only the copy for the postmaster is left to do.
  return isCommand ? "postmaster@" + domain : rcpt.Address;
}

// The execute file again, naming only the recipients still to be handled.
void KeepPending(const Job& job, const std::vector<std::string>& pending) {
  std::string text;
  for (const std::string& line : TextLines(ReadFile(job.x)))
    if (line.empty() || (line[0] != 'C' && line[0] != 'c')) text += line + "\r\n";
  text += "C rmail";
  for (const std::string& a : pending) text += " " + a;
  job.commit->AddText(job.x, text + "\r\n");
}

// Puts in place what the job made; the execute file is removed first: a
// data file left behind is never delivered twice, an execute file would be.
bool CommitJob(const Job& job, const std::vector<std::string>& pending) {
  try {
    if (pending.empty()) {
      job.commit->Remove(job.x);
      job.commit->Remove(job.data);
    } else {
      KeepPending(job, pending);
    }
    job.commit->Commit();
  } catch (const FileError& e) {
    // Nothing of this pass appears; the whole job is tried again.
    ReportError(e.number(), "Proc:SortIncommingMail", "Cant update mailfile " + job.x + " (" + e.what() + ")",
                " This mail is skipped for now");
    return false;
  }
  return true;
}

void DeliverJob(const DomainRow& host, const std::string& fileName) {
  Job job;
  job.host = &host;
  job.name = UpperCase(fileName);
  job.x = JoinPath(host.SpoolFolder, fileName);
  // Jobs split off locally (A0001.X) name their data file themselves.
  if (job.name.size() == 7 && job.name[0] == 'A')
    job.base = job.name.substr(0, 5);
  else
    job.base = GetMailFileName(job.x, host.LocalUucpName, host.RemoteUucpName);
  job.data = ResolveName(host.SpoolFolder, job.base + ".d");
  if (job.base.empty() || !FileExists(job.data) || FileInUse(job.data)) {
    ReportError(FileExists(job.data) ? kErrPermissionDenied : kErrFileNotFound, "Proc:SortIncommingMail",
                "Cant open mailfile " + job.data, " This mail is skipped for now");
    return;
  }
  job.sender = GetSenderFromMail(job.data);
  std::vector<Recipient> table;
  if (GetReceiversFromCmd(job.x, table)) return;
  FileCommit commit(routing::CommitJournal());
  FileCommit::Open open(commit);
  job.commit = &commit;
  if (table.empty()) {
    LogMail(" File:  " + job.name + " was not processed! No receipients were found.");
    // Nobody can ever receive it.
    if (CommitJob(job, {})) LogMail("\tRemoved without recipients: " + job.x + " and " + job.data);
    return;
  }
  LogMail("Sorting post for host: " + host.RemoteUucpName);
  job.automatic = IsAutomaticMail(job.data, job.sender);
  std::vector<std::string> pending;
  for (const Recipient& rcpt : table) {
    std::string left = HandleRecipient(job, rcpt);
    if (!left.empty()) pending.push_back(left);
  }
  if (!CommitJob(job, pending) || pending.empty()) return;
  std::string list;
  for (const std::string& a : pending) list += " " + a;
  LogMail("\tKept for the next pass:" + list);
}

}  // namespace

void SortIncommingMail() {
  RoutingState& state = Routing();
  if (state.BusyPointer) state.BusyPointer(true);
  GuardedVoid("Proc:SortIncommingMail", [&] {
    if (!routing::FinishInterruptedCommit()) return;
    // A copy: the table may be rebuilt by an event handler between jobs.
    std::vector<DomainRow> hosts = DomainTable();
    for (const DomainRow& host : hosts) {
      if (host.SpoolFolder.empty()) continue;
      std::vector<std::string> names = ListFolder(host.SpoolFolder, "*.x");
      for (auto it = names.rbegin(); it != names.rend(); ++it) {
        GuardedVoid("Proc:SortIncommingMail", [&] { DeliverJob(host, *it); });
        if (state.LetEventsRun) state.LetEventsRun();
      }
    }
  });
  if (state.BusyPointer) state.BusyPointer(false);
  if (!state.SystemLocked) state.MailboxesChanged = state.OutgoingChanged = true;
}

}  // namespace ravenpost

// Incoming delivery: every ".x" job of every host folder is resolved
// recipient by recipient, in a fixed order of decisions (mail command or
// postmaster, user or alias, list, forwarding, automatic reply), into
// mailbox copies, new outgoing jobs and bounces. A recipient is either
// handled completely or not at all; a job leaves the spool folder only when
// every recipient is done, otherwise it keeps just the unfinished ones.
// Everything a job makes (mailbox copies, new jobs, its own rewrite or
// removal) is one journalled commit, so a crash at any moment leaves each
// message once in each mailbox and the job either done or still queued.
//
// What one job can cost is bounded: each address is handled once, at most
// kMaxJobRecipients of them (the rest bounce), every failure of a job goes
// into one bounce, and mail that has passed through more than
// kMaxReceivedLines times goes to the postmaster as a loop.
#include <set>

#include "common/commit.h"
#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/logs.h"
#include "common/reserved.h"
#include "common/settings.h"
#include "common/spool.h"
#include "common/tables.h"
#include "common/userdb.h"
#include "routing/internal.h"
#include "routing/routing.h"
#include "routing/userlookup.h"

namespace ravenpost {

namespace {

enum class Outcome { Done, Retry };

// What one SMTP message may have; a received job that names more is cut.
inline constexpr std::size_t kMaxJobRecipients = 1000;
// A message with more "Received:" lines than this is looping.
inline constexpr int kMaxReceivedLines = 50;

inline constexpr int kPostmasterName = 0;
inline constexpr int kForwardCommand = 5;
inline constexpr int kLastCommand = 6;

using Command = int (*)(const std::string&, const std::string&, const JobClient&);
// By position in the reserved-name table; 0 is "postmaster" (no command).
// clang-format off
constexpr Command kCommands[kLastCommand + 1] = {nullptr,          EmailNewUser,      EmailAutoReply,  EmailDelUser,
                                                 EmailDelAutoReply, EmailSetForward, EmailStopForward};
// clang-format on

struct Job {
  const DomainRow* host = nullptr;
  std::string name;  // execute file name, upper-cased
  std::string x, data;
  std::string base;  // data file name without ".d": the mailbox file's name
  std::string sender;
  std::string note;        // the client note of a job split off locally, empty without
  JobClient client;        // what it says; unknown for mail that came by UUCP
  bool automatic = false;  // never bounced nor answered
  UserDb db;
  FileCommit* commit = nullptr;  // what the job makes, appearing at once
  std::size_t mark = 0;          // where the current recipient's files begin
  // Upper-cased addresses this delivery has reached (recipients and list
  // members passed on) and those the message was already delivered to.
  std::set<std::string> reached, deliveredTo;
  struct Failure {
    std::string address, domain, reason;
  };
  std::vector<Failure> failed;  // all go into one bounce at the end
};

// Undoes the files made for the current recipient, which is tried again.
Outcome Retry(Job& job) {
  job.commit->RollBack(job.mark);
  return Outcome::Retry;
}

// Noted for the job's bounce; the recipient counts as done.
Outcome Bounce(Job& job, const std::string& address, const std::string& domain, const char* reason = kUserUnknown) {
  if (std::string_view(reason) == kUserUnknown) LogMail(" User unknown: " + address);
  job.failed.push_back({address, domain, reason});
  return Outcome::Done;
}

std::string Listed(const std::vector<Job::Failure>& failed) {
  // A log line names a few; the bounce itself names them all.
  constexpr std::size_t kNamed = 10;
  std::string text;
  for (std::size_t i = 0; i < failed.size() && i < kNamed; ++i) text += (i ? ", " : "") + failed[i].address;
  if (failed.size() > kNamed) text += " and " + std::to_string(failed.size() - kNamed) + " more";
  return text;
}

// One message naming every failed address of the job, to the sender (when
// `toSender` and the sender can be written to) and to the postmaster of
// the first failed address's domain. False when it could not be written
// (nothing of it is left in the commit then).
bool SendBounce(Job& job, const std::string& subject, bool toSender) {
  if (job.failed.empty()) return true;
  if (job.automatic) {
    LogEvent("Undeliverable automatic mail dropped: " + Listed(job.failed) + " from " + job.sender);
    return true;
  }
  std::size_t mark = job.commit->Mark();
  std::string from = "postmaster@" + job.failed.front().domain;
  std::string body = "The Following address had delivery problems:\r\n";
  for (const Job::Failure& f : job.failed) body += f.address + ", " + f.reason + "\r\n";
  body += " .... Orginal header follows ....\r\n\r\n" + routing::QuotedHeader(GetHeaderFromMail(job.data));
  if (toSender && routing::UsableSender(job.sender)) {
    if (routing::GeneratedMail(from, subject, job.sender, body, job.host->SpoolFolder).empty()) return false;
    LogMail("\tSend in return to: " + job.sender);
  }
  if (routing::GeneratedMail(from, subject, from, body, job.host->SpoolFolder).empty()) {
    job.commit->RollBack(mark);
    return false;
  }
  LogMail("\tSend copy to.....: " + from);
  return true;
}

// A copy of the message as a new outgoing job. The copy counts one more
// pass through the system.
bool PassOn(Job& job, const std::string& to, const std::string& lines = {}) {
  return !routing::CopyIntoNewJob(job.data, to, job.host->SpoolFolder, routing::ReceivedLine() + lines).empty();
}

// Steps from the mailbox look-up to the copy into the mailbox; `command`
// is the reserved-name position, -1 for ordinary mail; `r` the user
// index's answer for `mailbox`, the last look-up made with job.db.
Outcome DeliverTo(Job& job, const Recipient& rcpt, std::string mailbox, std::string domain, int command,
                  std::int32_t r) {
  if (r == -1) mailbox = GetOwner(job.db);
  if (r == 0 || mailbox.empty()) return Bounce(job, rcpt.Address, domain);
  UserRecord user = routing::DeliveryUsers().LoadRecord(job.db, job.db.FoundOwner);

  if (FlagUpToOne(user.DistributionActive)) {
    // Each member once: not one this delivery has reached already, nor one
    // an earlier list of the message's way delivered to (lists naming each
    // other). The copies say which list passed them on.
    std::string through = "Delivered-To: " + rcpt.Address + "\r\n";
    for (const std::string& raw : LoadDistributerList(job.db.FoundOwner)) {
      std::string member = Trim(raw), key = UpperCase(member);
      if (member.empty() || job.deliveredTo.count(key) != 0 || !job.reached.insert(key).second) continue;
      if (!PassOn(job, member, through)) return Retry(job);
    }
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
    r = routing::DeliveryUsers().SearchUser(job.db, mailbox, domain);
    if (r == -1) mailbox = GetOwner(job.db);
  }
  // A sender without "@" is a user of the default domain.
  if (user.AutoReplyAllowed != 0 && !job.automatic && routing::UsableSender(job.sender)) {
    DoAutoReply(job.data, mailbox, domain, job.host->SpoolFolder);
  }
  if (r == 0 || mailbox.empty()) return Bounce(job, rcpt.Address, domain);

  std::string folder = MailboxFolder(domain, mailbox);
  LogMail("\tDelivering mail from: " + job.sender + " --> " + rcpt.Address);
  if (AddReceivedCopy(job.data, JoinPath(folder, job.base + ".dat")).empty()) return Retry(job);
  return Outcome::Done;
}

const std::vector<std::string>& ReservedNames() {
  return ReservedNameTable().empty() ? DefaultReservedNames() : ReservedNameTable();
}

int ReservedPosition(const std::string& user) {
  const std::vector<std::string>& table = ReservedNames();
  for (std::size_t k = 0; k < table.size(); ++k)
    if (EqualsNoCase(table[k], user)) return static_cast<int>(k);
  return -1;
}

void SendCommandResult(Job& job, const std::string& name, const std::string& domain, int result) {
  if (job.automatic || !routing::HasReplyAddress(job.sender)) return;
  std::string body = "Your requested remote command: " + name + "\r\n" +
                     "returned the following result: " + std::string(ResultText(result));
  if (routing::GeneratedMail("postmaster@" + domain, "Remote command result", job.sender, body, job.host->SpoolFolder)
          .empty())
    return;  // reported by the writer; the command itself stands
  LogMail("\tSend in return to: " + job.sender);
}

// The address still to be handled at the next pass; empty when done.
std::string HandleRecipient(Job& job, const Recipient& rcpt) {
  job.mark = job.commit->Mark();
  const std::string& domain = rcpt.Domain;
  if (rcpt.External) {
    Bounce(job, rcpt.Address, domain);
    return "";
  }
  RecipientFinding found = FindRecipient(job.db, rcpt);
  int k = found.Reserved;
  if (k < 0) return DeliverTo(job, rcpt, rcpt.User, domain, -1, found.User) == Outcome::Done ? "" : rcpt.Address;

  std::string name = ReservedNames()[k];
  std::string pm = job.db.GetPostMasterAlias(domain, false);
  LogMail(name + " - command received...");
  int result = kResultSuccess;
  bool isCommand = k > kPostmasterName && k <= kLastCommand;
  if (isCommand) result = kCommands[k](job.data, domain, job.client);
  LogEvent("Remote command, '" + name + "' : " + rcpt.Address + " Result=" + std::string(ResultText(result)));
  if (isCommand) SendCommandResult(job, name, domain, result);
  std::int32_t r = pm.empty() ? 0 : routing::DeliveryUsers().SearchUser(job.db, pm, domain);
  if (DeliverTo(job, rcpt, pm, domain, k, r) == Outcome::Done) return "";
  // The command has run; only the copy for the postmaster is left to do.
  return isCommand ? "postmaster@" + domain : rcpt.Address;
}

// The execute file again, naming only the recipients still to be handled.
void KeepPending(const Job& job, const std::vector<std::string>& pending) {
  std::string text;
  for (const std::string& line : TextLines(routing::ReadExecuteFile(job.x)))
    if (line.empty() || (line[0] != 'C' && line[0] != 'c')) text += line + "\r\n";
  text += "C rmail";
  for (const std::string& a : pending) text += " " + a;
  job.commit->AddText(job.x, text + "\r\n");
}

// Puts in place what the job made, with the other jobs of its batch; the
// execute file is removed first: a data file left behind is never
// delivered twice, an execute file would be.
bool CommitJob(const Job& job, const std::vector<std::string>& pending, routing::CommitBatch& batch) {
  auto report = [x = job.x](const FileError& e) {
    // Nothing of this pass appears; the whole job is tried again.
    ReportError(e.number(), "Proc:SortIncommingMail", "Cant update mailfile " + x + " (" + e.what() + ")",
                " This mail is skipped for now");
  };
  try {
    if (pending.empty()) {
      job.commit->Remove(job.x);
      job.commit->Remove(job.data);
      if (!job.note.empty()) job.commit->Remove(job.note);
    } else {
      KeepPending(job, pending);
    }
  } catch (const FileError& e) {
    batch.Abandon();
    report(e);
    return false;
  }
  batch.End(pending.empty(), report);
  return true;
}

// Drops the job's steps from its batch unless the job was handed over.
struct JobSteps {
  routing::CommitBatch& batch;
  bool started = false;
  ~JobSteps() {
    if (started) batch.Abandon();
  }
};

void DeliverJob(const DomainRow& host, const std::string& fileName, routing::CommitBatch& batch) {
  Job job;
  job.host = &host;
  job.name = UpperCase(fileName);
  job.x = JoinPath(host.SpoolFolder, fileName);
  // Jobs split off locally (A0001.X) name their data file themselves.
  if (job.name.size() == 7 && job.name[0] == 'A') {
    job.base = job.name.substr(0, 5);
    // Only sorting makes these names (received ones are hexadecimal pairs),
    // so only its note can stand beside them.
    std::string note = ResolveName(host.SpoolFolder, job.base + kIncomingClientNoteEnding);
    if (FileExists(note)) {
      job.note = note;
      job.client = ReadClientNote(note);
    }
  } else {
    job.base = GetMailFileName(job.x, host.LocalUucpName, host.RemoteUucpName);
  }
  job.data = ResolveName(host.SpoolFolder, job.base + ".d");
  routing::SpoolFile data;
  if (!job.base.empty()) data = routing::OpenSpoolFile(job.data);
  if (job.base.empty() || data.state != routing::SpoolFile::State::Ready) {
    bool exists = job.base.empty() ? FileExists(job.data) : data.state == routing::SpoolFile::State::InUse;
    ReportError(exists ? kErrPermissionDenied : kErrFileNotFound, "Proc:SortIncommingMail",
                "Cant open mailfile " + job.data, " This mail is skipped for now");
    return;
  }
  // Read once for every reader of the job; a file that cannot be read here
  // is left to the readers, which report it as before.
  routing::HeldMessage held;
  if (data.file && data.size >= 0 && static_cast<std::uint64_t>(data.size) <= routing::kHeldMessageLength) {
    try {
      std::string bytes = routing::ReadStart(data, job.data, routing::kHeldMessageLength + 1);
      if (bytes.size() == static_cast<std::uint64_t>(data.size)) held.Hold(job.data, std::move(bytes));
    } catch (const FileError&) {
    }
  }
  data.file.reset();
  job.sender = GetSenderFromMail(job.data);
  std::vector<Recipient> table;
  if (GetReceiversFromCmd(job.x, table)) return;
  JobSteps steps{batch};
  FileCommit& commit = batch.Begin();
  steps.started = true;
  FileCommit::Open open(commit);
  job.commit = &commit;
  if (table.empty()) {
    LogMail(" File:  " + job.name + " was not processed! No receipients were found.");
    // Nobody can ever receive it.
    steps.started = false;
    if (CommitJob(job, {}, batch)) LogMail("\tRemoved without recipients: " + job.x + " and " + job.data);
    return;
  }
  LogMail("Sorting post for host: " + host.RemoteUucpName);
  job.automatic = IsAutomaticMail(job.data, job.sender);
  routing::MessageTrace trace = routing::ReadMessageTrace(job.data);
  job.deliveredTo = std::move(trace.DeliveredTo);

  // An address named twice is handled once; beyond the limit all bounce.
  std::vector<Recipient> unique;
  for (Recipient& rcpt : table)
    if (job.reached.insert(UpperCase(rcpt.Address)).second) unique.push_back(std::move(rcpt));
  if (trace.Received > kMaxReceivedLines) {
    LogMail(" Mail loop: " + std::to_string(trace.Received) + " \"Received:\" lines, sent to the postmaster");
    LogEvent("Mail loop: message from " + job.sender + " passed through more than " +
             std::to_string(kMaxReceivedLines) + " times, sent to the postmaster");
    for (const Recipient& rcpt : unique) Bounce(job, rcpt.Address, host.MailDomain, "554 Mail loop detected.");
    job.automatic = false;  // the postmaster hears of every loop
    steps.started = false;
    if (SendBounce(job, "Mail delivery problems - mail loop", false)) CommitJob(job, {}, batch);
    else batch.Abandon();
    return;
  }
  if (unique.size() > kMaxJobRecipients)
    LogMail(" Too many recipients: " + std::to_string(unique.size()) + ", those beyond " +
            std::to_string(kMaxJobRecipients) + " are bounced");

  std::vector<std::string> pending;
  for (std::size_t i = 0; i < unique.size(); ++i) {
    if (i >= kMaxJobRecipients) {
      Bounce(job, unique[i].Address, unique[i].Domain, "550 Too many recipients.");
      continue;
    }
    std::string left = HandleRecipient(job, unique[i]);
    if (!left.empty()) pending.push_back(left);
  }
  // The bounce could not be written: its addresses wait for the next pass.
  if (!SendBounce(job, "Mail delivery problems - user unknown", true))
    for (const Job::Failure& f : job.failed) pending.push_back(f.address);
  steps.started = false;
  if (!CommitJob(job, pending, batch) || pending.empty()) return;
  std::string list;
  for (const std::string& a : pending) list += " " + a;
  LogMail("\tKept for the next pass:" + list);
}

}  // namespace

RecipientFinding FindRecipient(UserDb& db, const Recipient& rcpt) {
  RecipientFinding found;
  found.Reserved = ReservedPosition(rcpt.User);
  if (found.Reserved < 0 && !rcpt.User.empty())
    found.User = routing::DeliveryUsers().SearchUser(db, rcpt.User, rcpt.Domain);
  return found;
}

void SortIncommingMail() {
  RoutingState& state = Routing();
  if (state.BusyPointer) state.BusyPointer(true);
  GuardedVoid("Proc:SortIncommingMail", [&] {
    if (!routing::FinishInterruptedCommit()) return;
    // A copy: the table may be rebuilt by an event handler between jobs.
    std::vector<DomainRow> hosts = DomainTable();
    routing::CommitBatch batch;
    for (const DomainRow& host : hosts) {
      if (host.SpoolFolder.empty()) continue;
      std::vector<std::string> names = ListFolder(host.SpoolFolder, "*.x");
      for (auto it = names.rbegin(); it != names.rend(); ++it) {
        GuardedVoid("Proc:SortIncommingMail", [&] { DeliverJob(host, *it, batch); });
        // Not while a batch is gathered: a handler could change what it names.
        if (batch.Idle() && state.LetEventsRun) state.LetEventsRun();
      }
    }
    GuardedVoid("Proc:SortIncommingMail", [&] { batch.Flush(); });
  });
  if (state.BusyPointer) state.BusyPointer(false);
  if (!state.SystemLocked) state.MailboxesChanged = state.OutgoingChanged = true;
}

}  // namespace ravenpost

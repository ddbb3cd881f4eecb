// Internal sorting: every queued job of every host folder is split by its
// recipients into an incoming job for the local ones (".x" and ".d") and an
// outgoing job for the remote ones. The new files are written completely
// before the original job changes, so a failure leaves the job as it was;
// a job still held (locked) past the moment of its commit is reported and
// left for a later pass.
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "common/commit.h"
#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/logs.h"
#include "common/settings.h"
#include "common/spool.h"
#include "routing/internal.h"
#include "routing/routing.h"

namespace ravenpost {

namespace {

constexpr std::chrono::milliseconds kCommitInFlight{500};

Recipient EntryFor(const std::string& word) {
  Recipient r;
  std::size_t at = word.find('@'), bang = word.find('!');
  if (at != std::string::npos) {
    r.User = word.substr(0, at);
    r.Address = word;
    r.Domain = Trim(word.substr(at + 1));
  } else if (bang != std::string::npos) {
    r.User = Trim(word.substr(bang + 1));
    r.Domain = Trim(word.substr(0, bang));
    r.Address = r.User + "@" + r.Domain;
  } else {
    const std::vector<DomainRow>& table = DomainTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (!table[i].DefaultDomain) continue;
      r.User = word;
      r.Domain = table[i].MailDomain;
      r.Address = word + "@" + r.Domain;
      r.DomainIndex = static_cast<int>(i);
      return r;
    }
    // Without a default domain a bare name has no local home.
    r.User = word;
    r.Address = word;
    r.External = true;
    return r;
  }
  const std::vector<DomainRow>& table = DomainTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!EqualsNoCase(table[i].MailDomain, r.Domain)) continue;
    r.DomainIndex = static_cast<int>(i);
    return r;
  }
  r.External = true;
  return r;
}

}  // namespace

std::vector<Recipient> ParseReceivers(const std::string& executeText) {
  std::vector<Recipient> table;
  for (const std::string& raw : TextLines(executeText)) {
    std::string line = TrimPadding(raw);
    if (line.empty() || (line[0] != 'C' && line[0] != 'c')) continue;
    std::size_t p = UpperCase(line).find("RMAIL", 1);
    if (p == std::string::npos) continue;
    std::size_t pos = line.find(' ', p + 5);
    while (pos != std::string::npos && pos < line.size()) {
      std::size_t next = line.find(' ', pos + 1);
      std::string word = line.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
      if (!word.empty()) table.push_back(EntryFor(word));
      pos = next;
    }
  }
  return table;
}

bool GetReceiversFromCmd(const std::string& executePath, std::vector<Recipient>& table) {
  table.clear();
  // Dropgate holds a job's files locked while the message arrives.
  routing::SpoolFile spool = routing::OpenSpoolFile(executePath);
  if (spool.state != routing::SpoolFile::State::Ready) {
    ReportError(spool.state == routing::SpoolFile::State::InUse ? kErrPermissionDenied : kErrFileNotFound, "",
                "Mail file open probably caused by socket left open - proc:GetReceiversFromCmd",
                "This mail is skipped for now");
    return true;
  }
  try {
    table = ParseReceivers(routing::ReadExecuteFile(spool, executePath));
    return false;
  } catch (...) {
    auto [number, text] = DescribeException(std::current_exception());
    ReportError(number, "", "Unexpected error in GetReceiversFromCmd", "This mail is skipped for now");
    return true;
  }
}

namespace {

struct Split {
  std::string folder, xqt, dat, cmd, base;  // base: folder + upper-cased job name
  std::string note;                         // the client note, empty when there is none
};

std::string JobLines(const std::vector<std::string>& head, const std::vector<Recipient>& table, bool external,
                     const char* end) {
  std::string text;
  for (const std::string& line : head) text += line + end;
  text += "C rmail";
  for (const Recipient& r : table)
    if (r.External == external) text += " " + r.Address;
  return text + end;
}

void LogRecipients(const char* title, const std::vector<Recipient>& table, bool external) {
  LogMail(title);
  for (const Recipient& r : table)
    if (r.External == external) LogMail("\t" + r.Address);
}

// Part of a journalled commit: the new files (incoming job, rewritten
// outgoing job) appear before what they replace goes, the execute file
// first. Throws FileError with nothing of the job left in the batch.
void SplitJob(const Split& job, const std::vector<std::string>& head, const std::vector<Recipient>& table,
              bool hasLocal, bool hasRemote, routing::CommitBatch& batch) {
  std::string x = job.base + ".x", d = job.base + ".d";
  FileCommit& commit = batch.Begin();
  try {
    if (hasLocal && hasRemote) {
      File& copy = commit.Add(d);
      File in(job.dat, File::Mode::Read);
      for (std::string block = in.Read(64 * 1024); !block.empty(); block = in.Read(64 * 1024)) copy.Append(block);
    } else if (hasLocal) {
      // A second name: the outgoing job keeps its data until its execute
      // file is gone.
      commit.Link(job.dat, d);
    }
    // The client note goes with the local part, the only one that asks.
    if (!job.note.empty() && hasLocal) commit.Move(job.note, job.base + kIncomingClientNoteEnding);
    else if (!job.note.empty()) commit.Remove(job.note);
    if (hasLocal) commit.AddText(x, JobLines(head, table, false, "\r\n"));
    if (hasRemote) {
      commit.AddText(job.xqt, JobLines(head, table, true, "\n"));
    } else {
      commit.Remove(job.xqt);
      commit.Remove(job.cmd);
      commit.Remove(job.dat);  // its second name ".d" keeps it; without recipients it goes
    }
  } catch (...) {
    batch.Abandon();
    throw;
  }
  batch.End(!hasRemote, [xqt = job.xqt](const FileError& e) {
    ReportError(e.number(), "", "Could not split mail " + xqt + " (" + e.what() + ") - proc:SortInternalMail",
                "This mail is skipped for now");
  });
}

// The folder's names by upper-cased name, from the one listing of a pass,
// so a job's companion files are found without listing the folder again.
using FolderNames = std::unordered_map<std::string, std::string>;

std::string Companion(const std::string& folder, const FolderNames& names, const std::string& name) {
  auto it = names.find(UpperCase(name));
  return JoinPath(folder, it != names.end() ? it->second : name);
}

void SortJob(const DomainRow& host, const FolderNames& names, const std::string& name, routing::CommitBatch& batch) {
  Split job;
  job.folder = host.SpoolFolder;
  std::string stem = name.substr(0, name.size() - 4);
  job.xqt = JoinPath(job.folder, name);
  job.dat = Companion(job.folder, names, stem + ".dat");
  job.cmd = Companion(job.folder, names, stem + ".cmd");
  job.base = JoinPath(job.folder, UpperCase(stem));
  if (names.count(UpperCase(stem + kClientNoteEnding)) != 0)
    job.note = Companion(job.folder, names, stem + kClientNoteEnding);
  bool datReady = false;
  // Opened once for the lock test and the reading below.
  routing::SpoolFile xqt;
  // A job found locked under its own name is being committed: Dropgate
  // renames its files into place before it syncs the folder and lets them
  // go, which takes a few milliseconds. Only a lock that outlasts that is
  // a job still held.
  auto deadline = std::chrono::steady_clock::now() + kCommitInFlight;
  for (;;) {
    datReady = FileExists(job.dat) && !FileInUse(job.dat);
    if (datReady) xqt = routing::OpenSpoolFile(job.xqt);
    bool locked = FileExists(job.dat) && (!datReady || xqt.state == routing::SpoolFile::State::InUse);
    if (!locked || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!datReady || xqt.state == routing::SpoolFile::State::InUse) {
    ReportError(FileExists(job.dat) ? kErrPermissionDenied : kErrFileNotFound, "",
                "Mail file locked - proc:SortInternalMail", "This mail is skipped for now");
    return;
  }
  // An incoming job of this name still waits for delivery.
  if (names.count(UpperCase(stem) + ".X") != 0) {
    ReportError(kErrFileExists, "", "Incoming job " + UpperCase(stem) + ".x still waiting - proc:SortInternalMail",
                "This mail is skipped for now");
    return;
  }
  std::string text;
  try {
    text = routing::ToCrLf(routing::ReadExecuteFile(xqt, job.xqt));
    xqt.file.reset();
  } catch (const FileError& e) {
    ReportError(e.number(), "", "Mail file locked - proc:SortInternalMail", "This mail is skipped for now");
    return;
  }
  std::string sender = Settings().MailLogging ? GetSenderFromMail(job.dat) : std::string();
  std::vector<Recipient> table = ParseReceivers(text);
  bool hasLocal = false, hasRemote = false;
  for (const Recipient& r : table) (r.External ? hasRemote : hasLocal) = true;
  if (hasRemote && !hasLocal) {
    // An outgoing job of this host as it is; nobody here asks for its note.
    try {
      if (!job.note.empty()) DeleteFile(job.note);
    } catch (const FileError&) {
      // Left behind, it goes with the orphans after a day.
    }
    return;
  }

  LogMail("Mail separation process for host: " + host.RemoteUucpName);
  LogMail("Mail from: " + sender);
  std::vector<std::string> lines = TextLines(text), head;
  for (std::size_t i = 0; i < lines.size() && i < 4; ++i) head.push_back(lines[i]);
  try {
    SplitJob(job, head, table, hasLocal, hasRemote, batch);
  } catch (const FileError& e) {
    ReportError(e.number(), "", "Could not split mail " + job.xqt + " (" + e.what() + ") - proc:SortInternalMail",
                "This mail is skipped for now");
    return;
  }
  if (!hasLocal && !hasRemote) {
    LogMail(" File:  " + name + " was not processed! No receipients were found.");
    LogMail("\tRemoved without recipients: " + job.xqt + " and " + job.dat);
  }
  if (hasRemote) LogRecipients("External recipients:", table, true);
  if (hasLocal) LogRecipients("Internal recipients:", table, false);
}

// ---- Orphans ------------------------------------------------------------
//
// Files that no pass will ever take (an execute file whose data is gone, a
// data file whose execute file is gone) would be reported at every pass
// for ever. After a day they are moved to spool/orphans/<host folder> for
// the postmaster to look at, one events.log line each.

constexpr std::time_t kOrphanAge = 24 * 60 * 60;

bool OldEnough(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime >= kOrphanAge;
}

void MoveOrphan(const std::string& folder, const std::string& name, const std::string& why) {
  std::string from = JoinPath(folder, name);
  if (FileInUse(from)) return;
  std::string host = folder;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  host = host.substr(host.rfind('/') + 1);  // the host folder's own name
  std::string target = JoinPath(JoinPath(Settings().HostSpoolDir, "orphans"), host);
  CreateFolders(target);
  std::string to = JoinPath(target, name);
  for (int n = 1; FileExists(to) || FileExists(to + kWorkEnding); ++n)
    to = JoinPath(target, name + "." + std::to_string(n));
  RenameFile(from, to);
  LogEvent("Orphaned spool file moved for the postmaster: " + from + " -> " + to + " (" + why + ")");
}

// The data file named by an incoming execute file, upper-cased.
std::string IncomingDataName(const DomainRow& host, const std::string& folder, const std::string& xName) {
  std::string upper = UpperCase(xName), stem = upper.substr(0, upper.size() - 2);
  if (upper.size() == 7 && upper[0] == 'A') return stem + ".D";
  std::string base = GetMailFileName(JoinPath(folder, xName), host.LocalUucpName, host.RemoteUucpName);
  return base.empty() ? std::string() : UpperCase(base) + ".D";
}

void MoveOrphans(const DomainRow& host, FolderNames& names) {
  const std::string& folder = host.SpoolFolder;
  auto has = [&](const std::string& upper) { return names.count(upper) != 0; };
  std::vector<std::pair<std::string, std::string>> orphans;  // upper-cased name, reason
  std::optional<std::set<std::string>> referenced;           // data names of the incoming jobs
  for (const auto& [upper, name] : names) {
    std::size_t dot = upper.rfind('.');
    if (dot == std::string::npos) continue;
    std::string stem = upper.substr(0, dot), ext = upper.substr(dot);
    if (ext != ".XQT" && ext != ".DAT" && ext != ".CMD" && ext != ".X" && ext != ".D" && ext != ".ADR" && ext != ".A")
      continue;
    if (ext == ".ADR" || ext == ".A") {
      // A client note outlives its job only when a pass was cut short.
      if (!has(stem + (ext == ".A" ? ".X" : ".XQT")) && OldEnough(JoinPath(folder, name)))
        orphans.emplace_back(upper, "client note without its job");
      continue;
    }
    // An outgoing job's files are judged by their names first: the age of
    // each of thousands of queued files is asked only of those without
    // their partner.
    if (ext == ".XQT" || ext == ".DAT" || ext == ".CMD") {
      bool partnered = ext == ".XQT" ? has(stem + ".DAT") : has(stem + ".XQT");
      if (partnered || !OldEnough(JoinPath(folder, name))) continue;
    } else if (!OldEnough(JoinPath(folder, name))) {
      continue;
    }
    if (ext == ".XQT") {
      orphans.emplace_back(upper, "execute file without its data file");
    } else if (ext == ".DAT" || ext == ".CMD") {
      orphans.emplace_back(upper, (ext == ".DAT" ? "data" : "command") + std::string(" file without its execute file"));
    } else if (ext == ".X") {
      std::string data = IncomingDataName(host, folder, name);
      if (data.empty() || !has(data)) orphans.emplace_back(upper, "execute file without its data file");
    } else if (ext == ".D") {
      if (!referenced) {
        referenced.emplace();
        for (const auto& [u, n] : names)
          if (u.size() > 2 && u.compare(u.size() - 2, 2, ".X") == 0)
            referenced->insert(IncomingDataName(host, folder, n));
      }
      if (referenced->count(upper) == 0) orphans.emplace_back(upper, "data file without its execute file");
    }
  }
  for (const auto& [upper, why] : orphans) {
    try {
      MoveOrphan(folder, names.at(upper), why);
      names.erase(upper);
    } catch (const FileError& e) {
      ReportError(e.number(), "",
                  "Could not move orphaned file " + JoinPath(folder, names.at(upper)) + " - proc:SortInternalMail",
                  "Ravenpost continues...");
    }
  }
}

void Busy(bool on) {
  if (Routing().BusyPointer) Routing().BusyPointer(on);
}

}  // namespace

void SortInternalMail() {
  Busy(true);
  try {
    if (!routing::FinishInterruptedCommit()) return Busy(false);
    // A copy: the table may be rebuilt by an event handler between jobs.
    std::vector<DomainRow> hosts = DomainTable();
    routing::CommitBatch batch;
    for (const DomainRow& host : hosts) {
      if (host.SpoolFolder.empty()) continue;
      FolderNames names;
      std::vector<std::string> jobs;
      std::vector<std::string> listed = ListFolder(host.SpoolFolder, "*");
      for (const std::string& name : listed) names.emplace(UpperCase(name), name);
      MoveOrphans(host, names);
      for (const std::string& name : listed)
        if (WildcardMatch("*.xqt", name) && names.count(UpperCase(name)) != 0) jobs.push_back(name);
      for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
        SortJob(host, names, *it, batch);
        // Not while a batch is gathered: a handler could change what it names.
        if (batch.Idle() && Routing().LetEventsRun) Routing().LetEventsRun();
      }
    }
    batch.Flush();
  } catch (...) {
    auto [number, text] = DescribeException(std::current_exception());
    ReportError(number, "", "Unexpected error in proc:SortInternalMail", "Procedure interrupted, unknown result");
  }
  Busy(false);
}

}  // namespace ravenpost

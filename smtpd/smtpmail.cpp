// Job files of SMTP messages and the priority check. Failures to create or
// store a job surface as FileError/error numbers to the session, which
// answers 451; every file of a failed or unfinished job is removed.
#include "smtpd/smtpmail.h"

#include "common/commit.h"
#include "common/version.h"
#include "routing/routing.h"

#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

#include "common/config.h"
#include "common/hostdb.h"
#include "common/logs.h"
#include "common/reserved.h"
#include "common/settings.h"
#include "common/spool.h"
#include "common/userdb.h"
#include "smtpd/workfilestock.h"

namespace ravenpost {

namespace {

constexpr int kCounterRetries = 10;
constexpr int kMaxPending = 200;                              // more than any number of sessions
constexpr const char* kEndings[] = {".DAT", ".CMD", ".XQT"};  // commit order: execute file last
// A large message's text is sent on to the disk while it still arrives,
// a piece at a time, so the sync before its "250" waits only for the last
// piece instead of the whole message.
constexpr std::uint64_t kWritebackPiece = 256 * 1024;

// Addresses go into lines of the job files: a control byte (a lone LF
// above all) would start a line of its own there.
std::string WithoutControls(const std::string& text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 32) out.push_back(c);
  return out;
}

WorkFileStock* gStock = nullptr;

// Identifiers of the jobs this program is writing. Their files carry work
// names that tell nothing of the job until the commit, so the folder's
// names cannot show that the identifier is taken; it is held here from
// DATA to the end of the commit (which runs on the commit thread).
std::mutex gPendingMutex;
std::set<std::pair<std::string, std::string>> gPending;  // folder, identifier

bool HoldIdentifier(const std::string& folder, const std::string& id) {
  std::lock_guard lock(gPendingMutex);
  return gPending.insert({folder, id}).second;
}

void ReleaseIdentifier(const std::string& folder, const std::string& id) {
  std::lock_guard lock(gPendingMutex);
  gPending.erase({folder, id});
}

}  // namespace

void SetJobFileStock(WorkFileStock* stock) { gStock = stock; }

std::string ExtractAddressFromLine(const std::string& text) {
  std::string out;
  std::size_t p = 0;
  while ((p = text.find('<', p)) != std::string::npos) {
    std::size_t q = text.find('>', p + 1);
    if (q == std::string::npos) break;
    out += text.substr(p + 1, q - p - 1) + " ";
    p = q + 1;
  }
  if (EqualsNoCase(std::string_view(out).substr(0, 5), "SMPT:")) out.erase(0, 5);
  if (!out.empty()) out.pop_back();
  return out;
}

std::string DropgateDateStamp() {
  // The common stamp without its zone: "Sun, 05 Jan 1997 09:05:07 ".
  return DateStamp().substr(0, 26);
}

void RemovePriorityFromMail(const std::string& path) {
  try {
    File file(path, File::Mode::ReadWrite);
    std::string block = file.ReadAt(0, 2048);
    std::size_t at = UpperCase(block).find("(PRIORITY)");
    if (at == std::string::npos) return;
    block.replace(at, 10, std::string(10, ' '));
    file.WriteAt(0, block);
  } catch (const FileError& e) {
    ReportError(e.number(), "RemovePriorityFromMail", "Trying to remove (priority)", "Ravenpost continues...");
  }
}

PriorityFinding ReadPriority(const std::string& header, bool useXpriorityField, bool usePriorityInSubject) {
  PriorityFinding found;
  std::string upper = UpperCase(header);
  long long priority = 0;
  if (useXpriorityField) {
    std::size_t x = upper.find("X-PRIORITY:");
    if (x != std::string::npos) {
      priority = LeadingNumber(upper.substr(x + 11, 2));
    } else if (std::size_t p = upper.find("PRIORITY:"); p != std::string::npos) {
      if (upper.compare(p + 10, 6, "URGENT") == 0 && p + 16 <= upper.size()) priority = 1;
    }
  }
  if (usePriorityInSubject && upper.find("(PRIORITY)") != std::string::npos) {
    priority = 1;
    found.subjectMark = true;
  }
  found.priority = priority == 1;
  return found;
}

bool CheckPriorityMail(const std::string& senderText, const std::string& dataPath) {
  const SettingsValues& s = Settings();
  if (!s.UseXpriorityField && !s.UsePriorityInSubject) return false;
  std::string sender = ExtractAddressFromLine(senderText);
  std::string header = dataPath.empty() ? std::string() : GetHeaderFromMail(dataPath);
  UserDb users;
  if (users.SearchUser(sender, DomainPart(sender)) == 0) return false;
  if (users.LoadDataRecord(users.FoundOwner).AccessLevel <= 0) return false;
  PriorityFinding found = ReadPriority(header, s.UseXpriorityField, s.UsePriorityInSubject);
  if (found.subjectMark) RemovePriorityFromMail(dataPath);
  return found.priority;
}

void RemoveStaleJobFiles(const std::string& folder) {
  // Only work files that nobody holds; the finished files of a commit that
  // was cut short stay for the postmaster (the client got no "250").
  RemoveAbandonedWorkFiles(folder);
  RemoveAbandonedWorkFiles(folder, kSpareEnding);  // spares of a killed Dropgate
}

namespace {

// Whether a recipient ("user@domain", "domain!user" or a bare name) is a
// mail command, whose delivery asks where the message came from.
bool NamesMailCommand(const std::string& recipients) {
  std::size_t pos = 0;
  while (pos < recipients.size()) {
    std::size_t end = recipients.find(' ', pos);
    std::string word = recipients.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? recipients.size() : end + 1;
    std::size_t at = word.find('@'), bang = word.find('!');
    std::string local = at != std::string::npos     ? word.substr(0, at)
                        : bang != std::string::npos ? word.substr(bang + 1)
                                                    : word;
    if (IsMailCommandName(Trim(local))) return true;
  }
  return false;
}

}  // namespace

void SmtpMailJob::Create(const std::string& senderText, const std::string& recipientText,
                         const std::string& replyDomain, int slot, const JobClient& client) {
  Abort();
  const SettingsValues& s = Settings();
  std::string sender = WithoutControls(ExtractAddressFromLine(senderText));
  std::string recipients = WithoutControls(ExtractAddressFromLine(recipientText));
  std::string host, dir;
  HostDb hosts;
  if (std::size_t at = sender.find('@'); at != std::string::npos && at + 1 < sender.size()) {
    HostRecord record = hosts.FindHostByDomain(sender.substr(at + 1));
    host = TrimPadding(record.LocalUucpName);
    dir = TrimPadding(record.SpoolFolder);
  }
  if (dir.empty()) {
    // No domain, or one that no host serves: the spool root is never
    // sorted, so the job goes where sorting delivers or bounces it.
    HostRecord record = hosts.FindDefaultDomainHost();
    host = TrimPadding(record.LocalUucpName);
    dir = TrimPadding(record.SpoolFolder);
    if (!dir.empty() && s.SmtpPop3Logging)
      SessionLog(slot, "SMTP - Domain is missing, mail will go to default domain: " + dir);
  }
  if (host.empty()) host = "Unknown";
  if (dir.empty()) {
    dir = s.HostSpoolDir;
    if (s.SmtpPop3Logging)
      SessionLog(slot,
                 "SMTP - domain and/or directory information is missing, mail will be saved in root \\spool directory");
  }
  int error = 0;
  std::string id;
  // An identifier another message of ours is being written under is passed
  // over too (the counter comes round to it after 10,000 messages).
  for (int attempt = 0, busy = 0; attempt < kCounterRetries && id.empty();) {
    id = GetFreeJobIdentifier(dir, error);
    if (!id.empty() && !HoldIdentifier(dir, id)) {
      id.clear();
      if (++busy <= kMaxPending) continue;
      error = kErrQueueFull;
      break;
    }
    ++attempt;
    if (id.empty() && error != kErrPermissionDenied) break;
  }
  if (id.empty()) throw FileError(error, ErrorText(error));
  id_ = id;
  dir_ = dir;
  std::vector<WorkFile> stocked;
  try {
    int k = 0;
    if (gStock) stocked = gStock->Take(dir, 3);
    auto open = [&](const char* ending) {
      if (gStock) {
        WorkFile& w = stocked[k];
        workPath_[k++] = std::move(w.path);
        w.path.clear();  // the job's now
        return std::move(w.file);
      }
      workPath_[k++] = JobPath(ending) + kPartEnding;
      return CreateWorkFile(JobPath(ending));
    };
    data_.emplace(open(".DAT"));  // in the order of kEndings
    command_.emplace(open(".CMD"));
    command_->Append(JobCommandText(id, host));
    if (NamesMailCommand(recipients)) {
      notePath_ = JobPath(kClientNoteEnding) + kPartEnding;
      note_.emplace(CreateWorkFile(JobPath(kClientNoteEnding)));
      note_->Append(ClientNoteText(client));
    }
    execute_.emplace(open(".XQT"));
    execute_->Append(JobExecuteText(id, host, recipients));
    std::string stamp = DropgateDateStamp();
    data_->Append("From " + sender + " " + stamp + "\r\n" + "Received: by " + replyDomain + " (" +
                  Process().ProgramTitle + ")" + " via SMTP" + ";" + " " + stamp + "\r\n" +
                  "Comments: " + kServerRoutedThrough + "\r\n");
  } catch (...) {
    RemoveFiles();
    for (WorkFile& w : stocked)
      if (!w.path.empty()) ::unlink(w.path.c_str());  // taken, not yet the job's
    Reset();
    throw;
  }
  if (s.SmtpPop3Logging) SessionLog(slot, "SMTP - Creating file : " + JobPath(".DAT"));
}

void SmtpMailJob::Write(std::string_view bytes) {
  if (!data_ || failed_ || bytes.empty()) return;
  try {
    data_->Append(bytes);
  } catch (const FileError&) {
    failed_ = true;
    throw;
  }
  written_ += bytes.size();
  if (written_ - startedTo_ >= kWritebackPiece) {
    // Waits for nothing; the commit's fsync is what makes it durable.
    data_->StartWriteBack(startedTo_, written_ - startedTo_);
    startedTo_ = written_;
  }
}

int SmtpMailJob::Commit() { return CommitTogether({this}).front(); }

std::vector<int> SmtpMailJob::CommitTogether(const std::vector<SmtpMailJob*>& jobs,
                                             const std::function<void(const std::vector<int>&)>& committed) {
  // One group per job: a job that fails is removed and the others go on,
  // sharing the syncs of their folders.
  std::vector<CommitGroup> groups(jobs.size());
  std::vector<CommitGroup*> all;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SmtpMailJob& job = *jobs[i];
    CommitGroup& group = groups[i];
    if (!job.data_ || !job.command_ || !job.execute_) group.result = kErrFileNotFound;
    else if (job.failed_) group.result = kErrDiskFull;  // message text could not be written
    else
      for (int k = 0; k < 3; ++k) {
        std::optional<File>* files[] = {&job.data_, &job.command_, &job.execute_};  // in the order of kEndings
        // The note is in place before the execute file, as the job's other files.
        if (k == 2 && job.note_)
          group.renames.push_back({job.note_->fd(), job.notePath_, job.JobPath(kClientNoteEnding)});
        group.renames.push_back({(*files[k])->fd(), job.workPath_[k], job.JobPath(kEndings[k])});
      }
    job.committed_ = group.result == 0;  // from the first rename on, the job names may exist
    all.push_back(&group);
  }
  std::vector<int> results(jobs.size(), 0);
  try {
    // Synced here, the files go to the commit as finished ones: it only
    // renames them and syncs the folders, and closing them afterwards
    // releases their locks.
    SyncHeldFiles(all);
    for (CommitGroup& g : groups)
      for (CommitGroup::Rename& r : g.renames) r.fd = -1;
    CommitGroups(all);
    for (std::size_t i = 0; i < jobs.size(); ++i) results[i] = groups[i].result;
  } catch (const FileError& e) {
    results.assign(jobs.size(), e.number());
  }
  for (std::size_t i = 0; i < jobs.size(); ++i)
    if (results[i] != 0) jobs[i]->Fail();
  if (committed) committed(results);
  for (SmtpMailJob* job : jobs) job->Reset();  // closing releases the locks
  return results;
}

void SmtpMailJob::Fail() {
  if (data_ || command_ || execute_ || note_) RemoveFiles();
}

void SmtpMailJob::Abort() {
  if (!data_ && !command_ && !execute_ && !note_) return Reset();
  RemoveFiles();
  Reset();
}

std::string SmtpMailJob::DataPath() const { return committed_ ? JobPath(".DAT") : workPath_[0]; }

void SmtpMailJob::RemoveFiles() {
  for (int k = 0; k < 3; ++k) {
    try {
      if (!workPath_[k].empty()) DeleteFile(workPath_[k]);
      if (committed_) DeleteFile(JobPath(kEndings[k]));
    } catch (const FileError&) {
      // Left for RemoveStaleJobFiles at the next start.
    }
  }
  try {
    if (!notePath_.empty()) DeleteFile(notePath_);
    if (committed_ && !notePath_.empty()) DeleteFile(JobPath(kClientNoteEnding));
  } catch (const FileError&) {
  }
}

void SmtpMailJob::Reset() {
  execute_.reset();
  command_.reset();
  data_.reset();
  note_.reset();
  notePath_.clear();
  if (!id_.empty()) ReleaseIdentifier(dir_, id_);
  for (std::string& path : workPath_) path.clear();
  id_.clear();
  dir_.clear();
  committed_ = failed_ = false;
  written_ = startedTo_ = 0;
}

}  // namespace ravenpost

// The job that an SMTP message becomes: the command, execute and data files
// (and for a mail command the client's note) in the spool folder of the host serving the sender's domain, and the
// priority check made on a stored message. While a message arrives its
// three files are work files (".part", which no spool routine lists, and
// held with flock), taken from Dropgate's stock when it has one; only when
// every byte is written and synced are they renamed to their job names
// (the execute file last, since sorting starts from it). Messages that end at the same moment are committed together,
// sharing the waits for the disk. A transaction that does not end with "."
// is removed, so no reader ever meets half a message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fileio.h"
#include "common/spool.h"

namespace ravenpost {

class WorkFileStock;
// The stock new jobs take their files from (null: each job makes its own).
void SetJobFileStock(WorkFileStock* stock);

inline constexpr const char* kPartEnding = ".part";

// `ExtractAddressFromLine`: the texts between "<" and ">" joined by blanks.
std::string ExtractAddressFromLine(const std::string& text);
// Dropgate's date stamp: "Sun, 05 Jan 1997 09:05:07 " (no zone).
std::string DropgateDateStamp();
// `RemovePriorityFromMail`: blanks out the first "(PRIORITY)" of the first
// 2048 bytes in place.
void RemovePriorityFromMail(const std::string& path);

// What the header says about priority (X-Priority / Priority: urgent, and
// "(PRIORITY)" anywhere in it).
struct PriorityFinding {
  bool priority = false;
  bool subjectMark = false;  // "(PRIORITY)" found: remove it from the file
};
PriorityFinding ReadPriority(const std::string& header, bool useXpriorityField, bool usePriorityInSubject);

// `CheckPriorityMail`: true when the message in `dataPath` (empty: none)
// is priority mail from a sender of access level 1 or 2; removes the
// "(PRIORITY)" mark when the subject option found it.
bool CheckPriorityMail(const std::string& senderText, const std::string& dataPath);

// Removes ".part" files that nobody holds (left by a writer that was
// killed); finished job files are never removed.
void RemoveStaleJobFiles(const std::string& folder);

class SmtpMailJob {
 public:
  SmtpMailJob() = default;
  ~SmtpMailJob() { Abort(); }
  SmtpMailJob(const SmtpMailJob&) = delete;
  SmtpMailJob& operator=(const SmtpMailJob&) = delete;

  // `CreateSmtpMailFile`: picks folder and identifier and writes the job's
  // first lines. Throws FileError when the job cannot be created (the
  // files made so far are removed first). `slot` names the session log.
  // A message to a mail command gets the note of its `client` as well.
  void Create(const std::string& senderText, const std::string& recipientText, const std::string& replyDomain, int slot,
              const JobClient& client = {});
  bool IsOpen() const { return data_.has_value(); }
  // Message bytes, as they come. A write failure is noted, the job's files
  // are kept for Abort, and later writes are dropped.
  void Write(std::string_view bytes);
  bool Failed() const { return failed_; }
  // Syncs, renames the files to their job names and closes them; 0 or the
  // error number. On failure every file of the job is removed.
  int Commit();
  // Commit for several jobs at once: every file synced, then the renames,
  // then one sync per folder, then the files closed. One result per job,
  // in order; a job that fails is removed and the others go on.
  // `committed` runs with the results before the files are closed (the
  // replies need not wait for that).
  static std::vector<int> CommitTogether(const std::vector<SmtpMailJob*>& jobs,
                                         const std::function<void(const std::vector<int>&)>& committed = {});
  // Closes and removes every file of the job (an unfinished transaction).
  void Abort();
  const std::string& MessageId() const { return id_; }
  const std::string& MessageDir() const { return dir_; }
  // The data file as it is named now (its work name until Commit).
  std::string DataPath() const;
  std::string JobPath(const char* ending) const { return JoinPath(dir_, id_ + ending); }

 private:
  void Fail();
  void RemoveFiles();
  void Reset();

  std::string id_, dir_;
  std::optional<File> command_, execute_, data_;
  std::optional<File> note_;  // the client note (kClientNoteEnding), only for mail commands
  std::string notePath_;      // its work name
  std::string workPath_[3];   // work names, in the order of the commit: data, command, execute
  bool committed_ = false, failed_ = false;
  std::uint64_t written_ = 0, startedTo_ = 0;  // message bytes; those sent on to the disk
};

}  // namespace ravenpost

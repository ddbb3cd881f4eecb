// Helpers shared by the routing sources: streaming line reading with the
// system's line rule, and the writing of the outgoing jobs that routing
// generates (bounces, results, replies, copies), each either complete or
// removed again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ravenpost {
class File;
class FileCommit;
class FileError;
}  // namespace ravenpost

namespace ravenpost::routing {

// The most of one line that a reader holds: a longer line is looked at by
// its beginning and the rest passed over or copied on, never held whole.
inline constexpr std::size_t kLineHeadLength = 64 * 1024;
// The most of a header block that GetHeaderFromMail returns (lines beyond
// it are left out).
inline constexpr std::size_t kHeaderLength = 256 * 1024;
// The most of the original header a bounce quotes: enough to know the
// message by, too little to carry a stranger's text to an address of
// their choice.
inline constexpr std::size_t kQuotedHeaderLength = 4 * 1024;
// `header` (lines ended by CR LF) cut after its last whole line within
// kQuotedHeaderLength.
std::string QuotedHeader(const std::string& header);

// Calls `piece` for each line of the file (a line ends at CR LF or a CR
// alone; a LF alone stays in the line) in pieces, until it returns false:
// first the line's head (the whole line when it is shorter than
// kLineHeadLength), then the rest as it is read. `last` marks the piece
// that ends the line; a last line without its end counts as ended. Throws
// FileError when the file cannot be read.
using LinePiece = std::function<bool(std::string_view text, bool first, bool last)>;
void ForEachLinePiece(const std::string& path, const LinePiece& piece);
// Calls `line` with the head of each line until it returns false.
void ForEachLine(const std::string& path, const std::function<bool(const std::string&)>& line);

// A spool file tested the way FileExists and FileInUse test it, but with
// one open that the reading then goes on with (a job's files sit in a
// folder of thousands, where each look-up of a name costs). Missing: no
// regular file; InUse: another process holds its lock; Ready: `file` is
// open for reading (none when it could not be opened: the reader opens it
// again and reports it) and `size` was its length.
struct SpoolFile {
  enum class State { Missing, InUse, Ready } state = State::Missing;
  std::unique_ptr<File> file;
  std::int64_t size = 0;
};
SpoolFile OpenSpoolFile(const std::string& path);
// Up to `limit` bytes from the start of an open spool file. Throws FileError.
std::string ReadStart(const SpoolFile& spool, const std::string& path, std::size_t limit);

// The data file of the job being delivered, read once for all the readers
// of that job (sender, markers, trace, bounce header, mailbox copies and
// passed-on copies), which otherwise each open and read it again. While it
// is held, ForEachLinePiece and AppendCopy given its path use the held
// bytes. Only files up to kHeldMessageLength are held; larger ones are
// read from the file as before. Nothing writes a job's data file while its
// job is being delivered.
inline constexpr std::size_t kHeldMessageLength = 256 * 1024;
class HeldMessage {
 public:
  HeldMessage() = default;
  ~HeldMessage();
  HeldMessage(const HeldMessage&) = delete;
  HeldMessage& operator=(const HeldMessage&) = delete;
  // Holds `bytes` as the whole of `path` until destroyed.
  void Hold(const std::string& path, std::string bytes);
  // The held bytes of `path`, or null.
  static const std::string* Bytes(const std::string& path);

 private:
  std::string path_, bytes_;
  bool held_ = false;
};

// The most of an execute file that is read: a thousand recipients of the
// longest address fit many times over; what lies beyond is not looked at.
inline constexpr std::size_t kExecuteFileLength = 4 << 20;
// The execute file's text, cut at kExecuteFileLength (and then at its last
// blank, so no address is read half). Throws FileError.
std::string ReadExecuteFile(const std::string& path);
// The same from an execute file opened by OpenSpoolFile.
std::string ReadExecuteFile(const SpoolFile& spool, const std::string& path);

// Every LF not preceded by CR becomes CR LF (LineEndConverter on one piece).
std::string ToCrLf(std::string_view text);

// A message composed by the system itself: the header of CreateMail, then
// "Auto-Submitted: " + kind, an empty line and the body. The identifier,
// empty on failure (no files left behind).
std::string GeneratedMail(const std::string& from, const std::string& subject, const std::string& to,
                          const std::string& body, const std::string& folder);
// An outgoing job to `to` carrying `lines` (header lines, each ended by
// CR LF) and then a copy of the message `data`; empty on failure, with
// nothing left behind.
std::string CopyIntoNewJob(const std::string& data, const std::string& to, const std::string& folder,
                           const std::string& lines = {});
// Appends the whole of `source` to `out`, in blocks. Throws FileError.
void AppendCopy(File& out, const std::string& source);
// The "Received:" line, with its CR LF, that a message gets each time the
// system passes it on or delivers it.
std::string ReceivedLine();

// What the header says about the message's way so far.
struct MessageTrace {
  int Received = 0;                   // "Received:" lines
  std::set<std::string> DeliveredTo;  // "Delivered-To:" addresses, upper-cased
};
MessageTrace ReadMessageTrace(const std::string& dataPath);

// The journal of sorting's and delivery's commits, and its replay: a commit
// that a crash cut short is finished first. False when it cannot be.
std::string CommitJournal();
bool FinishInterruptedCommit();

// Jobs of a pass committed together: one journal, the new files synced
// side by side and each folder synced once, where a commit per job paid
// all of that for every job. A job's own steps are rolled back alone when
// the job fails; the gathered commit succeeds or fails whole, and a failed
// one leaves its jobs queued for the next pass. Commits once it holds
// kBatchJobs jobs or kBatchFiles new files, or once its first job is
// kBatchAge old. Each commit waits for the disk a few times one after the
// other (journal, folders), so larger batches pay that less often: 256 jobs
// delivered 10,000 jobs a quarter faster than 64, and 1,024 no faster.
inline constexpr std::size_t kBatchJobs = 256;
inline constexpr std::size_t kBatchFiles = 1024;
inline constexpr std::chrono::milliseconds kBatchAge{250};
class CommitBatch {
 public:
  CommitBatch();
  ~CommitBatch();  // what was never committed is removed again
  CommitBatch(const CommitBatch&) = delete;
  CommitBatch& operator=(const CommitBatch&) = delete;

  // The commit the next job adds to; its steps start at JobStart().
  FileCommit& Begin();
  std::size_t JobStart() const { return jobStart_; }
  // The job has added all it makes (`removes`: removals among them).
  // `failed` is called if the gathered commit fails. True when the batch
  // was committed now (events may run).
  bool End(bool removes, std::function<void(const FileError&)> failed);
  // The job failed: its steps are dropped, the others' stay.
  void Abandon();
  // Nothing gathered: a good moment to let events run.
  bool Idle() const { return !commit_; }
  // Commits what is gathered.
  void Flush();

 private:
  std::unique_ptr<FileCommit> commit_;
  std::vector<std::function<void(const FileError&)>> failed_;
  std::size_t jobStart_ = 0;
  bool removes_ = false;
  std::chrono::steady_clock::time_point started_;
};

// A sender that can be written as the one recipient of a new job: one word
// without blanks or control bytes, not beginning with "@". A word without
// "@" is a user of the default domain.
bool UsableSender(const std::string& sender);
// A usable sender with "@" at the second position or later.
bool HasReplyAddress(const std::string& sender);

}  // namespace ravenpost::routing

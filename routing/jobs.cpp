// The outgoing jobs that routing writes itself: generated messages marked
// "Auto-Submitted:" so that no answer to them is ever sent, and copies of
// a received message. Each job is committed whole (data, command, then
// execute file), alone or as part of the commit that is open.
#include "common/commit.h"
#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/logs.h"
#include "common/records.h"
#include "common/settings.h"
#include "common/spool.h"
#include "routing/internal.h"
#include "routing/routing.h"

namespace ravenpost {

RoutingState& Routing() {
  static RoutingState state;
  return state;
}

namespace routing {

std::string CommitJournal() { return DataFilePath("commit.jnl"); }

bool FinishInterruptedCommit() {
  try {
    ReplayCommitJournal(CommitJournal());
  } catch (const FileError& e) {
    // Nothing is sorted until it is finished: half of it might repeat.
    ReportError(e.number(), "", std::string("Could not finish an interrupted commit: ") + e.what(),
                "Procedure interrupted, unknown result");
    return false;
  }
  // Once per run: work files of a run that was killed. Only files that
  // nobody holds are removed, so running servers lose nothing.
  static bool cleaned = false;
  if (!cleaned) {
    cleaned = true;
    try {
      for (const DomainRow& row : DomainTable())
        if (!row.SpoolFolder.empty()) RemoveAbandonedWorkFiles(row.SpoolFolder);
      const std::string& clients = Settings().ClientsDir;
      for (const std::string& domain : ListSubFolders(clients))
        for (const std::string& box : ListSubFolders(JoinPath(clients, domain)))
          RemoveAbandonedWorkFiles(JoinPath(JoinPath(clients, domain), box));
    } catch (const FileError&) {
      // A folder that cannot be read holds no work file of ours.
    }
  }
  return true;
}

CommitBatch::CommitBatch() = default;
CommitBatch::~CommitBatch() = default;

FileCommit& CommitBatch::Begin() {
  // Rolling a commit back to its start drops its removals too: a job that
  // starts at the beginning must not share a commit with earlier removals.
  if (commit_ && commit_->Mark() == 0 && removes_) Flush();
  if (!commit_) {
    commit_ = std::make_unique<FileCommit>(CommitJournal());
    started_ = std::chrono::steady_clock::now();
  }
  jobStart_ = commit_->Mark();
  return *commit_;
}

bool CommitBatch::End(bool removes, std::function<void(const FileError&)> failed) {
  removes_ = removes_ || removes;
  failed_.push_back(std::move(failed));
  if (failed_.size() < kBatchJobs && commit_->Mark() < kBatchFiles &&
      std::chrono::steady_clock::now() - started_ < kBatchAge)
    return false;
  Flush();
  return true;
}

void CommitBatch::Abandon() {
  if (commit_) commit_->RollBack(jobStart_);
}

void CommitBatch::Flush() {
  std::unique_ptr<FileCommit> commit = std::move(commit_);
  std::vector<std::function<void(const FileError&)>> failed = std::move(failed_);
  failed_.clear();
  removes_ = false;
  if (!commit || commit->Empty()) return;
  try {
    commit->Commit();
  } catch (const FileError& e) {
    for (const auto& f : failed)
      if (f) f(e);
  }
}

std::string GeneratedMail(const std::string& from, const std::string& subject, const std::string& to,
                          const std::string& body, const std::string& folder) {
  // CreateMail ends its header with the "To:" line; the marker continues
  // it, followed by the empty line that the blank-line switch would give.
  return CreateMail(Routing().CommentText, from, subject, to, "Auto-Submitted: auto-generated\r\n\r\n" + body, folder,
                    false, false);
}

std::string CopyIntoNewJob(const std::string& data, const std::string& to, const std::string& folder,
                           const std::string& lines) {
  try {
    return CreateJob(folder, to, [&](File& out) {
      out.Append(lines);
      AppendCopy(out, data);
    });
  } catch (const FileError& e) {
    ReportError(e.number(), std::to_string(Process().ErrorLocation) + " " + e.what() + " Proc:SortIncommingMail",
                "Could not copy mail into a new job in " + folder, "Ravenpost continues...");
    return {};
  }
}

}  // namespace routing

}  // namespace ravenpost

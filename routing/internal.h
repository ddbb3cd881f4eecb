// Helpers shared by the routing sources: streaming line reading with the
// system's line rule, and the writing of the outgoing jobs that routing
// generates (bounces, results, replies, copies), each either complete or
// removed again.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ravenpost::routing {

// Calls `line` for each line of the file (a line ends at CR LF or a CR
// alone; a LF alone stays in the line) until it returns false. Throws
// FileError when the file cannot be read.
void ForEachLine(const std::string& path, const std::function<bool(const std::string&)>& line);

// Every LF not preceded by CR becomes CR LF.
std::string ToCrLf(std::string_view text);

// A message composed by the system itself: the header of CreateMail, then
// "Auto-Submitted: " + kind, an empty line and the body. The identifier,
// empty on failure (no files left behind).
std::string GeneratedMail(const std::string& from, const std::string& subject, const std::string& to,
                          const std::string& body, const std::string& folder);
// An outgoing job to `to` carrying a copy of the message `data`; empty on
// failure, with nothing left behind.
std::string CopyIntoNewJob(const std::string& data, const std::string& to, const std::string& folder);

// The journal of sorting's and delivery's commits, and its replay: a commit
// that a crash cut short is finished first. False when it cannot be.
std::string CommitJournal();
bool FinishInterruptedCommit();

// Sender usable as a reply address: "@" at the second position or later.
bool HasReplyAddress(const std::string& sender);

}  // namespace ravenpost::routing

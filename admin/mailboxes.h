// What the In box and Out box viewers list: every message in the users'
// mailboxes, and every queued outgoing job with its external recipients.
// Shared by the viewers and `ravenpostctl inbox|outbox`.
#pragma once

#include <string>
#include <vector>

namespace ravenpost {

inline constexpr std::size_t kMaxBoxEntries = 1000;

struct InboxEntry {
  std::string UserName, Address, Sender, ReceivedDate, FileName, Path;
  long long Length = 0;
};
struct OutboxEntry {
  std::string Sender, Recipients, ReceivedDate, FileName, Path, Host;
};

// `LoadInComingMail`, sorted by file name.
std::vector<InboxEntry> LoadInComingMail();
// `LoadOutgoingMail`, sorted by the numeric value of the file name; jobs
// still being written are skipped, jobs without external recipients are
// not listed.
std::vector<OutboxEntry> LoadOutgoingMail();

// Administrator deletion from the viewers, with its audit lines in
// events.log under `administrator` (the last postmaster who logged in).
// An entry whose file is gone is passed over without a line. A file that
// another program holds (flock) is never deleted: the deletion stops there
// and false is returned, the rest staying as it is. An outgoing job goes
// as a whole, its execute file first, so the sorter never meets half a job.
bool DeleteInboxEntries(const std::vector<InboxEntry>& selected, const std::string& administrator);
bool DeleteOutboxEntries(const std::vector<OutboxEntry>& selected, const std::string& administrator);

}  // namespace ravenpost

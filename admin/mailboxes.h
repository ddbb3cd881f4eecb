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

}  // namespace ravenpost

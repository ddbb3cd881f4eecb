// The tables of wrong passwords by client address and by account.
#include "pop3d/popguard.h"

#include <algorithm>

namespace ravenpost {

int LoginGuard::Table::Count(const std::string& key, Clock::time_point now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    // Making room before the insert keeps the table within kMaxEntries and cannot evict the new
    // key.
    MakeRoom(now);
    it = entries_.emplace(key, Entry{}).first;
  }
  Entry& e = it->second;
  if (e.failures > 0 && now - e.last > kForget) e.failures = 0;
  // The cap stops the counter from growing without end; the delay already peaks at four failures.
  e.failures = std::min(e.failures + 1, 64);
  e.last = now;
  return e.failures;
}

// Forgotten entries go first; if none, the one unused longest.
void LoginGuard::Table::MakeRoom(Clock::time_point now) {
  if (entries_.size() < kMaxEntries) return;
  std::erase_if(entries_, [&](const auto& item) { return now - item.second.last > kForget; });
  if (entries_.size() < kMaxEntries) return;
  // The table still holds at least kMaxEntries entries here, so there is an oldest one to erase.
  auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                 [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
  entries_.erase(oldest);
}

std::chrono::milliseconds LoginGuard::Failed(const std::string& address, const std::string& account,
                                             Clock::time_point now) {
  // Both tables count the failure, and the higher count sets the delay.
  int failures = std::max(addresses_.Count(address, now), accounts_.Count(account, now));
  std::chrono::milliseconds delay = kFirstDelay;
  // One failure gives 500 ms, two 1000, three 2000, four or more 4000.
  for (int i = 1; i < failures && delay < kMaxDelay; ++i) delay *= 2;
  return std::min(delay, kMaxDelay);
}

}  // namespace ravenpost

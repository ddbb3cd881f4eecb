// Wrong POP3 passwords: each one makes the "-ERR" to the next wrong
// password of the same client address, and of the same account, wait
// longer, up to a few seconds. The session waits on a timer, never the
// program, so other sessions go on and the right password is answered at
// once. Both tables are bounded: past kMaxEntries the entry unused longest
// is dropped, and an entry quiet for kForget starts again from nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace ravenpost {

class LoginGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxEntries = 1024;  // per table
  static constexpr std::chrono::milliseconds kFirstDelay{500};
  static constexpr std::chrono::milliseconds kMaxDelay{4000};
  static constexpr std::chrono::minutes kForget{15};

  // Counts a wrong password for `account` from `address`: the delay of its
  // answer, doubling with each failure of either since kForget, from
  // kFirstDelay up to kMaxDelay.
  std::chrono::milliseconds Failed(const std::string& address, const std::string& account, Clock::time_point now);
  // Entries held in the address and account tables.
  std::size_t Size() const { return addresses_.Size() + accounts_.Size(); }

 private:
  class Table {
   public:
    // The failures of `key` with this one.
    int Count(const std::string& key, Clock::time_point now);
    std::size_t Size() const { return entries_.size(); }

   private:
    struct Entry {
      int failures = 0;
      Clock::time_point last;
    };
    void MakeRoom(Clock::time_point now);
    std::unordered_map<std::string, Entry> entries_;
  };
  Table addresses_, accounts_;
};

}  // namespace ravenpost

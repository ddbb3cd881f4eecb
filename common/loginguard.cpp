// The shared record of wrong passwords and the budget rule over it.
#include "common/loginguard.h"

#include <algorithm>

#include "common/fileio.h"
#include "common/logs.h"
#include "common/settings.h"

namespace ravenpost {

namespace {

constexpr std::int16_t kMaxCounted = 1000;  // the count stops here; the budget is long spent
constexpr std::int32_t kClockSlack = 60;    // a later stamp than this is from a clock gone back

// A clock set before the epoch gives 0 instead of a negative time, and the upper bound keeps the
// cast from wrapping.
std::int32_t Since(std::time_t now) {
  std::time_t rel = now - kLoginEpoch;
  return static_cast<std::int32_t>(std::clamp<std::time_t>(rel, 0, INT32_MAX));
}

// In the spool root: the servers may write there, not in the installation
// folder with the users' records.
std::string RecordPath() { return JoinPath(Settings().HostSpoolDir, kLoginRecordFile); }

// A damaged or future entry holds nothing.
bool Usable(const LoginEntry& e, std::int32_t now) {
  // With now at 1000, a last failure at 1060 is still accepted and one at 1061 is not. Free
  // entries fall out here too, since their Kind is neither of the two.
  return (e.Kind == kLoginAddress || e.Kind == kLoginAccount) && e.Failures > 0 && e.Failures <= kMaxCounted &&
         !e.Key.empty() && e.FirstFailure <= e.LastFailure && e.LastFailure <= now + kClockSlack;
}

// The window runs from the first failure and later ones do not extend it: an entry begun at 100
// still counts at 1000 and no longer at 1001.
bool InWindow(const LoginEntry& e, std::int32_t now) {
  return Usable(e, now) && now - e.FirstFailure <= kLoginWindowSeconds;
}

// A cut-off tail is dropped: 150 bytes give two entries, and the last 22 bytes are ignored.
std::vector<LoginEntry> Parse(const std::string& bytes) {
  std::vector<LoginEntry> out;
  for (std::size_t at = 0; at + LoginEntry::kLength <= bytes.size() && out.size() < kLoginEntries;
       at += LoginEntry::kLength)
    out.push_back(LoginEntry::Decode(bytes.substr(at, LoginEntry::kLength)));
  return out;
}

std::vector<LoginEntry> Load() {
  std::string path = RecordPath();
  if (!FileExists(path)) return {};
  // Never more than the bound, whatever lies in the file.
  File f(path, File::Mode::Read);
  return Parse(f.ReadAt(0, kLoginEntries * LoginEntry::kLength));
}

std::string AccountKey(std::int32_t account) { return "#" + std::to_string(account); }

int CountOf(const std::vector<LoginEntry>& entries, std::int16_t kind, const std::string& key, std::int32_t now) {
  // The field holds 52 bytes, so a longer key could never equal its stored form; both sides are
  // compared as stored.
  std::string stored = LoginEntry::Decode(LoginEntry{kind, 1, 0, 0, key}.Encode()).Key;  // as the field keeps it
  for (const LoginEntry& e : entries)
    if (e.Kind == kind && e.Key == stored && InWindow(e, now)) return e.Failures;
  return 0;
}

// One spent budget is enough to refuse, and it is spent at the fifth failure, not after it.
LoginStanding StandingIn(const std::vector<LoginEntry>& entries, const std::string& address, std::int32_t account,
                         std::int32_t now) {
  LoginStanding s;
  s.AddressFailures = CountOf(entries, kLoginAddress, address, now);
  if (account > 0) s.AccountFailures = CountOf(entries, kLoginAccount, AccountKey(account), now);
  s.Refused = s.AddressFailures >= kLoginAddressBudget || s.AccountFailures >= kLoginAccountBudget;
  return s;
}

// Adds one failure to the key's entry. An entry whose window has run out is restarted in place, so
// the key does not get a second one.
void Count(std::vector<LoginEntry>& entries, std::int16_t kind, const std::string& key, std::int32_t now) {
  std::string stored = LoginEntry::Decode(LoginEntry{kind, 1, 0, 0, key}.Encode()).Key;
  LoginEntry* target = nullptr;
  for (LoginEntry& e : entries)
    if (e.Kind == kind && e.Key == stored && Usable(e, now)) target = &e;
  if (target == nullptr || !InWindow(*target, now)) {
    if (target == nullptr) {
      // A free, damaged or spent entry first; else the one quiet longest.
      for (LoginEntry& e : entries)
        if (!InWindow(e, now)) {
          target = &e;
          break;
        }
      // Growth stops at kLoginEntries, the most that Parse reads back. Past this line an unset
      // target means a full vector, so min_element below has entries to choose from.
      if (target == nullptr && entries.size() < kLoginEntries) target = &entries.emplace_back();
      if (target == nullptr)
        target = &*std::min_element(entries.begin(), entries.end(), [](const LoginEntry& a, const LoginEntry& b) {
          return a.LastFailure < b.LastFailure;
        });
    }
    *target = LoginEntry{kind, 0, now, now, stored};
  }
  // The sum is made as an int and capped before the cast, so 1000 stays 1000. A fresh entry starts
  // at 0 and becomes 1 here.
  target->Failures = static_cast<std::int16_t>(std::min<int>(target->Failures + 1, kMaxCounted));
  target->LastFailure = now;
}

}  // namespace

std::string LoginEntry::Encode() const { return EncodeFields(kLoginEntryFields, *this); }
LoginEntry LoginEntry::Decode(const std::string& bytes) { return DecodeFields<LoginEntry>(kLoginEntryFields, bytes); }

std::vector<LoginEntry> ReadLoginRecord() { return Load(); }

// Looks without counting, so a route can ask before it checks a password.
LoginStanding LoginStandingOf(const std::string& address, std::int32_t account, std::time_t now) {
  try {
    // Replaced whole by a rename, the record reads consistent without the lock.
    return StandingIn(Load(), address, account, Since(now));
  } catch (const FileError& e) {
    ReportError(e.number(), "LoginStandingOf", std::string("Cannot read ") + kLoginRecordFile + ": " + e.what(),
                "Ravenpost continues...");
    // All zeros and not refused: an unreadable record does not lock users out.
    return {};
  }
}

LoginStanding CountLoginFailure(const std::string& address, std::int32_t account, std::time_t now) {
  std::int32_t at = Since(now);
  try {
    // The lock sits on a file of its own because the record is replaced by a rename, and a lock on
    // the old file would not hold off those who open the new one.
    File lock = OpenLockFile(JoinPath(Settings().HostSpoolDir, kLoginLockFile));
    lock.Lock();
    // Must come after the lock: two programs that both read a count of 3 would both write 4, and
    // one failure would be lost.
    std::vector<LoginEntry> entries = Load();
    Count(entries, kLoginAddress, address, at);
    if (account > 0) Count(entries, kLoginAccount, AccountKey(account), at);
    std::string bytes;
    bytes.reserve(entries.size() * LoginEntry::kLength);
    for (const LoginEntry& e : entries) bytes += e.Encode();
    WriteFileAtomic(RecordPath(), bytes);
    // Judged from the entries in memory, so the failure just counted is included.
    return StandingIn(entries, address, account, at);
  } catch (const FileError& e) {
    ReportError(e.number(), "CountLoginFailure", std::string("Cannot update ") + kLoginRecordFile + ": " + e.what(),
                "Ravenpost continues...");
    return {};
  }
}

std::string FailedLoginLine(const char* route, const std::string& address, const std::string& account) {
  return std::string(route) + " - Failed login from " + address + ", account: " + account;
}

// The larger of the two counts decides: 1 failure waits 500 ms, 2 wait 1000, 3 wait 2000, and 4 or
// more wait 4000. The loop ends at the limit, so a count of 1000 cannot overflow the delay.
std::chrono::milliseconds LoginDelay(const LoginStanding& standing) {
  int failures = standing.Failures();
  if (failures <= 0) return std::chrono::milliseconds(0);
  std::chrono::milliseconds delay(500);
  for (int i = 1; i < failures && delay < kLoginMaxDelay; ++i) delay *= 2;
  return std::min(delay, kLoginMaxDelay);
}

}  // namespace ravenpost

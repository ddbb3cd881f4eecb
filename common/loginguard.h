// Wrong passwords, counted for every route that checks one (Pickgate's
// PASS, the mail commands) in one small record file of the installation,
// LOGINS.DBS, so that all routes share one budget per client address and
// per account. Each reader-updater holds LOGINS.LCK (flock) while it reads,
// changes and writes the record; the record is replaced whole under a
// temporary name. A record that is missing, short, damaged or from a clock
// gone backwards reads as "no failures" for the entries concerned; a file
// that cannot be written is reported and the check goes on without it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/records.h"

namespace ravenpost {

inline constexpr const char* kLoginRecordFile = "LOGINS.DBS";
inline constexpr const char* kLoginLockFile = "LOGINS.LCK";

// One entry of LOGINS.DBS; times in seconds since kLoginEpoch.
struct LoginEntry {
  static constexpr std::size_t kLength = 64;
  std::int16_t Kind = 0;  // kLoginFree, kLoginAddress, kLoginAccount
  std::int16_t Failures = 0;
  std::int32_t FirstFailure = 0;  // start of the entry's window
  std::int32_t LastFailure = 0;
  std::string Key;  // the client address, or "#" + the user record number

  std::string Encode() const;
  static LoginEntry Decode(const std::string& bytes);
};

inline constexpr auto kLoginEntryFields = std::to_array<RecordField<LoginEntry>>({
    Int16Field(0, &LoginEntry::Kind),
    Int16Field(2, &LoginEntry::Failures),
    Int32Field(4, &LoginEntry::FirstFailure),
    Int32Field(8, &LoginEntry::LastFailure),
    TextField(12, 52, &LoginEntry::Key),
});
static_assert(FieldsCoverRecord(kLoginEntryFields, LoginEntry::kLength));

inline constexpr std::int16_t kLoginFree = 0;
inline constexpr std::int16_t kLoginAddress = 1;
inline constexpr std::int16_t kLoginAccount = 2;

// 2020-01-01 00:00 UTC: 32-bit seconds from here last beyond 2080.
inline constexpr std::time_t kLoginEpoch = 1577836800;
// Entries the file holds; past that the one quiet longest makes room.
inline constexpr std::size_t kLoginEntries = 512;
// Checks allowed per client address and per account in one window; beyond
// them a route answers as for a wrong password without checking.
inline constexpr int kLoginAddressBudget = 5;
inline constexpr int kLoginAccountBudget = 5;
inline constexpr std::int32_t kLoginWindowSeconds = 15 * 60;
// The address of a client nobody knows (a command that came by UUCP).
inline constexpr const char* kUnknownClient = "unknown";

// Where a client stands now: failures of its address and of the account
// within their windows, and whether either budget is spent.
struct LoginStanding {
  int AddressFailures = 0, AccountFailures = 0;
  bool Refused = false;
  int Failures() const { return AddressFailures > AccountFailures ? AddressFailures : AccountFailures; }
};

// `account` is the user record number, 0 when the name has no account (then
// only the address counts: a name that does not exist has nothing to guard).
LoginStanding LoginStandingOf(const std::string& address, std::int32_t account, std::time_t now = std::time(nullptr));
// Counts one wrong password for both; the standing with it.
LoginStanding CountLoginFailure(const std::string& address, std::int32_t account, std::time_t now = std::time(nullptr));
// How long Pickgate's answer to PASS waits, right or wrong: nothing without
// recent failures, then 0.5 s doubling with each up to 4 s.
std::chrono::milliseconds LoginDelay(const LoginStanding& standing);
inline constexpr std::chrono::milliseconds kLoginMaxDelay{4000};

// The events.log line of a failure ("POP3", "Mail command"), as the
// shipped fail2ban filter reads it: the address before the account, which
// the client chose, so that the filter matches the address safely.
std::string FailedLoginLine(const char* route, const std::string& address, const std::string& account);
inline constexpr const char* kPop3Route = "POP3";
inline constexpr const char* kMailCommandRoute = "Mail command";

// The entries as stored (missing file: none); for the tests and the bound.
std::vector<LoginEntry> ReadLoginRecord();

}  // namespace ravenpost

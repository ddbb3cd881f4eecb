// The shared record of wrong passwords: its bytes, the budget per address
// and per account over the window, the delays, the bound on its size, what
// it makes of damaged files, and several processes counting at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/loginguard.h"
#include "installation.h"

namespace ravenpost {
namespace {

using test::Installation;
using test::ReadBytes;
using test::WriteBytes;

constexpr std::time_t kNow = kLoginEpoch + 100000000;  // some day in 2023

TEST(LoginGuard, EntryBytesSitAtTheirOffsets) {
  LoginEntry e{kLoginAccount, 3, 0x01020304, 0x05060708, "#12"};
  std::string bytes = e.Encode();
  ASSERT_EQ(bytes.size(), LoginEntry::kLength);
  EXPECT_EQ(bytes.substr(0, 12), std::string("\x02\0\x03\0\x04\x03\x02\x01\x08\x07\x06\x05", 12));
  EXPECT_EQ(bytes.substr(12), "#12" + std::string(49, ' '));
  LoginEntry back = LoginEntry::Decode(bytes);
  EXPECT_EQ(back.Key, "#12");
  EXPECT_EQ(back.LastFailure, 0x05060708);
}

TEST(LoginGuard, BudgetPerAddressAndPerAccountWithinTheWindow) {
  Installation inst;
  struct Step {
    const char* address;
    std::int32_t account;
    std::time_t at;
    int addressFailures, accountFailures;  // after this failure
    bool refused;
  } steps[] = {
      {"10.0.0.1", 7, kNow, 1, 1, false},
      {"10.0.0.1", 8, kNow + 1, 2, 1, false},
      {"10.0.0.2", 7, kNow + 2, 1, 2, false},
      {"10.0.0.1", 0, kNow + 3, 3, 0, false},  // no account: the address alone
      {"10.0.0.1", 9, kNow + 4, 4, 1, false},
      {"10.0.0.1", 9, kNow + 5, 5, 2, true},  // the address's budget
      {"10.0.0.3", 7, kNow + 6, 1, 3, false},
      {"10.0.0.4", 7, kNow + 7, 1, 4, false},
      {"10.0.0.5", 7, kNow + 8, 1, 5, true},  // the account's budget
      // A window runs from an entry's first failure; then it starts afresh.
      {"10.0.0.1", 8, kNow + kLoginWindowSeconds + 2, 1, 1, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.address) + " #" + std::to_string(s.account) + " +" + std::to_string(s.at - kNow));
    LoginStanding counted = CountLoginFailure(s.address, s.account, s.at);
    EXPECT_EQ(counted.AddressFailures, s.addressFailures);
    EXPECT_EQ(counted.AccountFailures, s.accountFailures);
    EXPECT_EQ(counted.Refused, s.refused);
    LoginStanding read = LoginStandingOf(s.address, s.account, s.at);
    EXPECT_EQ(read.AddressFailures, s.addressFailures);
    EXPECT_EQ(read.Refused, s.refused);
  }
  EXPECT_FALSE(LoginStandingOf("10.0.0.6", 10, kNow).Refused);
  EXPECT_TRUE(LoginStandingOf("10.0.0.6", 7, kNow + 9).Refused);
  EXPECT_FALSE(LoginStandingOf("10.0.0.6", 7, kNow + kLoginWindowSeconds + 1).Refused);
}

TEST(LoginGuard, DelayIsNothingWithoutFailuresThenDoublesToTheCap) {
  struct Case {
    int failures, ms;
  } cases[] = {{0, 0}, {1, 500}, {2, 1000}, {3, 2000}, {4, 4000}, {5, 4000}, {40, 4000}};
  for (const Case& c : cases) {
    LoginStanding s;
    s.AccountFailures = c.failures;
    EXPECT_EQ(LoginDelay(s).count(), c.ms) << c.failures;
    s = LoginStanding{};
    s.AddressFailures = c.failures;
    EXPECT_EQ(LoginDelay(s).count(), c.ms) << c.failures;
  }
}

TEST(LoginGuard, RecordStaysBoundedAndKeepsTheRecentEntries) {
  Installation inst;
  for (int i = 0; i < 3000; ++i)
    CountLoginFailure("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), 0, kNow + i);
  EXPECT_EQ(ReadBytes(inst.Spool(kLoginRecordFile)).size(), kLoginEntries * LoginEntry::kLength);
  EXPECT_EQ(ReadLoginRecord().size(), kLoginEntries);
  EXPECT_EQ(LoginStandingOf("10.1.11.249", 0, kNow + 3000).AddressFailures, 1);  // the newest stays
  EXPECT_EQ(LoginStandingOf("10.1.0.0", 0, kNow + 3000).AddressFailures, 0);     // the oldest made room
  // An address longer than the field counts under its first 52 characters.
  std::string longAddress(80, 'a');
  CountLoginFailure(longAddress, 0, kNow + 3001);
  EXPECT_EQ(LoginStandingOf(longAddress, 0, kNow + 3001).AddressFailures, 1);
}

TEST(LoginGuard, DamagedRecordsReadAsNoFailuresAndAreWrittenAnew) {
  LoginEntry future{kLoginAddress, 4, static_cast<std::int32_t>(kNow - kLoginEpoch + 3600),
                    static_cast<std::int32_t>(kNow - kLoginEpoch + 3600), "10.2.0.1"};
  LoginEntry badKind{9, 4, static_cast<std::int32_t>(kNow - kLoginEpoch), static_cast<std::int32_t>(kNow - kLoginEpoch),
                     "10.2.0.1"};
  LoginEntry negative{kLoginAddress, -3, static_cast<std::int32_t>(kNow - kLoginEpoch),
                      static_cast<std::int32_t>(kNow - kLoginEpoch), "10.2.0.1"};
  struct Case {
    const char* title;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"short", std::string(37, '\x7f')},
      {"noise", std::string(5000, '\xff')},
      {"from a clock gone back", future.Encode()},
      {"unknown kind", badKind.Encode()},
      {"negative count", negative.Encode() + "tail"},
      {"larger than the bound", std::string(kLoginEntries * LoginEntry::kLength * 3, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Installation inst;
    WriteBytes(inst.Spool(kLoginRecordFile), c.bytes);
    EXPECT_EQ(LoginStandingOf("10.2.0.1", 0, kNow).AddressFailures, 0);
    EXPECT_EQ(CountLoginFailure("10.2.0.1", 0, kNow).AddressFailures, 1);
    EXPECT_EQ(LoginStandingOf("10.2.0.1", 0, kNow).AddressFailures, 1);
    std::string written = ReadBytes(inst.Spool(kLoginRecordFile));
    EXPECT_EQ(written.size() % LoginEntry::kLength, 0u);
    EXPECT_LE(written.size(), kLoginEntries * LoginEntry::kLength);
  }
  // A lock that cannot be taken (a folder in its place): reported, and the
  // check goes on.
  Installation inst;
  CreateFolder(inst.Spool(kLoginLockFile));
  EXPECT_EQ(CountLoginFailure("10.2.0.1", 0, kNow).AddressFailures, 0);
  EXPECT_NE(ReadBytes(inst.Spool("ravenpost.log")).find("Cannot update LOGINS.DBS"), std::string::npos);
}

// Processes that count at once lose no failure: each holds the lock file
// while it reads, counts and writes.
TEST(LoginGuard, ProcessesCountingAtOnceLoseNothing) {
  Installation inst;
  constexpr int kProcesses = 6, kEach = 30;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) CountLoginFailure("10.3.0." + std::to_string(p), 42, kNow + i);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(LoginStandingOf("10.3.0.0", 42, kNow + kEach).AccountFailures, kProcesses * kEach);
  for (int p = 0; p < kProcesses; ++p)
    EXPECT_EQ(LoginStandingOf("10.3.0." + std::to_string(p), 0, kNow + kEach).AddressFailures, kEach);
}

}  // namespace
}  // namespace ravenpost

// The user index as a hash table for delivery. Built from the index file
// with the index's own entry decoding; the first entry in force of a name
// wins, as in a scan from entry 1.
#include "routing/userlookup.h"

#include <chrono>

#include "common/fileio.h"
#include "common/logs.h"
#include "common/records.h"

namespace ravenpost::routing {

namespace {

// File times move in steps of the kernel's clock tick (a few ms): a change
// made within this time before a read might leave the same stamp.
constexpr std::int64_t kRacyNs = 100'000'000;

std::string Key(const std::string& name, const std::string& domain) {
  return UpperCase(name) + '\0' + UpperCase(domain);
}

}  // namespace

void UserLookup::Load(const std::string& path) {
  hits_.clear();
  loaded_ = false;
  path_ = path;
  stamp_ = StampOf(path);  // before the read: a change during it shows next time
  bool opened = false;
  ScanUserIndex(
      path,
      [&](const UserIndexEntry& e, std::int32_t position) {
        hits_.emplace(Key(e.Name, e.Domain), Hit{position, e.TargetRecord, e.OwnerRecord});
        return false;
      },
      &opened);
  if (!opened) stamp_ = StampOf(path);  // an empty index was deleted
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  racy_ = stamp_.Exists && (nowNs - stamp_.ModifiedNs < kRacyNs || nowNs - stamp_.ChangedNs < kRacyNs);
  loaded_ = true;
}

std::int32_t UserLookup::SearchUser(UserDb& db, const std::string& address, const std::string& domain) {
  return Guarded<std::int32_t>("Proc:SearchUser", 0, [&] {
    std::string path = DataFilePath(kUserIndexFile);
    if (!loaded_ || racy_ || path != path_ || StampOf(path) != stamp_) Load(path);
    auto it = hits_.find(Key(LocalPart(address), domain));
    if (it == hits_.end()) return std::int32_t{0};
    db.FoundOwner = it->second.Owner;
    db.FoundPosition = it->second.Position;
    return it->second.Target;
  });
}

UserLookup& DeliveryUsers() {
  static UserLookup users;
  return users;
}

}  // namespace ravenpost::routing

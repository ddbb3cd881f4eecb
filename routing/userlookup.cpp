// The user index as a hash table for delivery. Built from the index file
// with the index's own entry decoding; the first entry in force of a name
// wins, as in a scan from entry 1.
#include "routing/userlookup.h"

#include <sys/stat.h>

#include <chrono>

#include "common/fileio.h"
#include "common/logs.h"
#include "common/records.h"
#include "common/settings.h"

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
    // The index's exact name still there and unchanged is the name the
    // case-insensitive look-up would give: one stat instead of two.
    std::string exact = JoinPath(Settings().InstallDir, kUserIndexFile);
    bool fresh = loaded_ && !racy_ && stamp_.Exists && exact == path_ && StampOf(exact) == stamp_;
    if (!fresh) {
      std::string path = DataFilePath(kUserIndexFile);
      if (!loaded_ || racy_ || path != path_ || StampOf(path) != stamp_) Load(path);
    }
    auto it = hits_.find(Key(LocalPart(address), domain));
    if (it == hits_.end()) return std::int32_t{0};
    db.FoundOwner = it->second.Owner;
    db.FoundPosition = it->second.Position;
    return it->second.Target;
  });
}

UserRecord UserLookup::LoadRecord(UserDb& db, std::int32_t recordNumber) {
  if (recordNumber <= 0) return UserRecord{};
  try {
    // Only the plain case: the exact name there and not empty. Anything
    // else (another case, no file, an empty one) goes the common way.
    std::string exact = JoinPath(Settings().InstallDir, kUserFile);
    FileStamp now = StampOf(exact);
    if (now.Exists && now.Size > 0) {
      if (!users_ || usersStamp_.Device != now.Device || usersStamp_.Inode != now.Inode) {
        users_.reset();
        auto file = std::make_unique<File>(exact, File::Mode::Read);
        struct stat st {};
        if (::fstat(file->fd(), &st) != 0) ThrowErrno(exact);
        usersStamp_ = now;
        usersStamp_.Device = static_cast<std::uint64_t>(st.st_dev);
        usersStamp_.Inode = static_cast<std::uint64_t>(st.st_ino);
        users_ = std::move(file);
      }
      if (usersStamp_.Device == now.Device && usersStamp_.Inode == now.Inode) {
        const std::int64_t length = static_cast<std::int64_t>(UserRecord::kLength);
        if (recordNumber > now.Size / length) return UserRecord{};
        std::string raw = users_->ReadAt((recordNumber - 1) * length, UserRecord::kLength);
        raw.resize(UserRecord::kLength, '\0');  // short records read as padded with NUL
        return UserRecord::Decode(raw);
      }
    }
  } catch (const FileError&) {
    users_.reset();
  }
  return db.LoadDataRecord(recordNumber);
}

UserLookup& DeliveryUsers() {
  static UserLookup users;
  return users;
}

}  // namespace ravenpost::routing

// User look-ups of a delivery pass from a table built once from the user
// index, instead of a scan of the index per recipient. The table is read
// again whenever the index file has changed (another program or a mail
// command saved a user), so a look-up answers as a scan would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/fileio.h"
#include "common/userdb.h"

namespace ravenpost::routing {

class UserLookup {
 public:
  // As UserDb::SearchUser: the TargetRecord of the first entry in force
  // whose name and domain equal these (case ignored), with FoundPosition
  // and FoundOwner of `db` noted; 0 when there is none.
  std::int32_t SearchUser(UserDb& db, const std::string& address, const std::string& domain);
  // As UserDb::LoadDataRecord, from the user file kept open between
  // look-ups: one stat (a file put in its place is opened anew) and one
  // read, where opening it each time cost nine calls.
  UserRecord LoadRecord(UserDb& db, std::int32_t recordNumber);

 private:
  struct Hit {
    std::int32_t Position, Target, Owner;
  };
  void Load(const std::string& path);

  std::unordered_map<std::string, Hit> hits_;  // by upper-cased name + "@" + domain
  std::string path_;
  FileStamp stamp_;
  bool loaded_ = false;
  // The file changed too shortly before it was read for its stamp to tell
  // a later change apart: read it again at the next look-up.
  bool racy_ = true;
  std::unique_ptr<File> users_;  // the user file, and which file it is
  FileStamp usersStamp_;
};

// The table of the main program's delivery passes, and of Dropgate's check
// of strangers' recipients.
UserLookup& DeliveryUsers();

}  // namespace ravenpost::routing

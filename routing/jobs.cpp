// The outgoing jobs that routing writes itself: generated messages marked
// "Auto-Submitted:" so that no answer to them is ever sent, and copies of
// a received message. A job that cannot be written completely is removed,
// so the next pass can try again without leaving half jobs behind.
#include "common/fileio.h"
#include "common/logs.h"
#include "common/spool.h"
#include "routing/internal.h"
#include "routing/routing.h"

namespace ravenpost {

RoutingState& Routing() {
  static RoutingState state;
  return state;
}

namespace routing {

std::string GeneratedMail(const std::string& from, const std::string& subject, const std::string& to,
                          const std::string& body, const std::string& folder) {
  // CreateMail ends its header with the "To:" line; the marker continues
  // it, followed by the empty line that the blank-line switch would give.
  return CreateMail(Routing().CommentText, from, subject, to, "Auto-Submitted: auto-generated\r\n\r\n" + body, folder,
                    false, false);
}

void RemoveJob(const std::string& folder, const std::string& id) {
  for (const char* ext : {".CMD", ".XQT", ".DAT", ".DAT.tmp"}) {
    try {
      DeleteFile(ResolveName(folder, id + ext));
    } catch (const FileError& e) {
      ReportError(e.number(), "Proc:RemoveJob", "Cant delete mailfile " + JoinPath(folder, id + ext),
                  "Ravenpost continues...");
    }
  }
}

std::string CopyIntoNewJob(const std::string& data, const std::string& to, const std::string& folder) {
  std::string id = CreateMail("", "", "", to, "", folder, true, false);
  if (id.empty()) return id;
  // The job's data appears under its name only when complete.
  std::string target = JoinPath(folder, id + ".DAT");
  try {
    CopyFile(data, target + ".tmp");
    RenameFile(target + ".tmp", target);
    return id;
  } catch (const FileError& e) {
    ReportError(e.number(), std::to_string(Process().ErrorLocation) + " " + e.what() + " Proc:SortIncommingMail",
                "Could not copy mail to " + target, "Ravenpost continues...");
    RemoveJob(folder, id);
    return {};
  }
}

}  // namespace routing

}  // namespace ravenpost

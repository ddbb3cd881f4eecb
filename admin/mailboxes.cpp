// In box and Out box listings.
#include "admin/mailboxes.h"

#include <algorithm>

#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/logs.h"
#include "common/userdb.h"
#include "routing/routing.h"

namespace ravenpost {

std::vector<InboxEntry> LoadInComingMail() {
  std::vector<InboxEntry> out;
  try {
    UserDb db;
    for (const UserDb::Listed& l : db.ActiveEntries(false)) {
      UserRecord u = db.LoadDataRecord(l.Entry.TargetRecord);
      std::string box = MailboxFolder(u.Domain, u.MailName);
      for (const std::string& name : ListFolder(box, "*.dat")) {
        if (out.size() >= kMaxBoxEntries) break;
        std::string path = JoinPath(box, name);
        out.push_back({u.UserName, u.MailName + "@" + u.Domain, GetSenderFromMail(path), GetReceivedDateFromMail(path),
                       name, path, FileLength(path)});
      }
    }
  } catch (const FileError& e) {
    if (e.number() != kErrFileNotFound && e.number() != kErrPermissionDenied && e.number() != kErrPathAccess)
      ErrorEpilogue("Proc:LoadInComingMail (Inbox)", e.number(), e.what());
  }
  std::stable_sort(out.begin(), out.end(), [](const InboxEntry& a, const InboxEntry& b) { return a.FileName < b.FileName; });
  return out;
}

namespace {

long long NumericValue(const std::string& name) {
  long long v = 0;
  for (char c : name)
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
    else if (c == '.') break;
  return v;
}

}  // namespace

std::vector<OutboxEntry> LoadOutgoingMail() {
  std::vector<OutboxEntry> out;
  GuardedVoid("Proc:LoadOutgoingMail (outbox)", [&] {
    for (const DomainRow& row : DomainTable()) {
      for (const std::string& name : ListFolder(row.SpoolFolder, "*.dat")) {
        if (out.size() >= kMaxBoxEntries) return;
        std::string data = JoinPath(row.SpoolFolder, name);
        std::string xqt = ResolveName(row.SpoolFolder, name.substr(0, name.size() - 4) + ".XQT");
        if (!FileExists(xqt) || FileInUse(xqt) || FileInUse(data)) {
          ReportError(kErrPermissionDenied, "", "Mail file locked - proc:LoadOutgoingMail (outbox)",
                      "This mail is skipped for now");
          continue;
        }
        // The execute file's LF line ends read as CR LF, as after conversion.
        std::string text;
        for (char c : ReadFile(xqt)) {
          if (c == '\n' && (text.empty() || text.back() != '\r')) text += '\r';
          text += c;
        }
        std::string recipients;
        for (const Recipient& r : ParseReceivers(text))
          if (r.External) recipients += (recipients.empty() ? "" : ", ") + r.Address;
        if (recipients.empty()) continue;
        out.push_back({GetSenderFromMail(data), recipients, GetReceivedDateFromMail(data), name, data,
                       row.RemoteUucpName});
      }
    }
  });
  std::stable_sort(out.begin(), out.end(),
                   [](const OutboxEntry& a, const OutboxEntry& b) { return NumericValue(a.FileName) < NumericValue(b.FileName); });
  return out;
}

}  // namespace ravenpost

// In box and Out box listings.
#include "admin/mailboxes.h"

#include <algorithm>
#include <optional>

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
  std::stable_sort(out.begin(), out.end(),
                   [](const InboxEntry& a, const InboxEntry& b) { return a.FileName < b.FileName; });
  return out;
}

namespace {

// Joins the digits before the first dot and skips other characters: "0012.dat" gives 12,
// "A1B2.dat" also 12, and a name without digits 0.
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
        std::string text, bytes;
        try {
          bytes = ReadFile(xqt);
        } catch (const FileError& e) {
          ReportError(e.number(), "Proc:LoadOutgoingMail (outbox)", e.what(), "This mail is skipped");
          continue;  // a link or a FIFO in its place: the others are still shown
        }
        for (char c : bytes) {
          if (c == '\n' && (text.empty() || text.back() != '\r')) text += '\r';
          text += c;
        }
        std::string recipients;
        for (const Recipient& r : ParseReceivers(text))
          if (r.External) recipients += (recipients.empty() ? "" : ", ") + r.Address;
        if (recipients.empty()) continue;
        // clang-format off
        out.push_back({GetSenderFromMail(data), recipients, GetReceivedDateFromMail(data), name, data,
                       row.RemoteUucpName});
        // clang-format on
      }
    }
  });
  std::stable_sort(out.begin(), out.end(), [](const OutboxEntry& a, const OutboxEntry& b) {
    return NumericValue(a.FileName) < NumericValue(b.FileName);
  });
  return out;
}

namespace {

// Opens and locks every existing file of `paths`; nothing when one of them
// is held by another program or cannot be opened.
std::optional<std::vector<File>> HoldAll(const std::vector<std::string>& paths) {
  std::vector<File> held;
  for (const std::string& path : paths) {
    // A missing file is no obstacle: an outgoing mail may lack one of its companions.
    if (!FileExists(path)) continue;
    try {
      held.emplace_back(path, File::Mode::Read);
      if (!held.back().TryLock()) return std::nullopt;
    } catch (const FileError&) {
      if (FileExists(path)) return std::nullopt;
      held.pop_back();
    }
  }
  return held;
}

// Stops at the first failure, and files deleted before it stay deleted, so the order of `paths`
// matters.
bool DeleteHeld(const std::vector<std::string>& paths) {
  try {
    for (const std::string& path : paths) DeleteFile(path);
    return true;
  } catch (const FileError&) {
    return false;
  }
}

// Swaps the last three characters for `ending`: "/spool/12.dat" with "XQT" gives "12.XQT" in
// /spool. Without a slash, npos + 1 wraps to 0 and the whole text is taken as the name.
std::string Companion(const std::string& dataPath, const char* ending) {
  std::size_t slash = dataPath.rfind('/');
  std::string folder = slash == std::string::npos ? "." : dataPath.substr(0, slash);
  std::string name = dataPath.substr(slash + 1);
  return ResolveName(folder, name.substr(0, name.size() < 3 ? 0 : name.size() - 3) + ending);
}

// One deletion pass over the selected entries: `files` names an entry's
// files in deletion order (the entry's own file last), `lines` its audit
// lines.
template <typename Entry, typename Files, typename Lines>
bool DeleteEntries(const std::vector<Entry>& selected, const std::string& heading, Files files, Lines lines) {
  LogEvent(heading);
  bool ok = true;
  for (const Entry& e : selected) {
    // An entry gone since the listing, such as mail fetched meanwhile, is passed over and not
    // counted as a failure.
    if (!FileExists(e.Path)) continue;
    std::vector<std::string> job = files(e);
    // `held` lives to the end of this round of the loop, so the files stay open and locked while
    // they are deleted.
    std::optional<std::vector<File>> held = HoldAll(job);
    if (!held) {
      ok = false;
      break;
    }
    // Written once the files are held, so an entry in use by another program leaves no audit
    // lines.
    for (const std::string& line : lines(e)) LogEvent(line);
    if (!(ok = DeleteHeld(job))) break;
  }
  // Reached after a break as well, so the empty line closes the audit block in either case.
  LogEvent("");
  return ok;
}

}  // namespace

bool DeleteInboxEntries(const std::vector<InboxEntry>& selected, const std::string& administrator) {
  return DeleteEntries(
      selected, "Administrator - " + administrator + ", has erased the following E-mails from users mailbox:",
      [](const InboxEntry& e) { return std::vector<std::string>{e.Path}; },
      [](const InboxEntry& e) {
        return std::vector<std::string>{"Users E-mail.: " + e.Address, "Sender.......: " + e.Sender,
                                        "File.........: " + e.Path};
      });
}

bool DeleteOutboxEntries(const std::vector<OutboxEntry>& selected, const std::string& administrator) {
  return DeleteEntries(
      selected, "Administrator - " + administrator + ", has erased the following outgoing E-mails:",
      [](const OutboxEntry& e) {
        // The data file goes last because DeleteEntries tests for it: while it exists, a repeated
        // call does not pass over the entry.
        return std::vector<std::string>{Companion(e.Path, "XQT"), Companion(e.Path, "CMD"), e.Path};
      },
      [](const OutboxEntry& e) {
        return std::vector<std::string>{"Sender E-mail.: " + e.Sender, "Recipient.....: " + e.Recipients,
                                        "File..........: " + e.Path};
      });
}

}  // namespace ravenpost

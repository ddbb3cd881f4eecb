// Message header reading: small readers that take one item (header block,
// sender, subject, received date, recipients, data file name) from a spool
// or mailbox file, the owner look-up of aliases, and the step that puts a
// delivered message into a mailbox. A reader that cannot open its file
// reports it and gives empty text; the callers treat that as unknown.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>
#include <optional>

#include "common/commit.h"
#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/logs.h"
#include "common/records.h"
#include "common/settings.h"
#include "common/spool.h"
#include "common/userdb.h"
#include "routing/internal.h"
#include "routing/routing.h"

namespace ravenpost {

namespace routing {

namespace {

// The line rule over the blocks that `next` gives until it gives none.
template <typename Next>
void LinePieces(const LinePiece& piece, Next next) {
  std::string head;        // the current line's beginning, until it is given
  bool headGiven = false;  // the rest of the line goes on piece by piece
  bool afterCr = false;    // a LF right behind a CR belongs to that line end
  // The bytes of the current line in `part`; false when the reader stops.
  auto text = [&](std::string_view part) {
    if (!headGiven) {
      std::size_t take = std::min(part.size(), kLineHeadLength - head.size());
      head.append(part.substr(0, take));
      part.remove_prefix(take);
      if (part.empty()) return true;  // the line may still end right here
      headGiven = true;
      if (!piece(head, true, false)) return false;
      head.clear();
    }
    return part.empty() || piece(part, false, false);
  };
  auto lineEnd = [&] {
    bool go = headGiven ? piece({}, false, true) : piece(head, true, true);
    head.clear();
    headGiven = false;
    return go;
  };
  for (;;) {
    std::string_view block = next();
    if (block.empty()) break;
    std::size_t i = 0;
    if (afterCr && block[0] == '\n') i = 1;
    afterCr = false;
    while (i < block.size()) {
      std::size_t cr = block.find('\r', i);
      std::size_t stop = cr == std::string::npos ? block.size() : cr;
      if (!text(block.substr(i, stop - i))) return;
      if (cr == std::string::npos) break;
      if (!lineEnd()) return;
      i = cr + 1;
      if (i == block.size()) afterCr = true;
      else if (block[i] == '\n') ++i;
    }
  }
  if (headGiven || !head.empty()) lineEnd();
}

}  // namespace

void ForEachLinePiece(const std::string& path, const LinePiece& piece) {
  constexpr std::size_t kBlock = 1 << 16;
  if (const std::string* held = HeldMessage::Bytes(path)) {
    std::size_t at = 0;
    LinePieces(piece, [&] {
      std::string_view block = std::string_view(*held).substr(std::min(at, held->size()), kBlock);
      at += block.size();
      return block;
    });
    return;
  }
  File in(path, File::Mode::Read);
  std::string block;
  LinePieces(piece, [&] {
    block = in.Read(kBlock);
    return std::string_view(block);
  });
}

void ForEachLine(const std::string& path, const std::function<bool(const std::string&)>& line) {
  ForEachLinePiece(path, [&](std::string_view text, bool first, bool) { return !first || line(std::string(text)); });
}

SpoolFile OpenSpoolFile(const std::string& path) {
  SpoolFile spool;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // A link where a job file should be is never read: as good as missing.
    spool.state = errno == ELOOP || !FileExists(path) ? SpoolFile::State::Missing
                  : FileInUse(path)                   ? SpoolFile::State::InUse
                                                      : SpoolFile::State::Ready;
    return spool;
  }
  auto file = std::make_unique<File>(path, fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return spool;
  if (FileInUse(fd)) {
    spool.state = SpoolFile::State::InUse;
    return spool;
  }
  spool.state = SpoolFile::State::Ready;
  spool.size = st.st_size;
  spool.file = std::move(file);
  return spool;
}

std::string ReadStart(const SpoolFile& spool, const std::string& path, std::size_t limit) {
  if (!spool.file) return File(path, File::Mode::Read).ReadAt(0, limit);
  return spool.file->ReadAt(0, limit);
}

namespace {
thread_local HeldMessage* heldMessage = nullptr;
}

HeldMessage::~HeldMessage() {
  if (held_ && heldMessage == this) heldMessage = nullptr;
}

void HeldMessage::Hold(const std::string& path, std::string bytes) {
  path_ = path;
  bytes_ = std::move(bytes);
  held_ = true;
  heldMessage = this;
}

const std::string* HeldMessage::Bytes(const std::string& path) {
  return heldMessage != nullptr && heldMessage->path_ == path ? &heldMessage->bytes_ : nullptr;
}

std::string ReadExecuteFile(const std::string& path) {
  File in(path, File::Mode::Read);
  return ReadExecuteFile(SpoolFile{SpoolFile::State::Ready, std::make_unique<File>(std::move(in)), -1}, path);
}

std::string ReadExecuteFile(const SpoolFile& spool, const std::string& path) {
  std::string text = ReadStart(spool, path, kExecuteFileLength + 1);
  if (text.size() > kExecuteFileLength) {
    text.resize(kExecuteFileLength);
    LogMail("Execute file " + path + " is longer than " + std::to_string(kExecuteFileLength) +
            " bytes; only its beginning is read");
    text.erase(std::min(text.size(), text.find_last_of(" \r\n")));
  }
  return text;
}

std::string ToCrLf(std::string_view text) {
  std::string out;
  LineEndConverter().Convert(text, out);
  return out;
}

bool UsableSender(const std::string& sender) {
  std::string word = Trim(sender);
  if (word.empty() || word[0] == '@') return false;
  return std::none_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

bool HasReplyAddress(const std::string& sender) {
  return UsableSender(sender) && Trim(sender).find('@') != std::string::npos;
}

std::string ReceivedLine() {
  return "Received: by " + Settings().MachineDomain + " (" + Process().ProgramTitle + ")" + " via UUCP" + ";" + " " +
         DateStamp() + "\r\n";
}

void AppendCopy(File& out, const std::string& source) {
  if (const std::string* held = HeldMessage::Bytes(source)) {
    if (!held->empty()) out.Append(*held);
    return;
  }
  File in(source, File::Mode::Read);
  for (std::string block = in.Read(1 << 16); !block.empty(); block = in.Read(1 << 16)) out.Append(block);
}

MessageTrace ReadMessageTrace(const std::string& dataPath) {
  // Enough to recognise any real way; a header naming more gains nothing.
  constexpr std::size_t kMaxDeliveredTo = 1000;
  MessageTrace trace;
  try {
    ForEachLine(dataPath, [&](const std::string& line) {
      if (line.empty()) return false;  // end of the header
      std::string upper = UpperCase(line.substr(0, 16));
      if (upper.rfind("RECEIVED:", 0) == 0) ++trace.Received;
      if (upper.rfind("DELIVERED-TO:", 0) == 0 && trace.DeliveredTo.size() < kMaxDeliveredTo)
        trace.DeliveredTo.insert(UpperCase(Trim(line.substr(13))));
      return true;
    });
  } catch (const FileError&) {
    // An unreadable message has no known way; delivery reports the file.
  }
  return trace;
}

}  // namespace routing

using routing::ForEachLine;

namespace {

// The first line whose upper-cased text contains `name`, or nothing.
bool FindHeaderLine(const std::string& path, const std::string& name, std::string& found, std::size_t& at) {
  bool hit = false;
  ForEachLine(path, [&](const std::string& line) {
    std::size_t p = UpperCase(line).find(name);
    if (p == std::string::npos) return true;
    found = line;
    at = p;
    hit = true;
    return false;
  });
  return hit;
}

void CantOpen(const FileError& e, const char* procedure, const std::string& path) {
  ReportError(e.number(), procedure, "Cant open mailfile" + path, " This mail is skipped for now");
}

}  // namespace

std::string GetHeaderFromMail(const std::string& path) {
  try {
    std::string header;
    bool ended = false, full = false;
    ForEachLine(path, [&](const std::string& line) {
      if (line.empty()) {
        ended = true;
        return false;
      }
      // Lines beyond the bound are passed over; the empty line still counts.
      full = full || header.size() + line.size() + 2 > routing::kHeaderLength;
      if (!full) header += line + "\r\n";
      return true;
    });
    return ended ? header : "No Header found";
  } catch (const FileError& e) {
    CantOpen(e, "Proc:GetHeaderFromMail", path);
    return {};
  }
}

std::string routing::QuotedHeader(const std::string& header) {
  if (header.size() <= kQuotedHeaderLength) return header;
  std::size_t end = header.rfind("\r\n", kQuotedHeaderLength - 2);
  return end == std::string::npos ? std::string() : header.substr(0, end + 2);
}

std::string GetSenderFromMail(const std::string& path) {
  try {
    std::string line;
    std::size_t at = 0;
    if (!FindHeaderLine(path, "FROM:", line, at)) return {};
    std::string text = line.substr(at + 5);
    std::size_t open = text.find('('), close = text.find(')');
    if (open != std::string::npos && close != std::string::npos && close > open)
      std::fill(text.begin() + static_cast<std::ptrdiff_t>(open), text.begin() + static_cast<std::ptrdiff_t>(close) + 1,
                ' ');
    text = Trim(text);
    std::size_t lt = text.find('<'), gt = text.find('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt) return Trim(text.substr(lt + 1, gt - lt - 1));
    return text;
  } catch (const FileError& e) {
    CantOpen(e, "Proc:GetSenderFromMail", path);
    return {};
  }
}

std::string GetSubjectFromMailFile(const std::string& path) {
  return Guarded("Proc:GetSubjectFromMailFile", std::string(), [&] {
    std::string line;
    std::size_t at = 0;
    if (!FindHeaderLine(path, "SUBJECT:", line, at)) return std::string();
    std::size_t from = at + 9;  // the colon and one blank behind it
    return from < line.size() ? line.substr(from) : std::string();
  });
}

std::string GetReceivedDateFromMail(const std::string& path) {
  try {
    std::string line;
    std::size_t at = 0;
    if (!FindHeaderLine(path, "RECEIVED:", line, at)) return {};
    std::string upper = UpperCase(line);
    for (const char* day : {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"}) {
      std::size_t p = upper.find(day);
      if (p != std::string::npos) return line.substr(p);
    }
    return {};
  } catch (...) {
    auto [number, text] = DescribeException(std::current_exception());
    // A missing or busy file is normal for the viewers: no box for it.
    if (number == kErrFileNotFound || number == kErrPermissionDenied || Process().SilentMode)
      ReportError(number, std::to_string(Process().ErrorLocation) + " " + text + " Proc:GetReceivedDateFromMail",
                  "Unexpected error", "Ravenpost continues...");
    else ErrorEpilogue("Proc:GetReceivedDateFromMail", number, text);
    return {};
  }
}

std::string GetRecipients(const std::string& executePath) {
  try {
    std::string result;
    ForEachLine(executePath, [&](const std::string& line) {
      std::string trimmed = Trim(line);
      std::size_t p = UpperCase(trimmed).find("C RMAIL");
      if (p == std::string::npos) return true;
      result = trimmed.substr(p + 7);
      // In a file with LF line ends the line's last character is that LF.
      if (!result.empty() && result.back() == '\n') result.pop_back();
      return false;
    });
    return result;
  } catch (const FileError& e) {
    ReportError(e.number(), std::to_string(Process().ErrorLocation) + " " + e.what() + " " + "Proc:GetRecipients",
                "Could not retrieve recipients for logging", "Ravenpost continues...");
    return {};
  }
}

std::string ReceivedFileName(const std::string& local, const std::string& remote, const std::string& name) {
  // An empty host name would occur in every name; it counts as absent.
  std::string upper = UpperCase(name);
  auto occurs = [&](const std::string& host) {
    return !host.empty() && upper.find(UpperCase(host)) != std::string::npos;
  };
  bool hasLocal = occurs(local), hasRemote = occurs(remote);
  std::string rest;
  if (hasLocal || hasRemote) {
    std::size_t drop = std::max(hasLocal ? local.size() : 0, hasRemote ? remote.size() : 0);
    rest = name.substr(std::min(drop, name.size()));
  } else {
    rest = name.size() > 5 ? name.substr(name.size() - 5) : name;
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : rest) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

std::string GetMailFileName(const std::string& executePath, const std::string& local, const std::string& remote) {
  return Guarded("Proc:GetMailFileName", std::string(), [&] {
    std::string result;
    ForEachLine(executePath, [&](const std::string& line) {
      if (line.empty() || (line[0] != 'I' && line[0] != 'i')) return true;
      std::string name = Trim(line.size() > 4 ? line.substr(4) : std::string());
      result = ReceivedFileName(local, remote, name);
      return false;
    });
    return result;
  });
}

std::string GetOwner(const UserDb& db) {
  return Guarded("Proc:GetOwner", std::string(), [&] {
    if (db.FoundOwner <= 0) return std::string();
    std::optional<RecordFile> users = OpenForLookup(DataFilePath(kUserFile), UserRecord::kLength);
    if (!users || db.FoundOwner > users->Count()) return std::string();
    return TrimPadding(UserRecord::Decode(users->Read(db.FoundOwner)).MailName);
  });
}

namespace {

// The upper-cased names of mailbox folders, for the case-insensitive half
// of "is this name taken", so a delivery does not list a large mailbox
// twice. A folder is listed again once its time stamps change; names this
// process gives are added as it gives them. Exact names are always asked
// of the disk, so a stale entry can at worst let a name differing only in
// case from a newer file be chosen, never one that overwrites.
class FolderNameCache {
 public:
  // Either name taken, case ignored (one look at the folder's stamp).
  bool HasNoCase(const std::string& folder, const std::string& name, const std::string& other) {
    Entry& e = Fresh(folder);
    return e.Upper.count(UpperCase(name)) != 0 || e.Upper.count(UpperCase(other)) != 0;
  }
  void Given(const std::string& folder, std::initializer_list<std::string> names) {
    auto it = entries_.find(folder);
    if (it == entries_.end()) return;
    for (const std::string& name : names) it->second.Upper.insert(UpperCase(name));
    it->second.Stamp = StampOf(folder);
  }

 private:
  struct Entry {
    std::pair<std::int64_t, std::int64_t> Stamp{-1, -1};
    std::unordered_set<std::string> Upper;
  };
  static std::pair<std::int64_t, std::int64_t> StampOf(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return {-1, -1};
    return {std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
            std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
  }
  Entry& Fresh(const std::string& folder) {
    if (entries_.size() > kMaxFolders) entries_.clear();
    Entry& e = entries_[folder];
    auto stamp = StampOf(folder);
    if (stamp != e.Stamp || stamp.first < 0) {
      e.Upper.clear();
      if (DIR* d = ::opendir(folder.empty() ? "." : folder.c_str())) {
        while (dirent* entry = ::readdir(d)) e.Upper.insert(UpperCase(entry->d_name));
        ::closedir(d);
      }
      e.Stamp = stamp;
    }
    return e;
  }
  static constexpr std::size_t kMaxFolders = 1024;
  std::unordered_map<std::string, Entry> entries_;
};

FolderNameCache& MailboxNames() {
  static FolderNameCache cache;
  return cache;
}

// target itself when free, else target's stem + "-1.dat", "-2.dat" ...; a
// name that a commit under way will give counts as taken.
std::string FreeMessageName(const std::string& target) {
  std::size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string stem = name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".dat")
                         ? name.substr(0, name.size() - 4)
                         : name;
  auto taken = [&](const std::string& candidate) {
    std::string path = JoinPath(folder, candidate);
    struct stat st {};
    // A file or a folder of that name (one stat for both).
    if (::stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return true;
    if (FileExists(path + kWorkEnding)) return true;
    return MailboxNames().HasNoCase(folder, candidate, candidate + kWorkEnding);
  };
  std::string candidate = name;
  for (int n = 1; taken(candidate); ++n) candidate = stem + "-" + std::to_string(n) + ".dat";
  return JoinPath(folder, candidate);
}

}  // namespace

std::string AddReceivedCopy(const std::string& source, const std::string& target) {
  // Built under a work name Pickgate does not offer and given a free ".dat"
  // name when complete: a mailbox never shows half a message, nor
  // overwrites one. Inside an open commit it appears with that commit.
  FileCommit own;
  FileCommit& commit = FileCommit::Current() ? *FileCommit::Current() : own;
  std::size_t mark = commit.Mark();
  try {
    std::string final = FreeMessageName(target);
    File& out = commit.Add(final);
    std::size_t slash = final.rfind('/');
    if (slash != std::string::npos) {
      MailboxNames().Given(final.substr(0, slash), {final.substr(slash + 1) + kWorkEnding, final.substr(slash + 1)});
    }
    if (const std::string* held = routing::HeldMessage::Bytes(source)) {
      out.Append(routing::ReceivedLine() + *held);  // one write
    } else {
      out.Append(routing::ReceivedLine());
      routing::AppendCopy(out, source);
    }
    if (&commit == &own) own.Commit();
    return final;
  } catch (const FileError& e) {
    commit.RollBack(mark);
    ReportError(e.number(), std::to_string(Process().ErrorLocation) + " " + "Proc:CopyMailAddReceived",
                "Could not add 'received by...' to mail", "Ravenpost continues...");
    return {};
  }
}

std::string CopyMailAddReceived(const std::string& source, const std::string& target) {
  std::string final = AddReceivedCopy(source, target);
  if (final.empty()) return final;
  try {
    DeleteFile(source);
  } catch (const FileError& e) {
    ReportError(e.number(), std::to_string(Process().ErrorLocation) + " " + "Proc:CopyMailAddReceived",
                "Could not add 'received by...' to mail", "Ravenpost continues...");
  }
  return final;
}

bool IsAutomaticMail(const std::string& dataPath, const std::string& sender) {
  // Mail with an empty sender is a report already (a bounce of elsewhere).
  if (Trim(sender).empty()) return true;
  bool automatic = false;
  try {
    ForEachLine(dataPath, [&](const std::string& line) {
      if (line.empty()) return false;  // end of the header
      std::string upper = UpperCase(line);
      if (upper.rfind("AUTO-SUBMITTED:", 0) != 0) return true;
      automatic = Trim(upper.substr(15)) != "NO";
      return false;
    });
  } catch (const FileError&) {
    // Unreadable mail is judged by its sender alone: a person's.
  }
  return automatic;
}

}  // namespace ravenpost

// Job counter, job triplets, date stamps, execute-file conversion and
// mailbox folders.
#include "common/spool.h"

#include <chrono>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <thread>

#include "common/commit.h"
#include "common/fileio.h"
#include "common/foldernames.h"
#include "common/hostdb.h"
#include "common/logs.h"
#include "common/records.h"
#include "common/settings.h"
#include "common/tables.h"

namespace ravenpost {

namespace {

std::string TwoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

FolderNames& SpoolFolderNames() {
  static FolderNames names;
  return names;
}

// The line for the draw that made `used` identifiers of the folder taken.
void NoteQueueLevel(const std::string& folder, int used) {
  for (int percent : {80, 95, 100}) {
    if (used != kJobIdentifiers * percent / 100) continue;
    LogEvent("Spool folder " + folder + " uses " + std::to_string(percent) + " % of its job names (" +
             std::to_string(used) + " of " + std::to_string(kJobIdentifiers) + ")" +
             (percent == 100 ? ": queue full, new mail for it is refused" : ""));
  }
}

}  // namespace

namespace {

// The counter's next number that `taken` does not refuse, walking the
// sequence as repeated draws would, under one lock and with one write:
// a folder with few free identifiers costs a walk in memory, not a file
// update per identifier passed. Empty (error 0) when every one is taken;
// the counter then stays where it was, as after a whole round of draws.
std::string DrawMailFileNumber(int& error, const std::function<bool(const std::string&)>& taken) {
  error = 0;
  std::string path = DataFilePath(kMailNumberFile);
  char id[16] = {};
  try {
    File file(path, File::Mode::ReadWrite);
    // The lock is held for microseconds; wait a little before calling the
    // file "used by another process".
    bool locked = file.TryLock();
    for (int i = 0; !locked && i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      locked = file.TryLock();
    }
    if (!locked) {
      error = kErrPermissionDenied;
      ReportError(error, std::to_string(Process().ErrorLocation) + " " + ErrorText(error) + " GetNewMailFileNumber",
                  "File used by another process", "Ravenpost continues...");
      return {};
    }
    std::int32_t n = 0;
    try {
      std::string raw = file.ReadAt(0, 4);
      if (raw.size() == 4) n = FieldBuffer(raw).Int32(0);
    } catch (const FileError&) {
      // Failures of the read-increment-write are passed over.
    }
    if (n < 0 || n > 9999) n = 0;  // a damaged counter starts over
    bool found = false;
    for (int step = 0; step < kJobIdentifiers && !found; ++step) {
      n = n == 9999 ? 0 : n + 1;
      std::snprintf(id, sizeof id, "A%04d", static_cast<int>(n));
      found = !taken || !taken(id);
    }
    if (!found) return {};
    try {
      FieldBuffer out(4);
      out.SetInt32(0, n);
      file.WriteAt(0, out.bytes());
    } catch (const FileError&) {
    }
  } catch (const FileError& e) {
    error = e.number();
    ReportError(error, std::to_string(Process().ErrorLocation) + " " + e.what() + " GetNewMailFileNumber",
                "File used by another process", "Ravenpost continues...");
    return {};
  }
  return id;
}

}  // namespace

std::string GetNewMailFileNumber(int& error) { return DrawMailFileNumber(error, nullptr); }

std::string GetFreeJobIdentifier(const std::string& folder, int& error) {
  FolderNames& names = SpoolFolderNames();
  error = 0;
  int used = names.Identifiers(folder);
  if (used < kJobIdentifiers) {
    std::string id = DrawMailFileNumber(error,
                                        [&](const std::string& candidate) { return names.Taken(folder, candidate); });
    if (!id.empty()) {
      NoteQueueLevel(folder, used + 1);
      return id;
    }
    if (error != 0) return id;
  }
  error = kErrQueueFull;
  return {};
}

std::string Host7(const std::string& host) { return host.substr(0, 7); }

std::string JobCommandText(const std::string& id, const std::string& host) {
  std::string h7 = Host7(host);
  return "S " + id + ".DAT D." + h7 + id + " daemon - " + id + ".DAT 0555\r\n" + "S " + id + ".XQT X." + h7 + id +
         " daemon - " + id + ".XQT 0555\r\n";
}

std::string JobExecuteText(const std::string& id, const std::string& host, const std::string& recipients) {
  std::string h7 = Host7(host);
  return "U Daemon " + host + "\n" + "Z\n" + "F D." + h7 + id + "\n" + "I D." + h7 + id + "\n" + "C rmail " +
         recipients + "\n";
}

std::string LocalUucpNameOfFolder(const std::string& folder) {
  for (const DomainRow& row : DomainTable())
    if (row.SpoolFolder == folder) return row.LocalUucpName;
  return {};
}

std::string CreateJob(const std::string& folder, const std::string& to, const std::function<void(File&)>& writeData) {
  std::string id;
  for (int attempt = 1; attempt <= 10; ++attempt) {
    int error = 0;
    id = GetFreeJobIdentifier(folder, error);
    if (!id.empty()) break;
    if (error != kErrPermissionDenied) throw FileError(error, ErrorText(error));
    if (attempt < 10) PauseSeconds(1);
  }
  if (id.empty()) return id;
  std::string host = LocalUucpNameOfFolder(folder);
  std::string base = JoinPath(folder, id);
  // Sorting starts from the execute file: it comes last, after the data.
  // Inside an open commit the job appears together with that commit.
  FileCommit own;
  FileCommit& commit = FileCommit::Current() ? *FileCommit::Current() : own;
  std::size_t mark = commit.Mark();
  try {
    if (writeData) writeData(commit.Add(base + ".DAT"));
    commit.AddText(base + ".CMD", JobCommandText(id, host));
    commit.AddText(base + ".XQT", JobExecuteText(id, host, to));
    if (&commit == &own) own.Commit();
  } catch (...) {
    commit.RollBack(mark);
    throw;
  }
  return id;
}

std::string CreateMail(const std::string& comments, const std::string& from, const std::string& subject,
                       const std::string& to, const std::string& body, const std::string& folder, bool noData,
                       bool blankLine) {
  return Guarded("Proc:CreateMail", std::string(), [&] {
    std::function<void(File&)> data;
    if (!noData) {
      data = [&](File& out) {
        std::string stamp = DateStamp();
        std::string text = "From " + from + " " + stamp + "\r\n";
        text += "Received: by " + Settings().MachineDomain + " (" + Process().ProgramTitle + ")" + " via SMTP" + ";" +
                " " + stamp + "\r\n";
        if (!comments.empty()) text += "Comments: " + comments + "\r\n";
        text += "Date: " + stamp + "\r\n";
        text += "From: " + from + "\r\n";
        if (!subject.empty()) text += "Subject: " + subject + "\r\n";
        text += "To: " + to + "\r\n";
        if (blankLine) text += "\r\n";
        text += body + "\r\n";
        out.WriteAt(0, text);
      };
    }
    return CreateJob(folder, to, data);
  });
}

std::string DateStampAt(const std::tm& t) {
  return std::string(kDayNames[t.tm_wday % 7]) + ", " + TwoDigits(t.tm_mday) + " " +
         std::string(kMonthNames[t.tm_mon % 12]) + " " + std::to_string(t.tm_year + 1900) + " " + TwoDigits(t.tm_hour) +
         ":" + TwoDigits(t.tm_min) + ":" + TwoDigits(t.tm_sec) + " " + Settings().TimeZone +
         FiveCharacters(Settings().LocalDifferential);
}

std::string DateStamp() { return DateStampAt(LocalNow()); }

void LineEndConverter::Convert(std::string_view chunk, std::string& out) {
  if (chunk.empty()) return;
  out.reserve(out.size() + chunk.size() + chunk.size() / 16);
  // Runs between line ends are copied whole: this is the receive path of
  // every UUCP file.
  std::size_t start = 0;
  for (std::size_t lf = chunk.find('\n'); lf != std::string_view::npos; lf = chunk.find('\n', lf + 1)) {
    bool cr = lf > 0 ? chunk[lf - 1] == '\r' : lastWasCr_;
    if (cr) continue;
    out.append(chunk.data() + start, lf - start);
    out += '\r';
    start = lf;  // the LF goes out with the next run
  }
  out.append(chunk.data() + start, chunk.size() - start);
  lastWasCr_ = chunk.back() == '\r';
}

void ConvertUUCPFile(const std::string& path) {
  GuardedVoid("Proc:ConvertUUCPFile", [&] {
    // The work file sits beside the source so the final rename replaces it
    // in one step; the source is never deleted before its copy is complete.
    std::string work = path + ".tmp";
    {
      File in(path, File::Mode::Read);
      File out = CreateNewFile(work);
      LineEndConverter converter;
      std::int64_t offset = 0;
      for (;;) {
        std::string block = in.Read(64 * 1024);
        if (block.empty()) break;
        std::string converted;
        converter.Convert(block, converted);
        out.WriteAt(offset, converted);
        offset += static_cast<std::int64_t>(converted.size());
      }
    }
    RenameFile(work, path);
  });
}

void CreateClientMailDirectory(const std::string& mailName, const std::string& domain) {
  std::string path = JoinPath(ResolveName(Settings().ClientsDir, domain), mailName);
  try {
    if (!FolderExists(path)) CreateFolders(path);
  } catch (const FileError& e) {
    ReportError(e.number(), std::to_string(Process().ErrorLocation) + " " + e.what(),
                "Cannot create client maildirectory: " + path, "Ravenpost continues after OK");
    ShowMessage("Unable to create mail directory!", MessageIcon::Critical);
  }
}

namespace {
constexpr const char* kNoteAddress = "Client-Address: ";
constexpr const char* kNoteNetwork = "Allowed-Network: ";
constexpr std::size_t kMaxNoteLength = 256;  // an address and a word
}  // namespace

std::string ClientNoteText(const JobClient& client) {
  return std::string(kNoteAddress) + client.Address + "\r\n" + kNoteNetwork + (client.AllowedNetwork ? "yes" : "no") +
         "\r\n";
}

JobClient ParseClientNote(std::string_view text) {
  JobClient client;
  bool allowed = false;
  for (const std::string& line : TextLines(text.substr(0, kMaxNoteLength))) {
    if (line.rfind(kNoteAddress, 0) == 0) client.Address = Trim(line.substr(std::strlen(kNoteAddress)));
    else if (line.rfind(kNoteNetwork, 0) == 0) allowed = Trim(line.substr(std::strlen(kNoteNetwork))) == "yes";
  }
  // Only an address that is one says where the mail came from.
  bool plain = !client.Address.empty() && client.Address.size() <= 45 &&
               client.Address.find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos;
  if (!plain) return JobClient{};
  client.AllowedNetwork = allowed;
  return client;
}

JobClient ReadClientNote(const std::string& path) {
  try {
    if (!FileExists(path)) return JobClient{};
    File f(path, File::Mode::Read);
    return ParseClientNote(f.ReadAt(0, kMaxNoteLength));
  } catch (const FileError&) {
    return JobClient{};
  }
}

}  // namespace ravenpost

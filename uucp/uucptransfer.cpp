// The transfer both ways: the job loop over the host's spool folder with
// SendFileUUCP for each file of a job, then the role exchange and the
// slave phase. A job is deleted only after the remote took both files
// ("CY") or refused one ("SN", "CN"); any other end leaves it queued. A
// received file is stored under a work name and renamed to its spool name
// after its EOF, before "CY", so a break leaves nothing for delivery.
#include "uucp/uucptransfer.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <memory>
#include <ostream>

#include "common/commit.h"
#include "common/fileio.h"
#include "common/logs.h"
#include "common/spool.h"
#include "routing/routing.h"

namespace ravenpost {
namespace {

constexpr double kCancelPause = 0.5;

std::string UpperHex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 0x0F]);
    value >>= 4;
  } while (value != 0);
  return out;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The three files of a job, each locked for us alone; all or none.
struct JobFiles {
  std::string Cmd, Dat, Xqt;
  std::unique_ptr<File> CmdFile, DatFile, XqtFile;

  bool Open(const std::string& folder, const std::string& job) {
    Cmd = ResolveName(folder, job + ".cmd");
    Dat = ResolveName(folder, job + ".dat");
    Xqt = ResolveName(folder, job + ".xqt");
    try {
      CmdFile = std::make_unique<File>(Cmd, File::Mode::Read);
      DatFile = std::make_unique<File>(Dat, File::Mode::Read);
      XqtFile = std::make_unique<File>(Xqt, File::Mode::Read);
      if (CmdFile->TryLock() && DatFile->TryLock() && XqtFile->TryLock()) return true;
    } catch (const FileError&) {
    }
    Close();
    return false;
  }
  void Close() {
    CmdFile.reset();
    DatFile.reset();
    XqtFile.reset();
  }
};

TransferResult Up(GResult r) { return PassUp<TransferResult>(r); }

// Results that end the job loop; the job being sent stays queued.
bool EndsJobLoop(TransferResult r) { return r != TransferResult::Ok && r != TransferResult::Refused; }

// Cancel and too many errors leave with CLOSE on the line.
TransferResult CancelExit(TransferContext& context, GResult r) {
  if (r == GResult::Cancelled || r == GResult::TooManyErrors) {
    context.G.SendClose();
    LinePause(context.Line, kCancelPause);
  }
  return Up(r);
}

// The remote's answer to what we sent; one that begins and never ends is
// an unexpected answer.
GResult AnswerTo(GProtocol& g, std::string& answer) {
  const GResult r = g.ReceiveCommand(answer, kMaxCommandSize);
  return r == GResult::UnfinishedCommand ? GResult::Unexpected : r;
}

TransferResult Refusal(TransferContext& context, const std::string& answer) {
  context.Log(answer.substr(0, 3) + RefusalText(answer));
  return TransferResult::Refused;
}

// One job: the .dat file, then the .xqt file, each under its command line.
TransferResult SendJob(TransferContext& context, const std::string& job, JobFiles& files, const std::string& datCommand,
                       const std::string& xqtCommand, bool& delivered) {
  UucpStatistics& stats = context.G.Statistics();
  auto send = [&](const std::string& extension, const std::string& path, const std::string& command) {
    const std::string text = "Transfering file:" + job + extension;
    context.ShowAndLog(text);
    context.CommandLog(text);
    stats.ByteCount = 0;
    stats.SecondsCounted = 0;
    return SendFileUUCP(context, path, command);
  };
  TransferResult r = send(".dat", files.Dat, datCommand);
  if (r == TransferResult::Refused) context.Log("Cancelling job:" + job + ".dat");
  if (EndsJobLoop(r)) return r;
  const bool datSent = r == TransferResult::Ok;
  if (r == TransferResult::Ok) {
    r = send(".xqt", files.Xqt, xqtCommand);
    if (r == TransferResult::Refused) context.Log("Cancelling job:" + job + ".xqt");
    if (EndsJobLoop(r)) return r;
  }
  delivered = datSent && r == TransferResult::Ok;
  return TransferResult::Ok;
}

}  // namespace

void TransferContext::Log(const std::string& text) const {
  if (Sinks.UucpLog) {
    Sinks.UucpLog(text);
  } else {
    UucpLog(text);
  }
}

void TransferContext::Show(const std::string& text) const {
  if (Sinks.ShowMessage) Sinks.ShowMessage(text);
}

void TransferContext::CommandLog(const std::string& text) const {
  if (CommandLogFile != nullptr) CommandLogFile->Line(text);
}

void TransferContext::MailLog(const std::string& text) const {
  if (Sinks.MailLog) {
    Sinks.MailLog(text);
  } else {
    LogMail(text);
  }
}

const char* ResultName(TransferResult r) {
  switch (r) {
    case TransferResult::RemoteSentData: return "RemoteSentData/BothHungUp";
    case TransferResult::Refused: return "Refused";
    default: return SharedResultName(static_cast<int>(r));
  }
}

std::ostream& operator<<(std::ostream& out, TransferResult r) {
  return out << ResultName(r) << " (" << static_cast<int>(r) << ")";
}

std::string RefusalText(const std::string& answer) {
  struct Row {
    const char* Code;
    const char* Text;
  };
  static constexpr Row kRefusals[] = {
      {"SN2", "Host says: Permission denied! (Send file)"},
      {"SN4", "Host says: Cannot create temporary file! (Send file)"},
      {"SN6", "Host says: File too large to transfer right now. (Send file)"},
      {"SN7", "Host says: Cannot handle such large files! (Send file)"},
      {"SN8", "Host says: File already received! (Send file)"},
      {"SN9", "Host says: Cannot open channel! (Send file)"},
      {"CN5", "Host says: File could not be moved into final location! (Send file)"},
  };
  const std::string code = answer.substr(0, 3);
  for (const Row& row : kRefusals) {
    if (code == row.Code) return row.Text;
  }
  return "Host says: ??? (Send file)";
}

TransferResult SendFileUUCP(TransferContext& context, const std::string& path, const std::string& command) {
  try {
    GProtocol& g = context.G;
    // Opened as every spool file is (never through a link), then read as
    // a stream through its descriptor: the file checked is the file sent.
    File file(path, File::Mode::Read);
    std::ifstream in("/proc/self/fd/" + std::to_string(file.fd()), std::ios::binary);
    const std::int64_t length = file.Length();
    if (!in) ThrowErrno("open " + path);
    const auto size = static_cast<std::uint64_t>(length);
    // The bar counts the full records; a file of fewer than two shows full.
    const auto records = static_cast<int>(
        std::min<std::uint64_t>(size / static_cast<std::uint64_t>(std::max(1, g.State().SendSize)), INT_MAX));
    auto progress = [&context](int maximum, int value) {
      if (context.Sinks.FileProgress) context.Sinks.FileProgress(1, maximum, value);
    };
    if (records < 2) progress(2, 2);
    else progress(records, 1);
    // Commands longer than two packets go out in as many as they need.
    GResult r = g.SendCommand(command + " dummy 0x" + UpperHex(size), kSlotCommand1, kSlotCommand2);
    if (r != GResult::Ok) return CancelExit(context, r);
    std::string answer;
    r = AnswerTo(g, answer);
    if (r != GResult::Ok) return CancelExit(context, r);
    context.CommandLog("Got SY ");
    if (StartsWith(answer, "SN")) return Refusal(context, answer);
    if (!StartsWith(answer, "SY")) return TransferResult::Unexpected;

    // GotLongData here: the remote sent data meanwhile (RemoteSentData).
    r = g.SendFile(in, size, [&](std::uint64_t record) {
      if (records >= 2) progress(records, static_cast<int>(std::min<std::uint64_t>(record, INT_MAX)));
    });
    if (r != GResult::Ok) return CancelExit(context, r);
    r = AnswerTo(g, answer);
    if (r != GResult::Ok) return CancelExit(context, r);
    context.CommandLog("Got CY ");
    if (StartsWith(answer, "CY")) return TransferResult::Ok;
    if (StartsWith(answer, "CN")) return Refusal(context, answer);
    return TransferResult::Unexpected;
  } catch (...) {
    auto [number, text] = DescribeException(std::current_exception());
    ErrorEpilogue("Proc:SendFileUUCP", number, text);
    return TransferResult::Unexpected;
  }
}

TransferResult SendAllJobs(TransferContext& context) {
  std::vector<std::string> names;
  try {
    names = ListFolder(context.SpoolFolder, "*.cmd");
  } catch (const FileError& e) {
    ReportError(e.number(), "Proc:Protocolg", e.what(), "No jobs sent");
    return TransferResult::Ok;
  }
  for (const std::string& name : names) {
    const std::string job = name.substr(0, name.find('.'));
    JobFiles files;
    if (!files.Open(context.SpoolFolder, job)) continue;
    std::vector<std::string> lines;
    try {
      lines = TextLines(files.CmdFile->Read(kMaxCommandSize));
    } catch (const FileError&) {
    }
    if (lines.size() < 2 || lines[0].empty() || lines[1].empty()) {
      // Sending half a job would deliver a message without its recipients.
      ReportError(0, "Proc:Protocolg", "Job without its two send commands: " + files.Cmd, "The job stays queued");
      continue;
    }
    bool delivered = false;
    const TransferResult r = SendJob(context, job, files, lines[0], lines[1], delivered);
    if (r != TransferResult::Ok) return r;
    for (const std::string& text : StatisticsBlock(context.G.Statistics())) context.Log(text);
    context.Log("");
    files.Close();
    if (delivered) {
      context.MailLog("Mail from: " + GetSenderFromMail(files.Dat) + " successfully sent via UUCP.");
      context.MailLog("Recipients: \t" + GetRecipients(files.Xqt));
    }
    try {
      DeleteFile(files.Cmd);
      DeleteFile(files.Xqt);
      DeleteFile(files.Dat);
    } catch (const FileError& e) {
      ReportError(e.number(), "Proc:Protocolg", e.what(), "Ravenpost continues...");
    }
  }
  return TransferResult::Ok;
}

// ---- Receiving ------------------------------------------------------------

namespace {

constexpr double kEndExitPause = 0.2;
constexpr std::size_t kSearchFrom = 3;  // the command's fourth byte

// Cancel, too many errors, a timeout, a command we cannot use and the
// hang-up end the slave phase with two CLOSE packets. The pauses give the
// remote time to close too; one that already has (Taylor's uucico sends
// its CLOSE with its last "HY") has nothing more to wait for.
TransferResult EndExit(TransferContext& context, TransferResult r) {
  context.G.SendClose();
  context.G.WaitForRemoteClose(kEndExitPause);
  context.G.SendClose();
  context.G.WaitForRemoteClose(kEndExitPause);
  return r;
}

void LogBoth(TransferContext& context, const std::string& text) {
  context.Log(text);
  context.CommandLog(text);
}

TransferResult Finish(TransferContext& context, TransferResult r) {
  if (r == TransferResult::Cancelled || r == TransferResult::TooManyErrors || r == TransferResult::UnusableCommand ||
      r == TransferResult::TimedOut) {
    return EndExit(context, r == TransferResult::TimedOut ? TransferResult::Unexpected : r);
  }
  return r;
}
TransferResult Finish(TransferContext& context, GResult r) { return Finish(context, Up(r)); }

// The next command (or, with `command` false, an answer); one that never
// ends is cut off at kMaxCommandSize, one whose end does not come within
// UucpTimeout cannot be used either.
GResult ReceiveNext(TransferContext& context, std::string& text, bool retransmitOnTimer, bool command = true) {
  const GResult r = context.G.ReceiveCommand(text, kMaxCommandSize, retransmitOnTimer);
  if (r == GResult::UnusableCommand) {
    LogBoth(context, "Command without end received (over " + std::to_string(kMaxCommandSize) + " bytes)");
  }
  if (r == GResult::UnfinishedCommand) {
    if (!command) return GResult::Unexpected;
    LogBoth(context, "Timed out while waiting for end of 'S' or 'E' command");
    return GResult::UnusableCommand;
  }
  return r;
}

TransferResult Unsupported(TransferContext& context, const std::string& command) {
  const std::string text = "Unsupported command: '" + command.substr(0, 1) + "' received";
  context.Log(text);
  context.CommandLog(text);
  return EndExit(context, TransferResult::UnusableCommand);
}

// The remote's "HY" to our "H": we answer "HY" and wait for it to be taken.
TransferResult HangUpAfterRemote(TransferContext& context) {
  GProtocol& g = context.G;
  GResult r = g.SendCommand("HY", kSlotHangUpYes, kSlotHangUpYes);
  if (r == GResult::Ok) r = g.WaitForAck();
  return r == GResult::Ok ? TransferResult::RemoteClosed : Finish(context, r);
}

// The remote's "H" after its files: our "HY", and its "HY" closes.
TransferResult ConfirmHangUp(TransferContext& context) {
  GProtocol& g = context.G;
  context.CommandLog("Sending 'HY' ");
  GResult r = g.SendCommand("HY", kSlotHangUpConfirm, kSlotHangUpConfirm);
  std::string answer;
  if (r == GResult::Ok) r = ReceiveNext(context, answer, true, false);
  if (r != GResult::Ok) return Finish(context, r);
  if (StartsWith(answer, "HY")) return EndExit(context, TransferResult::BothHungUp);
  return TransferResult::UnusableCommand;
}

// The word after `marker`, searched from the command's fourth byte.
std::string NameAfter(const std::string& command, const std::string& upper, const char* marker, bool& found) {
  const std::size_t at = upper.find(marker, kSearchFrom);
  found = at != std::string::npos;
  if (!found) return {};
  const std::size_t start = at + 3;
  const std::size_t end = command.find_first_of(" \t", start);
  return command.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Free bytes for us on the file system of `folder`; -1 when unknown.
std::int64_t FreeBytes(const std::string& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return -1;
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

// Room for `bytes` more in the spool folder above the free-space reserve.
bool SpoolHasRoom(TransferContext& context, std::size_t bytes) {
  if (context.SpoolReserveBytes <= 0) return true;
  const std::int64_t free = FreeBytes(context.SpoolFolder);
  if (free < 0 || free - static_cast<std::int64_t>(bytes) >= context.SpoolReserveBytes) return true;
  LogBoth(context, "Less than " + std::to_string(context.SpoolReserveBytes) + " bytes free in " + context.SpoolFolder +
                       ", nothing more is received");
  return false;
}

TransferResult CannotStore(TransferContext& context, const std::string& path) {
  context.Log("Unable to create file:" + path);
  context.CommandLog("Unable to create file:" + path);
  return TransferResult::UnusableCommand;
}

}  // namespace

std::string ReceiveTarget(const std::string& command, const std::string& local, const std::string& remote) {
  const std::string upper = UpperCase(command);
  bool found = false;
  std::string name = NameAfter(command, upper, " X.", found);
  const char* extension = ".x";
  if (!found) {
    name = NameAfter(command, upper, " D.", found);
    extension = ".d";
  }
  if (name.empty()) return {};
  const std::string base = ReceivedFileName(local, remote, name);
  return base.empty() ? std::string() : base + extension;
}

TransferResult ReceiveFileUUCP(TransferContext& context, const std::string& command) {
  GProtocol& g = context.G;
  const std::string target = ReceiveTarget(command, context.LocalName, context.RemoteName);
  if (target.empty()) {
    context.Log("Unable to find fileinformation from host!");
    context.CommandLog("Unable to find fileinformation from host!");
    return TransferResult::UnusableCommand;
  }
  const std::string path = ResolveName(context.SpoolFolder, target);
  // The job stays queued on the far side: it gets no "CY".
  if (!SpoolHasRoom(context, 0)) return CannotStore(context, path);
  // The file is held under its work name until its EOF; a break drops it.
  FileCommit commit;
  File* work = nullptr;
  try {
    work = &commit.Add(path);
  } catch (const FileError&) {
    return CannotStore(context, path);
  }
  context.ShowAndLog("Receiving file: " + target);
  UucpStatistics& stats = g.Statistics();
  stats.ByteCount = 0;
  stats.SecondsCounted = 0;
  context.CommandLog("Sending 'SY' ");
  GResult r = g.SendCommand("SY", kSlotSendYes, kSlotSendYes);
  if (r != GResult::Ok) return Up(r);
  bool stored = true;
  // Delivery reads lines ending at CR LF; the remote sends LF alone. The
  // file is converted as it arrives and written in large pieces.
  LineEndConverter converter;
  std::string pending;
  std::int64_t received = 0;
  constexpr std::size_t kFlushAt = 64 * 1024;
  // The disk gets the file while the rest arrives, so the sync before "CY"
  // waits only for the last piece.
  constexpr std::uint64_t kWriteBackPiece = 256 * 1024;
  std::uint64_t written = 0, writtenBack = 0;
  auto flush = [&] {
    work->Append(pending);
    written += pending.size();
    pending.clear();
    if (written - writtenBack >= kWriteBackPiece) {
      work->StartWriteBack(writtenBack, written - writtenBack);
      writtenBack = written;
    }
  };
  r = g.ReceiveFile([&](std::string_view payload) {
    received += static_cast<std::int64_t>(payload.size());
    if (context.MaxReceiveBytes > 0 && received > context.MaxReceiveBytes) {
      LogBoth(context, "File larger than " + std::to_string(context.MaxReceiveBytes) + " bytes refused: " + target);
      return stored = false;
    }
    try {
      converter.Convert(payload, pending);
      if (pending.size() >= kFlushAt) {
        if (!SpoolHasRoom(context, pending.size())) return stored = false;
        flush();
      }
    } catch (const FileError&) {
      stored = false;
    }
    return stored;
  });
  if (!stored) return CannotStore(context, path);
  if (r != GResult::Ok) return Up(r);
  try {
    // On disk before "CY": after it the remote forgets the job.
    flush();
    commit.Commit();
  } catch (const FileError&) {
    return CannotStore(context, path);
  }
  context.CommandLog("Sending 'CY' ");
  return Up(g.SendCommand("CY", kSlotCopyYes, kSlotCopyYes));
}

TransferResult CheckExchangeRoles(TransferContext& context) {
  try {
    GProtocol& g = context.G;
    UucpStatistics& stats = g.Statistics();
    stats.ByteCount = 0;
    stats.SecondsCounted = 0;
    stats.ReceivingMode = true;
    if (context.Sinks.ShowReceiving) context.Sinks.ShowReceiving();
    context.CommandLog("Sending 'H' ");
    GResult r = g.SendCommand("H", kSlotHangUp, kSlotHangUp);
    std::string answer;
    if (r == GResult::Ok) r = ReceiveNext(context, answer, true, false);
    if (r != GResult::Ok) return Finish(context, r);
    if (StartsWith(answer, "HY")) {
      context.CommandLog("Got HY ");
      context.ShowAndLog("No files to receive...");
      return HangUpAfterRemote(context);
    }
    if (!StartsWith(answer, "HN")) return TransferResult::Unexpected;
    context.CommandLog("Got HN ");
    context.ShowAndLog("Receiving...");

    std::string command;
    r = ReceiveNext(context, command, false);
    if (r == GResult::TimedOut) LogBoth(context, "Timed out while waiting for 'S' or 'E' command");
    if (r != GResult::Ok) return Finish(context, r);
    for (bool afterFile = false;; afterFile = true) {
      if (StartsWith(command, "H") && afterFile) {
        context.ShowAndLog("No more files to receive...");
        return ConfirmHangUp(context);
      }
      if (!StartsWith(command, "S")) return Unsupported(context, command);
      const TransferResult received = ReceiveFileUUCP(context, command);
      if (received != TransferResult::Ok) return Finish(context, received);
      r = ReceiveNext(context, command, true);
      if (r != GResult::Ok) return Finish(context, r);
    }
  } catch (...) {
    auto [number, text] = DescribeException(std::current_exception());
    ErrorEpilogue("Proc:CheckExchangeRoles", number, text);
    return TransferResult::Unexpected;
  }
}

}  // namespace ravenpost

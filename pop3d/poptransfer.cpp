// Sending a message file, whole (RETR) or its first lines (TOP): blocks of
// 4096 bytes read from the file, each with its leading dots doubled, a
// block the socket refused kept and offered again, and the final "." on a
// line of its own. The file is held open with an exclusive flock while it
// is sent, so the other programs see it in use. A read error or a lost
// connection ends the session: a client never gets a cut message that
// looks complete.
#include "pop3d/pop3session.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "common/logs.h"
#include "common/settings.h"

namespace ravenpost {

bool Pop3Session::OpenAndRegisterFileTransfer(const std::string& path, bool& inUse,
                                              std::optional<std::int64_t> topLines) {
  inUse = false;
  return Guarded(topLines ? "GetLinesFromMail" : "OpenAndRegisterFileTransfer", false, [&] {
    StopTransfer();
    auto file = std::make_unique<File>(path, File::Mode::Read);
    if (!file->TryLock()) {
      inUse = true;
      return false;
    }
    std::int64_t length = file->Length();
    // TOP's text ends every line with CR LF; a RETR's end is seen as it is read.
    transfer_.EndsWithCrLf = topLines || length < 2;
    transfer_.Running = true;
    transfer_.FileHandle = std::move(file);
    if (topLines) transfer_.Top.emplace(*topLines);
    else Log("POP3 - Opening file : " + path);
    transfer_.Length = length;
    transfer_.BlocksLeft = static_cast<std::int32_t>(length / kBlockSize);
    transfer_.RestBytes = static_cast<std::int32_t>(length % kBlockSize);
    transfer_.AtLineStart = true;
    return true;
  });
}

void Pop3Session::StopTransfer() { transfer_ = FileTransfer{}; }

void Pop3Session::DropHeldRemovals() {
  if (heldRemovals_.empty()) return;
  std::thread([fds = std::move(heldRemovals_)] {
    for (int fd : fds) ::close(fd);
  }).detach();
  heldRemovals_.clear();
}

Pop3Session::~Pop3Session() { DropHeldRemovals(); }

// Whether the file's last bytes are CR LF, from the bytes read so far.
void Pop3Session::NoteEnd(std::string_view raw) {
  FileTransfer& t = transfer_;
  if (t.Top || raw.empty()) return;
  t.Tail = raw.size() >= 2 ? std::string(raw.substr(raw.size() - 2))
                           : t.Tail.substr(t.Tail.empty() ? 0 : t.Tail.size() - 1) + std::string(raw);
  if (t.Length >= 2) t.EndsWithCrLf = t.Tail == "\r\n";
}

// `SendFileBlock`, carrying up to `blocks` blocks of a RETR (and its final
// "." once the file is out) in one piece when allowed more than one.
Pop3Session::BlockResult Pop3Session::SendFileBlock(int blocks) {
  FileTransfer& t = transfer_;
  std::string block;
  if (t.Pending) {
    block = std::move(t.PendingData);
    t.Pending = false;
    t.PendingData.clear();
  } else if (!t.Top && blocks > 1 && (t.BlocksLeft > 0 || t.RestBytes > 0)) {
    std::int64_t left = std::int64_t{t.BlocksLeft} * kBlockSize + t.RestBytes;
    std::int64_t size = std::min({left, std::int64_t{blocks} * kBlockSize, kPieceSize});
    std::string raw;
    bool read = Guarded("", false, [&] {
      raw = t.FileHandle->Read(static_cast<std::size_t>(size));
      return static_cast<std::int64_t>(raw.size()) == size;
    });
    if (!read) {
      StopTransfer();
      return BlockResult::Closed;
    }
    if (size == left) {
      t.BlocksLeft = t.RestBytes = 0;
    } else {
      t.BlocksLeft -= static_cast<std::int32_t>(size / kBlockSize);
    }
    NoteEnd(raw);
    DotStuffInto(block, raw, t.AtLineStart);
    if (t.BlocksLeft == 0 && t.RestBytes == 0) {
      block += t.EndsWithCrLf ? ".\r\n" : "\r\n.\r\n";
      t.RestBytes = kTerminatorSent;
    }
  } else if (t.BlocksLeft > 0 || t.RestBytes > 0) {
    bool whole = t.BlocksLeft > 0;
    std::size_t size = static_cast<std::size_t>(whole ? kBlockSize : t.RestBytes);
    bool read = false;
    std::string raw = Guarded(t.Top ? "GetLinesFromMail" : "", std::string(), [&] {
      std::string got = t.FileHandle->Read(size);
      read = got.size() == size;
      return got;
    });
    if (!read) {
      StopTransfer();
      return BlockResult::Closed;
    }
    if (whole) --t.BlocksLeft;
    else t.RestBytes = 0;
    if (t.Top) {
      std::string lines = t.Top->Take(raw);
      if (t.Top->Done()) t.BlocksLeft = t.RestBytes = 0;  // the rest of the file is not read
      else if (t.BlocksLeft == 0 && t.RestBytes == 0) lines += t.Top->Finish();
      block = DotStuff(lines, t.AtLineStart);
      t.TopBytes += static_cast<std::int64_t>(block.size());
      if (t.TopExcerpt.size() < kTopLogExcerpt) t.TopExcerpt.append(block, 0, kTopLogExcerpt - t.TopExcerpt.size());
      if (block.empty()) return BlockResult::Sent;
    } else {
      NoteEnd(raw);
      block = DotStuff(raw, t.AtLineStart);
    }
  } else if (t.RestBytes == kTerminatorSent) {
    StopTransfer();
    return BlockResult::Finished;
  } else {
    block = t.EndsWithCrLf ? ".\r\n" : "\r\n.\r\n";
    t.RestBytes = kTerminatorSent;
  }
  if (!t.Top) Log("POP3 - Send data, size " + std::to_string(block.size()));
  int result = channel_.Send(block);
  if (result == kErrWouldBlock) {
    t.PendingData = std::move(block);
    t.Pending = true;
    return BlockResult::Refused;
  }
  if (result == kErrConnectionReset) {
    StopTransfer();
    return BlockResult::Closed;
  }
  if (result != kSent) {
    Log("POP3 - Error: session has closed unexpected!");
    ReportError(result, "SendFileBlock", "Client disconnects during transfer",
                "Clear filerecord, close tcp/ip and resume");
    StopTransfer();
    return BlockResult::Closed;
  }
  if (t.RestBytes == kTerminatorSent) {
    if (t.Top) LogTopAnswer();
    StopTransfer();
    return BlockResult::Finished;
  }
  return BlockResult::Sent;
}

// The text of TOP is logged as one answer, cut to its first bytes: a
// large message must not land in the log whole.
void Pop3Session::LogTopAnswer() {
  const FileTransfer& t = transfer_;
  std::string answer = t.TopExcerpt;
  if (t.TopBytes > static_cast<std::int64_t>(answer.size()))
    answer += "... (" + std::to_string(t.TopBytes) + " bytes in all)";
  else if (answer.ends_with("\r\n")) answer.resize(answer.size() - 2);
  if (!answer.empty()) LogAnswer(answer);
  LogAnswer(".");
}

SessionStep Pop3Session::SendFileBlocks(int maxBlocks) {
  for (int i = 0; i < maxBlocks && transfer_.Running;) {
    std::int32_t before = transfer_.BlocksLeft;
    BlockResult result = SendFileBlock(maxBlocks - i);
    i += std::max(1, static_cast<int>(before - std::max(transfer_.BlocksLeft, 0)));
    switch (result) {
      case BlockResult::Sent: continue;
      case BlockResult::Refused: return SessionStep::Continue;
      case BlockResult::Closed: return SessionStep::Close;
      case BlockResult::Finished: return HandleLines(Clock::now());
    }
  }
  return SessionStep::Continue;
}

}  // namespace ravenpost

// One POP3 session of Pickgate, independent of sockets: received bytes go
// in through Receive, every reply and message block goes out through the
// session's Pop3Channel. The session checks the login against the user
// database, lists the mailbox once at login, sends message files block by
// block and removes the files marked deleted at QUIT. A failed send is
// reported to the caller as "close this session"; unexpected file errors
// take the error epilogue and the session goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logs.h"
#include "common/userdb.h"
#include "components/socketarray.h"
#include "pop3d/popline.h"
#include "pop3d/popmail.h"

namespace ravenpost {

// `PopState`
enum class PopState : std::int16_t { WaitingForUser = 0, WaitingForPass = 1, LoggedIn = 2 };

inline constexpr int kSent = 0;
inline constexpr int kReplyRetries = 99;  // would-block retries of the replies to one chunk

// Where a session's bytes go: its socket element.
class Pop3Channel {
 public:
  virtual ~Pop3Channel() = default;
  // kSent, or the socket's error number (kErrWouldBlock: nothing was
  // queued, offer the bytes again later).
  virtual int Send(std::string_view bytes) = 0;
};

// `MailboxEntry`
inline constexpr std::uint8_t kMarkedDeleted = 255;
struct MailboxEntry {
  std::int64_t Size = 0;
  std::string Path;
  std::uint8_t Deleted = 0;
};

// What the server must do with the session after a call.
enum class SessionStep { Continue, Close };

class Pop3Session {
 public:
  using Clock = std::chrono::steady_clock;
  // `guarded`: PASS goes through the shared record of wrong passwords
  // (LoginStandingOf): while the client's address or the account has
  // recent failures every answer to PASS waits, right or wrong, and past
  // the budget no password is checked. `clientAddress` names the client
  // there and in events.log.
  Pop3Session(int slot, Pop3Channel& channel, int maxMailFilesInBox, bool guarded = false,
              std::string clientAddress = {});

  // Sends "+OK " + domain + " ready".
  SessionStep Greet(std::string_view replyDomain);
  // A chunk of received bytes: complete lines are handled in order.
  SessionStep Receive(std::string_view chunk);
  // Sends blocks of the running transfer, at most `maxBlocks`, until the
  // socket refuses one or the final "." is out; then handles the lines that
  // waited behind RETR.
  SessionStep SendFileBlocks(int maxBlocks);
  // Sends a delayed answer once it is due, then handles complete lines
  // that wait in the buffer (behind RSET, RETR or that answer) once no
  // message is being sent.
  SessionStep HandleHeldLines(Clock::time_point now = Clock::now());
  // Stops a running transfer and closes its file.
  void StopTransfer();
  // Closes the files that QUIT removed, once its reply is out, on a
  // thread of their own: freeing their space does not hold up the others.
  void DropHeldRemovals();
  // The connection is gone: a right password whose answer still waited
  // counts as a wrong one, so hanging up early gains a guesser nothing.
  void HungUp();
  ~Pop3Session();

  bool TransferRunning() const { return transfer_.Running; }
  bool AnswerWaiting() const { return !delayedReply_.empty() || delayedLogin_.has_value(); }
  PopState State() const { return state_; }
  const std::vector<MailboxEntry>& Mailbox() const { return mailbox_; }
  std::int32_t UserRecordNumber() const { return userRecordNumber_; }

  // Seconds since the last complete line arrived; the server also sets it
  // to 0 whenever the session's output has moved on to the client.
  std::int32_t IdleSeconds = 0;

 private:
  enum class Flow { Go, StopChunk, Close };
  struct Command {
    const char* Verb;
    unsigned States;  // bit per PopState
    Flow (Pop3Session::*Handler)(const std::string& argument);
  };
  static const Command kCommands[];

  enum class BlockResult { Sent, Refused, Finished, Closed };

  SessionStep HandleLines(Clock::time_point now);
  Flow HandleLine(const PopLineBuffer::Line& line);
  // Sends `text` + CR LF; logged as the answer to the current request.
  Flow Reply(const std::string& text);
  // Sends bytes as they stand, logging `logLines` as answers.
  Flow SendPiece(const std::string& bytes, const std::vector<std::string>& logLines);
  void Log(std::string_view text) const;
  // The request and one answer to it, as the session log shows them.
  void LogAnswer(const std::string& answer) const;
  void LogTopAnswer();
  // The message for a number, or null when it is not listed or deleted.
  const MailboxEntry* Listed(std::int64_t number) const;

  Flow DoUser(const std::string& argument);
  Flow DoPass(const std::string& argument);
  Flow DoStat(const std::string& argument);
  Flow DoList(const std::string& argument);
  Flow DoRset(const std::string& argument);
  Flow DoTop(const std::string& argument);
  Flow DoRetr(const std::string& argument);
  Flow DoDele(const std::string& argument);
  Flow DoUidl(const std::string& argument);
  Flow DoNoop(const std::string& argument);
  Flow DoQuit(const std::string& argument);

  void POP3CreateDbase(const std::string& mailName, const std::string& domain);
  Flow LogIn(const UserRecord& user);
  // The failure's line, and with `counted` its count in the shared record.
  void LoginFailed(bool counted);
  // `OpenAndRegisterFileTransfer`: the whole file, or with `topLines` the
  // lines TOP sends. False when the file cannot be opened or is in use;
  // nothing has been sent then.
  bool OpenAndRegisterFileTransfer(const std::string& path, bool& inUse,
                                   std::optional<std::int64_t> topLines = std::nullopt);
  // RETR and TOP: the reply and the start of the transfer.
  Flow StartTransfer(const MailboxEntry& entry, std::optional<std::int64_t> topLines, const std::string& okReply);
  BlockResult SendFileBlock(int blocks);
  void NoteEnd(std::string_view raw);

  int slot_;
  Pop3Channel& channel_;
  std::size_t maxMailFilesInBox_;
  PopState state_ = PopState::WaitingForUser;
  PopLineBuffer lineBuffer_;
  std::int32_t userRecordNumber_ = 0;
  std::vector<MailboxEntry> mailbox_;
  FileTransfer transfer_;
  std::string request_;  // the request as the session log shows it
  RequestMask mask_;     // keeps passwords and credentials out of it
  int replyRetries_ = 0;
  bool guarded_;
  std::string clientAddress_;
  std::string account_;                     // as given with USER
  std::string delayedReply_;                // the answer to a wrong password, until replyAt_
  std::optional<UserRecord> delayedLogin_;  // a right one, until replyAt_
  Clock::time_point replyAt_;
  std::vector<int> heldRemovals_;  // descriptors of files QUIT removed
};

// Files removed by QUIT that are held open until its reply is out.
inline constexpr std::size_t kHeldRemovals = 1000;

}  // namespace ravenpost

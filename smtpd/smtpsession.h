// One SMTP session of Dropgate: assembles lines from the socket stream,
// answers commands through the command table and streams message text into
// its job. Memory stays bounded: a command line above 4,096 bytes is
// answered "500 Line too long" and dropped, and message text goes to the
// job file in pieces of at most one block, however long its lines are.
// After the final "." the job goes to the server to be committed; input
// that follows waits in the line buffer until its reply is sent, up to
// kMaxWaitingInput, above which the client is let go.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "common/logs.h"
#include "smtpd/smtpmail.h"

namespace ravenpost {

enum class SmtpState {
  Command,  // reading commands (DataMode 0)
  Data,     // reading message text after DATA (DataMode 1)
  Storing,  // the final "." came; its job is being committed
  Closed,   // QUIT answered; further input is dropped
};

inline constexpr std::size_t kMaxCommandLine = 4096;
inline constexpr std::size_t kDataBlock = 8192;
inline constexpr int kMaxRecipients = 1000;
inline constexpr std::size_t kMaxAddress = 255;
// Input held while the job of a "." is being committed.
inline constexpr std::size_t kMaxWaitingInput = 1 << 20;

// The reply to a final "." whose job was committed (0) or not.
const char* StoreReplyText(int result);

// What a session needs of its server.
class SmtpSessionHost {
 public:
  virtual ~SmtpSessionHost() = default;
  // Sends text + CR LF to the session's client.
  virtual void SendReply(int slot, const std::string& text) = 0;
  // QUIT was answered: release the session once its input is handled.
  virtual void EndSession(int slot) = 0;
  // The final "." came: commit the job, then call StoreDone on the session
  // (if it still exists), possibly from a later pass of the event loop.
  // `priority` tells that it is priority mail.
  virtual void StoreMessage(int slot, std::unique_ptr<SmtpMailJob> job, bool priority) = 0;
};

class SmtpSession {
 public:
  // `mayRelay`: the client is in the allowed networks and may send mail
  // for remote hosts; others only for the local domains. `clientAddress`
  // is noted beside a message to a mail command (JobClient).
  SmtpSession(int slot, SmtpSessionHost& host, std::string replyDomain, bool mayRelay, std::string clientAddress = {});
  ~SmtpSession();
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  // A chunk from the socket, of any size and cut anywhere.
  void Receive(std::string_view chunk);
  // The job handed to StoreMessage was committed (0) or not (an error
  // number): the "." is answered and waiting input is taken.
  void StoreDone(int result);
  // `CloseMail` for a session that ends without its final ".": the client
  // hung up or timed out; the unfinished job is removed.
  void CloseMail();

  SmtpState State() const { return state_; }
  const std::string& SenderText() const { return senderText_; }
  const std::string& RecipientText() const { return recipientText_; }
  const std::string& MessageId() const;
  // Seconds since the last complete line (or block of message text).
  std::int32_t IdleSeconds = 0;

 private:
  struct Command {
    const char* verb;
    void (SmtpSession::*handler)(const std::string& line);
  };
  static const Command kCommands[];

  // Takes lines and message text from `input` (the line buffer, or a
  // chunk when nothing waits there); what is left over stays buffered.
  void TakeInput(std::string_view input);
  std::size_t TakeCommand(std::size_t pos);
  std::size_t TakeData(std::size_t pos);
  void HandleCommand(const std::string& line);
  void FinishMessage();
  void WriteText(std::string_view bytes);
  void FlushText();
  void WriteDirect(std::string_view bytes);
  void Reply(const std::string& text);
  void Log(const std::string& text) const;

  void Helo(const std::string& line);
  void Mail(const std::string& line);
  void Rcpt(const std::string& line);
  void Data(const std::string& line);
  void Rset(const std::string& line);
  void Noop(const std::string& line);
  void Quit(const std::string& line);
  void NotSupported(const std::string& line);

  int slot_;
  SmtpSessionHost& host_;
  std::string replyDomain_;
  SmtpState state_ = SmtpState::Command;
  std::string lineBuffer_;
  std::string_view input_;  // what TakeInput works through
  bool mayRelay_;
  std::string clientAddress_;
  std::string senderText_, recipientText_;  // "<address>" of MAIL and each RCPT
  std::set<std::string> named_;             // the recipients, upper-cased
  bool dropRest_ = false;                   // RSET/QUIT: what is left of the chunk goes
  bool discarding_ = false;                 // inside a command line that was too long
  bool midLine_ = false;                    // inside a message line written in pieces
  std::string textOut_;                     // message text waiting for one write
  std::unique_ptr<SmtpMailJob> job_;        // null while the server stores it
  RequestMask mask_;                        // no credentials in the session log
};

}  // namespace ravenpost

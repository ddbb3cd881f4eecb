// The POP3 commands of a Pickgate session: the state rules, the login with
// USER and PASS, the mailbox snapshot and the commands on it. Every reply
// is sent with CR LF; the session log shows each request and answer, but
// never a password or AUTH credentials (RequestMask).
#include "pop3d/pop3session.h"

#include <fcntl.h>

#include <algorithm>

#include "common/config.h"
#include "common/fileio.h"
#include "common/loginguard.h"
#include "common/logs.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "common/userdb.h"

namespace ravenpost {

namespace {

constexpr unsigned Bit(PopState s) { return 1u << static_cast<int>(s); }
constexpr unsigned kUserState = Bit(PopState::WaitingForUser);
constexpr unsigned kPassState = Bit(PopState::WaitingForPass);
constexpr unsigned kLoggedIn = Bit(PopState::LoggedIn);
constexpr unsigned kAnyState = kUserState | kPassState | kLoggedIn;

std::string WithoutLineEnd(const std::string& line) {
  std::string body = line;
  if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0) body.resize(body.size() - 2);
  return body;
}

}  // namespace

const Pop3Session::Command Pop3Session::kCommands[] = {
    {"USER", kUserState, &Pop3Session::DoUser}, {"PASS", kPassState, &Pop3Session::DoPass},
    {"QUIT", kAnyState, &Pop3Session::DoQuit},  {"STAT", kLoggedIn, &Pop3Session::DoStat},
    {"LIST", kLoggedIn, &Pop3Session::DoList},  {"RSET", kLoggedIn, &Pop3Session::DoRset},
    {"TOP", kLoggedIn, &Pop3Session::DoTop},    {"RETR", kLoggedIn, &Pop3Session::DoRetr},
    {"DELE", kLoggedIn, &Pop3Session::DoDele},  {"UIDL", kLoggedIn, &Pop3Session::DoUidl},
    {"NOOP", kLoggedIn, &Pop3Session::DoNoop},
};

Pop3Session::Pop3Session(int slot, Pop3Channel& channel, int maxMailFilesInBox, bool guarded, std::string clientAddress)
    : slot_(slot),
      channel_(channel),
      maxMailFilesInBox_(static_cast<std::size_t>(std::max(0, maxMailFilesInBox))),
      guarded_(guarded),
      clientAddress_(std::move(clientAddress)) {}

void Pop3Session::Log(std::string_view text) const {
  if (Settings().SmtpPop3Logging) SessionLog(slot_, text);
}

void Pop3Session::LogAnswer(const std::string& answer) const {
  Log("POP3 - request from client: " + request_ + "<--");
  Log("POP3 - answer: " + answer + "-->");
}

SessionStep Pop3Session::Greet(std::string_view replyDomain) {
  // Logged with the connection lines, under slot 0.
  return SendPiece("+OK " + std::string(replyDomain) + " ready\r\n", {}) == Flow::Close ? SessionStep::Close
                                                                                        : SessionStep::Continue;
}

SessionStep Pop3Session::Receive(std::string_view chunk) {
  // Idle time runs from the last complete line: a drip of bytes that never
  // ends one does not keep the session.
  if (lineBuffer_.Append(chunk)) IdleSeconds = 0;
  return HandleLines(Clock::now());
}

SessionStep Pop3Session::HandleHeldLines(Clock::time_point now) { return HandleLines(now); }

SessionStep Pop3Session::HandleLines(Clock::time_point now) {
  replyRetries_ = 0;
  if (AnswerWaiting()) {
    if (now < replyAt_) return SessionStep::Continue;
    Flow flow = Flow::Go;
    if (delayedLogin_) {
      UserRecord user = std::move(*delayedLogin_);
      delayedLogin_.reset();
      flow = LogIn(user);
    } else {
      std::string reply = std::move(delayedReply_);
      delayedReply_.clear();
      flow = Reply(reply);
    }
    if (flow == Flow::Close) return SessionStep::Close;
  }
  // Lines behind a RETR wait until the message and its "." are out, so no
  // reply ever lands inside a message; lines behind PASS wait for its
  // answer.
  while (!transfer_.Running && !AnswerWaiting()) {
    std::optional<PopLineBuffer::Line> line = lineBuffer_.Next();
    if (!line) break;
    Flow flow = HandleLine(*line);
    if (flow == Flow::Close) return SessionStep::Close;
    if (flow == Flow::StopChunk) break;
  }
  return SessionStep::Continue;
}

Pop3Session::Flow Pop3Session::HandleLine(const PopLineBuffer::Line& line) {
  if (line.Overlong) {
    request_ = "<line too long>";
    return Reply("-ERR Line too long");
  }
  std::string body = WithoutLineEnd(line.Text);
  std::size_t blank = body.find(' ');
  std::string command = UpperCase(blank == std::string::npos ? body.substr(0, 4) : body.substr(0, blank));
  std::string argument = blank == std::string::npos ? std::string() : body.substr(blank + 1);
  bool known = std::any_of(std::begin(kCommands), std::end(kCommands),
                           [&](const Command& c) { return command == c.Verb; });
  request_ = mask_.Shown(body, command, known);
  for (const Command& c : kCommands) {
    if (command == c.Verb && (c.States & Bit(state_)) != 0) return (this->*c.Handler)(argument);
  }
  std::string reply = "-ERR Unrecognized command:" + command;
  // The answer echoes the command word: masked where the request was.
  if (!request_.starts_with(command))
    return SendPiece(reply + "\r\n", {"-ERR Unrecognized command:" + std::string(kMaskedCredentials)});
  return Reply(reply);
}

Pop3Session::Flow Pop3Session::Reply(const std::string& text) { return SendPiece(text + "\r\n", {text}); }

Pop3Session::Flow Pop3Session::SendPiece(const std::string& bytes, const std::vector<std::string>& logLines) {
  for (const std::string& answer : logLines) LogAnswer(answer);
  for (;;) {
    int result = channel_.Send(bytes);
    if (result == kSent) return Flow::Go;
    if (result == kErrWouldBlock && ++replyRetries_ < kReplyRetries) continue;
    if (result == kErrWouldBlock) {
      ReportError(result, "Pickgate_Receive - ", "Socket would block", "Ravenpost continues...");
      return Flow::StopChunk;
    }
    ReportError(result, "Pickgate_Receive - ", "Connection lost", "Close tcp/ip and clear client data");
    return Flow::Close;
  }
}

const MailboxEntry* Pop3Session::Listed(std::int64_t number) const {
  if (number <= 0 || number > static_cast<std::int64_t>(mailbox_.size())) return nullptr;
  const MailboxEntry& e = mailbox_[static_cast<std::size_t>(number - 1)];
  return e.Deleted != 0 ? nullptr : &e;
}

// Every name is taken, so USER tells nobody which accounts exist; a name
// without one fails at PASS like a wrong password.
Pop3Session::Flow Pop3Session::DoUser(const std::string& argument) {
  userRecordNumber_ = argument.empty() ? 0 : UserDb().FindPop3Account(argument);
  account_ = argument;
  state_ = PopState::WaitingForPass;
  return Reply("+OK User");
}

Pop3Session::Flow Pop3Session::DoPass(const std::string& argument) {
  state_ = PopState::WaitingForUser;
  Clock::time_point now = Clock::now();
  LoginStanding standing;
  if (guarded_) standing = LoginStandingOf(clientAddress_, userRecordNumber_);
  // Past the budget nothing is checked: the answer is the wrong one.
  std::optional<UserRecord> user;
  if (!standing.Refused && userRecordNumber_ > 0) {
    UserRecord found = UserDb().LoadDataRecord(userRecordNumber_);
    std::string expected = found.UseGlobalPassword != 0 ? Settings().GlobalPassword
                                                        : ScramblePassword("D", ScrambleKey(), found.Pop3Password);
    // A record that is not in use (deleted, or missing) never logs in, nor
    // does an empty password: one never set must not open the mailbox.
    if (found.Active == kActive && !expected.empty() && argument == expected) user = std::move(found);
  }
  if (!user) LoginFailed(!standing.Refused);
  // Decided before the check, the wait tells a right password from a
  // wrong one no sooner than the answer does.
  std::chrono::milliseconds delay = guarded_ ? LoginDelay(standing) : std::chrono::milliseconds(0);
  if (delay.count() == 0) return user ? LogIn(*user) : Reply("-ERR Incorrect authorization!");
  replyAt_ = now + delay;
  if (user) delayedLogin_ = std::move(*user);
  else delayedReply_ = "-ERR Incorrect authorization!";
  return Flow::StopChunk;
}

Pop3Session::Flow Pop3Session::LogIn(const UserRecord& user) {
  Flow flow = Reply("+OK Welcome to Ravenpost POP3 server");
  state_ = PopState::LoggedIn;
  POP3CreateDbase(user.MailName, user.Domain);
  return flow;
}

void Pop3Session::LoginFailed(bool counted) {
  LogEvent(FailedLoginLine(kPop3Route, clientAddress_, account_));
  if (guarded_ && counted) CountLoginFailure(clientAddress_, userRecordNumber_);
}

void Pop3Session::HungUp() {
  if (!delayedLogin_) return;
  delayedLogin_.reset();
  LoginFailed(true);
}

void Pop3Session::POP3CreateDbase(const std::string& mailName, const std::string& domain) {
  mailbox_.clear();
  GuardedVoid("POP3CreateDbase", [&] {
    std::string folder = MailboxFolder(domain, mailName);
    std::vector<std::string> files = ListFolder(folder, "*.dat");
    if (files.size() > maxMailFilesInBox_) files.resize(maxMailFilesInBox_);
    for (const std::string& name : files) {
      std::string path = JoinPath(folder, name);
      mailbox_.push_back(MailboxEntry{std::max<std::int64_t>(0, FileLength(path)), path, 0});
    }
  });
}

Pop3Session::Flow Pop3Session::DoStat(const std::string&) {
  std::int64_t count = 0, total = 0;
  for (const MailboxEntry& e : mailbox_) {
    if (e.Deleted != 0) continue;
    ++count;
    total += e.Size;
  }
  return Reply("+OK " + std::to_string(count) + " " + std::to_string(total));
}

Pop3Session::Flow Pop3Session::DoList(const std::string& argument) {
  std::int64_t number = LeadingNumber(argument);
  if (number > 0) {
    const MailboxEntry* e = Listed(number);
    if (e == nullptr) return Reply("-ERR No such message");
    return Reply("+OK " + std::to_string(number) + " " + std::to_string(e->Size));
  }
  std::string bytes = "+OK list follows\r\n";
  std::vector<std::string> logged;
  for (std::size_t i = 0; i < mailbox_.size(); ++i) {
    if (mailbox_[i].Deleted != 0) continue;
    logged.push_back(std::to_string(i + 1) + " " + std::to_string(mailbox_[i].Size));
    bytes += logged.back() + "\r\n";
  }
  logged.push_back(".");
  bytes += ".\r\n";
  return SendPiece(bytes, logged);
}

Pop3Session::Flow Pop3Session::DoRset(const std::string&) {
  for (MailboxEntry& e : mailbox_) e.Deleted = 0;
  StopTransfer();
  Flow flow = Reply("+OK Reset");
  return flow == Flow::Go ? Flow::StopChunk : flow;
}

Pop3Session::Flow Pop3Session::DoTop(const std::string& argument) {
  std::size_t blank = argument.find(' ');
  std::int64_t number = LeadingNumber(argument.substr(0, blank));
  std::int64_t lines = blank == std::string::npos ? 0 : LeadingNumber(argument.substr(blank + 1));
  const MailboxEntry* e = Listed(number);
  if (e == nullptr) return Reply("-ERR no such message");
  if (e->Path.empty()) {
    Beep();
    if (Process().SilentMode) ReportError(0, "Filename missing while getting TOP", "", "Ravenpost continues...");
    else ShowMessage("Filename missing while getting TOP");
  }
  return StartTransfer(*e, lines, "+OK Sending Top of mail");
}

Pop3Session::Flow Pop3Session::DoRetr(const std::string& argument) {
  const MailboxEntry* e = Listed(LeadingNumber(argument));
  if (e == nullptr) return Reply("-ERR no such message");
  return StartTransfer(*e, std::nullopt, "+OK message follows");
}

// The file is opened before the "+OK", so a message that went missing gets
// an error instead of a "+OK" without text.
Pop3Session::Flow Pop3Session::StartTransfer(const MailboxEntry& entry, std::optional<std::int64_t> topLines,
                                             const std::string& okReply) {
  bool inUse = false;
  if (entry.Path.empty() || !OpenAndRegisterFileTransfer(entry.Path, inUse, topLines))
    return Reply(inUse ? "-ERR Message is in use, try again later" : "-ERR no such message");
  // The first line of TOP is not logged; its text is, when it is out.
  Flow flow = topLines ? SendPiece(okReply + "\r\n", {}) : Reply(okReply);
  if (flow != Flow::Go) {
    StopTransfer();
    return flow;
  }
  return Flow::StopChunk;
}

Pop3Session::Flow Pop3Session::DoDele(const std::string& argument) {
  std::int64_t number = LeadingNumber(argument);
  if (number <= 0 || number > static_cast<std::int64_t>(mailbox_.size())) return Reply("-ERR no such message");
  MailboxEntry& e = mailbox_[static_cast<std::size_t>(number - 1)];
  if (e.Deleted != 0) return Reply("-ERR Message already deleted");
  e.Deleted = kMarkedDeleted;
  return Reply("+OK deleted");
}

Pop3Session::Flow Pop3Session::DoUidl(const std::string&) { return Reply("-ERR Command not supported yet"); }

Pop3Session::Flow Pop3Session::DoNoop(const std::string&) { return Reply("+OK Noop recieved"); }

Pop3Session::Flow Pop3Session::DoQuit(const std::string&) {
  if (state_ == PopState::LoggedIn) {
    bool removed = Guarded("Pickgate_Receive - ", false, [&] {
      for (MailboxEntry& e : mailbox_) {
        if (e.Deleted == 0) continue;
        // Held open while its name goes, a file's blocks are freed only at
        // the close, after the reply: most of a removal's time.
        if (heldRemovals_.size() < kHeldRemovals) {
          int fd = ::open(e.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
          if (fd >= 0) heldRemovals_.push_back(fd);  // none left or gone: removed as it is
        }
        DeleteFile(e.Path);  // one already gone is no error, so QUIT can be repeated
      }
      return true;
    });
    if (!removed) return Flow::StopChunk;
  }
  state_ = PopState::WaitingForUser;
  Reply("+OK POP3 Closing...");
  return Flow::Close;
}

}  // namespace ravenpost

// The SMTP session: line assembly, the command table and the message text.
// Every command is taken in any order, as the clients of the office expect;
// only the final "." of a stored message gets "250 OK", and only after its
// job is on disk. An unexpected failure of one line is reported and that
// line dropped; the session goes on with the next.
#include "smtpd/smtpsession.h"

#include "common/fileio.h"
#include "common/logs.h"
#include "common/settings.h"
#include "common/spool.h"
#include "routing/routing.h"
#include "servercore/servercore.h"
#include "smtpd/relay.h"

namespace ravenpost {

namespace {

constexpr std::size_t kTextFlush = 64 * 1024;
// A piece this large goes to the file as it lies, not through textOut_.
constexpr std::size_t kDirectText = 16 * 1024;
const char* const kLocalError = "451 Requested action aborted: local error in processing";
const char* const kQueueFull = "452 Requested action not taken: mail queue full, try again later";

std::string WithoutLineEnd(std::string_view line) {
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
  return std::string(line);
}

// The address of a MAIL or RCPT line, or the refusal of it. The address
// goes as one word into the execute file's "C rmail" line: a blank there
// would name more recipients, a control byte start a line of its own, and
// an address cut short would run into the next one.
const char* AddressFault(const std::string& line, std::string& address) {
  std::string text = line.size() > 5 ? WithoutLineEnd(line.substr(5)) : std::string();
  address = ExtractAddressFromLine(text);
  for (unsigned char c : address)
    if (c < 32 || c == 127) return "501 Address refused: it contains control characters";
  if (address.find(' ') != std::string::npos)
    return "501 Address refused: it contains blanks (one address per command)";
  if (address.size() > kMaxAddress) return "501 Address refused: longer than 255 characters";
  return nullptr;
}

}  // namespace

const char* StoreReplyText(int result) { return result == 0 ? "250 OK" : kLocalError; }

// clang-format off
const SmtpSession::Command SmtpSession::kCommands[] = {
    {"HELO", &SmtpSession::Helo},         {"MAIL", &SmtpSession::Mail},
    {"RCPT", &SmtpSession::Rcpt},         {"DATA", &SmtpSession::Data},
    {"RSET", &SmtpSession::Rset},         {"NOOP", &SmtpSession::Noop},
    {"QUIT", &SmtpSession::Quit},         {"EHLO", &SmtpSession::NotSupported},
    {"SEND", &SmtpSession::NotSupported}, {"SOML", &SmtpSession::NotSupported},
    {"SAML", &SmtpSession::NotSupported}, {"VRFY", &SmtpSession::NotSupported},
    {"EXPN", &SmtpSession::NotSupported}, {"HELP", &SmtpSession::NotSupported},
    {"TURN", &SmtpSession::NotSupported},
};
// clang-format on

SmtpSession::SmtpSession(int slot, SmtpSessionHost& host, std::string replyDomain, bool mayRelay,
                         std::string clientAddress)
    : slot_(slot),
      host_(host),
      replyDomain_(std::move(replyDomain)),
      mayRelay_(mayRelay),
      clientAddress_(std::move(clientAddress)) {}

SmtpSession::~SmtpSession() = default;  // an unfinished job is removed with it

const std::string& SmtpSession::MessageId() const {
  static const std::string none;
  return job_ ? job_->MessageId() : none;
}

void SmtpSession::Log(const std::string& text) const {
  if (Settings().SmtpPop3Logging) SessionLog(slot_, text);
}

void SmtpSession::Reply(const std::string& text) {
  Log("SMTP - answer: " + text + "-->");
  host_.SendReply(slot_, text);
}

void SmtpSession::Receive(std::string_view chunk) {
  if (state_ == SmtpState::Closed) return;
  // While a job is stored the input only waits. A client should wait for
  // the reply to its "."; one that sends on past a bound while the disk
  // is slow is let go rather than buffered (its message is still kept).
  if (state_ == SmtpState::Storing && lineBuffer_.size() + chunk.size() > kMaxWaitingInput) {
    Log("SMTP - client sends without waiting for the reply, closing");
    state_ = SmtpState::Closed;
    lineBuffer_.clear();
    host_.EndSession(slot_);
    return;
  }
  if (state_ != SmtpState::Storing && !lineBuffer_.empty()) {
    // Only the line left unfinished before is completed in the buffer;
    // copying whole chunks behind it would grow the buffer to their size.
    std::size_t end = chunk.find('\n');
    std::size_t head = end == std::string_view::npos ? chunk.size() : end + 1;
    lineBuffer_.append(chunk.substr(0, head));
    chunk.remove_prefix(head);
    TakeInput(lineBuffer_);
    if (chunk.empty()) return;
  }
  // With nothing left over from before, the chunk is taken where it lies
  // and only its unfinished end is kept.
  if (state_ != SmtpState::Storing && lineBuffer_.empty()) return TakeInput(chunk);
  lineBuffer_.append(chunk);
  if (state_ != SmtpState::Storing) TakeInput(lineBuffer_);
}

void SmtpSession::TakeInput(std::string_view input) {
  const bool buffered = input.data() == lineBuffer_.data();
  input_ = input;
  std::size_t pos = 0;
  while (state_ != SmtpState::Closed && state_ != SmtpState::Storing && pos < input_.size()) {
    SmtpState before = state_;
    std::size_t next = state_ == SmtpState::Data ? TakeData(pos) : TakeCommand(pos);
    if (dropRest_) {
      dropRest_ = false;
      pos = input_.size();
      break;
    }
    if (next == pos && state_ == before) break;  // the rest needs more bytes
    pos = next;
  }
  if (state_ == SmtpState::Closed) lineBuffer_.clear();
  else if (buffered) lineBuffer_.erase(0, pos);
  else lineBuffer_.assign(input_.substr(pos));
  input_ = {};
  // A buffer that held much input once does not keep its size.
  if (lineBuffer_.empty() && lineBuffer_.capacity() > kTextFlush) lineBuffer_ = std::string();
  FlushText();
}

std::size_t SmtpSession::TakeCommand(std::size_t pos) {
  std::size_t end = input_.find("\r\n", pos);
  if (end == std::string::npos) {
    std::size_t size = input_.size();
    // A CR at the end may be the first half of the line end.
    std::size_t keep = input_.back() == '\r' ? size - 1 : size;
    if (discarding_) return keep;
    if (size - pos > kMaxCommandLine + 1) {
      discarding_ = true;
      Reply("500 Line too long");
      return keep;
    }
    return pos;
  }
  if (discarding_) {
    discarding_ = false;
    return end + 2;
  }
  if (end - pos > kMaxCommandLine) {
    Reply("500 Line too long");
    return end + 2;
  }
  IdleSeconds = 0;  // idle time counts from the last complete line
  std::string line = std::string(input_.substr(pos, end + 2 - pos));
  GuardHandler(0, "Dropgate_Receive", [&] { HandleCommand(line); });
  return end + 2;
}

void SmtpSession::HandleCommand(const std::string& line) {
  std::string verb = UpperCase(line.substr(0, 4));
  verb.resize(4, ' ');
  const Command* found = nullptr;
  for (const Command& command : kCommands)
    if (verb == command.verb) found = &command;
  Log("SMTP - request from client: " + mask_.Shown(WithoutLineEnd(line), verb, found != nullptr) + "<--");
  if (found != nullptr) return (this->*found->handler)(line);
  Reply("500 Command unrecognized");
}

void SmtpSession::Helo(const std::string&) { Reply("250 " + replyDomain_); }

void SmtpSession::Mail(const std::string& line) {
  // A sender given without angle brackets stays empty, as before.
  std::string address;
  if (const char* refusal = AddressFault(line, address)) return Reply(refusal);
  senderText_ = address.empty() ? std::string() : "<" + address + ">";
  Reply("250 OK");
}

void SmtpSession::Rcpt(const std::string& line) {
  std::string address;
  if (const char* refusal = AddressFault(line, address)) return Reply(refusal);
  // Accepted, it would reach nobody: the mail would be lost unseen.
  if (address.empty()) return Reply("501 Address refused: give the recipient as <name@domain>");
  // One mailbox gets one copy, however often a message names it.
  if (!named_.insert(UpperCase(address)).second) return Reply("250 OK (already a recipient)");
  // The recipient list of one message must not grow without end.
  if (named_.size() > static_cast<std::size_t>(kMaxRecipients)) {
    named_.erase(UpperCase(address));
    return Reply("452 Too many recipients");
  }
  if (!mayRelay_) {
    RecipientPlace place = PlaceOfRecipient(address);
    if (place != RecipientPlace::Local) named_.erase(UpperCase(address));
    if (place == RecipientPlace::Remote)
      return Reply("554 Relaying denied: mail for other domains is taken only from the office network");
    // Taken, it would bounce to whatever sender a stranger gave.
    if (place == RecipientPlace::LocalUnknown) return Reply(kUserUnknown);
  }
  recipientText_ += "<" + address + ">";
  Reply("250 OK");
}

void SmtpSession::Data(const std::string&) {
  // The job is made before the client is invited to send, so a job that
  // cannot be made is refused instead of swallowing the message.
  bool queueFull = false;
  bool made = GuardHandler(0, "CreateSmtpMailFile", [&] {
    try {
      if (!job_) job_ = std::make_unique<SmtpMailJob>();
      job_->Create(senderText_, recipientText_, replyDomain_, slot_, JobClient{clientAddress_, mayRelay_});
    } catch (const FileError& e) {
      if (e.number() != kErrQueueFull) throw;
      queueFull = true;  // a host's full queue is no fault of ours: the client tries later
    }
  });
  if (queueFull) return Reply(kQueueFull);
  if (!made) return Reply(kLocalError);
  Reply("354 Send message..");
  state_ = SmtpState::Data;
  midLine_ = false;
}

void SmtpSession::Rset(const std::string&) {
  CloseMail();
  senderText_.clear();
  recipientText_.clear();
  named_.clear();
  state_ = SmtpState::Command;
  dropRest_ = true;  // RSET empties the line buffer
  Reply("250 Resetting OK");
}

void SmtpSession::Noop(const std::string&) { Reply("250 No operation - OK"); }

void SmtpSession::Quit(const std::string&) {
  CloseMail();
  state_ = SmtpState::Closed;
  dropRest_ = true;
  Reply("221 " + replyDomain_ + " Closing");
  host_.EndSession(slot_);
}

void SmtpSession::NotSupported(const std::string&) { Reply("502 Not supported"); }

void SmtpSession::CloseMail() {
  // A job already handed over has its "." and is kept.
  textOut_.clear();
  if (job_) job_->Abort();
}

std::size_t SmtpSession::TakeData(std::size_t pos) {
  // Whole lines up to the next one that begins with "." need no change:
  // they go out in one piece instead of line by line.
  if (!midLine_ && input_[pos] != '.') {
    std::size_t dotted = input_.find("\r\n.", pos);
    std::size_t last = dotted != std::string::npos ? dotted : input_.rfind("\r\n");
    if (last != std::string::npos && last >= pos) {
      WriteText(input_.substr(pos, last + 2 - pos));
      return last + 2;
    }
  }
  std::size_t end = input_.find("\r\n", pos);
  if (end == std::string::npos) {
    std::size_t size = input_.size();
    if (size - pos < kDataBlock) return pos;
    // A long line: write it out a block at a time, keeping a last CR that
    // may begin the line end.
    std::size_t stop = input_.back() == '\r' ? size - 1 : size;
    std::string_view piece = input_.substr(pos, stop - pos);
    if (!midLine_ && piece.front() == '.') piece.remove_prefix(1);
    WriteText(piece);
    midLine_ = true;
    return stop;
  }
  std::string_view line = input_.substr(pos, end + 2 - pos);
  if (!midLine_ && line == ".\r\n") {
    IdleSeconds = 0;
    FinishMessage();
    return end + 2;
  }
  // A client doubles the "." that begins a line; store the line as written.
  if (!midLine_ && line.front() == '.') line.remove_prefix(1);
  WriteText(line);
  midLine_ = false;
  return end + 2;
}

void SmtpSession::WriteText(std::string_view bytes) {
  // Message text moves on in complete lines or whole blocks of a long one;
  // a client that drips bytes makes no progress.
  IdleSeconds = 0;
  if (textOut_.empty() && bytes.size() >= kDirectText) return WriteDirect(bytes);
  textOut_.append(bytes);
  if (textOut_.size() >= kTextFlush) FlushText();
}

void SmtpSession::WriteDirect(std::string_view bytes) {
  GuardHandler(0, "Dropgate_Receive", [&] {  // the "." then gets 451
    if (job_) job_->Write(bytes);
  });
}

void SmtpSession::FlushText() {
  if (textOut_.empty()) return;
  WriteDirect(textOut_);
  textOut_.clear();
}

void SmtpSession::FinishMessage() {
  FlushText();
  Log("SMTP - request from client: .<--");
  bool priority = false;
  if (job_ && !job_->Failed()) {
    GuardHandler(0, "CheckPriorityMail", [&] { priority = CheckPriorityMail(senderText_, job_->DataPath()); });
  }
  state_ = SmtpState::Storing;
  host_.StoreMessage(slot_, std::move(job_), priority);
}

void SmtpSession::StoreDone(int result) {
  if (state_ != SmtpState::Storing) return;
  state_ = SmtpState::Command;
  Reply(StoreReplyText(result));
  senderText_.clear();
  recipientText_.clear();
  named_.clear();
  TakeInput(lineBuffer_);  // commands sent behind the "."
}

}  // namespace ravenpost

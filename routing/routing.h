// Mail routing: what happens to a message between the servers and the
// mailboxes. Header readers for spool and mailbox files, internal sorting
// of queued jobs into local and remote parts, delivery into mailboxes with
// aliases, lists, forwarding, automatic replies and bounces, and the mail
// commands that administer users by e-mail.
//
// Everything runs on the caller's thread and reports failures the common
// way (ravenpost.log, error epilogue); a pass never stops on one bad job and
// never removes a job before its mail is safely somewhere else.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/spool.h"
#include "common/userdb.h"
#include "common/version.h"

namespace ravenpost {

// ---- Process-wide routing state -----------------------------------------

struct RoutingState {
  // "Let events run" between jobs; empty outside an event loop.
  std::function<void()> LetEventsRun;
  // Busy (true) and normal (false) mouse pointer; empty without windows.
  std::function<void(bool)> BusyPointer;
  // Comment line of generated mail; set by the first automatic reply.
  std::string CommentText;
  // Refresh flags for the mailbox viewers.
  bool MailboxesChanged = false, OutgoingChanged = false, UsersChanged = false;
  bool SystemLocked = false;
};
RoutingState& Routing();

// Comments of automatic replies, and of generated mail after the first one.
inline constexpr const char* kRoutedThrough = kMainRoutedThrough;

// ---- Header reading -------------------------------------------------------

std::string GetHeaderFromMail(const std::string& path);  // "No Header found" without an empty line
std::string GetSenderFromMail(const std::string& path);
std::string GetSubjectFromMailFile(const std::string& path);
std::string GetReceivedDateFromMail(const std::string& path);
std::string GetRecipients(const std::string& executePath);
std::string GetMailFileName(const std::string& executePath, const std::string& local, const std::string& remote);
// `ReceivedFileName`: spool base name of a file received under UUCP name.
std::string ReceivedFileName(const std::string& local, const std::string& remote, const std::string& name);
// `GetOwner`: MailName of the record noted by the last SearchUser of db.
std::string GetOwner(const UserDb& db);

// `CopyMailAddReceived`: the "Received:" line and the source into the
// target's folder, appearing under target (or a free ".dat" name beside it)
// only when complete; deletes source. The name used, empty on failure.
std::string CopyMailAddReceived(const std::string& source, const std::string& target);
// The same, keeping source.
std::string AddReceivedCopy(const std::string& source, const std::string& target);

// True for mail that must never be bounced nor answered automatically:
// an "Auto-Submitted:" header other than "no", or an empty sender. Mail
// from a person at a "postmaster@" address is answered like any other.
bool IsAutomaticMail(const std::string& dataPath, const std::string& sender);

// ---- Internal sorting -----------------------------------------------------

struct Recipient {
  std::string User;     // local part (mailbox or command name)
  std::string Address;  // User + "@" + Domain
  std::string Domain;
  bool External = false;
  int DomainIndex = -1;  // row of DomainTable(), -1 for remote
};

// `GetReceiversFromCmd`: the recipients of an execute file. True means
// "skip": the file is in use or unreadable, the job waits for a later pass.
bool GetReceiversFromCmd(const std::string& executePath, std::vector<Recipient>& table);
// The recipients of the "C" lines of an execute text.
std::vector<Recipient> ParseReceivers(const std::string& executeText);

// `SortInternalMail`: splits every queued job of every host folder.
void SortInternalMail();

// ---- Delivery ---------------------------------------------------------------

// `SortIncommingMail`: delivers every incoming job of every host folder.
void SortIncommingMail();

// The reason given for a recipient nobody here answers to, in bounces and
// in Dropgate's refusal at RCPT.
inline constexpr const char* kUserUnknown = "550 User unknown.";

// Who a local recipient is, as delivery decides it first: its place in
// the reserved-name table (a mail command or postmaster; -1: none) and,
// for any other name, the user index's answer (SearchUser: 0 nobody, -1 an
// alias, else the user's record, lists included). The look-up notes its
// hit in `db` as SearchUser does.
struct RecipientFinding {
  int Reserved = -1;
  std::int32_t User = 0;
  // Mail for it bounces "user unknown" without further steps.
  bool Unknown() const { return Reserved < 0 && User == 0; }
};
RecipientFinding FindRecipient(UserDb& db, const Recipient& rcpt);

// ---- Mail commands and automatic replies ------------------------------------

inline constexpr int kResultSuccess = 0;
inline constexpr int kResultBadFormat = -1;
inline constexpr int kResultUserNotFound = -2;
inline constexpr int kResultUserAlreadyExist = -3;
inline constexpr int kResultPermissionDenied = -4;
inline constexpr int kResultServiceNotAvailable = -5;
inline constexpr int kResultUnexpectedFailure = -6;

// Each takes the command message's data file, the command's domain and the
// client it came from. Every password check goes through the shared record
// of wrong passwords (LoginStandingOf): past the budget of the client's
// address or of the account the answer is "Permission denied" unchecked,
// and each failure writes "Mail command - Failed login from <address>,
// account: <name>" to events.log. The postmaster forms are refused for a
// client outside the allowed networks (or unknown) unless
// RemoteAdminAllowed is on.
int EmailNewUser(const std::string& data, const std::string& domain, const JobClient& client = {});
int EmailDelUser(const std::string& data, const std::string& domain, const JobClient& client = {});
int EmailSetForward(const std::string& data, const std::string& domain, const JobClient& client = {});
int EmailStopForward(const std::string& data, const std::string& domain, const JobClient& client = {});
int EmailAutoReply(const std::string& data, const std::string& domain, const JobClient& client = {});
int EmailDelAutoReply(const std::string& data, const std::string& domain, const JobClient& client = {});

// The reply text file of a mailbox: <mailbox>/<mail name>.rpy.
std::string ReplyFilePath(const std::string& mailName, const std::string& domain);
void ChangeMailToAutoReply(const std::string& message, const std::string& replyFile, const std::string& replySubject);
bool GetReplyMessage(const std::string& mailName, const std::string& domain, std::string& replyText);
// Sends the mailbox's reply to the message's sender; the job identifier,
// empty when nothing was sent.
std::string DoAutoReply(const std::string& data, const std::string& mailName, const std::string& domain,
                        const std::string& folder);

}  // namespace ravenpost

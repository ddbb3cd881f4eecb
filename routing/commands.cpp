// Mail commands (registration, deletion, forwarding and automatic replies
// administered by e-mail) and the automatic reply itself. Arguments come
// from a subject line anybody can write: every name must be a valid mail
// name and every password is compared exactly, else the command answers
// "Bad format" or "Permission denied" and changes nothing. Passwords are
// checked under the budget Pickgate's logins share (common/loginguard.h),
// and the postmaster's only for the allowed networks. An unexpected
// failure is reported and answers "Unexpected failure".
#include <functional>

#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/loginguard.h"
#include "common/logs.h"
#include "common/reserved.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "common/spool.h"
#include "common/userdb.h"
#include "routing/internal.h"
#include "routing/routing.h"

namespace ravenpost {

namespace {

constexpr std::size_t kNone = std::string::npos;
constexpr std::size_t kMaxPasswordLength = 19;  // what the 40-character field holds scrambled
constexpr std::size_t kMaxForwardLength = 60;

// The separators of a command subject, found from the left.
struct Subject {
  std::string text;
  std::size_t h1 = kNone, h2 = kNone, b1 = kNone, b2 = kNone, c = kNone;

  explicit Subject(std::string s) : text(std::move(s)) {
    h1 = text.find('#');
    if (h1 != kNone) h2 = text.find('#', h1 + 1);
    b1 = text.find('[');
    if (b1 != kNone) b2 = text.find('[', b1 + 1);
    c = text.find(']');
  }
  bool Usable() const { return h1 != kNone && b1 != kNone && c != kNone; }
  // The text strictly between two separators, which must stand in order.
  bool Between(std::size_t from, std::size_t to, std::string& out) const {
    if (from == kNone || to == kNone || to <= from) return false;
    out = text.substr(from + 1, to - from - 1);
    return true;
  }
};

struct Fields {
  std::string replySubject, address, name, password, pmName, pmPassword;
  bool postmasterForm = false;
};

enum class Form { NewUser, DelUser, Forward, StopForward, Reply };

// Splits the subject in the form of the command; false: "Bad format".
bool ParseSubject(const Subject& s, Form form, Fields& f) {
  if (!s.Usable()) return false;
  bool leading = s.b1 == 0;  // forms without a reply subject begin with "["
  bool ok = false;
  switch (form) {
    case Form::NewUser:
      f.postmasterForm = s.b2 != kNone;
      ok = leading && s.Between(s.b1, s.h1, f.name) &&
           (f.postmasterForm ? s.Between(s.h1, s.b2, f.password) && s.Between(s.b2, s.h2, f.pmName) &&
                                   s.Between(s.h2, s.c, f.pmPassword)
                             : s.Between(s.h1, s.c, f.password));
      break;
    case Form::DelUser:
      f.postmasterForm = true;
      ok = leading && s.Between(s.b1, s.b2, f.name) && s.Between(s.b2, s.h1, f.pmName) &&
           s.Between(s.h1, s.c, f.pmPassword);
      break;
    case Form::Forward:
      ok = leading && s.Between(s.b1, s.b2, f.address) && s.Between(s.b2, s.h1, f.name) &&
           s.Between(s.h1, s.c, f.password);
      break;
    case Form::StopForward: ok = leading && s.Between(s.b1, s.h1, f.name) && s.Between(s.h1, s.c, f.password); break;
    case Form::Reply:
      f.postmasterForm = s.b2 != kNone;
      f.replySubject = s.text.substr(0, s.b1);
      ok = f.postmasterForm
               ? s.Between(s.b1, s.b2, f.name) && s.Between(s.b2, s.h1, f.pmName) && s.Between(s.h1, s.c, f.pmPassword)
               : s.Between(s.b1, s.h1, f.name) && s.Between(s.h1, s.c, f.password);
      break;
  }
  // Names become folder and file names.
  if (!ok || !ValidMailName(f.name)) return false;
  return !f.postmasterForm || ValidMailName(f.pmName);
}

std::string Unscrambled(const std::string& stored) { return ScramblePassword("D", ScrambleKey(), stored); }

// The domain as the host table writes it, for folders and new records.
std::string CanonicalDomain(const std::string& domain) {
  const DomainRow* row = FindDomainRow(Trim(domain));
  return row != nullptr ? row->MailDomain : Trim(domain);
}

std::string ClientAddress(const JobClient& client) { return client.Address.empty() ? kUnknownClient : client.Address; }

// One check of a name and password under the budget shared with Pickgate:
// past it `right` is not asked. Every failure is a line for fail2ban.
bool CheckedLogin(const JobClient& client, std::int32_t account, const std::string& name,
                  const std::function<bool()>& right) {
  std::string address = ClientAddress(client);
  LoginStanding standing = LoginStandingOf(address, account);
  if (!standing.Refused && right()) return true;
  LogEvent(FailedLoginLine(kMailCommandRoute, address, name));
  if (!standing.Refused) CountLoginFailure(address, account);
  return false;
}

// The postmaster forms are remote administration: only from the allowed
// networks unless RemoteAdminAllowed says otherwise.
bool PostmasterAuthorized(UserDb& db, const std::string& domain, const Fields& f, const JobClient& client) {
  if (!client.AllowedNetwork && !Settings().RemoteAdminAllowed) {
    LogEvent(std::string(kMailCommandRoute) + " - Remote administration not allowed from " + ClientAddress(client) +
             ", refused");
    return false;
  }
  UserRecord pm = db.GetPostMasterRecord(domain);
  std::int32_t account = pm.Active == kActive ? pm.RecordNumber : 0;
  return CheckedLogin(client, account, f.pmName + "@" + domain, [&] {
    return pm.Active == kActive && !pm.MailName.empty() && EqualsNoCase(Trim(pm.MailName), f.pmName) &&
           !f.pmPassword.empty() && Unscrambled(pm.Pop3Password) == f.pmPassword;
  });
}

// The user form's check: the name's own entry and its own password.
int UserAuthorized(UserDb& db, const std::string& domain, const Fields& f, const JobClient& client,
                   std::int32_t& record, UserRecord& user) {
  record = db.SearchUser(f.name, domain);
  if (record <= 0) return kResultUserNotFound;
  user = db.LoadDataRecord(record);
  bool right = CheckedLogin(client, record, f.name + "@" + domain, [&] {
    return UpperCase(Trim(user.MailName)) == UpperCase(f.name) && !f.password.empty() &&
           Unscrambled(user.Pop3Password) == f.password;
  });
  return right ? kResultSuccess : kResultPermissionDenied;
}

template <typename Body>
int RunCommand(const char* procedure, Body&& body) {
  try {
    return body();
  } catch (...) {
    auto [number, text] = DescribeException(std::current_exception());
    ErrorEpilogue(procedure, number, text);
    return kResultUnexpectedFailure;
  }
}

int CreateUserByMail(UserDb& db, const Fields& f, const std::string& domain) {
  if (IsReservedName(f.name) || db.SearchUser(f.name, domain) != 0) return kResultUserAlreadyExist;
  if (f.password.size() > kMaxPasswordLength) return kResultBadFormat;
  db.Current = UserRecord{};
  if (db.CheckPop3Account(f.name)) return kResultUserAlreadyExist;
  db.Current.UserName = f.name;
  db.Current.MailName = f.name;
  db.Current.Domain = domain;
  db.Current.Pop3Password = ScramblePassword("E", ScrambleKey(), f.password);
  db.PrepareIndexEntry();
  db.SaveUser();
  if (db.SearchUser(f.name, domain) <= 0) return kResultUnexpectedFailure;
  CreateClientMailDirectory(f.name, domain);
  if (!FolderExists(MailboxFolder(domain, f.name))) {
    // A user without a mailbox folder could never receive mail.
    db.DeleteUser(db.FoundPosition);
    return kResultUnexpectedFailure;
  }
  Routing().UsersChanged = true;
  return kResultSuccess;
}

// The forwarding switch and address of the named user.
int SetForwarding(const char* procedure, const std::string& data, const std::string& rawDomain, const JobClient& client,
                  bool on) {
  return RunCommand(procedure, [&] {
    Fields f;
    if (!ParseSubject(Subject(GetSubjectFromMailFile(data)), on ? Form::Forward : Form::StopForward, f))
      return kResultBadFormat;
    std::string domain = CanonicalDomain(rawDomain);
    UserDb db;
    std::int32_t record = 0;
    UserRecord user;
    if (int check = UserAuthorized(db, domain, f, client, record, user); check != kResultSuccess) return check;
    std::string address = Trim(f.address);
    if (on) {
      if (!address.empty() && (!CheckForwardAddress(address).empty() || address.size() > kMaxForwardLength))
        return kResultBadFormat;
      if (!address.empty()) user.ForwardAddress = address;
      if (Trim(user.ForwardAddress).empty()) return kResultBadFormat;  // nothing to forward to
    }
    user.UseForwarding = on ? 1 : 0;
    db.Current = user;
    db.UpdateUserDataRecord(record);
    UserRecord stored = db.LoadDataRecord(record);
    if (stored.UseForwarding != user.UseForwarding || stored.ForwardAddress != Trim(user.ForwardAddress))
      return kResultUnexpectedFailure;
    return kResultSuccess;
  });
}

// The checks of both reply commands; the mail name whose reply file counts.
int ReplyTarget(UserDb& db, const std::string& domain, const Fields& f, const JobClient& client,
                std::string& mailName) {
  std::int32_t record = 0;
  UserRecord user;
  if (f.postmasterForm) {
    if (!PostmasterAuthorized(db, domain, f, client)) return kResultPermissionDenied;
    record = db.SearchUser(f.name, domain);
    if (record == 0) return kResultUserNotFound;
    // An alias answers from its owner's mailbox, the only one it has.
    mailName = record == -1 ? GetOwner(db) : Trim(db.LoadDataRecord(record).MailName);
    return mailName.empty() ? kResultUserNotFound : kResultSuccess;
  }
  if (int check = UserAuthorized(db, domain, f, client, record, user); check != kResultSuccess) return check;
  mailName = Trim(user.MailName);
  return kResultSuccess;
}

// The reply text is read whole when it is sent; a bigger one is refused.
constexpr std::int64_t kMaxReplyText = 1 << 20;

// Streams the message into the reply file line by line, so a long line is
// copied on without being held; a text that would pass kMaxReplyText is
// not stored ("Bad format").
int WriteReplyFile(const std::string& message, const std::string& replyFile, const std::string& replySubject) {
  return Guarded("Proc:ChangeMailToAutoReply", kResultUnexpectedFailure, [&] {
    std::string work = replyFile + ".tmp";
    bool tooBig = false;
    {
      File out = CreateNewFile(work);
      std::int64_t written = 0;
      auto put = [&](std::string_view bytes) {
        written += static_cast<std::int64_t>(bytes.size());
        if (written > kMaxReplyText) return false;
        out.Append(bytes);
        return true;
      };
      auto refuse = [&] {
        tooBig = true;
        return false;
      };
      bool inHeader = true, keep = true;
      routing::ForEachLinePiece(message, [&](std::string_view text, bool first, bool last) {
        if (first) {
          if (inHeader && text.empty()) inHeader = false;
          std::string upper = UpperCase(text.substr(0, 16));
          auto starts = [&](const char* name) { return upper.rfind(name, 0) == 0; };
          keep = true;
          if (inHeader && starts("SUBJECT:")) {
            keep = false;
            if (!put("Subject: " + replySubject + "\r\n")) return refuse();
          } else if (inHeader && (starts("FROM ") || starts("RECEIVED:") || starts("FROM:") || starts("TO:") ||
                                  starts("DATE:") || starts("COMMENTS:") || starts("AUTO-SUBMITTED:"))) {
            keep = false;
          }
        }
        if (keep && (!put(text) || (last && !put("\r\n")))) return refuse();
        return true;
      });
      if (!tooBig) out.Sync();
    }
    if (tooBig) {
      DeleteFile(work);
      return kResultBadFormat;
    }
    RenameFile(work, replyFile);
    return kResultSuccess;
  });
}

}  // namespace

int EmailNewUser(const std::string& data, const std::string& rawDomain, const JobClient& client) {
  return RunCommand("Proc:EmailNewUser", [&] {
    Fields f;
    if (!ParseSubject(Subject(GetSubjectFromMailFile(data)), Form::NewUser, f)) return kResultBadFormat;
    std::string domain = CanonicalDomain(rawDomain);
    UserDb db;
    if (f.postmasterForm) {
      if (!PostmasterAuthorized(db, domain, f, client)) return kResultPermissionDenied;
    } else if (!Settings().UserEmailRegistration) {
      return kResultServiceNotAvailable;
    }
    return CreateUserByMail(db, f, domain);
  });
}

int EmailDelUser(const std::string& data, const std::string& rawDomain, const JobClient& client) {
  return RunCommand("Proc:EmailDelUser", [&] {
    Fields f;
    if (!ParseSubject(Subject(GetSubjectFromMailFile(data)), Form::DelUser, f)) return kResultBadFormat;
    std::string domain = CanonicalDomain(rawDomain);
    UserDb db;
    if (!PostmasterAuthorized(db, domain, f, client)) return kResultPermissionDenied;
    if (db.SearchUser(f.name, domain) <= 0) return kResultUserNotFound;
    db.DeleteUser(db.FoundPosition);
    if (db.SearchUser(f.name, domain) > 0) return kResultUnexpectedFailure;
    Routing().UsersChanged = true;
    return kResultSuccess;
  });
}

int EmailSetForward(const std::string& data, const std::string& domain, const JobClient& client) {
  return SetForwarding("Proc:EmailSetForward", data, domain, client, true);
}

int EmailStopForward(const std::string& data, const std::string& domain, const JobClient& client) {
  return SetForwarding("Proc:EmailStopForward", data, domain, client, false);
}

namespace {

// Both reply commands: the same checks, then `act` on the reply file.
template <typename Act>
int ReplyCommand(const char* procedure, const std::string& data, const std::string& rawDomain, const JobClient& client,
                 Act&& act) {
  return RunCommand(procedure, [&] {
    Fields f;
    if (!ParseSubject(Subject(GetSubjectFromMailFile(data)), Form::Reply, f)) return kResultBadFormat;
    std::string domain = CanonicalDomain(rawDomain), mailName;
    UserDb db;
    if (int check = ReplyTarget(db, domain, f, client, mailName); check != kResultSuccess) return check;
    return act(ReplyFilePath(mailName, domain), f);
  });
}

}  // namespace

int EmailAutoReply(const std::string& data, const std::string& domain, const JobClient& client) {
  return ReplyCommand("Proc:EmailAutoReply", data, domain, client, [&](const std::string& replyFile, const Fields& f) {
    return WriteReplyFile(data, replyFile, f.replySubject);
  });
}

int EmailDelAutoReply(const std::string& data, const std::string& domain, const JobClient& client) {
  return ReplyCommand("Proc:EmailDelAutoReply", data, domain, client, [](const std::string& replyFile, const Fields&) {
    DeleteFile(replyFile);
    return kResultSuccess;
  });
}

std::string ReplyFilePath(const std::string& mailName, const std::string& domain) {
  return ResolveName(MailboxFolder(domain, mailName), mailName + ".rpy");
}

void ChangeMailToAutoReply(const std::string& message, const std::string& replyFile, const std::string& replySubject) {
  WriteReplyFile(message, replyFile, replySubject);
}

bool GetReplyMessage(const std::string& mailName, const std::string& domain, std::string& replyText) {
  return Guarded("Proc:GetReplyMessage", false, [&] {
    std::string path = ReplyFilePath(mailName, domain);
    if (!FileExists(path)) return false;
    if (FileLength(path) > kMaxReplyText) {
      LogEvent("Automatic reply text too long, not sent: " + path);
      return false;
    }
    // People write this file with any editor: a LF alone ends a line too.
    replyText = routing::ToCrLf(ReadFile(path));
    return true;
  });
}

std::string DoAutoReply(const std::string& data, const std::string& mailName, const std::string& domain,
                        const std::string& folder) {
  return Guarded("Proc:DoAutoReply", std::string(), [&] {
    std::string reply;
    if (!GetReplyMessage(mailName, domain, reply)) return std::string();
    std::string to = GetSenderFromMail(data);
    // The reply text continues the header and brings its own empty line.
    std::string id = CreateMail(kRoutedThrough, LowerCase(mailName) + "@" + domain, "", to,
                                "Auto-Submitted: auto-replied\r\n" + reply, folder, false, false);
    Routing().CommentText = kRoutedThrough;
    return id;
  });
}

}  // namespace ravenpost

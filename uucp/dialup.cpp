// The PPP dial-up layer over the system's dialler. The dialler runs with
// pppd's "updetach", so it returns when the link is up (state 14) or has
// failed (its exit status becomes a dial-up error code); the process is
// watched through the event loop, never polled. A missing peer file is
// "Cannot find phonebook entry!" before anything is started.
#include "uucp/dialup.h"

#include <QProcess>
#include <QStringList>

#include <sys/stat.h>

#include "common/fileio.h"
#include "common/logs.h"
#include "common/settings.h"

namespace ravenpost {

namespace {

// This code and the next select rows 33 and 31 of the RAS texts, "Port not available!" and "User
// disconnection!".
constexpr int kRasPortNotAvailable = 633;
constexpr int kRasUserDisconnection = 631;

// Splits at spaces and tabs with no regard to quotes, so a command path with a blank in it cannot
// be one word. Runs of blanks give no empty words: "a   b " becomes a and b.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool StartDetachedQuietly(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  QStringList args;
  for (std::size_t i = 1; i < words.size(); ++i) args << QString::fromLocal8Bit(words[i].c_str());
  QProcess process;
  process.setProgram(QString::fromLocal8Bit(words[0].c_str()));
  process.setArguments(args);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  return process.startDetached();
}

}  // namespace

PppCommands PppCommands::FromSettings() {
  PppCommands c;
  c.PeersFolder = ReadRowText("Ports/RasPeersFolder");
  c.DialCommand = ReadRowText("Ports/RasDialCommand");
  c.HangUpCommand = ReadRowText("Ports/RasHangUpCommand");
  return c;
}

// The name becomes both a file name under PeersFolder and an argument of the dialler. A slash
// would lead out of the folder, and a leading dash would read as an option.
bool ValidPeerEntry(const std::string& entry) {
  if (entry.empty() || entry[0] == '.' || entry[0] == '-') return false;
  for (char c : entry)
    if (c == '/' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

int PppExitToRasError(int exitStatus) {
  switch (exitStatus) {
    case 0: return kRasNoError;
    case 5: return kRasUserDisconnection;
    case 6:
    case 7: return kRasPortNotAvailable;
    case 8:                         // the connect script failed: busy, no answer, no dial tone
    case 16: return kRasNoCarrier;  // the modem hung up
    case 10:
    case 15: return kRasPppTimeout;
    case 11:
    case 19: return kRasAuthenticationFailure;
    default: return kRasUnknownError;
  }
}

PppDialUp::PppDialUp(PppCommands commands) : commands_(std::move(commands)) {}

// The handlers connected in Dial write to this object, so the process is ended while the members
// still exist. A link that is already up is not taken down here; that is left to HangUp.
PppDialUp::~PppDialUp() {
  if (process_ && process_->state() != QProcess::NotRunning) {
    process_->kill();
    process_->waitForFinished(1000);
  }
}

// The entry directly follows the last word of the configured command: "pppd call" with entry "x"
// and user "u" gives pppd call x updetach user u.
std::vector<std::string> PppDialUp::DialArguments(const std::string& entry, const std::string& user,
                                                  bool withPassword) const {
  std::vector<std::string> words = SplitWords(commands_.DialCommand);
  words.push_back(entry);
  words.push_back("updetach");
  if (!user.empty()) {
    words.push_back("user");
    words.push_back(user);
  }
  if (withPassword) {
    // pppd reads the password from its standard input.
    for (const char* w : {"plugin", "passwordfd.so", "passwordfd", "0"}) words.push_back(w);
  }
  return words;
}

// A return of 0 means that the dialler has started, not that the link is up; that shows later in
// the status, set by the handlers below. An error is both returned and left in the status.
int PppDialUp::Dial(const std::string& entry, const std::string& user, const std::string& password) {
  status_ = RasStatus{};
  if (!ValidPeerEntry(entry)) return status_.Error = kRasEntryMissing;
  struct stat st {};
  if (::stat(JoinPath(commands_.PeersFolder, entry).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return status_.Error = kRasEntryMissing;
  std::vector<std::string> words = DialArguments(entry, user, !password.empty());
  if (words.size() < 3) return status_.Error = kRasDeviceMissing;

  process_ = std::make_unique<QProcess>();
  QStringList args;
  for (std::size_t i = 1; i < words.size(); ++i) args << QString::fromLocal8Bit(words[i].c_str());
  process_->setProgram(QString::fromLocal8Bit(words[0].c_str()));
  process_->setArguments(args);
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_->setStandardOutputFile(QProcess::nullDevice());
  // Exit status 0 keeps entry_ so that HangUp knows what to take down; a failure clears it, and
  // HangUp then has nothing to run its command for.
  QObject::connect(process_.get(), &QProcess::finished, [this](int code, QProcess::ExitStatus how) {
    if (how == QProcess::NormalExit && code == 0) {
      status_.State = kRasAuthenticated;
    } else {
      status_.Error = how == QProcess::NormalExit ? PppExitToRasError(code) : kRasUnknownError;
      entry_.clear();
    }
  });
  // Qt emits no finished signal for a program that fails to start, so this case needs its own
  // handler.
  QObject::connect(process_.get(), &QProcess::errorOccurred, [this](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) {
      status_.Error = kRasDeviceMissing;
      entry_.clear();
    }
  });
  // The entry and the state are set before start, because the handlers can already run inside
  // waitForStarted and their values would otherwise be overwritten.
  entry_ = entry;
  status_.State = kRasConnectDevice;
  process_->start();
  if (!process_->waitForStarted(5000)) {
    entry_.clear();
    return status_.Error = kRasDeviceMissing;
  }
  process_->write(password.data(), static_cast<qint64>(password.size()));
  process_->closeWriteChannel();
  return 0;
}

void PppDialUp::HangUp() {
  if (process_ && process_->state() != QProcess::NotRunning) {
    // Still dialling: stop the dialler itself.
    process_->terminate();
    if (!process_->waitForFinished(3000)) process_->kill();
  }
  // Waiting for the terminated dialler can run the finished handler, which clears entry_ on a
  // failure; the hang-up command is then not needed.
  if (entry_.empty()) return;
  std::vector<std::string> words = SplitWords(commands_.HangUpCommand);
  words.push_back(entry_);
  if (!StartDetachedQuietly(words))
    ReportError(kRasDeviceMissing, "Proc:HangUp", "Cannot run " + commands_.HangUpCommand, "Ravenpost continues...");
  // Cleared even if the command could not be run, so a second HangUp does not try it again.
  entry_.clear();
  status_.State = kRasDisconnected;
}

}  // namespace ravenpost

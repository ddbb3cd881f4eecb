// The remote-access (dial-up) layer: an entry of the system's PPP peers
// folder is dialled with the system's dialler and hung up with its
// counterpart, and the link's progress is reported as dial-up states and
// error codes. The entry name is checked before it reaches a command, no
// shell is involved, and a password goes to the dialler on its standard
// input, never on a command line.
#pragma once

#include <memory>
#include <string>
#include <vector>

class QProcess;

namespace ravenpost {

// Dial-up states and error codes used here.
inline constexpr int kRasConnectDevice = 2;   // "Connect to device..."
inline constexpr int kRasAuthenticated = 14;  // "Authenticated!": the link is up
inline constexpr int kRasDisconnected = 24;
inline constexpr int kRasNoError = 0;
inline constexpr int kRasDeviceMissing = 608;
inline constexpr int kRasEntryMissing = 623;
inline constexpr int kRasUnknownError = 635;
inline constexpr int kRasLineBusy = 676;
inline constexpr int kRasVoiceAnswer = 677;
inline constexpr int kRasNoCarrier = 679;
inline constexpr int kRasNoDialtone = 680;
inline constexpr int kRasAuthenticationFailure = 691;
inline constexpr int kRasPppTimeout = 718;

struct RasStatus {
  int State = 0;  // 0..24
  int Error = 0;  // 0 or a dial-up error code
};

class DialUp {
 public:
  virtual ~DialUp() = default;
  // Starts dialling `entry`; 0 when started, else the dial-up error code.
  virtual int Dial(const std::string& entry, const std::string& user, const std::string& password) = 0;
  // The state reached so far (changes while events run).
  virtual RasStatus Status() const = 0;
  // Ends a link this object dialled; does nothing otherwise.
  virtual void HangUp() = 0;
};

// Where the PPP layer finds its entries and commands. The commands are a
// program and fixed words, split at blanks; the entry and the options are
// appended as separate arguments.
struct PppCommands {
  std::string PeersFolder;
  std::string DialCommand;
  std::string HangUpCommand;
  // Settings "RasPeersFolder" ("/etc/ppp/peers"), "RasDialCommand" ("pon")
  // and "RasHangUpCommand" ("poff") of section "Ports".
  static PppCommands FromSettings();
};

// An entry name usable as a file name in the peers folder and as one
// argument of the dialler: not empty, no "/", not starting with "." or "-".
bool ValidPeerEntry(const std::string& entry);
// pppd's exit status mapped onto the dial-up error codes.
int PppExitToRasError(int exitStatus);

class PppDialUp : public DialUp {
 public:
  explicit PppDialUp(PppCommands commands = PppCommands::FromSettings());
  ~PppDialUp() override;

  int Dial(const std::string& entry, const std::string& user, const std::string& password) override;
  RasStatus Status() const override { return status_; }
  void HangUp() override;

  // The arguments the dialler gets (for the log and the tests).
  std::vector<std::string> DialArguments(const std::string& entry, const std::string& user, bool withPassword) const;

 private:
  PppCommands commands_;
  std::unique_ptr<QProcess> process_;
  RasStatus status_;
  std::string entry_;  // dialled by us; empty when there is nothing to hang up
};

}  // namespace ravenpost

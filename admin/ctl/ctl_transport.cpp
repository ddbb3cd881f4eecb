// ravenpostctl transport: a UUCP transport run now on a stopped
// installation, printing the transport window's lines; or, with --ask, a
// request to the running main program (SIGUSR1), which runs the transport
// at its next task tick without windows. Each refuses when the other case
// holds, so two transport runs never work on one spool.
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

#include "admin/ctl/ctl.h"
#include "common/instance.h"
#include "common/logs.h"
#include "components/eventpump.h"
#include "common/setup.h"
#include "uucp/transport.h"

namespace ravenpost::ctl {

namespace {

constexpr const char* kTransportHelp =
    "usage: ravenpostctl transport [--quiet]\n"
    "       ravenpostctl transport --ask\n"
    "Without --ask: sorts the queued mail, calls every activated remote host (login\n"
    "script, UUCP session, retries as set up for the host), then delivers what came\n"
    "in, and prints the progress lines of the transport window (--quiet: none).\n"
    "Refused while the main program handles the mail of this installation (one\n"
    "started with /A, administration only, does not count).\n"
    "--ask: asks the running main program for a transport run now; it sends\n"
    "SIGUSR1 to the pid in the run folder, and the program starts the run at its\n"
    "next task tick (within a second), without windows. Progress: uucp.log.";

// The transport window's lines on the terminal.
class TerminalView : public TransportView {
 public:
  void ShowHost(const std::string& text) override { Line(text); }
  void ShowMessage(const std::string& text) override { Line(text); }

 private:
  void Line(const std::string& text) {
    if (text.empty() || text == last_) return;
    last_ = text;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
  std::string last_;
};

}  // namespace

int CmdTransport(const std::vector<std::string>& words) {
  Args a(words, {"ask", "quiet"});
  if (a.HelpAsked() || !a.Positional().empty() || !a.Error().empty()) {
    Print(kTransportHelp);
    return a.HelpAsked() ? kOk : kUsage;
  }
  if (!OpenInstallation()) return kRefused;
  if (a.Wants("ask")) {
    if (SignalMainProgram(SIGUSR1)) return kOk;
    Refuse(InstanceRunning(kAdminOnlyLock)
               ? "Ravenpost runs here with /A (administration only) and handles no mail; run 'ravenpostctl "
                 "transport' instead."
               : "Ravenpost is not running on this installation; run 'ravenpostctl transport' instead.");
    return kRefused;
  }
  InstanceLock transport(kMailHandlerLock);
  if (transport.AnotherInstanceRuns()) {
    Refuse("Ravenpost is running on this installation; ask it with 'ravenpostctl transport --ask'.");
    return kRefused;
  }
  // Sockets, timers and the dial-up process need an event loop.
  static int argc = 1;
  static char name[] = "ravenpostctl";
  static char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  Process().Pause = [](double seconds) { Pause(seconds); };

  TerminalView view;
  TransportOptions options;
  options.View = a.Wants("quiet") ? nullptr : &view;
  UUCPTransport(std::move(options));
  return kOk;
}

}  // namespace ravenpost::ctl

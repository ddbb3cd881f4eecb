// ravenpost: the main program. SIGINT and SIGTERM end it through ShutDown,
// so the servers are told to end too; SIGHUP reloads, SIGUSR1 asks for a
// transport run (both sent by ravenpostctl). With a display and without
// "/S" it has its main window; otherwise it runs without windows.
#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/setup.h"
#include "main/mainprogram.h"
#include "ui/firstrun.h"
#include "ui/frmserver.h"
#include "main/mainwindow.h"
#include "ui/serverform.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int signal) {
  char c = static_cast<char>(signal);
  ssize_t ignored = ::write(gSignalPipe[1], &c, 1);
  (void)ignored;
}

// Under systemd (Type=notify): the servers' units start once the link
// topic is published, not before, or their first link would fail.
void NotifyReady() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || (path[0] != '/' && path[0] != '@')) return;
  sockaddr_un address{};
  std::size_t length = std::strlen(path);
  if (length >= sizeof address.sun_path) return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path, length);
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // abstract name
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  static const char kReady[] = "READY=1";
  ssize_t ignored = ::sendto(fd, kReady, sizeof kReady - 1, 0, reinterpret_cast<const sockaddr*>(&address),
                             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  (void)ignored;
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  ravenpost::RestrictUmask();
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += std::string(i > 1 ? " " : "") + argv[i];
  const ravenpost::Switches switches = ravenpost::ParseSwitches(arguments);
  const bool windows = !switches.SilentMode && ravenpost::DisplayAvailable();
  std::unique_ptr<QCoreApplication> app;
  if (windows) app = std::make_unique<QApplication>(argc, argv);
  else app = std::make_unique<QCoreApplication>(argc, argv);

  ravenpost::MainProgram program;
  std::unique_ptr<ravenpost::FrmServer> window;
  bool firstStart = false;  // the system is not locked after a first installation
  if (windows) {
    window = ravenpost::OpenMainWindow(program, switches.AdminOnlyMode);
    program.FirstInstallation = [w = window.get(), &firstStart] {
      firstStart = true;
      char folder[4096];
      return ravenpost::FirstInstallation(w, ::getcwd(folder, sizeof folder) != nullptr ? folder : ".");
    };
  }
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return 1;
  QSocketNotifier notifier(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    char c = 0;
    if (::read(gSignalPipe[0], &c, 1) != 1) return;
    if (c == SIGHUP) program.Reload();
    else if (c == SIGUSR1) program.RequestTransport();
    else program.ShutDown();
  });
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) std::signal(s, OnSignal);

  std::string exe = QCoreApplication::applicationFilePath().toLocal8Bit().toStdString();
  if (!program.Main(arguments, exe)) return 1;
  if (window) window->FinishStart(!firstStart);
  NotifyReady();
  return app->exec();
}

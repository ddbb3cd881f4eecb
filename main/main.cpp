// ravenpost: the main program. SIGINT and SIGTERM end it through ShutDown,
// so the servers are told to end too; SIGHUP reloads, SIGUSR1 asks for a
// transport run (both sent by ravenpostctl).
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "main/mainprogram.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int signal) {
  char c = static_cast<char>(signal);
  ssize_t ignored = ::write(gSignalPipe[1], &c, 1);
  (void)ignored;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += std::string(i > 1 ? " " : "") + argv[i];

  ravenpost::MainProgram program;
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
  return app.exec();
}

// pickgate: the POP3 server program. Starts the server on a Qt event loop
// and runs until the main program sends the end signal; a fatal start
// condition has been reported by the time it exits with a non-zero code.
#include <QCoreApplication>
#include <new>
#include <string>

#include "common/logs.h"
#include "pop3d/pop3server.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string commandLine;
  for (int i = 1; i < argc; ++i) commandLine += std::string(i > 1 ? " " : "") + argv[i];
  try {
    ravenpost::PopServer server;
    server.Ended = [] { QCoreApplication::exit(0); };
    if (server.Main(commandLine, QCoreApplication::applicationDirPath().toStdString()) != ravenpost::kStarted) return 1;
    return QCoreApplication::exec();
  } catch (const std::bad_alloc&) {
    ravenpost::Beep();
    ravenpost::ReportError(ravenpost::kErrOutOfMemory, "Main", "Out of memory...", "POP3 server will be terminated.");
    ravenpost::ShowMessageTitled("Out of memory, Cannot continue!", ravenpost::Process().ProgramTitle,
                                 ravenpost::MessageIcon::Critical);
    return 1;
  }
}

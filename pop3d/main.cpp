// pickgate: the POP3 server program. Starts the server on a Qt event loop
// and runs until the main program sends the end signal; a fatal start
// condition has been reported by the time it exits with a non-zero code.
// Its window is made only when it is shown; otherwise it runs on
// QCoreApplication without any.
#include <QApplication>
#include <memory>
#include <new>
#include <string>

#include "common/logs.h"
#include "common/setup.h"
#include "pop3d/pop3server.h"
#include "ui/serverform.h"

int main(int argc, char** argv) {
  ravenpost::RestrictUmask();
  std::string commandLine;
  for (int i = 1; i < argc; ++i) commandLine += std::string(i > 1 ? " " : "") + argv[i];
  const bool window = ravenpost::ServerWindowWanted(commandLine);
  std::unique_ptr<QCoreApplication> app;
  if (window) app = std::make_unique<QApplication>(argc, argv);
  else app = std::make_unique<QCoreApplication>(argc, argv);
  try {
    ravenpost::PopServer server;
    std::unique_ptr<ravenpost::ServerForm> form;
    if (window) {
      form = std::make_unique<ravenpost::ServerForm>("POP3 Server", 1);  // beside Dropgate's
      server.SetView(form.get());
      form->SocketsUsedDoubleClicked = [&server] { server.CloseAndEnd(); };
    }
    server.Ended = [] { QCoreApplication::exit(0); };
    ravenpost::ServerStartBoxes boxes(window);
    if (server.Main(commandLine) != ravenpost::kStarted) return 1;
    boxes.Serving();
    if (form) form->Open();
    return QCoreApplication::exec();
  } catch (const std::bad_alloc&) {
    ravenpost::Beep();
    ravenpost::ReportError(ravenpost::kErrOutOfMemory, "Main", "Out of memory...", "POP3 server will be terminated.");
    ravenpost::ShowMessageTitled("Out of memory, Cannot continue!", ravenpost::Process().ProgramTitle,
                                 ravenpost::MessageIcon::Critical);
    return 1;
  }
}

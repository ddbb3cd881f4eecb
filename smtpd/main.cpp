// dropgate: the SMTP receiving server of Ravenpost. Runs until the main
// program sends the end value over the signalling link; a fatal start
// condition ends it at once with exit code 1. Its window is made only when
// it is shown; otherwise it runs on QCoreApplication without any.
#include <QApplication>

#include <memory>

#include "common/setup.h"
#include "smtpd/dropgate.h"
#include "ui/serverform.h"

int main(int argc, char** argv) {
  ravenpost::RestrictUmask();
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += std::string(i > 1 ? " " : "") + argv[i];
  const bool window = ravenpost::ServerWindowWanted(arguments);
  std::unique_ptr<QCoreApplication> app;
  if (window) app = std::make_unique<QApplication>(argc, argv);
  else app = std::make_unique<QCoreApplication>(argc, argv);
  ravenpost::DropgateServer server;
  std::unique_ptr<ravenpost::ServerForm> form;
  if (window) {
    form = std::make_unique<ravenpost::ServerForm>("SMTP Server");
    server.SetView(form.get());
  }
  server.Ended = [](int code) { QCoreApplication::exit(code); };
  ravenpost::ServerStartBoxes boxes(window);
  if (server.Main(arguments) != ravenpost::kStartOk) return 1;
  boxes.Serving();
  if (form) form->Open();
  return app->exec();
}

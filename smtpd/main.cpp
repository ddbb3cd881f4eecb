// dropgate: the SMTP receiving server of Ravenpost. Runs until the main
// program sends the end value over the signalling link; a fatal start
// condition ends it at once with exit code 1.
#include <QCoreApplication>

#include "smtpd/dropgate.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += std::string(i > 1 ? " " : "") + argv[i];
  ravenpost::DropgateServer server;
  server.Ended = [](int code) { QCoreApplication::exit(code); };
  if (server.Main(arguments) != ravenpost::kStartOk) return 1;
  return app.exec();
}

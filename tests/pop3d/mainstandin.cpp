// A stand-in for the main program in server tests: publishes the main
// window's topic with its items at "0", prints "ready", then sets items
// from stdin lines "Item=Value" and prints "linked <item>" whenever a
// server links in. Ends when stdin closes.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "components/signallink.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ravenpost::LinkTopic topic;
  if (topic.Publish(ravenpost::kMainTopic) != 0) {
    std::fprintf(stderr, "cannot publish\n");
    return 1;
  }
  for (const char* item : {"RavenPostToSMTP", "RavenPostToPOP3", "DDEFromDropgate"}) topic.SetItem(item, "0");
  topic.LinkOpened = [](const std::string& item) {
    std::printf("linked %s\n", item.c_str());
    std::fflush(stdout);
  };
  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[512];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      QCoreApplication::exit(0);
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      std::string line = pending.substr(0, end);
      std::size_t eq = line.find('=');
      if (eq != std::string::npos) topic.SetItem(line.substr(0, eq), line.substr(eq + 1));
    }
  });
  std::printf("ready\n");
  std::fflush(stdout);
  return QCoreApplication::exec();
}

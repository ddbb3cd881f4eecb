// ravenpost_standin: a stand-in for the main program's side of the
// signalling link, for tests of the servers before the main program
// exists. It publishes "RavenPost|FrmServer" (RavenPostToSMTP and
// RavenPostToPOP3 at "0"), links back to Dropgate when a server links in,
// answers a priority "1" with "-1", and reports on stdout:
//   READY | LINKED <item> | FROMDROPGATE <text>
// Lines on stdin set items: "SMTP <text>" or "POP3 <text>"; "EXIT" ends.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

#include "common/config.h"
#include "components/components.h"

using namespace ravenpost;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  LinkTopic topic;
  if (topic.Publish(kMainTopic) != 0) {
    std::printf("CANNOT PUBLISH\n");
    return 1;
  }
  topic.SetItem("RavenPostToSMTP", "0");
  topic.SetItem("RavenPostToPOP3", "0");
  LinkedItem fromDropgate;
  bool linkPending = false;
  fromDropgate.Changed = [&](const std::string& text) {
    std::printf("FROMDROPGATE %s\n", text.c_str());
    std::fflush(stdout);
    if (LeadingNumber(text) == 1) topic.SetItem("RavenPostToSMTP", "-1");
  };
  topic.LinkOpened = [&](const std::string& item) {
    std::printf("LINKED %s\n", item.c_str());
    std::fflush(stdout);
    linkPending = true;
  };
  GuardedTimer task;  // as the main task timer: opens the link back later
  task.Start(100, [&] {
    if (!linkPending) return;
    linkPending = false;
    fromDropgate.Open(kDropgateTopic, "DDEtoRavenpost", 600);
  });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char block[512];
    ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
    if (n <= 0) return QCoreApplication::exit(0);
    pending.append(block, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line == "EXIT") return QCoreApplication::exit(0);
      if (line.rfind("SMTP ", 0) == 0) topic.SetItem("RavenPostToSMTP", line.substr(5));
      if (line.rfind("POP3 ", 0) == 0) topic.SetItem("RavenPostToPOP3", line.substr(5));
    }
  });
  std::printf("READY\n");
  std::fflush(stdout);
  return app.exec();
}

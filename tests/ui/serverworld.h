// The window tests' office with the real servers running in this process:
// the store holds what Dropgate and Pickgate read (127.0.0.1, free ports),
// the main program's link topic stands in for it, and mail goes in with
// Python's smtplib or a plain socket client while events run.
#pragma once

#include <QProcess>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/serverview.h"
#include "components/components.h"
#include "pop3d/pop3server.h"
#include "routing/routing.h"
#include "rawclient.h"
#include "smtpd/dropgate.h"
#include "uitest.h"

namespace ravenpost::test {

// One message with Python's smtplib to the Dropgate on `port` (served on
// this thread or by the real program); the client's exit code (0: every
// recipient taken).
inline int SendWithSmtplib(std::uint16_t port, const std::string& from, const std::vector<std::string>& to,
                           const std::string& subject) {
  std::string recipients;
  for (const std::string& r : to) recipients += (recipients.empty() ? "" : ",") + r;
  QProcess client;
  client.start("python3", {"-c",
                           "import smtplib, sys\n"
                           "from email.message import EmailMessage\n"
                           "m = EmailMessage()\n"
                           "m['From'], m['To'], m['Subject'] = sys.argv[2], sys.argv[3], sys.argv[4]\n"
                           "m.set_content('Hello from the test.')\n"
                           "with smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=30) as s:\n"
                           "    refused = s.send_message(m, sys.argv[2], sys.argv[3].split(','))\n"
                           "sys.exit(1 if refused else 0)\n",
                           QString::number(port), QString::fromStdString(from), QString::fromStdString(recipients),
                           QString::fromStdString(subject)});
  // The server answers on this thread: wait with events running.
  if (!QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 60000)) return -1;
  if (client.exitStatus() != QProcess::NormalExit) return -2;
  if (client.exitCode() != 0) ADD_FAILURE() << client.readAllStandardError().toStdString();
  return client.exitCode();
}

// What the servers read from the store: the office's folders, 127.0.0.1
// and the ports (0: any free one), windows not hidden.
inline void StoreServerSettings(const UiWorld& world, std::uint16_t smtpPort, std::uint16_t pop3Port) {
  auto store = [](const char* section, const char* name, const std::string& value) {
    WriteSetting(kApplication, section, name, value);
  };
  store("Application", "InstallDir", world.inst.install);
  store("Application", "ClientsDir", world.inst.clients);
  store("Application", "HostSpoolDir", world.inst.spool);
  store("General", "MachineDomain", "example.test");
  store("General", "MachineIPAddress", "127.0.0.1");
  store("Ports", "SmtpPort", std::to_string(smtpPort));
  store("Ports", "POP3Port", std::to_string(pop3Port));
  store("Environment", "ServersHidden", "0");
}

struct ServerWorld : UiWorld {
  ServerWorld() {
    StoreServerSettings(*this, 0, 0);
    EXPECT_EQ(mainTopic.Publish(kMainTopic), 0);
    mainTopic.SetItem("RavenPostToSMTP", "0");
    mainTopic.SetItem("RavenPostToPOP3", "0");
  }
  ~ServerWorld() {
    dropgate.reset();
    pickgate.reset();
    mainTopic.Close();
  }
  // Dropgate as its program starts it, showing on `view` when given.
  void StartDropgate(ServerView* view = nullptr) {
    dropgate = std::make_unique<DropgateServer>();
    dropgate->Ended = [this](int) { ++serverEnds; };
    if (view != nullptr) dropgate->SetView(view);
    ASSERT_EQ(dropgate->Main(""), kStartOk);
  }
  void StartPickgate(ServerView* view = nullptr) {
    pickgate = std::make_unique<PopServer>();
    pickgate->Ended = [this] { ++serverEnds; };
    if (view != nullptr) pickgate->SetView(view);
    ASSERT_EQ(pickgate->Main(""), kStarted);
  }
  // The main program's routing pass: split the queued jobs, deliver.
  static void RoutingPass() {
    SortInternalMail();
    SortIncommingMail();
  }
  int SendWithSmtplib(const std::string& from, const std::vector<std::string>& to, const std::string& subject) {
    return test::SendWithSmtplib(dropgate->ListeningPort(), from, to, subject);
  }

  LinkTopic mainTopic;
  std::unique_ptr<DropgateServer> dropgate;
  std::unique_ptr<PopServer> pickgate;
  int serverEnds = 0;
};

}  // namespace ravenpost::test

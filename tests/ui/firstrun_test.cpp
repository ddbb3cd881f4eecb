// The first installation from an empty store: the question, the system
// setup, the host setup and the user window, driven as a person would,
// and then the system at work: Dropgate and Pickgate started by the main
// program, a message sent with SMTP and fetched with POP3, the host
// called. Declining and cancelling end the program; "/S" keeps its hint.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <filesystem>

#include "common/config.h"
#include "common/fileio.h"
#include "common/logs.h"
#include "common/settings.h"
#include "main/mainprogram.h"
#include "routing/routing.h"
#include "testsupport.h"
#include "ui/firstrun.h"
#include "ui/frmserver.h"
#include "ui/hostdialogs.h"
#include "main/mainwindow.h"
#include "ui/systemdialogs.h"
#include "ui/userdialogs.h"
#include "rawclient.h"
#include "uitest.h"

namespace ravenpost {
namespace {

// The host record keeps its UUCP port in 16 signed bits.
// (below the ephemeral ports, so one is tried after another).
std::uint16_t HubPort() {
  for (std::uint16_t port = static_cast<std::uint16_t>(20000 + ::getpid() % 10000);;
       port = port < 32000 ? port + 7 : 20000) {
    QTcpServer probe;
    if (probe.listen(QHostAddress::LocalHost, port)) return port;
  }
}

// Fills each window of the first installation as it opens. `stopAt`
// names the window whose "&Cancel" is pressed instead.
class Installer {
 public:
  std::string stopAt;  // "question", "system", "host" or empty
  std::uint16_t smtp = test::FreePort(), pop3 = test::FreePort(), hub = HubPort();
  std::vector<std::string> boxes;  // other message boxes, as shown

  Installer() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
    timer_.start();
  }

 private:
  // Presses later, from the event loop, so a window opened by the press
  // does not block this timer.
  static void Press(QPushButton* button) { QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection); }
  static bool Handled(QWidget* w) {
    if (w->property("driven").toBool()) return true;
    w->setProperty("driven", true);
    return false;
  }

  void Step() {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr || !w->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      if (Handled(box)) return;
      if (box->objectName() == "NewInstallation") {
        Press(static_cast<QPushButton*>(box->button(stopAt == "question" ? QMessageBox::Cancel : QMessageBox::Ok)));
      } else {
        boxes.push_back(box->text().toStdString());
        Press(box->defaultButton());
      }
    } else if (auto* system = dynamic_cast<SystemSetupDialog*>(w)) {
      if (Handled(system)) return;
      if (stopAt == "system") return Press(system->CancelButton());
      system->Field("MachineDomain")->setText("office.test");
      system->Field("MachineIPAddress")->setText("127.0.0.1");
      system->Field("SmtpPort")->setText(QString::number(smtp));
      system->Field("POP3Port")->setText(QString::number(pop3));
      system->Box("ServersVisible")->setChecked(false);
      system->Box("UucpTransferLogg")->setChecked(true);
      Press(system->OkButton());
    } else if (auto* host = dynamic_cast<HostDialog*>(w)) {
      if (Handled(host)) return;
      if (stopAt == "host") return Press(host->CancelButton());
      host->Field("HostSetupName")->setText("Hub");
      host->Activated()->setChecked(true);
      host->Field("MailDomain")->setText("office.test");
      host->DefaultDomain()->setChecked(true);
      host->Field("LocalUucpName")->setText("office");
      host->Field("RemoteUucpName")->setText("hub");
      host->UsingTcp()->click();
      host->Field("TcpHost")->setText("127.0.0.1");
      host->Field("UucpPort")->setText(QString::number(hub));
      Press(host->OkButton());
    } else if (auto* users = dynamic_cast<UsersForm*>(w)) {
      // First "&New...", then, with anna listed, "&Close".
      if (users->List()->count() == 0 && !Handled(users)) Press(users->NewButton());
      else if (users->List()->count() > 0) Press(users->CloseButton());
    } else if (auto* user = dynamic_cast<UserDialog*>(w)) {
      if (Handled(user)) return;
      user->UserNameField()->setText("anna");
      user->MailNameField()->setText("anna");
      user->PasswordField()->setText("anna-pw");
      user->AccessLevel()->setCurrentIndex(2);
      Press(user->OkButton());
    }
  }

  QTimer timer_;
};

// The main program with its window, wired as ravenpost's main does it.
struct MainWithWindow {
  explicit MainWithWindow(const std::string& folder) : window(OpenMainWindow(program, false)) {
    program.FirstInstallation = [this, folder] { return FirstInstallation(window.get(), folder); };
  }
  ~MainWithWindow() { SetSettingsSavedHook({}); }  // it names the program
  MainProgram program;
  std::unique_ptr<FrmServer> window;
};

struct EmptyStore {
  EmptyStore() {
    test::OffscreenApplication();
    setenv("RAVENPOST_REGISTRY", (dir.path() + "/registry.ini").c_str(), 1);
    Settings() = SettingsValues{};
    Process() = ProcessInfo{};
    Routing() = RoutingState{};
    CreateFolders(folder);
    char here[4096];
    cwd = ::getcwd(here, sizeof here) != nullptr ? here : "/";
  }
  ~EmptyStore() {
    if (::chdir(cwd.c_str()) != 0) std::perror("chdir");
    Process().SilentMode = true;
  }
  test::TempDir dir;
  std::string folder = dir.path() + "/office";
  std::string cwd;
};

// A Python client, run while the event loop goes on; its output.
std::string Python(const std::string& script) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("python3", {"-c", QString::fromStdString(script)});
  EXPECT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000));
  return p.readAll().toStdString() + (p.exitCode() == 0 ? "" : "\n(exit " + std::to_string(p.exitCode()) + ")");
}

TEST(FirstInstallationTest, FromAnEmptyStoreToMailSentAndFetched) {
  EmptyStore store;
  Installer installer;
  MainWithWindow w(store.folder);
  ASSERT_TRUE(w.program.Main("", std::string(RAVENPOST_BIN) + "/ravenpost"));
  w.window->FinishStart(false);
  EXPECT_TRUE(installer.boxes.empty()) << installer.boxes.front();
  EXPECT_FALSE(w.window->Locked());

  // What the windows stored: a complete installation.
  EXPECT_EQ(ReadSetting(kApplication, "Application", "InstallDir", ""), store.folder);
  EXPECT_EQ(ReadSetting(kApplication, "Application", "MaxMailFilesInBox", ""), "100");
  EXPECT_EQ(ReadSetting(kApplication, "Ports", "SmtpPort", ""), std::to_string(installer.smtp));
  EXPECT_TRUE(FolderExists(store.folder + "/spool/hub"));
  EXPECT_TRUE(FolderExists(store.folder + "/clients/office.test/anna"));
  EXPECT_TRUE(FileExists(store.folder + "/RESERVED.DB2"));

  // Dropgate and Pickgate, started by the main program, serve mail.
  std::string smtp = std::to_string(installer.smtp), pop3 = std::to_string(installer.pop3);
  std::string sent = Python(
      "import smtplib, time\n"
      "for i in range(200):\n"
      "    try:\n"
      "        s = smtplib.SMTP('127.0.0.1', " +
      smtp +
      ", timeout=30); break\n"
      "    except OSError: time.sleep(0.1)\n"
      "s.sendmail('anna@office.test', ['anna@office.test'], 'From: anna@office.test\\r\\nTo: anna@office.test\\r\\n"
      "Subject: first mail\\r\\n\\r\\nHello from the new office.\\r\\n')\n"
      "s.sendmail('anna@office.test', ['carl@far.example'], 'From: anna@office.test\\r\\nTo: carl@far.example\\r\\n"
      "Subject: out\\r\\n\\r\\nFor the hub.\\r\\n')\n"
      "s.quit(); print('sent')\n");
  ASSERT_EQ(sent, "sent\n");
  std::string box = store.folder + "/clients/office.test/anna";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ListFolder(box, "*.dat").empty(); }, 60000)) << "not delivered";
  std::string fetched = Python("import poplib\n"
                               "p = poplib.POP3('127.0.0.1', " +
                               pop3 +
                               ", timeout=30)\n"
                               "p.user('anna'); p.pass_('anna-pw')\n"
                               "count, size = p.stat(); print(count)\n"
                               "lines = p.retr(1)[1]\n"
                               "print([l.decode() for l in lines if l.startswith(b'Subject:')][0])\n"
                               "p.dele(1); p.quit()\n");
  EXPECT_EQ(fetched, "1\nSubject: first mail\n");

  // The host is called: its job waits in its spool folder, and a transport
  // run connects to the address set up for it.
  QTcpServer hub;
  ASSERT_TRUE(hub.listen(QHostAddress::LocalHost, installer.hub));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ListFolder(store.folder + "/spool/hub", "*.dat").empty(); }, 60000))
      << "the remote message was not queued for the hub";
  w.program.RequestTransport();
  ASSERT_TRUE(QTest::qWaitFor([&] { return hub.hasPendingConnections(); }, 60000))
      << "the hub was not called\n"
      << test::ReadBytes(store.folder + "/spool/uucp.log") << test::ReadBytes(store.folder + "/spool/ravenpost.log");
  delete hub.nextPendingConnection();  // hung up at once: the run ends
  hub.close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.program.Task().TransportDue; }, 120000));

  w.program.ShutDown();
  // The servers end with the main program.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        QTcpSocket probe;
        probe.connectToHost("127.0.0.1", installer.smtp);
        return !probe.waitForConnected(200);
      },
      30000));
}

TEST(FirstInstallationTest, DecliningOrCancellingEndsTheProgram) {
  for (const char* stop : {"question", "system", "host"}) {
    SCOPED_TRACE(stop);
    EmptyStore store;
    Installer installer;
    installer.stopAt = stop;
    MainWithWindow w(store.folder);
    EXPECT_FALSE(w.program.Main("", std::string(RAVENPOST_BIN) + "/ravenpost"));
    if (std::string(stop) == "question") {
      EXPECT_TRUE(installer.boxes.empty());
      EXPECT_FALSE(test::Exists(store.dir.path() + "/registry.ini"));  // nothing stored
    } else {
      ASSERT_EQ(installer.boxes.size(), 1u);
      EXPECT_EQ(installer.boxes[0],
                "Installation is not complete!\nYou have to restart Ravenpost and complete the setup!");
    }
    // The next start sets the installation up again.
    LoadSettings();
    EXPECT_TRUE(Settings().NewInstallation);
  }
}

TEST(FirstInstallationTest, UnattendedStartKeepsItsHint) {
  EmptyStore store;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(QString::fromStdString(store.folder));
  p.start(QString(RAVENPOST_BIN) + "/ravenpost", {"/S"});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_FALSE(FileExists(store.folder + "/RESERVED.DB2"));
  EXPECT_TRUE(ReadSetting(kApplication, "Application", "InstallDir", "").empty());
}

}  // namespace
}  // namespace ravenpost

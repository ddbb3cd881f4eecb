// The host list and the host setup: the checks in their order with their
// messages, the values a new host shows, the connection choice, the login
// script, the remote name question, and "&Ok" writing what ravenpostctl
// writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <functional>

#include "common/config.h"
#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/logs.h"
#include "common/settings.h"
#include "dialogtest.h"
#include "ui/dialogkit.h"
#include "ui/hostdialogs.h"
#include "uitest.h"

namespace ravenpost {
namespace {

using test::Boxes;
using test::Snapshot;

// Shared ground for the host tests: a UiWorld on a temporary folder, with the dial-up folder set
// up and SilentMode off for as long as the object lives. The destructor turns SilentMode on again,
// so the change does not reach tests that run later in the same process.
struct HostWorld {
  HostWorld() {
    // The dial-up phonebook of the test: two entries.
    CreateFolders(world.dir.path() + "/peers");
    // The files are empty because the file name alone makes the entry: the phonebook list later
    // shows "backup-isp" and counts two.
    test::WriteBytes(world.dir.path() + "/peers/office-isp", "");
    test::WriteBytes(world.dir.path() + "/peers/backup-isp", "");
    EXPECT_TRUE(WriteSetting(kApplication, "Ports", "RasPeersFolder", world.dir.path() + "/peers"));
    EXPECT_TRUE(SaveSettings());
    Process().SilentMode = false;
  }
  ~HostWorld() { Process().SilentMode = true; }
  test::UiWorld world;
  // Must stay below world: members are initialised in the order they are declared, and this one
  // reads world.dir.
  std::string root = world.dir.path();
};

// Opens the host database afresh on each call, so it sees what a dialog or ravenpostctl has just
// stored. The result opens that host in a HostDialog, while the tests pass 0 for a new host.
std::int32_t PositionOf(const std::string& setup) {
  HostDb db;
  return FindHostPosition(db, setup);
}

TEST(HostDialogTest, ChecksRefuseInTheirOrderOnTheirPage) {
  HostWorld w;
  struct Case {
    const char* title;
    std::function<void(HostDialog&)> input;
    std::string message;
    QMessageBox::Icon icon;
    const char* focus;
    int page;
  } cases[] = {
      {"no setup name", [](HostDialog& d) { d.Field("HostSetupName")->setText("  "); },
       "You must enter a 'setup' name for this host!", QMessageBox::Critical, "HostSetupName", 0},
      {"no mail domain", [](HostDialog& d) { d.Field("MailDomain")->clear(); },
       "You must enter a 'Maildomain' for this host!", QMessageBox::Critical, "MailDomain", 0},
      {"no remote name", [](HostDialog& d) { d.Field("RemoteUucpName")->clear(); },
       "You must enter a 'Remote hostname' for this setup!", QMessageBox::Critical, "RemoteUucpName", 1},
      {"setup name taken, other case", [](HostDialog& d) { d.Field("HostSetupName")->setText("BETA"); },
       "The selected 'Host setup name' is already used. Select a different one!", QMessageBox::Warning, "HostSetupName",
       0},
      {"a second default domain", [](HostDialog& d) { d.DefaultDomain()->setChecked(true); },
       "There is already a default domain registered!", QMessageBox::Warning, "DefaultDomain", 0},
      {"script name with a folder", [](HostDialog& d) { d.Field("ScriptFileName")->setText("../office.scp"); },
       "Script filename may not contain directory or drive information!", QMessageBox::Critical, "ScriptFileName", 2},
      // The modem strings go to the modem as they stand, as ravenpostctl host refuses them.
      {"phone number with a CR", [](HostDialog& d) { d.Field("PhoneNumber")->setText("555\r1234"); },
       "The 'Phone no' may not hold control characters (write ^M for a carriage return)", QMessageBox::Warning,
       "PhoneNumber", 0},
      {"init string with an escape", [](HostDialog& d) { d.Field("InitString")->setText("AT&F\x1b^M"); },
       "The 'Modem initialization' may not hold control characters (write ^M for a carriage return)",
       QMessageBox::Warning, "InitString", 3},
      {"a modem whose dial prefix holds a CR",
       [](HostDialog& d) {
         d.ChooseModem = [](HostRecord& h) {
           h.DialPrefix = "ATDT\r";
           return true;
         };
         d.ModemButton()->click();
       },
       "The 'Dial prefix' may not hold control characters (write ^M for a carriage return)", QMessageBox::Warning,
       "ModemButton", 3},
      // A user's record keeps 30 characters of the domain: a longer one would lose its users' mail.
      {"mail domain longer than a user record keeps",
       [](HostDialog& d) { d.Field("MailDomain")->setText(QString(27, 'd') + ".org"); },
       "The 'Mail domain' may hold at most 30 characters! (a user's record keeps no more)", QMessageBox::Warning,
       "MailDomain", 0},
      {"setup name with a pasted line break", [](HostDialog& d) { d.Field("HostSetupName")->setText("Off\nice"); },
       "The 'Host setup name' may not hold control characters!", QMessageBox::Warning, "HostSetupName", 0},
      {"remote name with a tab", [](HostDialog& d) { d.Field("RemoteUucpName")->setText("hu\tb"); },
       "The 'Remote UUCP hostname' may not hold control characters!", QMessageBox::Warning, "RemoteUucpName", 1},
      {"UUCP port beyond 16 bits",
       [](HostDialog& d) {
         d.UsingTcp()->click();
         d.Field("UucpPort")->setText("40000");
       },
       "The 'UUCP - port' must be a whole number from 1 to 32767!", QMessageBox::Warning, "UucpPort", 3},
      {"empty UUCP port",
       [](HostDialog& d) {
         d.UsingTcp()->click();
         d.Field("UucpPort")->clear();
       },
       "The 'UUCP - port' must be a whole number from 1 to 32767!", QMessageBox::Warning, "UucpPort", 3},
      {"UUCP password outside Latin-1",
       [](HostDialog& d) { d.Field("UucpPassword")->setText(QString::fromUtf8("x\u20acy")); },
       "The 'Uucp password' holds a character that cannot be stored (only the Latin-1 set)!", QMessageBox::Warning,
       "UucpPassword", 1},
      {"login script outside Latin-1",
       [](HostDialog& d) {
         d.Field("ScriptFileName")->setText("hub.scp");
         d.findChild<QPlainTextEdit*>("Script")->setPlainText(QString::fromUtf8("send \"\u20ac\"\n"));
       },
       "The 'Login script' holds a character that cannot be stored (only the Latin-1 set)!", QMessageBox::Warning,
       "Script", 2},
  };
  Snapshot before = Snapshot::Take(w.root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Boxes boxes;
    HostDialog d(0);
    d.show();
    d.Field("HostSetupName")->setText("Office");
    d.Field("MailDomain")->setText("office.test");
    d.Field("RemoteUucpName")->setText("hub");
    c.input(d);
    EXPECT_FALSE(d.Ok());
    ASSERT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Shown[0].Text, c.message);
    EXPECT_EQ(boxes.Shown[0].Icon, c.icon);
    EXPECT_EQ(boxes.Beeps, 1);
    ASSERT_NE(d.focusWidget(), nullptr);
    EXPECT_EQ(d.focusWidget()->objectName().toStdString(), c.focus);
    EXPECT_EQ(d.Tabs()->currentIndex(), c.page);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(test::Differences(before, Snapshot::Take(w.root)), std::vector<std::string>{});
  }
}

// The window and ravenpostctl walk one table: every row with a window field
// must find it, with the caption the refusals name and the table's width.
TEST(HostDialogTest, EveryTableFieldIsInTheWindowUnderItsCaption) {
  HostWorld w;
  HostDialog d(0);
  for (const HostTextField& f : kHostTextFields) {
    if (f.ObjectName == nullptr) continue;
    QLineEdit* field = d.Field(f.ObjectName);
    ASSERT_NE(field, nullptr) << f.ObjectName;
    EXPECT_EQ(FieldCaption(field), f.Caption) << f.ObjectName;
    EXPECT_EQ(field->maxLength(), static_cast<int>(WindowWidth(f))) << f.ObjectName;
    EXPECT_EQ(field->echoMode() == QLineEdit::Password, f.Rule == HostTextRule::kSecret) << f.ObjectName;
  }
}

TEST(HostDialogTest, NewHostShowsItsDefaultsAndTheConnectionChoice) {
  HostWorld w;
  HostDialog d(0);
  d.show();
  EXPECT_EQ(d.windowTitle(), "New host");
  std::vector<std::string> tabs;
  for (int i = 0; i < d.Tabs()->count(); ++i) tabs.push_back(d.Tabs()->tabText(i).toStdString());
  EXPECT_EQ(tabs, (std::vector<std::string>{"General", "Login", "Login script", "Connection"}));
  EXPECT_EQ(d.Field("RetryTime")->text(), "5");
  EXPECT_EQ(d.Field("DialTimeout")->text(), "60");
  EXPECT_EQ(d.Field("UucpPort")->text(), "540");
  EXPECT_EQ(d.Field("HostLookupTimeout")->text(), "2");
  struct Limit {
    const char* field;
    int length;
  } limits[] = {{"HostSetupName", 60},    {"MailDomain", 60},   {"PhoneNumber", 60},   {"CallRetries", 3},
                {"RetryTime", 4},         {"DialTimeout", 3},   {"LoginName", 60},     {"LoginPassword", 60},
                {"UucpLogin", 60},        {"UucpPassword", 60}, {"LocalUucpName", 30}, {"RemoteUucpName", 30},
                {"ScriptFileName", 255},  {"InitString", 60},   {"TcpHost", 60},       {"UucpPort", 5},
                {"HostLookupTimeout", 4}, {"RasUser", 30},      {"RasPassword", 30}};
  for (const Limit& l : limits) EXPECT_EQ(d.Field(l.field)->maxLength(), l.length) << l.field;
  for (const char* secret : {"LoginPassword", "UucpPassword", "RasPassword"})
    EXPECT_EQ(d.Field(secret)->echoMode(), QLineEdit::Password) << secret;
  EXPECT_EQ(d.Protocol()->count(), 1);
  EXPECT_EQ(d.PacketSize()->count(), 8);
  EXPECT_EQ(d.WindowSize()->count(), 7);
  EXPECT_EQ(d.ComPort()->itemText(15), "COM16:");
  EXPECT_EQ(d.Speed()->count(), 8);

  // Modem: phone number and modem frame; TCP/IP: the phonebook and the
  // tcp/ip frame.
  EXPECT_TRUE(d.UsingModem()->isChecked());
  EXPECT_EQ(d.PhoneCaption()->text(), "Phone no:");
  EXPECT_TRUE(!d.ModemFrame()->isHidden());
  EXPECT_FALSE(!d.TcpFrame()->isHidden());
  EXPECT_FALSE(!d.Phonebook()->isHidden());
  d.UsingTcp()->click();
  EXPECT_EQ(d.PhoneCaption()->text(), "Remote access entry:");
  EXPECT_FALSE(!d.ModemFrame()->isHidden());
  EXPECT_TRUE(!d.TcpFrame()->isHidden());
  EXPECT_FALSE(!d.Field("PhoneNumber")->isHidden());
  ASSERT_EQ(d.Phonebook()->count(), 2);
  EXPECT_EQ(d.Phonebook()->currentText(), "backup-isp");
  d.UsingModem()->click();
  EXPECT_EQ(d.PhoneCaption()->text(), "Phone no:");
  EXPECT_TRUE(!d.Field("PhoneNumber")->isHidden());

  // TAB is typed into the script.
  d.ScriptEditor()->setFocus();
  QTest::keyClick(d.ScriptEditor(), Qt::Key_Tab);
  EXPECT_EQ(d.ScriptEditor()->toPlainText(), "\t");
}

// Plays the three outcomes of browsing by swapping the ChooseScriptFile hook before each click:
// cancelled, a readable file, and a path that does not exist. Only the second may change the
// script and the file name.
TEST(HostDialogTest, ScriptFileIsLoadedByBrowsing) {
  HostWorld w;
  Boxes boxes;
  std::string path = w.world.inst.spool + "/office.scp";
  test::WriteBytes(path, "send \"login\"\r\nwait \"ok\"\r\n");
  HostDialog d(0);
  d.ScriptEditor()->setPlainText("kept");
  d.ChooseScriptFile = [] { return QString(); };  // cancelled
  d.BrowseButton()->click();
  EXPECT_EQ(d.ScriptEditor()->toPlainText(), "kept");
  EXPECT_TRUE(d.Field("ScriptFileName")->text().isEmpty());
  d.ChooseScriptFile = [&] { return QString::fromStdString(path); };
  d.BrowseButton()->click();
  // The CR LF pairs of the file arrive in the editor as single newlines.
  EXPECT_EQ(d.ScriptEditor()->toPlainText(), "send \"login\"\nwait \"ok\"\n");
  // Only the bare name is taken over, which fits the check that refuses a folder in this field.
  EXPECT_EQ(d.Field("ScriptFileName")->text(), "office.scp");
  // Nothing exists under this path, so loading fails and the name from the previous load has to
  // stay.
  d.ChooseScriptFile = [&] { return QString::fromStdString(path + ".gone"); };
  d.BrowseButton()->click();
  EXPECT_EQ(boxes.Last(), "Cannot load scriptfile!");
  EXPECT_EQ(d.Field("ScriptFileName")->text(), "office.scp");
}

// Adds the same host twice from the same starting files, once through ravenpostctl and once
// through the dialog, and compares the two resulting trees. An option given on one side needs its
// counterpart on the other.
TEST(HostDialogTest, OkWritesWhatRavenpostctlWrites) {
  HostWorld w;
  Boxes boxes;
  std::string script = w.root + "/office-script.txt";
  test::WriteBytes(script, "send \"login:\"\nwait \"ok\"\n");
  Snapshot start = Snapshot::Take(w.root);
  // clang-format off
  ASSERT_EQ(test::Ctl({"host", "add", "--setup", "Office", "--domain", "office.test", "--remote", "hub", "--local",
                       "ravenp", "--connect", "tcp", "--tcp-host", "127.0.0.1", "--port", "5400", "--window", "3",
                       "--packet", "1024", "--login-name", "nuucp", "--uucp-login", "Uravenp", "--call-retries", "2",
                       "--lookup-timeout", "45", "--script", "office", "--script-text", script, "--login-password",
                       "--uucp-password"},
                      // clang-format on
                      "l-pw\nu-pw\n"),
            0);
  Snapshot byCtl = Snapshot::Take(w.root);
  start.Restore(w.root);
  // The files are back at the start, so the domain table is read again before the dialog uses it.
  LoadDomainTable();
  {
    HostDialog d(0);
    d.Field("HostSetupName")->setText("Office");
    d.Activated()->setChecked(true);
    d.Field("MailDomain")->setText("office.test");
    d.Field("CallRetries")->setText("2");
    d.UsingTcp()->click();
    // A phonebook with entries has one preselected, which would be stored with the host, while the
    // command above names none.
    d.Phonebook()->setCurrentIndex(-1);  // no dial-up entry
    d.Field("LoginName")->setText("nuucp");
    d.Field("LoginPassword")->setText("l-pw");
    d.Field("UucpLogin")->setText("Uravenp");
    d.Field("UucpPassword")->setText("u-pw");
    d.Field("LocalUucpName")->setText("ravenp");
    d.Field("RemoteUucpName")->setText("hub");
    d.ScriptEditor()->setPlainText("send \"login:\"\nwait \"ok\"\n");
    d.Field("ScriptFileName")->setText("office");
    // Indexes stand for the values given to ravenpostctl: 2 is window 3 and, on the next line, 5
    // is packet size 1024.
    d.WindowSize()->setCurrentIndex(2);
    d.PacketSize()->setCurrentIndex(5);
    d.Field("TcpHost")->setText("127.0.0.1");
    d.Field("UucpPort")->setText("5400");
    d.Field("HostLookupTimeout")->setText("45");
    // The timeout of 45 exceeds the limit of 30. That brings up a box but does not refuse the
    // input: Ok() still returns true and 30 is stored.
    ASSERT_TRUE(d.Ok()) << boxes.Last();
    EXPECT_EQ(boxes.Last(),
              "Host lookup timeout cannot handle larger values then \n30 seconds. Setting will be changed to 30 sec!");
  }
  Snapshot byDialog = Snapshot::Take(w.root);
  EXPECT_EQ(test::Differences(byCtl, byDialog), std::vector<std::string>{});
  // The script has plain newlines in the editor and CR LF on disk, and the name "office" has
  // gained its extension.
  EXPECT_EQ(byDialog.Files["spool/office.scp"], "send \"login:\"\r\nwait \"ok\"\r\n");
  // Saving also makes the folders: the one in spool is named after the remote host, the one in
  // clients after the mail domain.
  EXPECT_EQ(byDialog.Folders.count("spool/hub"), 1u);
  EXPECT_EQ(byDialog.Folders.count("clients/office.test"), 1u);
  ASSERT_NE(FindDomainRow("office.test"), nullptr);  // the DomainTable knows it

  // The edit shows what was stored, passwords in the clear.
  HostDialog edit(PositionOf("Office"));
  EXPECT_EQ(edit.windowTitle(), "Edit host");
  EXPECT_TRUE(edit.UsingTcp()->isChecked());
  EXPECT_EQ(edit.Field("LoginPassword")->text(), "l-pw");
  EXPECT_EQ(edit.Field("HostLookupTimeout")->text(), "30");
  // The CR LF of the stored file has become single newlines again, so a script survives saving and
  // opening unchanged.
  EXPECT_EQ(edit.ScriptEditor()->toPlainText(), "send \"login:\"\nwait \"ok\"\n");
}

// Covers both answers to the question about the spool folder. "No" must leave the files as they
// were; "Yes" must give the same files as ravenpostctl with --yes.
TEST(HostDialogTest, ChangedRemoteNameAsksFirst) {
  HostWorld w;
  Boxes boxes;
  // A queued file in the old folder makes its removal show up in the comparison. It is written
  // before the snapshot, so Restore() brings it back for the second round.
  test::WriteBytes(w.world.beta + "/C.beta0001", "queued");
  Snapshot before = Snapshot::Take(w.root);
  // Looked up once and used for both dialogs; it still holds after Restore(), which puts the same
  // host files back.
  std::int32_t beta = PositionOf("beta");
  {
    HostDialog d(beta);
    d.Field("RemoteUucpName")->setText("gamma");
    // The answer has to be waiting before Ok() is called, because the question comes up inside
    // that call.
    boxes.Answers = {QMessageBox::No};
    EXPECT_FALSE(d.Ok());
    ASSERT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Shown[0].Text,
              "You have changed the 'Remote hostname'. This will\nresult in that the previous directory with its "
              "spoolfiles\n will be removed. Do you wish to continue?");
    EXPECT_EQ(boxes.Shown[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.Beeps, 1);
    EXPECT_EQ(test::Differences(before, Snapshot::Take(w.root)), std::vector<std::string>{});
  }
  ASSERT_EQ(test::Ctl({"host", "edit", "beta", "--remote", "gamma", "--yes"}), 0);
  Snapshot byCtl = Snapshot::Take(w.root);
  before.Restore(w.root);
  {
    HostDialog d(beta);
    d.Field("RemoteUucpName")->setText("gamma");
    boxes.Answers = {QMessageBox::Yes};
    EXPECT_TRUE(d.Ok()) << boxes.Last();
  }
  Snapshot byDialog = Snapshot::Take(w.root);
  EXPECT_EQ(test::Differences(byCtl, byDialog), std::vector<std::string>{});
  EXPECT_EQ(byDialog.Folders.count("spool/gamma"), 1u);
  EXPECT_EQ(byDialog.Folders.count("spool/beta"), 0u);

  // Cancel after changes stores nothing.
  HostsForm list;
  // The hook gets the dialog that the Edit button opens, so the test can work it without a user.
  list.Open = [](HostDialog& d) {
    d.Field("MailDomain")->setText("elsewhere.test");
    d.CancelButton()->click();
  };
  list.List()->setCurrentRow(0);
  list.EditButton()->click();
  // Compared with the state after the accepted change, not with the start of the test.
  EXPECT_EQ(test::Differences(byDialog, Snapshot::Take(w.root)), std::vector<std::string>{});
}

TEST(HostsFormTest, ListsHostsAndDeletesAfterTheQuestion) {
  HostWorld w;
  Boxes boxes;
  w.world.inst.AddHost("delta", "delta.test", false);
  HostsForm list;
  EXPECT_EQ(list.windowTitle(), "Hosts");
  ASSERT_EQ(list.List()->count(), 2);
  // The blank after the name belongs to the check: a longer name such as "beta2" would not match.
  EXPECT_TRUE(list.List()->item(0)->text().startsWith("beta ")) << list.List()->item(0)->text().toStdString();
  EXPECT_TRUE(list.List()->item(0)->text().contains("  example.test ")) << list.List()->item(0)->text().toStdString();
  EXPECT_TRUE(list.List()->item(0)->text().trimmed().endsWith("  Yes")) << list.List()->item(0)->text().toStdString();
  EXPECT_FALSE(list.DeleteButton()->isEnabled());
  // The delete button is disabled until a row is chosen, and click() on a disabled button does
  // nothing.
  list.List()->setCurrentRow(1);
  boxes.Answers = {QMessageBox::Yes};
  list.DeleteButton()->click();
  EXPECT_EQ(boxes.Shown.back().Text, "You are about to delete 'delta' \nDo you wish to continue?");
  EXPECT_EQ(boxes.Shown.back().Icon, QMessageBox::Warning);
  EXPECT_EQ(list.List()->count(), 1);
  // Deleting the host has to take its domain out of the table in memory too, not just its row out
  // of the list.
  EXPECT_EQ(FindDomainRow("delta.test"), nullptr);
}

// From OsVersionLevel 4 on a modem host shows the telephony frame in place
// of the modem settings; its choices are stored as ravenpostctl's
// --tapi-device and --tapi-location store them.
TEST(HostDialogTest, TelephonyFrameChoosesLocationAndDeviceAsRavenpostctlDoes) {
  HostWorld w;
  Boxes boxes;
  Process().OsVersionLevel = 4.0f;
  // Sets the level back when the test ends, also when a failed ASSERT returns early.
  struct Level {
    ~Level() { Process().OsVersionLevel = 3.51f; }
  } level;
  // Devices only on ports 2 and 5 (pseudo-terminals); the others name nothing.
  std::vector<int> masters;
  // All 16 ports are given a path, so serial devices of the machine running the test cannot get
  // into the list.
  for (int port = 1; port <= 16; ++port) {
    std::string device = w.root + "/no-device";
    if (port == 2 || port == 5) {
      int m = ::posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(m, 0);
      ASSERT_EQ(::grantpt(m), 0);
      ASSERT_EQ(::unlockpt(m), 0);
      // The master stays open for the whole test, since the terminal's device name goes away once
      // it is closed.
      masters.push_back(m);
      // Copied into the string at once, because ptsname() may return a static buffer that the next
      // call overwrites.
      device = ::ptsname(m);
    }
    ASSERT_TRUE(WriteSetting(kApplication, "Ports", "ComDevice" + std::to_string(port), device));
  }
  Snapshot start = Snapshot::Take(w.root);
  // clang-format off
  ASSERT_EQ(test::Ctl({"host", "add", "--setup", "Office", "--domain", "office.test", "--remote", "hub",
                       "--connect", "modem", "--phone", "5551234", "--tapi-device", "COM5", "--tapi-location",
                       "Default location", "--window", "3", "--packet", "1024"}),
            // clang-format on
            0);
  Snapshot byCtl = Snapshot::Take(w.root);
  start.Restore(w.root);
  LoadDomainTable();
  {
    HostDialog d(0);
    d.show();
    EXPECT_TRUE(d.UsingModem()->isChecked());
    EXPECT_EQ(d.TelephonyFrame()->title(), "Current location:");
    EXPECT_FALSE(d.TelephonyFrame()->isHidden());
    EXPECT_TRUE(d.ModemFrame()->isHidden());
    ASSERT_EQ(d.Location()->count(), 1);
    EXPECT_EQ(d.Location()->currentText(), "Default location");
    ASSERT_EQ(d.Device()->count(), 2);
    EXPECT_EQ(d.Device()->itemText(0), "COM2");
    EXPECT_EQ(d.Device()->itemText(1), "COM5");
    EXPECT_EQ(d.Device()->currentText(), "COM2");  // no COM1: the first device
    // TCP/IP hides the frame; the modem brings the telephony frame back.
    d.UsingTcp()->click();
    EXPECT_TRUE(d.TelephonyFrame()->isHidden());
    d.UsingModem()->click();
    EXPECT_FALSE(d.TelephonyFrame()->isHidden());
    EXPECT_TRUE(d.ModemFrame()->isHidden());

    d.LocationPropertiesButton()->click();
    d.Device()->setCurrentIndex(1);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex(), so the
    // test sends the signal itself.
    emit d.Device()->activated(1);
    d.DevicePropertiesButton()->click();
    ASSERT_EQ(boxes.Shown.size(), 2u);
    // rfind() with position 0 can match only at the start, so a result of 0 means the text begins
    // with this line.
    EXPECT_EQ(boxes.Shown[0].Text.rfind("Location: Default location\n", 0), 0u) << boxes.Shown[0].Text;
    // masters[1] belongs to port 5, the second one opened, so the box must name that terminal.
    EXPECT_EQ(boxes.Shown[1].Text.rfind("COM5: " + std::string(::ptsname(masters[1])) + "\n", 0), 0u)
        << boxes.Shown[1].Text;
    EXPECT_EQ(d.Location()->currentText(), "Default location");

    d.Field("HostSetupName")->setText("Office");
    d.Activated()->setChecked(true);
    d.Field("MailDomain")->setText("office.test");
    d.Field("PhoneNumber")->setText("5551234");
    d.Field("RemoteUucpName")->setText("hub");
    d.WindowSize()->setCurrentIndex(2);
    d.PacketSize()->setCurrentIndex(5);
    ASSERT_TRUE(d.Ok()) << boxes.Last();
  }
  Snapshot byDialog = Snapshot::Take(w.root);
  EXPECT_EQ(test::Differences(byCtl, byDialog), std::vector<std::string>{});

  // Opened again, the stored device is chosen.
  HostDialog again(PositionOf("Office"));
  // COM2 is what a new host gets here, so COM5 can only come from the stored record.
  EXPECT_EQ(again.Device()->currentText(), "COM5");
  EXPECT_EQ(again.Location()->currentText(), "Default location");
  // Closed last, because the dialog opened again above still needs both terminals to list its
  // devices.
  for (int m : masters) ::close(m);
}

}  // namespace
}  // namespace ravenpost

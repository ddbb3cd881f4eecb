// System setup and transport schedule: the address check, the reserved
// names, the time checks of "&Add=>" with the duplicate and midnight
// rules, and "&Ok" writing what ravenpostctl writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "common/config.h"
#include "common/fileio.h"
#include "common/reserved.h"
#include "common/settings.h"
#include "dialogtest.h"
#include "ui/scheduledialog.h"
#include "ui/systemdialogs.h"
#include "uitest.h"

namespace ravenpost {
namespace {

using test::Boxes;
using test::Snapshot;

// Stores a valid address and turns SilentMode off for the life of one test; the destructor turns
// it on again for the tests that follow. The body of the constructor runs after `world` is built,
// so SaveSettings already writes into the test's own office.
struct SystemWorld {
  SystemWorld() {
    Settings().MachineIPAddress = "127.0.0.1";
    EXPECT_TRUE(SaveSettings());
    Process().SilentMode = false;
  }
  ~SystemWorld() { Process().SilentMode = true; }
  test::UiWorld world;
  // Initialised from `world`, so it must stay declared after it: members are built in the order of
  // their declaration.
  std::string root = world.dir.path();
};

// The address must be one of the machine's own (empty: all of them), and
// what the store would not keep as typed is refused before anything is stored.
TEST(SystemSetupTest, SetupIsCheckedBeforeAnythingIsStored) {
  SystemWorld w;
  Snapshot before = Snapshot::Take(w.root);
  const std::string format = "Not valid IP-Address format!";
  const std::string smtp = "The 'SmtpPort' must be a whole number from 1 to 65535!";
  struct Case {
    const char* field;
    QString text;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"MachineIPAddress", "10.0.0.256", format},
      {"MachineIPAddress", "10.0.0", format},
      {"MachineIPAddress", "10.0.0.1.2", format},
      {"MachineIPAddress", "192.0.2.1",
       "The IP-Address 192.0.2.1 is not an address of this machine! (Leave it empty for all.)"},
      {"MachineIPAddress", "x.0.0.1",
       "The IP-Address x.0.0.1 is not an address of this machine! (Leave it empty for all.)"},
      {"MachineIPAddress", "", ""},
      {"MachineIPAddress", "127.0.0.1", ""},
      {"SmtpPort", "99999", smtp},
      {"SmtpPort", "", smtp},
      {"SmtpPort", "0", smtp},
      {"POP3Port", "65536", "The 'POP3Port' must be a whole number from 1 to 65535!"},
      {"SmtpPort", "65535", ""},
      {"MachineDomain", "office\t.test", "The 'MachineDomain' may not hold control characters!"},
      {"GlobalPassword", QString::fromUtf8("x\u20acy"),
       "The 'Global POP3 password' holds a character that cannot be stored (only the Latin-1 set)!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.text.toStdString());
    before.Restore(w.root);
    Boxes boxes;
    SystemSetupDialog d;
    d.show();
    d.Field(c.field)->setText(c.text);
    d.Tabs()->setCurrentIndex(2);
    if (c.refusal.empty()) {
      EXPECT_TRUE(d.Ok()) << boxes.Last();
      EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
      EXPECT_EQ(ReadSetting(kApplication, std::string(c.field) == "SmtpPort" ? "Ports" : "General", c.field, ""),
                c.text.toStdString());
      continue;
    }
    EXPECT_FALSE(d.Ok());
    ASSERT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Shown[0].Text, c.refusal);
    EXPECT_EQ(boxes.Shown[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.Beeps, 1);
    EXPECT_EQ(d.Tabs()->currentIndex(), 0);
    EXPECT_EQ(d.focusWidget(), d.Field(c.field));
    EXPECT_EQ(test::Differences(before, Snapshot::Take(w.root)), std::vector<std::string>{});
    // ravenpostctl refuses the same text with the same words.
    if (c.text.toLatin1().size() == c.text.size() && std::string(c.field) != "GlobalPassword") {
      std::string said;
      EXPECT_EQ(test::Ctl({"set", c.field, c.text.toStdString()}, "", &said), 1);
      EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
      EXPECT_EQ(test::Differences(before, Snapshot::Take(w.root)), std::vector<std::string>{});
    }
  }
}

TEST(SystemSetupTest, ControlsShowTheSettingsWithTheirLimits) {
  SystemWorld w;
  SystemSetupDialog d;
  EXPECT_EQ(d.windowTitle(), "System setup");
  struct Limit {
    const char* field;
    int length;
  } limits[] = {{"TimeZone", 4},          {"LocalDifferential", 6}, {"GlobalPassword", 10}, {"MachineDomain", 60},
                {"MachineIPAddress", 15}, {"SmtpPort", 5},          {"POP3Port", 5},        {"ReservedName", 30}};
  for (const Limit& l : limits) EXPECT_EQ(d.Field(l.field)->maxLength(), l.length) << l.field;
  EXPECT_EQ(d.Field("GlobalPassword")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(d.Field("TimeZone")->text(), "GMT");
  EXPECT_EQ(d.Field("LocalDifferential")->text(), "+0000");
  EXPECT_EQ(d.Field("SmtpPort")->text(), "25");
  EXPECT_EQ(d.Field("POP3Port")->text(), "110");
  EXPECT_TRUE(d.Box("ServersVisible")->isChecked());
  // Offered with the other options of the General tab, off by default.
  EXPECT_TRUE(d.Box("RemoteAdminAllowed")->isVisibleTo(&d));
  EXPECT_FALSE(d.Box("RemoteAdminAllowed")->isChecked());
  EXPECT_EQ(d.Box("RemoteAdminAllowed")->text(), "Remote administration allowed");
  EXPECT_EQ(d.Box("UseXpriorityField")->text(), "Use X-priority  field");
  EXPECT_EQ(d.Field("MachineIPAddress")->cursorPosition(), 9);
}

// The steps build on each other, and the row numbers depend on that: the built-in names hold rows
// 0 to 6, "sales" becomes row 7 and "Postmaster" row 8.
TEST(SystemSetupTest, ReservedNamesKeepTheBuiltInOnes) {
  SystemWorld w;
  Boxes boxes;
  SystemSetupDialog d;
  d.show();
  ASSERT_EQ(d.ReservedList()->count(), 7);
  EXPECT_EQ(d.ReservedList()->item(0)->text(), "postmaster");
  EXPECT_EQ(d.ReservedList()->item(6)->text(), "stopforward");
  QLineEdit* name = d.Field("ReservedName");
  EXPECT_FALSE(d.AddButton()->isEnabled());
  // Typed key by key, so that the field's filter sees each character: the space and the "!" are
  // dropped.
  QTest::keyClicks(name, "sa les!");  // only the name characters
  EXPECT_EQ(name->text(), "sales");
  EXPECT_TRUE(d.AddButton()->isEnabled());
  // Enter in this field must add the name and not press a default button; the dialog is therefore
  // checked to be still open below.
  QTest::keyClick(name, Qt::Key_Return);  // Enter adds
  EXPECT_EQ(d.ReservedList()->count(), 8);
  EXPECT_TRUE(name->text().isEmpty());
  EXPECT_TRUE(d.isVisible());
  name->setText("Postmaster");  // compared exactly: accepted
  d.AddName();
  EXPECT_EQ(d.ReservedList()->count(), 9);
  // The same spelling a second time is refused, and the list stays at 9.
  name->setText("sales");
  d.AddName();
  EXPECT_EQ(boxes.Last(), "This name is already registered!");
  EXPECT_EQ(boxes.Shown.back().Icon, QMessageBox::Warning);
  EXPECT_EQ(d.ReservedList()->count(), 9);

  EXPECT_FALSE(d.RemoveButton()->isEnabled());
  // Row 6 is the last built-in name. The button is enabled for it too; the refusal comes only on
  // the click, and it clears the selection.
  d.ReservedList()->setCurrentRow(6);
  EXPECT_TRUE(d.RemoveButton()->isEnabled());
  d.RemoveButton()->click();
  EXPECT_EQ(boxes.Last(), "This reserved username is used internally\nand cannot be deleted!");
  EXPECT_EQ(d.ReservedList()->count(), 9);
  EXPECT_TRUE(d.ReservedList()->selectedItems().isEmpty());
  // Row 7 is "sales". With it gone, "Postmaster" moves up from row 8 to row 7 and the count falls
  // from 9 to 8.
  d.ReservedList()->setCurrentRow(7);
  d.RemoveButton()->click();
  ASSERT_EQ(d.ReservedList()->count(), 8);
  EXPECT_EQ(d.ReservedList()->item(7)->text(), "Postmaster");
  ASSERT_TRUE(d.Ok()) << boxes.Last();
  EXPECT_EQ(PrivLoadReservedNames().back(), "Postmaster");
  // The lookup ignores case, unlike the check for duplicates in the dialog: no entry is spelled in
  // capitals.
  EXPECT_TRUE(IsReservedName("POSTMASTER"));
}

TEST(SystemSetupTest, OkWritesWhatRavenpostctlWrites) {
  SystemWorld w;
  Boxes boxes;
  Snapshot start = Snapshot::Take(w.root);
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"set", "MachineDomain", "office.test"},
                                                                             {"set", "MachineIPAddress", "127.0.0.1"},
                                                                             {"set", "TimeZone", "CET"},
                                                                             {"set", "LocalDifferential", "+0100"},
                                                                             {"set", "SmtpPort", "2525"},
                                                                             {"set", "POP3Port", "11110"},
                                                                             {"set", "UseXpriorityField", "1"},
                                                                             {"set", "MailLogging", "1"},
                                                                             {"set", "ServersHidden", "1"},
                                                                             {"set", "RemoteAdminAllowed", "1"},
                                                                             {"reserved", "add", "sales"}})
    ASSERT_EQ(test::Ctl(args), 0) << args[1];
  ASSERT_EQ(test::Ctl({"set", "GlobalPassword"}, "office\n"), 0);
  Snapshot byCtl = Snapshot::Take(w.root);
  start.Restore(w.root);
  {
    SystemSetupDialog d;
    d.Field("MachineDomain")->setText("office.test");
    d.Field("MachineIPAddress")->setText("127.0.0.1");
    d.Field("TimeZone")->setText("CET");
    d.Field("LocalDifferential")->setText("+0100");
    d.Field("SmtpPort")->setText("2525");
    d.Field("POP3Port")->setText("11110");
    d.Field("GlobalPassword")->setText("office");
    d.Box("UseXpriorityField")->setChecked(true);
    d.Box("MailLogging")->setChecked(true);
    d.Box("ServersVisible")->setChecked(false);
    d.Box("RemoteAdminAllowed")->setChecked(true);
    d.Field("ReservedName")->setText("sales");
    d.AddName();
    ASSERT_TRUE(d.Ok()) << boxes.Last();
  }
  EXPECT_EQ(test::Differences(byCtl, Snapshot::Take(w.root)), std::vector<std::string>{});
  EXPECT_EQ(Settings().SmtpPort, 2525);
  EXPECT_TRUE(Settings().ServersHidden);
  EXPECT_TRUE(Settings().RemoteAdminAllowed);
}

TEST(SystemSetupTest, CancelStoresNothingAndEndsAFirstInstallation) {
  SystemWorld w;
  Boxes boxes;
  // One snapshot serves both dialogs: it is compared at the end, after the click on Cancel and the
  // Escape.
  Snapshot before = Snapshot::Take(w.root);
  {
    SystemSetupDialog d;
    d.show();
    d.Field("MachineDomain")->setText("changed.test");
    d.CancelButton()->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
  }
  EXPECT_TRUE(boxes.Shown.empty());
  // The argument marks a first installation. Only then does leaving the dialog bring up a message;
  // the plain dialog above closed without one.
  SystemSetupDialog first(true);
  first.show();
  QTest::keyClick(&first, Qt::Key_Escape);
  EXPECT_EQ(first.result(), QDialog::Rejected);
  EXPECT_EQ(boxes.Last(), "Installation is not complete!\nYou have to restart Ravenpost and complete the setup!");
  EXPECT_EQ(boxes.Beeps, 1);
  EXPECT_EQ(test::Differences(before, Snapshot::Take(w.root)), std::vector<std::string>{});
}

TEST(ScheduleDialogTest, AddChecksTimesPeriodsAndDuplicates) {
  SystemWorld w;
  ScheduleDialog d;
  d.show();
  EXPECT_EQ(d.windowTitle(), "Transport schedule");
  EXPECT_TRUE(d.Interval()->isChecked());
  EXPECT_EQ(d.Day()->currentText(), "Monday");
  EXPECT_EQ(d.Day()->count(), 10);
  EXPECT_EQ(d.Intervals()->count(), 10);
  EXPECT_EQ(d.Time()->text(), "00:00");
  EXPECT_EQ(d.Start()->text(), "00:00");
  EXPECT_EQ(d.End()->text(), "23:59");
  EXPECT_FALSE(d.Time()->isEnabled());
  EXPECT_FALSE(d.RemoveButton()->isEnabled());
  d.Timed()->click();
  EXPECT_TRUE(d.Time()->isEnabled());
  EXPECT_FALSE(d.Intervals()->isEnabled());
  EXPECT_TRUE(d.Start()->isHidden());
  EXPECT_TRUE(d.BetweenCaption()->isHidden());
  d.Interval()->click();
  EXPECT_FALSE(d.Start()->isHidden());

  struct Case {
    const char* title;
    bool timed;
    const char *time, *start, *end;
    std::string message;  // empty: added
    QMessageBox::Icon icon;
    QWidget* focus;
    const char* shown;  // the offending or normalised field afterwards
  } cases[] = {
      {"7:5 is 07:05", true, "7:5", "00:00", "23:59", "", QMessageBox::NoIcon, nullptr, "07:05"},
      {"hour 24", true, "24:00", "00:00", "23:59", "Invalid time!", QMessageBox::Warning, d.Time(), "24:00"},
      {"minute 60", true, "12:60", "00:00", "23:59", "Invalid time!", QMessageBox::Warning, d.Time(), "12:60"},
      {"leading colon", true, ":30", "00:00", "23:59", "Time cannot start with colon!", QMessageBox::Warning, d.Time(),
       ":30"},
      {"no colon", true, "1230", "00:00", "23:59", "Invalid time, colon missing!", QMessageBox::Warning, d.Time(),
       "1230"},
      {"the same timed rule again", true, "07:05", "00:00", "23:59", "This setting already exist!",
       QMessageBox::Critical, d.Day(), "07:05"},
      {"past midnight", false, "", "22:00", "6:00", "Period may not pass midnight!", QMessageBox::Warning, d.End(),
       "06:00"},
      {"start equals end", false, "", "8:00", "08:00", "Start and end-time cannot be the same!", QMessageBox::Warning,
       d.End(), "08:00"},
      {"bad start", false, "", "8", "17:00", "Invalid time, colon missing!", QMessageBox::Warning, d.Start(), "8"},
      {"9:30 is 09:30", false, "", "9:30", "17:00", "", QMessageBox::NoIcon, nullptr, "09:30"},
      {"the same interval rule again", false, "", "09:30", "17:00", "This setting already exist!",
       QMessageBox::Critical, d.Day(), "09:30"},
  };
  int added = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Boxes boxes;
    (c.timed ? d.Timed() : d.Interval())->click();
    d.Time()->setText(c.time);
    d.Start()->setText(c.start);
    d.End()->setText(c.end);
    EXPECT_EQ(d.Add(), c.message.empty());
    QLineEdit* shownField = c.timed ? d.Time()
                                    : (c.focus == d.Start() ? d.Start()
                                       : c.focus == d.End() ? d.End()
                                                            : d.Start());
    EXPECT_EQ(shownField->text().toStdString(), c.shown);
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.Shown.empty()) << boxes.Last();
      EXPECT_EQ(d.List()->count(), ++added);
      continue;
    }
    ASSERT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Shown[0].Text, c.message);
    EXPECT_EQ(boxes.Shown[0].Icon, c.icon);
    EXPECT_EQ(boxes.Beeps, 1);
    EXPECT_EQ(d.focusWidget(), c.focus);
    EXPECT_EQ(d.List()->count(), added);
  }
  // The list lines: day, "At:"/"Every:", time or interval, the period.
  QString timed = d.List()->item(0)->text(), interval = d.List()->item(1)->text();
  EXPECT_TRUE(timed.startsWith("Monday ")) << timed.toStdString();
  EXPECT_TRUE(timed.contains("  At:  ")) << timed.toStdString();
  EXPECT_TRUE(timed.contains("07:05")) << timed.toStdString();
  EXPECT_TRUE(interval.contains("Every:")) << interval.toStdString();
  EXPECT_TRUE(interval.contains("5 min")) << interval.toStdString();
  EXPECT_TRUE(interval.trimmed().endsWith("09:30 - 17:00")) << interval.toStdString();
  EXPECT_EQ(d.Rules()[1].Time, "");

  d.List()->setCurrentRow(0);
  EXPECT_TRUE(d.RemoveButton()->isEnabled());
  d.RemoveButton()->click();
  EXPECT_EQ(d.List()->count(), 1);
  EXPECT_EQ(d.Rules().size(), 1u);
  EXPECT_FALSE(d.RemoveButton()->isEnabled());
}

TEST(ScheduleDialogTest, OkWritesWhatRavenpostctlWritesAndCancelNothing) {
  SystemWorld w;
  Boxes boxes;
  Snapshot start = Snapshot::Take(w.root);
  // clang-format off
  ASSERT_EQ(test::Ctl({"schedule", "add", "--day", "Weekdays", "--every", "30 min", "--between", "8:00", "--and",
                       "17:00"}),
      // clang-format on
      0);
  ASSERT_EQ(test::Ctl({"schedule", "add", "--day", "Every day", "--at", "12:30"}), 0);
  ASSERT_EQ(test::Ctl({"schedule", "active", "off"}), 0);
  Snapshot byCtl = Snapshot::Take(w.root);
  start.Restore(w.root);
  {
    ScheduleDialog d;
    EXPECT_TRUE(d.Activated()->isChecked());
    d.Day()->setCurrentIndex(7);
    d.Intervals()->setCurrentIndex(4);
    d.Start()->setText("8:00");
    d.End()->setText("17:00");
    ASSERT_TRUE(d.Add()) << boxes.Last();
    d.Day()->setCurrentIndex(9);
    d.Intervals()->setCurrentIndex(0);
    d.Timed()->click();
    d.Time()->setText("12:30");
    d.Start()->setText("00:00");
    d.End()->setText("23:59");
    ASSERT_TRUE(d.Add()) << boxes.Last();
    d.Activated()->setChecked(false);
    ASSERT_TRUE(d.Ok());
  }
  Snapshot byDialog = Snapshot::Take(w.root);
  EXPECT_EQ(test::Differences(byCtl, byDialog), std::vector<std::string>{});
  EXPECT_EQ(ScheduleTable().size(), 2u);  // in force at once
  EXPECT_FALSE(Settings().ScheduleActive);

  ScheduleDialog again;
  EXPECT_EQ(again.List()->count(), 2);
  again.List()->setCurrentRow(0);
  again.RemoveButton()->click();
  again.CancelButton()->click();
  EXPECT_EQ(test::Differences(byDialog, Snapshot::Take(w.root)), std::vector<std::string>{});
}

TEST(ScheduleDialogTest, OkOverAStoreThatCannotBeWrittenNamesWhatWasNotStored) {
  SystemWorld w;
  Boxes boxes;
  // A folder where the store's lock goes: the store reads, but takes nothing.
  const std::string lock = RegistryPath() + ".lock";
  ::unlink(lock.c_str());
  // The unlink above makes room: a folder cannot be created where a lock file of the same name
  // already lies.
  CreateFolders(lock);
  ScheduleDialog d;
  // Gives Ok a changed value to store, which the message has to name further down.
  d.Activated()->setChecked(false);
  EXPECT_FALSE(d.Ok());
  ::rmdir(lock.c_str());
  // The folder is removed before this line, because a failed assertion leaves the test at once and
  // would skip the removal.
  ASSERT_EQ(boxes.Shown.size(), 1u);
  EXPECT_EQ(boxes.Shown[0].Icon, QMessageBox::Critical);
  // rfind from position 0 finds the text only at the very start, so this checks the beginning of
  // the message and leaves open which names follow.
  EXPECT_EQ(boxes.Shown[0].Text.rfind("Cannot write the settings store " + RegistryPath() + " (not stored: ", 0), 0u)
      << boxes.Shown[0].Text;
  EXPECT_NE(boxes.Shown[0].Text.find("General/ScheduleActive"), std::string::npos) << boxes.Shown[0].Text;
}

}  // namespace
}  // namespace ravenpost

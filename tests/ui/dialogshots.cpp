// Pictures of the setup dialogs, filled as an office would have them.
#include "dialogshots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>

#include "common/config.h"
#include "common/hostdb.h"
#include "common/logs.h"
#include "common/userdb.h"
#include "ui/hostdialogs.h"
#include "ui/modemdialog.h"
#include "ui/scheduledialog.h"
#include "ui/systemdialogs.h"
#include "ui/userdialogs.h"
#include "uitest.h"

namespace ravenpost::test {

namespace {

using Saver = std::function<bool(QWidget*, const QString&, const QString&)>;

// Each page of a tabbed dialog as "<name>-<n>".
bool SaveTabs(QDialog& dialog, QTabWidget* tabs, const QString& folder, const QString& name, const Saver& save) {
  // Shown once and left open while the pages turn, so one dialog with one set of field values is
  // behind all its pictures.
  dialog.show();
  bool ok = true;
  for (int i = 0; i < tabs->count(); ++i) {
    tabs->setCurrentIndex(i);
    // `save` stands to the left of `&&`, so a page that fails does not keep the later pages from
    // being drawn; with `ok` first, the call would be skipped after the first failure. Files count
    // from 1: index 0 of "user" becomes "user-1".
    ok = save(&dialog, folder, name + "-" + QString::number(i + 1)) && ok;
  }
  dialog.hide();
  return ok;
}

}  // namespace

// Works through the windows in turn over the same installation. A failed picture is remembered in
// `ok` and the run goes on, so false means that at least one is missing.
bool SaveSetupDialogs(UiWorld& world, const QString& folder, const Saver& save) {
  bool ok = true;
  world.inst.AddHost("branch", "branch.example.test", false, "office");

  UsersForm users;
  users.show();
  users.List()->setCurrentRow(0);
  ok = save(&users, folder, "users") && ok;
  users.hide();

  UserDb db;
  // Stays 0 when no active entry is named bob; the dialog below is opened at whatever position
  // this holds.
  std::int32_t bob = 0;
  for (const UserDb::Listed& l : db.ActiveEntries(false))
    if (l.Entry.Name == "bob") bob = l.Position;
  UserDialog user(bob);
  for (const char* alias : {"sales", "orders"}) {
    user.AliasField()->setText(alias);
    user.AddAliasNow();
  }
  user.AliasActive()->setChecked(true);
  user.AutoReply()->setChecked(true);
  user.Forwarding()->setChecked(true);
  user.ForwardField()->setText("bob@home.example");
  user.Distribution()->setChecked(true);
  user.AddRecipientNow();
  ok = SaveTabs(user, user.Tabs(), folder, "user", save) && ok;

  HostsForm hosts;
  hosts.show();
  hosts.List()->setCurrentRow(0);
  ok = save(&hosts, folder, "hosts") && ok;
  hosts.hide();

  HostDb hostDb;
  HostDialog host(FindHostPosition(hostDb, "beta"));
  host.Field("PhoneNumber")->setText("+47 22 00 00 00");
  host.Field("CallRetries")->setText("2");
  host.Field("LoginName")->setText("Uoffice");
  host.Field("LoginPassword")->setText("secret");
  host.Field("UucpLogin")->setText("Uoffice");
  host.Field("UucpPassword")->setText("secret");
  host.Field("ScriptFileName")->setText("beta.scp");
  host.ScriptEditor()->setPlainText("proc\n"
                                    "waitfor \"login:\" until 10\n"
                                    "transmit $UUCPLOGIN + \"^M\"\n"
                                    "waitfor \"Password:\" until 10\n"
                                    "transmit $UUCPPASSWORD + \"^M\"\n"
                                    "endproc\n");
  // The chooser is pictured over a blank record of its own, apart from the host dialog being
  // filled in.
  HostRecord modem;
  ModemForm chooser(modem);
  // With no makes to list, the picture is left out and `ok` stays as it was: this does not count
  // as a failure.
  if (chooser.Makes()->count() > 0) {
    chooser.Makes()->setCurrentRow(0);
    chooser.show();
    ok = save(&chooser, folder, "modem") && ok;
    chooser.hide();
  }
  // Takes the place of a chooser that waits for a person: the form is filled and confirmed without
  // being shown. It must be set before ChooseModemNow() below, and it answers false when there is
  // no make to pick.
  host.ChooseModem = [](HostRecord& h) {
    ModemForm form(h);
    return form.Makes()->count() > 0 && form.Ok();
  };
  host.ChooseModemNow();
  ok = SaveTabs(host, host.Tabs(), folder, "host", save) && ok;
  // click() and not setChecked(), because only a click emits clicked().
  host.UsingTcp()->click();
  host.Field("TcpHost")->setText("beta.example.net");
  // Pages count from 0, so this is the fourth one, which SaveTabs saved as "host-4" before TCP was
  // chosen.
  host.Tabs()->setCurrentIndex(3);
  host.show();
  ok = save(&host, folder, "host-tcp") && ok;
  host.hide();

  // The telephony frame, with two line devices to choose from.
  Process().OsVersionLevel = 4.0f;
  for (const char* port : {"ComDevice1", "ComDevice2"}) WriteSetting(kApplication, "Ports", port, "/dev/null");
  {
    // Built only after the version level and both ports are set, and gone at the end of the block,
    // before the level is put back.
    HostDialog tapi(FindHostPosition(hostDb, "beta"));
    tapi.Field("PhoneNumber")->setText("+47 22 00 00 00");
    tapi.Tabs()->setCurrentIndex(3);
    tapi.show();
    ok = save(&tapi, folder, "host-tapi") && ok;
  }
  Process().OsVersionLevel = 3.51f;

  SystemSetupDialog system;
  system.Field("ReservedName")->setText("sales-team");
  system.AddName();
  ok = SaveTabs(system, system.Tabs(), folder, "system", save) && ok;

  ScheduleDialog schedule;
  // Fills in the fields for both kinds of rule, then adds it. `day` and `interval` are positions
  // in the combo boxes, not days or minutes: rule(7, false, "", 4, ...) picks the eighth day entry
  // and the fifth interval.
  auto rule = [&](int day, bool timed, const char* time, int interval, const char* start, const char* end) {
    schedule.Day()->setCurrentIndex(day);
    (timed ? schedule.Timed() : schedule.Interval())->click();
    schedule.Time()->setText(time);
    schedule.Intervals()->setCurrentIndex(interval);
    schedule.Start()->setText(start);
    schedule.End()->setText(end);
    schedule.Add();
  };
  rule(7, false, "", 4, "07:00", "18:00");
  rule(8, false, "", 6, "08:00", "20:00");
  rule(9, true, "23:30", 0, "00:00", "23:59");
  rule(9, false, "", 0, "00:00", "23:59");  // shown as it is about to be added
  schedule.show();
  ok = save(&schedule, folder, "schedule") && ok;
  return ok;
}

}  // namespace ravenpost::test

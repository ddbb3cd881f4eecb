// The user list and the user dialog: input rules with their messages,
// enabling, filters and limits, "&Ok" writing what ravenpostctl writes,
// "&Cancel" writing nothing.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>

#include "common/hostdb.h"
#include "common/settings.h"
#include "common/userdb.h"
#include "dialogtest.h"
#include "routing/routing.h"
#include "ui/dialogkit.h"
#include "ui/hostdialogs.h"
#include "ui/scheduledialog.h"
#include "ui/systemdialogs.h"
#include "ui/userdialogs.h"
#include "uitest.h"

namespace ravenpost {
namespace {

using test::Boxes;
using test::Snapshot;

// example.test served by beta; anna (postmaster) and bob; the store
// written so ravenpostctl finds the installation.
struct UserWorld {
  // The members are built before this body runs, so the hosts and users are in place when the
  // settings are saved. SilentMode belongs to the process, so the destructor sets it again for the
  // tests that follow.
  UserWorld() {
    EXPECT_TRUE(SaveSettings());
    Process().SilentMode = false;
  }
  ~UserWorld() { Process().SilentMode = true; }
  test::UiWorld world;
  std::string root = world.dir.path();
};

// Sends single key events, so the filters on typed input take part. The tests use setText where a
// value has to get past those filters, as a paste or a program might bring it.
void Type(QLineEdit* field, const char* text) {
  field->clear();
  QTest::keyClicks(field, text);
}

// Each case starts from a new user "carl" that would be accepted and spoils one thing, so the
// refusal can only come from that. It then checks the message, the icon, the single beep, the
// focus, the tab page and that the files are unchanged.
TEST(UserDialogTest, RefusedInputTellsWhyAndStoresNothing) {
  UserWorld w;
  struct Case {
    const char* title;
    std::function<void(UserDialog&)> input;
    std::string message;
    QMessageBox::Icon icon;
    // The object name of the widget that must hold the focus after the refusal; page is the index
    // of the tab it sits on, such as 3 for "Forward".
    const char* focus;
    int page;
  } cases[] = {
      {"no e-mail name", [](UserDialog& d) { d.MailNameField()->clear(); }, "No E-mail address entered!",
       QMessageBox::Warning, "MailName", 0},
      {"a second postmaster in the domain", [](UserDialog& d) { d.AccessLevel()->setCurrentIndex(2); },
       "There is already a 'Postmaster'\nregistered in this domain!", QMessageBox::Warning, "AccessLevel", 0},
      {"address taken, other case", [](UserDialog& d) { d.MailNameField()->setText("BOB"); },
       "The E-mail address you have selected is already used\nin this domain ! Select another one...",
       QMessageBox::Warning, "MailName", 0},
      {"reserved name", [](UserDialog& d) { d.MailNameField()->setText("Postmaster"); },
       "The E-mail address you have selected is a reserved name!\nSelect another one...", QMessageBox::Warning,
       "MailName", 0},
      {"POP3 account taken", [](UserDialog& d) { d.UserNameField()->setText("bob.example.test"); },
       "The Username/pop3 account you have selected\nis already used! Select another one...", QMessageBox::Warning,
       "UserName", 0},
      {"alias of another user",
       [](UserDialog& d) {
         // The one box counted below covers both this adding and the later Ok(), so the alias must
         // be refused once, not at both steps.
         d.AliasField()->setText("bob");
         d.AddAliasNow();
       },
       "Your alias: 'bob', is already\nregistered by another user!", QMessageBox::Warning, "Alias", 1},
      {"forwarding without an address", [](UserDialog& d) { d.Forwarding()->setChecked(true); },
       "Forward address is missing!", QMessageBox::Warning, "ForwardAddress", 3},
      {"forward address without @",
       [](UserDialog& d) {
         // The address has dots but no "@", so only the rule about "@" can refuse it. The next
         // case turns this round with "carl@far".
         d.Forwarding()->setChecked(true);
         d.ForwardField()->setText("carl.far.example");
       },
       "Forward address is not valid, @ is missing!", QMessageBox::Warning, "ForwardAddress", 3},
      {"forward address without a dot",
       [](UserDialog& d) {
         d.Forwarding()->setChecked(true);
         d.ForwardField()->setText("carl@far");
       },
       "Forward address is not valid, '.' is missing!", QMessageBox::Warning, "ForwardAddress", 3},
      // What cannot be stored as typed is refused, naming the field and its limit.
      {"account with a pasted line break", [](UserDialog& d) { d.UserNameField()->setText("ca\nrl"); },
       "The 'Username/pop3 account' may not hold control characters!", QMessageBox::Warning, "UserName", 0},
      {"account of blanks", [](UserDialog& d) { d.UserNameField()->setText("   "); },
       "The 'Username/pop3 account' may not be only blanks!", QMessageBox::Warning, "UserName", 0},
      {"POP3 password beyond what a record keeps", [](UserDialog& d) { d.PasswordField()->setText(QString(20, 'p')); },
       "The POP3 password is too long! (at most 19 characters)", QMessageBox::Warning, "Password", 0},
      {"POP3 password outside Latin-1",
       [](UserDialog& d) { d.PasswordField()->setText(QString::fromUtf8("x\u20acy")); },
       "The 'POP3 password' holds a character that cannot be stored (only the Latin-1 set)!", QMessageBox::Warning,
       "Password", 0},
  };
  // Taken once for the whole table, so a file changed by one case also shows up in the cases after
  // it.
  Snapshot before = Snapshot::Take(w.root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Boxes boxes;
    UserDialog d(0);
    // The window has to be shown, or the later check that it is still open after the refusal would
    // mean nothing.
    d.show();
    d.UserNameField()->setText("carl");
    d.MailNameField()->setText("carl");
    d.PasswordField()->setText("carl-pw");
    // Runs after the valid values are filled in, so that it overrides them.
    c.input(d);
    EXPECT_FALSE(d.Ok());
    // Stops the test here when no box came up, since the next lines read the first entry.
    ASSERT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Shown[0].Text, c.message);
    EXPECT_EQ(boxes.Shown[0].Icon, c.icon);
    EXPECT_EQ(boxes.Beeps, 1);
    ASSERT_NE(d.focusWidget(), nullptr);
    EXPECT_EQ(d.focusWidget()->objectName().toStdString(), c.focus);
    EXPECT_EQ(d.Tabs()->currentIndex(), c.page);
    EXPECT_TRUE(d.isVisible());  // open, with the input kept
    EXPECT_TRUE(test::Differences(before, Snapshot::Take(w.root)).empty());
  }
  // An edit is checked the same way: bob's account cannot become blanks.
  {
    Boxes boxes;
    UserDb db;
    UserDialog edit(FindUserPosition(db, "bob@example.test"));
    // A tab is both blank and a control character. The message expected here shows that the check
    // for control characters comes before the one for blanks; two plain spaces then reach the
    // second check.
    edit.UserNameField()->setText(" \t");
    EXPECT_FALSE(edit.Ok());
    EXPECT_EQ(boxes.Last(), "The 'Username/pop3 account' may not hold control characters!");
    edit.UserNameField()->setText("  ");
    EXPECT_FALSE(edit.Ok());
    EXPECT_EQ(boxes.Last(), "The 'Username/pop3 account' may not be only blanks!");
    EXPECT_TRUE(test::Differences(before, Snapshot::Take(w.root)).empty());
  }
  // The POP3 account compares exactly: "Bob.example.test" is free.
  Boxes boxes;
  // Only the case differs from bob's account, and that is enough to make it another one, whereas
  // the e-mail name "BOB" was refused above as taken. No password is typed either, and Ok() still
  // accepts.
  UserDialog d(0);
  d.UserNameField()->setText("Bob.example.test");
  d.MailNameField()->setText("carl");
  EXPECT_TRUE(d.Ok()) << boxes.Last();
}

// Works through one open dialog from top to bottom, so each block relies on the state the block
// before it left behind.
TEST(UserDialogTest, ControlsEnableFilterAndLimitAsTheyShould) {
  UserWorld w;
  Boxes boxes;
  UserDialog d(0);
  d.show();
  EXPECT_EQ(d.windowTitle(), "New user");
  EXPECT_EQ(d.UserNameField()->maxLength(), 30);
  EXPECT_EQ(d.MailNameField()->maxLength(), 30);
  EXPECT_EQ(d.PasswordField()->maxLength(), 30);  // more than a record keeps: "&Ok" says the limit
  EXPECT_EQ(d.PasswordField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(d.ForwardField()->maxLength(), 60);
  std::vector<std::string> tabs;
  for (int i = 0; i < d.Tabs()->count(); ++i) tabs.push_back(d.Tabs()->tabText(i).toStdString());
  EXPECT_EQ(tabs, (std::vector<std::string>{"General", "Alias", "Autoreply", "Forward", "Distribution"}));
  EXPECT_EQ(d.AccessLevel()->itemText(2), "Postmaster (sys admin)");
  EXPECT_EQ(d.Domain()->count(), 1);
  EXPECT_EQ(d.Domain()->currentText(), "example.test");

  // Input filters: the e-mail name and alias take digits, letters, _ - .;
  // the forward address also "@".
  Type(d.MailNameField(), "a b@c!d.e_f-g");
  // The blank, the "@" and the "!" are dropped key by key, while the dot, the underscore and the
  // hyphen stay.
  EXPECT_EQ(d.MailNameField()->text(), "abcd.e_f-g");
  d.Forwarding()->setChecked(true);
  Type(d.ForwardField(), "x y@far.example");
  EXPECT_EQ(d.ForwardField()->text(), "xy@far.example");
  // Cleared again so that the address field is found disabled further down and the Space key there
  // ticks the box instead of clearing it.
  d.Forwarding()->setChecked(false);

  // Alias controls need an e-mail name; "&Add" a typed alias.
  d.MailNameField()->clear();
  EXPECT_FALSE(d.AliasField()->isEnabled());
  EXPECT_FALSE(d.AliasActive()->isEnabled());
  EXPECT_FALSE(d.AddAlias()->isEnabled());
  // Set by the program, not typed: the alias controls must follow any change of the text. "&Add"
  // stays disabled because the alias field is still empty.
  d.MailNameField()->setText("carl");
  EXPECT_TRUE(d.AliasField()->isEnabled());
  EXPECT_FALSE(d.AddAlias()->isEnabled());
  Type(d.AliasField(), "sales");
  EXPECT_TRUE(d.AddAlias()->isEnabled());
  QTest::keyClick(d.AliasField(), Qt::Key_Return);  // Enter adds
  ASSERT_EQ(d.Aliases()->count(), 1);
  EXPECT_EQ(d.Aliases()->item(0)->text(), "sales");
  EXPECT_TRUE(d.AliasField()->text().isEmpty());
  EXPECT_TRUE(d.isVisible());  // Enter did not press "&Ok"
  // The list has an entry but no current row, and removing needs one.
  EXPECT_FALSE(d.RemoveAlias()->isEnabled());
  d.Aliases()->setCurrentRow(0);
  EXPECT_TRUE(d.RemoveAlias()->isEnabled());
  d.RemoveAlias()->click();
  EXPECT_EQ(d.Aliases()->count(), 0);

  // The global password disables the own one; forwarding its address.
  d.GlobalPassword()->setChecked(true);
  EXPECT_FALSE(d.PasswordField()->isEnabled());
  EXPECT_FALSE(d.PasswordCaption()->isEnabled());
  EXPECT_FALSE(d.ForwardField()->isEnabled());
  // A widget on a hidden tab page cannot take the focus, so the page is brought up and the window
  // activated before the key is sent. The click by Space must then pass the focus on to the
  // address field.
  d.Tabs()->setCurrentIndex(3);
  d.activateWindow();
  d.Forwarding()->setFocus();
  QTest::keyClick(d.Forwarding(), Qt::Key_Space);
  EXPECT_TRUE(d.Forwarding()->isChecked());
  EXPECT_TRUE(d.ForwardField()->isEnabled());
  EXPECT_EQ(d.focusWidget(), d.ForwardField());  // ticked from the keyboard

  // Distribution: the other users to choose from; no recipient twice.
  EXPECT_FALSE(d.NewRecipient()->isEditable());
  ASSERT_EQ(d.NewRecipient()->count(), 2);
  EXPECT_EQ(d.NewRecipient()->itemText(0), "anna@example.test");
  // Index 0, anna, is the current choice, so both clicks offer the same recipient. The second one
  // must bring up the message and leave the list at one entry.
  d.AddRecipient()->click();
  d.AddRecipient()->click();
  EXPECT_EQ(d.Recipients()->count(), 1);
  EXPECT_EQ(boxes.Last(), "This recipient is already in this list!");
  EXPECT_FALSE(d.RemoveRecipient()->isEnabled());
  d.Recipients()->setCurrentRow(0);
  EXPECT_TRUE(d.RemoveRecipient()->isEnabled());
}

// The dialog and ravenpostctl, one after the other from the same files,
// leave the same bytes.
// The window and ravenpostctl walk one table: each row's control is in
// the window, a text field under the caption the refusals name and with
// the table's width.
TEST(UserDialogTest, EveryTableFieldIsInTheWindowUnderItsCaption) {
  UserWorld w;
  UserDialog d(0);
  // The loop follows the table itself, so a row added there without a matching control in the
  // window fails here.
  for (const UserTextField& f : kUserTextFields) {
    ASSERT_NE(d.findChild<QWidget*>(f.ObjectName), nullptr) << f.ObjectName;
    if (f.Rule == UserTextRule::kDomain) continue;  // a list of the hosts' domains
    auto* field = d.findChild<QLineEdit*>(f.ObjectName);
    ASSERT_NE(field, nullptr) << f.ObjectName;
    EXPECT_EQ(FieldCaption(field), f.Caption) << f.ObjectName;
    EXPECT_EQ(field->maxLength(), static_cast<int>(WindowWidth(f))) << f.ObjectName;
    // Compares the two conditions with each other, so a secret shown in clear fails, and so does
    // an ordinary field that is masked.
    EXPECT_EQ(field->echoMode() == QLineEdit::Password, f.Rule == UserTextRule::kSecret) << f.ObjectName;
  }
}

// Runs the command first and keeps a snapshot of its result, puts the starting files back, does
// the same through the dialog and compares. The edit that follows repeats this pattern from the
// state with carl added.
TEST(UserDialogTest, OkWritesWhatRavenpostctlWrites) {
  UserWorld w;
  Boxes boxes;
  Snapshot start = Snapshot::Take(w.root);
  // clang-format off
  ASSERT_EQ(test::Ctl({"user", "add", "--account", "carl", "--mail", "carl", "--domain", "example.test", "--password",
                       "--level", "priority", "--alias", "cc", "--alias", "sales", "--recipient", "anna@example.test",
                       "--recipient", "bob@example.test", "--distribution", "on", "--forward", "carl@far.example",
                       "--autoreply", "on", "--alias-active", "on"},
                      // clang-format on
                      "carl-pw\n"),
            0);
  Snapshot byCtl = Snapshot::Take(w.root);
  // Without this, carl would already exist and the dialog would refuse the address as taken.
  start.Restore(w.root);
  {
    UserDialog d(0);
    d.UserNameField()->setText("carl");
    d.MailNameField()->setText("carl");
    d.PasswordField()->setText("carl-pw");
    d.AccessLevel()->setCurrentIndex(1);
    // The command was given "cc" before "sales", here it is the other way round. The files must
    // still match, so the order of entry may not show in them.
    for (const char* alias : {"sales", "cc"}) {
      d.AliasField()->setText(alias);
      d.AddAliasNow();
    }
    d.AliasActive()->setChecked(true);
    d.AutoReply()->setChecked(true);
    d.Forwarding()->setChecked(true);
    d.ForwardField()->setText("carl@far.example");
    d.Distribution()->setChecked(true);
    // Index 1 is bob and index 0 is anna, again the reverse of the command's order.
    d.NewRecipient()->setCurrentIndex(1);
    d.AddRecipientNow();
    d.NewRecipient()->setCurrentIndex(0);
    d.AddRecipientNow();
    ASSERT_TRUE(d.Ok()) << boxes.Last();
  }
  Snapshot byDialog = Snapshot::Take(w.root);
  EXPECT_EQ(test::Differences(byCtl, byDialog), std::vector<std::string>{});
  // Equal snapshots would also result if both ways had left the same things out, so the new file
  // and the new folder are looked for by name.
  EXPECT_EQ(byDialog.Files.count("install/000003.DLT"), 1u);
  EXPECT_EQ(byDialog.Folders.count("clients/example.test/carl"), 1u);

  // An edit: an alias out and one in, another level, forwarding off.
  ASSERT_EQ(test::Ctl({"user", "edit", "carl@example.test", "--remove-alias", "cc", "--alias", "zz", "--level", "user",
                       "--no-forward", "--remove-recipient", "bob@example.test"}),
            0);
  byCtl = Snapshot::Take(w.root);
  // Puts back the state after the add, so the dialog edits the same record that the command has
  // just edited.
  byDialog.Restore(w.root);
  {
    UsersForm list;
    UserDb db;
    std::int32_t position = 0;
    for (const UserDb::Listed& l : db.ActiveEntries(false))
      if (l.Entry.Name == "carl") position = l.Position;
    // If carl was not found, position is still 0, which opens an empty dialog for a new user. The
    // title check on the next line catches that.
    UserDialog d(position);
    EXPECT_EQ(d.windowTitle(), "Edit user");
    EXPECT_EQ(d.PasswordField()->text(), "carl-pw");
    ASSERT_EQ(d.Aliases()->count(), 2);
    d.Aliases()->setCurrentRow(0);  // cc
    d.RemoveAlias()->click();
    d.AliasField()->setText("zz");
    d.AddAliasNow();
    d.AccessLevel()->setCurrentIndex(0);
    // Only the tick is removed and the address is left in its field. The result must equal that of
    // "--no-forward".
    d.Forwarding()->setChecked(false);
    d.Recipients()->setCurrentRow(1);  // bob
    d.RemoveRecipient()->click();
    ASSERT_TRUE(d.Ok()) << boxes.Last();
  }
  EXPECT_EQ(test::Differences(byCtl, Snapshot::Take(w.root)), std::vector<std::string>{});
}

// Goes through the list's own buttons, once for an existing user and once for a new one, and
// leaves each dialog with Escape after changing it.
TEST(UserDialogTest, CancelStoresNothing) {
  UserWorld w;
  Boxes boxes;
  Snapshot before = Snapshot::Take(w.root);
  UsersForm list;
  int opened = 0;
  // The list hands each dialog it makes to this hook, which plays the user's part and closes it.
  list.Open = [&](UserDialog& d) {
    ++opened;
    d.show();
    d.MailNameField()->setText("bobby");
    d.AliasField()->setText("bobo");
    // The alias is already taken into the dialog's handling before the cancel, so this also shows
    // that adding one does not write to the files ahead of "&Ok".
    d.AddAliasNow();
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
  };
  ASSERT_EQ(list.List()->count(), 2);
  // "&Edit" is disabled until a row is chosen, and click() does nothing on a disabled button.
  // Without this line only one dialog would be counted.
  list.List()->setCurrentRow(1);
  list.EditButton()->click();
  list.NewButton()->click();
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(test::Differences(before, Snapshot::Take(w.root)), std::vector<std::string>{});
  EXPECT_TRUE(boxes.Shown.empty());
}

// Follows one list through its layout, a deletion answered with No and then with Yes, and last the
// refusal to add a user when no domain is left.
TEST(UsersFormTest, ListsUsersAndDeletesAfterTheQuestion) {
  UserWorld w;
  Boxes boxes;
  UsersForm list;
  EXPECT_EQ(list.windowTitle(), "Users");
  ASSERT_EQ(list.List()->count(), 2);
  QString row = list.List()->item(0)->text();
  // Three columns fitted with blanks, two blanks between them.
  EXPECT_TRUE(row.startsWith("anna.example.test ")) << row.toStdString();
  // The place where anna's address starts is used to cut bob's row as well, so this holds only
  // while the first column is filled up to the same place in both rows.
  EXPECT_EQ(list.List()->item(1)->text().left(row.indexOf("anna@")).trimmed(), "bob.example.test");
  EXPECT_TRUE(row.contains("  anna@example.test ")) << row.toStdString();
  // The last column is not cut.
  EXPECT_TRUE(row.endsWith("  Postmaster (sys admin)")) << row.toStdString();
  QFontMetrics metrics(list.List()->font());
  // Measures in pixels how far the first column and its gap reach. Filling up with whole blanks
  // cannot hit every width exactly, so one blank's width of difference is allowed.
  int column = metrics.horizontalAdvance(row.left(row.indexOf("anna@")));
  EXPECT_NEAR(column, ColumnPixels(1660, metrics) + 2 * metrics.horizontalAdvance(' '), metrics.horizontalAdvance(' '));
  EXPECT_FALSE(list.EditButton()->isEnabled());
  EXPECT_FALSE(list.DeleteButton()->isEnabled());

  list.List()->setCurrentRow(1);
  EXPECT_TRUE(list.DeleteButton()->isEnabled());
  // The answer is set before the click because the question is asked while the click is being
  // handled.
  boxes.Answers = {QMessageBox::No};
  list.DeleteButton()->click();
  EXPECT_EQ(boxes.Last(), "You are about to delete 'bob.example.test'\nDo you wish to continue?");
  EXPECT_EQ(list.List()->count(), 2);
  EXPECT_EQ(boxes.Beeps, 1);
  // Chosen again, so that the second round does not depend on the selection outliving the refused
  // deletion.
  list.List()->setCurrentRow(1);
  boxes.Answers = {QMessageBox::Yes};
  list.DeleteButton()->click();
  EXPECT_EQ(list.List()->count(), 1);
  // The deletion must also raise this flag in the shared routing state, not just shorten the list.
  // UiWorld resets that state, so the flag cannot stem from an earlier test.
  EXPECT_TRUE(Routing().UsersChanged);
  EXPECT_FALSE(list.DeleteButton()->isEnabled());

  // No host with a domain: "&New..." refuses and opens nothing.
  HostDb hosts;
  for (const HostDb::Listed& l : hosts.HostList()) hosts.DeleteHost(l.Position);
  // The domain table is loaded anew once the hosts are gone, so that "&New..." finds no domain to
  // offer.
  LoadDomainTable();
  bool opened = false;
  list.Open = [&](UserDialog&) { opened = true; };
  list.NewButton()->click();
  EXPECT_FALSE(opened);
  // Uses the last box, since the two questions about deleting are still in the same record. The
  // blank at the end of the text is part of the comparison.
  EXPECT_EQ(boxes.Shown.back().Text, "Cannot add a new user because there are no domains registered! ");
  EXPECT_EQ(boxes.Shown.back().Icon, QMessageBox::Critical);
}

}  // namespace
}  // namespace ravenpost

namespace ravenpost {
namespace {

// Each trigger() returns only when the window it opened is closed again, so the test cannot close
// it in the next line. The timer does so from inside that window's event loop.
TEST(SetupMenuTest, EachEntryOpensItsWindow) {
  UserWorld w;
  auto window = w.world.Window();
  test::LogIn(*window, "anna", "anna-pw");
  std::vector<std::string> titles;
  QTimer closer;
  closer.setInterval(20);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // The poll can come when no dialog is up or when one is not yet visible; such a tick is
    // skipped, so that only an open window adds its title.
    if (dialog == nullptr || !dialog->isVisible()) return;
    titles.push_back(dialog->windowTitle().toStdString());
    dialog->reject();
  });
  closer.start();
  for (const char* entry : {"&Users...", "&Hosts...", "&Transport schedule...", "&System..."})
    window->Action(entry)->trigger();
  // Compares the whole list in order, so an entry that opens nothing, opens the wrong window or
  // opens two fails.
  EXPECT_EQ(titles, (std::vector<std::string>{"Users", "Hosts", "Transport schedule", "System setup"}));
}

}  // namespace
}  // namespace ravenpost

namespace ravenpost {
namespace {

// Each setup window opens centred on the screen with its own size, not
// with its corner at the centre.
TEST(SetupMenuTest, SetupWindowsOpenCentredOnTheScreen) {
  // Set up first because the dialogs made below work on its installation; it also outlives them
  // all.
  UserWorld w;
  // Holds functions instead of finished windows, so each dialog is made in its own round of the
  // loop and destroyed at the end of it, before the next one opens.
  std::vector<std::pair<const char*, std::function<std::unique_ptr<QDialog>()>>> windows = {
      {"System setup", [] { return std::make_unique<SystemSetupDialog>(); }},
      {"Host setup", [] { return std::make_unique<HostDialog>(0); }},
      {"User dialog", [] { return std::make_unique<UserDialog>(0); }},
      {"Transport schedule", [] { return std::make_unique<ScheduleDialog>(); }},
      {"Users", [] { return std::make_unique<UsersForm>(); }},
      {"Hosts", [] { return std::make_unique<HostsForm>(); }},
  };
  for (auto& [name, make] : windows) {
    SCOPED_TRACE(name);
    std::unique_ptr<QDialog> d = make();
    d->show();
    // The position is read only once the window is really on the screen, when its final size and
    // place are known.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    const QRect screen = d->screen()->availableGeometry();
    const QRect frame = d->frameGeometry();
    // Rules out a window without a real size, which would pass the check for the centre wherever
    // its corner was put.
    EXPECT_GE(frame.width(), 200);
    // The distance is the sum of both axes: one pixel off in each gives 2 and passes, two in one
    // and one in the other gives 3 and fails. The margin is there because centres are rounded to
    // whole pixels.
    EXPECT_LE((frame.center() - screen.center()).manhattanLength(), 2)
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    // A window larger than the screen could be centred and still have its edges out of reach, so
    // the whole frame must fit.
    EXPECT_TRUE(screen.contains(frame));
  }
}

}  // namespace
}  // namespace ravenpost

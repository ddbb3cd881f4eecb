// System setup.
#include "ui/systemdialogs.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

#include "admin/systemadmin.h"
#include "common/config.h"
#include "common/fieldcheck.h"
#include "common/fileio.h"
#include "common/reserved.h"
#include "common/settings.h"
#include "ui/dialogkit.h"
#include "ui/hostdialogs.h"
#include "ui/messages.h"

namespace ravenpost {

// Builds a tabbed settings window, fills it from Settings() and the reserved names, and hands both
// to StoreSystemSetup in one call. The constructor gives fields and boxes an object name through
// AddField and AddBox; Field and Box find them again by it, so these names link building, loading
// and Ok. AddName and RemoveName change only the list on screen; nothing is stored before Ok. The
// check and store functions answer with a refusal text, and an empty one means success.
QLineEdit* SystemSetupDialog::AddField(const char* name, int maxLength, bool masked) {
  auto* field = new QLineEdit(this);
  field->setObjectName(name);
  field->setMaxLength(maxLength);
  if (masked) field->setEchoMode(QLineEdit::Password);
  return field;
}

QCheckBox* SystemSetupDialog::AddBox(const char* name, const char* caption) {
  auto* box = new QCheckBox(caption, this);
  box->setObjectName(name);
  return box;
}

// The search covers nested children, so a field is still found after a layout has moved it onto a
// tab page. An unknown name gives nullptr, and the callers here use the result unchecked: the name
// must be spelled exactly as it was given to AddField.
QLineEdit* SystemSetupDialog::Field(const char* name) const { return findChild<QLineEdit*>(name); }
QCheckBox* SystemSetupDialog::Box(const char* name) const { return findChild<QCheckBox*>(name); }

SystemSetupDialog::SystemSetupDialog(bool firstInstallation, QWidget* parent)
    : QDialog(parent),
      firstInstallation_(firstInstallation),
      tabs_(new QTabWidget(this)),
      reserved_(new QListWidget),
      add_(new QPushButton("&Add")),
      remove_(new QPushButton("&Remove")),
      ok_(new QPushButton("&Ok")),
      cancel_(new QPushButton("&Cancel")) {
  setObjectName("SystemSetup");
  setWindowTitle("System setup");
  tabs_->addTab(GeneralPage(), "General");
  tabs_->addTab(LoggingPage(), "Logging");
  tabs_->addTab(ReservedPage(), "Reserved names");
  LayOutTabsAndButtons(this, tabs_, ok_, cancel_);
  ShowSettings();
  ConnectControls();
  UpdateEnabling();
  CentreOnScreen(this);
}

QWidget* SystemSetupDialog::GeneralPage() {
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
  auto* general = new QWidget;
  auto* g = new QGridLayout(general);
  auto* names = new QFormLayout;
  QLineEdit* zone = AddField("TimeZone", 4);
  QLineEdit* diff = AddField("LocalDifferential", 6);
  names->addRow("Time zone:", zone);
  names->addRow("Local diff:", diff);
  names->addRow("Global POP3 password:", AddField("GlobalPassword", 10, true));
  names->addRow("Domain:", AddField("MachineDomain", 60));
  names->addRow("IP-Address:", AddField("MachineIPAddress", 15));
  // Five digits: a port above 9999 must survive the window.
  QLineEdit* smtp = AddField("SmtpPort", 5);
  QLineEdit* pop3 = AddField("POP3Port", 5);
  smtp->setValidator(digits);
  pop3->setValidator(digits);
  names->addRow("SMTP - port:", smtp);
  names->addRow("POP3 - port", pop3);
  names->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  for (QLineEdit* small : {zone, diff, smtp, pop3})
    small->setFixedWidth(small->fontMetrics().horizontalAdvance("0000000") + 12);
  for (const char* wide : {"GlobalPassword", "MachineDomain", "MachineIPAddress"})
    Field(wide)->setMinimumWidth(Field(wide)->fontMetrics().horizontalAdvance("mail.office.example.com") + 12);
  g->addLayout(names, 0, 0, 2, 1);
  auto* priority = new QGroupBox("Priority mail method:");
  auto* p = new QVBoxLayout(priority);
  p->addWidget(AddBox("UseXpriorityField", "Use X-priority  field"));
  p->addWidget(AddBox("UsePriorityInSubject", "Use (priority) in the subject field"));
  g->addWidget(priority, 0, 1);
  auto* other = new QVBoxLayout;
  other->addWidget(AddBox("UserEmailRegistration", "Allow user registration via E-mail"));
  // The postmaster's mail commands from outside the allowed networks.
  other->addWidget(AddBox("RemoteAdminAllowed", "Remote administration allowed"));
  other->addWidget(AddBox("ServersVisible", "Server windows visible"));
  other->addStretch(1);
  g->addLayout(other, 1, 1);
  g->setRowStretch(2, 1);
  return general;
}

QWidget* SystemSetupDialog::LoggingPage() {
  auto* logging = new QWidget;
  auto* l = new QVBoxLayout(logging);
  auto* normal = new QGroupBox("Normal:");
  auto* n = new QVBoxLayout(normal);
  n->addWidget(AddBox("MailLogging", "Mail logging"));
  n->addWidget(AddBox("UucpTransferLogg", "Uucp transfer logging"));
  auto* fault = new QGroupBox("Fault localization:");
  auto* f = new QVBoxLayout(fault);
  f->addWidget(AddBox("ScriptLogging", "Script logging"));
  f->addWidget(AddBox("SmtpPop3Logging", "Smtp / pop3 logging"));
  f->addWidget(AddBox("UucpCommandLogging", "Uucp command logging"));
  f->addWidget(AddBox("UucpAdvancedLogging", "Uucp advanced logging"));
  l->addWidget(normal);
  l->addWidget(fault);
  l->addStretch(1);
  return logging;
}

QWidget* SystemSetupDialog::ReservedPage() {
  auto* reservedPage = new QWidget;
  auto* r = new QGridLayout(reservedPage);
  QLineEdit* name = AddField("ReservedName", 30);
  name->setValidator(NameFilter(name));
  auto* caption = new QLabel("Reserved &name:");
  caption->setBuddy(name);
  r->addWidget(caption, 0, 0);
  r->addWidget(name, 0, 1);
  r->addWidget(reserved_, 1, 1);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(add_);
  buttons->addWidget(remove_);
  buttons->addStretch(1);
  r->addLayout(buttons, 0, 2, 2, 1);
  return reservedPage;
}

// The current settings.
void SystemSetupDialog::ShowSettings() {
  const SettingsValues& s = Settings();
  Field("TimeZone")->setText(Latin1(s.TimeZone));
  Field("LocalDifferential")->setText(Latin1(s.LocalDifferential));
  Field("GlobalPassword")->setText(Latin1(s.GlobalPassword));
  Field("MachineDomain")->setText(Latin1(s.MachineDomain));
  Field("MachineIPAddress")->setText(Latin1(s.MachineIPAddress));
  Field("SmtpPort")->setText(QString::number(s.SmtpPort));
  Field("POP3Port")->setText(QString::number(s.POP3Port));
  Box("UseXpriorityField")->setChecked(s.UseXpriorityField);
  Box("UsePriorityInSubject")->setChecked(s.UsePriorityInSubject);
  Box("UserEmailRegistration")->setChecked(s.UserEmailRegistration);
  Box("RemoteAdminAllowed")->setChecked(s.RemoteAdminAllowed);
  Box("ServersVisible")->setChecked(!s.ServersHidden);
  Box("MailLogging")->setChecked(s.MailLogging);
  Box("UucpTransferLogg")->setChecked(s.UucpTransferLogg);
  Box("ScriptLogging")->setChecked(s.ScriptLogging);
  Box("SmtpPop3Logging")->setChecked(s.SmtpPop3Logging);
  Box("UucpCommandLogging")->setChecked(s.UucpCommandLogging);
  Box("UucpAdvancedLogging")->setChecked(s.UucpAdvancedLogging);
  // The built-in names first, then those of the store.
  std::vector<std::string> stored = PrivLoadReservedNames();
  std::vector<std::string> list = DefaultReservedNames();
  for (const std::string& n2 : stored)
    if (std::find(list.begin(), list.end(), n2) == list.end()) list.push_back(n2);
  for (const std::string& n2 : list) reserved_->addItem(Latin1(n2));
  CursorsToEnd(this);
}

void SystemSetupDialog::ConnectControls() {
  connect(ok_, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(add_, &QPushButton::clicked, this, [this] { AddName(); });
  connect(remove_, &QPushButton::clicked, this, [this] { RemoveName(); });
  connect(Field("ReservedName"), &QLineEdit::textChanged, this, [this] { UpdateEnabling(); });
  connect(reserved_, &QListWidget::itemSelectionChanged, this, [this] { UpdateEnabling(); });
  Field("ReservedName")->installEventFilter(this);
}

// Add needs more than blanks in the name field, the same test AddName makes. Remove goes by the
// selection, because a row can stay current after its selection is cleared.
void SystemSetupDialog::UpdateEnabling() {
  add_->setEnabled(!Trim(FieldText(Field("ReservedName"))).empty());
  remove_->setEnabled(!reserved_->selectedItems().isEmpty());
}

// Sees the keys of the name field before the field does. Return and the keypad's Enter add the
// name, and they are swallowed even when Add is disabled, so they do not travel on to the dialog.
bool SystemSetupDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Field("ReservedName") && event->type() == QEvent::KeyPress) {
    int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (add_->isEnabled()) AddName();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

namespace {

std::vector<std::string> Texts(const QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(Bytes(list->item(i)->text()));
  return out;
}

}  // namespace

// The check runs against the names on screen, including those added since the window opened. A
// refused name stays in the field for correction. An accepted one goes to the end, leaving earlier
// row numbers unchanged, and clearing the field disables Add through textChanged.
void SystemSetupDialog::AddName() {
  QLineEdit* field = Field("ReservedName");
  std::string name = Trim(FieldText(field));
  if (name.empty()) return;
  if (std::string refusal = CheckAddReservedName(Texts(reserved_), name); !refusal.empty()) {
    RefuseInput(this, refusal, MessageIcon::Exclamation, field);
    return;
  }
  reserved_->addItem(Latin1(name));
  field->clear();
  field->setFocus();
}

void SystemSetupDialog::RemoveName() {
  int row = reserved_->currentRow();
  if (row < 0 || reserved_->selectedItems().isEmpty()) return;
  if (std::string refusal = CheckRemoveReservedName(row); !refusal.empty()) {
    RefuseInput(this, refusal, MessageIcon::Exclamation, nullptr);
    reserved_->clearSelection();
    return;
  }
  // takeItem hands the item to the caller, so it must be deleted here. Clearing the selection
  // keeps a second click on Remove from taking a neighbour that Qt may have made current.
  delete reserved_->takeItem(row);
  reserved_->clearSelection();
}

bool SystemSetupDialog::Ok() {
  // A character the store cannot hold would come back as "?".
  if (QLineEdit* field = UnstorableField(this)) {
    RefuseInput(this, NotStorableRefusal(FieldCaption(field)), MessageIcon::Exclamation, field);
    return false;
  }
  SettingsValues s = Settings();
  s.TimeZone = FieldText(Field("TimeZone"));
  s.LocalDifferential = FiveCharacters(FieldText(Field("LocalDifferential")));
  s.GlobalPassword = FieldText(Field("GlobalPassword"));
  s.MachineDomain = FieldText(Field("MachineDomain"));
  s.MachineIPAddress = FieldText(Field("MachineIPAddress"));
  // The fields as typed: the check refuses what the store would not keep.
  std::vector<std::pair<std::string, std::string>> typed;
  for (const char* name : {"SmtpPort", "POP3Port", "TimeZone", "LocalDifferential", "GlobalPassword", "MachineDomain"})
    typed.emplace_back(name, FieldText(Field(name)));
  s.SmtpPort = static_cast<unsigned short>(LeadingNumber(typed[0].second));
  s.POP3Port = static_cast<unsigned short>(LeadingNumber(typed[1].second));
  s.UseXpriorityField = Box("UseXpriorityField")->isChecked();
  s.UsePriorityInSubject = Box("UsePriorityInSubject")->isChecked();
  s.UserEmailRegistration = Box("UserEmailRegistration")->isChecked();
  s.RemoteAdminAllowed = Box("RemoteAdminAllowed")->isChecked();
  s.ServersHidden = !Box("ServersVisible")->isChecked();
  s.MailLogging = Box("MailLogging")->isChecked();
  s.UucpTransferLogg = Box("UucpTransferLogg")->isChecked();
  s.ScriptLogging = Box("ScriptLogging")->isChecked();
  s.SmtpPop3Logging = Box("SmtpPop3Logging")->isChecked();
  s.UucpCommandLogging = Box("UucpCommandLogging")->isChecked();
  s.UucpAdvancedLogging = Box("UucpAdvancedLogging")->isChecked();
  std::string refusal = StoreSystemSetup(s, Texts(reserved_), typed);
  if (!refusal.empty()) {
    QLineEdit* focus = nullptr;
    if (refusal == CheckIpAddress("") || refusal.find(kNotOwnAddress) != std::string::npos)
      focus = Field("MachineIPAddress");
    for (const auto& [name, text] : typed)
      if (refusal.rfind("The '" + name + "'", 0) == 0) focus = Field(name.c_str());
    RefuseInput(this, refusal, MessageIcon::Exclamation, focus);
    return false;
  }
  QDialog::accept();
  return true;
}

// Cancel, Esc and closing the window by its frame all arrive here in QDialog, so the notice for a
// first installation appears on each of these ways out. Ok leaves through accept and does not show
// it.
void SystemSetupDialog::reject() {
  if (firstInstallation_) InstallationNotComplete(this);
  QDialog::reject();
}

}  // namespace ravenpost

// User list and user dialog.
#include "ui/userdialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "admin/useradmin.h"
#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/reserved.h"
#include "common/tables.h"
#include "common/userdb.h"
#include "routing/routing.h"
#include "common/fieldcheck.h"
#include "ui/dialogkit.h"
#include "ui/messages.h"

namespace ravenpost {

namespace {

// A field of the user table, with its object name and width.
QLineEdit* TextField(const char* name) {
  auto* field = new QLineEdit;
  field->setObjectName(name);
  field->setMaxLength(static_cast<int>(WindowWidth(*UserTextFieldNamed(name))));
  return field;
}

QString CaptionOf(const char* name) { return QString(UserTextFieldNamed(name)->Caption) + ":"; }

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// The texts of a list, in list order.
std::vector<std::string> Texts(const QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(Bytes(list->item(i)->text()));
  return out;
}

// Qt keeps override cursors on a stack, so each set needs its own restore; the destructor does it
// even when the scope is left by an exception.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

UserDialog::UserDialog(std::int32_t position, QWidget* parent)
    : QDialog(parent),
      position_(position),
      tabs_(new QTabWidget(this)),
      userName_(TextField("UserName")),
      mailName_(TextField("MailName")),
      password_(TextField("Password")),
      alias_(new QLineEdit),
      forward_(TextField("ForwardAddress")),
      passwordCaption_(new QLabel(CaptionOf("Password"))),
      forwardCaption_(new QLabel(CaptionOf("ForwardAddress"))),
      globalPassword_(new QCheckBox("Use global POP3 password")),
      aliasActive_(new QCheckBox("Alias activated.")),
      autoReply_(new QCheckBox("Allow registration and use of autoreply")),
      forwarding_(new QCheckBox("Use forwarding")),
      distribution_(new QCheckBox("Distribution activated")),
      keepClosed_(new QCheckBox("Keep own mailbox closed")),
      accessLevel_(new QComboBox),
      domain_(new QComboBox),
      newRecipient_(new QComboBox),
      addAlias_(new QPushButton("&Add")),
      removeAlias_(new QPushButton("&Remove")),
      addRecipient_(new QPushButton("&Add")),
      removeRecipient_(new QPushButton("&Remove")),
      ok_(new QPushButton("&Ok")),
      cancel_(new QPushButton("&Cancel")),
      aliases_(new QListWidget),
      recipients_(new QListWidget) {
  setObjectName("UserDialog");
  setWindowTitle(position == 0 ? "New user" : "Edit user");
  alias_->setObjectName("Alias");
  accessLevel_->setObjectName("AccessLevel");
  domain_->setObjectName("Domain");
  newRecipient_->setObjectName("NewRecipient");
  // An alias becomes an index entry's name, as the e-mail name does.
  alias_->setMaxLength(mailName_->maxLength());
  // The password field takes more than a record keeps, so "&Ok" can say
  // the limit instead of the field stopping without a word.
  password_->setEchoMode(QLineEdit::Password);
  mailName_->setValidator(NameFilter(mailName_));
  alias_->setValidator(NameFilter(alias_));
  forward_->setValidator(NameFilter(forward_, "@"));
  aliases_->setSortingEnabled(true);
  recipients_->setSortingEnabled(true);
  newRecipient_->setEditable(false);  // a choice, no typing

  tabs_->addTab(GeneralPage(), "General");
  tabs_->addTab(AliasPage(), "Alias");
  tabs_->addTab(AutoreplyPage(), "Autoreply");
  tabs_->addTab(ForwardPage(), "Forward");
  tabs_->addTab(DistributionPage(), "Distribution");

  // Enter belongs to the alias field (it adds the alias), not to a button.
  LayOutTabsAndButtons(this, tabs_, ok_, cancel_);
  ConnectControls();

  for (std::string_view name : kAccessLevelNames)
    accessLevel_->addItem(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
  UserDb db;
  UserForm form;
  std::int32_t ownRecord = 0;
  if (position != 0) {
    form = LoadUserForm(db, position);
    ownRecord = db.Current.RecordNumber;
  }
  Fill(form, ownRecord);
  CentreOnScreen(this);
  userName_->setFocus();
}

QWidget* UserDialog::GeneralPage() {
  auto* general = new QWidget;
  auto* g = new QFormLayout(general);
  g->addRow(CaptionOf("UserName"), userName_);
  g->addRow(CaptionOf("MailName"), mailName_);
  g->addRow(passwordCaption_, password_);
  g->addRow("", globalPassword_);
  g->addRow("Accesslevel:", accessLevel_);
  g->addRow(CaptionOf("Domain"), domain_);
  return general;
}

QWidget* UserDialog::AliasPage() {
  auto* aliasPage = new QWidget;
  auto* a = new QGridLayout(aliasPage);
  a->addWidget(aliasActive_, 0, 0, 1, 3);
  a->addWidget(new QLabel("Alias:"), 1, 0);
  a->addWidget(alias_, 1, 1);
  auto* aliasButtons = new QVBoxLayout;
  aliasButtons->addWidget(addAlias_);
  aliasButtons->addWidget(removeAlias_);
  aliasButtons->addStretch(1);
  a->addWidget(aliases_, 2, 1);
  a->addLayout(aliasButtons, 1, 2, 2, 1);
  return aliasPage;
}

QWidget* UserDialog::AutoreplyPage() {
  auto* autoPage = new QWidget;
  auto* r = new QVBoxLayout(autoPage);
  r->addWidget(autoReply_);
  r->addStretch(1);
  return autoPage;
}

QWidget* UserDialog::ForwardPage() {
  auto* forwardPage = new QWidget;
  auto* f = new QFormLayout(forwardPage);
  f->addRow(forwarding_);
  f->addRow(forwardCaption_, forward_);
  return forwardPage;
}

QWidget* UserDialog::DistributionPage() {
  auto* listPage = new QWidget;
  auto* d = new QGridLayout(listPage);
  d->addWidget(distribution_, 0, 0, 1, 3);
  d->addWidget(keepClosed_, 1, 0, 1, 3);
  d->addWidget(new QLabel("New recipient:"), 2, 0);
  d->addWidget(newRecipient_, 2, 1);
  auto* listButtons = new QVBoxLayout;
  listButtons->addWidget(addRecipient_);
  listButtons->addWidget(removeRecipient_);
  listButtons->addStretch(1);
  d->addWidget(recipients_, 3, 1);
  d->addLayout(listButtons, 2, 2, 2, 1);
  return listPage;
}

void UserDialog::ConnectControls() {
  connect(ok_, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(addAlias_, &QPushButton::clicked, this, [this] { AddAliasNow(); });
  connect(removeAlias_, &QPushButton::clicked, this, [this] {
    delete aliases_->currentItem();
    aliases_->setCurrentItem(nullptr);
    UpdateEnabling();
  });
  connect(addRecipient_, &QPushButton::clicked, this, [this] { AddRecipientNow(); });
  connect(removeRecipient_, &QPushButton::clicked, this, [this] {
    delete recipients_->currentItem();
    recipients_->setCurrentItem(nullptr);
    UpdateEnabling();
  });
  for (QLineEdit* field : {mailName_, alias_})
    connect(field, &QLineEdit::textChanged, this, [this] { UpdateEnabling(); });
  for (QCheckBox* box : {globalPassword_, forwarding_})
    connect(box, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
  connect(forwarding_, &QCheckBox::clicked, this, [this](bool on) {
    if (on && fromKeyboard_) forward_->setFocus();
    fromKeyboard_ = false;
  });
  for (QListWidget* list : {aliases_, recipients_})
    connect(list, &QListWidget::itemSelectionChanged, this, [this] { UpdateEnabling(); });
  alias_->installEventFilter(this);
  forwarding_->installEventFilter(this);
}

void UserDialog::Fill(const UserForm& form, std::int32_t ownRecord) {
  for (const UserTextField& f : kUserTextFields)
    if (f.Rule != UserTextRule::kDomain) findChild<QLineEdit*>(f.ObjectName)->setText(Latin1(form.*f.Member));
  globalPassword_->setChecked(form.UseGlobalPassword);
  accessLevel_->setCurrentIndex(form.AccessLevel >= 0 && form.AccessLevel < accessLevel_->count() ? form.AccessLevel
                                                                                                  : 0);
  aliasActive_->setChecked(form.AliasActive);
  for (const std::string& alias : form.Aliases) aliases_->addItem(Latin1(alias));
  autoReply_->setChecked(form.AutoReplyAllowed);
  forwarding_->setChecked(form.UseForwarding);
  distribution_->setChecked(form.DistributionActive);
  keepClosed_->setChecked(form.KeepMailboxClosed);
  // The mail domains of the hosts in use, each once.
  for (const DomainRow& row : DomainTable()) {
    if (Trim(row.MailDomain).empty()) continue;
    bool known = false;
    for (int i = 0; i < domain_->count() && !known; ++i)
      known = EqualsNoCase(Bytes(domain_->itemText(i)), row.MailDomain);
    if (!known) domain_->addItem(Latin1(row.MailDomain));
  }
  for (int i = 0; i < domain_->count(); ++i)
    if (EqualsNoCase(Bytes(domain_->itemText(i)), form.Domain)) domain_->setCurrentIndex(i);
  // `LoadUsersToList`: every other user's address.
  UserDb db;
  for (const UserDb::Listed& l : db.ActiveEntries(false))
    if (l.Entry.OwnerRecord != ownRecord) newRecipient_->addItem(Latin1(l.Entry.Name + "@" + l.Entry.Domain));
  for (const std::string& address : form.Recipients) recipients_->addItem(Latin1(address));
  CursorsToEnd(this);
  UpdateEnabling();
}

// Derives each state afresh from the widgets, so repeated calls in any order give the same result.
// The alias controls depend on the e-mail name. The Remove buttons need a current item that is
// also selected, since an item can be current without being selected.
void UserDialog::UpdateEnabling() {
  bool own = !globalPassword_->isChecked();
  password_->setEnabled(own);
  passwordCaption_->setEnabled(own);
  bool named = !mailName_->text().isEmpty();
  aliasActive_->setEnabled(named);
  alias_->setEnabled(named);
  addAlias_->setEnabled(named && !alias_->text().isEmpty());
  removeAlias_->setEnabled(named && aliases_->currentItem() != nullptr && aliases_->currentItem()->isSelected());
  forward_->setEnabled(forwarding_->isChecked());
  forwardCaption_->setEnabled(forwarding_->isChecked());
  addRecipient_->setEnabled(newRecipient_->count() > 0);
  removeRecipient_->setEnabled(recipients_->currentItem() != nullptr && recipients_->currentItem()->isSelected());
}

bool UserDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == alias_ && event->type() == QEvent::KeyPress) {
    int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // Enter is swallowed even when Add is disabled, so it goes no further to the dialog.
      if (addAlias_->isEnabled()) AddAliasNow();
      return true;
    }
  }
  // The space bar is only noted here; the key goes on to the box, which then changes and sends
  // clicked.
  if (watched == forwarding_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space)
    fromKeyboard_ = true;
  return QDialog::eventFilter(watched, event);
}

void UserDialog::AddAliasNow() {
  QString alias = alias_->text().trimmed();
  if (alias.isEmpty()) return;
  bool listed = false;
  for (int i = 0; i < aliases_->count() && !listed; ++i)
    listed = aliases_->item(i)->text().compare(alias, Qt::CaseInsensitive) == 0;
  if (!listed) aliases_->addItem(alias);
  alias_->clear();
  alias_->setFocus();
  UpdateEnabling();
}

// The check gets the recipients on screen, including those not stored yet. A refusal leaves the
// list unchanged.
void UserDialog::AddRecipientNow() {
  if (newRecipient_->count() == 0) return;
  std::string address = Bytes(newRecipient_->currentText());
  if (std::string refusal = CheckAddRecipient(Texts(recipients_), address); !refusal.empty()) {
    RefuseInput(this, refusal, MessageIcon::Exclamation, newRecipient_);
    return;
  }
  recipients_->addItem(Latin1(address));
  UpdateEnabling();
}

UserForm UserDialog::Gather() const {
  UserForm f;
  for (const UserTextField& field : kUserTextFields)
    if (field.Rule != UserTextRule::kDomain) f.*field.Member = FieldText(findChild<QLineEdit*>(field.ObjectName));
  f.Domain = Bytes(domain_->currentText());
  f.UseGlobalPassword = globalPassword_->isChecked();
  f.AccessLevel = static_cast<std::int16_t>(std::max(0, accessLevel_->currentIndex()));
  f.AliasActive = aliasActive_->isChecked();
  f.Aliases = Texts(aliases_);
  f.AutoReplyAllowed = autoReply_->isChecked();
  f.UseForwarding = forwarding_->isChecked();
  f.DistributionActive = distribution_->isChecked();
  f.KeepMailboxClosed = keepClosed_->isChecked();
  f.Recipients = Texts(recipients_);
  return f;
}

QWidget* UserDialog::FieldOf(const std::string& refusal) const {
  if (StartsWith(refusal, "No domain") || StartsWith(refusal, "The 'Domain'")) return domain_;
  if (StartsWith(refusal, "There is already a 'Postmaster'") || StartsWith(refusal, "Illegal access"))
    return accessLevel_;
  if (StartsWith(refusal, "The Username") || StartsWith(refusal, ("The '" + std::string(kAccountCaption)).c_str()))
    return userName_;
  if (StartsWith(refusal, "The POP3 password")) return password_;
  if (StartsWith(refusal, "Your alias")) return alias_;
  if (StartsWith(refusal, "Forward address") || StartsWith(refusal, "The 'Forward address'")) return forward_;
  if (StartsWith(refusal, "Maximum number")) return newRecipient_;
  if (StartsWith(refusal, "Cannot add")) return nullptr;
  return mailName_;  // the e-mail name: empty, taken, reserved or not valid
}

bool UserDialog::Ok() {
  // A character the record cannot hold would be stored as "?".
  if (QLineEdit* field = UnstorableField(this)) {
    RefuseInput(this, NotStorableRefusal(FieldCaption(field)), MessageIcon::Exclamation, field);
    return false;
  }
  UserDb db;
  std::string refusal = StoreUser(db, Gather(), position_ == 0, position_);
  if (!refusal.empty()) {
    RefuseInput(this, refusal, StartsWith(refusal, "Cannot add") ? MessageIcon::Critical : MessageIcon::Exclamation,
                FieldOf(refusal));
    return false;
  }
  accept();
  return true;
}

UsersForm::UsersForm(QWidget* parent)
    : ListWindow("Users", {{"User/pop3 account:", 1660}, {"E-mail address:", 2140}, {"Accesslevel:", 1000}}, parent) {
  List()->setObjectName("UserList");
  // RunDialog calls Open without testing it, so it must hold a function from the start.
  Open = [](UserDialog& dialog) { dialog.exec(); };
  FillList();
}

void UsersForm::FillList() {
  BeginFill();
  UserDb db;
  for (const UserDb::Listed& l : db.ActiveEntries(false)) {
    UserRecord u = db.LoadDataRecord(l.Entry.TargetRecord);
    // The level is tested at both ends before it serves as an index; a value outside the table
    // leaves the column blank.
    std::string level = u.AccessLevel >= 0 && u.AccessLevel < static_cast<int>(kAccessLevelNames.size())
                            ? std::string(kAccessLevelNames[static_cast<std::size_t>(u.AccessLevel)])
                            : std::string();
    // The row carries the index position, not the number of the data record just read, because
    // LoadUserForm and DeleteUser are called with positions.
    AddRow({Latin1(u.UserName), Latin1(u.MailName + "@" + u.Domain), Latin1(level)}, l.Position, Latin1(u.UserName));
  }
  EndFill();
}

// The busy cursor covers only the building of the dialog, which reads the database. The inner
// scope must end before Open, or the cursor would stay busy while the user works. The list is
// refilled after Cancel too.
void UsersForm::RunDialog(std::int32_t position) {
  std::unique_ptr<UserDialog> dialog;
  {
    WaitCursor busy;
    dialog = std::make_unique<UserDialog>(position, this);
  }
  Open(*dialog);
  dialog.reset();
  FillList();
}

// The check comes before the dialog, so nobody fills in a form for a user that cannot be added.
void UsersForm::NewEntry() {
  if (std::string refusal = CheckCanAddUser(); !refusal.empty()) {
    RefuseInput(this, refusal, MessageIcon::Critical, nullptr);
    return;
  }
  RunDialog(0);
}

void UsersForm::EditEntry(std::int32_t position) { RunDialog(position); }

void UsersForm::DeleteEntry(std::int32_t position, const QString& name) {
  Beep();
  if (!AskYesNo(this, "You are about to delete '" + name + "'\nDo you wish to continue?")) return;
  UserDb db;
  DeleteUserAt(db, position);
  FillList();
}

}  // namespace ravenpost

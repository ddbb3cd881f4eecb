// Host list and host setup.
#include "ui/hostdialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/config.h"
#include "common/fieldcheck.h"
#include "common/fileio.h"
#include "common/logs.h"
#include "common/modemprofiles.h"
#include "common/settings.h"
#include "common/tables.h"
#include "admin/hostadmin.h"
#include "admin/useradmin.h"
#include "common/userdb.h"
#include "ui/dialogkit.h"
#include "ui/messages.h"
#include "ui/modemdialog.h"
#include "components/comcontrol.h"
#include "uucp/tapi.h"

namespace ravenpost {

namespace {

// A script bigger than this is no login script.
constexpr std::int64_t kMaxScriptBytes = 1024 * 1024;

// A reverse search from position 0 can match only at the very beginning, so this is a prefix test
// that does not scan the rest of the text.
bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// Entries go in table order, so a row's index in the box equals its index in the table. ShowHost
// and Gather exchange that index with the host record, not the text. The size is passed along
// because a string_view need not end in a zero byte.
template <std::size_t N>
void FillChoices(QComboBox* box, const std::array<std::string_view, N>& texts) {
  for (std::string_view t : texts) box->addItem(QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size())));
}

template <std::size_t N>
void FillNumbers(QComboBox* box, const std::array<int, N>& numbers) {
  for (int n : numbers) box->addItem(QString::number(n));
}

// An index outside the list, such as a negative one from a damaged record, falls back to the first
// entry instead of leaving the box without a selection.
void Select(QComboBox* box, int index) { box->setCurrentIndex(index >= 0 && index < box->count() ? index : 0); }

// Clamps before narrowing to 16 bits: 99999 in the five-digit port field becomes 32767 instead of
// wrapping to -31073.
std::int16_t Number16(const QLineEdit* field) {
  long long v = LeadingNumber(FieldText(field));
  return static_cast<std::int16_t>(std::clamp<long long>(v, -32768, 32767));
}

QString NumberText(long long v) { return QString::number(v); }

// A grid row: caption, field, and a control beside the field.
void AddGridRow(QGridLayout* grid, int row, const QString& caption, QWidget* field, QWidget* beside) {
  grid->addWidget(new QLabel(caption), row, 0);
  grid->addWidget(field, row, 1);
  grid->addWidget(beside, row, 2);
}

}  // namespace

void InstallationNotComplete(QWidget* parent) {
  Beep();
  ShowBox(parent, "Installation is not complete!\nYou have to restart Ravenpost and complete the setup!",
          MessageIcon::Exclamation);
}

QLineEdit* HostDialog::AddField(const char* name) {
  const HostTextField* f = HostTextFieldNamed(name);
  return AddNumberField(name, static_cast<int>(WindowWidth(*f)));
}

QLineEdit* HostDialog::AddNumberField(const char* name, int maxLength) {
  auto* field = new QLineEdit(this);
  field->setObjectName(name);
  field->setMaxLength(maxLength);
  return field;
}

// The search goes through all descendants, so it still finds a field after a tab page has become
// its parent. An unknown name gives null, and ShowHost and Gather use the result unchecked: pass
// only names given to AddField.
QLineEdit* HostDialog::Field(const char* name) const { return findChild<QLineEdit*>(name); }

namespace {

// The caption of a host text field as its label shows it.
QString CaptionOf(const char* objectName) { return QString(HostTextFieldNamed(objectName)->Caption) + ":"; }

void AddCaptionedRow(QFormLayout* form, QLineEdit* field) {
  form->addRow(CaptionOf(Bytes(field->objectName()).c_str()), field);
}

}  // namespace

HostDialog::HostDialog(std::int32_t position, bool firstInstallation, QWidget* parent)
    : QDialog(parent),
      position_(position),
      firstInstallation_(firstInstallation),
      tabs_(new QTabWidget(this)),
      activated_(new QCheckBox("Activated")),
      defaultDomain_(new QCheckBox("Default domain")),
      noActive_(new QCheckBox("Do not use active connection")),
      modem_(new QRadioButton("Modem")),
      tcp_(new QRadioButton("TCP/IP (RAS)")),
      phoneCaption_(new QLabel(CaptionOf("PhoneNumber"))),
      currentModem_(new QLabel),
      flowControl_(new QLabel),
      phonebook_(new QComboBox),
      protocol_(new QComboBox),
      packet_(new QComboBox),
      window_(new QComboBox),
      comPort_(new QComboBox),
      speed_(new QComboBox),
      parity_(new QComboBox),
      dataBits_(new QComboBox),
      stopBits_(new QComboBox),
      script_(new QPlainTextEdit),
      modemFrame_(new QGroupBox("Modem settings:")),
      tcpFrame_(new QGroupBox("Information for connecting via tcp/ip:")),
      telephonyFrame_(new QGroupBox("Current location:")),
      modemButton_(new QPushButton("&Modem...")),
      browse_(new QPushButton("...")),
      ok_(new QPushButton("&Ok")),
      cancel_(new QPushButton("&Cancel")),
      locationProperties_(new QPushButton("&Location properties...")),
      deviceProperties_(new QPushButton("&Device properties...")),
      location_(new QComboBox),
      device_(new QComboBox),
      telephony_(Process().OsVersionLevel >= 4.0f),
      tapi_(std::make_unique<TapiControl>()) {
  setObjectName("HostDialog");
  setWindowTitle(position == 0 ? "New host" : "Edit host");
  activated_->setObjectName("Activated");
  defaultDomain_->setObjectName("DefaultDomain");
  script_->setObjectName("Script");
  currentModem_->setObjectName("CurrentModem");
  flowControl_->setObjectName("FlowControl");
  location_->setObjectName("TapiLocation");
  device_->setObjectName("TapiDevice");
  modemButton_->setObjectName("ModemButton");

  tabs_->addTab(GeneralPage(), "General");
  tabs_->addTab(LoginPage(), "Login");
  tabs_->addTab(ScriptPage(), "Login script");
  tabs_->addTab(ConnectionPage(), "Connection");
  for (const HostTextField& f : kHostTextFields)
    if (f.Rule == HostTextRule::kSecret) Field(f.ObjectName)->setEchoMode(QLineEdit::Password);

  LayOutTabsAndButtons(this, tabs_, ok_, cancel_);
  ok_->setDefault(true);

  FillLists();
  ConnectButtons();

  HostDb db;
  HostForm form;
  if (position != 0) {
    form = LoadHostForm(db, position);
  } else {
    form = NewHostForm();
  }
  ShowHost(form);
  CentreOnScreen(this);
  Field("HostSetupName")->setFocus();
}

QWidget* HostDialog::GeneralPage() {
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
  QLineEdit* setup = AddField("HostSetupName");
  QLineEdit* domain = AddField("MailDomain");
  QLineEdit* phone = AddField("PhoneNumber");
  QLineEdit* retries = AddNumberField("CallRetries", 3);
  QLineEdit* retryTime = AddNumberField("RetryTime", 4);
  QLineEdit* dialTimeout = AddNumberField("DialTimeout", 3);
  for (QLineEdit* f : {retries, retryTime, dialTimeout}) f->setValidator(digits);
  auto* general = new QWidget;
  auto* g = new QGridLayout(general);
  AddGridRow(g, 0, CaptionOf("HostSetupName"), setup, activated_);
  AddGridRow(g, 1, CaptionOf("MailDomain"), domain, defaultDomain_);
  auto* connectTo = new QGroupBox("Connect to:");
  auto* c = new QGridLayout(connectTo);
  c->addWidget(phoneCaption_, 0, 0);
  c->addWidget(phone, 0, 1, 1, 3);
  c->addWidget(phonebook_, 0, 1, 1, 3);
  c->addWidget(new QLabel("Call retries:"), 1, 0);
  c->addWidget(retries, 1, 1);
  c->addWidget(new QLabel("Retry time:"), 2, 0);
  c->addWidget(retryTime, 2, 1);
  c->addWidget(new QLabel("seconds"), 2, 2);
  c->addWidget(new QLabel("Dial timeout:"), 3, 0);
  c->addWidget(dialTimeout, 3, 1);
  c->addWidget(new QLabel("seconds"), 3, 2);
  c->setColumnStretch(3, 1);
  auto* using_ = new QGroupBox("Using:");
  auto* u = new QVBoxLayout(using_);
  u->addWidget(modem_);
  u->addWidget(tcp_);
  u->addStretch(1);
  g->addWidget(connectTo, 2, 0, 1, 2);
  g->addWidget(using_, 2, 2);
  g->setRowStretch(3, 1);
  return general;
}

QWidget* HostDialog::LoginPage() {
  auto* login = new QWidget;
  auto* l = new QFormLayout(login);
  // The password fields take more than a record keeps of a scrambled
  // password, so "&Ok" can say the limit instead of the field stopping
  // without a word.
  for (const char* name :
       {"LoginName", "LoginPassword", "UucpLogin", "UucpPassword", "LocalUucpName", "RemoteUucpName"})
    AddCaptionedRow(l, AddField(name));
  return login;
}

QWidget* HostDialog::ScriptPage() {
  auto* scriptPage = new QWidget;
  auto* s = new QGridLayout(scriptPage);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  script_->setFont(fixed);
  script_->setLineWrapMode(QPlainTextEdit::NoWrap);
  script_->setTabChangesFocus(false);  // TAB is typed into the script
  s->addWidget(script_, 0, 0, 1, 3);
  s->addWidget(new QLabel(CaptionOf("ScriptFileName")), 1, 0);
  s->addWidget(AddField("ScriptFileName"), 1, 1);
  s->addWidget(browse_, 1, 2);
  browse_->setObjectName("Browse");
  return scriptPage;
}

QWidget* HostDialog::ConnectionPage() {
  auto* connection = new QWidget;
  auto* k = new QVBoxLayout(connection);
  auto* uucp = new QGroupBox("Uucp settings:");
  auto* us = new QHBoxLayout(uucp);
  for (auto [caption, box] :
       {std::pair{"Protocol:", protocol_}, std::pair{"Packet size:", packet_}, std::pair{"Windows:", window_}}) {
    us->addWidget(new QLabel(caption));
    us->addWidget(box);
  }
  us->addStretch(1);
  k->addWidget(uucp);
  k->addWidget(ModemSettings());
  auto* tl = new QGridLayout(telephonyFrame_);
  AddGridRow(tl, 0, "Select location:", location_, locationProperties_);
  AddGridRow(tl, 1, "Connect using:", device_, deviceProperties_);
  tl->setColumnStretch(1, 1);
  k->addWidget(telephonyFrame_);
  k->addWidget(TcpSettings());
  k->addStretch(1);
  return connection;
}

QGroupBox* HostDialog::ModemSettings() {
  auto* m = new QGridLayout(modemFrame_);
  m->addWidget(new QLabel("Current modem:"), 0, 0);
  m->addWidget(currentModem_, 0, 1, 1, 2);
  m->addWidget(modemButton_, 0, 3);
  m->addWidget(new QLabel("Comport:"), 1, 0);
  m->addWidget(comPort_, 1, 1);
  m->addWidget(new QLabel("Connectspeed:"), 1, 2);
  m->addWidget(speed_, 1, 3);
  m->addWidget(new QLabel("Parity:"), 2, 0);
  m->addWidget(parity_, 2, 1);
  m->addWidget(new QLabel("Data bits:"), 2, 2);
  m->addWidget(dataBits_, 2, 3);
  m->addWidget(new QLabel("Stop bits:"), 3, 2);
  m->addWidget(stopBits_, 3, 3);
  m->addWidget(new QLabel(CaptionOf("InitString")), 4, 0);
  QLineEdit* initString = AddField("InitString");
  m->addWidget(initString, 4, 1, 1, 3);
  // Derived, not stored: the port follows what the modem's strings ask for.
  m->addWidget(new QLabel("Flow control:"), 5, 0);
  m->addWidget(flowControl_, 5, 1, 1, 3);
  flowControl_->setToolTip("The port uses the flow control the modem strings switch on (&K3, \\Q3, &H3 ...)");
  connect(initString, &QLineEdit::textChanged, this, [this] { ShowFlowControl(); });
  return modemFrame_;
}

QGroupBox* HostDialog::TcpSettings() {
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
  auto* t = new QFormLayout(tcpFrame_);
  AddCaptionedRow(t, AddField("TcpHost"));
  // Five digits: a port above 9999 that ravenpostctl stored must survive.
  QLineEdit* port = AddNumberField("UucpPort", 5);
  QLineEdit* lookup = AddNumberField("HostLookupTimeout", 4);
  for (QLineEdit* f : {port, lookup}) f->setValidator(digits);
  t->addRow("UUCP - port:", port);
  auto* lookupRow = new QHBoxLayout;
  lookupRow->addWidget(lookup);
  lookupRow->addWidget(new QLabel("seconds"));
  lookupRow->addStretch(1);
  t->addRow("Host lookup timeout:", lookupRow);
  AddCaptionedRow(t, AddField("RasUser"));
  AddCaptionedRow(t, AddField("RasPassword"));
  t->addRow(noActive_);
  return tcpFrame_;
}

void HostDialog::FillLists() {
  protocol_->addItem("g");
  for (int i = 1; i <= 16; ++i) comPort_->addItem("COM" + QString::number(i) + ":");
  FillChoices(parity_, kParities);
  FillChoices(dataBits_, kDataBits);
  FillChoices(stopBits_, kStopBits);
  FillNumbers(window_, kWindowSizes);
  FillNumbers(packet_, kPacketSizes);
}

void HostDialog::ConnectButtons() {
  connect(ok_, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
  connect(modem_, &QRadioButton::clicked, this, [this] { UseTcp(false); });
  connect(tcp_, &QRadioButton::clicked, this, [this] { UseTcp(true); });
  connect(browse_, &QPushButton::clicked, this, [this] { BrowseScript(); });
  connect(modemButton_, &QPushButton::clicked, this, [this] { ChooseModemNow(); });
  connect(location_, &QComboBox::activated, this, [this] { tapi_->SetLocation(Bytes(location_->currentText())); });
  connect(device_, &QComboBox::activated, this, [this] { tapi_->SelectDevice(Bytes(device_->currentText())); });
  connect(locationProperties_, &QPushButton::clicked, this, [this] {
    if (ShowLocationProperties) ShowLocationProperties();
    FillLocations();
  });
  connect(deviceProperties_, &QPushButton::clicked, this, [this] {
    if (ShowDeviceProperties) ShowDeviceProperties();
  });
  ShowLocationProperties = [this] {
    ShowBox(this,
            Latin1("Location: " + tapi_->CurrentLocation() +
                   "\nNumbers are dialled as entered: no area code or outside line prefix is added."),
            MessageIcon::Information);
  };
  ShowDeviceProperties = [this] {
    const std::string device = tapi_->CurrentDevice();
    const std::string number = device.size() > 3 ? device.substr(3) : "1";
    ShowBox(this,
            Latin1(device + ": " + ComDevicePath(std::atoi(number.c_str())) + "\nThe device is the setting ComDevice" +
                   number + " (ravenpostctl set ComDevice" + number + " /dev/...)."),
            MessageIcon::Information);
  };
  ChooseModem = [this](HostRecord& host) { return ModemForm(host, this).exec() == QDialog::Accepted; };
  ChooseScriptFile = [this] {
    return QFileDialog::getOpenFileName(this, "Load script", Latin1(Settings().HostSpoolDir),
                                        "Script files(*.scp);;All files(*.*)");
  };
}

// Defined here because the header only declares TapiControl, and unique_ptr needs the complete
// type to delete it.
HostDialog::~HostDialog() = default;

// Rebuilds the list from the telephony layer and selects the layer's current location by its text.
// A current location missing from the list shows as the first entry, without a change in the
// layer.
void HostDialog::FillLocations() {
  location_->clear();
  for (const std::string& name : tapi_->Locations()) location_->addItem(Latin1(name));
  const int at = location_->findText(Latin1(tapi_->CurrentLocation()));
  location_->setCurrentIndex(at >= 0 ? at : 0);
}

void HostDialog::ShowHost(const HostForm& form) {
  host_ = form.Host;
  const HostRecord& h = form.Host;
  for (const HostTextField& f : kHostTextFields)
    if (f.ObjectName != nullptr) Field(f.ObjectName)->setText(Latin1(h.*f.Member));
  Field("CallRetries")->setText(NumberText(h.CallRetries));
  Field("RetryTime")->setText(NumberText(h.RetryTime));
  Field("DialTimeout")->setText(NumberText(h.DialTimeout));
  Field("UucpPort")->setText(NumberText(h.UucpPort));
  Field("HostLookupTimeout")->setText(NumberText(h.HostLookupTimeout));
  activated_->setChecked(h.Activated != 0);
  defaultDomain_->setChecked(h.DefaultDomain != 0);
  noActive_->setChecked(FlagUpToOne(h.NoActiveConnection) && h.NoActiveConnection != 0);
  Select(protocol_, h.UucpProtocol);
  Select(packet_, h.PacketSizeIndex);
  Select(window_, h.WindowSizeIndex);
  Select(comPort_, h.ComPortIndex);
  Select(parity_, h.ParityIndex);
  Select(dataBits_, h.DataBitsIndex);
  Select(stopBits_, h.StopBitsIndex);
  FillSpeeds(h.ModemMaxSpeed, h.SpeedIndex);
  currentModem_->setText(Latin1(h.ModemMake + " " + h.ModemModel));
  ShowFlowControl();
  if (telephony_) {
    device_->clear();
    for (const std::string& name : tapi_->Devices()) device_->addItem(Latin1(name));
    // The stored device; without one the host's own port, as a call
    // dials it, else the first device. A stored device that is not there
    // now selects nothing and stays as it is.
    const std::string stored = Trim(h.TapiDevice);
    if (stored.empty()) {
      if (!tapi_->SelectDevice("COM" + std::to_string(h.ComPortIndex + 1)) && device_->count() > 0)
        tapi_->SelectDevice(Bytes(device_->itemText(0)));
      device_->setCurrentIndex(device_->findText(Latin1(tapi_->CurrentDevice())));
    } else {
      device_->setCurrentIndex(tapi_->SelectDevice(stored) ? device_->findText(Latin1(tapi_->CurrentDevice())) : -1);
    }
    if (!Trim(h.TapiLocation).empty()) tapi_->SetLocation(h.TapiLocation);
    FillLocations();
  }
  const bool tcp = ConnectKindOf(h) == ConnectKind::TcpIp;
  modem_->setChecked(!tcp);
  tcp_->setChecked(tcp);
  UseTcp(tcp);
  if (tcp && h.RasEntryIndex >= 0 && h.RasEntryIndex < phonebook_->count())
    phonebook_->setCurrentIndex(h.RasEntryIndex);
  if (!Trim(h.ScriptFileName).empty()) scriptLoaded_ = LoadScript(JoinPath(Settings().HostSpoolDir, h.ScriptFileName));
  CursorsToEnd(this);
}

// Lists the speeds up to the modem's limit; 0 means no limit. The loop stops at the first speed
// above the limit, so kSpeeds has to be in ascending order. Unlike Select, an index out of range
// picks the last entry, the fastest one allowed: with five speeds listed, a stored 7 selects index
// 4.
void HostDialog::FillSpeeds(std::int32_t maxSpeed, int select) {
  speed_->clear();
  for (std::string_view s : kSpeeds) {
    if (maxSpeed != 0 && LeadingNumber(s) > maxSpeed) break;
    speed_->addItem(QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())));
  }
  // A limit below the lowest speed leaves the list empty, with nothing to select.
  if (speed_->count() == 0) return;
  speed_->setCurrentIndex(select >= 0 && select < speed_->count() ? select : speed_->count() - 1);
}

// Switches the Connection tab and the phone row between the two kinds of host. Exactly one of the
// three frames is visible: the TCP frame for TCP/IP, else the telephony frame if telephony_ is
// set, else the modem frame. Gather follows the same conditions, so change both together.
void HostDialog::UseTcp(bool tcp) {
  modemFrame_->setVisible(!tcp && !telephony_);
  telephonyFrame_->setVisible(!tcp && telephony_);
  tcpFrame_->setVisible(tcp);
  Field("PhoneNumber")->setVisible(!tcp);
  phonebook_->setVisible(tcp);
  phoneCaption_->setText(tcp ? "Remote access entry:" : "Phone no:");
  if (tcp) {
    phonebook_->clear();
    // The entries are read anew on each switch to TCP/IP, which also puts the selection back on
    // the first one.
    for (const std::string& entry : PhonebookEntries()) phonebook_->addItem(Latin1(entry));
    if (phonebook_->count() > 0) phonebook_->setCurrentIndex(0);
  }
}

bool HostDialog::LoadScript(const std::string& path) {
  try {
    File file(path, File::Mode::ReadThroughLink);
    if (file.Length() > kMaxScriptBytes) throw FileError(kErrPathAccess, "The script file is too big");
    std::string bytes = file.ReadAt(0, static_cast<std::size_t>(file.Length()));
    std::string lines;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
      lines += bytes[i] == '\r' ? '\n' : bytes[i];
    }
    script_->setPlainText(Latin1(lines));
    return true;
  } catch (const FileError& e) {
    ReportError(e.number(), "Cannot load script file", e.what(), "Ravenpost continues after OK");
    if (!Process().SilentMode) ShowBox(this, "Cannot load scriptfile!", MessageIcon::Exclamation);
    return false;
  }
}

// Loads a script the user picks. A cancelled choice or a failed load returns early, so the file
// name and scriptLoaded_ change only together with the editor's text.
void HostDialog::BrowseScript() {
  QString chosen = ChooseScriptFile ? ChooseScriptFile() : QString();
  if (chosen.isEmpty()) return;
  if (!LoadScript(chosen.toLocal8Bit().toStdString())) return;
  scriptLoaded_ = true;
  // Only the last part of the path is kept, because ShowHost joins this name to the spool folder:
  // /tmp/login.scp gives login.scp. The text itself travels in ScriptText of the form.
  Field("ScriptFileName")->setText(QFileInfo(chosen).fileName());
}

void HostDialog::ShowFlowControl() {
  HostRecord h = host_;
  h.InitString = FieldText(Field("InitString"));
  flowControl_->setText(FlowControlText(AsksHardwareFlowControl(h)));
}

void HostDialog::ChooseModemNow() {
  if (!ChooseModem) return;
  HostRecord chosen = host_;
  if (!ChooseModem(chosen)) return;
  host_ = chosen;
  Field("InitString")->setText(Latin1(chosen.InitString));
  currentModem_->setText(Latin1(chosen.ModemMake + " " + chosen.ModemModel));
  ShowFlowControl();
  FillSpeeds(chosen.ModemMaxSpeed, speed_->currentIndex());
}

HostForm HostDialog::Gather() const {
  HostForm f;
  HostRecord& h = f.Host;
  h = host_;
  for (const HostTextField& field : kHostTextFields)
    if (field.ObjectName != nullptr) h.*field.Member = FieldText(Field(field.ObjectName));
  h.CallRetries = Number16(Field("CallRetries"));
  h.RetryTime = Number16(Field("RetryTime"));
  h.DialTimeout = Number16(Field("DialTimeout"));
  h.UucpPort = Number16(Field("UucpPort"));
  h.HostLookupTimeout = Number16(Field("HostLookupTimeout"));
  h.Activated = activated_->isChecked() ? 1 : 0;
  h.DefaultDomain = defaultDomain_->isChecked() ? 1 : 0;
  h.NoActiveConnection = noActive_->isChecked() ? 1 : 0;
  SetConnectKind(h, tcp_->isChecked() ? ConnectKind::TcpIp : ConnectKind::Modem);
  h.UucpProtocol = static_cast<std::int16_t>(std::max(0, protocol_->currentIndex()));
  h.PacketSizeIndex = static_cast<std::int16_t>(std::max(0, packet_->currentIndex()));
  h.WindowSizeIndex = static_cast<std::int16_t>(std::max(0, window_->currentIndex()));
  h.ComPortIndex = static_cast<std::int16_t>(std::max(0, comPort_->currentIndex()));
  h.SpeedIndex = static_cast<std::int16_t>(std::max(0, speed_->currentIndex()));
  h.ParityIndex = static_cast<std::int16_t>(std::max(0, parity_->currentIndex()));
  h.DataBitsIndex = static_cast<std::int16_t>(std::max(0, dataBits_->currentIndex()));
  h.StopBitsIndex = static_cast<std::int16_t>(std::max(0, stopBits_->currentIndex()));
  // The phonebook counts only while it is shown; shown without a choice,
  // the entry stays and its position is -1.
  if (tcp_->isChecked()) {
    if (phonebook_->currentIndex() >= 0) h.RasEntry = Bytes(phonebook_->currentText());
    h.RasEntryIndex = static_cast<std::int16_t>(std::max(-1, phonebook_->currentIndex()));
  }
  // The telephony choices count only while their frame is shown.
  if (telephony_ && !tcp_->isChecked()) {
    if (location_->currentIndex() >= 0) h.TapiLocation = Bytes(location_->currentText());
    if (device_->currentIndex() >= 0) h.TapiDevice = Bytes(device_->currentText());
  }
  f.ScriptText = Bytes(script_->toPlainText());
  // A script that could not be read is not overwritten unless edited.
  f.HasScriptText = scriptLoaded_ || script_->document()->isModified();
  return f;
}

QWidget* HostDialog::FieldOf(const std::string& refusal) const {
  if (StartsWith(refusal, "You must enter a 'setup'") || StartsWith(refusal, "The selected 'Host setup"))
    return Field("HostSetupName");
  if (StartsWith(refusal, "You must enter a 'Maildomain'")) return Field("MailDomain");
  if (StartsWith(refusal, "There is already a default")) return defaultDomain_;
  if (refusal.find("'Remote hostname'") != std::string::npos) return Field("RemoteUucpName");
  if (StartsWith(refusal, "Script filename") || StartsWith(refusal, "Illegal filename")) return Field("ScriptFileName");
  if (StartsWith(refusal, "The remote access password")) return Field("RasPassword");
  if (StartsWith(refusal, "The password")) return Field("LoginPassword");
  if (StartsWith(refusal, "Illegal window")) return window_;
  // The checks of typed texts name the field by its caption.
  for (QLineEdit* field : findChildren<QLineEdit*>())
    if (StartsWith(refusal, ("The '" + FieldCaption(field) + "'").c_str())) return field;
  if (refusal.find("control characters") != std::string::npos) {
    if (StartsWith(refusal, "The 'Phone no'")) return Field("PhoneNumber");
    if (StartsWith(refusal, "The 'Modem initialization'")) return Field("InitString");
    return modemButton_;  // the other strings come with the chosen modem
  }
  return nullptr;
}

bool HostDialog::Ok() {
  // What would not be stored as typed: a character outside the records'
  // set, a port beyond the record's 16 bits.
  QLineEdit* unstorable = UnstorableField(this);
  QWidget* field = unstorable;
  std::string typed = unstorable != nullptr ? NotStorableRefusal(FieldCaption(unstorable)) : std::string();
  if (typed.empty() && !Latin1Only(script_->toPlainText())) {
    field = script_;
    typed = NotStorableRefusal("Login script");
  }
  if (typed.empty() && tcp_->isChecked()) {
    field = Field("UucpPort");
    typed = CheckUucpPort(FieldText(Field("UucpPort")));
  }
  if (!typed.empty()) {
    RefuseInput(this, typed, MessageIcon::Exclamation, field);
    return false;
  }
  HostDb db;
  HostForm form = Gather();
  std::string notice;
  std::string refusal = StoreHost(db, form, position_ == 0, position_, false, &notice);
  if (refusal == kRemoteChangeQuestion) {
    Beep();
    if (!AskYesNo(this, refusal, MessageIcon::Critical)) return false;
    refusal = StoreHost(db, form, false, position_, true, &notice);
  }
  if (!refusal.empty()) {
    bool critical = StartsWith(refusal, "You must") || StartsWith(refusal, "Script filename") ||
                    StartsWith(refusal, "Illegal filename");
    RefuseInput(this, refusal, critical ? MessageIcon::Critical : MessageIcon::Exclamation, FieldOf(refusal));
    return false;
  }
  if (!notice.empty()) ShowBox(this, Latin1(notice), MessageIcon::Exclamation);
  QDialog::accept();
  return true;
}

void HostDialog::Cancel() { reject(); }

// QDialog also calls this for the Escape key and the window's close button, so the installation
// message appears for these as well as for &Cancel.
void HostDialog::reject() {
  if (firstInstallation_) InstallationNotComplete(this);
  QDialog::reject();
}

// Open gets its default here and can be replaced later, as RunDialog calls it only when a dialog
// is needed. The list is filled at once, so the window starts with the stored hosts.
HostsForm::HostsForm(QWidget* parent)
    : ListWindow("Hosts", {{"Setup name:", 1900}, {"Domain:", 2450}, {"Active:", 600}}, parent) {
  List()->setObjectName("HostList");
  Open = [](HostDialog& dialog) { dialog.exec(); };
  FillList();
}

// Reads the hosts through a new HostDb on each call, so the rows show what is stored now. Each row
// carries the host's position, the number by which RunDialog and DeleteHostAt address it.
void HostsForm::FillList() {
  BeginFill();
  HostDb db;
  for (const HostDb::Listed& l : db.HostList())
    AddRow({Latin1(l.Entry.HostSetupName), Latin1(l.Entry.MailDomain), l.Entry.Activated != 0 ? "Yes" : "No"},
           l.Position, Latin1(l.Entry.HostSetupName));
  EndFill();
}

// The wait cursor covers the constructor, which loads the host, its script and the telephony
// lists. It is restored before Open, or the modal dialog would run under it. The list is filled
// again whether the dialog was accepted or cancelled.
void HostsForm::RunDialog(std::int32_t position) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  HostDialog dialog(position, false, this);
  QApplication::restoreOverrideCursor();
  Open(dialog);
  FillList();
}

// Position 0 makes the dialog start with a new host instead of loading one.
void HostsForm::NewEntry() { RunDialog(0); }

void HostsForm::EditEntry(std::int32_t position) { RunDialog(position); }

// The name serves only the question; the host is deleted by its position. For a setup called
// "office line" the question says 'office', while a name without a blank is shown whole. Unless
// the answer is yes, the method returns before it opens the database.
void HostsForm::DeleteEntry(std::int32_t position, const QString& name) {
  // The question names the setup up to its first blank.
  QString first = name.left(name.indexOf(' ') < 0 ? name.size() : name.indexOf(' '));
  Beep();
  if (!AskYesNo(this, "You are about to delete '" + Bytes(first) + "' \r\nDo you wish to continue?",
                MessageIcon::Exclamation))
    return;
  HostDb db;
  DeleteHostAt(db, position);
  FillList();
}

}  // namespace ravenpost

// The host list "Hosts" and the tabbed host setup ("New host" / "Edit
// host") with its login script editor. "&Ok" is StoreHost of
// admin/hostadmin, the routine ravenpostctl host add/edit calls.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>

#include "admin/hostadmin.h"
#include "ui/dialogkit.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace ravenpost {

class TapiControl;

class HostDialog : public QDialog {
 public:
  // `position` 0: a new host; else the index entry of the host edited.
  // `firstInstallation`: "&Cancel" says the installation is not complete
  // (the first installation then ends the program).
  HostDialog(std::int32_t position, bool firstInstallation = false, QWidget* parent = nullptr);
  ~HostDialog() override;

  bool Ok();
  void Cancel();
  // The browse button; `ChooseScriptFile` stands for the open-file dialog
  // (empty: cancelled).
  void BrowseScript();
  std::function<QString()> ChooseScriptFile;
  // "&Modem...": the modem selection window; `ChooseModem` runs it on the
  // host's modem fields and tells whether "&Ok" was chosen.
  void ChooseModemNow();
  std::function<bool(HostRecord&)> ChooseModem;
  // The telephony frame's property buttons: the layer's location and
  // device properties (an information box unless replaced).
  std::function<void()> ShowLocationProperties, ShowDeviceProperties;

  QTabWidget* Tabs() const { return tabs_; }
  QLineEdit* Field(const char* name) const;  // by object name
  QCheckBox* Activated() const { return activated_; }
  QCheckBox* DefaultDomain() const { return defaultDomain_; }
  QRadioButton* UsingModem() const { return modem_; }
  QRadioButton* UsingTcp() const { return tcp_; }
  QLabel* PhoneCaption() const { return phoneCaption_; }
  QComboBox* Phonebook() const { return phonebook_; }
  QPlainTextEdit* ScriptEditor() const { return script_; }
  QComboBox* Protocol() const { return protocol_; }
  QComboBox* PacketSize() const { return packet_; }
  QComboBox* WindowSize() const { return window_; }
  QComboBox* ComPort() const { return comPort_; }
  QComboBox* Speed() const { return speed_; }
  QComboBox* Parity() const { return parity_; }
  QComboBox* DataBits() const { return dataBits_; }
  QComboBox* StopBits() const { return stopBits_; }
  QLabel* CurrentModem() const { return currentModem_; }
  // The flow control the port is opened with, from the modem's strings.
  QLabel* FlowControl() const { return flowControl_; }
  QGroupBox* ModemFrame() const { return modemFrame_; }
  QGroupBox* TcpFrame() const { return tcpFrame_; }
  // The telephony frame, shown for a modem host from OsVersionLevel 4 on.
  QGroupBox* TelephonyFrame() const { return telephonyFrame_; }
  QComboBox* Location() const { return location_; }
  QComboBox* Device() const { return device_; }
  QPushButton* LocationPropertiesButton() const { return locationProperties_; }
  QPushButton* DevicePropertiesButton() const { return deviceProperties_; }
  QCheckBox* NoActiveConnection() const { return noActive_; }
  QPushButton* ModemButton() const { return modemButton_; }
  QPushButton* BrowseButton() const { return browse_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 protected:
  void reject() override;

 private:
  // A text field of the host table; a number field with its width.
  QLineEdit* AddField(const char* name);
  QLineEdit* AddNumberField(const char* name, int maxLength);
  // The tab pages and what the window does besides.
  QWidget* GeneralPage();
  QWidget* LoginPage();
  QWidget* ScriptPage();
  QWidget* ConnectionPage();
  QGroupBox* ModemSettings();
  QGroupBox* TcpSettings();
  void FillLists();
  void ConnectButtons();
  void ShowHost(const HostForm& form);
  void UseTcp(bool tcp);
  void FillLocations();
  void FillSpeeds(std::int32_t maxSpeed, int select);
  void ShowFlowControl();
  bool LoadScript(const std::string& path);
  HostForm Gather() const;
  QWidget* FieldOf(const std::string& refusal) const;

  std::int32_t position_;
  bool firstInstallation_;
  HostRecord host_;  // what the window does not show: modem fields, spool folder
  bool scriptLoaded_ = true;
  QTabWidget* tabs_;
  QCheckBox *activated_, *defaultDomain_, *noActive_;
  QRadioButton *modem_, *tcp_;
  QLabel *phoneCaption_, *currentModem_, *flowControl_;
  QComboBox *phonebook_, *protocol_, *packet_, *window_, *comPort_, *speed_, *parity_, *dataBits_, *stopBits_;
  QPlainTextEdit* script_;
  QGroupBox *modemFrame_, *tcpFrame_, *telephonyFrame_;
  QPushButton *modemButton_, *browse_, *ok_, *cancel_, *locationProperties_, *deviceProperties_;
  QComboBox *location_, *device_;
  // The dialog's own telephony layer: browsing its locations and devices
  // changes nothing outside the window.
  bool telephony_;
  std::unique_ptr<TapiControl> tapi_;
};

class HostsForm : public ListWindow {
 public:
  explicit HostsForm(QWidget* parent = nullptr);
  void FillList();
  // Runs the host setup (modal); tests replace it to drive the dialog.
  std::function<void(HostDialog&)> Open;

 protected:
  void NewEntry() override;
  void EditEntry(std::int32_t position) override;
  void DeleteEntry(std::int32_t position, const QString& name) override;

 private:
  void RunDialog(std::int32_t position);
};

// "Installation is not complete!": a cancelled first installation.
void InstallationNotComplete(QWidget* parent);

}  // namespace ravenpost

// "System setup": the system-wide settings and the reserved names. "&Ok"
// is StoreSystemSetup of admin/systemadmin.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace ravenpost {

class SystemSetupDialog : public QDialog {
 public:
  // `firstInstallation`: "&Cancel" says the installation is not complete.
  explicit SystemSetupDialog(bool firstInstallation = false, QWidget* parent = nullptr);

  bool Ok();
  void AddName();
  void RemoveName();

  QTabWidget* Tabs() const { return tabs_; }
  QLineEdit* Field(const char* name) const;  // by object name
  QCheckBox* Box(const char* name) const;    // by object name
  QListWidget* ReservedList() const { return reserved_; }
  QPushButton* AddButton() const { return add_; }
  QPushButton* RemoveButton() const { return remove_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 protected:
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* AddField(const char* name, int maxLength, bool masked = false);
  QCheckBox* AddBox(const char* name, const char* caption);
  // The tab pages, the settings shown and the wiring of the controls.
  QWidget* GeneralPage();
  QWidget* LoggingPage();
  QWidget* ReservedPage();
  void ShowSettings();
  void ConnectControls();
  void UpdateEnabling();

  bool firstInstallation_;
  QTabWidget* tabs_;
  QListWidget* reserved_;
  QPushButton *add_, *remove_, *ok_, *cancel_;
};

}  // namespace ravenpost

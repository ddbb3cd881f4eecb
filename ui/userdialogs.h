// The user list "Users" and the tabbed user dialog ("New user" / "Edit
// user"). The dialog's "&Ok" is StoreUser of admin/useradmin, the routine
// ravenpostctl user add/edit calls; the windows only gather the input.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

#include "admin/useradmin.h"
#include "ui/dialogkit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace ravenpost {

class UserDialog : public QDialog {
 public:
  // `position` 0: a new user; else the own index entry of the user edited.
  UserDialog(std::int32_t position, QWidget* parent = nullptr);

  // "&Ok": the checks and the store; false (the dialog stays open) when a
  // check refused.
  bool Ok();

  QTabWidget* Tabs() const { return tabs_; }
  QLineEdit* UserNameField() const { return userName_; }
  QLineEdit* MailNameField() const { return mailName_; }
  QLineEdit* PasswordField() const { return password_; }
  QLabel* PasswordCaption() const { return passwordCaption_; }
  QCheckBox* GlobalPassword() const { return globalPassword_; }
  QComboBox* AccessLevel() const { return accessLevel_; }
  QComboBox* Domain() const { return domain_; }
  QCheckBox* AliasActive() const { return aliasActive_; }
  QLineEdit* AliasField() const { return alias_; }
  QPushButton* AddAlias() const { return addAlias_; }
  QPushButton* RemoveAlias() const { return removeAlias_; }
  QListWidget* Aliases() const { return aliases_; }
  QCheckBox* AutoReply() const { return autoReply_; }
  QCheckBox* Forwarding() const { return forwarding_; }
  QLineEdit* ForwardField() const { return forward_; }
  QLabel* ForwardCaption() const { return forwardCaption_; }
  QCheckBox* Distribution() const { return distribution_; }
  QCheckBox* KeepClosed() const { return keepClosed_; }
  QComboBox* NewRecipient() const { return newRecipient_; }
  QPushButton* AddRecipient() const { return addRecipient_; }
  QPushButton* RemoveRecipient() const { return removeRecipient_; }
  QListWidget* Recipients() const { return recipients_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

  void AddAliasNow();
  void AddRecipientNow();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The tab pages and the wiring of the controls.
  QWidget* GeneralPage();
  QWidget* AliasPage();
  QWidget* AutoreplyPage();
  QWidget* ForwardPage();
  QWidget* DistributionPage();
  void ConnectControls();
  void Fill(const UserForm& form, std::int32_t ownRecord);
  void UpdateEnabling();
  UserForm Gather() const;
  QWidget* FieldOf(const std::string& refusal) const;

  std::int32_t position_;
  bool fromKeyboard_ = false;  // "Use forwarding" ticked with the space bar
  QTabWidget* tabs_;
  QLineEdit *userName_, *mailName_, *password_, *alias_, *forward_;
  QLabel *passwordCaption_, *forwardCaption_;
  QCheckBox *globalPassword_, *aliasActive_, *autoReply_, *forwarding_, *distribution_, *keepClosed_;
  QComboBox *accessLevel_, *domain_, *newRecipient_;
  QPushButton *addAlias_, *removeAlias_, *addRecipient_, *removeRecipient_, *ok_, *cancel_;
  QListWidget *aliases_, *recipients_;
};

class UsersForm : public ListWindow {
 public:
  explicit UsersForm(QWidget* parent = nullptr);
  void FillList();
  // Runs the user dialog (modal); tests replace it to drive the dialog.
  std::function<void(UserDialog&)> Open;

 protected:
  void NewEntry() override;
  void EditEntry(std::int32_t position) override;
  void DeleteEntry(std::int32_t position, const QString& name) override;

 private:
  void RunDialog(std::int32_t position);
};

}  // namespace ravenpost

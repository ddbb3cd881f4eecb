// `ModemForm`, "Modem selection": makes and models of MODEMS.DAT; "&Ok"
// (or a double click on a model) fills the host's modem fields through
// ApplyModemProfile, "&Cancel" leaves them alone.
#pragma once

#include <QDialog>

#include <string>

#include "common/hostdb.h"
#include "common/modemprofiles.h"

class QListWidget;
class QPushButton;

namespace ravenpost {

class ModemForm : public QDialog {
 public:
  // `path`: the profile file (default: where the programs find it).
  ModemForm(HostRecord& host, QWidget* parent = nullptr, const std::string& path = ModemFilePath());

  bool Ok();
  QListWidget* Makes() const { return makes_; }    // `List1`
  QListWidget* Models() const { return models_; }  // `List2`
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  void ShowModels();

  HostRecord& host_;
  ModemProfiles profiles_;
  QListWidget *makes_, *models_;
  QPushButton *ok_, *cancel_;
};

}  // namespace ravenpost

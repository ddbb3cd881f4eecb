// Modem selection.
#include "ui/modemdialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "common/logs.h"
#include "ui/dialogkit.h"
#include "ui/messages.h"

namespace ravenpost {

ModemForm::ModemForm(HostRecord& host, QWidget* parent, const std::string& path)
    : QDialog(parent),
      host_(host),
      makes_(new QListWidget),
      models_(new QListWidget),
      ok_(new QPushButton("&Ok")),
      cancel_(new QPushButton("&Cancel")) {
  setObjectName("ModemForm");
  setWindowTitle("Modem selection");
  makes_->setObjectName("List1");
  models_->setObjectName("List2");
  auto* lists = new QGridLayout;
  lists->addWidget(new QLabel("Make:"), 0, 0);
  lists->addWidget(new QLabel("Model:"), 0, 1);
  lists->addWidget(makes_, 1, 0);
  lists->addWidget(models_, 1, 1);
  lists->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(lists, 1);
  layout->addLayout(buttons);
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(makes_, &QListWidget::currentRowChanged, this, [this] { ShowModels(); });
  connect(models_, &QListWidget::itemDoubleClicked, this, [this] { Ok(); });

  {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    profiles_ = LoadModemProfiles(path);  // `LoadModemData`
    QApplication::restoreOverrideCursor();
  }
  if (!profiles_.Error.empty())
    ReportError(kErrPathAccess, "Proc:LoadModemData", profiles_.Error, "Ravenpost continues...");
  // The lists keep the order of the profiles (sorted ignoring case), so
  // the positions stored in the host stay theirs.
  for (const std::string& make : profiles_.MakeNames()) makes_->addItem(Latin1(make));
  if (host.ModemMakeIndex >= 0 && host.ModemMakeIndex < makes_->count()) {
    makes_->setCurrentRow(host.ModemMakeIndex);
    if (host.ModemModelIndex >= 0 && host.ModemModelIndex < models_->count())
      models_->setCurrentRow(host.ModemModelIndex);
  }
  resize(520, 320);
  CentreOnScreen(this);
  makes_->setFocus();
}

void ModemForm::ShowModels() {
  models_->clear();
  if (makes_->currentItem() == nullptr) return;
  for (const std::string& model : profiles_.Models(Bytes(makes_->currentItem()->text())))
    models_->addItem(Latin1(model));
  if (models_->count() > 0) models_->setCurrentRow(0);
}

bool ModemForm::Ok() {
  if (makes_->currentItem() == nullptr || models_->currentItem() == nullptr) {
    reject();  // nothing chosen: nothing to copy
    return false;
  }
  // The lookup goes by name, converted back to the bytes of the profile. If it fails, the dialog
  // stays open.
  if (!ApplyModemProfile(profiles_, Bytes(makes_->currentItem()->text()), Bytes(models_->currentItem()->text()), host_))
    return false;
  accept();
  return true;
}

}  // namespace ravenpost

// The first installation.
#include "ui/firstrun.h"

#include <QApplication>
#include <QMessageBox>

#include "common/config.h"
#include "common/logs.h"
#include "common/reserved.h"
#include "common/settings.h"
#include "common/setup.h"
#include "ui/dialogkit.h"
#include "ui/hostdialogs.h"
#include "ui/messages.h"
#include "ui/systemdialogs.h"
#include "ui/userdialogs.h"

namespace ravenpost {

namespace {

// The normal pointer while the windows of the first installation are up.
class NormalPointer {
 public:
  NormalPointer() { QApplication::setOverrideCursor(Qt::ArrowCursor); }
  ~NormalPointer() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

bool FirstInstallation(QWidget* parent, const std::string& currentFolder) {
  NormalPointer pointer;
  Beep();
  QMessageBox question(QMessageBox::Warning, Latin1(Process().ProgramTitle),
                       "New installation!\nBefore you can start using Ravenpost you need\nto set up some parameters. "
                       "Select 'Ok' to continue.",
                       QMessageBox::Ok | QMessageBox::Cancel, parent);
  question.setObjectName("NewInstallation");
  if (question.exec() != QMessageBox::Ok) return false;  // nothing stored
  const DirectoriesSetUp made = SetupDirectories(currentFolder);
  if (!made.FoldersMade) {
    ShowBox(parent, "Cannot create the installation folders in " + Latin1(currentFolder), MessageIcon::Critical);
    return false;
  }
  // An installation whose settings are not kept would start anew next time.
  if (!made.Saved) {
    ShowBox(parent, Latin1(made.Saved.Message()), MessageIcon::Critical);
    return false;
  }
  if (!LoadReservedNames()) CreateDefaultReservedNames();
  bool completed = SystemSetupDialog(true, parent).exec() == QDialog::Accepted &&
                   HostDialog(0, true, parent).exec() == QDialog::Accepted;
  if (!completed) {
    // The folders were stored on the way; without this the next start
    // would not set the installation up as the message promised.
    Settings().InstallDir.clear();
    if (!WriteSetting(kApplication, "Application", "InstallDir", ""))
      ShowBox(parent,
              "Cannot write the settings store " + Latin1(RegistryPath()) +
                  ": the next start will not set the installation up again.",
              MessageIcon::Critical);
    return false;
  }
  UsersForm(parent).exec();
  Settings().NewInstallation = false;
  if (SettingsSaved saved = SaveSettings(); !saved) {
    ShowBox(parent, Latin1(saved.Message()), MessageIcon::Critical);
    return false;
  }
  return true;
}

}  // namespace ravenpost

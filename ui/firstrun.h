// The first installation: the question, the folders and reserved names,
// then the system setup, the host setup and the user window, modal and in
// this order. Declining the question or cancelling a setup ends it.
#pragma once

#include <string>

class QWidget;

namespace ravenpost {

// True when the installation was set up (settings stored); false when the
// program must end. `currentFolder` becomes InstallDir.
bool FirstInstallation(QWidget* parent, const std::string& currentFolder);

}  // namespace ravenpost

// The main window (ui/) around the running main program, wired as the ravenpost
// program does it: its menus run the program's shutdown and transport,
// and the program reaches the window through its hooks (window state,
// transport window, status texts).
#pragma once

#include <memory>

#include "ui/frmserver.h"

namespace ravenpost {

class MainProgram;

// BeginStart has run; FinishStart follows once program.Main succeeded.
std::unique_ptr<FrmServer> OpenMainWindow(MainProgram& program, bool adminOnlyMode);

}  // namespace ravenpost

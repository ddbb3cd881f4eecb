// The main window wired to the main program.
#include "main/mainwindow.h"

#include "main/mainprogram.h"

namespace ravenpost {

// Connects window and program in both directions through callbacks, so neither needs to own the
// other; `program` is captured by reference and must outlive the window's use of it.
std::unique_ptr<FrmServer> OpenMainWindow(MainProgram& program, bool adminOnlyMode) {
  FrmServerOptions options;
  options.AdminOnlyMode = adminOnlyMode;
  options.ShutDown = [&program] { program.ShutDown(); };
  options.TransportNow = [&program] { program.RequestTransport(); };
  auto window = std::make_unique<FrmServer>(std::move(options));
  // The hooks keep this plain pointer, which stays valid when the unique_ptr is returned but not
  // once the window is destroyed.
  FrmServer* w = window.get();
  program.SaveWindowState = [w] { w->SaveWindowState(); };
  program.OpenTransportWindow = [w](std::function<void()> cancel) { return w->OpenTransportWindow(std::move(cancel)); };
  program.CloseTransportWindow = [w] { w->CloseTransportWindow(); };
  program.ServerNotice = [w](const std::string& text) { w->ShowServerNotice(text); };
  program.Task().Hooks.StatusText = [w](int panel, const std::string& text) { w->SetStatusText(panel, text); };
  program.Task().Hooks.ShowMemory = [w] { w->ShowMemoryLine(); };
  // Comes after the wiring, so the hooks are already set when the start begins.
  window->BeginStart();
  return window;
}

}  // namespace ravenpost

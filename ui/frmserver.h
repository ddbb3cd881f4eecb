// The main window FrmServer: menus, the two status bar panels, the In box
// and Out box, the About window, and the system lock with its postmaster
// login. The window holds no mail logic: the start, the timers, the
// transport and the shutdown stay with the main program, reached through
// the options.
#pragma once

#include <QMainWindow>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ui/messages.h"
#include "ui/windowstate.h"

class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;

namespace ravenpost {

class LoginForm;
class MailboxForm;
class TransportView;
class UucpTransportForm;

struct FrmServerOptions {
  bool AdminOnlyMode = false;          // "/A"
  std::function<void()> ShutDown;      // "E&xit" and closing the window
  std::function<void()> TransportNow;  // "&UUCP Mail transport now!"
  QString HelpFile;                    // empty: help/help.html beside the program
};

class FrmServer : public QMainWindow {
 public:
  explicit FrmServer(FrmServerOptions options, QWidget* parent = nullptr);
  ~FrmServer() override;

  // Start step 6: restore the window state, show the window, "Loading
  // data..." and the busy pointer; the common messages become boxes.
  void BeginStart();
  // Steps 9 and 19: locked when a postmaster exists (not after a first
  // installation: `mayLock` false), the viewers open as they were left,
  // normal pointer, the memory line.
  void FinishStart(bool mayLock = true);

  void RestoreWindowState();
  void SaveWindowState();

  // Panel 1 (progress texts: the busy pointer while one shows) or panel 2
  // (the memory line).
  void SetStatusText(int panel, const std::string& text);
  // Panel 2 from the kernel's memory counters.
  void ShowMemoryLine();
  QString StatusText(int panel) const;
  // A server that ended, beside panel 1 in red until it runs again
  // (empty text hides it); the whole text also as its tool tip.
  void ShowServerNotice(const std::string& text);
  QLabel* ServerNotice() const { return serverNotice_; }
  void SetBusy(bool busy);

  void ShowInbox();
  void ShowOutbox();
  void CloseBox(MailboxForm* box);
  void ShowAbout();
  void ShowHelp();  // "&Contents..."

  // The transport window around a run: the main window is disabled and
  // the viewers stop refreshing until CloseTransportWindow.
  TransportView* OpenTransportWindow(std::function<void()> cancel);
  void CloseTransportWindow();
  UucpTransportForm* TransportWindow() const { return transport_.get(); }

  // "&Lock system" and `LoginNow`.
  void LockSystem();
  bool LoginNow();
  bool Locked() const { return locked_; }
  const std::string& Administrator() const { return administrator_; }

  // The menu entry with this caption ("&File" > "E&xit" is "E&xit").
  QAction* Action(const QString& caption) const;
  MailboxForm* Inbox() const { return inbox_; }
  MailboxForm* Outbox() const { return outbox_; }
  QMdiSubWindow* InboxWindow() const { return inboxWindow_; }
  QMdiSubWindow* OutboxWindow() const { return outboxWindow_; }
  LoginForm* Login() const { return login_; }
  QMdiSubWindow* LoginWindow() const { return loginWindow_; }
  QMdiArea* Area() const { return area_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  void UpdateMenus();
  void ShowBox(MailboxForm* box, QMdiSubWindow* window, short top, short left);
  void CentreLogin();
  // A first start's size: wide enough for the whole status bar.
  QSize FirstStartSize();
  void ShowPanel1();
  QMdiSubWindow* AddChild(QWidget* widget);

  FrmServerOptions options_;
  std::map<QString, QAction*> actions_;
  QLabel* panel1_;
  QLabel* panel2_;
  QLabel* serverNotice_;
  QMdiArea* area_;
  MailboxForm* inbox_;
  MailboxForm* outbox_;
  QMdiSubWindow* inboxWindow_;
  QMdiSubWindow* outboxWindow_;
  LoginForm* login_;
  QMdiSubWindow* loginWindow_;
  BoxMessageSink sink_;
  std::unique_ptr<UucpTransportForm> transport_;
  WindowStateValues state_;
  bool locked_ = false, busy_ = false, ending_ = false, centred_ = false;
  bool inboxWasShown_ = false, outboxWasShown_ = false;  // when the lock began
  std::string administrator_;
};

}  // namespace ravenpost

// The main window.
#include "ui/frmserver.h"

#include <sys/sysinfo.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>

#include "common/fileio.h"
#include "common/userdb.h"
#include "routing/routing.h"
#include "ui/forms.h"
#include "ui/helpform.h"
#include "ui/hostdialogs.h"
#include "ui/mailboxforms.h"
#include "ui/scheduledialog.h"
#include "ui/systemdialogs.h"
#include "ui/transportform.h"
#include "ui/userdialogs.h"

namespace ravenpost {

namespace {

// "###,##0": digit groups of three.
std::string GroupDigits(unsigned long long value) {
  // A comma goes in wherever the digits still to come are a multiple of three: for 1234567 that is
  // before index 1 (6 left) and index 4 (3 left), giving "1,234,567". The check on `i` keeps "123"
  // from starting with a comma.
  std::string digits = std::to_string(value), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The kernel counts in blocks of `mem_unit` bytes, and a unit of 0 is taken as 1. "Used" is all
// that is not free, so the kernel's buffers count as used. Kb here means 1000 bytes: 8000000000
// bytes show as "8,000,000 Kb". When the call fails the line is empty.
std::string MemoryLine() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return {};
  unsigned long long unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  unsigned long long total = info.totalram * unit, used = (info.totalram - info.freeram) * unit;
  return "Total memory :" + GroupDigits(total / 1000) + " Kb   Used memory: " + GroupDigits(used / 1000) + " Kb";
}

// clang-format off
const char* const kAdminOnlyDisabled[] = {"&UUCP Mail transport now!", "&Internal mail transport now!",
                                          "&Lock system", "&Hosts..."};
// clang-format on

}  // namespace

// The three forms are made without a parent; `AddChild` hands them to the MDI area, which owns
// them from then on. The viewers ask for the administrator through a callback, so they see the
// name of the latest login rather than a copy from construction. Window placement here uses the
// default `state_`; `RestoreWindowState` replaces it at the start.
FrmServer::FrmServer(FrmServerOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      panel1_(new QLabel(this)),
      panel2_(new QLabel(this)),
      serverNotice_(new QLabel(this)),
      area_(new QMdiArea(this)),
      inbox_(new MailboxForm(MailboxForm::Kind::Inbox, [this] { return administrator_; })),
      outbox_(new MailboxForm(MailboxForm::Kind::Outbox, [this] { return administrator_; })),
      login_(new LoginForm),
      sink_(this) {
  setObjectName("FrmServer");
  setWindowTitle(QString::fromLatin1(Process().ProgramTitle.c_str()));
  setCentralWidget(area_);
  area_->installEventFilter(this);
  panel1_->setObjectName("Panel1");
  panel2_->setObjectName("Panel2");
  panel1_->setMinimumWidth(200);
  statusBar()->addWidget(panel1_, 1);
  serverNotice_->setObjectName("ServerNotice");
  serverNotice_->setStyleSheet("color: #b00000;");
  // Server texts are shown as they are, without being taken for markup.
  serverNotice_->setTextFormat(Qt::PlainText);
  serverNotice_->hide();
  // Only the room the memory line leaves: cut at its end, whole in its tool tip.
  serverNotice_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusBar()->addWidget(serverNotice_, 3);
  statusBar()->addPermanentWidget(panel2_);
  inboxWindow_ = AddChild(inbox_);
  outboxWindow_ = AddChild(outbox_);
  loginWindow_ = AddChild(login_);
  inbox_->CloseRequested = [this] { CloseBox(inbox_); };
  outbox_->CloseRequested = [this] { CloseBox(outbox_); };
  login_->LoginRequested = [this] { LoginNow(); };
  BuildMenus();
  UpdateMenus();
  resize(ToPixels(state_.Width), ToPixels(state_.Height));
  CentreOnScreen(this);
}

// The message sink is a member and the busy callback captures `this`, so both must be unhooked
// before the members go. The last step gives back an override cursor still set, which would
// otherwise stay on the whole application.
FrmServer::~FrmServer() {
  SetMessageSink(nullptr);
  Routing().BusyPointer = nullptr;
  SetBusy(false);
}

QMdiSubWindow* FrmServer::AddChild(QWidget* widget) {
  // Children without a close box: they close through their own buttons.
  QMdiSubWindow* window = area_->addSubWindow(widget, Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                          Qt::WindowMinimizeButtonHint);
  // addSubWindow makes the sub-window delete itself on close. The pointers to it are kept for the
  // life of the main window and the same window is shown again, so that is switched off.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->installEventFilter(this);
  window->adjustSize();
  window->hide();
  return window;
}

void FrmServer::BuildMenus() {
  struct Item {
    const char* Caption;
    std::function<void()> Run;
  };
  // A null caption stands for a separator, and an entry without `Run` gets an action that does
  // nothing. Actions are stored under their exact caption, ampersand included; `UpdateMenus`,
  // `Action` and the hiding below look them up by it, so a changed caption must be changed there
  // too.
  auto add = [this](const char* title, std::initializer_list<Item> items) {
    QMenu* menu = menuBar()->addMenu(title);
    for (const Item& item : items) {
      if (item.Caption == nullptr) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(item.Caption);
      if (item.Run) connect(action, &QAction::triggered, this, item.Run);
      actions_[item.Caption] = action;
    }
  };
  add("&File", {{"&UUCP Mail transport now!",
                 [this] {
                   if (options_.TransportNow) options_.TransportNow();
                 }},
                {"&Internal mail transport now!", nullptr},
                {"&Lock system", [this] { LockSystem(); }},
                {nullptr, nullptr},
                {"E&xit", [this] {
                   if (ending_) return;
                   // `closeEvent` tests the same flag, so `ShutDown` runs once even when it closes
                   // this window in turn.
                   ending_ = true;
                   if (options_.ShutDown) options_.ShutDown();
                 }}});
  add("&View", {{"&Outbox...", [this] { ShowOutbox(); }},
                {"&Inbox...", [this] { ShowInbox(); }},
                {nullptr, nullptr},
                {"&Event log...", nullptr},
                {"&Error log...", nullptr}});
  add("&Setup", {{"&Users...", [this] { UsersForm(this).exec(); }},
                 {"&Hosts...", [this] { HostsForm(this).exec(); }},
                 {"&Transport schedule...", [this] { ScheduleDialog(this).exec(); }},
                 {"&System...", [this] { SystemSetupDialog(false, this).exec(); }}});
  add("&Help", {{"&Contents...", [this] { ShowHelp(); }}, {"&About...", [this] { ShowAbout(); }}});
  // Hidden from the start, with the separator above the two logs.
  actions_["&Internal mail transport now!"]->setVisible(false);
  actions_["&Event log..."]->setVisible(false);
  actions_["&Error log..."]->setVisible(false);
  // Goes by position: menu 1 is "&View", and its entry 2 is the separator after "&Outbox..." and
  // "&Inbox...". Reordering the menus or these entries needs a new index here.
  QList<QAction*> view = menuBar()->actions()[1]->menu()->actions();
  view[2]->setVisible(false);
}

void FrmServer::UpdateMenus() {
  // The first three menus are "&File", "&View" and "&Setup"; "&Help" stays usable while locked.
  // "E&xit" is greyed too, but closing the window still ends the program through `closeEvent`.
  for (int m = 0; m < 3; ++m)
    for (QAction* a : menuBar()->actions()[m]->menu()->actions()) a->setEnabled(!locked_);
  // Must come after the loop, which enables everything when the system is unlocked.
  if (options_.AdminOnlyMode)
    for (const char* caption : kAdminOnlyDisabled) actions_[caption]->setEnabled(false);
}

QAction* FrmServer::Action(const QString& caption) const {
  // `find` and not `[]`, which would add an empty entry for an unknown caption; the caller gets
  // nullptr instead.
  auto it = actions_.find(caption);
  return it == actions_.end() ? nullptr : it->second;
}

void FrmServer::BeginStart() {
  // Hooked up first, so that messages and busy changes during loading already reach this window.
  SetMessageSink(&sink_);
  Routing().BusyPointer = [this](bool busy) { SetBusy(busy); };
  RestoreWindowState();
  show();
  if (centred_) CentreOnScreen(this);  // again, now that the frame is known
  SetStatusText(1, "Loading data...");
  // Lets the window paint itself and the text before the caller goes on with the loading, during
  // which the event loop may not run.
  QCoreApplication::processEvents();
}

// The viewers open before the lock on purpose: `LockSystem` notes which are showing, closes them,
// and `LoginNow` brings the same ones back. Locking first would lose that.
void FrmServer::FinishStart(bool mayLock) {
  if (state_.OutBoxVisible) ShowOutbox();
  if (state_.InBoxVisible) ShowInbox();
  UserDb users;
  if (mayLock && !users.GetPostMasterAlias("", true).empty()) LockSystem();
  // The empty text also ends the busy pointer that "Loading data..." began.
  SetStatusText(1, "");
  ShowMemoryLine();
  if (locked_) login_->NameField()->setFocus();
}

void FrmServer::RestoreWindowState() {
  state_ = ReadWindowState();
  if (state_.State == 2) {
    setWindowState(Qt::WindowMaximized);
  } else if (state_.State == 1) {
    setWindowState(Qt::WindowMinimized);
  } else {
    setWindowState(Qt::WindowNoState);
    // Four zeros mean that no placement is stored, as at a first start. A maximized or minimized
    // window does not get its stored size and place applied.
    if (state_.X + state_.Y + state_.Width + state_.Height != 0) {
      resize(ToPixels(state_.Width), ToPixels(state_.Height));
      move(ToPixels(state_.X), ToPixels(state_.Y));
    } else {
      resize(FirstStartSize());
      CentreOnScreen(this);
      centred_ = true;
    }
  }
}

QSize FrmServer::FirstStartSize() {
  // The memory line it will show, so the status bar is measured whole.
  if (panel2_->text().isEmpty()) panel2_->setText(QString::fromLatin1(MemoryLine().c_str()));
  statusBar()->ensurePolished();
  panel2_->ensurePolished();
  // The label text may have just changed, so the layout is made to measure again; a cached size
  // hint could be too narrow.
  if (QLayout* layout = statusBar()->layout()) {
    layout->invalidate();
    layout->activate();
  }
  // The wider of status bar and menu bar decides, and the result is never below the default width.
  // The height is the default one.
  const int need = std::max(statusBar()->sizeHint().width(), menuBar()->sizeHint().width());
  // Room for the line to grow by a few digits, and for the window frame.
  const int room = panel2_->fontMetrics().horizontalAdvance("0,000,000 ") + 16;
  return {std::max(ToPixels(WindowStateValues{}.Width), need + room), ToPixels(WindowStateValues{}.Height)};
}

void FrmServer::SaveWindowState() {
  // Minimized is tested first, so a window that is both minimized and maximized is kept as 1.
  // `RestoreWindowState` reads the same codes.
  state_.State = isMinimized() ? 1 : isMaximized() ? 2 : 0;
  state_.X = ToTwips(x());
  state_.Y = ToTwips(y());
  state_.Width = ToTwips(width());
  state_.Height = ToTwips(height());
  bool inOpen = !inboxWindow_->isHidden(), outOpen = !outboxWindow_->isHidden();
  // Only an open viewer has a current position to read; for a closed one `CloseBox` has already
  // put the last position into `state_`.
  if (!locked_ && inOpen) {
    state_.InboxTop = ToTwips(inboxWindow_->y());
    state_.InboxLeft = ToTwips(inboxWindow_->x());
  }
  if (!locked_ && outOpen) {
    state_.OutboxTop = ToTwips(outboxWindow_->y());
    state_.OutboxLeft = ToTwips(outboxWindow_->x());
  }
  // While locked the viewers are closed; what was open comes back after
  // the next login, so that is what is kept.
  state_.InBoxVisible = locked_ ? inboxWasShown_ : inOpen;
  state_.OutBoxVisible = locked_ ? outboxWasShown_ : outOpen;
  WriteWindowState(state_);
}

void FrmServer::ShowMemoryLine() { SetStatusText(2, MemoryLine()); }

void FrmServer::SetStatusText(int panel, const std::string& text) {
  QLabel* label = panel == 1 ? panel1_ : panel2_;
  label->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
  // Panel 1 drives the pointer: a text turns the wait cursor on, an empty text turns it off. Panel
  // 2 leaves it alone.
  if (panel == 1) SetBusy(!text.empty());
  if (panel == 1) ShowPanel1();
}

void FrmServer::ShowServerNotice(const std::string& text) {
  const QString shown = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  serverNotice_->setText(shown);
  serverNotice_->setToolTip(shown);
  serverNotice_->setVisible(!text.empty());
  ShowPanel1();
}

void FrmServer::ShowPanel1() {
  // An empty progress panel leaves its room to the notice.
  panel1_->setVisible(!panel1_->text().isEmpty() || serverNotice_->isHidden());
}

QString FrmServer::StatusText(int panel) const { return (panel == 1 ? panel1_ : panel2_)->text(); }

void FrmServer::SetBusy(bool busy) {
  // Qt stacks override cursors, and each one set needs one restore. The flag keeps at most one
  // from here on the stack, so repeated calls with the same value are harmless. It is not a count:
  // one `SetBusy(false)` ends the pointer however many asked for it. Without an application object
  // there is no cursor to change.
  if (busy == busy_ || QCoreApplication::instance() == nullptr) return;
  busy_ = busy;
  if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

// A viewer already open is only brought to the front, without loading or moving it. Otherwise it
// is filled before it is shown, and its refresh starts last. The position arrives in twips.
void FrmServer::ShowBox(MailboxForm* box, QMdiSubWindow* window, short top, short left) {
  if (!window->isHidden()) {
    area_->setActiveSubWindow(window);
    return;
  }
  box->LoadAndShow();
  QPoint place(ToPixels(left), ToPixels(top));
  // The other viewer at the same place (both at their first start): one
  // title bar lower and to the right, so both can be seen.
  QMdiSubWindow* other = window == inboxWindow_ ? outboxWindow_ : inboxWindow_;
  if (!other->isHidden() && other->pos() == place) {
    // With a title bar 24 pixels high the step is 28, so a viewer due at (0, 0) opens at (28, 28).
    const int step = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window) + 4;
    place += QPoint(step, step);
  }
  window->move(place);
  window->show();
  window->raise();
  box->StartRefresh();
}

void FrmServer::ShowInbox() { ShowBox(inbox_, inboxWindow_, state_.InboxTop, state_.InboxLeft); }
void FrmServer::ShowOutbox() { ShowBox(outbox_, outboxWindow_, state_.OutboxTop, state_.OutboxLeft); }

void FrmServer::CloseBox(MailboxForm* box) {
  QMdiSubWindow* window = box == inbox_ ? inboxWindow_ : outboxWindow_;
  // Already closed: the stored position stays, so `LockSystem` can call this for both viewers
  // without checking.
  if (window->isHidden()) return;
  (box == inbox_ ? state_.InboxTop : state_.OutboxTop) = ToTwips(window->y());
  (box == inbox_ ? state_.InboxLeft : state_.OutboxLeft) = ToTwips(window->x());
  box->StopRefresh();
  window->hide();
}

void FrmServer::ShowAbout() {
  auto* about = new AboutForm(this);
  about->setAttribute(Qt::WA_DeleteOnClose);
  // `open` returns at once, so the window must live on the heap and delete itself when closed.
  about->open();
}

// This window owns the form; the returned pointer is valid until `CloseTransportWindow` or the
// next call here. Refreshing stops before the run, and closing starts it again.
TransportView* FrmServer::OpenTransportWindow(std::function<void()> cancel) {
  inbox_->StopRefresh();
  outbox_->StopRefresh();
  // A window of its own, not a child: it stays live while this one is
  // disabled.
  transport_ = std::make_unique<UucpTransportForm>(std::move(cancel));
  setEnabled(false);
  transport_->show();
  transport_->raise();
  return transport_.get();
}

void FrmServer::CloseTransportWindow() {
  transport_.reset();
  setEnabled(true);
  if (!locked_) {
    // Only viewers that are showing refresh; hidden ones start again through `ShowBox`.
    if (!inboxWindow_->isHidden()) inbox_->StartRefresh();
    if (!outboxWindow_->isHidden()) outbox_->StartRefresh();
  }
}

void FrmServer::ShowHelp() {
  QString file = options_.HelpFile.isEmpty() ? DefaultHelpFile() : options_.HelpFile;
  if (!QFileInfo::exists(file)) {
    // The namespace is needed: the member `ShowBox` hides the free function of that name.
    ravenpost::ShowBox(this, "The help file was not found: " + file, MessageIcon::Exclamation);
    return;
  }
  auto* help = new HelpForm(file, this);
  help->setAttribute(Qt::WA_DeleteOnClose);
  help->show();
}

void FrmServer::LockSystem() {
  // A second lock would find both viewers closed and overwrite what was noted for the next login.
  if (locked_) return;
  locked_ = true;
  Routing().SystemLocked = true;
  // Noted before `CloseBox` hides the viewers; `SaveWindowState` also relies on these flags while
  // locked.
  inboxWasShown_ = !inboxWindow_->isHidden();
  outboxWasShown_ = !outboxWindow_->isHidden();
  CloseBox(inbox_);
  CloseBox(outbox_);
  UpdateMenus();
  login_->NameField()->clear();
  login_->PasswordField()->clear();
  // Sized before it is centred, because `CentreLogin` works from the current size.
  loginWindow_->adjustSize();
  loginWindow_->show();
  CentreLogin();
  area_->setActiveSubWindow(loginWindow_);
  login_->NameField()->setFocus();
}

// True when the system is unlocked on return, also when it was not locked at all. A refusal keeps
// the name, clears the password and leaves the lock as it was.
bool FrmServer::LoginNow() {
  if (!locked_) return true;
  std::string name = TrimPadding(login_->NameField()->text().toLatin1().toStdString());
  std::string password = TrimPadding(login_->PasswordField()->text().toLatin1().toStdString());
  UserDb users;
  if (!users.AuthorizePostmaster(name, password)) {
    Beep();
    // One answer for a wrong name, a wrong password and a user who is no
    // postmaster: the window tells no one which names exist.
    ravenpost::ShowBox(this, "Incorrect identification!", MessageIcon::Exclamation);
    login_->PasswordField()->clear();
    login_->NameField()->setFocus();
    return false;
  }
  // Set before the viewers reopen below, since they read it through their callbacks. A later lock
  // does not clear it.
  administrator_ = name;
  locked_ = false;
  Routing().SystemLocked = false;
  login_->NameField()->clear();
  login_->PasswordField()->clear();
  loginWindow_->hide();
  // Reads `locked_`, so it must follow the change above.
  UpdateMenus();
  // Out box first, so the In box ends up on top when both were open.
  if (outboxWasShown_) ShowOutbox();
  if (inboxWasShown_) ShowInbox();
  inboxWasShown_ = outboxWasShown_ = false;
  return true;
}

void FrmServer::CentreLogin() {
  QSize size = loginWindow_->size();
  // In an area 300 pixels wide a login window of 360 would start at -30; the limit of 0 keeps its
  // top left corner in view.
  loginWindow_->move(std::max(0, (area_->width() - size.width()) / 2),
                     std::max(0, (area_->height() - size.height()) / 2));
}

bool FrmServer::eventFilter(QObject* watched, QEvent* event) {
  // Keeps the login centred while the main window changes size.
  if (watched == area_ && event->type() == QEvent::Resize && locked_) CentreLogin();
  if (event->type() == QEvent::Close &&
      (watched == inboxWindow_ || watched == outboxWindow_ || watched == loginWindow_)) {
    // A child closes only through its own button (the login: by a login).
    if (watched == inboxWindow_) CloseBox(inbox_);
    if (watched == outboxWindow_) CloseBox(outbox_);
    // Ignoring the event and returning true keep Qt from closing the sub-window itself; a viewer
    // has already been hidden by `CloseBox`, and the login stays up.
    event->ignore();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void FrmServer::closeEvent(QCloseEvent* event) {
  // Skipped when "E&xit" has already begun the shutdown. The close is accepted either way.
  if (!ending_) {
    ending_ = true;
    if (options_.ShutDown) options_.ShutDown();
  }
  event->accept();
}

}  // namespace ravenpost

// ServerForm: the small window of Dropgate ("SMTP Server") and Pickgate
// ("POP3 Server") with the sessions in use. Minimized at the bottom left
// of the screen (Pickgate's beside Dropgate's), wide enough for its
// caption, without control box and not in the task bar. Shown only
// when the program runs with a display, without "/S" and with
// `ServersHidden` zero; otherwise the server runs without any window.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "common/serverview.h"
#include "ui/messages.h"

class QLabel;

namespace ravenpost {

// A display to show windows on: X11, Wayland, or a platform named outright
// (QT_QPA_PLATFORM=offscreen renders without a screen).
bool DisplayAvailable();

// Whether a server started with `arguments` shows its window: no "/S",
// `ServersHidden` zero in the store, and a display.
bool ServerWindowWanted(const std::string& arguments);

// The message boxes of a server with a window, for its start: a fatal
// start condition is shown to the person at the desktop. Once the server
// serves (Serving), box texts go to events.log as without a window: a box
// would run a nested event loop inside a socket handler.
class ServerStartBoxes {
 public:
  explicit ServerStartBoxes(bool window);
  ~ServerStartBoxes();
  void Serving();

 private:
  BoxMessageSink sink_{nullptr};
  bool installed_ = false;
};

class ServerForm : public QWidget, public ServerView {
 public:
  // `caption`: "SMTP Server" or "POP3 Server"; `place`: 0 for Dropgate at
  // the screen's bottom left, 1 for Pickgate beside it, so neither hides
  // the other.
  explicit ServerForm(const QString& caption, int place = 0, QWidget* parent = nullptr);

  // Minimized at its place, unless hidden by the last ShowHidden.
  void Open();

  void ShowSessionsInUse(int count) override;
  void ShowHidden(bool hidden) override;

  QLabel* SocketsUsed() const { return count_; }
  // Double-clicking `SocketsUsed` (Pickgate ends on it).
  std::function<void()> SocketsUsedDoubleClicked;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Place();

  QLabel* caption_;
  QLabel* count_;
  int place_;
  bool hidden_ = false;
  bool opened_ = false;
  bool placing_ = false;
};

}  // namespace ravenpost

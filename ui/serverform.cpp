// The server window.
#include "ui/serverform.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>

#include <algorithm>
#include <cstdlib>

#include "common/settings.h"
#include "ui/windowstate.h"

namespace ravenpost {

namespace {

// 1728 by 636 twips.
constexpr int kWidth = 1728 / kTwipsPerPixel;
constexpr int kHeight = 636 / kTwipsPerPixel;

}  // namespace

// One variable with a non-empty value is enough; a variable that is set but empty counts as
// missing. No connection to the display is tried.
bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

bool ServerWindowWanted(const std::string& arguments) {
  // Matches "/S" anywhere in the arguments, with a capital S only.
  if (arguments.find("/S") != std::string::npos) return false;
  return !ReadFlag("Environment", "ServersHidden", "0") && DisplayAvailable();
}

// The sink is registered by its address inside this object, so it has to be withdrawn before the
// object goes.
ServerStartBoxes::ServerStartBoxes(bool window) : installed_(window) {
  if (installed_) SetMessageSink(&sink_);
}

ServerStartBoxes::~ServerStartBoxes() { Serving(); }

// Works once: the flag is cleared, so the destructor's call after an explicit one does not reset a
// sink installed in the meantime.
void ServerStartBoxes::Serving() {
  if (installed_) SetMessageSink(nullptr);
  installed_ = false;
}

ServerForm::ServerForm(const QString& caption, int place, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      caption_(new QLabel("Sockets used:", this)),
      count_(new QLabel("0", this)),
      place_(place) {
  setObjectName("ServerForm");
  setWindowTitle(caption);
  count_->setObjectName("SocketsUsed");
  for (QLabel* label : {caption_, count_}) label->setTextFormat(Qt::PlainText);
  count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  count_->installEventFilter(this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 0, 8, 0);
  layout->setSpacing(4);
  layout->addWidget(caption_);
  layout->addWidget(count_, 1);
  // A title bar narrower than its caption shows "...": room for the
  // caption in a title font a little larger than ours, and the frame.
  // Both servers' windows are as wide, so Pickgate's place beside
  // Dropgate's is one width to the right.
  QFont title = font();
  title.setBold(true);
  int widest = kWidth;
  for (const QString& text : {caption, QString("SMTP Server"), QString("POP3 Server")})
    widest = std::max(widest, QFontMetrics(title).horizontalAdvance(text) * 5 / 4 + 32);
  setFixedSize(widest, kHeight);
}

void ServerForm::Open() {
  // Noted even while hidden, so that a later ShowHidden(false) knows it may show the window.
  opened_ = true;
  if (hidden_) return;
  Place();
  showMinimized();
  Place();  // the frame is known once shown
}

void ServerForm::Place() {
  QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // The frame's bottom on the screen's; a window manager frames it only
  // after it is shown, and moveEvent places it again then.
  const QRect frame = frameGeometry();
  const int left = area.left() + place_ * frame.width();
  placing_ = true;
  move(std::min(left, area.right() + 1 - frame.width()), area.bottom() + 1 - frame.height());
  placing_ = false;
}

void ServerForm::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // The frame arrives after the window is shown: placed again when it
  // would reach out of the screen.
  if (placing_ || !opened_ || screen() == nullptr) return;
  if (!screen()->availableGeometry().contains(frameGeometry())) Place();
}

void ServerForm::ShowSessionsInUse(int count) { count_->setText(QString::number(count)); }

// Before Open only the wish is recorded, and Open then follows it. Repeating the present state
// does nothing, so the window is not minimized again.
void ServerForm::ShowHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  if (!opened_) return;
  if (hidden) {
    hide();
  } else {
    Place();
    showMinimized();
  }
}

// Ignores only closes that come from the window system; a close() from within the program goes
// through.
void ServerForm::closeEvent(QCloseEvent* event) {
  // No control box: the server ends on the main program's end value.
  if (event->spontaneous()) event->ignore();
}

bool ServerForm::eventFilter(QObject* watched, QEvent* event) {
  // Without a handler the double click takes its normal way to the label.
  if (watched == count_ && event->type() == QEvent::MouseButtonDblClick && SocketsUsedDoubleClicked) {
    SocketsUsedDoubleClicked();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ravenpost

// The transport window.
#include "ui/transportform.h"

#include "ui/messages.h"

#include <QCloseEvent>

#include <algorithm>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace ravenpost {

namespace {

QString Latin1(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

UucpTransportForm::UucpTransportForm(std::function<void()> cancel, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      host_(new QLabel(this)),
      message_(new QLabel(this)),
      bps_(new QLabel(this)),
      progress_(new QProgressBar(this)),
      receiving_(new QLabel("Receiving...", this)),
      file_(new QStackedLayout),
      cancel_(new QPushButton("&Cancel", this)) {
  setObjectName("UucpTransportForm");
  setWindowTitle("UUCP transport");
  QFont bold = host_->font();
  bold.setBold(true);
  host_->setFont(bold);
  host_->setObjectName("HostInProgress");
  message_->setObjectName("Message");
  bps_->setObjectName("Bps");
  // Plain text keeps Qt from reading markup into a message that holds characters such as <.
  for (QLabel* label : {host_, message_, bps_}) {
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
  }
  bps_->setText("Byte/sec: 0   Total: 0");
  progress_->setObjectName("FileProgress");
  // A range of 1 to 2 at value 1 draws an empty bar; 0 to 0 would show Qt's busy display.
  progress_->setRange(1, 2);
  progress_->setValue(1);
  progress_->setTextVisible(false);
  receiving_->setObjectName("FileSizeNa");
  receiving_->setAlignment(Qt::AlignCenter);
  file_->addWidget(progress_);
  file_->addWidget(receiving_);
  file_->setCurrentWidget(progress_);  // "Receiving..." hidden at first
  // Calling an empty std::function would throw, hence the test.
  connect(cancel_, &QPushButton::clicked, this, [cancel = std::move(cancel)] {
    if (cancel) cancel();
  });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 12);
  layout->setSpacing(8);
  layout->addWidget(host_);
  layout->addWidget(message_);
  layout->addWidget(bps_);
  layout->addLayout(file_);
  layout->addLayout(buttons);
  // Room for the longest message line; the window does not resize.
  setFixedSize(QSize(fontMetrics().horizontalAdvance(QString(52, 'x')), sizeHint().height()));
  CentreOnScreen(this);
}

void UucpTransportForm::ShowHost(const std::string& text) { host_->setText(Latin1(text)); }
void UucpTransportForm::ShowMessage(const std::string& text) { message_->setText(Latin1(text)); }
void UucpTransportForm::ShowRate(const std::string& text) { bps_->setText(Latin1(text)); }

// A maximum below the minimum is raised to it, since std::clamp needs ordered bounds: the
// arguments 1, 0, 5 give the range 1 to 1 and the value 1.
void UucpTransportForm::ShowFileProgress(int minimum, int maximum, int value) {
  progress_->setRange(minimum, std::max(minimum, maximum));
  progress_->setValue(std::clamp(value, minimum, std::max(minimum, maximum)));
  file_->setCurrentWidget(progress_);
}

void UucpTransportForm::ShowReceiving() { file_->setCurrentWidget(receiving_); }

// Spontaneous means that the close came from the window system. A close() made by the program is
// not spontaneous and goes through, as the event starts out accepted.
void UucpTransportForm::closeEvent(QCloseEvent* event) {
  // No control box: the run closes the window when it ends. The
  // program's own end closes it too.
  if (event->spontaneous()) event->ignore();
}

}  // namespace ravenpost

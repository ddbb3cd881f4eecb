// Message boxes.
#include "ui/messages.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>

namespace ravenpost {

namespace {

// Shows modal message boxes for the rest of the program. The public functions and the message sink
// all go through Run, which normalizes line ends, blocks until the box is closed and hands back
// the button if asked to. Texts arriving as bytes are read as Latin-1.
QString Latin1(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

QMessageBox::Icon BoxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Exclamation: return QMessageBox::Warning;
    case MessageIcon::Critical: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

// CR LF and CR alone end lines in the programs' texts.
QString Lines(QString text) {
  // The pair has to go first: replacing single CRs first would turn "a\r\nb" into two line ends,
  // with an empty line between.
  text.replace("\r\n", "\n");
  text.replace('\r', '\n');
  return text;
}

// A null `answer` means that the caller does not care which button closed the box.
void Run(QWidget* parent, const QString& text, const QString& title, MessageIcon icon,
         QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton, int* answer) {
  QMessageBox box(BoxIcon(icon), title, Lines(text), buttons, parent);
  box.setDefaultButton(defaultButton);
  int result = box.exec();
  if (answer) *answer = result;
}

}  // namespace

namespace {

constexpr const char* kCentredAt = "ravenpostCentredAt";

void MoveToCentre(QWidget* window) {
  // A layout that grew since (a list that was filled) takes its size now.
  if (QLayout* layout = window->layout()) layout->activate();
  if (QScreen* s = window->screen()) {
    QRect frame = window->frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    window->move(frame.topLeft());
    window->setProperty(kCentredAt, frame.topLeft());
  }
}

// Centres a window once more when it is shown: only then are its final
// size (a dialog that was never resized takes its layout's) and, with a
// window manager, its frame known.
class CentreWhenShown : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      watched->removeEventFilter(this);
      // Not when it was given a place of its own since.
      auto* window = static_cast<QWidget*>(watched);
      if (window->pos() == window->property(kCentredAt).toPoint()) MoveToCentre(window);
    }
    return false;
  }
};

}  // namespace

void CentreOnScreen(QWidget* window) {
  if (!window->isVisible()) {
    // Sized first: a window not yet shown has a default size, so its
    // corner, not its middle, would come to the centre.
    window->ensurePolished();
    if (!window->testAttribute(Qt::WA_Resized)) window->adjustSize();
    static CentreWhenShown again;
    window->removeEventFilter(&again);
    window->installEventFilter(&again);
  }
  MoveToCentre(window);
}

bool AskYesNo(QWidget* parent, const QString& text, MessageIcon icon) {
  int answer = QMessageBox::No;
  Run(parent, text, Latin1(Process().ProgramTitle), icon, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, &answer);
  return answer == QMessageBox::Yes;
}

void ShowBox(QWidget* parent, const QString& text, MessageIcon icon) {
  Run(parent, text, Latin1(Process().ProgramTitle), icon, QMessageBox::Ok, QMessageBox::Ok, nullptr);
}

void BoxMessageSink::Show(std::string_view text, std::string_view title, MessageIcon icon) {
  // An empty title falls back to the program title. The explicit string_view gives both branches
  // of the choice the same type.
  Run(parent_, Latin1(text), Latin1(title.empty() ? std::string_view(Process().ProgramTitle) : title), icon,
      QMessageBox::Ok, QMessageBox::Ok, nullptr);
}

void BoxMessageSink::Beep() { QApplication::beep(); }

}  // namespace ravenpost

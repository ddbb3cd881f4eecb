// Message boxes of the main program, titled with the program title, and
// the placing of its top-level windows.
#pragma once

#include <QString>

#include "common/logs.h"

class QWidget;

namespace ravenpost {

// Places a top-level window in the middle of its screen.
void CentreOnScreen(QWidget* window);

// A Yes/No question with No as the default button; true for Yes.
bool AskYesNo(QWidget* parent, const QString& text, MessageIcon icon = MessageIcon::Question);
// A box with an OK button.
void ShowBox(QWidget* parent, const QString& text, MessageIcon icon);

// The common messages (ShowMessage, Beep) as boxes over `parent`.
class BoxMessageSink : public MessageSink {
 public:
  explicit BoxMessageSink(QWidget* parent) : parent_(parent) {}
  void Show(std::string_view text, std::string_view title, MessageIcon icon) override;
  void Beep() override;

 private:
  QWidget* parent_;
};

}  // namespace ravenpost

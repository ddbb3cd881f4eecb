// The help window: the manual shipped as HTML beside the programs
// (help/help.html in the programs' folder, with its pictures).
#pragma once

#include <QWidget>

class QTextBrowser;

namespace ravenpost {

class HelpForm : public QWidget {
 public:
  // Opens `file` at its contents.
  explicit HelpForm(const QString& file, QWidget* parent = nullptr);
  QTextBrowser* Browser() const { return browser_; }

 private:
  QTextBrowser* browser_;
};

// help/help.html beside the running program.
QString DefaultHelpFile();

}  // namespace ravenpost

// The help window.
#include "ui/helpform.h"

#include <QCoreApplication>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace ravenpost {

// Shows an HTML manual in a top-level window: a text browser child fills it and loads a local
// file, by default one under the program's folder.
QString DefaultHelpFile() { return QCoreApplication::applicationDirPath() + "/help/help.html"; }

HelpForm::HelpForm(const QString& file, QWidget* parent)
    : QWidget(parent, Qt::Window), browser_(new QTextBrowser(this)) {
  setObjectName("Help");
  setWindowTitle("Ravenpost Help");
  browser_->setOpenExternalLinks(true);
  browser_->document()->setDocumentMargin(12);
  QUrl url = QUrl::fromLocalFile(file);
  url.setFragment("contents");
  browser_->setSource(url);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(760, 620);
}

}  // namespace ravenpost

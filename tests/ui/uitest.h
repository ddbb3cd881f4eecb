// The windows under test: a QApplication on Qt's offscreen platform, a
// fixture installation with hosts, users and mail delivered by the real
// routing, and a hand that answers the next message box.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

class QTreeWidget;

#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "testsupport.h"
#include "ui/frmserver.h"

namespace ravenpost::test {

// The one application of the test process, made on first use.
QApplication& OffscreenApplication();

// Answers the next message box that has `button` with it, noting its text.
class BoxAnswer {
 public:
  explicit BoxAnswer(QMessageBox::StandardButton button);
  ~BoxAnswer();
  bool Seen() const { return seen_; }
  const QString& Text() const { return text_; }
  // Lets events run until a box was answered (false after 10 s).
  bool Wait();

 private:
  std::unique_ptr<QTimer> timer_;
  bool seen_ = false;
  QString text_;
};

// The texts of one column of a viewer's list, top to bottom.
std::vector<std::string> Column(QTreeWidget* list, int column);
// Clicks the header button of a column.
void ClickHeader(QTreeWidget* list, int column);

// Types the name and password into the login window and presses Enter.
void LogIn(FrmServer& window, const char* name, const char* password);

// example.test (default host beta): postmaster anna ("anna-pw"), bob
// ("bob-pw"). far.example is remote.
struct UiWorld {
  UiWorld();
  ~UiWorld();
  // A job as Dropgate queues it, sorted and delivered by the real routines.
  void Deliver(const std::string& id, const std::string& from, const std::string& to, const std::string& subject);
  // A job left queued, unsorted.
  void Queue(const std::string& id, const std::string& from, const std::string& to);
  // The window as the main program makes it, its start finished.
  std::unique_ptr<FrmServer> Window(bool adminOnly = false);
  // events.log without the date and time of its lines.
  std::vector<std::string> EventLines() const;
  std::string Mailbox(const std::string& name) const { return inst.MailboxFolder("example.test", name); }

  TempDir dir;
  Installation inst{dir.path()};
  std::string beta;
  int shutDowns = 0, transports = 0;
};

}  // namespace ravenpost::test

// Fixtures of the window tests.
#include "uitest.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QHeaderView>
#include <QTest>
#include <QTreeWidget>

#include <sstream>

#include "common/common.h"
#include "routing/routing.h"
#include "ui/forms.h"

namespace ravenpost::test {

// The arguments are static because QApplication keeps references to argc and argv for as long as
// it lives. The lambda runs on the first call only, so later calls get the same object, which is
// not deleted.
QApplication& OffscreenApplication() {
  static int argc = 1;
  static char name[] = "ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Qt picks its platform plugin while the QApplication is constructed, so the variable has to
    // be set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* made = new QApplication(argc, argv);
    made->setQuitOnLastWindowClosed(false);  // every test closes its windows
    return made;
  }();
  return *app;
}

// A modal box blocks the test in its own event loop, but timers still fire there, so the poll
// every 20 ms can reach it. Create the object before the action that opens the box.
BoxAnswer::BoxAnswer(QMessageBox::StandardButton button) : timer_(std::make_unique<QTimer>()) {
  timer_->setInterval(20);
  QObject::connect(timer_.get(), &QTimer::timeout, [this, button] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A box without the wanted button stays open and the poll goes on. After one answer seen_
    // blocks any second click.
    if (box == nullptr || seen_ || box->button(button) == nullptr) return;
    seen_ = true;
    text_ = box->text();
    timer_->stop();
    QTest::mouseClick(box->button(button), Qt::LeftButton);
  });
  timer_->start();
}

BoxAnswer::~BoxAnswer() = default;

bool BoxAnswer::Wait() {
  return QTest::qWaitFor([this] { return seen_; }, 10000);
}

std::vector<std::string> Column(QTreeWidget* list, int column) {
  std::vector<std::string> out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(column).toStdString());
  return out;
}

void ClickHeader(QTreeWidget* list, int column) {
  QHeaderView* h = list->header();
  // Aims at the middle of the section, away from its edges, where a press would start a resize.
  QPoint at(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
}

void LogIn(FrmServer& w, const char* name, const char* password) {
  QTest::keyClicks(w.Login()->NameField(), name);
  QTest::keyClicks(w.Login()->PasswordField(), password);
  QTest::keyClick(w.Login()->PasswordField(), Qt::Key_Return);
}

UiWorld::UiWorld() {
  OffscreenApplication();
  // The routing state is shared by the whole process, so it is reset here and in the destructor to
  // keep tests apart.
  Routing() = RoutingState{};
  beta = inst.AddHost("beta", "example.test", true);
  UserSetup anna = Person("anna", "example.test");
  anna.Postmaster = true;
  anna.Password = "anna-pw";
  inst.AddUser(anna);
  UserSetup bob = Person("bob", "example.test");
  bob.Password = "bob-pw";
  inst.AddUser(bob);
}

UiWorld::~UiWorld() { Routing() = RoutingState{}; }

void UiWorld::Queue(const std::string& id, const std::string& from, const std::string& to) {
  inst.QueueJob(beta, {id, to, Message(from, to, "Job " + id)});
}

void UiWorld::Deliver(const std::string& id, const std::string& from, const std::string& to,
                      const std::string& subject) {
  inst.QueueJob(beta, {id, to, Message(from, to, subject)});
  SortInternalMail();
  SortIncommingMail();
}

std::unique_ptr<FrmServer> UiWorld::Window(bool adminOnly) {
  FrmServerOptions options;
  options.AdminOnlyMode = adminOnly;
  // Both callbacks hold this pointer, so the UiWorld must outlive the window.
  options.ShutDown = [this] { ++shutDowns; };
  options.TransportNow = [this] { ++transports; };
  auto window = std::make_unique<FrmServer>(std::move(options));
  window->BeginStart();
  window->FinishStart();
  return window;
}

std::vector<std::string> UiWorld::EventLines() const {
  std::vector<std::string> out;
  std::istringstream in(inst.Log("events.log"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Finds the second separator: "a ; b ; c" gives 5, and the text from 8 on is "c". With fewer
    // than two separators the search ends in npos and the whole line is kept.
    std::size_t second = line.find(" ; ", line.find(" ; ") + 1);
    out.push_back(second == std::string::npos ? line : line.substr(second + 3));
  }
  return out;
}

}  // namespace ravenpost::test

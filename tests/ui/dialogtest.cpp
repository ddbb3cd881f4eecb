// Support of the setup dialog tests.
#include "dialogtest.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QProcess>
#include <QTabWidget>
#include <QTest>

#include <filesystem>

#include "common/config.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "testsupport.h"

namespace ravenpost::test {

namespace fs = std::filesystem;

namespace {

// A scrambled field of `size` bytes at `offset` of every record, kept as
// its clear text.
void Unscramble(std::string& bytes, std::size_t length, std::size_t offset, std::size_t size) {
  // Steps one whole record at a time and leaves a shorter tail alone: 3000 bytes of USER.DB2 hold
  // records at 0 and 1264, and the last 472 bytes stay as they are.
  for (std::size_t r = 0; r + length <= bytes.size(); r += length) {
    std::string field = bytes.substr(r + offset, size);
    // In a field of blanks only, the search gives npos, npos + 1 wraps to 0, and the whole field
    // is erased.
    field.erase(field.find_last_not_of(' ') + 1);
    // The result must fill exactly `size` bytes again, or the offsets of all later records would
    // shift: "anna-pw" becomes "[anna-pw]" and blanks up to 40.
    std::string clear = "[" + ScramblePassword("D", ScrambleKey(), field) + "]";
    clear.resize(size, ' ');
    bytes.replace(r + offset, size, clear);
  }
}

// Changes its own copy, so the snapshot keeps the raw bytes that Restore() writes back. Files with
// other names pass through unchanged.
std::string Unscrambled(const std::string& name, std::string bytes) {
  if (name == "USER.DB2") Unscramble(bytes, 1264, 126, 40);
  if (name == "HOSTS.DB2") {
    Unscramble(bytes, 2292, 822, 60);
    Unscramble(bytes, 2292, 942, 60);
    Unscramble(bytes, 2292, 2096, 50);
  }
  if (name == "registry.ini") {
    const std::string key = "GlobalPassword=";
    std::size_t at = bytes.find(key);
    if (at != std::string::npos) {
      std::size_t end = bytes.find_first_of("\r\n", at);
      // If no line end follows, `end` is npos and the length is huge, but substr() stops at the
      // end of the text.
      std::string value = bytes.substr(at + key.size(), end - at - key.size());
      // Unlike the fixed records, this is text found by its key, so the value may change length
      // without padding.
      bytes.replace(at + key.size(), value.size(), "[" + ScramblePassword("D", ScrambleKey(), value) + "]");
    }
  }
  return bytes;
}

}  // namespace

Snapshot Snapshot::Take(const std::string& root) {
  Snapshot s;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Paths relative to `root` serve as keys, so snapshots of the same tree can be compared name
    // by name.
    std::string relative = fs::relative(entry.path(), root).string();
    // The store's lock file, and the logs with their times.
    if (relative.find(".lock") != std::string::npos || entry.path().extension() == ".log") continue;
    // Folders are kept apart from files so that an empty one still counts as a difference.
    if (entry.is_directory()) s.Folders.insert(relative);
    else s.Files[relative] = ReadBytes(entry.path().string());
  }
  return s;
}

void Snapshot::Restore(const std::string& root) const {
  // Empties `root` completely, including the logs and lock files that Take() skipped, so those do
  // not come back.
  for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
  // Folders come before files, so the parent of each file exists when it is written.
  for (const std::string& f : Folders) fs::create_directories(fs::path(root) / f);
  for (const auto& [name, bytes] : Files) WriteBytes((fs::path(root) / name).string(), bytes);
}

std::vector<std::string> Differences(const Snapshot& a, const Snapshot& b) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : a.Files) {
    auto it = b.Files.find(name);
    std::string base = fs::path(name).filename().string();
    if (it == b.Files.end()) out.push_back("only before: " + name);
    else if (std::string x = Unscrambled(base, bytes), y = Unscrambled(base, it->second); x != y) {
      // Counts in the unscrambled text, so after a changed password in registry.ini it may not
      // match the offset on disk. If one text begins the other, it is the shorter length: "abc"
      // and "abcd" differ from byte 3.
      std::size_t at = 0;
      while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
      out.push_back("differs: " + name + " from byte " + std::to_string(at));
    }
  }
  for (const auto& [name, bytes] : b.Files)
    if (a.Files.count(name) == 0) out.push_back("only after: " + name);
  for (const std::string& f : a.Folders)
    if (b.Folders.count(f) == 0) out.push_back("folder only before: " + f);
  for (const std::string& f : b.Folders)
    if (a.Folders.count(f) == 0) out.push_back("folder only after: " + f);
  return out;
}

// Returns -1 when the program does not start or finish in time; `output` is then left untouched.
int Ctl(const std::vector<std::string>& args, const std::string& input, std::string* output) {
  QProcess p;
  QStringList list;
  for (const std::string& a : args) list << QString::fromStdString(a);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(RAVENPOST_CTL, list);
  if (!p.waitForStarted(30000)) return -1;
  p.write(input.data(), static_cast<qint64>(input.size()));
  // Ends the program's stdin, so reading up to its end does not wait forever.
  p.closeWriteChannel();
  if (!p.waitForFinished(60000)) return -1;
  if (output != nullptr) *output = p.readAll().toStdString();
  return p.exitCode();
}

Boxes::Boxes() : timer_(std::make_unique<QTimer>()) {
  SetMessageSink(this);
  timer_->setInterval(10);
  // A modal box runs its own event loop, in which this timer still fires; that is how a box gets
  // answered while the code that opened it is waiting.
  QObject::connect(timer_.get(), &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    Shown.push_back({box->text().toStdString(), box->icon()});
    QAbstractButton* button = box->defaultButton();
    // A Yes button marks a question. Only questions use up an entry of `Answers`, so a plain
    // message in between does not shift the order.
    if (box->button(QMessageBox::Yes) != nullptr) {
      QMessageBox::StandardButton answer = QMessageBox::Yes;
      if (!Answers.empty()) {
        answer = Answers.front();
        Answers.pop_front();
      }
      button = box->button(answer);
    }
    // Reached when the box has no default button, or lacks the button that `Answers` asked for.
    if (button == nullptr) button = box->buttons().front();
    button->click();
  });
  timer_->start();
}

Boxes::~Boxes() { SetMessageSink(nullptr); }

// Messages sent to the sink land in the same list as real boxes, in order of arrival. Any icon but
// Critical is noted as Warning.
void Boxes::Show(std::string_view text, std::string_view, MessageIcon icon) {
  Shown.push_back({std::string(text), icon == MessageIcon::Critical ? QMessageBox::Critical : QMessageBox::Warning});
}

int PageOf(QWidget* widget) {
  for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    QWidget* parent = w->parentWidget();
    if (parent == nullptr) break;
    // QTabWidget keeps its pages in an inner stacked widget, so the page is the ancestor whose
    // grandparent is the tab widget. With nested tabs the innermost one answers.
    if (auto* tabs = qobject_cast<QTabWidget*>(parent->parentWidget())) return tabs->indexOf(w);
  }
  return -1;
}

}  // namespace ravenpost::test

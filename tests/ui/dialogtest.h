// What the setup dialog tests share: the installation's files as a
// snapshot (to compare what a dialog's "&Ok" wrote with what ravenpostctl
// wrote for the same input, and to put the installation back between
// the two), ravenpostctl itself, and a hand that answers every message
// box, noting its text and icon, while a sink counts the beeps.
#pragma once

#include <QMessageBox>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/logs.h"

class QWidget;

namespace ravenpost::test {

// Every file under `root` (by relative path) and every folder. Scrambled
// passwords in USER.DB2, HOSTS.DB2 and the store differ from one save to
// the next (a random start byte), so they are kept unscrambled.
struct Snapshot {
  std::map<std::string, std::string> Files;
  std::set<std::string> Folders;
  static Snapshot Take(const std::string& root);
  // Makes `root` hold exactly this again.
  void Restore(const std::string& root) const;
};
// The files that differ between two snapshots, with their folders.
std::vector<std::string> Differences(const Snapshot& a, const Snapshot& b);

// Runs build/bin/ravenpostctl with `args` (stdin: `input`) on the store of
// $RAVENPOST_REGISTRY; its exit code.
int Ctl(const std::vector<std::string>& args, const std::string& input = "", std::string* output = nullptr);

// Answers message boxes as they open: question boxes from `Answers`
// (Yes when none is left), the others with their default button.
class Boxes : public MessageSink {
 public:
  Boxes();
  ~Boxes() override;
  struct Seen {
    std::string Text;  // line ends as "\n"
    QMessageBox::Icon Icon;
  };
  std::vector<Seen> Shown;
  std::deque<QMessageBox::StandardButton> Answers;
  int Beeps = 0;
  void Show(std::string_view text, std::string_view title, MessageIcon icon) override;
  void Beep() override { ++Beeps; }
  std::string Last() const { return Shown.empty() ? std::string() : Shown.back().Text; }

 private:
  std::unique_ptr<QTimer> timer_;
};

// The page of a tabbed dialog that shows `widget`, or -1.
int PageOf(QWidget* widget);

}  // namespace ravenpost::test

// Transport schedule.
#include "ui/scheduledialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "admin/systemadmin.h"
#include "common/settings.h"
#include "ui/dialogkit.h"
#include "ui/messages.h"

namespace ravenpost {

namespace {

// Edits the transport schedule on a private vector of rules shown row by row in a list. Add builds
// a rule from the fields, has it checked against the existing ones and appends it; Remove takes
// one out. Row i of the list must always be rule i of the vector, so both change together. The
// rules go to StoreSchedule only on Ok, so Cancel drops the edits.
QString Text(std::string_view t) { return QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size())); }

}  // namespace

ScheduleDialog::ScheduleDialog(QWidget* parent)
    : QDialog(parent),
      day_(new QComboBox),
      intervals_(new QComboBox),
      timed_(new QRadioButton("Timed")),
      interval_(new QRadioButton("Interval")),
      time_(new QLineEdit("00:00")),
      start_(new QLineEdit("00:00")),
      end_(new QLineEdit("23:59")),
      between_(new QLabel("Between:")),
      and_(new QLabel("and")),
      list_(new ColumnList({{"Day:", 1000}, {"When:", 500}, {"", 700}, {"Between:", 1400}}, nullptr, false)),
      activated_(new QCheckBox("Activated")),
      add_(new QPushButton("&Add=>")),
      remove_(new QPushButton("&Remove")),
      ok_(new QPushButton("&Ok")),
      cancel_(new QPushButton("&Cancel")) {
  setObjectName("Schedule");
  setWindowTitle("Transport schedule");
  time_->setObjectName("Time");
  start_->setObjectName("Start");
  end_->setObjectName("End");
  // A time has five characters, as in "23:59"; the field is measured with six to leave some room.
  for (QLineEdit* f : {time_, start_, end_}) {
    f->setMaxLength(5);
    f->setFixedWidth(f->fontMetrics().horizontalAdvance("00:000") + 12);
  }
  // The positions in both combo boxes are stored in the rules as indexes into these tables, so the
  // items must keep the order of the tables.
  for (std::string_view d : kDayChoices) day_->addItem(Text(d));
  for (std::string_view i : kIntervals) intervals_->addItem(Text(i));

  auto* rule = new QGridLayout;
  rule->addWidget(new QLabel("Day:"), 0, 0);
  rule->addWidget(day_, 0, 1, 1, 3);
  rule->addWidget(timed_, 1, 0);
  rule->addWidget(time_, 1, 1);
  rule->addWidget(interval_, 2, 0);
  rule->addWidget(intervals_, 2, 1, 1, 3);
  rule->addWidget(between_, 3, 0);
  rule->addWidget(start_, 3, 1);
  rule->addWidget(and_, 3, 2);
  rule->addWidget(end_, 3, 3);
  rule->setRowStretch(4, 1);
  auto* middle = new QVBoxLayout;
  middle->addStretch(1);
  middle->addWidget(add_);
  middle->addWidget(remove_);
  middle->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addLayout(rule);
  top->addLayout(middle);
  top->addWidget(list_, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(activated_);
  bottom->addStretch(1);
  bottom->addWidget(ok_);
  bottom->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(bottom);
  // Push buttons in a dialog are auto-default, so Enter in a time field would press one of them.
  // This has to follow the layouts: the buttons become children of the dialog only through them.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);

  // One connection serves both radio buttons: they exclude each other, so choosing "Interval"
  // switches "Timed" off and fires this signal too.
  connect(timed_, &QRadioButton::toggled, this, [this](bool on) { UseTimed(on); });
  connect(add_, &QPushButton::clicked, this, [this] { Add(); });
  connect(remove_, &QPushButton::clicked, this, [this] { Remove(); });
  connect(ok_, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(List(), &QListWidget::itemSelectionChanged, this,
          [this] { remove_->setEnabled(!List()->selectedItems().isEmpty()); });

  activated_->setChecked(Settings().ScheduleActive);
  // The stored schedule is loaded first, and then its table is copied into the working rules.
  LoadSchedule();
  rules_ = ScheduleTable();
  for (const ScheduleRule& r : rules_) ShowRule(r);
  interval_->setChecked(true);
  // Called directly because "Timed" was never on: checking "Interval" does not toggle it, and no
  // signal arrives.
  UseTimed(false);
  remove_->setEnabled(false);
  CentreOnScreen(this);
}

QListWidget* ScheduleDialog::List() const { return list_->List(); }

// A timed rule uses one time, an interval rule an interval and a window. The fields of the other
// kind are disabled or hidden, but keep their contents.
void ScheduleDialog::UseTimed(bool timed) {
  time_->setEnabled(timed);
  intervals_->setEnabled(!timed);
  for (QWidget* w : std::initializer_list<QWidget*>{between_, start_, and_, end_}) w->setVisible(!timed);
}

void ScheduleDialog::ShowRule(const ScheduleRule& r) {
  bool timed = r.Kind == kTimedRule;
  auto choice = [](const auto& list, int i) {
    return i >= 0 && i < static_cast<int>(list.size()) ? Text(list[static_cast<std::size_t>(i)]) : QString("?");
  };
  // clang-format off
  list_->AddRow({choice(kDayChoices, r.DayChoice), timed ? "At:" : "Every:",
                 timed ? Latin1(r.Time) : choice(kIntervals, r.Interval),
                 timed ? QString() : Latin1(r.WindowStart + " - " + r.WindowEnd)},
                // clang-format on
                List()->count());
}

// Returns true only if the rule was added. After a refusal neither the rules nor the list have
// changed, though the time fields may have been rewritten.
bool ScheduleDialog::Add() {
  ScheduleRule rule;
  rule.InUse = -1;
  // A combo box without a choice reports -1, which becomes the first entry.
  rule.DayChoice = static_cast<std::int16_t>(std::max(0, day_->currentIndex()));
  rule.Interval = static_cast<std::int16_t>(std::max(0, intervals_->currentIndex()));
  rule.Kind = timed_->isChecked() ? kTimedRule : kIntervalRule;
  // Clears what was typed for a timed rule, so that it does not get into an interval rule.
  if (rule.Kind == kIntervalRule) time_->clear();
  rule.Time = FieldText(time_);
  rule.WindowStart = FieldText(start_);
  rule.WindowEnd = FieldText(end_);
  // Which field a refusal points at: the first time that does not read.
  std::string message, startText = rule.WindowStart;
  // A timed rule points at its only time. An interval rule points at the start if that does not
  // read, otherwise at the end. The test works on a copy of the start, so the check below still
  // gets the text as typed.
  QWidget* offending = rule.Kind == kTimedRule ? time_ : ValidTime(startText, &message) ? end_ : start_;
  std::string refusal = CheckAddRule(rules_, rule);
  // The times as the check wrote them back.
  if (rule.Kind == kTimedRule) {
    time_->setText(Latin1(rule.Time));
  } else {
    start_->setText(Latin1(rule.WindowStart));
    end_->setText(Latin1(rule.WindowEnd));
  }
  if (!refusal.empty()) {
    // Recognized by its exact wording: if the text in the check changes, a duplicate is shown as a
    // time error and points at a time field instead of the day.
    bool duplicate = refusal == "This setting already exist!";
    RefuseInput(this, refusal, duplicate ? MessageIcon::Critical : MessageIcon::Exclamation,
                duplicate ? static_cast<QWidget*>(day_) : offending);
    return false;
  }
  rules_.push_back(rule);
  ShowRule(rule);
  return true;
}

void ScheduleDialog::Remove() {
  int row = List()->currentRow();
  // Both tests are needed: a list can have a current row with nothing selected, as after the
  // clearing below.
  if (row < 0 || List()->selectedItems().isEmpty()) return;
  rules_.erase(rules_.begin() + row);
  // takeItem gives the item to the caller, so it has to be deleted here.
  delete List()->takeItem(row);
  // Qt makes a neighbour current after the removal. With the selection cleared, a second click
  // cannot take that rule out unnoticed.
  List()->clearSelection();
  remove_->setEnabled(false);
}

bool ScheduleDialog::Ok() {
  // An empty text means success. After a refusal the dialog stays open with its working rules, so
  // the user can correct them.
  if (const std::string refusal = StoreSchedule(rules_, activated_->isChecked()); !refusal.empty()) {
    RefuseInput(this, refusal, MessageIcon::Critical, nullptr);
    return false;
  }
  accept();
  return true;
}

}  // namespace ravenpost

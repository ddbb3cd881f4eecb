// "Transport schedule": the rules of the schedule on a working copy, with
// the checks of "&Add=>"; "&Ok" is StoreSchedule of admin/systemadmin.
#pragma once

#include <QDialog>

#include <vector>

#include "common/schedule.h"

// Declares the dialog that edits the transport schedule. Its working rules start as a copy of the
// stored table, are changed by Add and Remove, and are stored by Ok. The accessors hand out the
// dialog's own widgets, which belong to it and must not be deleted by the caller.
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace ravenpost {

class ColumnList;

class ScheduleDialog : public QDialog {
 public:
  explicit ScheduleDialog(QWidget* parent = nullptr);

  // False when the rule was refused; the user has then been told why.
  bool Add();
  void Remove();
  // False leaves the dialog open after a refused store.
  bool Ok();

  QComboBox* Day() const { return day_; }
  QRadioButton* Timed() const { return timed_; }
  QRadioButton* Interval() const { return interval_; }
  QLineEdit* Time() const { return time_; }
  QComboBox* Intervals() const { return intervals_; }
  QLineEdit* Start() const { return start_; }
  QLineEdit* End() const { return end_; }
  QLabel* BetweenCaption() const { return between_; }
  QListWidget* List() const;
  QCheckBox* Activated() const { return activated_; }
  QPushButton* AddButton() const { return add_; }
  QPushButton* RemoveButton() const { return remove_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }
  const std::vector<ScheduleRule>& Rules() const { return rules_; }

 private:
  void UseTimed(bool timed);
  void ShowRule(const ScheduleRule& rule);

  // Parallel to the rows of the list: the row number is the index here.
  std::vector<ScheduleRule> rules_;
  QComboBox *day_, *intervals_;
  QRadioButton *timed_, *interval_;
  QLineEdit *time_, *start_, *end_;
  QLabel *between_, *and_;
  ColumnList* list_;
  QCheckBox* activated_;
  QPushButton *add_, *remove_, *ok_, *cancel_;
};

}  // namespace ravenpost

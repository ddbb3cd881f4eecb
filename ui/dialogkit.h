// What the setup dialogs share: 8-bit text in and out of the widgets,
// `FitToColumn` and the lists built with it, the input filters of the
// name fields, and a refused check (beep, box, page and focus).
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QString>
#include <QValidator>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "common/logs.h"

class QFontMetrics;
class QLabel;
class QPushButton;
class QLineEdit;
class QTabWidget;
class QVBoxLayout;

namespace ravenpost {

// 8-bit text shown as Latin-1, and back.
QString Latin1(const std::string& text);
std::string Bytes(const QString& text);
std::string FieldText(const QLineEdit* field);

// `FitToColumn`: the text padded with blanks to a column `twips` wide in
// the font, or cut to fit first.
QString FitToColumn(const QString& text, int twips, const QFontMetrics& metrics);
// A column's width in pixels in the font.
int ColumnPixels(int twips, const QFontMetrics& metrics);

// A list of FitToColumn rows with column headings above it, each heading
// over a column of the given width in twips (two blanks between columns).
class ColumnList : public QWidget {
 public:
  // `sorted`: the rows in text order, else in the order added.
  ColumnList(std::initializer_list<std::pair<QString, int>> columns, QWidget* parent = nullptr, bool sorted = true);
  QListWidget* List() const { return list_; }
  // A row from one text per column; `data` is kept with it.
  QListWidgetItem* AddRow(std::initializer_list<QString> texts, int data);

 private:
  QListWidget* list_;
  std::vector<int> widths_;
};

// A list window of records ("Users", "Hosts"): the FitToColumn list with
// "&New...", "&Edit..." (also a double click) and "&Delete", enabled while
// a row is selected, and "&Close" (also Escape). Each row keeps the
// record's index position.
class ListWindow : public QDialog {
 public:
  ListWindow(const QString& title, std::initializer_list<std::pair<QString, int>> columns, QWidget* parent);
  QListWidget* List() const { return list_->List(); }
  QPushButton* NewButton() const { return new_; }
  QPushButton* EditButton() const { return edit_; }
  QPushButton* DeleteButton() const { return delete_; }
  QPushButton* CloseButton() const { return close_; }

 protected:
  virtual void NewEntry() = 0;
  virtual void EditEntry(std::int32_t position) = 0;
  virtual void DeleteEntry(std::int32_t position, const QString& name) = 0;
  // A row with the name the delete question shows.
  void AddRow(std::initializer_list<QString> texts, std::int32_t position, const QString& name);
  // Empties the list; after filling, EndFill disables "&Edit..." and "&Delete".
  void BeginFill();
  void EndFill();

 private:
  void OnSelected(bool edit);
  ColumnList* list_;
  QPushButton *new_, *edit_, *delete_, *close_;
};

// The characters of the e-mail name and alias fields: digits, A-Z, a-z,
// "_", "-", "."; `extra` adds more (the forward address takes "@").
QValidator* NameFilter(QObject* parent, const QString& extra = {});

// A refused check: beep, the box with `icon`, then the page of `focus`
// (when it sits on a tab) and the focus on it.
void RefuseInput(QWidget* parent, const std::string& message, MessageIcon icon, QWidget* focus);

// A Yes/No question with `icon`, No the default; true for Yes.
bool AskYesNo(QWidget* parent, const std::string& text, MessageIcon icon);

// The first text field of `window` holding a character outside the
// records' 8-bit set, or nullptr; and the caption a field is shown with
// ("Mail domain" for "Mail domain:"), its object name when it has none.
QLineEdit* UnstorableField(QWidget* window);
bool Latin1Only(const QString& text);
std::string FieldCaption(const QLineEdit* field);

// Puts every text cursor at the end of its text.
void CursorsToEnd(QWidget* window);

// A tabbed window's frame: the tab pages above, "&Ok" and "&Cancel" at the
// bottom right. No button takes Enter of its own accord (call it after the
// pages are built).
void LayOutTabsAndButtons(QDialog* dialog, QTabWidget* tabs, QPushButton* ok, QPushButton* cancel);

}  // namespace ravenpost

// Shared parts of the setup dialogs.
#include "ui/dialogkit.h"

#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/messages.h"
#include "ui/windowstate.h"

namespace ravenpost {

QString Latin1(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The way back from Latin1. Characters above U+00FF have no Latin-1 byte and do not survive the
// conversion.
std::string Bytes(const QString& text) { return text.toLatin1().toStdString(); }

std::string FieldText(const QLineEdit* field) { return Bytes(field->text()); }

int ColumnPixels(int twips, const QFontMetrics& metrics) {
  // The widths were measured in a font of about 5 pixels a character;
  // a wider font gets wider columns, so the same texts fit.
  double scale = std::max(1.0, metrics.averageCharWidth() / 5.0);
  // The scale never drops below 1. If ToPixels gives 100 and the average character is 7 pixels
  // wide, the column becomes 100 * 1.4 = 140 pixels. `twips` has to fit in a short.
  return static_cast<int>(std::lround(ToPixels(static_cast<short>(twips)) * scale));
}

QString FitToColumn(const QString& text, int twips, const QFontMetrics& metrics) {
  const int width = ColumnPixels(twips, metrics);
  // At least 1, because this width is the divisor below.
  const int blank = std::max(1, metrics.horizontalAdvance(' '));
  QString out = text;
  while (!out.isEmpty() && metrics.horizontalAdvance(out) > width) out.chop(1);
  int rest = width - metrics.horizontalAdvance(out);
  // Only whole blanks can be added, so the padded text ends within about half a blank of the
  // column's edge: 30 pixels left with blanks of 4 pixels give 7.5, rounded to 8 blanks.
  if (rest > 0) out += QString(static_cast<int>(std::lround(static_cast<double>(rest) / blank)), ' ');
  return out;
}

ColumnList::ColumnList(std::initializer_list<std::pair<QString, int>> columns, QWidget* parent, bool sorted)
    : QWidget(parent), list_(new QListWidget(this)) {
  auto* headings = new QHBoxLayout;
  headings->setContentsMargins(0, 0, 0, 0);
  headings->setSpacing(0);
  const QFontMetrics metrics(list_->font());
  const int frame = list_->frameWidth() + 4;  // the list's frame and the row's margin
  headings->addSpacing(frame);
  int total = 0;
  for (const auto& [caption, twips] : columns) {
    // Kept in twips, not pixels: AddRow works the pixels out again from the list's font.
    widths_.push_back(twips);
    auto* label = new QLabel(caption, this);
    // The two extra blanks match the gap AddRow puts between columns. Without them each further
    // heading would drift left of its column.
    int width = ColumnPixels(twips, metrics) + 2 * metrics.horizontalAdvance(' ');
    label->setFixedWidth(width);
    headings->addWidget(label);
    total += width;
  }
  headings->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addLayout(headings);
  layout->addWidget(list_, 1);
  list_->setSortingEnabled(sorted);
  list_->setMinimumWidth(total + 2 * frame + list_->verticalScrollBar()->sizeHint().width());
}

// `texts` may not hold more entries than the list has columns, since each one indexes `widths_`
// without a check.
QListWidgetItem* ColumnList::AddRow(std::initializer_list<QString> texts, int data) {
  const QFontMetrics metrics(list_->font());
  QString row;
  std::size_t i = 0;
  for (const QString& t : texts) {
    if (i > 0) row += "  ";
    // The last column is padded but not cut: nothing follows it to align.
    row += i + 1 < texts.size() || metrics.horizontalAdvance(t) <= ColumnPixels(widths_[i], metrics)
               ? FitToColumn(t, widths_[i], metrics)
               : t;
    ++i;
  }
  // Creating the item with the list as its parent also inserts it and hands over ownership. In a
  // sorted list the row may land anywhere, so callers identify it by `data` and not by row number.
  auto* item = new QListWidgetItem(row, list_);
  item->setData(Qt::UserRole, data);
  return item;
}

ListWindow::ListWindow(const QString& title, std::initializer_list<std::pair<QString, int>> columns, QWidget* parent)
    : QDialog(parent),
      list_(new ColumnList(columns)),
      new_(new QPushButton("&New...")),
      edit_(new QPushButton("&Edit...")),
      delete_(new QPushButton("&Delete")),
      close_(new QPushButton("&Close")) {
  setObjectName(title);
  setWindowTitle(title);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {new_, edit_, delete_}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(close_);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  // Push buttons in a QDialog are auto-default, so without this Enter could press one of them, for
  // example "&Delete".
  for (QPushButton* b : {new_, edit_, delete_, close_}) b->setAutoDefault(false);
  // The virtual handlers are called only on a click, when the derived window is fully constructed.
  connect(new_, &QPushButton::clicked, this, [this] { NewEntry(); });
  connect(edit_, &QPushButton::clicked, this, [this] { OnSelected(true); });
  connect(delete_, &QPushButton::clicked, this, [this] { OnSelected(false); });
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  connect(List(), &QListWidget::itemDoubleClicked, this, [this] { OnSelected(true); });
  connect(List(), &QListWidget::itemSelectionChanged, this, [this] {
    bool selected = !List()->selectedItems().isEmpty();
    edit_->setEnabled(selected);
    delete_->setEnabled(selected);
  });
  resize(sizeHint().width(), 320);
}

void ListWindow::OnSelected(bool edit) {
  QListWidgetItem* row = List()->currentItem();
  // A row can be current without being selected, so both are tested before a record is edited or
  // deleted.
  if (row == nullptr || !row->isSelected()) return;
  std::int32_t position = row->data(Qt::UserRole).toInt();
  if (edit) EditEntry(position);
  else DeleteEntry(position, row->data(Qt::UserRole + 1).toString());
}

void ListWindow::AddRow(std::initializer_list<QString> texts, std::int32_t position, const QString& name) {
  // ColumnList stores the position under Qt::UserRole. The name goes under the next role, where
  // OnSelected reads it for DeleteEntry.
  list_->AddRow(texts, position)->setData(Qt::UserRole + 1, name);
}

void ListWindow::BeginFill() { List()->clear(); }

void ListWindow::EndFill() {
  // Wide enough for the longest row, without a scroll bar across.
  int need = List()->sizeHintForColumn(0) + 2 * List()->frameWidth() + 8 +
             List()->verticalScrollBar()->sizeHint().width();
  if (need > List()->minimumWidth()) {
    List()->setMinimumWidth(need);
    resize(std::max(width(), sizeHint().width()), height());
  }
  List()->setCurrentItem(nullptr);
  edit_->setEnabled(false);
  delete_->setEnabled(false);
  CentreOnScreen(this);
}

QValidator* NameFilter(QObject* parent, const QString& extra) {
  // `extra` is escaped so that characters such as "]" or "^" stand for themselves inside the
  // brackets.
  QString allowed = "0-9A-Za-z_.\\-" + QRegularExpression::escape(extra);
  // The validator matches the whole text, and the "*" lets an empty field through, so a required
  // name needs its own check.
  return new QRegularExpressionValidator(QRegularExpression("[" + allowed + "]*"), parent);
}

void RefuseInput(QWidget* parent, const std::string& message, MessageIcon icon, QWidget* focus) {
  Beep();
  ShowBox(parent, Latin1(message), icon);
  if (focus == nullptr) return;
  // Every page between the field and the window comes to the front.
  for (QWidget* w = focus; w != nullptr && w != parent; w = w->parentWidget()) {
    // QTabWidget keeps its pages in an inner stacked widget, so the tab widget is the page's
    // grandparent, not its parent.
    QWidget* stack = w->parentWidget();
    if (auto* tabs = qobject_cast<QTabWidget*>(stack != nullptr ? stack->parentWidget() : nullptr))
      if (tabs->indexOf(w) >= 0) tabs->setCurrentWidget(w);
  }
  // Comes after the page switch, because a field on a hidden page cannot take the focus at once.
  focus->setFocus();
}

bool AskYesNo(QWidget* parent, const std::string& text, MessageIcon icon) {
  const bool warning = icon == MessageIcon::Critical || icon == MessageIcon::Exclamation;
  return AskYesNo(parent, Latin1(text), warning ? icon : MessageIcon::Question);
}

bool Latin1Only(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

QLineEdit* UnstorableField(QWidget* window) {
  for (QLineEdit* field : window->findChildren<QLineEdit*>())
    if (!Latin1Only(field->text())) return field;
  return nullptr;
}

namespace {

// The label beside `field` in `layout` or in a layout inside it.
QLabel* LabelBeside(QLayout* layout, QWidget* field) {
  if (layout == nullptr) return nullptr;
  if (auto* form = qobject_cast<QFormLayout*>(layout))
    if (auto* label = qobject_cast<QLabel*>(form->labelForField(field))) return label;
  if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
    int at = grid->indexOf(field), row = 0, column = 0, rows = 0, columns = 0;
    if (at >= 0) {
      grid->getItemPosition(at, &row, &column, &rows, &columns);
      QLayoutItem* item = column > 0 ? grid->itemAtPosition(row, column - 1) : nullptr;
      return item != nullptr ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    }
  }
  for (int i = 0; i < layout->count(); ++i)
    if (QLabel* label = LabelBeside(layout->itemAt(i)->layout(), field)) return label;
  return nullptr;
}

}  // namespace

std::string FieldCaption(const QLineEdit* field) {
  auto* self = const_cast<QLineEdit*>(field);
  QWidget* parent = field->parentWidget();
  QLabel* label = parent != nullptr ? LabelBeside(parent->layout(), self) : nullptr;
  QString text = label != nullptr ? label->text() : QString();
  text.remove('&');
  while (text.endsWith(':') || text.endsWith(' ')) text.chop(1);
  return Bytes(text.isEmpty() ? field->objectName() : text);
}

void CursorsToEnd(QWidget* window) {
  for (QLineEdit* field : window->findChildren<QLineEdit*>())
    field->setCursorPosition(static_cast<int>(field->text().size()));
}

void LayOutTabsAndButtons(QDialog* dialog, QTabWidget* tabs, QPushButton* ok, QPushButton* cancel) {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(tabs);
  layout->addLayout(buttons);
  for (QPushButton* b : dialog->findChildren<QPushButton*>()) b->setAutoDefault(false);
}

}  // namespace ravenpost

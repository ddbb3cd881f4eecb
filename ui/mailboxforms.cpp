// In box and Out box viewers.
#include "ui/mailboxforms.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "routing/routing.h"
#include "ui/messages.h"
#include "ui/windowstate.h"

namespace ravenpost {

namespace {

// Loads mail entries into one of two vectors, chosen by the form's kind, and shows them as rows of
// a tree. Each row carries the index of its entry, and deletion goes back to the entries through
// it, so a change to the vector has to be followed by ShowBoxData. Sorting reorders the vector and
// redraws the rows. A timer tick polls a shared routing flag and reloads when it is set; the
// reload replaces the vector, and with it the order of an earlier sort.
struct Column {
  const char* Caption;
  int Twips;  // the text width of the column
};
constexpr Column kInboxColumns[] = {{"From:", 3252}, {"To local user:", 3102}, {"Filename:", 972}};
constexpr Column kOutboxColumns[] = {
    {"From local user:", 2420}, {"To:", 2420}, {"Via remote host:", 1572}, {"Filename:", 972}};

// Collects the digits before the first dot and skips other characters: "A12b3.txt" gives 123, and
// a name without digits there gives 0. Comparing numbers puts "9.x" before "10.x", which a text
// comparison would reverse.
long long NumericValue(const std::string& name) {
  long long v = 0;
  for (char c : name) {
    if (c == '.') break;
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  }
  return v;
}

// Ascending and stable, as the repeated neighbour-swap pass sorts.
template <typename Entry, typename Key>
void SortBy(std::vector<Entry>& entries, Key key) {
  // Entries with equal keys keep their present order, so sorting by one column and then by another
  // leaves the first as the order within equal values.
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return key(a) < key(b); });
}

QString Text(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

// Sets up the form without loading or starting anything: the list is empty until LoadAndShow, and
// the timer rests until StartRefresh. The widgets and the timer have the form as parent, so Qt
// deletes them with it.
MailboxForm::MailboxForm(Kind kind, std::function<std::string()> administrator, QWidget* parent)
    : QWidget(parent),
      kind_(kind),
      administrator_(std::move(administrator)),
      list_(new QTreeWidget(this)),
      close_(new QPushButton("&Close", this)),
      refresh_(new QTimer(this)) {
  setWindowTitle(kind == Kind::Inbox ? "Inbox" : "Outbox");
  setObjectName(kind == Kind::Inbox ? "Inbox" : "Outbox");
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Key presses go to the list while it has the focus, so the form has to filter the list's events
  // to see the Delete key.
  list_->installEventFilter(this);
  QStringList captions;
  const Column* columns = kind == Kind::Inbox ? kInboxColumns : kOutboxColumns;
  int count = kind == Kind::Inbox ? 3 : 4, total = 0;
  for (int i = 0; i < count; ++i) captions << columns[i].Caption;
  list_->setHeaderLabels(captions);
  QHeaderView* header = list_->header();
  header->setSectionsClickable(true);
  header->setSectionsMovable(false);
  header->setStretchLastSection(true);
  for (int i = 0; i < count; ++i) {
    // Takes the wider of the table's width and the caption plus 16 pixels. A caption 90 pixels
    // wide gets at least 106, even if the twips come to less.
    int width = std::max(ToPixels(static_cast<short>(columns[i].Twips)),
                         header->fontMetrics().horizontalAdvance(columns[i].Caption) + 16);
    list_->setColumnWidth(i, width);
    total += width;
  }
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) { SortByColumn(column); });
  if (kind == Kind::Inbox) {
    // The sort by user name has no column of its own: it sits on the
    // header's context menu.
    auto* byUser = new QAction("Recipient (User)", header);
    byUser->setObjectName("SortByName");
    connect(byUser, &QAction::triggered, this, [this] { SortByName(); });
    header->addAction(byUser);
    // With this policy Qt builds the context menu from the header's own actions, so adding the
    // action above is enough.
    header->setContextMenuPolicy(Qt::ActionsContextMenu);
    header->setToolTip("Click a column to sort by it; right-click to sort by Recipient (User)");
  }
  connect(close_, &QPushButton::clicked, this, [this] {
    if (CloseRequested) CloseRequested();
  });
  refresh_->setInterval(1000);
  connect(refresh_, &QTimer::timeout, this, [this] { RefreshTick(); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  // The layout margins use 12 of the 30 extra pixels.
  hint_ = QSize(total + 30, 230);
}

QSize MailboxForm::sizeHint() const { return hint_; }

// Replaces just the vector of this form's kind; the other one stays empty for the life of the
// form.
void MailboxForm::LoadAndShow() {
  if (kind_ == Kind::Inbox) in_ = LoadInComingMail();
  else out_ = LoadOutgoingMail();
  ShowBoxData();
}

void MailboxForm::ShowBoxData() {
  // Deletes the old items, so the selection is lost with each redisplay.
  list_->clear();
  QList<QTreeWidgetItem*> items;
  if (kind_ == Kind::Inbox) {
    for (const InboxEntry& e : in_) items << new QTreeWidgetItem({Text(e.Sender), Text(e.Address), Text(e.FileName)});
  } else {
    for (const OutboxEntry& e : out_)
      items << new QTreeWidgetItem({Text(e.Sender), Text(e.Recipients), Text(e.Host), Text(e.FileName)});
  }
  // Ties the row to its entry. The index holds only as long as the vector keeps its order and
  // size.
  for (int i = 0; i < items.size(); ++i) items[i]->setData(0, Qt::UserRole, i);
  list_->addTopLevelItems(items);
}

void MailboxForm::SortByColumn(int column) {
  if (kind_ == Kind::Inbox) {
    if (in_.size() < 2) return;
    if (column == 0) SortBy(in_, [](const InboxEntry& e) { return e.Sender; });        // SortBySender
    else if (column == 1) SortBy(in_, [](const InboxEntry& e) { return e.Address; });  // SortByEmail
    else SortBy(in_, [](const InboxEntry& e) { return e.FileName; });                  // SortByFileName
  } else {
    if (out_.size() < 2) return;
    if (column == 0) SortBy(out_, [](const OutboxEntry& e) { return e.Sender; });           // SortOutMailByEmail
    else if (column == 1) SortBy(out_, [](const OutboxEntry& e) { return e.Recipients; });  // SortByRecipient
    else if (column == 2) SortBy(out_, [](const OutboxEntry& e) { return e.Host; });        // SortByHostName
    else SortBy(out_, [](const OutboxEntry& e) { return NumericValue(e.FileName); });       // SortByFileName
  }
  ShowBoxData();
}

// Sorts by a field that has no column, so the new order may not be apparent from the rows. Does
// nothing in an Out box.
void MailboxForm::SortByName() {
  if (kind_ != Kind::Inbox || in_.size() < 2) return;
  SortBy(in_, [](const InboxEntry& e) { return e.UserName; });
  ShowBoxData();
}

void MailboxForm::DeleteSelected() {
  if (list_->topLevelItemCount() == 0) return;
  std::vector<int> rows;
  for (QTreeWidgetItem* item : list_->selectedItems()) rows.push_back(item->data(0, Qt::UserRole).toInt());
  std::sort(rows.begin(), rows.end());
  if (rows.empty()) return;
  bool inbox = kind_ == Kind::Inbox;
  if (!AskYesNo(this, inbox ? "You are about to delete mailfile/s from user mailboxes!\nDo you want to proceed?"
                            : "You are about to delete outgoing mailfile/s\nDo you want to proceed?"))
    return;
  bool ok;
  if (inbox) {
    std::vector<InboxEntry> selected;
    for (int r : rows) selected.push_back(in_[static_cast<std::size_t>(r)]);
    ok = DeleteInboxEntries(selected, administrator_());
  } else {
    std::vector<OutboxEntry> selected;
    for (int r : rows) selected.push_back(out_[static_cast<std::size_t>(r)]);
    ok = DeleteOutboxEntries(selected, administrator_());
  }
  if (!ok)
    ShowBox(this, "Unable to delete file/s. File/s might be locked by another process!", MessageIcon::Exclamation);
  LoadAndShow();
}

// Starting a running timer begins its interval again; the first tick comes one second after the
// start.
void MailboxForm::StartRefresh() { refresh_->start(); }
void MailboxForm::StopRefresh() { refresh_->stop(); }

void MailboxForm::RefreshTick() {
  RoutingState& r = Routing();
  // A reference, so that the assignment below clears the flag in the shared routing state and not
  // in a copy.
  bool& changed = kind_ == Kind::Inbox ? r.MailboxesChanged : r.OutgoingChanged;
  if (!changed) return;
  // Cleared before the load: a change flagged while loading stays set for the next tick, where
  // clearing afterwards would lose it.
  changed = false;
  // The user list is read afresh by every load.
  if (kind_ == Kind::Inbox) r.UsersChanged = false;
  LoadAndShow();
}

// Returning true keeps the Delete key from the tree, even when nothing was selected. Other events
// take their normal way.
bool MailboxForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    DeleteSelected();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ravenpost

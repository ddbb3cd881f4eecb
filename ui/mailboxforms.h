// The In box and Out box viewers: MDI children over admin/mailboxes, with
// column sorting, the refresh on the routing flags and the administrator's
// Delete key.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "admin/mailboxes.h"

class QPushButton;
class QTimer;
class QTreeWidget;

namespace ravenpost {

class MailboxForm : public QWidget {
 public:
  enum class Kind { Inbox, Outbox };
  // `administrator` gives the name written into the audit lines.
  MailboxForm(Kind kind, std::function<std::string()> administrator, QWidget* parent = nullptr);

  Kind BoxKind() const { return kind_; }
  // `LoadInComingMail` / `LoadOutgoingMail`, then `ShowBoxData`.
  void LoadAndShow();
  void ShowBoxData();
  // A header button: sorts by that column and redisplays. The In box's
  // "Recipient (User)" sort, `SortByName`, is on the header's context menu.
  void SortByColumn(int column);
  void SortByName();
  // The Delete key: question, audit lines, deletion, reload.
  void DeleteSelected();
  // The refresh timer runs while the viewer is shown.
  void StartRefresh();
  void StopRefresh();
  void RefreshTick();

  QTreeWidget* List() const { return list_; }
  QPushButton* CloseButton() const { return close_; }
  const std::vector<InboxEntry>& InboxEntries() const { return in_; }
  const std::vector<OutboxEntry>& OutboxEntries() const { return out_; }

  std::function<void()> CloseRequested;  // the "&Close" button
  QSize sizeHint() const override;       // the columns side by side

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Kind kind_;
  std::function<std::string()> administrator_;
  QTreeWidget* list_;
  QPushButton* close_;
  QTimer* refresh_;
  QSize hint_;
  std::vector<InboxEntry> in_;
  std::vector<OutboxEntry> out_;
};

}  // namespace ravenpost

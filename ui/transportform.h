// The transport window UucpTransportForm: the host being called, the
// message line, the rate, the file's progress ("Receiving..." in its place
// while files come in), and Cancel, shown during every run of the main
// program that has windows. It is the run's TransportView.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "uucp/transport.h"

class QLabel;
class QProgressBar;
class QStackedLayout;
class QPushButton;

namespace ravenpost {

class UucpTransportForm : public QWidget, public TransportView {
 public:
  // `cancel` is the run's Cancel.
  explicit UucpTransportForm(std::function<void()> cancel, QWidget* parent = nullptr);

  void ShowHost(const std::string& text) override;     // HostInProgress
  void ShowMessage(const std::string& text) override;  // Message
  void ShowRate(const std::string& text) override;     // Bps
  void ShowFileProgress(int minimum, int maximum, int value) override;
  void ShowReceiving() override;

  QLabel* HostInProgress() const { return host_; }
  QLabel* MessageLine() const { return message_; }
  QLabel* Bps() const { return bps_; }
  QProgressBar* FileProgress() const { return progress_; }
  QLabel* FileSizeNa() const { return receiving_; }
  QPushButton* CancelButton() const { return cancel_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* host_;
  QLabel* message_;
  QLabel* bps_;
  QProgressBar* progress_;
  QLabel* receiving_;
  QStackedLayout* file_;
  QPushButton* cancel_;
};

}  // namespace ravenpost

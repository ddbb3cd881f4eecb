// The small windows of the main window: the postmaster login shown while
// the system is locked, and the About window.
#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ravenpost {

// The login window: postmaster e-mail name and password. The password
// field never shows what is typed.
class LoginForm : public QWidget {
 public:
  explicit LoginForm(QWidget* parent = nullptr);
  QLineEdit* NameField() const { return name_; }
  QLineEdit* PasswordField() const { return password_; }
  QPushButton* LoginButton() const { return login_; }
  std::function<void()> LoginRequested;  // the button or Enter in a field

 private:
  QLineEdit* name_;
  QLineEdit* password_;
  QPushButton* login_;
};

// "About " + the program title, with "Note.txt" of the installation folder.
class AboutForm : public QDialog {
 public:
  explicit AboutForm(QWidget* parent = nullptr);
  QLabel* InformationLabel() const { return information_; }

 private:
  QLabel* information_;
};

// The text of "Note.txt" in InstallDir, lines joined with line breaks;
// empty when there is none.
QString NoteText();

}  // namespace ravenpost

// Login and About windows.
#include "ui/forms.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/fileio.h"
#include "common/logs.h"
#include "common/settings.h"

namespace ravenpost {

namespace {

// A note bigger than this is shown up to here.
constexpr std::int64_t kMaxNoteBytes = 64 * 1024;

// Takes the length from the string, so a zero byte inside it does not end the text. Each byte
// becomes one character, which means no input can fail to convert.
QString Latin1(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

LoginForm::LoginForm(QWidget* parent)
    : QWidget(parent),
      name_(new QLineEdit(this)),
      password_(new QLineEdit(this)),
      login_(new QPushButton("Login", this)) {
  setWindowTitle("Login");
  setObjectName("Login");
  auto* text = new QLabel(
      "SMTP and POP3 server is active. If you wish to change settings, enter postmaster E-mail name and password.",
      this);
  text->setWordWrap(true);
  name_->setObjectName("Name");
  password_->setObjectName("Password");
  password_->setEchoMode(QLineEdit::Password);
  login_->setDefault(true);
  auto* fields = new QFormLayout;
  fields->addRow("E-mail name:", name_);
  fields->addRow("Password:", password_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(login_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addLayout(fields);
  layout->addLayout(buttons);
  // `LoginRequested` is read when the event comes, so the owner may set it after construction;
  // while it is empty a click or Enter does nothing.
  auto request = [this] {
    if (LoginRequested) LoginRequested();
  };
  connect(login_, &QPushButton::clicked, this, request);
  // This window is a plain QWidget, without a dialog's handling of Enter, so both fields pass
  // Enter on themselves.
  connect(name_, &QLineEdit::returnPressed, this, request);
  connect(password_, &QLineEdit::returnPressed, this, request);
  setFixedWidth(360);
}

// Called whenever an About window is built, so an edited note shows the next time without a
// restart. A missing folder setting, a missing file and a failed read all give an empty text,
// never an error box.
QString NoteText() {
  try {
    std::string path = ResolveName(Settings().InstallDir, "Note.txt");
    if (Settings().InstallDir.empty() || !FileExists(path)) return {};
    File file(path, File::Mode::ReadThroughLink);
    std::string text = file.ReadAt(0, static_cast<std::size_t>(std::min(file.Length(), kMaxNoteBytes)));
    // A person's editor writes LF alone: that ends a line here too.
    std::string lines;
    // CR LF, a lone CR and a lone LF each become one LF: "a\r\nb\rc\n\n" gives "a\nb\nc" once the
    // trailing breaks are dropped below. A CR LF pair cut apart by the size limit leaves a final
    // CR, which turns into a trailing break and goes too.
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      lines += c == '\r' ? '\n' : c;
    }
    while (!lines.empty() && lines.back() == '\n') lines.pop_back();
    return Latin1(lines);
  } catch (const FileError&) {
    return {};
  }
}

AboutForm::AboutForm(QWidget* parent) : QDialog(parent), information_(new QLabel(this)) {
  const std::string& title = Process().ProgramTitle;
  setWindowTitle("About " + Latin1(title));
  setObjectName("About");
  auto* name = new QLabel(Latin1(title), this);
  QFont big = name->font();
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  name->setFont(big);
  auto* line = new QLabel("A mail server for a small office: SMTP, POP3 and UUCP.", this);
  information_->setObjectName("Information");
  // The note comes from a file, so characters such as "<" must appear as typed and not be read as
  // rich text.
  information_->setTextFormat(Qt::PlainText);
  information_->setWordWrap(true);
  information_->setText(NoteText());
  auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(ok, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(name);
  layout->addWidget(line);
  layout->addSpacing(8);
  layout->addWidget(information_, 1);
  layout->addWidget(ok);
  setMinimumWidth(380);
}

}  // namespace ravenpost

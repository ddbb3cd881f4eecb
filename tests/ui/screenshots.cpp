// ravenpost-screenshots <folder>: renders each window of the main program
// on the offscreen platform to PNG, over a small office installation with
// delivered and queued mail. QT_SCALE_FACTOR=2 renders at 200 % (files
// named "@2x"). Fails when a picture cannot be written or came out blank.
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QTest>

#include <cstdio>

#include "common/common.h"
#include "ui/forms.h"
#include "ui/mailboxforms.h"
#include "ui/serverform.h"
#include "ui/transportform.h"
#include "dialogshots.h"
#include "uitest.h"

namespace {

using namespace ravenpost;

// Pending events are run, then 50 ms more of them, so that queued layout and painting are done
// before the grab. A picture that is blank or cannot be written gives a line on stderr and false;
// a written one has its path printed on stdout.
bool Save(QWidget* widget, const QString& folder, const QString& name) {
  QCoreApplication::processEvents();
  QTest::qWait(50);
  // Only the exact value "2" gets the suffix. With any other scale the picture takes the plain
  // name and replaces one rendered at 100 %.
  QString suffix = qgetenv("QT_SCALE_FACTOR") == "2" ? "@2x" : "";
  QString path = folder + "/" + name + suffix + ".png";
  QImage image = widget->grab().toImage();
  // A blank picture (no text drawn, nothing laid out) has one colour.
  bool drawn = false;
  // Every third pixel in both directions is compared with the top left one, and both loops stop at
  // the first difference. A grab that gave an empty image has height 0, so nothing is compared and
  // it counts as blank.
  for (int y = 0; y < image.height() && !drawn; y += 3)
    for (int x = 0; x < image.width() && !drawn; x += 3) drawn = image.pixel(x, y) != image.pixel(0, 0);
  if (!drawn || !image.save(path)) {
    std::fprintf(stderr, "could not render %s\n", path.toLocal8Bit().constData());
    return false;
  }
  std::printf("%s\n", path.toLocal8Bit().constData());
  return true;
}

// The windows of Dropgate and Pickgate, restored from their minimized place.
bool SaveServerWindows(const QString& folder) {
  bool ok = true;
  struct Window {
    const char* caption;
    const char* name;
    int sessions;
  } windows[] = {{"SMTP Server", "dropgate", 3}, {"POP3 Server", "pickgate", 1}};
  int place = 0;
  for (const Window& w : windows) {
    ServerForm form(w.caption, place++);
    form.ShowSessionsInUse(w.sessions);
    form.show();
    ok = Save(&form, folder, w.name) && ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 is a wrong call; 1, at the end, means that at least one picture failed.
  if (argc != 2) {
    std::fprintf(stderr, "usage: ravenpost-screenshots FOLDER\n");
    return 2;
  }
  // Qt chooses its platform when the application object is made, so this has to come first. A
  // platform set by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  test::OffscreenApplication();
  QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);

  test::UiWorld world;
  // Anna, who logs in below, is the recipient of A0001 and A0003 and the sender of A0004.
  world.Deliver("A0001", "carl@far.example", "anna@example.test", "Order 1123");
  world.Deliver("A0002", "dora@supplier.example", "bob@example.test", "Delivery dates");
  world.Deliver("A0003", "news@club.example", "anna@example.test", "Meeting on Friday");
  world.Deliver("A0004", "anna@example.test", "orders@supplier.example", "Order 1124");
  world.Deliver("A0005", "bob@example.test", "carl@far.example dora@supplier.example", "Re: Delivery dates");
  test::WriteBytes(world.inst.install + "/Note.txt",
                   "Installed for the office by Anna.\nCalls beta every 30 minutes on weekdays.\n");
  bool ok = true;

  auto w = world.Window();
  w->resize(900, 560);
  // Taken before LogIn, as the same window serves for the next picture.
  ok = Save(w.get(), folder, "login") && ok;

  test::LogIn(*w, "anna", "anna-pw");
  w->ShowOutbox();
  w->OutboxWindow()->move(12, 12);
  w->ShowInbox();
  w->InboxWindow()->move(340, 200);
  ok = Save(w.get(), folder, "mainwindow") && ok;

  // The texts and the progress are set by hand, so the picture does not depend on a real
  // connection.
  TransportView* transport = w->OpenTransportWindow({});
  transport->ShowHost("Processing: Beta");
  transport->ShowMessage("Transfering file:A0007.dat");
  transport->ShowRate("Byte/sec: 2873   Total: 48213");
  transport->ShowFileProgress(1, 94, 47);
  ok = Save(w->TransportWindow(), folder, "transport") && ok;
  w->CloseTransportWindow();

  w->Action("&About...")->trigger();
  auto* about = static_cast<AboutForm*>(w->findChild<QWidget*>("About"));
  ok = about != nullptr && Save(about, folder, "about") && ok;
  about->close();

  w->Action("&Contents...")->trigger();
  QWidget* help = w->findChild<QWidget*>("Help");
  // A help window that was not found counts as a failed picture, and Save is not called with null.
  ok = help != nullptr && Save(help, folder, "help") && ok;
  ok = SaveServerWindows(folder) && ok;
  // Save goes along as the callback, so the setup dialogs get the same wait, blank check and file
  // names.
  ok = test::SaveSetupDialogs(world, folder, Save) && ok;
  return ok ? 0 : 1;
}

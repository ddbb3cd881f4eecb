// The transport window during real exchanges with Debian's uucico: the
// host, message and rate lines as the run shows them, the bar over the
// records of each file sent and "Receiving..." in its place while mail
// comes in, the main window disabled meanwhile, and Cancel ending the run with the job kept.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <set>

#include "common/common.h"
#include "debianpeer.h"
#include "transportfixture.h"
#include "ui/transportform.h"
#include "uitest.h"

namespace ravenpost {
namespace {

// Passes every line of the run on to the window and keeps it; checks on
// each that the window shows it and that the main window is disabled.
struct Watch : TransportView {
  explicit Watch(FrmServer& w) : window(w) {}
  void ShowHost(const std::string& text) override { Pass(text, &TransportView::ShowHost, 0); }
  void ShowMessage(const std::string& text) override { Pass(text, &TransportView::ShowMessage, 1); }
  void ShowRate(const std::string& text) override {
    Pass(text, &TransportView::ShowRate, 2);
    long long rate = 0, total = 0;
    if (std::sscanf(text.c_str(), "Byte/sec: %lld   Total: %lld", &rate, &total) == 2 && total > maxTotal) {
      maxTotal = total;
      maxRate = rate;
    }
    if (OnRate) OnRate(*form);
  }
  void ShowFileProgress(int minimum, int maximum, int value) override {
    form->ShowFileProgress(minimum, maximum, value);
    QProgressBar* bar = form->FileProgress();
    if (bar->minimum() != minimum || bar->maximum() != maximum || bar->value() != value || !bar->isVisible() ||
        form->FileSizeNa()->isVisible())
      wrongBar = true;
    if (receiving) wrongBar = true;  // nothing is sent after the roles changed
    bars.emplace_back(maximum, value);
  }
  void ShowReceiving() override {
    form->ShowReceiving();
    if (!form->FileSizeNa()->isVisible() || form->FileProgress()->isVisible() ||
        form->FileSizeNa()->text() != "Receiving...")
      wrongBar = true;
    receiving = true;
  }
  void Pass(const std::string& text, void (TransportView::*show)(const std::string&), int label) {
    (form->*show)(text);
    QLabel* shown[] = {form->HostInProgress(), form->MessageLine(), form->Bps()};
    if (shown[label]->text().toStdString() != text) wrongLabel = true;
    if (window.isEnabled()) enabledDuringRun = true;
    seen.insert(text);
  }
  FrmServer& window;
  UucpTransportForm* form = nullptr;
  std::set<std::string> seen;
  long long maxTotal = 0, maxRate = 0;
  std::vector<std::pair<int, int>> bars;  // (maximum, value) as shown
  bool enabledDuringRun = false, wrongLabel = false, wrongBar = false, receiving = false;
  std::function<void(UucpTransportForm&)> OnRate;
};

class TransportWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = test::DebianPeerUnavailable(); !why.empty()) GTEST_SKIP() << why;
    test::OffscreenApplication();
    Settings().UucpTransferLogg = true;
    Settings().MachineDomain = "example.test";
    peer = std::make_unique<test::DebianPeer>();
    peer->Start();
    window = std::make_unique<FrmServer>(FrmServerOptions{});
    window->show();
  }

  std::string AddHost(const std::string& setup, const std::string& remote, const std::string& script = {}) {
    test::TcpHostSetup s;
    s.Setup = setup;
    s.Remote = remote;
    s.Local = "ravenp";
    s.Domain = remote == "beta" ? "example.test" : remote + ".test";
    s.Port = peer->port;
    s.ScriptText = script.empty() ? test::PeerLoginScript() : script;
    s.UucpLogin = "Uravenp";
    s.UucpPassword = "secret";
    s.Window = 3;
    s.PacketIndex = 7;
    s.DialTimeout = 20;
    return TrimPadding(test::AddTcpHost(s).SpoolFolder);
  }

  // A run as the main program makes it with its window.
  std::vector<std::pair<std::string, int>> Run(Watch& watch) {
    UucpTransportRun* running = nullptr;
    TransportOptions o;
    window->OpenTransportWindow([&running] {
      if (running) running->Cancel();
    });
    watch.form = window->TransportWindow();
    EXPECT_EQ(watch.form->windowTitle(), "UUCP transport");
    EXPECT_EQ(watch.form->CancelButton()->text(), "&Cancel");
    o.View = &watch;
    UucpTransportRun run(std::move(o));
    running = &run;
    run.UUCPTransport();
    window->CloseTransportWindow();
    return run.Calls();
  }

  test::TempDir dir;
  test::Installation inst{dir.path()};
  std::unique_ptr<test::DebianPeer> peer;
  std::unique_ptr<FrmServer> window;
};

// The files are big enough for the one-second rate timer to tick while
// they travel, also on a fast machine.
TEST_F(TransportWindowTest, ShowsTheExchange) {
  std::string spool = AddHost("Beta", "beta");
  std::string data = test::Message("anna@example.test", "carl@far.example", "one", std::string(24 << 20, 'x') + "\r\n");
  inst.QueueJob(spool, {"A0001", "carl@far.example", data});
  const std::string incoming = "From: carl@far.example\nTo: bob@example.test\nSubject: back\n\n" +
                               std::string(1 << 20, 'z') + "\n";
  ASSERT_TRUE(peer->QueueMail("bob@example.test", incoming));
  Watch watch(*window);
  Run(watch);
  EXPECT_EQ(peer->AwaitDeliveries(1, 30).size(), 1u) << peer->Log();

  // The data file's bar: 1 to its count of full records, one step a
  // record; the execute file, less than two records, shows a full bar.
  EXPECT_FALSE(watch.wrongBar);
  ASSERT_FALSE(watch.bars.empty());
  const int records = watch.bars.front().first;
  const std::size_t packet = data.size() / static_cast<std::size_t>(std::max(records, 1));
  EXPECT_TRUE(records > 1000 && packet >= 32 && packet <= 4096 && (packet & (packet - 1)) == 0) << records;
  int last = 0;
  std::size_t steps = 0;
  for (const auto& [maximum, value] : watch.bars) {
    if (maximum != records) break;
    EXPECT_TRUE(value == last || value == last + 1) << value << " after " << last;
    last = value;
    ++steps;
  }
  EXPECT_EQ(last, records);
  EXPECT_EQ(watch.bars.back(), std::make_pair(2, 2));
  EXPECT_EQ(steps + 1, watch.bars.size());
  // Then "Receiving..." in its place while the peer's mail comes in.
  EXPECT_TRUE(watch.receiving);
  EXPECT_TRUE(watch.seen.count("Receiving..."));
  EXPECT_EQ(std::count_if(watch.seen.begin(), watch.seen.end(),
                          [](const std::string& t) { return t.rfind("Receiving file: ", 0) == 0; }),
            2);
  for (const char* text :
       {"Processing: Beta", "Connecting via TCP/IP...", "Login Ok...", "Hanging up...", "UUCP transport done!"})
    EXPECT_TRUE(watch.seen.count(text)) << text;
  EXPECT_FALSE(watch.wrongLabel);
  EXPECT_FALSE(watch.enabledDuringRun);
  EXPECT_TRUE(window->isEnabled());
  EXPECT_EQ(window->TransportWindow(), nullptr);
  // "Byte/sec: " + rate + "   Total: " + bytes acknowledged so far.
  EXPECT_GT(watch.maxTotal, 0);
  EXPECT_LE(watch.maxTotal, static_cast<long long>(data.size()) + 4096);
  // A fast line passes 32,767 bytes a second: never shown as negative.
  EXPECT_GT(watch.maxRate, 0);
  EXPECT_LE(watch.maxRate, watch.maxTotal);
}

TEST_F(TransportWindowTest, CancelEndsTheRunAndKeepsTheJob) {
  std::string spool = AddHost("Beta", "beta");
  AddHost("Gamma", "gamma");
  std::string data = test::Message("anna@example.test", "carl@far.example", "big", std::string(24 << 20, 'y') + "\r\n");
  inst.QueueJob(spool, {"A0001", "carl@far.example", data});
  Watch watch(*window);
  bool clicked = false;
  watch.OnRate = [&](UucpTransportForm& f) {
    if (!clicked && f.Bps()->text().contains("Total: ") && !f.Bps()->text().endsWith("Total: 0")) {
      clicked = true;
      QTest::mouseClick(f.CancelButton(), Qt::LeftButton);
    }
  };
  auto calls = Run(watch);
  ASSERT_TRUE(clicked);
  ASSERT_EQ(calls.size(), 1u);  // Gamma is not called after the cancel
  EXPECT_EQ(calls[0].first, "Beta");
  EXPECT_TRUE(watch.seen.count("UUCP transport done!"));
  EXPECT_EQ(ListFolder(spool, "*.cmd").size(), 1u);  // the job waits for the next run
  EXPECT_TRUE(peer->AwaitDeliveries(1, 2).empty());
}

// Cancel while the login script waits: the window says so on its
// message line, and no "Error in script" box stops the hang-up.
TEST_F(TransportWindowTest, CancelDuringTheLoginScriptIsShownAsACancel) {
  struct Count : MessageSink {
    std::vector<std::string> shown;
    void Show(std::string_view text, std::string_view, MessageIcon) override { shown.emplace_back(text); }
  } boxes;
  SetMessageSink(&boxes);
  Settings().ScriptLogging = true;
  AddHost("Beta", "beta", "proc\r\nwaitfor \"never said\"\r\nendproc\r\n");
  Watch watch(*window);
  QTimer cancel;
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    if (watch.form != nullptr && inst.Log("script.log").find("Waiting for") != std::string::npos) {
      cancel.stop();
      QTest::mouseClick(watch.form->CancelButton(), Qt::LeftButton);
    }
  });
  cancel.start(50);
  Run(watch);
  SetMessageSink(nullptr);
  EXPECT_FALSE(cancel.isActive());  // it was clicked
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
  EXPECT_TRUE(watch.seen.count("Cancelled by user..."));
  EXPECT_TRUE(watch.seen.count("UUCP transport done!"));
  EXPECT_EQ(inst.Log("events.log").find("Error in script"), std::string::npos);
}

}  // namespace
}  // namespace ravenpost

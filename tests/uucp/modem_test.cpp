// InitModem, CallModem and SendWaitFor against our test modem on a
// pseudo-terminal pair, and the serial component's carrier on a bare pty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <QTcpServer>
#include <QTcpSocket>

#include "common/config.h"
#include "common/logs.h"
#include "components/comcontrol.h"
#include "components/eventpump.h"
#include "modemfixture.h"
#include "transportfixture.h"
#include "uucp/modem.h"
#include "line/serialline.h"
#include "uucp/transport.h"
#include "uucp/uucpsession.h"

namespace ravenpost {
namespace {

using test::TestModem;
using test::UucpLogLines;

// CPU seconds this process has used so far, user and system.
double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What a stretch of the test cost: wall and CPU seconds.
struct Spent {
  double wallStart = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  double cpuStart = CpuSeconds();
  double Wall() const { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count() - wallStart; }
  double Cpu() const { return CpuSeconds() - cpuStart; }
};

class ModemTest : public test::ModemLineTest {
 protected:
  void SetUp() override {
    ModemLineTest::SetUp();
    // Two commands and a last one without CR, which is not sent.
    host.InitString = "AT&F^MATE1^MATX4";
  }
};

struct DialCase {
  const char* answer;
  ConnectResult result;
  const char* logLine;
};

TEST_F(ModemTest, EveryDialAnswerGivesItsResultAndLogLine) {
  const DialCase cases[] = {
      {"CONNECT 9600", ConnectResult::Ok, "Connect..."},
      {"BUSY", ConnectResult::Busy, "Line is busy..."},
      {"busy", ConnectResult::Busy, "Line is busy..."},
      {"NO DIAL TONE", ConnectResult::NoDialTone, "No dial tone..."},
      {"NO DIALTONE", ConnectResult::NoDialTone, "No dial tone..."},
      {"NO ANSWER", ConnectResult::NoAnswer, "No answer..."},
      {"NO CARRIER", ConnectResult::NoAnswer, "No answer..."},
      {"connect 9600", ConnectResult::Failed, "Timeout..."},  // the connect text is matched in its own case
      {"silence", ConnectResult::Failed, "Timeout..."},
      {"noise", ConnectResult::Failed, "Timeout..."},
  };
  for (const DialCase& c : cases) {
    SCOPED_TRACE(c.answer);
    TestModem modem(dir.path(), c.answer);
    const std::size_t from = UucpLogLines().size();
    ASSERT_EQ(InitModem(host, ctx), ConnectResult::Ok);
    EXPECT_EQ(CallModem(host, ctx), c.result);
    const std::vector<std::string> expected = {"Port setting: 9600,N,8,1", "Port setting: 1", "Initializing modem",
                                               "Calling beta at 5551234", c.logLine};
    EXPECT_EQ(LogFrom(from), expected);
    // The reset is waited for, so nothing is lost; the last init command
    // without a caret M is not sent.
    const std::vector<std::string> commands = {"AT", "ATZ", "AT&F", "ATE1", "ATDT5551234"};
    EXPECT_EQ(modem.Commands(), commands);
    EXPECT_LE(line.ReceiveBuffer.size(), kModemMatchBound);
    if (c.result == ConnectResult::Ok) {
      EXPECT_TRUE(com.CarrierPresent());
      EXPECT_EQ(line.ReceiveBuffer, " 9600\r\n");  // what followed the connect text stays
    }
    com.Close();
  }
}

TEST_F(ModemTest, CancelDuringThePauseBeforeTheDialSendsNoDial) {
  TestModem modem(dir.path(), "CONNECT 9600");
  ASSERT_EQ(InitModem(host, ctx), ConnectResult::Ok);
  ctx.Pause = [this](double) { line.CancelRequested = true; };
  const std::size_t from = UucpLogLines().size();
  EXPECT_EQ(CallModem(host, ctx), ConnectResult::Failed);
  EXPECT_EQ(LogFrom(from), (std::vector<std::string>{"Calling beta at 5551234", "User cancel..."}));
  Pause(0.5);  // time for a dial, had one gone out, to reach the modem's log
  const std::vector<std::string> commands = {"AT", "ATZ", "AT&F", "ATE1"};
  EXPECT_EQ(modem.Commands(), commands);
}

TEST_F(ModemTest, PortThatCannotBeOpenedAndModemThatStaysSilent) {
  WriteSetting(kApplication, "Ports", "ComDevice1", dir.path() + "/nothing");
  std::size_t from = UucpLogLines().size();
  EXPECT_EQ(InitModem(host, ctx), ConnectResult::Failed);
  std::vector<std::string> log = LogFrom(from);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3].rfind("Could not open COM port! (8002 " + dir.path() + "/nothing", 0), 0u) << log[3];
  EXPECT_EQ(shown, std::vector<std::string>{"Could not open COM port..."});

  // A line with no modem on it: the attention command times out, the port closes.
  int master = test::BarePort(1);
  ASSERT_GE(master, 0);
  host.DialTimeout = 1;
  EXPECT_EQ(InitModem(host, ctx), ConnectResult::Failed);
  EXPECT_FALSE(com.IsOpen());
  ::close(master);
}

// A line that fails under a modem command: the error is reported under
// SendWaitFor's name and the command counts as not answered.
TEST_F(ModemTest, RunTimeErrorInSendWaitForIsReportedAsNotAnswered) {
  struct BrokenLine : ByteLine {
    void Write(std::string_view) override { throw FileError(57, "Device I/O error"); }
    std::string TakeInput() override { return {}; }
    bool InputWaiting() const override { return false; }
    void WaitForInput(double) override {}
    LineLoss Loss() const override { return LineLoss::None; }
    double Seconds() const override { return 0; }
  } broken;
  line.Line = &broken;
  EXPECT_EQ(SendWaitFor(line, "AT\r", "OK\r\n", 5), ConnectResult::Failed);
  const std::string report = inst.Log("ravenpost.log");
  EXPECT_NE(report.find("Proc:SendWaitFor"), std::string::npos) << report;
}

// A modem told to use RTS/CTS gets a port that uses it, read back from
// the device's settings (a pseudo-terminal keeps the flag, though it moves
// bytes without it).
TEST_F(ModemTest, PortUsesTheFlowControlTheModemIsToldToUse) {
  for (bool hardware : {true, false}) {
    SCOPED_TRACE(hardware);
    host.InitString = hardware ? "AT&FE1&K3^M" : "AT&FE1^M";
    TestModem modem(dir.path(), "CONNECT 9600");
    const std::size_t from = UucpLogLines().size();
    ASSERT_EQ(InitModem(host, ctx), ConnectResult::Ok);
    EXPECT_EQ(com.HardwareFlowControl(), hardware);
    const int fd = ::open((dir.path() + "/ttyModem").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, hardware);
    ::close(fd);
    const std::vector<std::string> log = LogFrom(from);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Port setting: RTS/CTS"), hardware ? 1 : 0);
    com.Close();
  }
}

TEST_F(ModemTest, OpenPortIsReportedAndCountsAsReady) {
  TestModem modem(dir.path(), "BUSY");
  ASSERT_EQ(InitModem(host, ctx), ConnectResult::Ok);
  const std::size_t commands = modem.Commands().size();
  EXPECT_EQ(InitModem(host, ctx), ConnectResult::Ok);
  EXPECT_NE(inst.Log("ravenpost.log").find("Port is already open!(handled)"), std::string::npos);
  EXPECT_EQ(com.SetPortNumber(2), kErrPortAlreadyOpen);
  EXPECT_EQ(com.SetLineSettings("2400,N,8,1"), kErrPortAlreadyOpen);
  Pause(0.3);
  EXPECT_EQ(modem.Commands().size(), commands);  // no modem command went out the second time
}

TEST_F(ModemTest, HangUpOfTheDeviceIsCarrierLost) {
  int master = test::BarePort(3, O_NONBLOCK);
  ASSERT_GE(master, 0);
  ASSERT_EQ(com.SetPortNumber(3), 0);
  ASSERT_EQ(com.Open(), 0);
  // A pseudo-terminal cannot report its modem lines: carrier while open.
  EXPECT_TRUE(com.CarrierPresent());
  EXPECT_EQ(serial.Loss(), LineLoss::None);
  const std::string bytes("\0\xff\r\n\x10", 5);
  serial.Write(bytes);
  // Every byte value passes unchanged (the port is raw).
  std::string got;
  WaitFor(5, [&] {
    char chunk[16];
    ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
    return got.size() >= bytes.size();
  });
  EXPECT_EQ(got, bytes);
  ASSERT_EQ(::write(master, "\0\xfe", 2), 2);
  serial.WaitForInput(5);
  EXPECT_EQ(serial.TakeInput(), std::string("\0\xfe", 2));
  ::close(master);
  serial.WaitForInput(5);
  EXPECT_EQ(serial.Loss(), LineLoss::CarrierLost);
  EXPECT_TRUE(serial.Gone());
  // The port stays open to its users until it is closed.
  EXPECT_TRUE(com.IsOpen());
  com.Close();
  EXPECT_FALSE(com.IsOpen());
  // Looked for at once, before another test's pseudo-terminal takes the number.
  Settings().ModemReopenDelay = 0;
  EXPECT_NE(com.Open(), 0);  // the device is gone
}

// A modem that goes away mid-command leaves a device that hangs up for
// good: the wait ends at once as a lost carrier with the port closed, and
// no wait spins on the dead device.
TEST_F(ModemTest, ModemThatVanishesEndsTheWaitAsLostCarrier) {
  struct Case {
    const char* vanishOn;
    ConnectResult init, call;
    std::vector<std::string> tail;
  } cases[] = {
      {"ATZ", ConnectResult::Failed, ConnectResult::Failed, {"Initializing modem", "Lost carrier..."}},
      {"ATD", ConnectResult::Ok, ConnectResult::Failed, {"Calling beta at 5551234", "Lost carrier..."}},
  };
  host.DialTimeout = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vanishOn);
    TestModem modem(dir.path(), "silence", {"--vanish-on", c.vanishOn});
    const std::size_t from = UucpLogLines().size();
    Spent spent;
    ConnectResult r = InitModem(host, ctx);
    EXPECT_EQ(r, c.init);
    if (r == ConnectResult::Ok) {
      EXPECT_EQ(CallModem(host, ctx), c.call);
    }
    EXPECT_FALSE(com.IsOpen());
    std::vector<std::string> log = LogFrom(from);
    ASSERT_GE(log.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(c.tail.size()), log.end()), c.tail);
    // A spinning wait costs as much CPU as wall time; an idle one next to none.
    EXPECT_LT(spent.Cpu(), 0.2 + 0.25 * spent.Wall()) << spent.Wall();
  }
}

// The transport run calls a modem host: busy is called again after the
// port was closed (the modem back in command mode), a connect gets its
// session on the serial line and the port is closed at the hang-up.
TEST_F(ModemTest, TransportRunCallsAModemHost) {
  struct Case {
    const char* answer;
    SessionResult sessionResult;
    int sessions;
    std::vector<std::string> commands;
    std::vector<std::string> tail;  // the end of uucp.log
  };
  const std::vector<std::string> round = {"AT", "ATZ", "ATE1", "ATDT5551234"};
  std::vector<std::string> twice = round;
  twice.insert(twice.end(), round.begin(), round.end());
  // clang-format off
  const Case cases[] = {
      {"CONNECT 9600", SessionResult::Ok, 1, round, {"Connect...", "-", "Closing port...", "..", "...", "......", "......."}},
      {"BUSY", SessionResult::Ok, 0, twice, {"Line is busy...", "Retry...", "-", "..", "...", "......", "......."}},
      // A session worth a new call: the port closes first, so the modem
      // hangs up and takes the next dial as a command, not as data.
      {"CONNECT 9600", SessionResult::CallAgain, 2, twice, {"Connect...", "Retry...", "-", "Closing port...", "..", "...", "......", "......."}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    OnlyModemHost(std::string("m") + c.answer[0] + std::to_string(-static_cast<int>(c.sessionResult)));
    TestModem modem(dir.path(), c.answer);
    int sessions = 0;
    TransportOptions o = SerialSessions(sessions, c.sessionResult);
    UucpTransportRun run(std::move(o));
    const std::size_t from = UucpLogLines().size();
    run.CallAllHosts();
    EXPECT_EQ(sessions, c.sessions);
    EXPECT_EQ(modem.Commands(), c.commands);
    std::vector<std::string> log = LogFrom(from);
    ASSERT_GE(log.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(c.tail.size()), log.end()), c.tail);
  }
}

// Closing the port drops DTR, and a modem hangs up only when the drop
// lasts: the hang-up's pauses run their full time on the closed port, and
// a call again at once (RetryTime 0) still waits ModemReopenDelay.
TEST_F(ModemTest, PortStaysClosedBeforeItOpensAgain) {
  struct Case {
    const char* answer;
    int reopenDelay;
    bool secondHost;
    double least;  // seconds DTR stays low
  } cases[] = {
      {"BUSY", 3, false, 3.0},         // called again with RetryTime 0
      {"CONNECT 9600", 0, true, 2.0},  // the next host after the hang-up's 2 s pause
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Settings().ModemReopenDelay = c.reopenDelay;
    OnlyModemHost(std::string("rest") + c.answer[0], 10);
    if (c.secondHost) {
      test::TcpHostSetup s;
      s.Modem = true;
      s.Setup = s.Remote = std::string("next") + c.answer[0];
      test::AddTcpHost(s);
    }
    TestModem modem(dir.path(), c.answer);
    int sessions = 0;
    UucpTransportRun run(SerialSessions(sessions, SessionResult::Ok));
    run.CallAllHosts();
    const std::vector<double> spans = modem.DtrLowSpans();
    ASSERT_EQ(spans.size(), 1u) << testing::PrintToString(modem.Commands());
    // The modem looks at the line every few milliseconds.
    EXPECT_GE(spans[0], c.least - 0.05);
  }
}

// A pseudo-terminal moves bytes as fast as they come; the test modem
// paces them as a real line does, ten bits a byte: a block from the far
// side takes at least its line time to arrive.
TEST_F(ModemTest, PacedLineIsNoFasterThanItsBitRate) {
  for (int bits : {9600, 115200}) {
    SCOPED_TRACE(bits);
    const std::size_t size = static_cast<std::size_t>(bits) / 10 * 2;  // two seconds of line time
    QTcpServer far;
    ASSERT_TRUE(far.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&far, &QTcpServer::newConnection, [&far, size] {
      far.nextPendingConnection()->write(QByteArray(static_cast<qsizetype>(size), 'p'));
    });
    TestModem modem(dir.path(), "CONNECT",
                    {"--peer", "127.0.0.1:" + std::to_string(far.serverPort()), "--pace", std::to_string(bits)});
    host.DialTimeout = 10;
    ASSERT_EQ(InitModem(host, ctx), ConnectResult::Ok);
    ASSERT_EQ(CallModem(host, ctx), ConnectResult::Ok);
    const auto start = Clock::now();
    std::string got = line.ReceiveBuffer;
    while (got.find(std::string(size, 'p')) == std::string::npos && Clock::now() - start < std::chrono::seconds(30)) {
      serial.WaitForInput(1);
      got += serial.TakeInput();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_NE(got.find(std::string(size, 'p')), std::string::npos) << got.size();
    EXPECT_GE(seconds, 2.0 * 0.9);
    com.Close();
  }
}

// Line conditions reach the statistics of the session: our receive buffer
// overflows when the far end floods a line nobody reads. A pseudo-terminal
// keeps no break, framing, overrun or parity counters.
TEST_F(ModemTest, ReceiveOverflowCountsInTheSessionStatistics) {
  OnlyModemHost("flooded");
  TestModem modem(dir.path(), "CONNECT 9600", {"--flood", std::to_string(ComControl::kInputBound * 2)});
  TransportOptions o;
  o.SilentMode = true;
  o.SortMail = false;
  std::int16_t overflows = -1;
  bool counters = true;
  o.Session = [&](UucpLine& l, const HostRecord&, UucpStatistics& stats,
                  const std::function<void(const std::string&)>&) {
    counters = dynamic_cast<SerialLine&>(*l.Line).Com().ReportsLineCounters();
    WaitFor(20, [&] { return stats.InBufferOverflows > 0; });
    overflows = stats.InBufferOverflows;
    return SessionResult::Ok;
  };
  UucpTransportRun run(std::move(o));
  run.CallAllHosts();
  EXPECT_GE(overflows, 1);
  EXPECT_FALSE(counters);
}

TEST(LineEvents, CountersBecomeEventsAndStatistics) {
  LineCounters before{1, 2, 3, 4, 5};
  LineCounters after{3, 2, 4, 9, 5};
  using Events = std::vector<std::pair<int, int>>;
  EXPECT_EQ(LineEventsBetween(before, after),
            (Events{{kComEventBreak, 2}, {kComEventOverrun, 1}, {kComEventRxParity, 5}}));
  EXPECT_EQ(LineEventsBetween(after, before), Events{});  // a device reset counts nothing
  EXPECT_EQ(LineEventsBetween({}, {0, 0, 0, 0, 7}), (Events{{kComEventRxOverflow, 7}}));

  UucpStatistics stats;
  for (int code : {kComEventBreak, kComEventFraming, kComEventFraming, kComEventOverrun, kComEventRxOverflow,
                   kComEventRxParity, kComEventTxFull, 1002, 0})
    CountLineEvent(stats, code);
  EXPECT_EQ(StatisticsBlock(stats)[3], "Framingerrors: 2  Parity errors: 1");
  EXPECT_EQ(StatisticsBlock(stats)[4], "Breaks received: 1  Overrun errors: 1");
  EXPECT_EQ(StatisticsBlock(stats)[5], "InbufferOverflow errors: 1");
  EXPECT_EQ(stats.TxBufferFull, 1);
  stats.FramingErrors = INT16_MAX;
  CountLineEvent(stats, kComEventFraming);
  EXPECT_EQ(stats.FramingErrors, INT16_MAX);
}

TEST_F(ModemTest, PortDevicesDefaultToTheSettingsTable) {
  for (int port = 1; port <= 16; ++port) {
    const std::string name = "ComDevice" + std::to_string(port);
    const SettingDef* def = FindSettingDef("Ports/" + name);
    ASSERT_NE(def, nullptr) << name;
    WriteSetting(kApplication, "Ports", name, "");
    EXPECT_EQ(ComDevicePath(port), def->defaultValue) << name;
  }
  EXPECT_EQ(ComDevicePath(1), "/dev/ttyS0");
  WriteSetting(kApplication, "Ports", "ComDevice2", "/dev/ttyUSB0");
  EXPECT_EQ(ComDevicePath(2), "/dev/ttyUSB0");
  // No device is made up for a port the table has no row for.
  EXPECT_EQ(ComDevicePath(0), "");
  EXPECT_EQ(ComDevicePath(17), "");
}

TEST(RemoveCaret, ControlPairsAndTheRest) {
  // clang-format off
  const std::pair<const char*, std::string> cases[] = {
      {"ATZ^M", "ATZ\r"},       {"AT^m", "AT\r"},      {"a^1b", "ab"},     {"AT^", "AT"},
      {"^[^\\^]^^^_", "\x1b\x1c\x1d\x1e\x1f"}, {"^`x", "x"}, {"^@x", "x"}, {"", ""},
  };
  // clang-format on
  for (const auto& [in, out] : cases) EXPECT_EQ(RemoveCaret(in), out) << in;
}

TEST(ModemLineSettings, FromTheRecordIndexes) {
  HostRecord h;
  h.SpeedIndex = 7;
  h.ParityIndex = 1;
  h.DataBitsIndex = 1;
  h.StopBitsIndex = 1;
  EXPECT_EQ(ModemLineSettings(h), "115200,E,7,2");
  h.SpeedIndex = 42;  // outside the lists: their first entries
  h.ParityIndex = -1;
  h.DataBitsIndex = 2;
  h.StopBitsIndex = 9;
  EXPECT_EQ(ModemLineSettings(h), "1200,N,8,1");
}

}  // namespace
}  // namespace ravenpost

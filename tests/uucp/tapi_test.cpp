// The telephony variant over our test modem: CallUsingTapi's results and
// log lines for each call state, its dial errors, HangUpTapi, and the
// transport run choosing it by OsVersionLevel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>

#include <QTimer>

#include "common/config.h"
#include "common/logs.h"
#include "components/comcontrol.h"
#include "components/eventpump.h"
#include "modemfixture.h"
#include "transportfixture.h"
#include "line/serialline.h"
#include "uucp/tapi.h"
#include "uucp/transport.h"
#include "uucp/uucpsession.h"

namespace ravenpost {
namespace {

using test::TestModem;
using test::UucpLogLines;

class TapiTest : public test::ModemLineTest {
 protected:
  // The dial time-out covers the modem's reset and the pause before the
  // dial too: a call that gets an answer ends on it, so a long one costs
  // nothing and no loaded machine runs it out.
  void SetUp() override {
    ModemLineTest::SetUp();
    host.DialTimeout = 30;
  }
  void TearDown() override {
    ModemLineTest::TearDown();
    Process().OsVersionLevel = 3.51f;
  }
  TapiControl tapi;
};

TEST_F(TapiTest, EveryCallStateGivesItsResultAndLogLine) {
  struct Case {
    const char* answer;
    ConnectResult result;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"CONNECT 9600", ConnectResult::Ok, {"Calling beta at 5551234", "Connected...", "Connected!"}},
      {"BUSY", ConnectResult::Busy, {"Calling beta at 5551234", "Line is busy..."}},
      {"busy", ConnectResult::Busy, {"Calling beta at 5551234", "Line is busy..."}},
      {"NO CARRIER", ConnectResult::Busy, {"Calling beta at 5551234", "Disconnected..."}},
      {"NO DIALTONE", ConnectResult::Busy, {"Calling beta at 5551234", "Disconnected..."}},
      {"silence", ConnectResult::Failed, {"Calling beta at 5551234", "Timeout..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Silence waits the time-out out: short, yet ample for each command.
    host.DialTimeout = std::string(c.answer) == "silence" ? 4 : 30;
    TestModem modem(dir.path(), c.answer);
    shown.clear();
    std::size_t from = UucpLogLines().size();
    EXPECT_EQ(CallUsingTapi(host, tapi, ctx), c.result);
    EXPECT_EQ(LogFrom(from), c.log);
    // The same modem driver: attention, reset, init string, dial.
    EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"AT", "ATZ", "ATE1", "ATDT5551234"}));
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + std::min<std::size_t>(2, shown.size())),
              (std::vector<std::string>{"Dialtone available...", "Calling..."}));
    if (c.result == ConnectResult::Ok) {
      EXPECT_TRUE(com.CarrierPresent());
      EXPECT_EQ(line.ReceiveBuffer, " 9600\r\n");  // for the login script
    }
    from = UucpLogLines().size();
    HangUpTapi(host, tapi, ctx);
    EXPECT_EQ(LogFrom(from), (std::vector<std::string>{":", "::", ":::", "TAPI closed successfully!", "::::"}));
    EXPECT_FALSE(com.IsOpen());
  }
  // Nothing to hang up: no request, no wait.
  std::size_t from = UucpLogLines().size();
  HangUpTapi(host, tapi, ctx);
  EXPECT_EQ(LogFrom(from), (std::vector<std::string>{":", "::"}));
}

// A cancel during the dial ends the call with result 0: the run sees the
// cancel itself and hangs up.
TEST_F(TapiTest, CancelDuringTheDialIsLoggedAndLeftToTheRun) {
  TestModem modem(dir.path(), "silence");
  host.DialTimeout = 60;
  QTimer::singleShot(1500, [this] { line.CancelRequested = true; });
  const std::size_t from = UucpLogLines().size();
  const auto started = Clock::now();
  EXPECT_EQ(CallUsingTapi(host, tapi, ctx), ConnectResult::Ok);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(45));  // not the dial time-out
  EXPECT_EQ(LogFrom(from), (std::vector<std::string>{"Calling beta at 5551234", "User cancel..."}));
}

TEST_F(TapiTest, RefusedDialsGiveTheirLinesAndDialError) {
  struct Case {
    const char* phone;
    const char* tapiDevice;  // the host's; empty: its own port, COM1
    const char* comDevice1;  // empty: the test modem
    std::vector<std::string> log;
  };
  // clang-format off
  const Case cases[] = {
      {"-- --", "", "", {"Calling beta at ", "Phone number is illegal or missing!"}},
      // A device that is there but is no serial port.
      {"5551234", "", "/dev/null",
       {"Calling beta at 5551234", "Port already used by another application or dial tone missing..."}},
      // No device behind COM7: the call fails instead of going out on the
      // device selected before (the test modem's COM1).
      {"5551234", "COM7", "", {"Could not select TAPI device! (COM7)"}},
      {"5551234", "COM1", "/nothing", {"Could not select TAPI device! (COM1)"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log.back());
    TestModem modem(dir.path(), "CONNECT 9600");
    ASSERT_TRUE(tapi.SelectDevice("COM1"));
    if (*c.comDevice1 != '\0') {
      const std::string path = c.comDevice1[1] == 'd' ? c.comDevice1 : dir.path() + c.comDevice1;
      WriteSetting(kApplication, "Ports", "ComDevice1", path);
    }
    host.PhoneNumber = c.phone;
    host.TapiDevice = c.tapiDevice;
    const std::size_t from = UucpLogLines().size();
    EXPECT_EQ(CallUsingTapi(host, tapi, ctx), ConnectResult::DialError);
    EXPECT_EQ(LogFrom(from), c.log);
    Pause(0.3);  // time for a dial, had one gone out, to reach the modem's log
    EXPECT_EQ(modem.Commands(), std::vector<std::string>{});
    EXPECT_FALSE(com.IsOpen());
  }
  host.TapiDevice = "";
  // The port already open (by an earlier call that was not hung up).
  host.PhoneNumber = "5551234";
  TestModem modem(dir.path(), "CONNECT 9600");
  ASSERT_EQ(CallUsingTapi(host, tapi, ctx), ConnectResult::Ok);
  std::size_t from = UucpLogLines().size();
  EXPECT_EQ(CallUsingTapi(host, tapi, ctx), ConnectResult::DialError);
  EXPECT_EQ(LogFrom(from), (std::vector<std::string>{"Calling beta at 5551234", "Line/modem is already in use..."}));
  com.Close();

  // A line with no modem on it: the driver's attention command goes
  // unanswered and the layer replies with a failure.
  int master = test::BarePort(1);
  ASSERT_GE(master, 0);
  host.DialTimeout = 1;
  from = UucpLogLines().size();
  EXPECT_EQ(CallUsingTapi(host, tapi, ctx), ConnectResult::DialError);
  EXPECT_EQ(LogFrom(from), std::vector<std::string>{"Calling beta at 5551234"});
  EXPECT_FALSE(com.IsOpen());
  ::close(master);
}

TEST_F(TapiTest, LayerOffersItsLocationAndPortsAndDialsOnlyDialCharacters) {
  TestModem modem(dir.path(), "CONNECT 9600");
  WriteSetting(kApplication, "Ports", "ComDevice2", dir.path() + "/nothing");
  std::vector<std::string> devices = tapi.Devices();
  EXPECT_NE(std::find(devices.begin(), devices.end(), "COM1"), devices.end());
  EXPECT_EQ(std::find(devices.begin(), devices.end(), "COM2"), devices.end());
  EXPECT_TRUE(tapi.SelectDevice("com1"));
  EXPECT_FALSE(tapi.SelectDevice("COM2"));
  EXPECT_FALSE(tapi.SelectDevice("COM17"));
  EXPECT_FALSE(tapi.SelectDevice("LPT1"));
  EXPECT_EQ(tapi.CurrentDevice(), "COM1");
  EXPECT_EQ(tapi.Locations(), std::vector<std::string>{"Default location"});
  EXPECT_FALSE(tapi.SetLocation("Elsewhere"));
  EXPECT_EQ(tapi.CurrentLocation(), "Default location");

  const std::pair<const char*, const char*> numbers[] = {
      {"+1 (555) 123-4567", "+15551234567"}, {"9,W555*12#", "9,W555*12#"}, {"555\r\nATH0;ATZ", "555AT0AT"}};
  for (const auto& [in, out] : numbers) {
    std::string dialable;
    tapi.TranslateAddress(in, dialable);
    EXPECT_EQ(dialable, out) << in;
  }
  // A short number is padded to seven characters before translation; the
  // blanks are not dialled.
  host.PhoneNumber = "123";
  host.TapiDevice = "COM1";
  host.TapiLocation = "Default location";
  const std::size_t from = UucpLogLines().size();
  EXPECT_EQ(CallUsingTapi(host, tapi, ctx), ConnectResult::Ok);
  EXPECT_EQ(LogFrom(from).front(), "Calling beta at 123");
  EXPECT_EQ(modem.Commands().back(), "ATDT123");
}

// The run takes the telephony variant from OsVersionLevel 4 on and the
// serial one below; both carry the session over the serial line.
TEST_F(TapiTest, TransportRunChoosesTheVariantByTheVersionLevel) {
  struct Case {
    float level;
    const char* answer;
    int sessions;
    std::vector<std::string> tail;
  };
  // clang-format off
  const Case cases[] = {
      {3.51f, "CONNECT 9600", 1, {"Connect...", "-", "Closing port...", "..", "...", "......", "......."}},
      {4.0f, "CONNECT 9600", 1,
       {"Connected...", "Connected!", "-", ".", "Hanging up TAPI...", ":", "::", ":::", "TAPI closed successfully!",
        "::::", "..", "...", "......", "......."}},
      // Busy is worth a new call; the port closed in between, so the
      // modem takes the second dial as a command.
      {4.0f, "BUSY", 0,
       {"Calling m at 5551234", "Line is busy...", "Retry...", "-", ".", "Hanging up TAPI...", ":", "::", ":::",
        "TAPI closed successfully!", "::::", "..", "...", "......", "......."}},
  };
  // clang-format on
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + c.answer);
    Process().OsVersionLevel = c.level;
    const std::string name = "m" + std::to_string(++n);
    OnlyModemHost(name, 30);
    TestModem modem(dir.path(), c.answer);
    int sessions = 0;
    TransportOptions o = SerialSessions(sessions, SessionResult::Ok);
    UucpTransportRun run(std::move(o));
    const std::size_t from = UucpLogLines().size();
    run.CallAllHosts();
    EXPECT_EQ(sessions, c.sessions);
    const std::vector<std::string> round = {"AT", "ATZ", "ATE1", "ATDT5551234"};
    std::vector<std::string> commands = round;
    if (c.sessions == 0) commands.insert(commands.end(), round.begin(), round.end());
    EXPECT_EQ(modem.Commands(), commands);
    std::vector<std::string> log = LogFrom(from);
    std::vector<std::string> tail = c.tail;
    if (c.sessions == 0) tail.front() = "Calling " + name + " at 5551234";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(tail.size()), log.end()), tail);
  }
}

// A run-time error inside a modem routine is reported under the routine's
// name and ends that routine only: the host's turn goes on to its hang-up
// and the next host is called. The error is raised by the run's pause the
// routine waits on first.
TEST_F(TapiTest, RunTimeErrorOfAModemRoutineIsReportedAndTheRunGoesOn) {
  struct Case {
    float level;
    const char* answer;
    const char* device;  // ComDevice1; empty: the test modem
    double raisingPause;
    const char* procedure;
  } cases[] = {
      {3.51f, "BUSY", "/nothing", 1, "Proc:InitModem"},  // the pause after "Could not open COM port!"
      {3.51f, "BUSY", "", 0.5, "Proc:CallModem"},        // the pause before the dial
      {4.0f, "BUSY", "", 1, "Proc:CallUsingTapi"},       // the pause after "Line is busy..."
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procedure);
    Process().OsVersionLevel = c.level;
    const std::string first = "e" + std::to_string(++n), second = "f" + std::to_string(n);
    OnlyModemHost(first, 30);
    test::TcpHostSetup s;
    s.Modem = true;
    s.DialTimeout = 30;
    s.Setup = s.Remote = second;
    test::AddTcpHost(s);
    TestModem modem(dir.path(), c.answer);
    if (*c.device != '\0') WriteSetting(kApplication, "Ports", "ComDevice1", dir.path() + c.device);
    int sessions = 0;
    TransportOptions o = SerialSessions(sessions, SessionResult::Ok);
    bool raised = false;
    o.Pause = [&](double seconds) {
      if (raised || seconds != c.raisingPause) return;
      raised = true;
      throw FileError(57, "Device I/O error");
    };
    UucpTransportRun run(std::move(o));
    const std::size_t errors = inst.Log("ravenpost.log").size();
    EXPECT_NO_THROW(run.CallAllHosts());
    EXPECT_TRUE(raised);
    const std::string report = inst.Log("ravenpost.log").substr(errors);
    EXPECT_NE(report.find(c.procedure), std::string::npos) << report;
    EXPECT_NE(report.find("Device I/O error"), std::string::npos) << report;
    const std::vector<std::pair<std::string, int>> calls = run.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].first, second);
    EXPECT_FALSE(com.IsOpen());
  }
}

}  // namespace
}  // namespace ravenpost

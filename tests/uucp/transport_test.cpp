// The transport run against a tiny local TCP server with a stand-in
// session: new calls after results worth one (CallRetries, RetryTime,
// "Retry..."), HALT in the login script, cancel between hosts, the
// hang-up lines and the hooks of the main program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "common/logs.h"
#include "components/eventpump.h"
#include "components/socketarray.h"
#include "transportfixture.h"
#include "uucp/dialup.h"
#include "line/tcpline.h"
#include "uucp/transport.h"
#include "uucp/uucpsession.h"

namespace ravenpost {
namespace {

using test::AddTcpHost;
using test::CountLines;
using test::TcpHostSetup;
using test::UucpLogLines;

// Accepts every connection and counts them; says nothing.
class QuietServer {
 public:
  QuietServer() {
    sockets_.SetLocalAddress("127.0.0.1");
    // Port 0 lets the system pick a free port, so no test depends on a fixed number; Port() tells
    // which one was given.
    sockets_.SetLocalPort(0);
    // The counter doubles as the index handed to Accept: the first connection goes in as 1, the
    // second as 2, so no index comes twice.
    sockets_.events.Accept = [this](int, SocketId id) { sockets_.Accept(++accepted_, id); };
    EXPECT_EQ(sockets_.Listen(), 0);
  }
  int Port() const { return sockets_.ListeningPort(); }
  int Accepted() const { return accepted_; }

 private:
  SocketArray sockets_;
  int accepted_ = 0;
};

class TransportRunTest : public ::testing::Test {
 protected:
  // GoogleTest calls SetUp once the members are built, so these switches land on the settings that
  // `inst` has prepared. The tests read both uucp.log and script.log.
  void SetUp() override {
    Settings().UucpTransferLogg = true;
    Settings().ScriptLogging = true;
  }

  // A run whose pauses are recorded and do not wait.
  TransportOptions Options() {
    TransportOptions o;
    o.SilentMode = true;
    o.SortMail = false;
    // A RetryTime of 7 costs no waiting but leaves 7.0 in `pauses`. Events still get a turn,
    // because the server accepts its connections in this same process.
    o.Pause = [this](double s) {
      pauses.push_back(s);
      LetEventsRun();
    };
    // Stands in for the UUCP session: it notes which host was called, checks that a TCP line was
    // handed over, and returns `sessionResult`. The hook runs before the return, so a test can
    // cancel while the session still counts as running.
    o.Session = [this](UucpLine& line, const HostRecord& host, UucpStatistics&,
                       const std::function<void(const std::string&)>&) {
      sessions.push_back(TrimPadding(host.HostSetupName));
      EXPECT_TRUE(line.Line != nullptr && dynamic_cast<TcpLine*>(line.Line) != nullptr);
      if (onSession) onSession();
      return sessionResult;
    };
    return o;
  }

  // The comma expression calls the void function and then yields true. Members are initialised in
  // the order they are declared, so the application object exists before `server` opens its
  // socket; moved below `server`, it would come too late.
  bool loop_ = (test::EnsureEventLoop(), true);  // before any socket
  test::TempDir dir;
  test::Installation inst{dir.path()};
  QuietServer server;
  std::vector<double> pauses;
  std::vector<std::string> sessions;
  std::function<void()> onSession;
  SessionResult sessionResult = SessionResult::Ok;
};

// `callRetries` counts the calls after the first, so a result worth another call gives callRetries
// + 1 calls, and other results give one.
struct RetryCase {
  int sessionResult, callRetries, expectedCalls;
};

TEST_F(TransportRunTest, CallsAgainOnlyForResultsWorthIt) {
  // clang-format off
  const RetryCase cases[] = {
      {12, 2, 3},   // handshake time-out: called three times
      {-2, 1, 2},   // remote closed
      {-3, 1, 2},   // too many errors
      {12, 0, 1},   // no retries set up
      {0, 2, 1},    // orderly end
      {11, 2, 1},   // refused: calling again would not help
      {-1, 2, 1},   // time-out of the protocol
  };
  // clang-format on
  int round = 0;
  for (const RetryCase& c : cases) {
    SCOPED_TRACE("session result " + std::to_string(c.sessionResult));
    TcpHostSetup s;
    s.Setup = "Host" + std::to_string(++round);
    s.Remote = "r" + std::to_string(round);
    s.Port = server.Port();
    s.CallRetries = c.callRetries;
    s.RetryTime = 7;
    HostRecord h = AddTcpHost(s);
    // Hosts of earlier rounds stay in the database. Left active, they would be called again here
    // and add to `sessions`.
    test::OnlyThisHostTakesPart(h);
    ::unlink(JoinPath(Settings().HostSpoolDir, "uucp.log").c_str());
    pauses.clear();
    sessions.clear();
    sessionResult = static_cast<SessionResult>(c.sessionResult);
    // The server outlives the rounds and its count is not reset, so the checks use the difference.
    int acceptedBefore = server.Accepted();

    UucpTransportRun run(Options());
    run.CallAllHosts();

    EXPECT_EQ(static_cast<int>(sessions.size()), c.expectedCalls);
    auto log = UucpLogLines();
    EXPECT_EQ(CountLines(log, "Processing: " + s.Setup), c.expectedCalls);
    // "Retry..." is logged after the last call too: {12, 2, 3} gives three lines. {12, 0, 1} makes
    // one call but still logs one line, hence the second half of the condition.
    bool retryable = c.expectedCalls > 1 || (c.sessionResult == 12 && c.callRetries == 0);
    EXPECT_EQ(CountLines(log, "Retry..."), retryable ? c.expectedCalls : 0);
    // Pauses lie between calls, so three calls have two of them. Pauses of other lengths are not
    // counted.
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 7.0), c.expectedCalls - 1);
    // The run can return before the server has handled the last connection in the event loop, so
    // the count gets a little time. The check after it reports the numbers if they still differ.
    WaitFor(2, [&] { return server.Accepted() - acceptedBefore == c.expectedCalls; });
    EXPECT_EQ(server.Accepted() - acceptedBefore, c.expectedCalls);
  }
}

TEST_F(TransportRunTest, HaltInTheScriptEndsTheTurnWithoutSessionOrRetry) {
  TcpHostSetup s;
  s.Port = server.Port();
  s.CallRetries = 3;
  s.ScriptText = "proc\r\nhalt\r\nendproc\r\n";
  AddTcpHost(s);
  // A result worth another call: had the session been reached in spite of the halt, "Retry..."
  // would be in the log.
  sessionResult = SessionResult::CallAgain;
  UucpTransportRun run(Options());
  run.CallAllHosts();
  EXPECT_TRUE(sessions.empty());
  auto log = UucpLogLines();
  EXPECT_EQ(CountLines(log, "Halt encoutered! Closing this session..."), 1);
  EXPECT_EQ(CountLines(log, "Retry..."), 0);
  EXPECT_EQ(CountLines(log, "Processing: Beta"), 1);
}

TEST_F(TransportRunTest, SessionResultsWithoutTheirOwnTextAreUndefinedErrors) {
  // 8 from the job loop: the remote sent data while we sent a file.
  TcpHostSetup s;
  s.Port = server.Port();
  s.CallRetries = 2;
  AddTcpHost(s);
  sessionResult = SessionResult::RemoteSentData;
  UucpTransportRun run(Options());
  run.CallAllHosts();
  auto log = UucpLogLines();
  EXPECT_EQ(CountLines(log, "Undefined UUCP error...8"), 1);
  EXPECT_EQ(CountLines(log, "Retry..."), 0);
}

// The user's cancel is told as a cancel: no "Error in script" box (in a
// silent run its text would go to events.log) to answer before hanging up.
TEST_F(TransportRunTest, CancelDuringTheLoginScriptIsToldAsACancelNotAsAnError) {
  TcpHostSetup s;
  s.Port = server.Port();
  s.ScriptText = "proc\r\nwaitfor \"login:\"\r\nendproc\r\n";  // the quiet server never says it
  AddTcpHost(s);
  TransportOptions o = Options();
  // Takes away the recording pause of Options(), so this run does its own pausing.
  o.Pause = nullptr;
  UucpTransportRun run(o);
  GuardedTimer cancel;
  // The timer waits until script.log shows that `waitfor` has begun. A cancel before that would
  // end the run without the script's own "terminated by user" line. `cancel` is declared after
  // `run`, so it is destroyed first and cannot call into a dead run.
  cancel.Start(100, [&] {
    if (inst.Log("script.log").find("Waiting for :") != std::string::npos) run.Cancel();
  });
  run.CallAllHosts();
  cancel.Stop();
  EXPECT_TRUE(sessions.empty());
  EXPECT_NE(inst.Log("script.log").find("Script terminated by user"), std::string::npos);
  EXPECT_EQ(inst.Log("events.log").find("Error in script"), std::string::npos) << inst.Log("events.log");
  EXPECT_EQ(CountLines(UucpLogLines(), "Cancelled by user... Closing this session..."), 1);
}

TEST_F(TransportRunTest, CancelDuringTheFirstHostSkipsTheSecond) {
  TcpHostSetup first;
  first.Port = server.Port();
  first.CallRetries = 2;
  AddTcpHost(first);
  // The copy keeps the port and the retries. Setup and Remote must differ, as Remote also names
  // the spool folder.
  TcpHostSetup second = first;
  second.Setup = "Gamma";
  second.Remote = "gamma";
  AddTcpHost(second);

  // The hook is set before the run exists, so it goes through this pointer, which must be filled
  // in before CallAllHosts.
  UucpTransportRun* current = nullptr;
  onSession = [&] { current->Cancel(); };
  sessionResult = SessionResult::Cancelled;
  UucpTransportRun run(Options());
  current = &run;
  run.CallAllHosts();

  EXPECT_EQ(sessions, std::vector<std::string>{"Beta"});
  auto log = UucpLogLines();
  EXPECT_EQ(CountLines(log, "Processing: Gamma"), 0);
  EXPECT_EQ(CountLines(log, "Retry..."), 0);
  // The first host is still hung up, and the run ends in order.
  EXPECT_EQ(CountLines(log, "-"), 1);
  EXPECT_EQ(CountLines(log, "......."), 1);
}

TEST_F(TransportRunTest, HangUpLinesAndRunHooksInOrder) {
  TcpHostSetup s;
  s.Port = server.Port();
  AddTcpHost(s);
  std::vector<std::string> order;
  TransportOptions o = Options();
  o.ReloadScheduleAfterRun = true;
  o.Hooks.ScheduleTimerRunning = [&](bool on) { order.push_back(on ? "timer on" : "timer off"); };
  o.Hooks.ClearPriorityRun = [&] { order.push_back("priority cleared"); };
  o.Hooks.ReloadSchedule = [&] { order.push_back("schedule reloaded"); };
  o.Hooks.RunEnded = [&] { order.push_back("run ended"); };
  onSession = [&] { order.push_back("session"); };
  // Goes in through the free function, not through UucpTransportRun as the other tests do, so the
  // hooks around the whole run are covered.
  UUCPTransport(o);
  EXPECT_EQ(order, (std::vector<std::string>{"timer off", "priority cleared", "session", "timer on",
                                             "schedule reloaded", "run ended"}));
  std::vector<std::string> log = UucpLogLines();
  // clang-format off
  std::vector<std::string> expected = {"", "Processing: Beta", "Connecting via TCP/IP...", "Searching: 127.0.0.1",
                                       "Host already available: 127.0.0.1", "Trying to connect to: 127.0.0.1",
                                       "Connected to: 127.0.0.1", "Connected!"};
  // clang-format on
  ASSERT_GE(log.size(), expected.size());
  // The size check above keeps both ranges inside the log: it has at least eight lines, so the
  // first eight and the last six exist. Lines in between are not compared.
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + expected.size()), expected);
  std::vector<std::string> tail(log.end() - 6, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-", ".", "..", "...", "......", "......."}));
}

TEST_F(TransportRunTest, NoHostRegisteredGoesToTheEventLog) {
  UucpTransportRun run(Options());
  run.CallAllHosts();
  EXPECT_NE(inst.Log("events.log").find("No host are registered in the database!"), std::string::npos);
  EXPECT_TRUE(sessions.empty());
}

TEST_F(TransportRunTest, RefusedConnectionEndsTheTurnWithTheSocketText) {
  int closedPort = 0;
  {
    // Takes a port from the system and gives it back at the end of the block, so nothing listens
    // there when the run connects.
    QuietServer gone;
    closedPort = gone.Port();
  }
  TcpHostSetup s;
  s.Port = closedPort;
  s.CallRetries = 2;
  AddTcpHost(s);
  UucpTransportRun run(Options());
  run.CallAllHosts();
  EXPECT_TRUE(sessions.empty());
  auto log = UucpLogLines();
  // One line for one attempt: a refused connection is not tried again, although CallRetries is 2.
  EXPECT_EQ(CountLines(log, "Winsock reports: Connection refused"), 1);
  EXPECT_EQ(CountLines(log, "Retry..."), 0);
}

}  // namespace
}  // namespace ravenpost

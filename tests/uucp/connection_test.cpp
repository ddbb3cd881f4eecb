// ConnectUsingTcpIp with a stand-in look-up and dial-up, the PPP dial-up
// layer with stand-in pon/poff scripts, and the TCP line's waits.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include "common/logs.h"
#include "components/eventpump.h"
#include "components/socketarray.h"
#include "transportfixture.h"
#include "uucp/connection.h"
#include "uucp/dialup.h"
#include "line/tcpline.h"

namespace ravenpost {
namespace {

// A dial-up that reports a fixed outcome once dialled.
class FakeDialUp : public DialUp {
 public:
  explicit FakeDialUp(RasStatus outcome) : outcome_(outcome) {}
  int Dial(const std::string& entry, const std::string& user, const std::string& password) override {
    // Joined into one string so that a single comparison covers all three arguments; it stays
    // empty if nobody dialled.
    dialled = entry + "|" + user + "|" + password;
    status_ = outcome_;
    // Zero only says that dialling began; the outcome is read through Status.
    return 0;
  }
  RasStatus Status() const override { return status_; }
  void HangUp() override { hungUp = true; }
  std::string dialled;
  bool hungUp = false;

 private:
  RasStatus outcome_, status_;
};

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings().UucpTransferLogg = true;
    sockets.SetLocalAddress("127.0.0.1");
    // Takes the incoming connection as element 1, so a connect from the line under test finds a
    // live peer.
    sockets.events.Accept = [this](int, SocketId id) { sockets.Accept(1, id); };
    ASSERT_EQ(sockets.Listen(), 0);
  }
  ConnectionContext Context(bool found, FakeDialUp* dialer = nullptr) {
    ConnectionContext c;
    c.Line = &line;
    c.Dialer = dialer;
    c.LookUp = [this, found](const std::string& name, double seconds, const std::function<bool()>&) {
      lookupSeconds = seconds;
      return found ? std::string("127.0.0.1") : (name == "127.0.0.1" ? "" : "");
    };
    // Lets events run instead of sleeping, so sockets make progress and the tests do not wait out
    // real pauses.
    c.Pause = [](double) { LetEventsRun(); };
    // Must be the key with which Host() scrambles the password, or the dialler would get something
    // else than "ras-secret".
    c.ScrambleKey = ScrambleKey();
    return c;
  }
  HostRecord Host() {
    HostRecord h;
    h.ConnectUsing = 1;
    h.TcpHost = "127.0.0.1";
    // The field is a signed 16-bit number, so ports above 32767 are stored as negative: 40000
    // becomes -25536. The same bits read as unsigned give 40000 again.
    h.UucpPort = static_cast<std::int16_t>(sockets.ListeningPort());
    h.DialTimeout = 5;
    h.RasEntry = "isp";
    h.RasUser = "anna";
    h.RasPassword = ScramblePassword("E", ScrambleKey(), "ras-secret");
    return h;
  }

  // Members are initialised in the order of their declaration, so this gets the event loop ready
  // before the sockets and the line are made. It has to stay above them.
  bool loop_ = (test::EnsureEventLoop(), true);
  test::TempDir dir;
  test::Installation inst{dir.path()};
  SocketArray sockets;
  TcpLine line;
  double lookupSeconds = 0;
};

// The dialler would succeed if asked; it must not be asked when the look-up already finds the
// host.
TEST_F(ConnectionTest, ReachableHostConnectsWithoutDialling) {
  FakeDialUp dialer({kRasAuthenticated, 0});
  auto ctx = Context(true, &dialer);
  EXPECT_EQ(ConnectUsingTcpIp(Host(), ctx), ConnectResult::Ok);
  EXPECT_TRUE(line.Connected());
  EXPECT_TRUE(dialer.dialled.empty());
}

TEST_F(ConnectionTest, DoNotUseActiveConnectionSkipsTheHost) {
  FakeDialUp dialer({kRasAuthenticated, 0});
  HostRecord h = Host();
  // The look-up would succeed here as well, so the result comes from this setting alone.
  h.NoActiveConnection = 1;
  auto ctx = Context(true, &dialer);
  EXPECT_EQ(ConnectUsingTcpIp(h, ctx), ConnectResult::NotPossible);
  EXPECT_TRUE(dialer.dialled.empty());
  EXPECT_FALSE(line.Connected());
  EXPECT_NE(inst.Log("uucp.log").find("Using available connection is disabled..."), std::string::npos);
}

// What the dialler reports, what the caller must get for it, and the text expected in the log.
struct DialCase {
  RasStatus outcome;
  ConnectResult result;
  const char* logged;
};

TEST_F(ConnectionTest, DialUpOutcomes) {
  const DialCase cases[] = {
      {{kRasAuthenticated, 0}, ConnectResult::Ok, "Authenticated!"},
      {{kRasConnectDevice, kRasLineBusy}, ConnectResult::CallAgain, "Line is busy!"},
      {{kRasConnectDevice, kRasNoDialtone}, ConnectResult::CallAgain, "No dialtone!"},
      {{kRasConnectDevice, kRasAuthenticationFailure}, ConnectResult::DialError, "Authentication failure!"},
      {{kRasConnectDevice, 800}, ConnectResult::DialError, "Undocumented RAS-error :800"},
  };
  for (const DialCase& c : cases) {
    SCOPED_TRACE(c.logged);
    // The first case leaves the line connected, and each case has to start with a closed one.
    line.Close();
    FakeDialUp dialer(c.outcome);
    // The failing look-up is what makes ConnectUsingTcpIp turn to the dialler.
    auto ctx = Context(false, &dialer);
    EXPECT_EQ(ConnectUsingTcpIp(Host(), ctx), c.result);
    // The password reaches the dialler unscrambled.
    EXPECT_EQ(dialer.dialled, "isp|anna|ras-secret");
    // The texts differ from case to case, so a line logged by an earlier case cannot satisfy a
    // later one.
    EXPECT_NE(inst.Log("uucp.log").find(c.logged), std::string::npos);
  }
}

TEST_F(ConnectionTest, LookupTimeAndPortChecks) {
  HostRecord h = Host();
  h.HostLookupTimeout = 45;
  auto ctx = Context(true);
  EXPECT_EQ(ConnectUsingTcpIp(h, ctx), ConnectResult::Ok);
  EXPECT_EQ(lookupSeconds, 30);
  EXPECT_EQ(LookupSeconds(HostRecord{}), 2);

  line.Close();
  h.UucpPort = 0;
  EXPECT_EQ(ConnectUsingTcpIp(h, ctx), ConnectResult::NotPossible);
  EXPECT_NE(inst.Log("uucp.log")
                .find("Winsock reports :Cant assign requested address. Specified 'Port number' is "
                      "probably not valid."),
            std::string::npos);
  EXPECT_NE(inst.Log("ravenpost.log").find("Proc:ConnectUsingTcpIp"), std::string::npos);
}

TEST(ConnectionTexts, TablesAndAddressForm) {
  EXPECT_EQ(RasErrorText(0), "SUCCESS");
  EXPECT_EQ(RasErrorText(600), "Pending...");
  EXPECT_EQ(RasErrorText(676), "Line is busy!");
  // The last number in the table; 751, just past it, falls back to the text with the number.
  EXPECT_EQ(RasErrorText(750), "Wrong module!");
  EXPECT_EQ(RasErrorText(751), "Undocumented RAS-error :751");
  EXPECT_EQ(RasStateName(14), "Authenticated!");
  EXPECT_EQ(RasStateName(24), "Disconnected!");
  EXPECT_EQ(SocketMessage(20011), "Socket is not closed");
  EXPECT_EQ(SocketMessage(21061), "Connection refused");
  EXPECT_EQ(SocketMessage(22001), "Host not found");
  EXPECT_TRUE(IsDottedAddress("10.1.2.3"));
  // Three dots are not enough, the parts have to be numbers; the next line has numbers but only
  // three of them.
  EXPECT_FALSE(IsDottedAddress("a.b.c.d"));
  EXPECT_FALSE(IsDottedAddress("10.1.2"));
}

// pon/poff stand-ins: record their arguments and standard input.
class PppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureEventLoop();
    peers = dir / "peers";
    CreateFolders(peers);
    test::WriteBytes(peers + "/isp", "noauth\n");
    Script("pon",
           "printf '%s\\n' \"$@\" > " + dir / "pon.args" + "\ncat > " + dir / "pon.stdin" + "\nexit $PON_EXIT\n");
    Script("poff", "printf '%s\\n' \"$@\" > " + dir / "poff.args" + "\n");
  }
  void Script(const std::string& name, const std::string& body) {
    test::WriteBytes(dir / name, "#!/bin/sh\n" + body);
    ::chmod((dir / name).c_str(), 0755);
  }
  PppCommands Commands() const { return {peers, dir / "pon", dir / "poff"}; }
  RasStatus Dial(PppDialUp& ppp, int exitCode, const std::string& entry = "isp") {
    setenv("PON_EXIT", std::to_string(exitCode).c_str(), 1);
    if (int e = ppp.Dial(entry, "anna", "ras-secret"); e != 0) return {0, e};
    WaitFor(10, [&] { return ppp.Status().State == kRasAuthenticated || ppp.Status().Error != 0; });
    return ppp.Status();
  }
  test::TempDir dir;
  std::string peers;
};

TEST_F(PppTest, LinkUpPasswordOnStandardInputAndHangUp) {
  PppDialUp ppp(Commands());
  RasStatus s = Dial(ppp, 0);
  EXPECT_EQ(s.State, kRasAuthenticated);
  EXPECT_EQ(s.Error, 0);
  std::string args = test::ReadBytes(dir / "pon.args");
  // The 0 after passwordfd names standard input. Arguments can be seen in the process list, so the
  // password must not be among them.
  EXPECT_EQ(args, "isp\nupdetach\nuser\nanna\nplugin\npasswordfd.so\npasswordfd\n0\n");
  EXPECT_EQ(args.find("ras-secret"), std::string::npos);
  // Exactly the password, with no line end after it.
  EXPECT_EQ(test::ReadBytes(dir / "pon.stdin"), "ras-secret");
  ppp.HangUp();
  // poff runs detached: nothing wakes the event loop when it is done.
  for (int i = 0; i < 100 && !test::Exists(dir / "poff.args"); ++i) Pause(0.05);
  EXPECT_EQ(test::ReadBytes(dir / "poff.args"), "isp\n");
}

TEST_F(PppTest, FailuresBecomeDialUpErrors) {
  PppDialUp ppp(Commands());
  EXPECT_EQ(Dial(ppp, 8).Error, kRasNoCarrier);
  EXPECT_EQ(Dial(ppp, 19).Error, kRasAuthenticationFailure);
  EXPECT_EQ(Dial(ppp, 0, "missing").Error, kRasEntryMissing);
  // This name would lead out of the peers folder, and "-isp" could pass for an option. The script
  // would exit with 0, so the error has to come from the check of the name.
  EXPECT_EQ(Dial(ppp, 0, "../isp").Error, kRasEntryMissing);
  EXPECT_EQ(Dial(ppp, 0, "-isp").Error, kRasEntryMissing);
  // A failed dial leaves nothing to hang up.
  ppp.HangUp();
  EXPECT_FALSE(test::Exists(dir / "poff.args"));
}

// A TCP line connected to a listener on 127.0.0.1 that takes it as element 1.
class TcpLineWait : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureEventLoop();
    server.SetLocalAddress("127.0.0.1");
    server.events.Accept = [this](int, SocketId id) { server.Accept(1, id); };
    ASSERT_EQ(server.Listen(), 0);
    ASSERT_EQ(line.Connect("127.0.0.1", server.ListeningPort()), 0);
    // Covers the line's own side only; a test that sends from the server at once has to wait for
    // element 1 as well.
    ASSERT_TRUE(line.WaitConnected(5));
  }
  SocketArray server;
  TcpLine line;
};

TEST_F(TcpLineWait, SilentPeerCostsAlmostNoCpu) {
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  double start = line.Seconds();
  line.WaitForInput(1.0);
  double waited = line.Seconds() - start;
  ::getrusage(RUSAGE_SELF, &after);
  double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
               (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6;
  EXPECT_GE(waited, 0.95);
  EXPECT_LT(cpu, 0.2);
  // Input ends the wait at once.
  server.Send(1, "Shere");
  line.WaitForInput(5);
  EXPECT_EQ(line.TakeInput(), "Shere");
}

TEST_F(TcpLineWait, InputNobodyTakesIsBoundedAndKeepsTheNewest) {
  // A flood while the run pauses: what is not taken beyond the bound goes,
  // and what the peer said last is still there.
  ASSERT_TRUE(WaitFor(5, [&] { return server.State(1) >= 2; }));
  const std::string block(64 * 1024, 'g');
  // 64 blocks of 65,536 bytes and the six of "login:" make 4,194,310.
  const std::uint64_t total = 64 * block.size() + 6;  // 4 MiB and the prompt
  for (int sent = 0; sent < 64;) {
    // A block that is not accepted is tried again after events ran, and only accepted ones count,
    // so the total is exact.
    if (server.Send(1, block) == 0) ++sent;
    else LetEventsRun();
  }
  while (server.Send(1, "login:") != 0) LetEventsRun();
  server.Close(1);
  // Once the close has arrived, no more input can follow, so what is taken next is final.
  ASSERT_TRUE(WaitFor(10, [&] { return line.Closed(); }));
  const std::string held = line.TakeInput();
  EXPECT_LE(held.size(), TcpLine::kInputBound);
  // Seven characters: the last one of the flood and the prompt, which shows that nothing was lost
  // between them.
  EXPECT_EQ(held.substr(held.size() - 7), "glogin:");
  // Each byte sent is either held or counted as dropped.
  EXPECT_EQ(line.DroppedInput() + held.size(), total);
}

}  // namespace
}  // namespace ravenpost

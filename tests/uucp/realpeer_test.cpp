// Ravenpost's transport run against Debian's uucico: queued jobs arrive at
// the peer byte for byte with their recipients, the peer's jobs arrive and
// are delivered into the right mailboxes, at window 3 with 64-byte packets
// and window 7 with 1024; a wrong remote name, a refused login and a peer
// that goes away in the middle of a file leave the jobs queued. The same
// over a modem line: our test modem joins the serial port to the peer's
// login dialogue after "CONNECT", and drops the carrier in mid-file.
#include <gtest/gtest.h>

#include "pop3d/pop3session.h"
#include "smtpd/dropgate.h"
#include "components/signallink.h"
#include "common/config.h"
#include "../components/rawclient.h"

#include <QTcpServer>
#include <QTcpSocket>

#include "common/logs.h"
#include "components/eventpump.h"
#include "debianpeer.h"
#include "routing/routing.h"
#include "testmodemprocess.h"
#include "transportfixture.h"
#include "uucp/transport.h"

namespace ravenpost {
namespace {

using test::DebianPeer;
using test::TcpHostSetup;

// Common ground of these tests. A test adds the host with AddPeerHost, queues jobs in the spool
// folder this leaves in `spool`, calls Run for one transport run, then compares what the peer
// delivered with what is still queued. AddPeerHost has to come first, since `spool` is empty until
// then.
class RealPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns from SetUp before `peer` is created. gtest then leaves the test body
    // out, so the bodies can use `peer` without a null check.
    if (std::string why = test::DebianPeerUnavailable(); !why.empty()) GTEST_SKIP() << why;
    Settings().UucpTransferLogg = true;
    Settings().ScriptLogging = true;
    Settings().MachineDomain = "example.test";
    peer = std::make_unique<DebianPeer>();
    peer->Start();
  }

  // Port 0 stands for the peer's own port; another value puts something between the two, such as a
  // relay. The defaults make a login that succeeds, and a test that wants a refusal changes just
  // one of them.
  HostRecord AddPeerHost(int window, int packetIndex, const std::string& remote = "beta",
                         const std::string& password = "secret", int port = 0,
                         const std::string& script = test::PeerLoginScript()) {
    TcpHostSetup s;
    s.Remote = remote;
    s.Local = "ravenp";
    s.Domain = "example.test";
    s.Port = port != 0 ? port : peer->port;
    s.ScriptText = script;
    s.UucpLogin = "Uravenp";
    s.UucpPassword = password;
    s.Window = window;
    s.PacketIndex = packetIndex;
    s.DialTimeout = 20;
    s.Modem = modem;
    HostRecord h = test::AddTcpHost(s);
    spool = TrimPadding(h.SpoolFolder);
    return h;
  }

  // A job counts as queued while its .cmd file lies in the spool folder: empty after a run means
  // everything was handed over, one file means the single job was kept.
  std::vector<std::string> QueuedCommandFiles() const { return ListFolder(spool, "*.cmd"); }

  void Run() {
    TransportOptions o;
    o.SilentMode = true;
    UUCPTransport(o);
  }

  // Members are initialised in the order they are declared, so the event loop exists before
  // anything that may need it. The comma expression only serves to run the call from an
  // initialiser.
  bool loop_ = (test::EnsureEventLoop(), true);
  test::TempDir dir;
  // Uses dir.path(), so it must stay below `dir`. Destruction runs the other way: the peer goes
  // first, then the installation, and the folder last.
  test::Installation inst{dir.path()};
  std::unique_ptr<DebianPeer> peer;
  std::string spool;
  bool modem = false;  // hosts added are called through the test modem
};

// Repeatable binary data in which lost or swapped packets show. With seed 2, byte 0 is 14, byte 1
// is 131 + 14 = 145, and byte 128 is (16768 + 14 + 1) & 0xFF = 143. The i >> 7 term keeps the
// pattern from repeating every 256 bytes: 1024 bytes further on, each value is 8 higher modulo
// 256.
std::string Bytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 7)) & 0xFF);
  return s;
}

// A POP3 client's RETR 1 of `user`'s mailbox, as the session sends it.
std::string FetchFirstByPop3(const std::string& user) {
  // Stands in for the client's socket: it collects all output and reports each send as complete,
  // so the session never has to wait for a slow reader.
  struct Channel : Pop3Channel {
    int Send(std::string_view bytes) override {
      out.append(bytes);
      return kSent;
    }
    std::string out;
  } channel;
  Pop3Session session{1, channel, 50};
  session.Receive("USER " + user + "\r\nPASS secret\r\n");
  // RETR only starts the transfer. The message leaves in blocks through the loop below, and `out`
  // is complete once TransferRunning turns false. It also holds the replies to the login, which is
  // why callers search in it instead of comparing the whole.
  session.Receive("RETR 1\r\n");
  while (session.TransferRunning()) session.SendFileBlocks(100);
  return channel.out;
}

// The packet size is 32 << packetIndex: index 1 gives 64 bytes, index 5 gives 1024.
struct LinkSettings {
  int window, packetIndex;
};

// Tests registered under this name run over TCP only. The modem fixture derives from it for
// GetParam and the helpers, but gtest does not pass the tests on, so that suite needs its own
// instantiation.
class RealPeerSettingsTest : public RealPeerTest, public ::testing::WithParamInterface<LinkSettings> {};

TEST_P(RealPeerSettingsTest, QueuedJobsArriveByteForByteWithTheirRecipients) {
  AddPeerHost(GetParam().window, GetParam().packetIndex);
  // One short text for a single recipient, and one of 40000 binary bytes for two, which spans many
  // packets at either packet size.
  const std::vector<test::QueuedJob> jobs = {
      {"A0001", "carl@far.example", test::Message("anna@example.test", "carl@far.example", "one")},
      {"A0002", "dora@far.example erik@far.example",
       test::Message("bob@example.test", "dora@far.example", "two", Bytes(40000, 2))},
  };
  for (const auto& job : jobs) inst.QueueJob(spool, job);
  Run();
  // The peer may still be delivering when our run has ended, so this waits up to 30 seconds for
  // the expected number.
  auto got = peer->AwaitDeliveries(jobs.size(), 30);
  ASSERT_EQ(got.size(), jobs.size()) << peer->Log();
  for (const auto& job : jobs) {
    std::string words;
    for (char c : job.Recipients) words += c == ' ' ? '\n' : c;
    words += '\n';
    bool found = false;
    // Recipients and data must match in the same delivery, so swapped recipients fail. The order
    // in which the peer delivers is left open.
    for (const auto& d : got) found = found || (d.Recipients == words && d.Message == job.Data);
    EXPECT_TRUE(found) << job.Id;
  }
  EXPECT_TRUE(QueuedCommandFiles().empty());
}

TEST_P(RealPeerSettingsTest, PeerJobsAreDeliveredToTheRightMailboxes) {
  AddPeerHost(GetParam().window, GetParam().packetIndex);
  inst.AddUser(test::Person("anna", "example.test"));
  inst.AddUser(test::Person("bob", "example.test"));
  std::string toAnna = "From: carl@far.example\nTo: anna@example.test\nSubject: for anna\n\nHello Anna.\n";
  std::string toBob = "From: dora@far.example\nTo: bob@example.test\nSubject: for bob\n\n" + std::string(30000, 'b') +
                      "\n";
  ASSERT_TRUE(peer->QueueMail("anna@example.test", toAnna));
  ASSERT_TRUE(peer->QueueMail("bob@example.test", toBob));
  Run();
  auto anna = inst.Mailbox("example.test", "anna");
  auto bob = inst.Mailbox("example.test", "bob");
  // An assertion, not an expectation, because anna[0] is read below and must exist.
  ASSERT_EQ(anna.size(), 1u) << inst.Log("uucp.log");
  ASSERT_EQ(bob.size(), 1u);
  std::string a = test::ReadBytes(JoinPath(inst.MailboxFolder("example.test", "anna"), anna[0]));
  std::string b = test::ReadBytes(JoinPath(inst.MailboxFolder("example.test", "bob"), bob[0]));
  EXPECT_NE(a.find("Hello Anna."), std::string::npos);
  EXPECT_NE(b.find(std::string(30000, 'b')), std::string::npos);
  EXPECT_EQ(b.find("Hello Anna."), std::string::npos);

  // A POP3 client fetches what arrived, its line ends made CR LF.
  const std::string fetched = FetchFirstByPop3("anna.example.test");
  std::string crlf = "From: carl@far.example\r\nTo: anna@example.test\r\nSubject: for anna\r\n\r\nHello Anna.\r\n";
  EXPECT_NE(fetched.find("+OK"), std::string::npos) << fetched;
  // The closing dot line has to follow the text directly, so anything added to the end of the
  // message fails as well.
  EXPECT_NE(fetched.find(crlf + ".\r\n"), std::string::npos) << fetched;
}

// The generated names are Window3Packets64 and Window7Packets1024; gtest requires them to be
// unique within the suite.
INSTANTIATE_TEST_SUITE_P(Links, RealPeerSettingsTest, ::testing::Values(LinkSettings{3, 1}, LinkSettings{7, 5}),
                         [](const ::testing::TestParamInfo<LinkSettings>& param) {
                           return "Window" + std::to_string(param.param.window) + "Packets" +
                                  std::to_string(32 << param.param.packetIndex);
                         });

class RealPeerModemTest : public RealPeerSettingsTest {
 protected:
  void SetUp() override {
    RealPeerSettingsTest::SetUp();
    // AddPeerHost reads this flag when it fills in the host, so it has to be set before a test
    // body adds one.
    modem = true;
  }
  // Arguments that tell the test modem where to connect the line; they need the port of a started
  // peer.
  std::vector<std::string> Peer() const { return {"--peer", "127.0.0.1:" + std::to_string(peer->port)}; }
};

// Jobs both ways over the serial line, the login dialogue included, and
// the com.log of "/COM".
TEST_P(RealPeerModemTest, FullExchangeOverTheModemLine) {
  AddPeerHost(GetParam().window, GetParam().packetIndex);
  test::TestModem line(dir.path(), "CONNECT 9600", Peer());
  // The flag belongs to the whole process, not to this installation, so it is switched off again
  // right after the run.
  Process().ComLogging = true;
  inst.AddUser(test::Person("anna", "example.test"));
  const test::QueuedJob out{"A0001", "carl@far.example erik@far.example",
                            test::Message("bob@example.test", "carl@far.example", "out", Bytes(40000, 3))};
  inst.QueueJob(spool, out);
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(i) + " of the mail that came in by modem\n";
  const std::string in = "From: dora@far.example\nTo: anna@example.test\nSubject: in\n\n" + lines;
  ASSERT_TRUE(peer->QueueMail("anna@example.test", in));
  Run();
  Process().ComLogging = false;

  auto got = peer->AwaitDeliveries(1, 30);
  ASSERT_EQ(got.size(), 1u) << inst.Log("uucp.log") << peer->Log();
  EXPECT_EQ(got[0].Recipients, "carl@far.example\nerik@far.example\n");
  EXPECT_EQ(got[0].Message, out.Data);
  EXPECT_TRUE(QueuedCommandFiles().empty());
  ASSERT_EQ(inst.Mailbox("example.test", "anna").size(), 1u) << inst.Log("uucp.log");
  std::string crlf;
  // The mail was queued with LF line ends, while POP3 sends CR LF; the expected text is converted
  // the same way.
  for (char c : lines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string fetched = FetchFirstByPop3("anna.example.test");
  // Searching from the last header line through all 400 lines to the closing dot catches a byte
  // lost or added anywhere in between. The failure message is cut to 500 characters.
  EXPECT_NE(fetched.find("Subject: in\r\n\r\n" + crlf + ".\r\n"), std::string::npos) << fetched.substr(0, 500);

  const std::string uucp = inst.Log("uucp.log");
  // A second dial could hide a failed first one, so the exchange has to succeed on the first call.
  EXPECT_EQ(uucp.find("Retry..."), std::string::npos) << uucp;
  for (const char* text : {"Port setting: 9600,N,8,1", "Calling beta at 5551234", "Connect...", "Closing port..."}) {
    EXPECT_NE(uucp.find(text), std::string::npos) << text;
  }
  // com.log: the login dialogue, the handshake strings, the protocol's
  // start and end; never the password in clear.
  const std::string com = inst.Log("com.log");
  // Among the handshake strings, S carries our system name, Ug selects the g protocol, and the row
  // of O's ends the conversation.
  for (const char* text : {"Script-data received:(Waitfor cmd)", "Script-data written to com:(Transmit cmd)",
                           "Data in buffer:(UUCP init handshake, WF)", "Data sent:(UUCP init handshake, Send string)",
                           "|.Sravenp..", "|.Ug..", "NOW UUCP ENTERS THE SELECTED PROTOCOL!",
                           "UUCP PROTOCOL ENDED, Final negotiations...", "|.OOOOOO.."}) {
    EXPECT_NE(com.find(text), std::string::npos) << text << "\n" << com.substr(0, 3000);
  }
  EXPECT_EQ(com.find("secret"), std::string::npos);
}

// The carrier drops in the middle of a file, once sending and once
// receiving: nothing half sent or half received is taken, the job waits,
// and the next call moves it whole.
TEST_P(RealPeerModemTest, CarrierDroppedMidFileKeepsTheJobForTheNextCall) {
  AddPeerHost(GetParam().window, GetParam().packetIndex);
  inst.AddUser(test::Person("anna", "example.test"));
  const std::string big = test::Message("anna@example.test", "carl@far.example", "big", Bytes(150000, 5));
  inst.QueueJob(spool, {"A0001", "carl@far.example", big});
  // One call on a modem of its own, which is gone when the lambda returns, so no line state
  // reaches the next call. The 150000-byte files are well over the 60000 given for the drop, so
  // the cut falls inside the file. A failed ASSERT in here leaves only the lambda.
  auto call = [&](bool drop) {
    std::vector<std::string> args = Peer();
    if (drop) args.insert(args.end(), {"--drop-after", "60000"});
    test::TestModem line(dir.path(), "CONNECT 9600", args);
    // After a broken call the peer can hold its lock on our system for a while, and a new call
    // would be turned away until it is released.
    ASSERT_TRUE(peer->AwaitUnlocked(20)) << peer->Log();
    Run();
    if (drop) {
      EXPECT_NE(std::find(line.Commands().begin(), line.Commands().end(), "HANGUP"), line.Commands().end());
    }
  };
  call(true);
  EXPECT_NE(inst.Log("uucp.log").find("Lost carrier, closing.."), std::string::npos) << inst.Log("uucp.log");
  EXPECT_EQ(QueuedCommandFiles().size(), 1u);
  // Zero deliveries and zero seconds: looks at what is there now without waiting.
  EXPECT_TRUE(peer->AwaitDeliveries(0, 0).empty());
  call(false);
  auto got = peer->AwaitDeliveries(1, 30);
  ASSERT_EQ(got.size(), 1u) << peer->Log();
  EXPECT_EQ(got[0].Message, big);
  EXPECT_TRUE(QueuedCommandFiles().empty());

  // Receiving: the peer's big mail is cut off, nothing of it is delivered
  // or left for delivery; the next call brings it whole.
  const std::string in = "From: dora@far.example\nTo: anna@example.test\nSubject: in\n\n" + std::string(150000, 'r') +
                         "\n";
  ASSERT_TRUE(peer->QueueMail("anna@example.test", in));
  call(true);
  EXPECT_TRUE(inst.Mailbox("example.test", "anna").empty());
  // Our own job left the spool with the second call, so any file found here would be a remnant of
  // the interrupted reception.
  EXPECT_TRUE(ListFolder(spool, "*").empty()) << ListFolder(spool, "*").size();
  call(false);
  auto anna = inst.Mailbox("example.test", "anna");
  ASSERT_EQ(anna.size(), 1u) << inst.Log("uucp.log");
  std::string a = test::ReadBytes(JoinPath(inst.MailboxFolder("example.test", "anna"), anna[0]));
  // The line end after the last r shows that the mail arrived up to its end, and that it is stored
  // with CR LF.
  EXPECT_NE(a.find(std::string(150000, 'r') + "\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modem, RealPeerModemTest, ::testing::Values(LinkSettings{3, 1}, LinkSettings{7, 5}),
                         [](const ::testing::TestParamInfo<LinkSettings>& param) {
                           return "Window" + std::to_string(param.param.window) + "Packets" +
                                  std::to_string(32 << param.param.packetIndex);
                         });

TEST_F(RealPeerTest, MailSentToDropgateArrivesAtThePeerByteForByte) {
  AddPeerHost(7, 5);
  WriteSetting(kApplication, "General", "MachineDomain", "example.test");
  WriteSetting(kApplication, "General", "MachineIPAddress", "127.0.0.1");
  // Port 0 lets the system choose a free one; the client asks ListeningPort for it after the
  // start.
  WriteSetting(kApplication, "Ports", "SmtpPort", "0");
  // The first element spells out std::pair so that the list has a type, and the others convert to
  // it. The folders are those of this test's installation, so Dropgate queues into the spool that
  // Run empties.
  for (auto [name, value] : {std::pair{"InstallDir", Settings().InstallDir},
                             {"ClientsDir", Settings().ClientsDir},
                             {"HostSpoolDir", Settings().HostSpoolDir}})
    WriteSetting(kApplication, "Application", name, value);
  LinkTopic mainTopic;  // Dropgate links to the main program at start
  ASSERT_EQ(mainTopic.Publish(kMainTopic), 0);
  mainTopic.SetItem("RavenPostToSMTP", "0");
  DropgateServer dropgate{DropgateServer::Options{}};
  ASSERT_EQ(dropgate.Main("/S"), kStartOk);

  const std::string text = "From: anna@example.test\r\nSubject: out\r\n\r\n.dot line\r\n" + std::string(3000, 'z') +
                           "\r\n\xE4\xF6 8-bit\r\n";
  test::RawClient client(dropgate.ListeningPort());
  ASSERT_EQ(client.ReadLines(1), "220 example.test ready\r\n");
  client.Send("HELO t\r\nMAIL FROM:<anna@example.test>\r\nRCPT TO:<carl@far.example>\r\n"
              "RCPT TO:<dora@far.example>\r\nDATA\r\n");
  // Five replies for five commands sent in one go: HELO, MAIL, two RCPT and DATA.
  ASSERT_EQ(client.ReadLines(5), "250 example.test\r\n250 OK\r\n250 OK\r\n250 OK\r\n354 Send message..\r\n");
  // SMTP doubles a dot at the start of a line, so "..dot line" on the wire must reach the peer as
  // ".dot line". The single dot before QUIT ends the message.
  client.Send("..dot line\r\n" + text.substr(text.find(std::string(3000, 'z'))) + ".\r\nQUIT\r\n");
  // The first lines of `text` go first, so the stored text is all of it.
  ASSERT_EQ(client.ReadLines(2), "250 OK\r\n221 example.test Closing\r\n") << inst.Log("ravenpost.log");
  Run();
  auto got = peer->AwaitDeliveries(1, 30);
  ASSERT_EQ(got.size(), 1u) << peer->Log();
  EXPECT_EQ(got[0].Recipients, "carl@far.example\ndora@far.example\n");
  // The peer has to get CR LF and the two bytes above 0x7F unchanged.
  EXPECT_NE(got[0].Message.find(".dot line\r\n" + std::string(3000, 'z') + "\r\n\xE4\xF6 8-bit\r\n"),
            std::string::npos);
  EXPECT_TRUE(QueuedCommandFiles().empty());
}

TEST_F(RealPeerTest, LoginScriptWithLfLineEndsLogsIn) {
  // As any Linux editor saves it.
  std::string script;
  // Dropping each CR turns the script's CR LF line ends into bare LF.
  for (char c : test::PeerLoginScript()) {
    if (c != '\r') script += c;
  }
  AddPeerHost(3, 1, "beta", "secret", 0, script);
  const test::QueuedJob job{"A0001", "carl@far.example", test::Message("anna@example.test", "carl@far.example", "lf")};
  inst.QueueJob(spool, job);
  Run();
  EXPECT_EQ(inst.Log("events.log").find("Error in script"), std::string::npos) << inst.Log("events.log");
  auto got = peer->AwaitDeliveries(1, 30);
  ASSERT_EQ(got.size(), 1u) << inst.Log("uucp.log");
  EXPECT_EQ(got[0].Message, job.Data);
  EXPECT_TRUE(QueuedCommandFiles().empty());
}

TEST_F(RealPeerTest, WrongRemoteNameIsRefusedAndTheJobStays) {
  // The peer answers as beta, so the name check fails before a job is offered.
  AddPeerHost(3, 1, "gamma");
  inst.QueueJob(spool, {"A0001", "carl@far.example", test::Message("anna@example.test", "carl@far.example", "x")});
  Run();
  EXPECT_NE(inst.Log("uucp.log").find("Wrong host! Expected 'gamma' got 'beta'"), std::string::npos);
  EXPECT_EQ(QueuedCommandFiles().size(), 1u);
}

TEST_F(RealPeerTest, RefusedLoginLeavesTheJobQueued) {
  AddPeerHost(3, 1, "beta", "wrong");
  inst.QueueJob(spool, {"A0001", "carl@far.example", test::Message("anna@example.test", "carl@far.example", "x")});
  Run();
  EXPECT_EQ(QueuedCommandFiles().size(), 1u);
  EXPECT_TRUE(peer->Deliveries().empty());
  // The missing "Sending S" line shows that no transfer was even begun, not just that none was
  // finished.
  EXPECT_EQ(inst.Log("uucp.log").find("Sending S"), std::string::npos) << inst.Log("uucp.log");
}

// Forwards one connection to the peer and cuts it after `limit` bytes from us.
class CuttingRelay {
 public:
  // Listens on a free port, which Port() tells. The relay has no thread of its own: it moves data
  // only while the transport run lets Qt handle events.
  CuttingRelay(int target, std::size_t limit) : target_(target), limit_(limit) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] { Accept(); });
  }
  int Port() const { return server_.serverPort(); }
  bool Cut() const { return cut_; }

 private:
  void Accept() {
    QTcpSocket* in = server_.nextPendingConnection();
    // `out` is a child of `in`, which itself belongs to the server, so both sockets go away with
    // the relay.
    auto* out = new QTcpSocket(in);
    out->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(target_));
    QObject::connect(out, &QTcpSocket::readyRead, [in, out] { in->write(out->readAll()); });
    QObject::connect(in, &QTcpSocket::readyRead, [this, in, out] {
      QByteArray data = in->readAll();
      // Only bytes on their way to the peer count; its answers pass uncounted.
      passed_ += static_cast<std::size_t>(data.size());
      out->write(data);
      // The test comes after forwarding, so with a limit of 100000 the cut comes with the first
      // chunk that takes the total to 100001 or more.
      if (passed_ > limit_ && !cut_) {
        cut_ = true;
        // abort drops unsent data and closes at once, so both sides see a broken connection and
        // not an orderly end.
        out->abort();
        in->abort();
      }
    });
  }

  QTcpServer server_;
  int target_;
  std::size_t limit_, passed_ = 0;
  bool cut_ = false;
};

// The only host of the test, stored again with another port.
void StorePort(HostRecord host, int port) {
  HostDb db;
  auto listed = db.HostList();
  db.Current = host;
  // The cast keeps the 16 bits but not the sign: port 40000 is stored as -25536.
  db.Current.UucpPort = static_cast<std::int16_t>(port);
  // Entry and position point UpdateHost at the existing record. listed[0] requires that a host has
  // been added before.
  db.CurrentIndexEntry = listed[0].Entry;
  db.CurrentIndexPosition = listed[0].Position;
  db.UpdateHost();
}

TEST_F(RealPeerTest, PeerGoneMidFileKeepsTheJobForTheNextRun) {
  HostRecord h = AddPeerHost(7, 5);
  std::string big = test::Message("anna@example.test", "carl@far.example", "big", Bytes(300000, 5));
  inst.QueueJob(spool, {"A0001", "carl@far.example", big});
  {
    // The limit is a third of the 300000-byte body, so the connection breaks in mid-file. The
    // block ends the relay before the second run, which goes straight to the peer.
    CuttingRelay relay(peer->port, 100000);
    StorePort(h, relay.Port());
    Run();
    // Without this, a run that never got through to the relay would leave the job queued too and
    // pass unnoticed.
    EXPECT_TRUE(relay.Cut());
  }
  EXPECT_EQ(QueuedCommandFiles().size(), 1u);
  EXPECT_TRUE(peer->Deliveries().empty());

  StorePort(h, peer->port);
  ASSERT_TRUE(peer->AwaitUnlocked(20)) << peer->Log();
  Run();
  auto got = peer->AwaitDeliveries(1, 30);
  ASSERT_EQ(got.size(), 1u) << peer->Log();
  EXPECT_EQ(got[0].Message, big);
  EXPECT_TRUE(QueuedCommandFiles().empty());
}

}  // namespace
}  // namespace ravenpost

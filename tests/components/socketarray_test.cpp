// The socket component against real TCP connections on 127.0.0.1.
#include "components/socketarray.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include "rawclient.h"

namespace ravenpost {
namespace {

using test::PumpUntil;
using test::RawClient;

// A listener that takes every request on the next element and records
// what its events said.
struct Recorder {
  SocketArray sock;
  // Data of all elements is joined here, so a test comparing it should have one sending client.
  std::string received;
  std::vector<int> closed, ready;
  std::vector<std::pair<int, int>> exceptions;
  // When false, the handler returns without calling Accept, which leaves the request untaken.
  bool takeAll = true;
  // Starts at 1 because element 0 is the listener.
  int nextIndex = 1;

  // The handlers capture this, so a Recorder must stay where it was built and not be copied or
  // moved. They are in place before Listen, so no request can come in unheard.
  Recorder() {
    sock.events.Accept = [this](int, SocketId id) {
      if (takeAll) {
        EXPECT_EQ(sock.Accept(nextIndex++, id), 0);
      }
    };
    sock.events.Receive = [this](int, std::string_view data) { received.append(data); };
    sock.events.Close = [this](int index) { closed.push_back(index); };
    sock.events.SendReady = [this](int index) { ready.push_back(index); };
    sock.events.Exception = [this](int index, int number, const std::string&) {
      exceptions.emplace_back(index, number);
    };
    sock.SetLocalAddress("127.0.0.1");
    // Port 0 lets the system pick a free port; port() then tells which one it was.
    sock.SetLocalPort(0);
    EXPECT_EQ(sock.Listen(), 0);
  }
  std::uint16_t port() const { return sock.ListeningPort(); }
};

TEST(SocketArray, AcceptReceiveSendAndPeerClose) {
  Recorder r;
  EXPECT_EQ(r.sock.State(0), kSocketListening);
  RawClient client(r.port());
  // A client's connect can succeed before the Accept event has run, hence the wait for the
  // element.
  ASSERT_TRUE(PumpUntil(5, [&] { return r.sock.Exists(1); }));
  EXPECT_EQ(r.sock.State(1), kSocketConnected);
  EXPECT_EQ(r.sock.PeerAddress(1), "127.0.0.1");
  // An element that does not exist gives an empty address, not an error.
  EXPECT_EQ(r.sock.PeerAddress(2), "");
  EXPECT_EQ(r.sock.Send(1, "220 hello\r\n"), 0);
  EXPECT_EQ(client.ReadLines(1), "220 hello\r\n");
  // The explicit length 7 keeps the zero byte in the middle; without it the string would end after
  // "HE".
  ASSERT_TRUE(client.Send(std::string("HE\0LO\r\n", 7)));
  ASSERT_TRUE(PumpUntil(5, [&] { return r.received.size() == 7; }));
  EXPECT_EQ(r.received, std::string("HE\0LO\r\n", 7));
  client.Close();
  ASSERT_TRUE(PumpUntil(5, [&] { return !r.closed.empty(); }));
  EXPECT_EQ(r.closed, std::vector<int>{1});
  // After the peer has closed, Close reports kErrPeerGone but still removes the element, as the
  // next two checks show.
  EXPECT_EQ(r.sock.Close(1), kErrPeerGone);
  EXPECT_FALSE(r.sock.Exists(1));
  EXPECT_EQ(r.sock.Send(1, "x"), kErrNotConnected);
}

TEST(SocketArray, RequestNotTakenIsClosed) {
  Recorder r;
  r.takeAll = false;
  RawClient client(r.port());
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_TRUE(client.received().empty());
}

TEST(SocketArray, OwnCloseDeliversQueuedOutputAndRaisesNoCloseEvent) {
  Recorder r;
  RawClient client(r.port());
  ASSERT_TRUE(PumpUntil(5, [&] { return r.sock.Exists(1); }));
  std::string block(100000, 'x');
  ASSERT_EQ(r.sock.Send(1, block), 0);
  ASSERT_EQ(r.sock.Send(1, "221 bye\r\n"), 0);
  // Close comes while up to 100009 bytes may be waiting; they must all reach the client before the
  // connection ends.
  EXPECT_EQ(r.sock.Close(1), 0);
  ASSERT_TRUE(client.WaitClosed());
  EXPECT_EQ(client.received(), block + "221 bye\r\n");
  EXPECT_TRUE(r.closed.empty());
}

TEST(SocketArray, WouldBlockAboveTheBoundThenSendReady) {
  SocketArray sock(64 * 1024);
  int accepted = 0;
  std::vector<int> ready;
  // A failed Accept gives -1, so the wait below runs out instead of taking it for success.
  sock.events.Accept = [&](int, SocketId id) { accepted = sock.Accept(3, id) == 0 ? 3 : -1; };
  sock.events.SendReady = [&](int index) { ready.push_back(index); };
  sock.SetLocalAddress("127.0.0.1");
  ASSERT_EQ(sock.Listen(), 0);
  RawClient client(sock.ListeningPort(), 4096);
  ASSERT_TRUE(PumpUntil(5, [&] { return accepted == 3; }));
  // The client reads nothing: output piles up until the bound refuses it.
  std::string block(16 * 1024, 'b');
  std::size_t queued = 0;
  int result = 0;
  // The cap of 10000 rounds ends the loop even if the bound never refuses a block.
  for (int i = 0; i < 10000 && result == 0; ++i) {
    result = sock.Send(3, block);
    // A refused block is not counted: kErrWouldBlock means nothing of it was queued, and the exact
    // comparison at the end relies on that.
    if (result == 0) queued += block.size();
    WaitFor(0.001, {});
  }
  EXPECT_EQ(result, kErrWouldBlock);
  // The queue may pass the bound by at most one block: 65536 + 16384 = 81920 bytes.
  EXPECT_LE(sock.Unsent(3), 64 * 1024 + block.size());
  EXPECT_GT(sock.SystemUnsent(3), 0u);  // what the system holds for the client
  // Forgets events raised while filling, so that the next one stems from the client's reading.
  ready.clear();
  ASSERT_TRUE(PumpUntil(10, [&] {
    client.Poll();
    return !ready.empty();
  }));
  EXPECT_EQ(ready.front(), 3);
  EXPECT_EQ(sock.Send(3, block), 0);
  queued += block.size();
  ASSERT_TRUE(PumpUntil(10, [&] {
    client.Poll();
    return client.received().size() == queued;
  }));
  EXPECT_EQ(client.received(), std::string(queued, 'b'));
}

TEST(SocketArray, ListenErrors) {
  Recorder first;
  SocketArray second;
  second.SetLocalAddress("127.0.0.1");
  second.SetLocalPort(first.port());
  EXPECT_EQ(second.Listen(), kErrAddressInUse);
  struct Case {
    const char* address;
  } cases[] = {{"192.0.2.77"}, {"999.1.1.1"}, {"not-an-address"}};
  // The first address is from a range reserved for documentation, the second has a part above 255
  // and the third is no number at all; they share one error.
  for (const Case& c : cases) {
    SocketArray s;
    s.SetLocalAddress(c.address);
    EXPECT_EQ(s.Listen(), kErrAddressNotAvailable) << c.address;
  }
}

TEST(SocketArray, ClientConnectsAndIsRefused) {
  Recorder server;
  SocketArray client;
  bool connected = false;
  std::string got;
  client.events.Connect = [&](int index) { connected = index == 0; };
  client.events.Receive = [&](int, std::string_view data) { got.append(data); };
  // A result of 0 means the attempt has started; success or failure follows as an event.
  ASSERT_EQ(client.Connect(0, "127.0.0.1", server.port()), 0);
  ASSERT_TRUE(PumpUntil(5, [&] { return connected && server.sock.Exists(1); }));
  EXPECT_EQ(client.State(0), kSocketConnected);
  EXPECT_EQ(server.sock.Send(1, "abc"), 0);
  EXPECT_TRUE(PumpUntil(5, [&] { return got == "abc"; }));

  // A port nobody listens on.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  // Read before close(), since QTcpServer reports port 0 once it no longer listens.
  std::uint16_t freePort = probe.serverPort();
  probe.close();
  SocketArray lonely;
  std::vector<int> numbers;
  lonely.events.Exception = [&](int, int number, const std::string&) { numbers.push_back(number); };
  // Even a refused connection starts with 0 here; the refusal arrives through Exception.
  ASSERT_EQ(lonely.Connect(0, "127.0.0.1", freePort), 0);
  ASSERT_TRUE(PumpUntil(5, [&] { return !numbers.empty(); }));
  EXPECT_EQ(numbers.front(), kErrConnectionRefused);
  EXPECT_LT(lonely.State(0), 2);
}

}  // namespace
}  // namespace ravenpost

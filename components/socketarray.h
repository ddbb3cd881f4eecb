// The socket component: an indexed array of TCP elements on the program's
// event loop. Element 0 listens (or, in the main program, connects out);
// every accepted connection gets an element of its own. Operations return
// at once with 0 or an error number of the socket family below; events
// arrive later, between the program's other handlers, naming the element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class QSocketNotifier;
class QSslConfiguration;
class QTcpServer;
class QTcpSocket;

namespace ravenpost {

// Error numbers of the socket component.
inline constexpr int kErrSocketNotClosed = 20011;  // the element is already in use
inline constexpr int kErrWouldBlock = 21035;       // unsent output above the bound
inline constexpr int kErrAddressInUse = 21048;
inline constexpr int kErrAddressNotAvailable = 21049;
inline constexpr int kErrConnectionReset = 21054;
inline constexpr int kErrNotConnected = 21057;
inline constexpr int kErrTimedOut = 21060;
inline constexpr int kErrConnectionRefused = 21061;
inline constexpr int kErrHostNotFound = 22001;
inline constexpr int kErrPeerGone = 1005;

// Element states: below 2 no open connection, 2 or more open.
inline constexpr int kSocketClosed = 0;
inline constexpr int kSocketConnecting = 1;
inline constexpr int kSocketListening = 2;
inline constexpr int kSocketConnected = 7;

// A short English text for an error number ("Address in use", ...).
std::string SocketErrorText(int number);

// Identifies a connection request between the Accept event and Accept.
using SocketId = std::int64_t;

class SocketArray {
 public:
  // The events; each may be left empty.
  struct Events {
    std::function<void(int index, SocketId id)> Accept;  // on element 0
    std::function<void(int index, std::string_view data)> Receive;
    std::function<void(int index)> Close;      // the peer closed
    std::function<void(int index)> SendReady;  // output below the bound
    std::function<void(int index, int number, const std::string& text)> Exception;
    std::function<void(int index)> Connect;  // an outgoing connect succeeded
    // A connection to the encrypted listener that never finished its TLS
    // handshake (a plain client, a failed or stalled handshake); it is
    // already closed and was never offered to Accept.
    std::function<void(const std::string& peer, const std::string& reason)> HandshakeFailed;
  };

  // `sendBound`: unsent bytes of one element above which Send answers
  // "would block".
  explicit SocketArray(std::size_t sendBound = 256 * 1024);
  ~SocketArray();
  SocketArray(const SocketArray&) = delete;
  SocketArray& operator=(const SocketArray&) = delete;

  Events events;

  // Local address (dotted; empty: all addresses) and port of element 0.
  void SetLocalAddress(const std::string& address) { localAddress_ = address; }
  void SetLocalPort(std::uint16_t port) { localPort_ = port; }
  // Element 0 listens: 0, kErrAddressInUse, kErrAddressNotAvailable.
  int Listen();
  // The port element 0 listens on (useful after asking for port 0).
  std::uint16_t ListeningPort() const;
  // Takes the connection of an Accept event onto element `index`. A request
  // that its Accept handler did not take is closed when the handler returns.
  int Accept(int index, SocketId id);
  // Answers a connection of an Accept event with a last reply (a busy
  // greeting) and closes it, so the client learns why it was turned away.
  // Beyond kMaxRefusing such connections at once, it is closed unanswered.
  void Refuse(SocketId id, std::string_view reply);
  static constexpr int kMaxRefusing = 64;
  // Queues bytes in order. kErrWouldBlock leaves the bytes unsent; call
  // again after SendReady. kErrNotConnected when the element has no
  // connection.
  int Send(int index, std::string_view bytes);
  // True for a plain connection with nothing queued in its element: bytes
  // may go straight to the system, their order kept.
  bool DirectPossible(int index) const;
  // Writes what the system takes now, without blocking, when DirectPossible;
  // the bytes it gives back as written are gone, the rest is for Send.
  // 0 when nothing went (an error is met by the element and reported as
  // its events).
  std::size_t SendNow(int index, std::string_view bytes);
  // For a write from another thread: a duplicate of the descriptor of a
  // connection that DirectPossible, -1 otherwise. The caller closes it
  // before the connection is let go, so a write never reaches a later one.
  int DuplicateForSend(int index) const;
  // SendNow on such a duplicate; safe on any thread.
  static std::size_t SendNowOn(int duplicate, std::string_view bytes);
  // Ends the connection (queued output still goes out) and frees the
  // element. kErrPeerGone when the peer had already gone; 0 otherwise.
  int Close(int index);
  // Frees the element without asking anything of the connection.
  void Destroy(int index);
  int State(int index) const;
  std::size_t Unsent(int index) const;
  // Bytes the system still holds for the peer: not yet sent, or sent and
  // not yet acknowledged. A peer that reads nothing leaves them there.
  std::size_t SystemUnsent(int index) const;
  // The peer's address as text ("192.168.1.7", "::1"; an IPv4 peer
  // without "::ffff:"); empty without a connection.
  std::string PeerAddress(int index) const;
  // The same for a connection offered by Accept and not yet taken.
  std::string PendingPeerAddress(SocketId id) const;
  // The element's socket descriptor (for socket options such as
  // TCP_NODELAY); -1 while it has none.
  int Descriptor(int index) const;
  // True when the element's connection is encrypted: its descriptor then
  // carries TLS records, never bytes written to it directly.
  bool Encrypted(int index) const;
  bool Exists(int index) const { return elements_.count(index) != 0; }
  // Encrypted connections: a second listener on the same local address
  // whose connections, once their TLS handshake (1.2 or later) is done,
  // come through the same Accept event as plain ones and behave like them.
  // TLS 1.2 offers only ECDHE key exchange with AEAD ciphers. The key file
  // must not be readable by group or others, both files must be plain
  // files (never waited on), and the key must belong to the certificate.
  // Empty on success, otherwise why nothing (new) listens there. Called again with
  // the same port, only the certificate and key change, for the
  // connections that follow; with another port the new listener takes
  // over once it listens. Nothing changes when the files do not load.
  std::string ListenEncrypted(std::uint16_t port, const std::string& certificateChainFile, const std::string& keyFile);
  // The places for connections before their handshake is done, shared by
  // every client: a connection waits silent (no byte yet) at most
  // kFirstBytesMs, its handshake takes at most kHandshakeMs, and one
  // address holds at most kHandshakesPerAddress places. When every place
  // is taken the oldest silent connection gives up its place to the new
  // one, so clients that keep connections open without a word cannot shut
  // the port to those that speak.
  static constexpr std::size_t kMaxHandshakes = 64;
  static constexpr int kHandshakesPerAddress = 8;
  static constexpr int kFirstBytesMs = 5'000;
  static constexpr int kHandshakeMs = 30'000;
  std::uint16_t EncryptedPort() const;  // 0 while none listens
  void StopEncrypted();
  // What the encrypted listener was last set up from (the settings and the
  // files' stamps), kept by StartTlsListener and ReloadTlsListener.
  std::string EncryptedSource;
  // Connects element `index` out to host:port; Connect or Exception follows.
  int Connect(int index, const std::string& host, std::uint16_t port);
  // Stops listening and closes every element.
  void CloseAll();

 private:
  struct Element {
    QTcpSocket* socket = nullptr;
    bool peerGone = false;
  };
  void Attach(int index, QTcpSocket* socket);
  void OnReadable(int index, QTcpSocket* socket);
  void OnDisconnected(int index, QTcpSocket* socket);
  void OnError(int index, QTcpSocket* socket, int qtError);
  void OnNewConnections();
  void Offer(QTcpSocket* socket);
  void OnEncryptedIncoming(long long descriptor);
  bool DropOldestSilent(const std::string& peer);  // any address when empty
  void OnFirstBytes(std::uint64_t serial);
  void EndSilent(std::uint64_t serial, const std::string& failure);
  void StartHandshake(int descriptor, const std::string& peer);
  void HandshakeEnded(QTcpSocket* socket, const std::string& failure);
  void ReleasePlace(const std::string& peer);
  void StopListening();  // both listeners and the handshakes under way
  bool Owns(int index, QTcpSocket* socket) const;
  static void Retire(QTcpSocket* socket);

  std::size_t sendBound_;
  std::string localAddress_;
  std::uint16_t localPort_ = 0;
  std::unique_ptr<QTcpServer> server_;
  std::map<int, Element> elements_;
  std::map<SocketId, QTcpSocket*> pending_;
  std::unique_ptr<QTcpServer> tlsServer_;
  std::unique_ptr<QSslConfiguration> tlsConfig_;
  // Connections before their handshake: silent ones by age (a serial),
  // those handshaking with their peer's address, and places per address.
  struct Silent {
    int fd = -1;
    std::string peer;
    QSocketNotifier* notifier = nullptr;
  };
  std::map<std::uint64_t, Silent> silent_;
  std::uint64_t nextSilent_ = 0;
  std::map<QTcpSocket*, std::string> handshaking_;
  std::map<std::string, int> placesOf_;
  SocketId nextId_ = 1;
  std::shared_ptr<int> refusing_ = std::make_shared<int>(0);  // outlives the array in the sockets' handlers
};

}  // namespace ravenpost

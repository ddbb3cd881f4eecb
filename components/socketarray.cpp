// SocketArray over QTcpServer and QTcpSocket. Qt errors are mapped onto the
// component's numbers in one place (MapQtError); a closed element's socket
// is detached at once and lives on only until its queued output has gone
// out (or 30 seconds), so an index can be reused immediately. The
// encrypted listener and its handshakes are in tlslistener.cpp.
#include "components/socketarray.h"
#include "components/socketdetail.h"

#include "common/fileio.h"
#include "common/logs.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravenpost {

using socketdetail::MapQtError;
using socketdetail::PeerText;

namespace {

// What one connection's turn may read. Large, so that with many clients
// sending big messages each message ends soon after its own bytes came,
// one after another, instead of all at the end of a round of small reads
// of every connection; their commits then overlap the reading of others.
constexpr qint64 kReadChunk = 1024 * 1024;
constexpr int kLingerMs = 30'000;

}  // namespace

namespace socketdetail {

std::string AddressText(QHostAddress address) {
  bool v4 = false;
  quint32 plain = address.toIPv4Address(&v4);
  if (v4) address = QHostAddress(plain);
  return address.isNull() ? std::string() : address.toString().toStdString();
}

std::string PeerText(const QTcpSocket& socket) { return AddressText(socket.peerAddress()); }

int MapQtError(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return kErrConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError: return kErrConnectionReset;
    case QAbstractSocket::HostNotFoundError: return kErrHostNotFound;
    case QAbstractSocket::SocketTimeoutError: return kErrTimedOut;
    case QAbstractSocket::AddressInUseError: return kErrAddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError: return kErrAddressNotAvailable;
    case QAbstractSocket::NetworkError: return kErrConnectionReset;
    // Other Qt errors keep their own number above 20100: SocketAccessError (3) becomes 20103,
    // which SocketErrorText shows as "Socket error 20103".
    default: return 20000 + static_cast<int>(error) + 100;
  }
}

}  // namespace socketdetail

std::string SocketErrorText(int number) {
  switch (number) {
    case kErrSocketNotClosed: return "Socket not closed";
    case kErrWouldBlock: return "Operation would block";
    case kErrAddressInUse: return "Address in use";
    case kErrAddressNotAvailable: return "Address not available";
    case kErrConnectionReset: return "Connection reset by peer";
    case kErrNotConnected: return "Socket is not connected";
    case kErrTimedOut: return "Connection timed out";
    case kErrConnectionRefused: return "Connection refused";
    case kErrHostNotFound: return "Host not found";
    case kErrPeerGone: return "Peer has gone";
    default: return "Socket error " + std::to_string(number);
  }
}

SocketArray::SocketArray(std::size_t sendBound) : sendBound_(sendBound) {}

SocketArray::~SocketArray() { CloseAll(); }

// Starts the plain listener. A listener from an earlier call is destroyed before the new one
// binds, so the same port can be listened on again; after a failed listen there is none.
int SocketArray::Listen() {
  QHostAddress address(QHostAddress::Any);
  if (!localAddress_.empty() && !address.setAddress(QString::fromLatin1(localAddress_.c_str())))
    return kErrAddressNotAvailable;
  server_ = std::make_unique<QTcpServer>();
  if (!server_->listen(address, localPort_)) {
    int number = MapQtError(server_->serverError());
    server_.reset();
    // Callers get two outcomes to tell apart: a failure other than a port in use, such as one for
    // lack of permission, is reported as an address that is not available.
    return number == kErrAddressInUse ? kErrAddressInUse : kErrAddressNotAvailable;
  }
  QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this] { OnNewConnections(); });
  return 0;
}

std::uint16_t SocketArray::ListeningPort() const { return server_ ? server_->serverPort() : 0; }

void SocketArray::OnNewConnections() {
  while (server_ && server_->hasPendingConnections()) {
    QTcpSocket* socket = server_->nextPendingConnection();
    if (socket == nullptr) break;
    // Qt makes the socket a child of the server. Without this it would be destroyed together with
    // the listener, although connections are meant to outlive it.
    socket->setParent(nullptr);
    Offer(socket);
  }
}

// Plain connections and finished TLS handshakes both come through here. The socket waits in
// `pending_` under a fresh id while the Accept handler runs; Accept and Refuse take it out, so
// finding it there afterwards means that nobody decided. Once it is out, it belongs to an element
// or is being retired and must not be touched here.
void SocketArray::Offer(QTcpSocket* socket) {
  SocketId id = nextId_++;
  pending_[id] = socket;
  if (events.Accept) events.Accept(0, id);
  auto left = pending_.find(id);
  if (left != pending_.end()) {
    // Not taken (no free slot): the request is refused.
    pending_.erase(left);
    socket->abort();
    socket->deleteLater();
  }
}

// Meant to be called from the Accept handler: sends a last reply and closes, without using an
// element. Taking the id out of `pending_` keeps Offer from aborting the socket before the reply
// has gone out.
void SocketArray::Refuse(SocketId id, std::string_view reply) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  QTcpSocket* socket = it->second;
  pending_.erase(it);
  // Refused sockets linger until their reply is out, so their number is bounded; beyond the bound
  // the connection is cut without a reply.
  if (*refusing_ >= kMaxRefusing) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  socket->write(reply.data(), static_cast<qint64>(reply.size()));
  Retire(socket);  // drops the socket's connections, so count it after
  ++*refusing_;
  // Deletion is always deferred to the event loop, so this runs after the increment above. The
  // lambda holds `refusing_` and not `this`, because a lingering socket can outlive the array.
  QObject::connect(socket, &QObject::destroyed, [count = refusing_] { --*count; });
}

int SocketArray::Accept(int index, SocketId id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return kErrNotConnected;
  if (elements_.count(index) != 0) return kErrSocketNotClosed;
  QTcpSocket* socket = it->second;
  pending_.erase(it);
  Attach(index, socket);
  // Data may have arrived before the element existed.
  if (socket->bytesAvailable() > 0) QTimer::singleShot(0, socket, [this, index, socket] { OnReadable(index, socket); });
  return 0;
}

void SocketArray::Attach(int index, QTcpSocket* socket) {
  elements_[index] = Element{socket, false};
  socket->setReadBufferSize(kReadChunk);
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, index, socket] { OnReadable(index, socket); });
  QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, index, socket] { OnDisconnected(index, socket); });
  QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                   [this, index, socket](QAbstractSocket::SocketError e) { OnError(index, socket, e); });
  auto drained = [this, index, socket](qint64) {
    if (Owns(index, socket) && Unsent(index) < sendBound_ && events.SendReady) events.SendReady(index);
  };
  QObject::connect(socket, &QTcpSocket::bytesWritten, socket, drained);
  // Encrypted output counts until it has gone down to the system.
  if (auto* tls = qobject_cast<QSslSocket*>(socket))
    QObject::connect(tls, &QSslSocket::encryptedBytesWritten, tls, drained);
  QObject::connect(socket, &QTcpSocket::connected, socket, [this, index, socket] {
    if (!Owns(index, socket)) return;
    if (events.Connect) events.Connect(index);
    if (Owns(index, socket) && events.SendReady) events.SendReady(index);
  });
}

bool SocketArray::Owns(int index, QTcpSocket* socket) const {
  auto it = elements_.find(index);
  return it != elements_.end() && it->second.socket == socket;
}

// Hands on everything buffered. Ownership is tested on every round because the Receive handler may
// close the element. The view points into `chunk`, so a handler that needs the bytes later must
// copy them.
void SocketArray::OnReadable(int index, QTcpSocket* socket) {
  while (Owns(index, socket) && socket->bytesAvailable() > 0) {
    // Asked for no more than is there, Qt hands over its buffer uncopied.
    QByteArray chunk = socket->read(std::min(socket->bytesAvailable(), kReadChunk));
    if (chunk.isEmpty()) break;
    if (events.Receive) events.Receive(index, std::string_view(chunk.constData(), chunk.size()));
  }
}

void SocketArray::OnDisconnected(int index, QTcpSocket* socket) {
  if (!Owns(index, socket)) return;
  // Bytes that came just before the close are delivered first, so Receive precedes Close. That
  // handler may itself close the element, hence the second test.
  OnReadable(index, socket);
  if (!Owns(index, socket)) return;
  // The element stays in the table and its index occupied until Close or Destroy is called; Close
  // then reports kErrPeerGone.
  elements_[index].peerGone = true;
  if (events.Close) events.Close(index);
}

void SocketArray::OnError(int index, QTcpSocket* socket, int qtError) {
  auto error = static_cast<QAbstractSocket::SocketError>(qtError);
  // A peer's orderly close is the Close event, not an exception.
  if (error == QAbstractSocket::RemoteHostClosedError || !Owns(index, socket)) return;
  int number = MapQtError(error);
  if (events.Exception) events.Exception(index, number, SocketErrorText(number));
  // A failed outgoing connect never raises disconnected.
  if (Owns(index, socket) && socket->state() == QAbstractSocket::UnconnectedState) elements_[index].peerGone = true;
}

// The bound is tested before the write and the block is then queued whole, so output can exceed it
// by one block. With a bound of 100 and 99 bytes unsent, a block of 50 is taken, making 149; the
// next gets kErrWouldBlock.
int SocketArray::Send(int index, std::string_view bytes) {
  auto it = elements_.find(index);
  if (it == elements_.end() || it->second.socket->state() != QAbstractSocket::ConnectedState) return kErrNotConnected;
  QTcpSocket* socket = it->second.socket;
  if (Unsent(index) >= sendBound_) return kErrWouldBlock;
  if (socket->write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
    return kErrConnectionReset;
  return 0;
}

// Lets a socket finish by itself. Its handlers are removed first and the new ones capture just the
// socket, so no event reaches an element and the array may be destroyed meanwhile.
void SocketArray::Retire(QTcpSocket* socket) {
  socket->disconnect();
  // An unconnected socket will not emit `disconnected` again, so waiting for that signal would put
  // off its deletion until the time-out.
  if (socket->state() == QAbstractSocket::UnconnectedState) {
    socket->deleteLater();
    return;
  }
  // Connected before disconnectFromHost, which can emit the signal at once when no output is
  // queued.
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(kLingerMs, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  socket->disconnectFromHost();
}

// Index 0 also stands for the listener: closing it stops listening, whether or not an element 0
// exists.
int SocketArray::Close(int index) {
  auto it = elements_.find(index);
  if (it == elements_.end()) {
    if (index == 0) StopListening();
    return 0;
  }
  // Taken before Retire, which changes the socket's state. A connection still being set up counts
  // as gone too.
  bool gone = it->second.peerGone || it->second.socket->state() != QAbstractSocket::ConnectedState;
  QTcpSocket* socket = it->second.socket;
  elements_.erase(it);
  Retire(socket);
  if (index == 0) StopListening();
  return gone ? kErrPeerGone : 0;
}

void SocketArray::Destroy(int index) {
  auto it = elements_.find(index);
  if (it == elements_.end()) return;
  QTcpSocket* socket = it->second.socket;
  elements_.erase(it);
  Retire(socket);
}

// While the plain listener runs, index 0 reports listening even if an element 0 exists. A socket
// that is closing counts as closed.
int SocketArray::State(int index) const {
  if (index == 0 && server_ && server_->isListening()) return kSocketListening;
  auto it = elements_.find(index);
  if (it == elements_.end()) return kSocketClosed;
  switch (it->second.socket->state()) {
    case QAbstractSocket::ConnectedState: return kSocketConnected;
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState: return kSocketConnecting;
    default: return kSocketClosed;
  }
}

// TLS output waits in two places, as plain bytes not yet encrypted and as encrypted bytes not yet
// written: 1000 and 300 give 1300.
std::size_t SocketArray::Unsent(int index) const {
  auto it = elements_.find(index);
  if (it == elements_.end()) return 0;
  qint64 bytes = it->second.socket->bytesToWrite();
  if (auto* tls = qobject_cast<QSslSocket*>(it->second.socket)) bytes += tls->encryptedBytesToWrite();
  return static_cast<std::size_t>(bytes);
}

// Bytes that Qt has handed over but the kernel still holds in its send queue, which Unsent does
// not see. 0 also stands for an unknown index or a failed query.
std::size_t SocketArray::SystemUnsent(int index) const {
  int fd = Descriptor(index);
  int bytes = 0;
  if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &bytes) != 0 || bytes < 0) return 0;
  return static_cast<std::size_t>(bytes);
}

std::string SocketArray::PeerAddress(int index) const {
  auto it = elements_.find(index);
  return it == elements_.end() ? std::string() : PeerText(*it->second.socket);
}

std::string SocketArray::PendingPeerAddress(SocketId id) const {
  auto it = pending_.find(id);
  return it == pending_.end() ? std::string() : PeerText(*it->second);
}

// The socket keeps ownership, so callers must not close the descriptor. -1 for an unknown index.
int SocketArray::Descriptor(int index) const {
  auto it = elements_.find(index);
  return it == elements_.end() ? -1 : static_cast<int>(it->second.socket->socketDescriptor());
}

// The type is proof enough: QSslSockets are created in OnEncryptedIncoming alone and offered after
// their handshake succeeded.
bool SocketArray::Encrypted(int index) const {
  auto it = elements_.find(index);
  return it != elements_.end() && qobject_cast<QSslSocket*>(it->second.socket) != nullptr;
}

bool SocketArray::DirectPossible(int index) const { return Exists(index) && !Encrypted(index) && Unsent(index) == 0; }

std::size_t SocketArray::SendNow(int index, std::string_view bytes) {
  return DirectPossible(index) ? SendNowOn(Descriptor(index), bytes) : 0;
}

int SocketArray::DuplicateForSend(int index) const {
  int fd = DirectPossible(index) ? Descriptor(index) : -1;
  return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

std::size_t SocketArray::SendNowOn(int duplicate, std::string_view bytes) {
  if (duplicate < 0 || bytes.empty()) return 0;
  ssize_t n = ::send(duplicate, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// 0 means that the attempt has begun; its outcome comes as an event. Attach goes first so that no
// signal of the attempt is missed.
int SocketArray::Connect(int index, const std::string& host, std::uint16_t port) {
  if (elements_.count(index) != 0) return kErrSocketNotClosed;
  auto* socket = new QTcpSocket();
  Attach(index, socket);
  socket->connectToHost(QString::fromLatin1(host.c_str()), port);
  return 0;
}

void SocketArray::StopListening() {
  server_.reset();
  tlsServer_.reset();
  for (auto& [socket, peer] : handshaking_) {
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
  }
  handshaking_.clear();
  while (!silent_.empty()) EndSilent(silent_.begin()->first, {});
  placesOf_.clear();
}

void SocketArray::CloseAll() {
  StopListening();
  for (auto& [id, socket] : pending_) {
    socket->abort();
    socket->deleteLater();
  }
  pending_.clear();
  while (!elements_.empty()) Destroy(elements_.begin()->first);
}

}  // namespace ravenpost

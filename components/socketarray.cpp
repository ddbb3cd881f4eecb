// SocketArray over QTcpServer and QTcpSocket. Qt errors are mapped onto the
// component's numbers in one place (MapQtError); a closed element's socket
// is detached at once and lives on only until its queued output has gone
// out (or 30 seconds), so an index can be reused immediately. An encrypted
// connection first waits as a bare descriptor for its first bytes, then
// gets its QSslSocket for the handshake; a failure at either stage closes
// it and raises HandshakeFailed.
#include "components/socketarray.h"

#include "common/fileio.h"
#include "common/logs.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSocketNotifier>
#include <QSslCipher>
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
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravenpost {

namespace {

// What one connection's turn may read. Large, so that with many clients
// sending big messages each message ends soon after its own bytes came,
// one after another, instead of all at the end of a round of small reads
// of every connection; their commits then overlap the reading of others.
constexpr qint64 kReadChunk = 1024 * 1024;
constexpr int kLingerMs = 30'000;
// Certificate chains and keys are small; a bigger file is not one.
constexpr qint64 kMaxTlsFile = 1024 * 1024;

// Hands each accepted descriptor to the owner instead of a QTcpSocket, so
// that it can become a QSslSocket.
class DescriptorServer : public QTcpServer {
 public:
  std::function<void(qintptr)> Incoming;

 protected:
  void incomingConnection(qintptr descriptor) override { Incoming(descriptor); }
};

// Reads a TLS file of ours; `privateOnly`: refused when group or others
// may read it. Empty `why` on success.
QByteArray ReadTlsFile(const std::string& path, bool privateOnly, std::string* why) {
  // Non-blocking, so that a FIFO named here cannot hold the servers; the
  // fstat below refuses it. A link is followed: certificate tools make them.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return {};
  }
  struct stat st {};
  QByteArray data;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxTlsFile) {
    *why = path + " is not a certificate or key file";
  } else if (privateOnly && (st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *why = "key file " + path + " can be read by group or others (mode " + mode + "; chmod 600 it)";
  } else {
    data.resize(static_cast<qsizetype>(st.st_size));
    qsizetype got = 0;
    while (got < data.size()) {
      ssize_t n = ::read(fd, data.data() + got, static_cast<std::size_t>(data.size() - got));
      if (n <= 0) break;
      got += n;
    }
    data.resize(got);
  }
  ::close(fd);
  return why->empty() ? data : QByteArray();
}

std::string AddressText(QHostAddress address) {
  bool v4 = false;
  quint32 plain = address.toIPv4Address(&v4);
  if (v4) address = QHostAddress(plain);
  return address.isNull() ? std::string() : address.toString().toStdString();
}

std::string PeerText(const QTcpSocket& socket) { return AddressText(socket.peerAddress()); }

std::string DescriptorPeer(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
  return AddressText(QHostAddress(reinterpret_cast<const sockaddr*>(&peer)));
}

// TLS 1.2 with forward secrecy and authenticated encryption only: ECDHE
// with GCM or ChaCha20-Poly1305. TLS 1.3 suites are all of that kind.
bool StrongCipher(const QSslCipher& cipher) {
  if (cipher.protocol() == QSsl::TlsV1_3) return true;
  const QString name = cipher.name();
  return name.startsWith(QLatin1String("ECDHE-")) &&
         (name.contains(QLatin1String("-GCM-")) || name.contains(QLatin1String("CHACHA20-POLY1305")));
}

// Whether the private key belongs to the first certificate of the chain
// (OpenSSL's own test); a key that does not would fail every handshake.
bool KeyFitsCertificate(const QSslCertificate& certificate, const QByteArray& keyPem) {
  const QByteArray certificatePem = certificate.toPem();
  BIO* in = BIO_new_mem_buf(certificatePem.constData(), static_cast<int>(certificatePem.size()));
  X509* x509 = in != nullptr ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  in = BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size()));
  // No pass phrase is ever asked for (on a server's terminal).
  auto noPassword = [](char*, int, int, void*) { return 0; };
  EVP_PKEY* key = in != nullptr ? PEM_read_bio_PrivateKey(in, nullptr, noPassword, nullptr) : nullptr;
  BIO_free(in);
  bool fits = x509 != nullptr && key != nullptr && X509_check_private_key(x509, key) == 1;
  EVP_PKEY_free(key);
  X509_free(x509);
  ERR_clear_error();  // the queue is Qt's too
  return fits;
}

QSslKey ParseKey(const QByteArray& pem) {
  for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa, QSsl::Dh}) {
    QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
    if (!key.isNull()) return key;
  }
  return {};
}

int MapQtError(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return kErrConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError: return kErrConnectionReset;
    case QAbstractSocket::HostNotFoundError: return kErrHostNotFound;
    case QAbstractSocket::SocketTimeoutError: return kErrTimedOut;
    case QAbstractSocket::AddressInUseError: return kErrAddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError: return kErrAddressNotAvailable;
    case QAbstractSocket::NetworkError: return kErrConnectionReset;
    default: return 20000 + static_cast<int>(error) + 100;
  }
}

}  // namespace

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

int SocketArray::Listen() {
  QHostAddress address(QHostAddress::Any);
  if (!localAddress_.empty() && !address.setAddress(QString::fromLatin1(localAddress_.c_str())))
    return kErrAddressNotAvailable;
  server_ = std::make_unique<QTcpServer>();
  if (!server_->listen(address, localPort_)) {
    int number = MapQtError(server_->serverError());
    server_.reset();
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
    socket->setParent(nullptr);
    Offer(socket);
  }
}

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

void SocketArray::Refuse(SocketId id, std::string_view reply) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  QTcpSocket* socket = it->second;
  pending_.erase(it);
  if (*refusing_ >= kMaxRefusing) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  socket->write(reply.data(), static_cast<qint64>(reply.size()));
  Retire(socket);  // drops the socket's connections, so count it after
  ++*refusing_;
  QObject::connect(socket, &QObject::destroyed, [count = refusing_] { --*count; });
}

std::string SocketArray::ListenEncrypted(std::uint16_t port, const std::string& certificateChainFile,
                                         const std::string& keyFile) {
  if (!QSslSocket::supportsSsl()) return "no TLS library is available (Qt's OpenSSL backend and libssl)";
  std::string why;
  QByteArray chainPem = ReadTlsFile(certificateChainFile, false, &why);
  if (!why.empty()) return why;
  QList<QSslCertificate> chain = QSslCertificate::fromData(chainPem, QSsl::Pem);
  if (chain.isEmpty()) return "no certificate in " + certificateChainFile;
  QByteArray keyPem = ReadTlsFile(keyFile, true, &why);
  if (!why.empty()) return why;
  QSslKey key = ParseKey(keyPem);
  bool fits = !key.isNull() && KeyFitsCertificate(chain.first(), keyPem);
  keyPem.fill('\0');
  if (key.isNull()) return "no private key in " + keyFile;
  if (!fits) return "the key in " + keyFile + " does not belong to the certificate in " + certificateChainFile;
  QHostAddress address(QHostAddress::Any);
  if (!localAddress_.empty() && !address.setAddress(QString::fromLatin1(localAddress_.c_str())))
    return "IP-Address " + localAddress_ + " is not found";

  auto config = std::make_unique<QSslConfiguration>(QSslConfiguration::defaultConfiguration());
  config->setProtocol(QSsl::TlsV1_2OrLater);
  QList<QSslCipher> ciphers;
  for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers())
    if (StrongCipher(cipher)) ciphers.append(cipher);
  config->setCiphers(ciphers);
  config->setPeerVerifyMode(QSslSocket::VerifyNone);  // clients show no certificates
  config->setLocalCertificateChain(chain);
  config->setPrivateKey(key);
  if (tlsServer_ && port != 0 && tlsServer_->serverPort() == port) {
    // A renewed certificate: the connections from now on get it, those
    // under way keep theirs, and the port never closes.
    tlsConfig_ = std::move(config);
    return {};
  }
  auto server = std::make_unique<DescriptorServer>();
  server->Incoming = [this](qintptr descriptor) { OnEncryptedIncoming(descriptor); };
  if (!server->listen(address, port)) {
    return MapQtError(server->serverError()) == kErrAddressInUse
               ? "port " + std::to_string(port) + " is already used by another program"
               : "IP-Address " + localAddress_ + " is not found";
  }
  tlsConfig_ = std::move(config);
  tlsServer_ = std::move(server);
  return {};
}

void SocketArray::StopEncrypted() { tlsServer_.reset(); }

std::uint16_t SocketArray::EncryptedPort() const { return tlsServer_ ? tlsServer_->serverPort() : 0; }

void SocketArray::OnEncryptedIncoming(long long descriptor) {
  const int fd = static_cast<int>(descriptor);
  const std::string peer = DescriptorPeer(fd);
  // The new connection takes the place of a silent one (of its own
  // address first) rather than being turned away.
  bool room = placesOf_[peer] < kHandshakesPerAddress || DropOldestSilent(peer);
  room = room && (silent_.size() + handshaking_.size() < kMaxHandshakes || DropOldestSilent({}));
  if (!room) {
    if (placesOf_[peer] == 0) placesOf_.erase(peer);
    ::close(fd);
    return;
  }
  ++placesOf_[peer];
  const std::uint64_t serial = nextSilent_++;
  auto* notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read);
  silent_[serial] = Silent{fd, peer, notifier};
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, serial] { OnFirstBytes(serial); });
  QTimer::singleShot(kFirstBytesMs, notifier, [this, serial] {
    EndSilent(serial, "no TLS handshake within " + std::to_string(kFirstBytesMs / 1000) + " seconds");
  });
}

bool SocketArray::DropOldestSilent(const std::string& peer) {
  for (auto& [serial, silent] : silent_)
    if (peer.empty() || silent.peer == peer) {
      EndSilent(serial, {});  // no line for each: a flood would write thousands
      return true;
    }
  return false;
}

void SocketArray::OnFirstBytes(std::uint64_t serial) {
  auto it = silent_.find(serial);
  if (it == silent_.end()) return;
  char byte = 0;
  ssize_t n = ::recv(it->second.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) return EndSilent(serial, "closed before the TLS handshake");
  Silent silent = it->second;
  silent_.erase(it);
  // Its place goes on with the handshake.
  silent.notifier->setEnabled(false);
  silent.notifier->deleteLater();
  StartHandshake(silent.fd, silent.peer);
}

void SocketArray::EndSilent(std::uint64_t serial, const std::string& failure) {
  auto it = silent_.find(serial);
  if (it == silent_.end()) return;
  Silent silent = it->second;
  silent_.erase(it);
  silent.notifier->setEnabled(false);
  silent.notifier->deleteLater();
  ::close(silent.fd);
  ReleasePlace(silent.peer);
  if (!failure.empty() && events.HandshakeFailed) events.HandshakeFailed(silent.peer, failure);
}

void SocketArray::ReleasePlace(const std::string& peer) {
  auto it = placesOf_.find(peer);
  if (it != placesOf_.end() && --it->second <= 0) placesOf_.erase(it);
}

void SocketArray::StartHandshake(int descriptor, const std::string& peer) {
  auto* socket = new QSslSocket();
  if (!socket->setSocketDescriptor(static_cast<qintptr>(descriptor))) {
    ::close(descriptor);
    delete socket;
    ReleasePlace(peer);
    return;
  }
  handshaking_[socket] = peer;
  socket->setSslConfiguration(*tlsConfig_);
  QObject::connect(socket, &QSslSocket::encrypted, socket, [this, socket] { HandshakeEnded(socket, {}); });
  QObject::connect(socket, &QSslSocket::errorOccurred, socket, [this, socket](QAbstractSocket::SocketError) {
    HandshakeEnded(socket, socket->errorString().toStdString());
  });
  QObject::connect(socket, &QSslSocket::disconnected, socket,
                   [this, socket] { HandshakeEnded(socket, "closed during the TLS handshake"); });
  QTimer::singleShot(kHandshakeMs, socket, [this, socket] { HandshakeEnded(socket, "TLS handshake timed out"); });
  socket->startServerEncryption();
}

void SocketArray::HandshakeEnded(QTcpSocket* socket, const std::string& failure) {
  auto place = handshaking_.find(socket);
  if (place == handshaking_.end()) return;  // decided already
  ReleasePlace(place->second);
  handshaking_.erase(place);
  socket->disconnect();
  if (failure.empty()) return Offer(socket);
  std::string peer = PeerText(*socket);
  socket->abort();
  socket->deleteLater();
  if (events.HandshakeFailed) events.HandshakeFailed(peer, failure);
}

int SocketArray::Accept(int index, SocketId id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return kErrNotConnected;
  if (elements_.count(index) != 0) return kErrSocketNotClosed;
  QTcpSocket* socket = it->second;
  pending_.erase(it);
  Attach(index, socket);
  // Data may have arrived before the element existed.
  if (socket->bytesAvailable() > 0)
    QTimer::singleShot(0, socket, [this, index, socket] { OnReadable(index, socket); });
  return 0;
}

void SocketArray::Attach(int index, QTcpSocket* socket) {
  elements_[index] = Element{socket, false};
  socket->setReadBufferSize(kReadChunk);
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, index, socket] { OnReadable(index, socket); });
  QObject::connect(socket, &QTcpSocket::disconnected, socket,
                   [this, index, socket] { OnDisconnected(index, socket); });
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
  OnReadable(index, socket);
  if (!Owns(index, socket)) return;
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

int SocketArray::Send(int index, std::string_view bytes) {
  auto it = elements_.find(index);
  if (it == elements_.end() || it->second.socket->state() != QAbstractSocket::ConnectedState) return kErrNotConnected;
  QTcpSocket* socket = it->second.socket;
  if (Unsent(index) >= sendBound_) return kErrWouldBlock;
  if (socket->write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
    return kErrConnectionReset;
  return 0;
}

void SocketArray::Retire(QTcpSocket* socket) {
  socket->disconnect();
  if (socket->state() == QAbstractSocket::UnconnectedState) {
    socket->deleteLater();
    return;
  }
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(kLingerMs, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  socket->disconnectFromHost();
}

int SocketArray::Close(int index) {
  auto it = elements_.find(index);
  if (it == elements_.end()) {
    if (index == 0) StopListening();
    return 0;
  }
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

std::size_t SocketArray::Unsent(int index) const {
  auto it = elements_.find(index);
  if (it == elements_.end()) return 0;
  qint64 bytes = it->second.socket->bytesToWrite();
  if (auto* tls = qobject_cast<QSslSocket*>(it->second.socket)) bytes += tls->encryptedBytesToWrite();
  return static_cast<std::size_t>(bytes);
}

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

int SocketArray::Descriptor(int index) const {
  auto it = elements_.find(index);
  return it == elements_.end() ? -1 : static_cast<int>(it->second.socket->socketDescriptor());
}

bool SocketArray::Encrypted(int index) const {
  auto it = elements_.find(index);
  return it != elements_.end() && qobject_cast<QSslSocket*>(it->second.socket) != nullptr;
}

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

namespace {

// The settings and both files' identities and times: a reload that
// changed none of them leaves the listener alone.
std::string EncryptedSource(std::uint16_t port, const std::string& chainFile, const std::string& keyFile) {
  std::string source = std::to_string(port);
  for (const std::string& path : {chainFile, keyFile}) {
    source += "|" + path;
    if (path.empty()) continue;
    FileStamp st = StampOf(path);
    if (!st.Exists) continue;
    for (std::int64_t field : {static_cast<std::int64_t>(st.Device), static_cast<std::int64_t>(st.Inode), st.Size,
                               st.ModifiedNs, st.ChangedNs})
      source += ":" + std::to_string(field);
  }
  return source;
}

// Listens (or takes the new files on the port that listens); why not.
std::string SetUpEncrypted(SocketArray& sockets, std::uint16_t port, const std::string& chainFile,
                           const std::string& keyFile) {
  if (chainFile.empty() || keyFile.empty()) return "TlsCertificateFile and TlsKeyFile must both be set";
  return sockets.ListenEncrypted(port, chainFile, keyFile);
}

}  // namespace

void StartEncryptedListener(SocketArray& sockets, const std::string& server, std::uint16_t port,
                            const std::string& certificateChainFile, const std::string& keyFile) {
  sockets.EncryptedSource = EncryptedSource(port, certificateChainFile, keyFile);
  if (certificateChainFile.empty() && keyFile.empty()) return;
  std::string why = SetUpEncrypted(sockets, port, certificateChainFile, keyFile);
  if (why.empty())
    LogEvent(server + " - TLS listening on port " + std::to_string(sockets.EncryptedPort()));
  else
    LogEvent(server + " - TLS not started: " + why + ", only the plain port takes connections.");
}

void ReloadEncryptedListener(SocketArray& sockets, const std::string& server, std::uint16_t port,
                             const std::string& certificateChainFile, const std::string& keyFile) {
  std::string source = EncryptedSource(port, certificateChainFile, keyFile);
  if (source == sockets.EncryptedSource) return;
  if (sockets.EncryptedPort() == 0) {
    StartEncryptedListener(sockets, server, port, certificateChainFile, keyFile);
    return;
  }
  sockets.EncryptedSource = source;
  if (certificateChainFile.empty() && keyFile.empty()) {
    sockets.StopEncrypted();
    LogEvent(server + " - TLS stopped: no certificate is set.");
    return;
  }
  std::string why = SetUpEncrypted(sockets, port, certificateChainFile, keyFile);
  if (why.empty())
    LogEvent(server + " - TLS listening on port " + std::to_string(sockets.EncryptedPort()));
  else
    LogEvent(server + " - TLS not reloaded: " + why + ", the certificate read before stays in use on port " +
             std::to_string(sockets.EncryptedPort()) + ".");
}

}  // namespace ravenpost

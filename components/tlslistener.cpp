// The socket component's encrypted listener: a second listener beside the
// plain one whose connections wait as bare descriptors for their first
// bytes, then get a QSslSocket for the handshake and, once it is done, come
// through the same Accept event as plain ones. A failure at either stage
// closes the connection and raises HandshakeFailed; a certificate or key
// that does not load is said in the outcome, and nothing changes.
#include "components/tlslistener.h"

#include "common/fileio.h"
#include "components/socketdetail.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravenpost {

using socketdetail::AddressText;
using socketdetail::MapQtError;
using socketdetail::PeerText;

namespace {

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

TlsOutcome StartTlsListener(SocketArray& sockets, std::uint16_t port, const std::string& certificateChainFile,
                            const std::string& keyFile) {
  sockets.EncryptedSource = EncryptedSource(port, certificateChainFile, keyFile);
  if (certificateChainFile.empty() && keyFile.empty()) return {TlsOutcome::Kind::Unset, {}};
  std::string why = SetUpEncrypted(sockets, port, certificateChainFile, keyFile);
  if (why.empty()) return {TlsOutcome::Kind::Listening, {}};
  return {TlsOutcome::Kind::NotStarted, why};
}

TlsOutcome ReloadTlsListener(SocketArray& sockets, std::uint16_t port, const std::string& certificateChainFile,
                             const std::string& keyFile) {
  std::string source = EncryptedSource(port, certificateChainFile, keyFile);
  if (source == sockets.EncryptedSource) return {TlsOutcome::Kind::Unchanged, {}};
  if (sockets.EncryptedPort() == 0) return StartTlsListener(sockets, port, certificateChainFile, keyFile);
  sockets.EncryptedSource = source;
  if (certificateChainFile.empty() && keyFile.empty()) {
    sockets.StopEncrypted();
    return {TlsOutcome::Kind::Stopped, {}};
  }
  std::string why = SetUpEncrypted(sockets, port, certificateChainFile, keyFile);
  if (why.empty()) return {TlsOutcome::Kind::Listening, {}};
  return {TlsOutcome::Kind::NotReloaded, why};
}

}  // namespace ravenpost

// The signalling link over QLocalServer/QLocalSocket. One connection per
// link; frames are a 4-byte big-endian length and a payload whose first
// byte says what it is: 'L' + item (open a link), 'V' + text (the item's
// text), 'N' (no such item). A peer that sends a frame above 64 KiB is
// cut off, so a stray program cannot make a source buffer without limit.
#include "components/signallink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/config.h"
#include "common/fileio.h"
#include "components/eventpump.h"

namespace ravenpost {

namespace {

constexpr std::size_t kMaxFrame = 64 * 1024;

std::string EncodeFrame(char kind, const std::string& payload) {
  std::uint32_t n = static_cast<std::uint32_t>(payload.size() + 1);
  std::string frame;
  frame.push_back(static_cast<char>(n >> 24));
  frame.push_back(static_cast<char>(n >> 16));
  frame.push_back(static_cast<char>(n >> 8));
  frame.push_back(static_cast<char>(n));
  frame.push_back(kind);
  return frame + payload;
}

enum class FrameResult { None, Frame, Bad };

FrameResult TakeFrame(std::string& buffer, char& kind, std::string& payload) {
  if (buffer.size() < 4) return FrameResult::None;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(buffer[i]);
  if (n == 0 || n > kMaxFrame) return FrameResult::Bad;
  if (buffer.size() < 4 + n) return FrameResult::None;
  kind = buffer[4];
  payload = buffer.substr(5, n - 1);
  buffer.erase(0, 4 + n);
  return FrameResult::Frame;
}

std::string ReadAll(QLocalSocket& socket, std::string& buffer) {
  QByteArray bytes = socket.readAll();
  buffer.append(bytes.constData(), bytes.size());
  return buffer;
}

void Write(QLocalSocket& socket, const std::string& frame) {
  socket.write(frame.data(), static_cast<qint64>(frame.size()));
}

}  // namespace

std::string LinkFolder() { return PrivateRunFolder(); }

std::string LinkTopicPath(const std::string& topic) {
  std::string folder = LinkFolder();
  if (folder.empty()) return {};
  std::string name;
  for (char c : LowerCase(topic)) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '-');
  return JoinPath(folder, name + ".link");
}

bool TopicPublished(const std::string& topic) {
  std::string path = LinkTopicPath(topic);
  if (path.empty()) return false;
  QLocalSocket probe;
  probe.connectToServer(QString::fromLocal8Bit(path.c_str()));
  return probe.waitForConnected(500);
}

// ---- source side ----

LinkTopic::LinkTopic() = default;
LinkTopic::~LinkTopic() { Close(); }

int LinkTopic::Publish(const std::string& topic) {
  Close();
  std::string path = LinkTopicPath(topic);
  if (path.empty()) return kErrLinkFolder;
  QString qpath = QString::fromLocal8Bit(path.c_str());
  if (TopicPublished(topic)) return kErrLinkTopicInUse;
  QLocalServer::removeServer(qpath);  // a file left by a program that died
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(qpath)) {
    server_.reset();
    return kErrLinkFolder;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { OnConnection(); });
  return 0;
}

void LinkTopic::Close() {
  for (auto& [socket, peer] : peers_) {
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
  }
  peers_.clear();
  if (server_) {
    server_->close();
    // The folder goes with the last topic of the installation.
    ::rmdir(LinkFolder().c_str());
  }
  server_.reset();
}

bool LinkTopic::Published() const { return server_ && server_->isListening(); }

void LinkTopic::OnConnection() {
  while (server_ && server_->hasPendingConnections()) {
    QLocalSocket* socket = server_->nextPendingConnection();
    socket->setParent(nullptr);
    peers_[socket] = Peer{};
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { OnReadable(socket); });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, socket] {
      peers_.erase(socket);
      socket->deleteLater();
    });
  }
}

void LinkTopic::OnReadable(QLocalSocket* socket) {
  auto it = peers_.find(socket);
  if (it == peers_.end()) return;
  Peer& peer = it->second;
  ReadAll(*socket, peer.buffer);
  char kind = 0;
  std::string payload;
  for (;;) {
    FrameResult r = TakeFrame(peer.buffer, kind, payload);
    if (r == FrameResult::None) return;
    if (r == FrameResult::Bad || kind != 'L') {
      socket->disconnect();
      socket->abort();
      socket->deleteLater();
      peers_.erase(socket);
      return;
    }
    auto item = items_.find(LowerCase(payload));
    if (item == items_.end()) {
      Write(*socket, EncodeFrame('N', ""));
      continue;
    }
    peer.item = item->first;
    Write(*socket, EncodeFrame('V', item->second));
    if (LinkOpened) LinkOpened(payload);
    if (peers_.count(socket) == 0) return;  // the handler closed the topic
  }
}

void LinkTopic::SetItem(const std::string& item, const std::string& text) {
  std::string key = LowerCase(item);
  items_[key] = text;
  std::string frame = EncodeFrame('V', text);
  for (auto& [socket, peer] : peers_)
    if (peer.item == key) {
      Write(*socket, frame);
      socket->flush();
    }
}

std::string LinkTopic::Item(const std::string& item) const {
  auto it = items_.find(LowerCase(item));
  return it == items_.end() ? std::string() : it->second;
}

// ---- destination side ----

LinkedItem::LinkedItem() = default;
LinkedItem::~LinkedItem() { Close(); }

int LinkedItem::Open(const std::string& topic, const std::string& item, int timeoutTenths) {
  Close();
  std::string path = LinkTopicPath(topic);
  if (path.empty()) return kErrNoLinkAnswer;
  int timeoutMs = timeoutTenths > 0 ? timeoutTenths * 100 : 100;
  socket_ = std::make_unique<QLocalSocket>();
  socket_->connectToServer(QString::fromLocal8Bit(path.c_str()));
  if (!socket_->waitForConnected(timeoutMs)) {
    socket_.reset();
    return kErrNoLinkAnswer;
  }
  answered_ = refused_ = false;
  QLocalSocket* socket = socket_.get();
  QObject::connect(socket, &QLocalSocket::readyRead, socket, [this] { OnReadable(); });
  QObject::connect(socket, &QLocalSocket::disconnected, socket, [this] {
    if (!answered_) return;  // Open sees it through the state
    if (Ended) Ended();
  });
  Write(*socket, EncodeFrame('L', item));
  socket->flush();
  bool done = WaitFor(timeoutMs / 1000.0,
                      [&] { return answered_ || refused_ || socket->state() != QLocalSocket::ConnectedState; });
  if (done && answered_) return 0;
  int result = refused_ ? kErrLinkNoItem : kErrNoLinkAnswer;
  Close();
  return result;
}

void LinkedItem::Close() {
  if (!socket_) return;
  socket_->disconnect();
  socket_->abort();
  socket_.release()->deleteLater();
  buffer_.clear();
  answered_ = false;
}

bool LinkedItem::IsOpen() const { return socket_ && socket_->state() == QLocalSocket::ConnectedState && answered_; }

void LinkedItem::OnReadable() {
  if (!socket_) return;
  ReadAll(*socket_, buffer_);
  char kind = 0;
  std::string payload;
  for (;;) {
    QLocalSocket* socket = socket_.get();
    FrameResult r = TakeFrame(buffer_, kind, payload);
    if (r == FrameResult::None) return;
    if (r == FrameResult::Bad) {
      Close();
      return;
    }
    if (kind == 'N') {
      refused_ = true;
      return;
    }
    if (kind != 'V') continue;
    text_ = payload;
    if (!answered_) {
      answered_ = true;  // the current text at link time is no change
      continue;
    }
    if (Changed) Changed(text_);
    if (socket_.get() != socket) return;  // the handler closed the link
  }
}

// ---- a server's link to the main program ----

MainProgramLink::MainProgramLink() {
  item_.Changed = [this](const std::string& text) {
    if (Changed) Changed(text);
  };
  item_.Ended = [this] {
    // Called from the socket's own notification: the new link is made
    // from the timer, never from here.
    deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(GraceSeconds));
    retry_.Start(RetryMs, [this] { Retry(); });
    if (Lost) Lost();
  };
}

MainProgramLink::~MainProgramLink() {
  retry_.Stop();
  endAtLink_.Stop();
}

int MainProgramLink::Open(const std::string& topic, const std::string& item, int timeoutTenths) {
  retry_.Stop();
  topic_ = topic;
  itemName_ = item;
  int linked = item_.Open(topic, item, timeoutTenths);
  if (linked == 0) TakeEndSignalAtLink();
  return linked;
}

void MainProgramLink::TakeEndSignalAtLink() {
  // Otherwise a server started just before the main program's end would
  // serve on, linking again, for the whole grace time.
  if (ParseMainSignal(item_.Text()) != MainSignal::End) return;
  endAtLink_.Start(0, [this] {
    endAtLink_.Stop();
    if (Changed) Changed(item_.Text());
  });
}

void MainProgramLink::Retry() {
  // A main program that is there answers at once; a short wait keeps the
  // server's own events flowing while it tries.
  if (item_.Open(topic_, itemName_, 10) == 0) {
    retry_.Stop();
    if (Relinked) Relinked();
    TakeEndSignalAtLink();
    return;
  }
  if (Clock::now() < deadline_) return;
  retry_.Stop();
  if (GaveUp) GaveUp();
}

}  // namespace ravenpost

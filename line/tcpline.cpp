// TcpLine over SocketArray element 0. After the connect the element's
// descriptor gets TCP_NODELAY, and TCP_QUICKACK again before a wait that
// follows input we have not answered, so the peer's small packets are
// acknowledged at once: a peer that holds its next small write until the
// last one is acknowledged (Nagle) would otherwise wait for our delayed
// acknowledgement. Input we answer (an RR, a reply) carries the
// acknowledgement with it and needs no extra call.
#include "line/tcpline.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "components/components.h"

namespace ravenpost {

namespace {

constexpr int kElement = 0;
constexpr std::size_t kSendBound = 1024 * 1024;
constexpr double kDrainSeconds = 30;

}  // namespace

TcpLine::TcpLine() : socket_(std::make_unique<SocketArray>(kSendBound)) {
  socket_->events.Receive = [this](int, std::string_view data) {
    // Keep the newest bytes: after a flood, what the peer says last (a
    // login prompt, a packet) is what a reader still waits for. Half the
    // buffer goes at once, so a flood does not move it on every chunk.
    if (data.size() > kInputBound) {
      dropped_ += data.size() - kInputBound;
      data = data.substr(data.size() - kInputBound);
    }
    if (input_.size() + data.size() > kInputBound) {
      const std::size_t room = kInputBound / 2 > data.size() ? kInputBound / 2 - data.size() : 0;
      const std::size_t drop = input_.size() - std::min(input_.size(), room);
      input_.erase(0, drop);
      dropped_ += drop;
    }
    input_.append(data);
    unanswered_ = true;
  };
  socket_->events.Connect = [this](int) { OnConnected(); };
  socket_->events.Close = [this](int) {
    bool wasOpen = connected_ && !closed_;
    closed_ = true;
    if (wasOpen && RemoteClosed) RemoteClosed();
  };
  socket_->events.Exception = [this](int, int number, const std::string& text) {
    errorNumber_ = number;
    errorText_ = text;
    if (connected_) closed_ = true;
  };
}

TcpLine::~TcpLine() = default;

int TcpLine::Connect(const std::string& host, std::uint16_t port) {
  if (socket_->Exists(kElement)) {
    if (socket_->State(kElement) >= 2) return kErrSocketNotClosed;
    socket_->Destroy(kElement);
  }
  input_.clear();
  input_.shrink_to_fit();
  dropped_ = 0;
  connected_ = closed_ = unanswered_ = false;
  errorNumber_ = 0;
  errorText_.clear();
  descriptor_ = -1;
  return socket_->Connect(kElement, host, port);
}

void TcpLine::OnConnected() {
  connected_ = true;
  descriptor_ = socket_->Descriptor(kElement);
  if (descriptor_ < 0) return;
  int on = 1;
  ::setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ArmQuickAck();
}

void TcpLine::ArmQuickAck() const {
  if (descriptor_ < 0 || closed_) return;
  int on = 1;
  ::setsockopt(descriptor_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

bool TcpLine::WaitConnected(double seconds) {
  WaitFor(seconds, [this] { return connected_ || errorNumber_ != 0 || Woken() || !socket_->Exists(kElement); });
  return connected_;
}

int TcpLine::State() const { return socket_->State(kElement); }

void TcpLine::Close() {
  if (socket_->Exists(kElement)) socket_->Close(kElement);
  descriptor_ = -1;
  connected_ = false;
}

void TcpLine::Write(std::string_view bytes) {
  if (closed_ || !connected_) return;
  int rc = socket_->Send(kElement, bytes);
  if (rc == kErrWouldBlock) {
    // The peer reads slowly: let our queue drain, then try once more.
    WaitFor(kDrainSeconds, [this] { return closed_ || socket_->Unsent(kElement) < kSendBound; });
    rc = closed_ ? kErrNotConnected : socket_->Send(kElement, bytes);
  }
  if (rc == 0) unanswered_ = false;
  if (rc != 0) {
    errorNumber_ = rc;
    errorText_ = SocketErrorText(rc);
    closed_ = true;
  }
}

std::string TcpLine::TakeInput() {
  std::string out;
  out.swap(input_);
  return out;
}

void TcpLine::TakeInputInto(std::string& buffer) {
  // An empty buffer trades storage with ours: no copy, and neither side
  // allocates again for the next chunk.
  if (buffer.empty()) {
    buffer.swap(input_);
  } else {
    buffer.append(input_);
  }
  input_.clear();
}

void TcpLine::WaitForInput(double seconds) {
  if (!input_.empty() || closed_) return;
  // The kernel leaves quick-ack mode on its own; the call also sends an
  // acknowledgement still held back.
  if (unanswered_) ArmQuickAck();
  unanswered_ = false;
  WaitFor(seconds, [this] { return !input_.empty() || closed_ || Woken(); });
}

double TcpLine::Seconds() const { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

}  // namespace ravenpost

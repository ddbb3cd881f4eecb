// A plain TCP client for tests of servers that run on this thread's event
// loop: every wait pumps Qt events in small steps, so the server side keeps
// working while the test waits for bytes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include <QTcpServer>

#include "components/eventpump.h"

namespace ravenpost::test {

// A port of 127.0.0.1 that was free a moment ago.
inline std::uint16_t FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// Lets events run until `done` holds or `seconds` pass.
inline bool PumpUntil(double seconds, const std::function<bool()>& done) {
  auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    WaitFor(0.005, {});
  }
  return true;
}

class RawClient {
 public:
  explicit RawClient(std::uint16_t port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Sends everything, pumping events while the socket is full.
  bool Send(const std::string& bytes) {
    std::size_t done = 0;
    return PumpUntil(30,
                     [&] {
                       ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                       if (n > 0) done += static_cast<std::size_t>(n);
                       return done == bytes.size() || (n < 0 && errno != EAGAIN);
                     }) &&
           done == bytes.size();
  }
  // Reads what is there now into the buffer; false once the peer closed.
  bool Poll() {
    char block[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, block, sizeof block, 0);
      if (n > 0) {
        received_.append(block, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) eof_ = true;
      return !eof_;
    }
  }
  // Waits until the buffer holds `count` CR LF lines (or the peer closed)
  // and takes them.
  std::string ReadLines(int count, double seconds = 10) {
    PumpUntil(seconds, [&] {
      Poll();
      return CountLines() >= count || eof_;
    });
    std::string out;
    for (int i = 0; i < count; ++i) {
      auto end = received_.find("\r\n");
      if (end == std::string::npos) break;
      out += received_.substr(0, end + 2);
      received_.erase(0, end + 2);
    }
    return out;
  }
  // Waits for the peer to close; true when it did.
  bool WaitClosed(double seconds = 10) {
    return PumpUntil(seconds, [&] {
      Poll();
      return eof_;
    });
  }
  std::string& received() { return received_; }
  bool eof() const { return eof_; }

 private:
  int CountLines() const {
    int n = 0;
    for (std::size_t p = received_.find("\r\n"); p != std::string::npos; p = received_.find("\r\n", p + 2)) ++n;
    return n;
  }
  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string received_;
};

}  // namespace ravenpost::test

// The TCP byte line: one client element of the socket component
// (`MainTcpIp`) behind the ByteLine interface, so the g protocol, the
// session and the login script never know they run on a socket.
// Every wait blocks in the Qt event loop until input, the remote's close,
// an extra wake condition (the run's cancel) or the deadline; a failed
// connect or send is kept as a socket error number for the caller.
// Input that nobody takes is held up to kInputBound bytes; beyond that the
// oldest bytes are dropped, so a peer that floods while the run pauses
// (after the connect, after the session, during the hang-up) costs a fixed
// amount of memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "line/byteline.h"

namespace ravenpost {

class SocketArray;

class TcpLine : public ByteLine {
 public:
  // Received bytes held for TakeInput at most; a g packet of 4096 bytes and
  // a login dialogue fit many times over.
  static constexpr std::size_t kInputBound = 256 * 1024;

  TcpLine();
  ~TcpLine() override;
  TcpLine(const TcpLine&) = delete;
  TcpLine& operator=(const TcpLine&) = delete;

  // Starts a connect to host:port (a dotted address or a name); 0, or the
  // socket error number when the connect cannot start (20011 while a
  // connection is open). Connected() or ErrorNumber() tells the outcome.
  int Connect(const std::string& host, std::uint16_t port);
  bool Connected() const { return connected_; }
  // The last Exception of the socket (0: none) and its text.
  int ErrorNumber() const { return errorNumber_; }
  const std::string& ErrorText() const { return errorText_; }
  // The socket's state in the component's numbers (below 2: not open).
  int State() const;
  // Closes the connection if one is open; queued output still goes out.
  void Close();

  // Raised once when the remote closes an open connection.
  std::function<void()> RemoteClosed;
  // Extra condition that ends every wait early (the run's cancel flag).
  std::function<bool()> WakeWhen;

  // Blocks until the connect has succeeded or failed, WakeWhen holds or
  // `seconds` have passed. True when connected.
  bool WaitConnected(double seconds);

  // ByteLine.
  void Write(std::string_view bytes) override;
  std::string TakeInput() override;
  void TakeInputInto(std::string& buffer) override;
  // Bytes dropped since the connect because nobody took them in time.
  std::uint64_t DroppedInput() const { return dropped_; }
  bool InputWaiting() const override { return !input_.empty(); }
  void WaitForInput(double seconds) override;
  void DiscardInput() override { input_.clear(); }
  LineLoss Loss() const override { return closed_ ? LineLoss::RemoteClosed : LineLoss::None; }
  // The remote closed the connection.
  bool Closed() const { return closed_; }
  double Seconds() const override;

 private:
  void OnConnected();
  void ArmQuickAck() const;
  bool Woken() const { return WakeWhen && WakeWhen(); }

  std::unique_ptr<SocketArray> socket_;
  std::string input_;
  std::uint64_t dropped_ = 0;
  int descriptor_ = -1;  // of our socket, for the TCP options; -1 when unknown
  bool connected_ = false;
  bool closed_ = false;
  bool unanswered_ = false;  // input came after our last write
  int errorNumber_ = 0;
  std::string errorText_;
};

}  // namespace ravenpost

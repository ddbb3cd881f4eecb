// The far end of a session for tests, built from the real transfer parts:
// it greets as "beta", takes our files as slave, then answers our "H" with
// "HN" and sends its own queued jobs, or with "HY" when it has none. Hooks
// let a test refuse a file or replace the far end's turn as master.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "uucp/uucpsession.h"
#include "uucp/uucptransfer.h"

namespace ravenpost::test {

// The far end reports in plain numbers: kPeerDone, a layer's result
// value, or a number of its own from 100 up for an answer it did not expect.
inline constexpr int kPeerDone = 0;
template <class Result>
constexpr int Code(Result r) {
  return static_cast<int>(r);
}

inline int NextHandshakeString(UucpLine& line, std::string& body) {
  for (;;) {
    std::string text;
    if (SessionResult r = WaitBinary(line, '\0', text, 60); r != SessionResult::Ok) return Code(r);
    const std::size_t dle = text.find('\x10');
    if (dle == std::string::npos) continue;
    body = text.substr(dle + 1);
    return kPeerDone;
  }
}

struct Peer {
  Peer(ByteLine& wire, const std::string& spool, GSettings settings)
      : line{&wire, {}, false}, g(line, stats, settings, {}), context{g, line, spool, "beta", "alpha", sinks, nullptr} {
    sinks.UucpLog = [this](const std::string& text) { log.push_back(text); };
    sinks.MailLog = [](const std::string&) {};
  }

  int Run() {
    std::string text;
    SendBinary(line, HandshakeString("Shere=beta"));
    if (NextHandshakeString(line, text) != kPeerDone || text != "Salpha") return 100;
    SendBinary(line, HandshakeString("ROK"));
    SendBinary(line, HandshakeString("Pg"));
    if (NextHandshakeString(line, text) != kPeerDone || text != "Ug") return 101;
    if (GResult r = g.OpenProtocol(); r != GResult::Ok) return Code(r);
    stats.ReceivingMode = true;
    for (;;) {
      std::string command;
      if (GResult r = g.ReceiveCommand(command, kMaxCommandSize); r != GResult::Ok) return Code(r);
      if (command == "H") break;
      if (command.rfind("S ", 0) != 0) return 102;
      commands.push_back(command);
      if (OnCommand) {
        if (const std::optional<int> r = OnCommand(*this, command)) {
          if (*r == kPeerDone) continue;
          return *r;
        }
      }
      if (const TransferResult r = ReceiveFileUUCP(context, command); r != TransferResult::Ok) return Code(r);
    }
    const int r = MasterTurn ? MasterTurn(*this) : SendOwnJobs();
    Linger();
    return r;
  }

  int SendOwnJobs() {
    std::string answer;
    if (ListFolder(context.SpoolFolder, "*.cmd").empty()) {
      if (GResult r = g.SendCommand("HY"); r != GResult::Ok) return Code(r);
      if (GResult r = g.ReceiveCommand(answer, kMaxCommandSize); r != GResult::Ok) return Code(r);
      return answer == "HY" ? kPeerDone : 103;
    }
    stats.ReceivingMode = false;
    if (GResult r = g.SendCommand("HN"); r != GResult::Ok) return Code(r);
    if (TransferResult r = SendAllJobs(context); r != TransferResult::Ok) return Code(r);
    if (GResult r = g.SendCommand("H"); r != GResult::Ok) return Code(r);
    if (GResult r = g.ReceiveCommand(answer, kMaxCommandSize); r != GResult::Ok) return Code(r);
    if (answer != "HY") return 104;
    if (GResult r = g.SendCommand("HY"); r != GResult::Ok) return Code(r);
    // Our "HY" must arrive even when its first copy is lost; the other
    // side may be gone before its acknowledgement, so that part is not
    // judged.
    g.WaitForAck();
    return kPeerDone;
  }

  // Keeps answering packets for a while, so the other side's last
  // acknowledgements can be repaired; notes its CLOSE.
  void Linger() {
    const double until = line.Line->Seconds() + 30;
    while (line.Line->Seconds() < until) {
      ReceivedPacket packet;
      const GResult r = g.ReceivePacket(packet, until - line.Line->Seconds());
      if (r == GResult::RemoteClosed) sawClose = true;
      if (r == GResult::SocketClosed) return;
    }
  }

  UucpLine line;
  UucpStatistics stats;
  GProtocol g;
  SessionSinks sinks;
  TransferContext context;
  std::vector<std::string> log, commands;
  // Takes an "S" command instead of receiving its file: kPeerDone goes on with
  // the next command, another value ends the run; nullopt receives as usual.
  std::function<std::optional<int>(Peer&, const std::string&)> OnCommand;
  std::function<int(Peer&)> MasterTurn;  // replaces SendOwnJobs
  bool sawClose = false;
};

}  // namespace ravenpost::test

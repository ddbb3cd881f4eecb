// servercore: what every mail server of Ravenpost does around its sessions,
// so that each server supplies only what its protocol needs.
//
//   ServerIdentity  the server's name ("SMTP"), program name, version
//                   numbers, comment, settings reader, ports and link item
//   ServerCore      the start steps (settings, the instance check, listen,
//                   the TLS listener, the link to the main program, the
//                   banner) and their fatal refusals; the link watch with
//                   its reload latch, the reload, the end signal; the socket
//                   array with the server's Sessions (accept, receive,
//                   close, send-ready, tick) wired to it; the window's
//                   count of sessions in use
//   GuardHandler    the one handler boundary
//   slottable.h     SlotTable and SlotState: the one table of session slots
//
// A start condition the server cannot meet (port in use, address not
// found, no main program answering) is reported and Start gives its error
// number; everything after the start is reported and the server goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/instance.h"
#include "common/serverview.h"
#include "common/settings.h"
#include "components/components.h"
#include "components/linkprotocol.h"
#include "components/tlslistener.h"

namespace ravenpost {

struct ServerIdentity {
  const char* name;            // "SMTP": starts the server's log lines
  const char* program;         // "Dropgate": the banner's EXE name, the instance lock
  const char* versionNumbers;  // from common/version.h
  const char* comment;         // the banner's "Comments:"
  const char* errorProgram;    // "SMTP server": who reports an error
  SettingReaders readBy;
  const char* linkItem;  // the main program's item for this server
  unsigned short SettingsValues::*port;
  unsigned short SettingsValues::*tlsPort;
  // The report locations of the start's three steps (settings, listen,
  // link) and of link changes (0: left as it was).
  int settingsLocation, listenLocation, linkLocation, linkChangeLocation;
  // The handler name of link changes in error reports.
  const char* linkHandler;
};

// The one handler boundary of the servers: runs `body` with the report
// location set (0: left as it was); a failure is reported with the
// handler's name and `description`, and false tells the caller to let go
// of only the session it was handling. The server goes on.
bool GuardHandler(int location, std::string_view handler, const std::function<void()>& body,
                  std::string_view description = "Unknown error");

class ServerCore {
 public:
  // What the server adds to the core's steps; each may be left empty.
  struct Hooks {
    // After the settings are read and the instance is known, before the
    // listener opens.
    std::function<void(bool otherInstance)> beforeListen;
    // After each reload of the settings (the TLS listener is set up again).
    std::function<void()> reloaded;
    // Every value of the main program but the end signal, after the
    // reload it may have asked for.
    std::function<void(MainSignal signal)> signal;
    // The server must end: 0 on the end signal, 1 when the main program
    // never came back.
    std::function<void(int code)> end;
  };

  // What a server does with its sessions' socket events, and its tick;
  // each may be left empty. The core takes the socket array's low-level
  // errors itself (reported, the server goes on).
  struct Sessions {
    std::function<void(SocketId id)> accept;
    std::function<void(int slot, std::string_view data)> receive;
    std::function<void(int slot)> close;
    std::function<void(int slot)> sendReady;  // output of the slot below the bound
    std::function<void()> tick;               // every StartTicks interval
  };

  explicit ServerCore(const ServerIdentity& identity);
  ServerCore(const ServerCore&) = delete;
  ServerCore& operator=(const ServerCore&) = delete;

  Hooks hooks;
  // The server's sessions; set before Start.
  void Serve(Sessions sessions);
  // The tick runs every `intervalMs` (never into itself) until StopTicks.
  void StartTicks(int intervalMs);
  void StopTicks();
  // One tick now (tests).
  void Tick();
  SocketArray& Sockets() { return sockets_; }
  const SocketArray& Sockets() const { return sockets_; }
  const ServerIdentity& Identity() const { return identity_; }

  // The start: the process's report settings from `commandLine` ("/S"),
  // then the steps. 0 when the server runs, otherwise the error number of
  // the fatal condition, already reported.
  int Start(const std::string& commandLine);
  // Reports a condition the server cannot start under, with a beep and a
  // message box, and closes its sockets.
  void Fatal(int number, const std::string& description);
  // Another copy of the program runs on this installation.
  bool OtherInstance() const { return instance_ && instance_->AnotherInstanceRuns(); }
  // "<name> server will be terminated."
  std::string Terminated() const;

  // Settings read again, window and TLS listener following them.
  void Reload();

  void SetView(ServerView* view);
  void ShowSessionsInUse(int count);

 private:
  void WatchLink();
  void LinkChanged(const std::string& text);
  void End(int code);
  void LogBanner();
  void StartTls();
  void SocketFailed(int slot, int number, const std::string& text);

  const ServerIdentity& identity_;
  SocketArray sockets_;
  Sessions sessions_;
  GuardedTimer ticks_;
  MainProgramLink link_;
  ReloadLatch reloadLatch_;
  std::unique_ptr<InstanceLock> instance_;
  ServerView* view_ = nullptr;
  int sessionsInUse_ = 0;
};

}  // namespace ravenpost

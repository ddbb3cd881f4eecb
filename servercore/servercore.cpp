// The servers' common start, link watch and reload. The start's refusals
// and the banner are written here once for every server, each line led by
// the server's name; a handler's failure goes through GuardHandler.
#include "servercore/servercore.h"

#include <QCoreApplication>
#include <cstdio>

#include "common/logs.h"
#include "common/version.h"

namespace ravenpost {

namespace {

constexpr int kLinkTimeout = 600;  // tenths of a second

}  // namespace

bool GuardHandler(int location, std::string_view handler, const std::function<void()>& body,
                  std::string_view description) {
  if (location != 0) Process().ErrorLocation = location;
  try {
    body();
    return true;
  } catch (...) {
    ServerErrorEpilogue(handler, description);
    return false;
  }
}

ServerCore::ServerCore(const ServerIdentity& identity) : identity_(identity) {
  sockets_.events.HandshakeFailed = [this](const std::string& peer, const std::string& reason) {
    if (Settings().SmtpPop3Logging)
      SessionLog(0, std::string(identity_.name) + " - TLS handshake failed from " + peer + ": " + reason);
  };
  WatchLink();
}

void ServerCore::Serve(Sessions sessions) {
  sessions_ = std::move(sessions);
  SocketArray::Events& e = sockets_.events;
  e.Accept = [this](int, SocketId id) {
    if (sessions_.accept) sessions_.accept(id);
  };
  e.Receive = [this](int slot, std::string_view data) {
    if (sessions_.receive) sessions_.receive(slot, data);
  };
  e.Close = [this](int slot) {
    if (sessions_.close) sessions_.close(slot);
  };
  e.SendReady = [this](int slot) {
    if (sessions_.sendReady) sessions_.sendReady(slot);
  };
  e.Exception = [this](int slot, int number, const std::string& text) { SocketFailed(slot, number, text); };
}

void ServerCore::SocketFailed(int slot, int number, const std::string& text) {
  ReportError(number, text + " proc:" + identity_.program + "_Exception",
              "Low level error from socket: " + std::to_string(slot), "Ravenpost continues...");
  if (Settings().SmtpPop3Logging) SessionLog(slot, std::string(identity_.name) + " - exeption error: " + text);
}

void ServerCore::StartTicks(int intervalMs) {
  ticks_.Start(intervalMs, [this] {
    if (sessions_.tick) sessions_.tick();
  });
}

void ServerCore::StopTicks() { ticks_.Stop(); }

void ServerCore::Tick() { ticks_.Fire(); }

std::string ServerCore::Terminated() const { return std::string(identity_.errorProgram) + " will be terminated."; }

int ServerCore::Start(const std::string& commandLine) {
  ProcessInfo& process = Process();
  process.SilentMode = commandLine.find("/S") != std::string::npos;
  process.ProgramTitle = kServerTitle;
  process.ErrorProgram = identity_.errorProgram;
  process.ServerEpilogue = true;
  GuardHandler(identity_.settingsLocation, "", [this] { ReadServerSettings(identity_.readBy, true); });
  instance_ = std::make_unique<InstanceLock>(identity_.program);
  if (hooks.beforeListen) hooks.beforeListen(OtherInstance());

  process.ErrorLocation = identity_.listenLocation;
  const SettingsValues& s = Settings();
  const std::string name = identity_.name;
  sockets_.SetLocalAddress(s.MachineIPAddress);
  sockets_.SetLocalPort(s.*identity_.port);
  int listened = sockets_.Listen();
  if (listened == kErrAddressInUse) {
    Fatal(listened, name + " - Port " + std::to_string(s.*identity_.port) + ", is already used by another program! ");
    return listened;
  }
  if (listened != 0) {
    Fatal(listened, name + " - IP-Address " + s.MachineIPAddress + ", is not found! ");
    return listened;
  }
  StartTls();
  process.ErrorLocation = identity_.linkLocation;
  if (link_.Open(kMainTopic, identity_.linkItem, kLinkTimeout) != 0) {
    Fatal(kErrNoLinkAnswer, "DDE - Cannot connect to ravenpost");
    return kErrNoLinkAnswer;
  }
  LogBanner();
  return 0;
}

void ServerCore::Fatal(int number, const std::string& description) {
  Beep();
  ReportError(number, "Main", description, Terminated());
  std::fprintf(stderr, "%s\n", description.c_str());
  ShowMessageTitled(description + "\r\n" + Terminated(), Process().ProgramTitle, MessageIcon::Critical);
  sockets_.CloseAll();
}

void ServerCore::LogBanner() {
  std::string folder;
  if (QCoreApplication::instance() != nullptr)
    folder = QCoreApplication::applicationDirPath().toLocal8Bit().toStdString();
  LogEvent(std::string(76, '-'));
  LogEvent(std::string("Ravenpost started. (EXE name=") + identity_.program +
           ") as instance: " + (OtherInstance() ? "True" : "False"));
  LogEvent("Started in path: " + folder);
  LogEvent(std::string("Version (Major/Minor/Revision): ") + identity_.versionNumbers);
  LogEvent(std::string("Comments: ") + identity_.comment);
}

void ServerCore::StartTls() {
  const SettingsValues& s = Settings();
  TlsOutcome outcome = StartTlsListener(sockets_, s.*identity_.tlsPort, s.TlsCertificateFile, s.TlsKeyFile);
  const std::string name = identity_.name;
  if (outcome.kind == TlsOutcome::Kind::Listening)
    LogEvent(name + " - TLS listening on port " + std::to_string(sockets_.EncryptedPort()));
  else if (outcome.kind == TlsOutcome::Kind::NotStarted)
    LogEvent(name + " - TLS not started: " + outcome.why + ", only the plain port takes connections.");
}

void ServerCore::Reload() {
  ReadServerSettings(identity_.readBy, false);
  if (view_ != nullptr) view_->ShowHidden(Settings().ServersHidden);
  const std::string name = identity_.name;
  LogEvent(name + " - Reloading registry data.");
  const SettingsValues& s = Settings();
  TlsOutcome outcome = ReloadTlsListener(sockets_, s.*identity_.tlsPort, s.TlsCertificateFile, s.TlsKeyFile);
  switch (outcome.kind) {
    case TlsOutcome::Kind::Listening:
      LogEvent(name + " - TLS listening on port " + std::to_string(sockets_.EncryptedPort()));
      break;
    case TlsOutcome::Kind::NotStarted:
      LogEvent(name + " - TLS not started: " + outcome.why + ", only the plain port takes connections.");
      break;
    case TlsOutcome::Kind::Stopped: LogEvent(name + " - TLS stopped: no certificate is set."); break;
    case TlsOutcome::Kind::NotReloaded:
      LogEvent(name + " - TLS not reloaded: " + outcome.why + ", the certificate read before stays in use on port " +
               std::to_string(sockets_.EncryptedPort()) + ".");
      break;
    case TlsOutcome::Kind::Unset:
    case TlsOutcome::Kind::Unchanged: break;
  }
  if (hooks.reloaded) hooks.reloaded();
}

void ServerCore::LinkChanged(const std::string& text) {
  GuardHandler(identity_.linkChangeLocation, identity_.linkHandler, [&] {
    MainSignal signal = ParseMainSignal(text);
    if (signal == MainSignal::End) return End(0);
    if (reloadLatch_.Take(signal)) Reload();
    if (hooks.signal) hooks.signal(signal);
  });
}

void ServerCore::WatchLink() {
  link_.Changed = [this](const std::string& text) { LinkChanged(text); };
  // A main program that was killed cannot signal; the sessions go on
  // while the link is made again.
  link_.Lost = [this] { LogEvent(std::string(identity_.name) + " - Link to ravenpost lost, linking again."); };
  link_.Relinked = [this] {
    GuardHandler(identity_.linkChangeLocation, identity_.linkHandler, [this] {
      LogEvent(std::string(identity_.name) + " - Linked to ravenpost again.");
      reloadLatch_.Reset();
      Reload();  // saves made while the link was down were not signalled
    });
    // Linked just as that main program ends: its end signal is the text now.
    if (ParseMainSignal(link_.Text()) == MainSignal::End) End(0);
  };
  link_.GaveUp = [this] {
    ReportError(kErrNoLinkAnswer, "DDEfromRavenpost", "DDE - Cannot connect to ravenpost", Terminated());
    End(1);
  };
}

void ServerCore::End(int code) {
  if (hooks.end) hooks.end(code);
}

void ServerCore::SetView(ServerView* view) {
  view_ = view;
  if (view_ != nullptr) view_->ShowSessionsInUse(sessionsInUse_);
}

void ServerCore::ShowSessionsInUse(int count) {
  sessionsInUse_ = count;
  if (view_ != nullptr) view_->ShowSessionsInUse(count);
}

}  // namespace ravenpost

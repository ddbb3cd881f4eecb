// The main program Ravenpost without windows: `Main` in its start order,
// the two one-second timers, the signalling link to the servers, and
// `ShutDown`. Runs on a QCoreApplication; "/S" and a machine without a
// display run it exactly this way.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "main/maintask.h"
#include "main/startup.h"

class QTimer;

namespace ravenpost {

class GuardedTimer;
class LinkTopic;
class LinkedItem;
class InstanceLock;
class TransportView;

class MainProgram {
 public:
  MainProgram();
  ~MainProgram();

  // Runs steps 1 to 19 of the start; false when the program must end (a
  // first installation that cannot be completed without windows, or
  // another program handles the mail of this installation).
  bool Main(const std::string& argumentText, const std::string& executablePath);
  // `ShutDown`: end signal to both servers, a short pause, then quit.
  void ShutDown();
  // `UpdateServerDDE`: "200", a pause of 0.5 s, "000" to both servers.
  void UpdateServerDDE();
  // Reads the settings, reserved names, hosts and schedule again (after an
  // operator changed them with ravenpostctl) and tells the servers.
  void Reload();
  // A transport run at the next task tick ("&UUCP Mail transport now!").
  void RequestTransport();

  // The window hooks; empty without windows. `SaveWindowState` is called
  // by ShutDown unless silent; the transport window is opened around
  // every run with the run's Cancel, and closed after it.
  std::function<void()> SaveWindowState;
  std::function<TransportView*(std::function<void()> cancel)> OpenTransportWindow;
  std::function<void()> CloseTransportWindow;
  // A server this program started has ended (its port is taken, its
  // address is not the machine's ...): the text for the main window, and
  // empty text once the servers that ended run again. They are started
  // again after the next save of the settings (the system setup's
  // "&Ok") or reload.
  std::function<void(const std::string&)> ServerNotice;
  // The first installation with its windows; false ends the program.
  // Without it a new installation is set up with ravenpostctl init.
  std::function<bool()> FirstInstallation;

  MainTask& Task() { return task_; }
  const Switches& Flags() const { return switches_; }

 private:
  const char* LockName() const;
  // A main program that would handle mail while another one does: says so
  // on the terminal, in events.log and (with windows) in a box.
  void EndAsSecondMailHandler();
  void StartServers(const std::string& folder);
  void StartServer(std::size_t index);
  void WatchServers();
  void StartEndedServers();
  void OpenDropgateLink();
  void OnDropgateSignal(const std::string& text);
  void SortSoon();
  void RunTransport();

  Switches switches_;
  MainTask task_;
  std::unique_ptr<GuardedTimer> scheduleTimer_, mainTaskTimer_;
  std::unique_ptr<LinkTopic> topic_;
  std::unique_ptr<LinkedItem> fromDropgate_;
  std::unique_ptr<QTimer> sortSoon_;  // a stored message: sort shortly
  std::unique_ptr<InstanceLock> instance_;
  // The servers started by this program, by their process number.
  struct Server {
    const char* Program;
    const char* Name;
    long long Pid = 0;
    bool Ended = false;
  };
  Server servers_[2] = {{"dropgate", "Dropgate (SMTP)"}, {"pickgate", "Pickgate (POP3)"}};
  std::string serverFolder_, serverNotice_;
  std::unique_ptr<QTimer> serverWatch_;
  bool ending_ = false;
  bool transportRunning_ = false, requestAfterRun_ = false;
  bool reloading_ = false, reloadWanted_ = false;   // Reload under way / asked again
  bool signalling_ = false, signalWanted_ = false;  // UpdateServerDDE likewise
};

}  // namespace ravenpost

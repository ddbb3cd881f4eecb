// Start order, timers, signalling and the orderly end of the main program.
#include "main/mainprogram.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <vector>

#include "common/config.h"
#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/instance.h"
#include "common/logs.h"
#include "common/reserved.h"
#include "common/settings.h"
#include "common/setup.h"
#include "common/userdb.h"
#include "common/version.h"
#include "components/components.h"
#include "common/schedule.h"
#include "routing/routing.h"
#include "uucp/transport.h"

namespace ravenpost {

namespace {

// Messages stored this close together share one sorting.
constexpr int kSortSoonMs = 200;

constexpr const char* kSecondMailHandler =
    "Another Ravenpost (or ravenpostctl sort or transport) handles the mail of this installation: this copy ends. "
    "Start it with /A for administration only.";

// What the program says when it ends at start, also for whoever started it
// from a terminal or a unit.
void TellTerminal(const std::string& text) { std::fprintf(stderr, "ravenpost: %s\n", text.c_str()); }

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The process exists and has not ended (one whose parent has not reaped
// it yet is still listed, as a zombie).
bool ProcessRuns(long long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  // /proc files tell no length: read as a stream. No /proc: the signal test alone.
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  std::size_t end = stat.rfind(')');  // the name in brackets may hold blanks
  return end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'Z';
}

}  // namespace

MainProgram::MainProgram()
    : scheduleTimer_(std::make_unique<GuardedTimer>()),
      mainTaskTimer_(std::make_unique<GuardedTimer>()),
      topic_(std::make_unique<LinkTopic>()),
      fromDropgate_(std::make_unique<LinkedItem>()) {}

MainProgram::~MainProgram() {
  SetSettingsSavedHook(nullptr);
  if (instance_ && !instance_->AnotherInstanceRuns()) RemoveMainPidFile(LockName());
}

bool MainProgram::Main(const std::string& argumentText, const std::string& executablePath) {
  Process().ProgramTitle = kMainTitle;
  Process().ErrorProgram = "Ravenpost";
  Process().ErrorLocation = 118;
  if (!argumentText.empty()) switches_ = ParseSwitches(argumentText);
  Process().SilentMode = switches_.SilentMode;
  Process().ComLogging = switches_.ComLogging;
  Process().OsVersionLevel = OsVersionLevel(switches_);
  Process().Pause = [](double seconds) { Pause(seconds); };
  task_.AdminOnlyMode = switches_.AdminOnlyMode;
  instance_ = std::make_unique<InstanceLock>(LockName());
  // Two sorters on one spool would take the same jobs: a second program
  // that handles mail ends before it touches anything.
  if (!switches_.AdminOnlyMode && instance_->AnotherInstanceRuns()) {
    EndAsSecondMailHandler();
    return false;
  }
  if (!instance_->AnotherInstanceRuns()) WriteMainPidFile(LockName());
  const bool asInstance = instance_->AnotherInstanceRuns() ||
                          InstanceRunning(switches_.AdminOnlyMode ? kMailHandlerLock : kAdminOnlyLock);

  try {
    LoadSettings();
    if (Settings().NewInstallation && FirstInstallation) {
      if (!FirstInstallation()) return false;
    } else if (Settings().NewInstallation) {
      // The first installation needs the setup windows; without them the
      // operator sets the installation up with ravenpostctl.
      Beep();
      ShowMessage("New installation!\r\nBefore you can start using Ravenpost you need\r\nto set up some parameters. "
                  "Select 'Ok' to continue.",
                  MessageIcon::Exclamation);
      const std::string hint = "No installation in " + RegistryPath() + ": set one up with 'ravenpostctl init' first.";
      LogEvent(hint);
      TellTerminal(hint);
      return false;
    }
    if (::chdir(Settings().InstallDir.c_str()) != 0) ThrowErrno(Settings().InstallDir);
    if (!LoadReservedNames()) CreateDefaultReservedNames();
    LoadDomainTable();
    UserDb users;
    if (users.WarningPostmaster()) {
      Beep();
      ShowMessage("Warning! There is no user registered as 'postmaster'\r\nin one or more domains. Register a user "
                  "in each\r\nDomain with the 'access-level' of 'postmaster'!",
                  MessageIcon::Exclamation);
    }
    LoadSchedule();

    if (switches_.AdminOnlyMode) {
      // The servers belong to the program that handles the mail: the link
      // is its, and a save here asks it to reload and tell them.
      SetSettingsSavedHook([] { SignalMainProgram(SIGHUP); });
    } else {
      // The link exists before any save so the servers hear every reload.
      if (int rc = topic_->Publish(kMainTopic); rc != 0)
        ReportError(rc, "Proc:Main", "Cannot publish " + std::string(kMainTopic), "Ravenpost continues...");
      topic_->SetItem(kToSmtpItem, SignalText(MainSignal::Idle));
      topic_->SetItem(kToPop3Item, SignalText(MainSignal::Idle));
      topic_->LinkOpened = [this](const std::string&) { task_.LinkToDropgateWanted = true; };
      SetSettingsSavedHook([this] {
        StartEndedServers();
        UpdateServerDDE();
      });
    }

    if (switches_.SilentMode) {
      Settings().ServersHidden = true;
      SaveSettings();
    }
    WriteStartBanner(BaseName(executablePath), FolderOf(executablePath), asInstance);
    if (!switches_.AdminOnlyMode && !switches_.SilentMode) StartServers(FolderOf(executablePath));
  } catch (...) {
    auto [number, text] = DescribeException(std::current_exception());
    ReportError(number, std::to_string(Process().ErrorLocation) + " " + text, "Unknown error",
                "Ravenpost continues after OK");
    if (!Process().SilentMode) ShowMessage("Unknown error: " + std::to_string(number));
  }

  task_.Hooks.SortInternalMail = [] { SortInternalMail(); };
  task_.Hooks.SortIncommingMail = [] { SortIncommingMail(); };
  task_.Hooks.UUCPTransport = [this] { RunTransport(); };
  task_.Hooks.ReopenDropgateLink = [this] { OpenDropgateLink(); };
  task_.Hooks.LetEventsRun = [] { LetEventsRun(); };
  task_.Hooks.ScheduleTimerRunning = [this](bool run) {
    if (run) scheduleTimer_->Start(1000, [this] { task_.ScheduleTimer(LocalNow()); });
    else scheduleTimer_->Stop();
  };
  Routing().LetEventsRun = [] { LetEventsRun(); };
  // What a stopped or killed run left queued is sorted at once, not a
  // minute later.
  task_.SortDue = true;
  scheduleTimer_->Start(1000, [this] { task_.ScheduleTimer(LocalNow()); });
  mainTaskTimer_->Start(1000, [this] { task_.MainTaskTimer(); });
  return true;
}

const char* MainProgram::LockName() const { return switches_.AdminOnlyMode ? kAdminOnlyLock : kMailHandlerLock; }

void MainProgram::EndAsSecondMailHandler() {
  const std::string text = kSecondMailHandler;
  TellTerminal(text);
  try {
    LoadSettings();  // for the log folder
  } catch (...) {
    return;  // the terminal has it
  }
  LogEvent(text);
  if (MessageBoxesShown()) ShowMessage(text, MessageIcon::Exclamation);
}

void MainProgram::StartServers(const std::string& folder) {
  serverFolder_ = folder;
  // A server that outlived a main program that was killed links to this
  // one by itself; a second copy could only fail on the port.
  const bool running[] = {TopicPublished(kDropgateTopic), InstanceRunning("Pickgate")};
  for (std::size_t i = 0; i < std::size(servers_); ++i) {
    if (running[i]) {
      LogEvent(std::string(servers_[i].Program) + " runs already: not started again.");
      continue;
    }
    StartServer(i);
  }
}

void MainProgram::StartServer(std::size_t index) {
  Server& server = servers_[index];
  server.Ended = false;
  std::string path = JoinPath(serverFolder_, server.Program);
  QStringList args;
  if (Settings().ServersHidden) args << "/S";
  qint64 pid = 0;
  if (!QProcess::startDetached(QString::fromLocal8Bit(path.c_str()), args, QString(), &pid)) {
    ReportError(kErrFileNotFound, std::to_string(Process().ErrorLocation) + " File not found: " + path, "Unknown error",
                "Ravenpost continues after OK");
    return;
  }
  server.Pid = pid;
  if (!serverWatch_) {
    serverWatch_ = std::make_unique<QTimer>();
    serverWatch_->setInterval(1000);
    QObject::connect(serverWatch_.get(), &QTimer::timeout, [this] { WatchServers(); });
  }
  if (!serverWatch_->isActive()) serverWatch_->start();
}

void MainProgram::WatchServers() {
  if (ending_) return;
  std::vector<std::string> ended;
  for (Server& server : servers_) {
    // Started detached: not a child to wait for, only a process to look for.
    if (server.Pid > 0 && !ProcessRuns(server.Pid)) {
      server.Pid = 0;
      server.Ended = true;
      LogEvent(std::string(server.Name) + " has ended: it is started again when the system setup is saved.");
    }
    if (server.Ended) ended.emplace_back(server.Name);
  }
  std::string notice;
  if (ended.size() == 1) notice = ended[0] + " has ended (see ravenpost.log): save the system setup to start it again.";
  if (ended.size() == 2)
    notice = ended[0] + " and " + ended[1] +
             " have ended (see ravenpost.log): save the system setup to start them again.";
  if (notice != serverNotice_ && ServerNotice) ServerNotice(notice);
  serverNotice_ = notice;
}

void MainProgram::StartEndedServers() {
  if (ending_ || serverFolder_.empty()) return;
  for (std::size_t i = 0; i < std::size(servers_); ++i) {
    if (!servers_[i].Ended) continue;
    LogEvent(std::string(servers_[i].Name) + " is started again.");
    StartServer(i);
  }
  WatchServers();
}

void MainProgram::OpenDropgateLink() {
  // The end may have come during the run or sorting that came before.
  if (ending_) return;
  fromDropgate_->Close();
  fromDropgate_->Changed = [this](const std::string& text) { OnDropgateSignal(text); };
  int rc = fromDropgate_->Open(kDropgateTopic, kFromDropgateItem, 600);
  if (rc != 0) {
    ErrorEpilogue("Proc:MainTaskTimer", rc, "No foreign application responded to a DDE initiate");
    return;
  }
  // A priority message stored while no main program listened (the one
  // before was killed) is still waiting for its answer.
  OnDropgateSignal(fromDropgate_->Text());
}

void MainProgram::OnDropgateSignal(const std::string& text) {
  ServerSignal signal = ParseServerSignal(text);
  if (signal == ServerSignal::Stored) return SortSoon();
  if (signal != ServerSignal::Priority) return;
  task_.PriorityRun = true;
  topic_->SetItem(kToSmtpItem, SignalText(MainSignal::PriorityTaken));
}

void MainProgram::SortSoon() {
  // A burst of messages makes one sorting; one under way, or a transport
  // run, is never entered: the next task tick sorts then.
  if (!Settings().SortOnArrival || task_.AdminOnlyMode) return;
  task_.StoredMail = true;
  if (!sortSoon_) {
    sortSoon_ = std::make_unique<QTimer>();
    sortSoon_->setSingleShot(true);
    sortSoon_->setInterval(kSortSoonMs);
    QObject::connect(sortSoon_.get(), &QTimer::timeout, [this] {
      if (!ending_ && task_.StoredMail) mainTaskTimer_->Fire();
    });
  }
  if (!sortSoon_->isActive()) sortSoon_->start();
}

void MainProgram::RunTransport() {
  if (ending_) return;
  // The run clears PriorityRun at its start, so a priority signal during
  // the run is served by the next one; TransportDue and the "0" to
  // Dropgate come at its end.
  TransportOptions options;
  options.SilentMode = Process().SilentMode;
  options.ReloadScheduleAfterRun = switches_.ReloadScheduleAfterRun;
  options.Hooks.ScheduleTimerRunning = task_.Hooks.ScheduleTimerRunning;
  options.Hooks.StatusText = task_.Hooks.StatusText;
  options.Hooks.ClearPriorityRun = [this] { task_.PriorityRun = false; };
  options.Hooks.RunEnded = [this] {
    topic_->SetItem(kToSmtpItem, SignalText(MainSignal::Idle));
    task_.TransportDue = false;
  };
  options.Hooks.ReloadSchedule = [] { LoadSchedule(); };
  transportRunning_ = true;
  UucpTransportRun* running = nullptr;
  bool window = !Process().SilentMode && OpenTransportWindow;
  if (window)
    options.View = OpenTransportWindow([&running] {
      if (running) running->Cancel();
    });
  {
    UucpTransportRun run(std::move(options));
    running = &run;
    run.UUCPTransport();
    running = nullptr;
  }
  if (window && CloseTransportWindow) CloseTransportWindow();
  transportRunning_ = false;
  // A request made during the run would have been cleared with it.
  if (requestAfterRun_) task_.TransportDue = true;
  requestAfterRun_ = false;
}

void MainProgram::Reload() {
  // A change that arrives while a reload waits in its pause is read by
  // one more round, so the servers always read after the last save.
  reloadWanted_ = true;
  if (reloading_) return;
  reloading_ = true;
  while (reloadWanted_ && !ending_) {
    reloadWanted_ = false;
    GuardedVoid("Proc:Reload", [] {
      LoadSettings();
      if (!LoadReservedNames()) CreateDefaultReservedNames();
      LoadDomainTable();
      LoadSchedule();
      LogEvent("Ravenpost - Reloading registry data.");
    });
    // The servers read the store themselves: they hear of the save even
    // when this program could not read all of it.
    StartEndedServers();
    UpdateServerDDE();
  }
  reloading_ = false;
}

void MainProgram::RequestTransport() {
  if (switches_.AdminOnlyMode) return;
  if (transportRunning_) requestAfterRun_ = true;
  else task_.TransportDue = true;
}

void MainProgram::UpdateServerDDE() {
  // A server takes one "200" between two other values, so a save made
  // during the pause gets a "200" of its own after the "000".
  signalWanted_ = true;
  if (signalling_) return;
  signalling_ = true;
  while (signalWanted_ && !ending_) {
    signalWanted_ = false;
    topic_->SetItem(kToSmtpItem, SignalText(MainSignal::Reload));
    topic_->SetItem(kToPop3Item, SignalText(MainSignal::Reload));
    Pause(0.5);
    if (ending_) break;  // the end signal is the last value
    topic_->SetItem(kToSmtpItem, SignalText(MainSignal::ReloadDone));
    topic_->SetItem(kToPop3Item, SignalText(MainSignal::ReloadDone));
  }
  signalling_ = false;
}

void MainProgram::ShutDown() {
  if (ending_) return;
  ending_ = true;
  scheduleTimer_->Stop();
  mainTaskTimer_->Stop();
  topic_->SetItem(kToSmtpItem, SignalText(MainSignal::End));
  topic_->SetItem(kToPop3Item, SignalText(MainSignal::End));
  if (!Process().SilentMode && SaveWindowState) SaveWindowState();
  Pause(0.5);
  QCoreApplication::quit();
}

}  // namespace ravenpost

// Shared pieces of the transport tests: an event loop for the process, a
// host record for a TCP peer made through the real host database, and the
// uucp.log lines of a run.
#pragma once

#include <QCoreApplication>

#include <sstream>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "fixture.h"
#include "testsupport.h"

namespace ravenpost::test {

inline void EnsureEventLoop() {
  static int argc = 1;
  static char name[] = "uucp_tests";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
}

struct TcpHostSetup {
  std::string Setup = "Beta", Remote = "beta", Local = "alpha", Domain = "beta.test";
  std::string TcpHost = "127.0.0.1";
  int Port = 540;
  std::string Script = "login.scp", ScriptText = "proc\r\nendproc\r\n";
  std::string UucpLogin, UucpPassword;
  int CallRetries = 0, RetryTime = 0, Window = 3, PacketIndex = 1;
  bool Activated = true, NoActiveConnection = false;
  int DialTimeout = 10;
  // A modem host on port 1 (ComDevice1) instead of the TCP one.
  bool Modem = false;
};

// The modem fields of a Hayes-style modem on port 1 at 9600 bit/s.
inline void SetModemFields(HostRecord& h) {
  h.PhoneNumber = "5551234";
  h.ComPortIndex = 0;
  h.SpeedIndex = 3;
  h.AttentionCommand = "AT";
  h.ResetCommand = "ATZ^M";
  h.InitString = "ATE1^M";
  h.DialPrefix = "ATDT";
  h.ConnectResponse = "CONNECT";
  h.BusyResponse = "BUSY";
}

// Stores the host (with its spool folder and script) and returns its record.
inline HostRecord AddTcpHost(const TcpHostSetup& s) {
  HostDb db;
  db.Current = HostRecord{};
  HostRecord& h = db.Current;
  h.HostSetupName = s.Setup;
  h.MailDomain = s.Domain;
  h.RemoteUucpName = s.Remote;
  h.LocalUucpName = s.Local;
  h.Activated = s.Activated ? 1 : 0;
  h.ConnectUsing = s.Modem ? 0 : 1;
  if (s.Modem) SetModemFields(h);
  h.TcpHost = s.TcpHost;
  h.UucpPort = static_cast<std::int16_t>(s.Port);
  h.ScriptFileName = s.Script;
  h.UucpLogin = s.UucpLogin;
  h.UucpPassword = ScramblePassword("E", ScrambleKey(), s.UucpPassword);
  h.CallRetries = static_cast<std::int16_t>(s.CallRetries);
  h.RetryTime = static_cast<std::int16_t>(s.RetryTime);
  h.WindowSizeIndex = static_cast<std::int16_t>(s.Window - 1);
  h.PacketSizeIndex = static_cast<std::int16_t>(s.PacketIndex);
  h.NoActiveConnection = s.NoActiveConnection ? 1 : 0;
  h.HostLookupTimeout = 2;
  h.DialTimeout = s.DialTimeout;
  h.SpoolFolder = CreateHostSpoolFolder(s.Remote);
  db.PrepareIndexEntry();
  db.SaveHost();
  WriteBytes(JoinPath(Settings().HostSpoolDir, s.Script), s.ScriptText);
  LoadDomainTable();
  return db.LoadHostRecord(db.CurrentRecordNumber);
}

// Deactivates every stored host but `only`.
inline void OnlyThisHostTakesPart(const HostRecord& only) {
  HostDb db;
  for (const auto& listed : db.HostList()) {
    if (listed.Entry.TargetRecord == only.RecordNumber) continue;
    HostRecord other = db.LoadHostRecord(listed.Entry.TargetRecord);
    other.Activated = 0;
    db.Current = other;
    db.CurrentIndexEntry = listed.Entry;
    db.CurrentIndexPosition = listed.Position;
    db.UpdateHost();
  }
}

// The lines of uucp.log without their date and time.
inline std::vector<std::string> UucpLogLines() {
  std::vector<std::string> lines;
  std::string path = JoinPath(Settings().HostSpoolDir, "uucp.log");
  if (!Exists(path)) return lines;
  std::istringstream in(ReadBytes(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t cut = line.find(" ; ", line.find(" ; ") + 3);
    lines.push_back(cut == std::string::npos ? line : line.substr(cut + 3));
  }
  return lines;
}

inline int CountLines(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& l : lines) n += l == text ? 1 : 0;
  return n;
}

}  // namespace ravenpost::test

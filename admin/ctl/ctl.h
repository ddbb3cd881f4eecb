// ravenpostctl: administration without windows. Each subcommand applies
// the checks of the matching window through admin/ and prints the same
// message texts; a refusal exits with 1, a usage error with 2.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/hostdb.h"

namespace ravenpost::ctl {

inline constexpr int kOk = 0;
inline constexpr int kRefused = 1;
inline constexpr int kUsage = 2;

// Positional words and "--name value" / "--flag" options.
class Args {
 public:
  Args(const std::vector<std::string>& words, const std::vector<std::string>& flagNames);
  const std::vector<std::string>& Positional() const { return positional_; }
  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  std::vector<std::string> All(const std::string& name) const;
  // "on"/"off" (also yes/no, 1/0); `fallback` when absent.
  bool Switch(const std::string& name, bool fallback) const;
  bool Wants(const std::string& flag) const { return Has(flag); }
  const std::string& Error() const { return error_; }
  bool HelpAsked() const { return Has("help"); }

 private:
  std::vector<std::string> positional_;
  std::multimap<std::string, std::string> values_;
  std::string error_;
};

// Prints a message of the system (CR LF shown as line breaks) to stderr.
void Refuse(const std::string& message);
void Print(const std::string& text);
// kOk for an empty refusal; otherwise prints it and gives kRefused.
int Finish(const std::string& refusal);
// A text cut or padded to a column.
std::string Column(const std::string& text, std::size_t width);
// Reads a password from the terminal without echo, or a line from stdin.
std::string ReadPassword(const std::string& prompt);

// A path as the operator typed it: a relative one is taken from the folder
// ravenpostctl was started in, not from the installation folder it works in.
std::string FromStartFolder(const std::string& path);
void NoteStartFolder();

// Loads the settings and tables of an existing installation; false (with
// the message printed) when there is none.
bool OpenInstallation();
// SaveSettings; kRefused, with the message printed, when the store could
// not be written.
int StoreSettings();

int CmdInit(const std::vector<std::string>& words);
int CmdGet(const std::vector<std::string>& words);
int CmdSet(const std::vector<std::string>& words);
int CmdReserved(const std::vector<std::string>& words);
int CmdUser(const std::vector<std::string>& words);
int CmdAlias(const std::vector<std::string>& words);
int CmdList(const std::vector<std::string>& words);
int CmdHost(const std::vector<std::string>& words);
int CmdSchedule(const std::vector<std::string>& words);
int CmdSort(const std::vector<std::string>& words);
int CmdInbox(const std::vector<std::string>& words);
int CmdOutbox(const std::vector<std::string>& words);
int CmdTransport(const std::vector<std::string>& words);
int CmdTls(const std::vector<std::string>& words);
int CmdModems(const std::vector<std::string>& words);

// The modem options of `host` (ctl_modem.cpp): their help, applying them
// (false with the refusal printed), and the host list's modem column.
extern const char* kHostModemHelp;
bool ApplyModemOptions(const Args& a, HostRecord& host);
std::string ModemSummary(const HostRecord& host);

}  // namespace ravenpost::ctl

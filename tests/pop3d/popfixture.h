// A throw-away Pickgate installation for tests: a temporary InstallDir with
// a private configuration store, users in USER.DB2 / USERIDX.DB2 and their
// mailbox folders, and a session channel that records what is sent.
#pragma once

#include "installation.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/logs.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "common/userdb.h"
#include "pop3d/pop3session.h"
#include "testsupport.h"

namespace ravenpost::test {

// Adds a user with a scrambled password in the current installation and
// makes the mailbox folder; returns its path.
inline std::string AddUser(const std::string& account, const std::string& mailName, const std::string& password,
                           bool useGlobal = false, const std::string& domain = "office.test") {
  UserDb db;
  db.Current = UserRecord{};
  db.Current.UserName = account;
  db.Current.MailName = mailName;
  db.Current.Domain = domain;
  db.Current.Pop3Password = ScramblePassword("E", ScrambleKey(), password);
  db.Current.UseGlobalPassword = useGlobal ? 1 : 0;
  db.PrepareIndexEntry();
  db.SaveUser();
  std::string box = JoinPath(JoinPath(Settings().ClientsDir, domain), mailName);
  CreateFolders(box);
  return box;
}

// Writes the settings a started Pickgate reads.
inline void StoreSettings(unsigned short port, const std::string& globalPassword) {
  WriteSetting(kApplication, "Application", "InstallDir", Settings().InstallDir);
  WriteSetting(kApplication, "Application", "ClientsDir", Settings().ClientsDir);
  WriteSetting(kApplication, "Application", "HostSpoolDir", Settings().HostSpoolDir);
  WriteSetting(kApplication, "General", "MachineDomain", "office.test");
  WriteSetting(kApplication, "General", "MachineIPAddress", "127.0.0.1");
  WriteSetting(kApplication, "General", "GlobalPassword", ScramblePassword("E", ScrambleKey(), globalPassword));
  WriteSetting(kApplication, "Ports", "POP3Port", std::to_string(port));
}

class PopInstallation : public Installation {
 public:
  PopInstallation() {
    Process().ErrorProgram = "POP3 server";
    Process().ServerEpilogue = true;
  }

  std::string AddUser(const std::string& account, const std::string& mailName, const std::string& password,
                      bool useGlobal = false) {
    return test::AddUser(account, mailName, password, useGlobal);
  }
};

// Records every send; can refuse sends as "would block" or fail them.
class RecordingChannel : public Pop3Channel {
 public:
  int Send(std::string_view bytes) override {
    if (refuse > 0) {
      --refuse;
      ++refused;
      return kErrWouldBlock;
    }
    if (fail != 0) return fail;
    sends.emplace_back(bytes);
    output.append(bytes);
    return kSent;
  }
  std::string Take() {
    std::string out;
    out.swap(output);
    return out;
  }
  std::string output;
  std::vector<std::string> sends;
  int refuse = 0;  // refuse this many sends
  int refused = 0;
  int fail = 0;  // error number for every send, 0 for none
};

}  // namespace ravenpost::test

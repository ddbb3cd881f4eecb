// Our test modem (testmodem.py) as a child process on a pseudo-terminal
// pair; its port becomes ComDevice1 of the settings.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/config.h"

namespace ravenpost::test {

class TestModem {
 public:
  // `dial`: the answer to ATD; `extra`: further options (--peer, --pace, --drop-after).
  TestModem(const std::string& folder, const std::string& dial, std::vector<std::string> extra = {})
      : link_(folder + "/ttyModem"), log_(folder + "/commands"), dtrLog_(folder + "/dtr") {
    ::unlink(log_.c_str());
    ::unlink(link_.c_str());
    ::unlink(dtrLog_.c_str());
    std::vector<std::string> args = {"python3", TEST_MODEM, link_, log_, "--dial", dial, "--dtr-log", dtrLog_};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    WriteSetting(kApplication, "Ports", "ComDevice1", link_);
    for (int i = 0; i < 200 && ::access(link_.c_str(), F_OK) != 0; ++i) ::usleep(50'000);
  }
  ~TestModem() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  TestModem(const TestModem&) = delete;
  TestModem& operator=(const TestModem&) = delete;

  // Command lines the modem received, "LOST ..." for those it lost
  // resetting, "HANGUP" where the far side hung up.
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Seconds the modem saw DTR low between one open of the port and the next.
  std::vector<double> DtrLowSpans() const {
    std::vector<double> spans;
    std::ifstream in(dtrLog_);
    bool opened = false;
    double down = -1;
    for (std::string event; in >> event;) {
      double at = 0;
      in >> at;
      if (event == "down" && opened) down = at;
      if (event == "up") {
        if (down >= 0) spans.push_back(at - down);
        opened = true;
        down = -1;
      }
    }
    return spans;
  }

 private:
  std::string link_, log_, dtrLog_;
  pid_t pid_ = -1;
};

}  // namespace ravenpost::test

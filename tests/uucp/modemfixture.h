// The fixture of the modem tests: a host with the test modem's fields,
// the serial component, its line and the modem context; a bare port; a
// stored modem host and a run whose sessions are counted.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/config.h"
#include "common/logs.h"
#include "components/comcontrol.h"
#include "testmodemprocess.h"
#include "transportfixture.h"
#include "uucp/modem.h"
#include "line/serialline.h"
#include "uucp/transport.h"
#include "uucp/uucpsession.h"

namespace ravenpost::test {

// A pseudo-terminal with nothing on its far end, made port `port`; the
// master's descriptor (-1 when none could be made).
inline int BarePort(int port, int flags = 0) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | flags);
  if (master < 0) return -1;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ::close(master);
    return -1;
  }
  WriteSetting(kApplication, "Ports", "ComDevice" + std::to_string(port), ::ptsname(master));
  return master;
}

// A host with the test modem's fields, the serial component with its line,
// and the modem context over them.
class ModemLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings().UucpTransferLogg = true;
    host.RemoteUucpName = "beta";
    test::SetModemFields(host);
    host.DialTimeout = 2;
    line.Line = &serial;
    ctx.Com = &com;
    ctx.Line = &line;
    ctx.ShowMessage = [this](const std::string& t) { shown.push_back(t); };
  }
  void TearDown() override { com.Close(); }
  // The uucp.log lines from `from` on.
  std::vector<std::string> LogFrom(std::size_t from) const {
    std::vector<std::string> all = UucpLogLines();
    return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
  }

  // A stored modem host, the only one of the run, called once more on
  // failure. A silent modem costs the whole dial time-out; runs whose
  // modem answers take a long one, which no loaded machine runs out.
  static HostRecord OnlyModemHost(const std::string& name, int dialTimeout = 3) {
    TcpHostSetup s;
    s.Modem = true;
    s.DialTimeout = dialTimeout;
    s.CallRetries = 1;
    s.Setup = s.Remote = name;
    HostRecord h = AddTcpHost(s);
    OnlyThisHostTakesPart(h);
    return h;
  }
  // A silent run without sorting whose sessions, counted, run on the
  // serial line and end with `result`.
  static TransportOptions SerialSessions(int& sessions, SessionResult result) {
    TransportOptions o;
    o.SilentMode = true;
    o.SortMail = false;
    o.Session = [&sessions, result](UucpLine& l, const HostRecord&, UucpStatistics&,
                                    const std::function<void(const std::string&)>&) {
      ++sessions;
      EXPECT_NE(dynamic_cast<SerialLine*>(l.Line), nullptr);
      return result;
    };
    return o;
  }

  bool loop_ = (test::EnsureEventLoop(), true);
  test::TempDir dir;
  test::Installation inst{dir.path()};
  HostRecord host;
  ComControl com;
  SerialLine serial{com};
  UucpLine line;
  ModemContext ctx;
  std::vector<std::string> shown;
};

}  // namespace ravenpost::test

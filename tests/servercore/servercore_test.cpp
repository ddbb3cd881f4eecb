// The server core under a third server's identity, as the next server
// will use it: its start refusals and banner carry that server's name, the
// instance check, the link watch with its reload latch, and the handler
// boundary. A real listener, a real link to a stand-in main program.
#include <gtest/gtest.h>

#include <QTcpServer>

#include "common/config.h"
#include "common/fileio.h"
#include "components/components.h"
#include "installation.h"
#include "servercore/servercore.h"

namespace ravenpost {
namespace {

using test::Installation;

// Starts ServerCore inside the test process under an identity of its own and reads the outcome
// from return values, hooks, the listening port and the log files. The identity borrows the SMTP
// port settings and link item, so SmtpPort in the store and kToSmtpItem steer it, while its
// messages carry the IMAP names. SetUp fills the store first; then the main program's topic must
// be published, or Start refuses.
constexpr ServerIdentity kTestIdentity{
    .name = "IMAP",
    .program = "Testgate",
    .versionNumbers = "9:8:7",
    .comment = "Ravenpost IMAP server",
    .errorProgram = "IMAP server",
    .readBy = kReadBySmtp,
    .linkItem = kToSmtpItem,
    .port = &SettingsValues::SmtpPort,
    .tlsPort = &SettingsValues::SmtpTlsPort,
    .settingsLocation = 701,
    .listenLocation = 702,
    .linkLocation = 703,
    .linkChangeLocation = 704,
    .linkHandler = "Testgate_Link",
};

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The core reads the settings from the store: the test's own folders.
    Store("Application", "InstallDir", inst.dir.path());
    Store("Application", "ClientsDir", Settings().ClientsDir);
    Store("Application", "HostSpoolDir", Settings().HostSpoolDir);
    Store("General", "MachineDomain", "office.example");
    Store("General", "MachineIPAddress", "127.0.0.1");
    // Port 0 lets the system pick a free port, so two cores can listen at the same time.
    Store("Ports", "SmtpPort", "0");
  }
  static void Store(const char* section, const char* name, const std::string& value) {
    WriteSetting(kApplication, section, name, value);
  }
  void PublishMain() {
    ASSERT_EQ(mainTopic.Publish(kMainTopic), 0);
    mainTopic.SetItem(kToSmtpItem, "0");
  }
  // A log not written yet reads as empty, so searching it finds nothing instead of failing.
  std::string Log(const char* name) const {
    return FileExists(inst.Spool(name)) ? ReadFile(inst.Spool(name)) : std::string();
  }
  Installation inst;
  LinkTopic mainTopic;
};

TEST_F(CoreTest, StartRefusalsNameTheServerAndListenNowhere) {
  // Holds its port until the test ends, which makes the second case meet an address in use.
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  const std::string port = std::to_string(taken.serverPort());
  // The order counts: once published for the second case the topic stays, so the case without the
  // main program must come first. The last address is from a block reserved for documentation, so
  // no machine should own it.
  struct Case {
    const char* address;
    std::string port;
    bool mainProgram;
    int number;
    std::string description;
  } cases[] = {
      // First: the main program's topic is never published in this one.
      {"127.0.0.1", "0", false, kErrNoLinkAnswer, "DDE - Cannot connect to ravenpost"},
      {"127.0.0.1", port, true, kErrAddressInUse, "IMAP - Port " + port + ", is already used by another program! "},
      {"192.0.2.77", "0", true, kErrAddressNotAvailable, "IMAP - IP-Address 192.0.2.77, is not found! "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Store("General", "MachineIPAddress", c.address);
    Store("Ports", "SmtpPort", c.port);
    if (c.mainProgram && !mainTopic.Published()) PublishMain();
    ServerCore core(kTestIdentity);
    int ended = -1;
    core.hooks.end = [&](int code) { ended = code; };
    EXPECT_EQ(core.Start("/S"), c.number);
    EXPECT_NE(Log("ravenpost.log")
                  .find(" ; IMAP server ; Main ; " + std::to_string(c.number) + " ; " + c.description +
                        " ; IMAP server will be terminated.\r\n"),
              std::string::npos)
        << Log("ravenpost.log");
    EXPECT_EQ(core.Sockets().ListeningPort(), 0);
    EXPECT_EQ(ended, -1);  // a refused start is no end signal
  }
  // The banner must be missing after all three refusals.
  EXPECT_EQ(Log("events.log").find("Ravenpost started."), std::string::npos) << Log("events.log");
}

TEST_F(CoreTest, BannerCarriesTheIdentityAndTellsASecondCopy) {
  PublishMain();
  ServerCore first(kTestIdentity);
  // Starts as true, so that only a call of the hook can make it false.
  bool firstOther = true;
  first.hooks.beforeListen = [&](bool other) { firstOther = other; };
  ASSERT_EQ(first.Start("/S"), 0);
  EXPECT_FALSE(firstOther);
  EXPECT_NE(first.Sockets().ListeningPort(), 0);
  // The first core is still alive in this scope, which is what the second one detects.
  ServerCore second(kTestIdentity);
  ASSERT_EQ(second.Start("/S"), 0);
  EXPECT_TRUE(second.OtherInstance());
  std::string events = Log("events.log");
  for (const char* line : {"Ravenpost started. (EXE name=Testgate) as instance: False\r\n",
                           "Ravenpost started. (EXE name=Testgate) as instance: True\r\n",
                           "Version (Major/Minor/Revision): 9:8:7\r\n", "Comments: Ravenpost IMAP server\r\n"})
    EXPECT_NE(events.find(line), std::string::npos) << line << events;
}

TEST_F(CoreTest, LinkWatchTakesOneReloadBetweenOtherValuesAndEnds) {
  PublishMain();
  ServerCore core(kTestIdentity);
  int reloads = 0, ended = -1;
  std::vector<MainSignal> seen;
  core.hooks.reloaded = [&] { ++reloads; };
  core.hooks.signal = [&](MainSignal s) { seen.push_back(s); };
  core.hooks.end = [&](int code) { ended = code; };
  ASSERT_EQ(core.Start("/S"), 0);
  // The first 200 reloads, the second is held back by the latch, 000 releases it and the next 200
  // reloads again, which makes two. The last value, -1, arrives as PriorityTaken.
  for (const char* value : {"200", "200", "000", "200", "-1"}) {
    mainTopic.SetItem(kToSmtpItem, value);
    // Gives the watch time to take each value before the next replaces it.
    Pause(0.1);
  }
  ASSERT_TRUE(WaitFor(5, [&] { return seen.size() >= 5; }));
  EXPECT_EQ(reloads, 2);
  EXPECT_EQ(seen.back(), MainSignal::PriorityTaken);
  std::string events = Log("events.log");
  std::size_t first = events.find("IMAP - Reloading registry data.");
  ASSERT_NE(first, std::string::npos) << events;
  // Searching from one past the first hit makes a second reload line necessary.
  EXPECT_NE(events.find("IMAP - Reloading registry data.", first + 1), std::string::npos);
  // The value 100 ends the server, and the end hook gets code 0.
  mainTopic.SetItem(kToSmtpItem, "100");
  EXPECT_TRUE(WaitFor(5, [&] { return ended == 0; }));
}

TEST_F(CoreTest, HandlerBoundaryReportsTheHandlerAndLetsTheCallerGoOn) {
  // No core is started here, so the test itself sets the process-wide values that the log lines
  // depend on.
  Process().ServerEpilogue = true;
  Process().ErrorProgram = "IMAP server";
  EXPECT_TRUE(GuardHandler(710, "Testgate_Receive", [] {}));
  EXPECT_FALSE(GuardHandler(711, "Testgate_Receive", [] { throw FileError(70, "Permission denied"); }));
  // A thrown int carries no error text or number that the report could use, so it is logged as
  // number 5 with the text given as the last argument.
  EXPECT_FALSE(GuardHandler(
      0, "", [] { throw 3; }, "WorkTimer - Unknown error"));
  std::string log = Log("ravenpost.log");
  EXPECT_NE(log.find(" ; IMAP server ; 711 Permission denied Testgate_Receive ; 70 ; Unknown error ; "),
            std::string::npos)
      << log;
  // Location 0 leaves the last one in place.
  EXPECT_NE(log.find(" ; IMAP server ; 711 Invalid procedure call or argument ; 5 ; WorkTimer - Unknown error ; "),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace ravenpost

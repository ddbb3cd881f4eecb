// The allowed-networks setting: its form, the "local" default and the
// addresses a dual-stack listener reports.
#include <gtest/gtest.h>

#include <QNetworkInterface>

#include "installation.h"
#include "smtpd/relay.h"

namespace ravenpost {
namespace {

TEST(AllowedNetworks, SettingFormAndDefault) {
  test::Installation inst;
  std::vector<std::string> unreadable;
  auto networks = ParseNetworks(" 10.0.0.0/8, bogus;192.168.1.7 fd00::/64,,10.0.0.0/33", &unreadable);
  ASSERT_EQ(networks.size(), 3u);
  EXPECT_EQ(networks[0], Network(QHostAddress("10.0.0.0"), 8));
  EXPECT_EQ(networks[1], Network(QHostAddress("192.168.1.7"), 32));
  EXPECT_EQ(networks[2], Network(QHostAddress("fd00::"), 64));
  EXPECT_EQ(unreadable, (std::vector<std::string>{"bogus", "10.0.0.0/33"}));

  AllowedNetworks allowed;
  const struct {
    const char* setting;
    const char* client;
    bool allows;
  } cases[] = {
      {"local", "127.0.0.2", true},
      {"local", "::1", true},
      {"local", "::ffff:127.0.0.1", true},
      {"local", "203.0.113.9", false},
      {"127.0.0.1/32", "127.0.0.2", false},
      {"127.0.0.1/32", "::ffff:127.0.0.1", true},
      {"10.1.0.0/16 local", "10.1.200.3", true},
      {"", "127.0.0.1", false},
      {"nonsense", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.client);
    Settings().SmtpAllowedNetworks = c.setting;
    EXPECT_EQ(allowed.Allows(QHostAddress(c.client)), c.allows);
  }
  // The machine's own loopback addresses are in the default.
  Settings().SmtpAllowedNetworks = "local";
  for (const QHostAddress& own : QNetworkInterface::allAddresses())
    if (own.isLoopback()) {
      EXPECT_TRUE(allowed.Allows(own)) << own.toString().toStdString();
    }
}

// "local" against a made-up set of interfaces: only loopback and the
// private ranges are allowed unnamed; a public network must be named.
TEST(AllowedNetworks, LocalCoversOnlyPrivateInterfaceNetworks) {
  const std::vector<Network> interfaces = {
      QHostAddress::parseSubnet("127.0.0.1/8"),     QHostAddress::parseSubnet("192.168.5.10/24"),
      QHostAddress::parseSubnet("198.51.100.7/24"), QHostAddress::parseSubnet("172.20.1.1/16"),
      QHostAddress::parseSubnet("10.1.2.3/4"),      QHostAddress::parseSubnet("fd12:3456::1/64"),
      QHostAddress::parseSubnet("2001:db8::1/64"),  QHostAddress::parseSubnet("169.254.3.4/16"),
      QHostAddress::parseSubnet("fe80::1/64"),
  };
  const struct {
    const char* setting;
    const char* client;
    bool allows;
  } cases[] = {
      {"local", "127.0.0.9", true},     {"local", "::1", true},
      {"local", "192.168.5.200", true}, {"local", "192.168.6.1", false},   // private, but no interface's network
      {"local", "172.20.200.1", true},  {"local", "198.51.100.9", false},  // a public /24 of an interface
      {"local", "10.9.9.9", false},                                        // a /4 reaches past 10/8
      {"local", "fd12:3456::99", true}, {"local", "2001:db8::99", false},
      {"local", "169.254.3.9", false},  // link-local: the whole wire
      {"local", "fe80::99", false},     {"local 198.51.100.0/24", "198.51.100.9", true},
      {"", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.client);
    QHostAddress client(c.client);
    bool allowed = false;
    for (const Network& n : ParseNetworks(c.setting, nullptr, &interfaces))
      allowed = allowed || client.isInSubnet(n.first, n.second);
    EXPECT_EQ(allowed, c.allows);
  }
}

}  // namespace
}  // namespace ravenpost

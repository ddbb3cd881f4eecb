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
  // Commas, semicolons and blanks all separate entries, and the empty entry between two commas is
  // passed over. A bare IPv4 address means /32; a prefix of 33 bits is reported as unreadable
  // instead of being shortened.
  auto networks = ParseNetworks(" 10.0.0.0/8, bogus;192.168.1.7 fd00::/64,,10.0.0.0/33", &unreadable);
  ASSERT_EQ(networks.size(), 3u);
  EXPECT_EQ(networks[0], Network(QHostAddress("10.0.0.0"), 8));
  EXPECT_EQ(networks[1], Network(QHostAddress("192.168.1.7"), 32));
  EXPECT_EQ(networks[2], Network(QHostAddress("fd00::"), 64));
  EXPECT_EQ(unreadable, (std::vector<std::string>{"bogus", "10.0.0.0/33"}));

  // One object serves all cases while the setting changes under it, so Allows() has to follow the
  // current value. An empty or unreadable setting allows nobody, not even loopback, and an IPv4
  // address in its ::ffff: form matches IPv4 entries.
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
  // The machine's own addresses are in the default.
  Settings().SmtpAllowedNetworks = "local";
  for (const QHostAddress& own : QNetworkInterface::allAddresses())
    EXPECT_TRUE(allowed.Allows(own)) << own.toString().toStdString();
}

}  // namespace
}  // namespace ravenpost

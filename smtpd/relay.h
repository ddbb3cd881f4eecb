// Who may have Dropgate send mail on to remote hosts. Mail for the local
// domains is taken from any client; mail for other domains only from
// clients in the allowed networks (setting SmtpAllowedNetworks), so that
// a stranger who can reach the port cannot use the office's UUCP links.
#pragma once

#include <QHostAddress>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace ravenpost {

// The default: loopback and the networks of the machine's interfaces.
inline constexpr const char* kLocalNetworks = "local";

using Network = std::pair<QHostAddress, int>;  // address and prefix length

// Networks named in the setting's form: CIDR networks ("192.168.1.0/24",
// "fd00::/64", a bare address for itself) and "local", separated by blanks,
// commas or semicolons. What cannot be read goes to `unreadable`.
std::vector<Network> ParseNetworks(const std::string& text, std::vector<std::string>* unreadable);

class AllowedNetworks {
 public:
  // Whether `client` lies in the networks the setting names now. The
  // setting is read again when it changes, the interfaces once a minute.
  bool Allows(const QHostAddress& client);

 private:
  std::string text_;
  std::vector<Network> networks_;
  std::chrono::steady_clock::time_point readAt_{};
  bool read_ = false;
};

// Whether mail for `address` stays on this system: the test internal
// sorting makes (a local domain, or a bare name with a default domain).
bool IsLocalRecipient(const std::string& address);

}  // namespace ravenpost

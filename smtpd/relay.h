// Who may have Dropgate send mail on to remote hosts. Mail for the local
// domains is taken from any client; mail for other domains only from
// clients in the allowed networks (setting SmtpAllowedNetworks), so that
// a stranger who can reach the port cannot use the office's UUCP links.
// Strangers' mail for a local name nobody answers to is refused at once
// rather than bounced later to an address of their choice.
#pragma once

#include <QHostAddress>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace ravenpost {

// The default: loopback and those networks of the machine's interfaces
// that lie in a private range.
inline constexpr const char* kLocalNetworks = "local";

using Network = std::pair<QHostAddress, int>;  // address and prefix length

// The networks of the machine's interface addresses.
std::vector<Network> InterfaceNetworks();
// What "local" stands for, given the interfaces' networks: loopback, and
// each network that lies wholly in 10/8, 172.16/12, 192.168/16 or fc00::/7.
// Public networks, and link-local ones (every interface has one, shared
// with whoever is on that wire), must be named to be allowed.
std::vector<Network> LocalNetworks(const std::vector<Network>& interfaces);

// Networks named in the setting's form: CIDR networks ("192.168.1.0/24",
// "fd00::/64", a bare address for itself) and "local", separated by blanks,
// commas or semicolons. What cannot be read goes to `unreadable`.
// `interfaces` stands in for the machine's (null: InterfaceNetworks()).
std::vector<Network> ParseNetworks(const std::string& text, std::vector<std::string>* unreadable,
                                   const std::vector<Network>* interfaces = nullptr);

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

// Where mail for `address` goes: it stays on this system (the test
// internal sorting makes: a local domain, or a bare name with a default
// domain) for a name delivery knows, or for one it would bounce as
// unknown (delivery's own first decision), or it goes to a remote host.
enum class RecipientPlace { Local, LocalUnknown, Remote };
RecipientPlace PlaceOfRecipient(const std::string& address);

}  // namespace ravenpost

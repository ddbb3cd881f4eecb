// What the three programs say to each other over the signalling link: the
// topics, the items, and the values each side sets, with their texts and
// how a received text is read. The main program publishes one item per
// server; Dropgate publishes one item back. Every value is a number as
// text, and a text that is no known value reads as Other.
#pragma once

#include <string_view>

namespace ravenpost {

// Topics of the system.
inline constexpr const char* kMainTopic = "RavenPost|FrmServer";
inline constexpr const char* kDropgateTopic = "DROPGATE|ServerForm";

// Items: the main program's to each server, Dropgate's to the main program.
inline constexpr const char* kToSmtpItem = "RavenPostToSMTP";
inline constexpr const char* kToPop3Item = "RavenPostToPOP3";
inline constexpr const char* kFromDropgateItem = "DDEtoRavenpost";

// What the main program sets in a server's item.
enum class MainSignal {
  Idle,           // "0": nothing asked
  Reload,         // "200": read the settings again
  ReloadDone,     // "000": back to nothing after a reload, so the next "200" is new
  End,            // "100": end the server
  PriorityTaken,  // "-1": Dropgate's priority message is being handled
  Other,
};
// What Dropgate sets in its item.
enum class ServerSignal {
  Idle,      // "0"
  Priority,  // "1": a priority message was stored; answered by PriorityTaken
  Stored,    // "2": a message was stored, sort soon; older main programs ignore it
  Other,
};

const char* SignalText(MainSignal s);
const char* SignalText(ServerSignal s);
// The value of a received text, by its leading number ("000" reads as Idle,
// the same as "0").
MainSignal ParseMainSignal(std::string_view text);
ServerSignal ParseServerSignal(std::string_view text);

// A server takes one reload between two other values: the main program
// sets "200", pauses and sets "000", and a server that links again in
// between, or hears "200" twice, reads the settings only once.
class ReloadLatch {
 public:
  // True when `s` asks for a reload not yet taken.
  bool Take(MainSignal s) {
    if (s != MainSignal::Reload) {
      taken_ = false;
      return false;
    }
    if (taken_) return false;
    taken_ = true;
    return true;
  }
  // After a new link, whatever the last value was.
  void Reset() { taken_ = false; }

 private:
  bool taken_ = false;
};

}  // namespace ravenpost

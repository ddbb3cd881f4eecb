// The texts of the link's values and the reading of a received text.
#include "components/linkprotocol.h"

#include "common/config.h"

namespace ravenpost {

const char* SignalText(MainSignal s) {
  switch (s) {
    case MainSignal::Idle: return "0";
    case MainSignal::Reload: return "200";
    case MainSignal::ReloadDone: return "000";
    case MainSignal::End: return "100";
    case MainSignal::PriorityTaken: return "-1";
    case MainSignal::Other: break;
  }
  return "";
}

const char* SignalText(ServerSignal s) {
  switch (s) {
    case ServerSignal::Idle: return "0";
    case ServerSignal::Priority: return "1";
    case ServerSignal::Stored: return "2";
    case ServerSignal::Other: break;
  }
  return "";
}

MainSignal ParseMainSignal(std::string_view text) {
  switch (LeadingNumber(text)) {
    case 0: return MainSignal::Idle;
    case 200: return MainSignal::Reload;
    case 100: return MainSignal::End;
    case -1: return MainSignal::PriorityTaken;
    default: return MainSignal::Other;
  }
}

ServerSignal ParseServerSignal(std::string_view text) {
  switch (LeadingNumber(text)) {
    case 0: return ServerSignal::Idle;
    case 1: return ServerSignal::Priority;
    case 2: return ServerSignal::Stored;
    default: return ServerSignal::Other;
  }
}

}  // namespace ravenpost

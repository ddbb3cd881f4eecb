#include "uucp/serialline.h"

#include <chrono>
#include <cstdint>

#include "components/eventpump.h"
#include "uucp/gprotocol.h"

namespace ravenpost {

void CountLineEvent(UucpStatistics& statistics, int code) {
  std::int16_t* counter = nullptr;
  switch (code) {
    case kComEventBreak: counter = &statistics.BreaksReceived; break;
    case kComEventFraming: counter = &statistics.FramingErrors; break;
    case kComEventOverrun: counter = &statistics.OverrunErrors; break;
    case kComEventRxOverflow: counter = &statistics.InBufferOverflows; break;
    case kComEventRxParity: counter = &statistics.ParityErrors; break;
    case kComEventTxFull: counter = &statistics.TxBufferFull; break;
    default: return;
  }
  if (*counter < INT16_MAX) ++*counter;
}

void SerialLine::WaitForInput(double seconds) {
  if (InputWaiting()) return;
  // Before a modem's connect there is no carrier yet: only a carrier that
  // goes away during the wait ends it early, or a device that is gone, so
  // a wait never spins.
  const bool up = Loss() == LineLoss::None;
  WaitFor(seconds, [this, up] {
    return InputWaiting() || (up && Loss() != LineLoss::None) || Gone() || (WakeWhen && WakeWhen());
  });
}

double SerialLine::Seconds() const {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

}  // namespace ravenpost

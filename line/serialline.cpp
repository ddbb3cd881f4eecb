#include "line/serialline.h"

#include <chrono>
#include <cstdint>

#include "components/eventpump.h"

namespace ravenpost {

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

double SerialLine::Seconds() const { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

}  // namespace ravenpost

// The serial byte line: the serial component (`ComControl`) behind the
// ByteLine interface. A dropped carrier or a hung-up device is a lost line;
// every wait blocks in the event loop until input, carrier loss, the extra
// wake condition (the run's cancel) or the deadline.
#pragma once

#include <functional>

#include "components/comcontrol.h"
#include "line/byteline.h"

namespace ravenpost {

class SerialLine : public ByteLine {
 public:
  explicit SerialLine(ComControl& com) : com_(com) {}

  ComControl& Com() { return com_; }
  // Extra condition that ends every wait early (the run's cancel flag).
  std::function<bool()> WakeWhen;

  void Write(std::string_view bytes) override { com_.Write(bytes); }
  std::string TakeInput() override { return com_.ReadAll(); }
  bool InputWaiting() const override { return com_.WaitingCount() > 0; }
  void WaitForInput(double seconds) override;
  void DiscardInput() override { com_.DiscardInput(); }
  LineLoss Loss() const override { return com_.CarrierPresent() ? LineLoss::None : LineLoss::CarrierLost; }
  bool Gone() const override { return com_.HungUp() || !com_.IsOpen(); }
  double Seconds() const override;

 private:
  ComControl& com_;
};

}  // namespace ravenpost

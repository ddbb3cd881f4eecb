// An in-memory ByteLine on simulated time, with a fake peer: bytes it sends
// at given times and answers it gives when the script has written a text.
// Waiting advances the clock to the next delivery or by the time asked, so
// a test of a ten-second WAITFOR takes no real time; the waits are counted
// so tests can see that a silent peer costs only a few wake-ups.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "line/byteline.h"

namespace ravenpost::test {

class FakeLine : public ByteLine {
 public:
  struct Delivery {
    double At;
    std::string Bytes;
  };
  struct Answer {
    std::string Trigger;  // once the script has written this...
    std::string Reply;    // ...the peer sends this
    double After = 0.1;
    bool Used = false;
  };

  void SendAt(double at, std::string bytes) { deliveries_.push_back({at, std::move(bytes)}); }
  void AnswerTo(std::string trigger, std::string reply, double after = 0.1) {
    answers_.push_back({std::move(trigger), std::move(reply), after});
  }

  void Write(std::string_view bytes) override {
    written += bytes;
    for (Answer& answer : answers_) {
      if (!answer.Used && written.find(answer.Trigger) != std::string::npos) {
        answer.Used = true;
        SendAt(now + answer.After, answer.Reply);
      }
    }
  }
  std::string TakeInput() override {
    std::string out;
    out.swap(input_);
    return out;
  }
  bool InputWaiting() const override { return !input_.empty(); }
  void WaitForInput(double seconds) override {
    ++waits;
    if (seconds < 0) seconds = 0;
    if (OnWait) OnWait(*this);
    if (!input_.empty() || closed) return;
    double until = now + seconds;
    double next = until;
    for (const Delivery& d : deliveries_) next = std::min(next, std::max(d.At, now));
    now = next;
    Deliver();
  }
  LineLoss Loss() const override {
    if (tcp) return closed ? LineLoss::RemoteClosed : LineLoss::None;
    return carrier ? LineLoss::None : LineLoss::CarrierLost;
  }
  double Seconds() const override { return now; }

  double now = 0;
  bool tcp = true;
  bool closed = false;
  bool carrier = true;
  long waits = 0;
  std::string written;
  std::function<void(FakeLine&)> OnWait;  // a "Cancel button" or a hang-up

 private:
  void Deliver() {
    for (auto it = deliveries_.begin(); it != deliveries_.end();) {
      if (it->At <= now) {
        input_ += it->Bytes;
        it = deliveries_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::vector<Delivery> deliveries_;
  std::vector<Answer> answers_;
  std::string input_;
};

}  // namespace ravenpost::test

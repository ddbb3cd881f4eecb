// Test doubles of the byte line, both on simulated time so protocol timers
// run without real waiting:
//  - ScriptedLine: one endpoint; the test delivers bytes (now or later) and
//    can answer each write from a hook.
//  - LinePair: two endpoints on two threads joined by an in-memory line
//    whose writes pass a fault hook (drop, duplicate, corrupt, split).
//    Time only moves on when every endpoint is blocked in WaitForInput; past
//    the time limit the line reports itself closed so a stuck test ends.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "line/byteline.h"

namespace ravenpost::test {

class ScriptedLine : public ByteLine {
 public:
  void Write(std::string_view bytes) override {
    written += bytes;
    writes.emplace_back(bytes);
    if (OnWrite) OnWrite(std::string(bytes));
  }
  std::string TakeInput() override { return std::exchange(input_, {}); }
  bool InputWaiting() const override { return !input_.empty(); }
  void WaitForInput(double seconds) override {
    if (!input_.empty()) return;
    const double deadline = now_ + seconds;
    auto next = std::min_element(pending_.begin(), pending_.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
    if (next != pending_.end() && next->first <= deadline) {
      now_ = std::max(now_, next->first);
      input_ += next->second;
      pending_.erase(next);
    } else {
      now_ = deadline;
    }
  }
  LineLoss Loss() const override {
    if (Tcp) return SocketClosed ? LineLoss::RemoteClosed : LineLoss::None;
    return Carrier ? LineLoss::None : LineLoss::CarrierLost;
  }
  double Seconds() const override { return now_; }

  // Bytes that arrive `delay` seconds from now (at once for 0).
  void Deliver(std::string bytes, double delay = 0) {
    if (delay <= 0) {
      input_ += bytes;
    } else {
      pending_.emplace_back(now_ + delay, std::move(bytes));
    }
  }

  std::function<void(const std::string&)> OnWrite;
  std::string written;
  std::vector<std::string> writes;
  bool Tcp = true;
  bool SocketClosed = false;
  bool Carrier = true;

 private:
  double now_ = 1000;
  std::string input_;
  std::vector<std::pair<double, std::string>> pending_;
};

// What a fault hook makes of one write: pieces delivered after a delay.
struct Chunk {
  double Delay = 0;
  std::string Bytes;
};
using FaultHook = std::function<std::vector<Chunk>(int writeIndex, const std::string& bytes)>;

class LinePair {
 public:
  explicit LinePair(double timeLimit = 1e6) : limit_(timeLimit), ends_{End(*this, 0), End(*this, 1)} {}

  ByteLine& Side(int side) { return ends_[side]; }
  void SetFaults(int fromSide, FaultHook hook) { faults_[fromSide] = std::move(hook); }
  bool Expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

  // Runs both endpoints, each on its own thread, until both return.
  void Run(const std::function<void()>& side0, const std::function<void()>& side1) {
    auto run = [this](const std::function<void()>& body, int side) {
      body();
      std::lock_guard lock(mutex_);
      active_[side] = false;
      changed_.notify_all();
    };
    std::thread other(run, std::cref(side1), 1);
    run(side0, 0);
    other.join();
  }

 private:
  struct Pending {
    double At;
    int To;
    std::string Bytes;
  };

  class End : public ByteLine {
   public:
    End(LinePair& pair, int side) : pair_(&pair), side_(side) {}
    void Write(std::string_view bytes) override { pair_->Write(side_, std::string(bytes)); }
    std::string TakeInput() override {
      std::lock_guard lock(pair_->mutex_);
      return std::exchange(pair_->inbox_[side_], {});
    }
    bool InputWaiting() const override {
      std::lock_guard lock(pair_->mutex_);
      return !pair_->inbox_[side_].empty();
    }
    void WaitForInput(double seconds) override { pair_->Wait(side_, seconds); }
    LineLoss Loss() const override {
      std::lock_guard lock(pair_->mutex_);
      return pair_->expired_ ? LineLoss::RemoteClosed : LineLoss::None;
    }
    double Seconds() const override {
      std::lock_guard lock(pair_->mutex_);
      return pair_->now_;
    }

   private:
    LinePair* pair_;
    int side_;
  };

  void Write(int from, std::string bytes) {
    std::lock_guard lock(mutex_);
    const int to = 1 - from;
    std::vector<Chunk> chunks;
    if (faults_[from]) {
      chunks = faults_[from](writes_[from]++, bytes);
    } else {
      chunks.push_back({0, std::move(bytes)});
    }
    // A line keeps its order: nothing overtakes a delayed piece.
    for (Chunk& chunk : chunks) {
      const double at = std::max(now_ + chunk.Delay, lastAt_[to]);
      if (at <= now_) {
        inbox_[to] += chunk.Bytes;
        waiting_[to] = false;
      } else {
        pending_.push_back({at, to, std::move(chunk.Bytes)});
        lastAt_[to] = at;
      }
    }
    changed_.notify_all();
  }

  void Wait(int side, double seconds) {
    std::unique_lock lock(mutex_);
    const double deadline = now_ + seconds;
    wake_[side] = deadline;
    waiting_[side] = true;
    while (inbox_[side].empty() && now_ < deadline && !expired_) {
      if (EveryoneWaits()) {
        Advance();
      } else {
        changed_.wait(lock);
      }
    }
    waiting_[side] = false;
  }

  bool EveryoneWaits() const {
    for (int side = 0; side < 2; ++side) {
      if (active_[side] && !waiting_[side]) return false;
    }
    return true;
  }

  // Moves the clock to the next wake-up or delivery.
  void Advance() {
    double next = std::numeric_limits<double>::infinity();
    for (int side = 0; side < 2; ++side) {
      if (active_[side] && waiting_[side]) next = std::min(next, wake_[side]);
    }
    for (const Pending& p : pending_) next = std::min(next, p.At);
    now_ = std::max(now_, next);
    if (now_ > limit_) expired_ = true;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->At <= now_) {
        inbox_[it->To] += it->Bytes;
        waiting_[it->To] = false;
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    for (int side = 0; side < 2; ++side) {
      if (wake_[side] <= now_) waiting_[side] = false;
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  double now_ = 1000;
  double limit_;
  bool expired_ = false;
  bool active_[2] = {true, true};
  bool waiting_[2] = {false, false};
  double wake_[2] = {0, 0};
  double lastAt_[2] = {0, 0};
  int writes_[2] = {0, 0};
  std::string inbox_[2];
  std::vector<Pending> pending_;
  FaultHook faults_[2];
  End ends_[2];
};

}  // namespace ravenpost::test

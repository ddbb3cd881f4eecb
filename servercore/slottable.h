// The servers' table of session slots, indexed like the socket array's
// elements: slot 0 is the listener's and never holds a session, slots 1
// to Sessions() do. Each server's slot type derives from SessionSlot and
// adds what its protocol keeps per session. An index outside the table is
// never in use, so a late event for a slot gone does no harm.
#pragma once

#include <cstdint>
#include <vector>

namespace ravenpost {

// `SlotState`: free, a session in it, or closed and waiting to be freed
// (Pickgate keeps a closed slot a moment so late events find no session).
enum class SlotState : std::int16_t { Free = 0, InUse = -1, Closing = 1 };

struct SessionSlot {
  SlotState state = SlotState::Free;
};

template <typename Slot>
class SlotTable {
 public:
  explicit SlotTable(int sessions = 0) { Reset(sessions); }

  // Every slot free again (their sessions are destroyed).
  void Reset(int sessions) {
    slots_.clear();
    slots_.resize(static_cast<std::size_t>(sessions > 0 ? sessions : 0) + 1);
  }
  int Sessions() const { return static_cast<int>(slots_.size()) - 1; }
  bool Valid(int slot) const { return slot > 0 && slot < static_cast<int>(slots_.size()); }
  bool InUse(int slot) const { return Valid(slot) && slots_[slot].state == SlotState::InUse; }
  // The lowest session slot in `state`; 0 when none is.
  int First(SlotState state) const {
    for (int slot = 1; slot < static_cast<int>(slots_.size()); ++slot)
      if (slots_[slot].state == state) return slot;
    return 0;
  }
  // The slots not free: what the window shows as sessions in use.
  int Taken() const {
    int taken = 0;
    for (int slot = 1; slot < static_cast<int>(slots_.size()); ++slot) taken += slots_[slot].state != SlotState::Free;
    return taken;
  }
  Slot& operator[](int slot) { return slots_[static_cast<std::size_t>(slot)]; }
  const Slot& operator[](int slot) const { return slots_[static_cast<std::size_t>(slot)]; }

 private:
  std::vector<Slot> slots_;
};

}  // namespace ravenpost

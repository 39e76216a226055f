#pragma once

#include <array>
#include <cstdint>

#include "selection/port_codes.h"

namespace selection {

// State of one channel button. SLOT_DISABLED is only ever shown on a button (its receiver is
// under manual control); the table itself stores SLOT_FREE or SLOT_SELECTED.
enum SlotState : std::int32_t {
  SLOT_DISABLED = 0,
  SLOT_FREE = 1,
  SLOT_SELECTED = 2,
};

inline constexpr int CHANNELS_PER_RECEIVER = 6;
inline constexpr int SLOT_COUNT = 12;

// First slot of a receiver: RX1 owns slots 0..5, RX2 slots 6..11, channel 1 first.
constexpr int FirstSlotOf(int receiver) {
  return (receiver - 1) * CHANNELS_PER_RECEIVER;
}

// The operator's channel choice for both receivers. At most one slot per receiver is selected.
// Whether a receiver is under remote control is not kept here: the caller passes it in.
class SlotTable {
 public:
  // Makes all twelve slots free.
  void Reset();

  // A click on `slot` of `receiver`: a free slot becomes the receiver's only selected slot, a
  // selected slot becomes free. The other receiver's slots are never touched. A slot outside the
  // receiver's range is ignored.
  void ClickSlot(int receiver, int slot);

  // Position 0..5 (channel 1..6) of the receiver's selected slot, or -1 when it has none.
  int FindSelectedSlot(int receiver) const;

  // The code the receiver must be given after an action: manual when remote control is off,
  // otherwise its selected channel, or no selection.
  ReceiverCode Decide(int receiver, bool remote) const;

  std::int32_t operator[](int slot) const { return m_slots.at(static_cast<std::size_t>(slot)); }

 private:
  static bool Owns(int receiver, int slot);

  std::array<std::int32_t, SLOT_COUNT> m_slots{SLOT_FREE, SLOT_FREE, SLOT_FREE, SLOT_FREE,
                                               SLOT_FREE, SLOT_FREE, SLOT_FREE, SLOT_FREE,
                                               SLOT_FREE, SLOT_FREE, SLOT_FREE, SLOT_FREE};
};

}  // namespace selection

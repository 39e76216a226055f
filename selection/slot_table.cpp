/*
 * Stores the channel choice of both receivers in one array and turns a receiver's part of it into
 * a line code. Clicks keep at most one slot selected per receiver, which lets the search stop at
 * the first slot that is not free.
 */
#include "selection/slot_table.h"

#include "selection/receiver.h"

namespace selection {

void SlotTable::Reset() {
  m_slots.fill(SLOT_FREE);
}

bool SlotTable::Owns(int receiver, int slot) {
  return IsReceiver(receiver) && slot >= FirstSlotOf(receiver) &&
         slot < FirstSlotOf(receiver) + CHANNELS_PER_RECEIVER;
}

void SlotTable::ClickSlot(int receiver, int slot) {
  if (!Owns(receiver, slot)) {
    return;
  }
  auto& clicked = m_slots[static_cast<std::size_t>(slot)];
  // All six slots are freed before this one is marked; `clicked` refers into the same array, so
  // the reverse order would erase the new selection.
  if (clicked == SLOT_FREE) {
    for (int position = 0; position < CHANNELS_PER_RECEIVER; ++position) {
      const int slotOfChannel = FirstSlotOf(receiver) + position;
      m_slots[static_cast<std::size_t>(slotOfChannel)] = SLOT_FREE;
    }
    clicked = SLOT_SELECTED;
  } else {
    clicked = SLOT_FREE;
  }
}

int SlotTable::FindSelectedSlot(int receiver) const {
  if (!IsReceiver(receiver)) {
    return -1;
  }
  for (int position = 0; position < CHANNELS_PER_RECEIVER; ++position) {
    const int slotOfChannel = FirstSlotOf(receiver) + position;
    if (m_slots[static_cast<std::size_t>(slotOfChannel)] != SLOT_FREE) {
      return position;
    }
  }
  return -1;
}

ReceiverCode SlotTable::Decide(int receiver, bool remote) const {
  if (!remote) {
    return RX_MANUAL;
  }
  const int position = FindSelectedSlot(receiver);
  // Position 2 gives RX_CH1 + 2, which is RX_CH3.
  return position >= 0 ? static_cast<ReceiverCode>(RX_CH1 + position) : RX_NO_SELECT;
}

}  // namespace selection

/*
 * Holds the two receivers' control state and keeps the port image in step with it. The operations
 * that choose or drop a channel edit a copy of the slot table, then hand it to one common step.
 * That step compares the copy with the stored state and, only on a difference, replaces the
 * control flag, the slots and the image together.
 */
#include "selection/receivers.h"

#include "selection/receiver.h"

namespace selection {

namespace {

std::size_t IndexOf(int receiver) {
  return static_cast<std::size_t>(receiver - 1);
}

}  // namespace

Receivers::Receivers(std::uint8_t lines) : m_image(ReceiverLines(lines)) {
  m_slots.Reset();
  for (const int receiver : {1, 2}) {
    const ReceiverCode code = CodeOnLines(lines, receiver);
    m_remote[IndexOf(receiver)] = code != RX_MANUAL;
    // Manual and no-select codes name no channel, so the receiver then starts with none chosen.
    if (code >= RX_CH1 && code <= RX_CH6) {
      m_slots.ClickSlot(receiver, FirstSlotOf(receiver) + (code - RX_CH1));
    }
  }
}

bool Receivers::Remote(int receiver) const {
  return IsReceiver(receiver) && m_remote[IndexOf(receiver)];
}

int Receivers::Channel(int receiver) const {
  return m_slots.FindSelectedSlot(receiver) + 1;
}

bool Receivers::Apply(int receiver, bool remote, const SlotTable& slots) {
  if (!IsReceiver(receiver)) {
    return false;
  }
  // Comparing this receiver's selection is enough, since callers alter only its slots in the copy.
  const bool changed = remote != m_remote[IndexOf(receiver)] ||
                       slots.FindSelectedSlot(receiver) != m_slots.FindSelectedSlot(receiver);
  if (changed) {
    m_remote[IndexOf(receiver)] = remote;
    m_slots = slots;
    m_image = ApplyReceiverCode(m_image, receiver, m_slots.Decide(receiver, remote));
  }
  return changed;
}

bool Receivers::SetRemote(int receiver, bool remote) {
  return Apply(receiver, remote, m_slots);
}

bool Receivers::ClickSlot(int receiver, int slot) {
  if (!Remote(receiver)) {
    return false;
  }
  // The click goes to a copy, so the comparison still sees the old selection.
  SlotTable slots = m_slots;
  slots.ClickSlot(receiver, slot);
  return Apply(receiver, true, slots);
}

bool Receivers::SetRxManual(int receiver) {
  return Apply(receiver, false, m_slots);
}

bool Receivers::SetRxNoSelect(int receiver) {
  SlotTable slots = m_slots;
  const int selected = slots.FindSelectedSlot(receiver);
  if (selected >= 0) {
    slots.ClickSlot(receiver, FirstSlotOf(receiver) + selected);
  }
  return Apply(receiver, true, slots);
}

bool Receivers::SetRxChannel(int receiver, int channel) {
  if (channel < 1 || channel > CHANNELS_PER_RECEIVER) {
    return false;
  }
  SlotTable slots = m_slots;
  // A click toggles, so clicking the channel already selected would free it.
  if (slots.FindSelectedSlot(receiver) != channel - 1) {
    slots.ClickSlot(receiver, FirstSlotOf(receiver) + channel - 1);
  }
  return Apply(receiver, true, slots);
}

}  // namespace selection

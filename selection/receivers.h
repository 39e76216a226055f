#pragma once

#include <array>
#include <cstdint>

#include "selection/port_codes.h"
#include "selection/slot_table.h"

namespace selection {

// Both receivers as the operator set them: for each, remote or manual control and the channel
// chosen, and the port image that puts this on the selector's lines. Clicks and scripts change
// it through the same calls; each returns whether anything changed, and a change is exactly one
// new image.
class Receivers {
 public:
  // The state the selector's lines carry, as read at start-up (0x00: both manual).
  explicit Receivers(std::uint8_t lines = 0x00);

  bool Remote(int receiver) const;
  // The channel chosen, 1..6, or 0 for none. Under manual control it is the channel that remote
  // control brings back.
  int Channel(int receiver) const;
  // Remote control with the channel chosen, or manual control: the remote toggle.
  bool SetRemote(int receiver, bool remote);
  // A click on a channel button: the selection rule, under remote control only.
  bool ClickSlot(int receiver, int slot);

  // The states the port commands name, whatever the state before.
  // Manual control; the channel chosen is kept for when remote control returns.
  bool SetRxManual(int receiver);
  // Remote control with no channel connected.
  bool SetRxNoSelect(int receiver);
  // Remote control on `channel`, 1..6.
  bool SetRxChannel(int receiver, int channel);

  const SlotTable& Slots() const { return m_slots; }
  // Image of the eight data lines; bit i drives line Di.
  std::uint8_t PortImage() const { return m_image; }

 private:
  // Sets the receiver's state and composes the image; false when nothing changed.
  bool Apply(int receiver, bool remote, const SlotTable& slots);

  SlotTable m_slots;
  std::array<bool, 2> m_remote{};
  std::uint8_t m_image = 0x00;
};

}  // namespace selection

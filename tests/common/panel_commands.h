#pragma once

#include <cstdint>

#include "device/selector_port.h"
#include "selection/receivers.h"

namespace testing_support {

// The port driven as the panel drives it: each change goes to the receivers' state, which
// composes the new image, and the port writes that image. A change the receivers refuse (an
// unknown receiver or channel, or one that changes nothing) hands nothing over.
class PanelCommands {
 public:
  // The receivers start from the image the port holds, as the panel starts after the scan.
  explicit PanelCommands(device::SelectorPort& port) : PanelCommands(port, port.OutputByte()) {}
  // The receivers start as `image` says, as after earlier changes; nothing is written.
  PanelCommands(device::SelectorPort& port, std::uint8_t image)
      : m_port(port), m_receivers(image) {}

  bool SetRxManual(int receiver) { return Write(m_receivers.SetRxManual(receiver)); }
  bool SetRxNoSelect(int receiver) { return Write(m_receivers.SetRxNoSelect(receiver)); }
  // `channel` 1..6.
  bool SetRxChannel(int receiver, int channel) {
    return Write(m_receivers.SetRxChannel(receiver, channel));
  }

  std::uint8_t Image() const { return m_receivers.PortImage(); }

 private:
  // True only when the change was taken and its image reached the chip.
  bool Write(bool changed) {
    return changed && m_port.WriteImage(m_receivers.PortImage()) == device::PortResult::Written;
  }

  device::SelectorPort& m_port;
  selection::Receivers m_receivers;
};

}  // namespace testing_support

#pragma once

#include <chrono>

namespace device {

// Whether a chip still answers. One that let a control transfer run out of time is silent from
// then on, until it leaves the bus: asking it again would only cost another timeout, and every
// attempt to take the selector back would pay it again. Shared by the bus's record of the chip
// and the chip while it is open.
class ChipHealth {
 public:
  explicit ChipHealth(std::chrono::milliseconds usbTimeout) : m_usbTimeout(usbTimeout) {}

  bool Silent() const { return m_silent; }
  void MarkSilent() { m_silent = true; }

  // libftdi tells no reason for a failure; one that came only after the whole timeout had
  // passed since `start` was a transfer the chip never answered.
  void NoteFailureSince(std::chrono::steady_clock::time_point start) {
    if (std::chrono::steady_clock::now() - start >= m_usbTimeout) {
      m_silent = true;
    }
  }

 private:
  std::chrono::milliseconds m_usbTimeout;
  bool m_silent = false;
};

}  // namespace device

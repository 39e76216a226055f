#pragma once

#include <chrono>

namespace device::libftdi {

// Whether a chip still answers. One that let a control transfer run out of time is silent from
// then on, until it leaves the bus: asking it again would only cost another timeout, and every
// attempt to take the selector back would pay it again. Shared by the bus's record of the chip
// and the chip while it is open.
class ChipHealth {
 public:
  explicit ChipHealth(std::chrono::milliseconds usbTimeout) : m_usbTimeout(usbTimeout) {}

  bool Silent() const { return m_silent; }
  void MarkSilent() { m_silent = true; }

  // Runs one libftdi call on the chip, which returns a negative number when it fails; true when
  // it succeeded. libftdi tells no reason for a failure: one that came only after the whole
  // timeout had passed was a transfer the chip never answered, and leaves it silent.
  template <typename Call>
  bool Try(Call call) {
    const auto start = std::chrono::steady_clock::now();
    if (call() >= 0) {
      return true;
    }
    if (std::chrono::steady_clock::now() - start >= m_usbTimeout) {
      m_silent = true;
    }
    return false;
  }

 private:
  std::chrono::milliseconds m_usbTimeout;
  bool m_silent = false;
};

}  // namespace device::libftdi

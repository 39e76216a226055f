#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "device/chip_identity.h"
#include "device/usb_bus.h"

namespace device {

// The selector as the panel drives it: owns the USB bus, the open chip whose lines drive the
// selector, and the image of those lines. Every call makes its USB calls at once, on the
// caller's thread; SelectorLink is the one caller in the program and keeps it on a thread of
// its own. Each test builds its own.
class SelectorPort {
 public:
  explicit SelectorPort(std::unique_ptr<UsbBus> bus);

  SelectorPort(const SelectorPort&) = delete;
  SelectorPort& operator=(const SelectorPort&) = delete;

  // The start-up scan, run once: prints a diagnostic report of the attached FTDI chips to
  // `report`, opens every FT232R, puts its eight data lines into asynchronous bit-bang output
  // mode, and returns whether at least one FT232R was set up. The last one set up is driven: its
  // lines are read, and the port image starts as what the receivers' six lines carry (0x00 when
  // they cannot be read). Every other chip opened is given back. Nothing is written.
  bool InitDevice(std::FILE* report = stdout);

  // Writes the whole image, one byte, to the driven chip, and keeps it as the port image. True
  // only when exactly that byte reached it. The image is kept even when the write fails, so the
  // next good write carries it. A failed write takes the link down: from then on WriteImage only
  // keeps the image, and returns false at once, until Reconnect succeeds.
  bool WriteImage(std::uint8_t image);

  // Whether the driven chip is known to take writes.
  bool IsLinkUp() const { return m_chip != nullptr; }
  // Whether the scan found a chip to drive; a port that never had one has nothing to take back.
  bool HasSelector() const { return m_identity.has_value(); }

  // The newest image handed over since the last one the port was given, if any.
  using NewestImage = std::function<std::optional<std::uint8_t>()>;

  // Takes the selector back after the link went down: opens the same chip again (see
  // ChipIdentity), sets it up as at start-up and writes the current image. `newest` is asked
  // right before that write, so the chip comes back to the newest image there is, not to one
  // handed over before it. False while it is not attached or does not answer.
  bool Reconnect(const NewestImage& newest = {});

  // Takes in what the bus reported. A selector pulled out takes the link down.
  struct BusChange {
    bool selectorLeft = false;
    bool ft232rArrived = false;
  };
  BusChange TakeBusNews();

  // Image of the eight data lines last composed; bit i drives line Di.
  std::uint8_t OutputByte() const { return m_outputByte; }
  UsbBus& Bus() { return *m_bus; }

 private:
  std::unique_ptr<UsbBus> m_bus;
  std::unique_ptr<OpenChip> m_chip;  // null while the link is down
  std::optional<ChipIdentity> m_identity;
  std::uint8_t m_outputByte = 0x00;
};

}  // namespace device

#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/chip_identity.h"
#include "device/usb_bus.h"

namespace device {

// What a call on the port did to the link to the selector.
enum class PortResult {
  Written,    // the image reached the chip
  Kept,       // no chip is driven: the image is kept, to be written when one is
  WentDown,   // the driven chip stopped taking writes, or left: the link is down from now on
  CameBack,   // the selector was taken back and carries the current image
  Taken,      // the chosen selector, absent until now, was set up; nothing was written to it
  StillDown,  // there is no selector to take yet, or it does not answer
  Unchanged,  // nothing happened to the driven chip
};

// The selector as the panel drives it: owns the USB bus, the open chip whose lines drive the
// selector, and the image of those lines. Every call makes its USB calls at once, on the
// caller's thread; SelectorLink is the one caller in the program and keeps it on a thread of
// its own. Each test builds its own.
class SelectorPort {
 public:
  // `choice` says which FT232R may be driven; no other chip is ever opened.
  explicit SelectorPort(std::unique_ptr<UsbBus> bus, ChipChoice choice = {});

  SelectorPort(const SelectorPort&) = delete;
  SelectorPort& operator=(const SelectorPort&) = delete;

  // The start-up scan, run once: prints a diagnostic report of the attached FTDI chips to
  // `report`, opens every FT232R the choice allows, puts its eight data lines into asynchronous
  // bit-bang output mode, and returns whether at least one was set up. The last one set up is
  // driven: its lines are read, and the port image starts as what the receivers' six lines carry
  // (0x00 when they cannot be read). Every other chip opened is given back. Nothing is written.
  bool InitDevice(std::FILE* report = stdout);

  // Writes the whole image, one byte, to the driven chip, and keeps it as the port image:
  // Written only when exactly that byte reached it. The image is kept even when the write fails,
  // so the next good write carries it. A failed write takes the link down (WentDown): from then
  // on WriteImage only keeps the image and returns Kept at once, until the selector is back.
  PortResult WriteImage(std::uint8_t image);

  // Whether the driven chip is known to take writes.
  bool IsLinkUp() const { return m_chip != nullptr; }

  // The newest image handed over since the last one the port was given, if any.
  using NewestImage = std::function<std::optional<std::uint8_t>()>;

  // Takes the selector back after the link went down: opens the same chip again (see
  // ChipIdentity), sets it up as at start-up and writes the current image. `newest` is asked
  // right before that write, so the chip comes back to the newest image there is, not to one
  // handed over before it. CameBack, or StillDown while it is not attached or does not answer.
  PortResult Reconnect(const NewestImage& newest = {});

  // With a serial number chosen and no selector found yet: takes the chosen FT232R as the scan
  // would (the last one in bus order that sets up), puts it into bit-bang mode and starts the
  // port image from its lines, writing nothing. Taken, or StillDown while it is not there or
  // does not answer. Without a serial number chosen it never takes a chip.
  PortResult TakeChosen();

  // Takes in what the bus reported. A selector pulled out takes the link down (WentDown);
  // anything else leaves it Unchanged. An FT232R plugged in while the link is up has the bus
  // listed, so that a twin of the selector is known before the selector may leave.
  struct BusChange {
    PortResult link = PortResult::Unchanged;
    bool ft232rArrived = false;
  };
  BusChange TakeBusNews();

  // Lines for the report: each chip with the selector's serial number that was found not to be
  // the selector, which chip and why it is left alone (see ChipIdentity).
  std::vector<std::string> TakeLeftAlone();

  // Image of the eight data lines last composed; bit i drives line Di.
  std::uint8_t OutputByte() const { return m_outputByte; }
  UsbBus& Bus() { return *m_bus; }

 private:
  // Starts the image from what the driven chip's lines carry.
  void ReadBackLines();

  std::unique_ptr<UsbBus> m_bus;
  ChipChoice m_choice;
  std::unique_ptr<OpenChip> m_chip;  // null while no chip takes writes
  std::optional<ChipIdentity> m_identity;
  std::uint8_t m_outputByte = 0x00;
};

}  // namespace device

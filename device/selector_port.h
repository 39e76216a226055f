#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "device/ftdi_library.h"

namespace device {

// The link to the selector: owns the USB library, the handle of the chip that drives the
// selector's lines, and the image of those lines. Everything the panel does to the selector goes
// through one of these; each test builds its own.
class SelectorPort {
 public:
  explicit SelectorPort(std::unique_ptr<FtdiLibrary> library);

  SelectorPort(const SelectorPort&) = delete;
  SelectorPort& operator=(const SelectorPort&) = delete;

  // The start-up scan, run once: prints a diagnostic report of the attached FTDI chips to
  // `report`, opens every FT232R, puts its eight data lines into asynchronous bit-bang output
  // mode, and returns whether at least one FT232R was set up. The last one set up is driven: its
  // lines are read, and the port image starts as what the receivers' six lines carry (0x00 when
  // they cannot be read). Nothing is written.
  bool InitDevice(std::FILE* report = stdout);

  // Each command merges the receiver's new code into the port image and writes the whole image,
  // one byte, to the driven chip. True only when the library reported success and exactly one
  // byte was written. The image keeps the new lines even when the write fails, so the next good
  // write of either receiver carries them. A failed write takes the link down: from then on the
  // commands only update the image, and return false at once, until Reconnect succeeds.

  // Receiver back to the selector's own (manual) control.
  bool SetRxManual(int receiver);
  // Remote control with no channel connected.
  bool SetRxNoSelect(int receiver);
  // Remote control on the channel at position 0..5 (channel 1..6).
  bool SetRxChannel(int receiver, int position);

  // Whether the driven chip is known to take writes.
  bool IsLinkUp() const { return m_linkUp; }

  // Taking the selector back after the link went down. Reconnect opens the same chip again (the
  // same serial number, or the same USB location when it has none), sets it up as at start-up
  // and writes `image` to it. It blocks for up to a few USB timeouts, so it is meant for a thread
  // of its own; nothing else may use the port meanwhile except the commands, which make no USB
  // call while the link is down. After it succeeded, FinishReconnect on the owning thread brings
  // the link up and writes the image again if a command changed it meanwhile.
  bool Reconnect(std::uint8_t image);
  bool FinishReconnect(std::uint8_t writtenImage);

  // Bus events, on the owning thread: descriptors to watch for readability (empty when the USB
  // library cannot report events), and what to do when one is ready. A selector pulled out
  // takes the link down at once (selectorLeft); ft232rArrived tells that an FT232R, perhaps
  // the selector, was plugged in.
  std::vector<int> BusEventDescriptors();
  struct BusNews {
    bool selectorLeft = false;
    bool ft232rArrived = false;
  };
  BusNews HandleBusEvents();

  // Image of the eight data lines last composed; bit i drives line Di.
  std::uint8_t OutputByte() const { return m_outputByte; }
  // 0 before the scan; INVALID_DEVICE_HANDLE when the scan set up no chip.
  DeviceHandle Handle() const { return m_deviceHandle; }
  FtdiLibrary& Library() { return *m_library; }

 private:
  bool WritePortImage(int receiver, int codeIndex);
  // Writes the image as it is; a failure takes the link down.
  bool WriteImage();

  std::unique_ptr<FtdiLibrary> m_library;
  DeviceHandle m_deviceHandle = 0;
  std::uint8_t m_outputByte = 0x00;
  bool m_linkUp = false;
};

}  // namespace device

#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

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
  // mode, and returns whether at least one FT232R was set up. The last one set up is driven.
  bool InitDevice(std::FILE* report = stdout);

  // Each command merges the receiver's new code into the port image and writes the whole image,
  // one byte, to the driven chip. True only when the library reported success and exactly one
  // byte was written. The image keeps the new lines even when the write fails, so the next good
  // write of either receiver carries them.

  // Receiver back to the selector's own (manual) control.
  bool SetRxManual(int receiver);
  // Remote control with no channel connected.
  bool SetRxNoSelect(int receiver);
  // Remote control on the channel at position 0..5 (channel 1..6).
  bool SetRxChannel(int receiver, int position);

  // Image of the eight data lines last composed; bit i drives line Di.
  std::uint8_t OutputByte() const { return m_outputByte; }
  // 0 before the scan; INVALID_DEVICE_HANDLE when the scan set up no chip.
  DeviceHandle Handle() const { return m_deviceHandle; }
  FtdiLibrary& Library() { return *m_library; }

 private:
  bool WritePortImage(int receiver, int codeIndex);

  std::unique_ptr<FtdiLibrary> m_library;
  DeviceHandle m_deviceHandle = 0;
  std::uint8_t m_outputByte = 0x00;
};

}  // namespace device

#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Kept out of this header: umockdev's GLib headers name a member `signals`, which Qt defines.
namespace usb_emulation {
class FtdiChipEmulator;
class UsbTestbed;
}  // namespace usb_emulation

namespace bench {

// A station as a site runs it: the real station service (`program`, qtr57_selectord), a process
// of its own, driving one FT232R emulated on the USB wire in this process, whose emulated bus the
// service inherits; on the broker at 127.0.0.1:`port` under the base topic `base`, with its
// configuration and its standard error in `folder`. Runs under umockdev-wrapper. Ended with
// SIGTERM when destroyed, and with SIGKILL when this process dies first.
class EmulatedStation {
 public:
  EmulatedStation(const std::string& program, int port, const std::string& base,
                  const std::string& folder);
  ~EmulatedStation();
  EmulatedStation(const EmulatedStation&) = delete;
  EmulatedStation& operator=(const EmulatedStation&) = delete;

  // Every byte the selector has received, in order; safe from any thread.
  std::vector<std::uint8_t> BytesOnTheWire() const;
  // Waits until more than `known` bytes arrived or `timeout` passed; returns all of them.
  std::vector<std::uint8_t> WaitForBytes(std::size_t known,
                                         std::chrono::milliseconds timeout) const;
  // Whether the service still runs.
  bool Running();
  // What the service wrote on standard error so far.
  std::string Log() const;

 private:
  std::unique_ptr<usb_emulation::UsbTestbed> m_testbed;
  usb_emulation::FtdiChipEmulator* m_chip = nullptr;
  std::string m_log;
  pid_t m_service = -1;
};

}  // namespace bench

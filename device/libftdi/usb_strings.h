#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct libusb_device_handle;

namespace device::libftdi {

// A chip's string descriptors (serial number, description) as ASCII, every request bounded by
// the USB timeout: libusb's own string helper waits a fixed second. The chip's first language
// is asked once and used for every string.
class UsbStrings {
 public:
  UsbStrings(libusb_device_handle* handle, std::chrono::milliseconds timeout);

  // The string at `index`: "" when the chip has none (index 0), nullopt when it could not be
  // read. After a request ran out of time nothing more is asked.
  std::optional<std::string> Read(std::uint8_t index);
  // Whether a request ran out of time: the chip is silent.
  bool TimedOut() const { return m_timedOut; }

 private:
  // The descriptor's bytes into m_buffer; its length, or a libusb error.
  int Request(std::uint8_t index, std::uint16_t language);

  libusb_device_handle* m_handle;
  unsigned m_timeoutMs;
  std::optional<std::uint16_t> m_language;
  bool m_timedOut = false;
  std::array<unsigned char, 255> m_buffer{};
};

}  // namespace device::libftdi

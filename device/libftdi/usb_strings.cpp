/*
 * Fetches string descriptors by control transfer into one shared buffer. The first Read gets the
 * language list, keeps its first entry, then requests the string. Each Request overwrites
 * m_buffer, so the language is copied out before the next one.
 */
#include "device/libftdi/usb_strings.h"

#include <libusb.h>

#include <algorithm>
#include <cstddef>

namespace device::libftdi {

// At least 1 ms, as libusb takes 0 for no time limit.
UsbStrings::UsbStrings(libusb_device_handle* handle, std::chrono::milliseconds timeout)
    : m_handle(handle),
      m_timeoutMs(static_cast<unsigned>(std::max<long long>(timeout.count(), 1))) {}

int UsbStrings::Request(std::uint8_t index, std::uint16_t language) {
  const int length = libusb_control_transfer(
      m_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
      static_cast<std::uint16_t>((LIBUSB_DT_STRING << 8) | index), language, m_buffer.data(),
      static_cast<std::uint16_t>(m_buffer.size()), m_timeoutMs);
  if (length == LIBUSB_ERROR_TIMEOUT) {
    m_timedOut = true;
  }
  // A reply too short for the two-byte header, or of another type, becomes an error.
  if (length >= 0 && (length < 2 || m_buffer[1] != LIBUSB_DT_STRING)) {
    return LIBUSB_ERROR_IO;
  }
  return length;
}

std::optional<std::string> UsbStrings::Read(std::uint8_t index) {
  if (index == 0) {
    return std::string();  // The chip has no such string.
  }
  if (m_timedOut) {
    return std::nullopt;
  }
  if (!m_language) {
    if (Request(0, 0) < 4) {
      return std::nullopt;
    }
    // Low byte first: 09 04 gives 0x0409.
    m_language = static_cast<std::uint16_t>(m_buffer[2] | (m_buffer[3] << 8));
  }
  const int length = Request(index, *m_language);
  if (length < 0) {
    return std::nullopt;
  }
  // UTF-16LE; anything beyond ASCII shows as '?', as with libusb's own helper.
  std::string text;
  // Bounded by both lengths, so bytes left from an earlier reply stay out. An end of 8 gives three
  // characters; an end of 7 gives two and drops the odd byte.
  const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(length), m_buffer[0]);
  for (std::size_t position = 2; position + 1 < end; position += 2) {
    const bool ascii = m_buffer[position + 1] == 0 && m_buffer[position] < 0x80;
    text += ascii ? static_cast<char>(m_buffer[position]) : '?';
  }
  return text;
}

}  // namespace device::libftdi

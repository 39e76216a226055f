/*
 * Copies text byte by byte, stopping at the terminator or at `size`, and escapes control bytes;
 * bytes from 0x80 up pass unchanged.
 */
#include "device/report_text.h"

#include <cstdio>
#include <cstring>

namespace device {

std::string PrintableText(const char* text, std::size_t size) {
  std::string printable;
  const std::size_t length = strnlen(text, size);
  printable.reserve(length);
  for (std::size_t position = 0; position < length; ++position) {
    // Unsigned, or bytes from 0x80 up could compare as negative and be escaped.
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte < 0x20 || byte == 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
      printable += escape;
    } else {
      printable += static_cast<char>(byte);
    }
  }
  return printable;
}

}  // namespace device

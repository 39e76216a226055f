/*
 * Copies input byte by byte into a quoted text, escaping as it goes, so that a line break in the
 * input cannot start a new log line.
 */
#include "diagnostics/quoted.h"

#include <array>

namespace diagnostics {

std::string Quoted(std::string_view input, std::size_t limit) {
  constexpr std::array<char, 16> HEX{'0', '1', '2', '3', '4', '5', '6', '7',
                                     '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string quoted = "\"";
  for (const char character : input.substr(0, limit)) {
    // Plain char may be signed: 0xc3 would be negative, and its shifted value no index into HEX.
    const auto byte = static_cast<unsigned char>(character);
    if (character == '"' || character == '\\') {
      quoted += '\\';
      quoted += character;
    } else if (byte >= 0x20 && byte < 0x7f) {
      quoted += character;
    } else {
      quoted += "\\x";
      // High half first: byte 0x0a becomes \x0a.
      quoted += HEX.at(byte >> 4U);
      quoted += HEX.at(byte & 0x0fU);
    }
  }
  quoted += '"';
  // Counts the input's bytes before escaping, not the characters shown.
  if (input.size() > limit) {
    quoted += "... (";
    quoted += std::to_string(input.size());
    quoted += " bytes)";
  }
  return quoted;
}

}  // namespace diagnostics

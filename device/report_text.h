#pragma once

#include <cstddef>
#include <string>

namespace device {

// Text that came from a USB chip (serial number, description) or a library, made safe to print
// on a terminal: reads at most `size` bytes (the text may fill its buffer with no terminator) and
// writes control bytes (below 0x20, and 0x7F) as \xNN so a chip cannot drive the terminal.
std::string PrintableText(const char* text, std::size_t size);

}  // namespace device

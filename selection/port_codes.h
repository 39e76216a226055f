#pragma once

#include <array>
#include <cstdint>

namespace selection {

// Index into a receiver's code table. Each entry is the three-bit complement of its index:
// all three lines high means remote control with no channel, all three low means manual.
enum ReceiverCode : int {
  RX_NO_SELECT = 0,
  RX_CH1 = 1,
  RX_CH2 = 2,
  RX_CH3 = 3,
  RX_CH4 = 4,
  RX_CH5 = 5,
  RX_CH6 = 6,
  RX_MANUAL = 7,
};
inline constexpr int RECEIVER_CODE_COUNT = 8;

// Lines D1, D2 and D4 belong to RX1; D0, D5 and D6 to RX2. D3 and D7 are never driven high.
inline constexpr std::uint8_t RX1_MASK = 0x16;
inline constexpr std::uint8_t RX2_MASK = 0x61;

inline constexpr std::array<std::uint8_t, RECEIVER_CODE_COUNT> RX1_CODES = {0x16, 0x06, 0x14, 0x04,
                                                                            0x12, 0x02, 0x10, 0x00};
inline constexpr std::array<std::uint8_t, RECEIVER_CODE_COUNT> RX2_CODES = {0x61, 0x60, 0x41, 0x40,
                                                                            0x21, 0x20, 0x01, 0x00};

// Takes a port image (bit i drives line Di), replaces the receiver's three lines with its code
// for `index` (0..7) and returns the new image. The other receiver's lines and the spare lines
// keep their levels. An unknown receiver or index returns the image unchanged.
std::uint8_t ApplyReceiverCode(std::uint8_t image, int receiver, int index);

// The code the receiver's three lines carry in `lines`: the inverse of the merge. Every one of the
// eight levels the three lines can take is a code, so any byte read from the port decodes; the
// other receiver's lines and the spare lines are ignored. RX_MANUAL for an unknown receiver.
ReceiverCode CodeOnLines(std::uint8_t lines, int receiver);

// The receivers' six lines of `lines`, as the port image holds them: D3 and D7 cleared.
constexpr std::uint8_t ReceiverLines(std::uint8_t lines) {
  return static_cast<std::uint8_t>(lines & (RX1_MASK | RX2_MASK));
}

}  // namespace selection

/*
 * Merges a receiver's three-line code into a port byte and reads it back, with the position in the
 * receiver's table serving as the code in both directions.
 */
#include "selection/port_codes.h"

#include "selection/receiver.h"

namespace selection {

std::uint8_t ApplyReceiverCode(std::uint8_t image, int receiver, int index) {
  if (!IsReceiver(receiver) || index < 0 || index >= RECEIVER_CODE_COUNT) {
    return image;
  }
  const auto position = static_cast<std::size_t>(index);
  const std::uint8_t mask = receiver == 1 ? RX1_MASK : RX2_MASK;
  const std::uint8_t code = receiver == 1 ? RX1_CODES[position] : RX2_CODES[position];
  // Clearing comes first because OR alone cannot lower a line: image 0x16 with RX1 index 2 becomes
  // 0x00, then 0x14.
  return static_cast<std::uint8_t>((image & ~mask) | code);
}

ReceiverCode CodeOnLines(std::uint8_t lines, int receiver) {
  if (!IsReceiver(receiver)) {
    return RX_MANUAL;
  }
  const std::uint8_t mask = receiver == 1 ? RX1_MASK : RX2_MASK;
  const auto& codes = receiver == 1 ? RX1_CODES : RX2_CODES;
  const auto own = static_cast<std::uint8_t>(lines & mask);
  for (int index = 0; index < RECEIVER_CODE_COUNT; ++index) {
    if (codes[static_cast<std::size_t>(index)] == own) {
      return static_cast<ReceiverCode>(index);
    }
  }
  return RX_MANUAL;  // Not reached: the table holds all eight levels.
}

}  // namespace selection

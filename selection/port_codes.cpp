#include "selection/port_codes.h"

#include "selection/receiver.h"

namespace selection {

std::uint8_t g_outputByte = 0x00;

std::uint8_t ApplyReceiverCode(int receiver, int index) {
  if (!IsReceiver(receiver) || index < 0 || index >= RECEIVER_CODE_COUNT) {
    return g_outputByte;
  }
  const auto position = static_cast<std::size_t>(index);
  const std::uint8_t mask = receiver == 1 ? RX1_MASK : RX2_MASK;
  const std::uint8_t code = receiver == 1 ? RX1_CODES[position] : RX2_CODES[position];
  g_outputByte = static_cast<std::uint8_t>((g_outputByte & ~mask) | code);
  return g_outputByte;
}

}  // namespace selection

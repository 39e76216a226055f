/*
 * Translates between a receiver's state and the single word that stands for it in MQTT payloads,
 * in both directions and without keeping any state.
 */
#include "mqtt/receiver_word.h"

#include "selection/receivers.h"
#include "selection/slot_table.h"

namespace mqtt {

std::optional<ReceiverWord> ParseReceiverWord(std::string_view payload) {
  if (payload == "manual") {
    return ReceiverWord{ReceiverWord::Kind::Manual, 0};
  }
  if (payload == "none") {
    return ReceiverWord{ReceiverWord::Kind::None, 0};
  }
  // Just one character is accepted: "3" gives channel 3, while "0", "03" and "3 " give nothing.
  if (payload.size() == 1 && payload[0] >= '1' &&
      payload[0] < '1' + selection::CHANNELS_PER_RECEIVER) {
    return ReceiverWord{ReceiverWord::Kind::Channel, payload[0] - '0'};
  }
  return std::nullopt;
}

std::string StateWord(const selection::Receivers& receivers, int receiver) {
  if (!receivers.Remote(receiver)) {
    return "manual";
  }
  // Channel 0 means that remote control is on with no channel selected.
  const int channel = receivers.Channel(receiver);
  return channel == 0 ? "none" : std::to_string(channel);
}

}  // namespace mqtt

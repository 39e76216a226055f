#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace selection {
class Receivers;
}

namespace mqtt {

// A receiver's state as one word on the network: "manual", "none" (remote control, no
// channel) or "1" to "6" (remote control on that channel). Commands and states use the same
// words.
struct ReceiverWord {
  enum class Kind { Manual, None, Channel };
  Kind kind = Kind::Manual;
  int channel = 0;  // 1..6 for Kind::Channel

  bool operator==(const ReceiverWord&) const = default;
};

// The word a payload is, byte for byte; nothing for anything else.
std::optional<ReceiverWord> ParseReceiverWord(std::string_view payload);
// The word for `receiver`'s state.
std::string StateWord(const selection::Receivers& receivers, int receiver);

}  // namespace mqtt

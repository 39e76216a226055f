#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace selection {
class Receivers;
}

namespace broker {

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
// `receiver`'s state as a word.
ReceiverWord WordOf(const selection::Receivers& receivers, int receiver);
// The word as it goes on the network: "manual", "none" or the channel's digit.
std::string WordText(const ReceiverWord& word);
// The word for `receiver`'s state, as it goes on the network.
std::string StateWord(const selection::Receivers& receivers, int receiver);

// The whole of `text` as a decimal number from `least` to `most`; nothing for anything else.
std::optional<int> NumberIn(std::string_view text, int least, int most);

// A station's beat (B/alive): its keepalive in seconds, 1 to 3600 ("30"); nothing for anything
// else.
std::optional<std::chrono::seconds> ParseBeat(std::string_view payload);

// How many lines about bad input a flood of it may cause: the first few are written whole, the
// rest only counted and summed up at the end of each period while they keep coming; after a
// period without any, the next few are written whole again.
class BadInputLines {
 public:
  static constexpr int QUOTED = 3;

  // Whether this one is written; when not, it is counted.
  bool Admit();
  // Ends the period: how many were counted and not written since the last one.
  long long EndPeriod();
  bool InPeriod() const { return m_written > 0; }

 private:
  int m_written = 0;
  long long m_counted = 0;
};

// `count` with a comma between each group of three digits: "9,997".
std::string GroupedNumber(long long count);

}  // namespace broker

/*
 * Converts between short text payloads and values, and limits how many lines bad input may cause.
 * Parsing is strict: text must match as a whole, without trimming, or the result is empty. In the
 * other direction, StateWord joins WordOf, which reads a receiver's state, and WordText, which
 * spells it.
 */
#include "broker/payload_words.h"

#include <array>
#include <charconv>

#include "selection/receivers.h"
#include "selection/slot_table.h"

namespace broker {

std::optional<ReceiverWord> ParseReceiverWord(std::string_view payload) {
  if (payload == "manual") {
    return ReceiverWord{ReceiverWord::Kind::Manual, 0};
  }
  if (payload == "none") {
    return ReceiverWord{ReceiverWord::Kind::None, 0};
  }
  // The size test keeps out "12" and "1 "; the payload "4" gives channel 4.
  if (payload.size() == 1 && payload[0] >= '1' &&
      payload[0] < '1' + selection::CHANNELS_PER_RECEIVER) {
    return ReceiverWord{ReceiverWord::Kind::Channel, payload[0] - '0'};
  }
  return std::nullopt;
}

std::optional<int> NumberIn(std::string_view text, int least, int most) {
  int number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  // from_chars skips no leading space and takes no '+'. It reports a number too large for int as
  // an error, and stop != end refuses a rest such as the "s" in "30s".
  if (text.empty() || error != std::errc{} || stop != end || number < least || number > most) {
    return std::nullopt;
  }
  return number;
}

std::optional<std::chrono::seconds> ParseBeat(std::string_view payload) {
  constexpr int LONGEST_KEEPALIVE = 3600;
  if (const std::optional<int> seconds = NumberIn(payload, 1, LONGEST_KEEPALIVE)) {
    return std::chrono::seconds(*seconds);
  }
  return std::nullopt;
}

ReceiverWord WordOf(const selection::Receivers& receivers, int receiver) {
  if (!receivers.Remote(receiver)) {
    return {ReceiverWord::Kind::Manual, 0};
  }
  const int channel = receivers.Channel(receiver);
  return channel == 0 ? ReceiverWord{ReceiverWord::Kind::None, 0}
                      : ReceiverWord{ReceiverWord::Kind::Channel, channel};
}

std::string WordText(const ReceiverWord& word) {
  switch (word.kind) {
    case ReceiverWord::Kind::Manual:
      return "manual";
    case ReceiverWord::Kind::None:
      return "none";
    case ReceiverWord::Kind::Channel:
      break;
  }
  return std::to_string(word.channel);
}

std::string StateWord(const selection::Receivers& receivers, int receiver) {
  return WordText(WordOf(receivers, receiver));
}

bool BadInputLines::Admit() {
  if (m_written < QUOTED) {
    ++m_written;
    return true;
  }
  ++m_counted;
  return false;
}

long long BadInputLines::EndPeriod() {
  // Of five bad inputs, three are written and two counted, so this returns 2 and the next input is
  // still only counted. A period that counted none returns 0 and allows three again.
  const long long counted = m_counted;
  // A flood that goes on is summed up again; after a quiet period the next ones are quoted.
  if (counted == 0) {
    m_written = 0;
  }
  m_counted = 0;
  return counted;
}

std::string GroupedNumber(long long count) {
  std::string digits = std::to_string(count);
  const std::size_t first = digits.front() == '-' ? 1 : 0;
  // For "1234567" commas go in at 4 and then at 1, giving "1,234,567". Working from the right
  // keeps the positions still to come valid. Stopping at `first` keeps "-123" from becoming
  // "-,123".
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3;
       at > static_cast<std::ptrdiff_t>(first); at -= 3) {
    digits.insert(static_cast<std::size_t>(at), 1, ',');
  }
  return digits;
}

}  // namespace broker

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selection {

// A frequency in hertz, as a radio reports it.
using Hertz = std::int64_t;

// One range of a band plan: from `low` up to, not including, `high`, on `channel` (1..6).
// `line` is where the file gave it, for a line that names it.
struct BandRange {
  Hertz low = 0;
  Hertz high = 0;
  int channel = 0;
  int line = 0;
};

// Ranges of frequencies, each mapped to the channel whose antenna serves it. Ranges are
// half-open, so that one may end where the next begins; ranges that share a frequency are
// refused when the plan is made.
class BandPlan {
 public:
  BandPlan() = default;

  // Why `range` cannot join the plan: it overlaps a range given before (the line names that
  // range and its line). Empty when it joined.
  std::string Add(const BandRange& range);

  // The channel of the range that holds `frequency`, or nothing outside every range.
  std::optional<int> ChannelOf(Hertz frequency) const;

  bool Empty() const { return m_ranges.empty(); }
  const std::vector<BandRange>& Ranges() const { return m_ranges; }

 private:
  std::vector<BandRange> m_ranges;  // sorted by `low`, none overlapping
};

// A frequency as a file writes it: digits, with an optional fraction and unit ("7074000",
// "7074 kHz", "7.074MHz", "1.2 GHz"); exact, or nothing when it is not one or is above 1 THz.
std::optional<Hertz> ParseFrequency(std::string_view text);

// A frequency as a line shows it: "7.074 MHz", "137 kHz", "10 Hz".
std::string FrequencyText(Hertz frequency);

}  // namespace selection

/*
 * Keeps frequency ranges sorted by their low ends, finds the one that holds a frequency by binary
 * search, and converts frequencies between text and whole hertz. The lookup relies on the order
 * and the lack of overlaps that adding a range maintains, so ranges must enter through that one
 * insertion. Both conversions use one unit table, ordered from the largest unit down to plain
 * hertz, and work in integers alone, so nothing is rounded.
 */
#include "selection/band_plan.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace selection {

namespace {

constexpr Hertz LARGEST_FREQUENCY = 1'000'000'000'000;  // 1 THz: far above any radio

struct Unit {
  std::string_view name;
  Hertz factor;
  int decimals;  // fraction digits that still make whole hertz
};
constexpr std::array UNITS{Unit{"GHz", 1'000'000'000, 9}, Unit{"MHz", 1'000'000, 6},
                           Unit{"kHz", 1'000, 3}, Unit{"Hz", 1, 0}};

bool IsDigit(char character) {
  return character >= '0' && character <= '9';
}

}  // namespace

std::string BandPlan::Add(const BandRange& range) {
  // The first range that starts above the new one. A range with the same low end therefore sits
  // just before this position, where the second check below catches it.
  const auto after =
      std::upper_bound(m_ranges.begin(), m_ranges.end(), range.low,
                       [](Hertz low, const BandRange& existing) { return low < existing.low; });
  // Only the neighbours can overlap a range in a sorted list without overlaps.
  const BandRange* overlapped = nullptr;
  if (after != m_ranges.end() && after->low < range.high) {
    overlapped = &*after;
  }
  // Strict comparison lets ranges touch: after 7000000 - 7200000, a range starting at 7200000
  // joins. When both neighbours overlap, the lower one is reported.
  if (after != m_ranges.begin() && std::prev(after)->high > range.low) {
    overlapped = &*std::prev(after);
  }
  if (overlapped != nullptr) {
    return FrequencyText(range.low) + " - " + FrequencyText(range.high) + " overlaps " +
           FrequencyText(overlapped->low) + " - " + FrequencyText(overlapped->high) + " on line " +
           std::to_string(overlapped->line);
  }
  m_ranges.insert(after, range);
  return {};
}

std::optional<int> BandPlan::ChannelOf(Hertz frequency) const {
  const auto after = std::upper_bound(
      m_ranges.begin(), m_ranges.end(), frequency,
      [](Hertz wanted, const BandRange& existing) { return wanted < existing.low; });
  if (after == m_ranges.begin()) {
    return std::nullopt;
  }
  const BandRange& range = *std::prev(after);
  // The candidate is the last range starting at or below the frequency; failing this test means a
  // gap between ranges or a point past the last one.
  if (frequency < range.high) {
    return range.channel;
  }
  return std::nullopt;
}

std::optional<Hertz> ParseFrequency(std::string_view text) {
  std::size_t at = 0;
  Hertz whole = 0;
  int wholeDigits = 0;
  while (at < text.size() && IsDigit(text[at])) {
    whole = whole * 10 + (text[at] - '0');
    ++at;
    // Leading zeros count too. Thirteen digits are enough for 1 THz in hertz and keep the sum far
    // inside 64 bits.
    if (++wholeDigits > 13) {
      return std::nullopt;
    }
  }
  Hertz fraction = 0;
  int fractionDigits = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && IsDigit(text[at])) {
      fraction = fraction * 10 + (text[at] - '0');
      ++at;
      if (++fractionDigits > 9) {
        return std::nullopt;
      }
    }
    if (fractionDigits == 0) {
      return std::nullopt;
    }
  }
  if (wholeDigits == 0) {
    return std::nullopt;
  }
  while (at < text.size() && text[at] == ' ') {
    ++at;
  }
  const std::string_view unitText = text.substr(at);
  Unit unit = UNITS.back();
  if (!unitText.empty()) {
    const auto found = std::find_if(UNITS.begin(), UNITS.end(), [&](const Unit& candidate) {
      return candidate.name == unitText;
    });
    if (found == UNITS.end()) {
      return std::nullopt;
    }
    unit = *found;
  }
  // Trailing zeros count as digits, so "1.0000 kHz" is refused although its value is whole.
  if (fractionDigits > unit.decimals) {
    return std::nullopt;
  }
  // For "7.074 MHz" the fraction is 74 with three digits, so the scale drops from 1000000 to 1000
  // and the result is 7000000 + 74000.
  Hertz scale = unit.factor;
  for (int digit = 0; digit < fractionDigits; ++digit) {
    scale /= 10;
  }
  // Dividing the limit avoids a product that could overflow, such as thirteen digits of GHz.
  if (whole > LARGEST_FREQUENCY / unit.factor) {
    return std::nullopt;
  }
  const Hertz hertz = whole * unit.factor + fraction * scale;
  if (hertz > LARGEST_FREQUENCY) {
    return std::nullopt;
  }
  return hertz;
}

std::string FrequencyText(Hertz frequency) {
  for (const Unit& unit : UNITS) {
    if (frequency >= unit.factor || unit.factor == 1) {
      std::string text = std::to_string(frequency / unit.factor);
      Hertz rest = frequency % unit.factor;
      if (rest != 0) {
        std::string digits = std::to_string(rest);
        // The leading zeros carry the place value: 7074000 leaves 74000, padded to "074000" and
        // trimmed to "074".
        digits.insert(0, static_cast<std::size_t>(unit.decimals) - digits.size(), '0');
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.' + digits;
      }
      return text + ' ' + std::string(unit.name);
    }
  }
  return std::to_string(frequency) + " Hz";
}

}  // namespace selection

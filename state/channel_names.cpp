/*
 * Checks and cleans channel names as UTF-8 and keeps one per channel. Decode reads one code point
 * at a time for two callers that treat bad input differently: ChannelNameProblem stops at the
 * first fault and describes it, while ShownChannelName puts U+FFFD in its place and goes on.
 * ChannelNames itself checks only the channel number, not the text, so a name has to pass through
 * one of those two before SetName.
 */
#include "state/channel_names.h"

#include <cstdint>
#include <utility>

namespace state {

namespace {

constexpr char32_t REPLACEMENT = 0xfffd;

bool IsControl(char32_t point) {
  return point < 0x20 || (point >= 0x7f && point <= 0x9f);
}

// The marks that reorder the text around them: ALM, LRM, RLM, the embeddings and overrides, the
// isolates.
bool IsBidiFormatting(char32_t point) {
  return point == 0x061c || point == 0x200e || point == 0x200f ||
         (point >= 0x202a && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069);
}

// The code point at `at` and its length in bytes; length 0 when the bytes there are not UTF-8.
std::pair<char32_t, std::size_t> Decode(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  std::uint32_t point = 0;
  if (lead < 0x80) {
    return {lead, 1};
  }
  // 0xc0 and 0xc1 could only begin overlong two-byte forms, and bytes above 0xf4 only points past
  // 0x10ffff, so neither is accepted as a lead.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    point = lead & 0x1fU;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    point = lead & 0x0fU;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    point = lead & 0x07U;
  } else {
    return {0, 0};
  }
  // Checked before the loop, which reads up to length - 1 bytes past `at`.
  if (at + length > text.size()) {
    return {0, 0};
  }
  for (std::size_t next = 1; next < length; ++next) {
    const auto byte = static_cast<unsigned char>(text[at + next]);
    if ((byte & 0xc0U) != 0x80) {
      return {0, 0};
    }
    // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac, the euro
    // sign.
    point = (point << 6U) | (byte & 0x3fU);
  }
  const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
  // Surrogates are refused too: they are halves of UTF-16 pairs, not characters.
  if (overlong || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
    return {0, 0};
  }
  return {static_cast<char32_t>(point), length};
}

// Only for a channel that passed IsChannel: 0 would wrap round to a huge index.
std::size_t Index(int channel) {
  return static_cast<std::size_t>(channel - 1);
}

bool IsChannel(int channel) {
  return channel >= 1 && channel <= selection::CHANNELS_PER_RECEIVER;
}

}  // namespace

std::string ChannelNameProblem(std::string_view name) {
  int characters = 0;
  std::size_t at = 0;
  while (at < name.size()) {
    const auto [point, length] = Decode(name, at);
    if (length == 0) {
      return "is not UTF-8 (byte " + std::to_string(at + 1) + ")";
    }
    if (IsControl(point)) {
      return "holds a control character (character " + std::to_string(characters + 1) + ")";
    }
    if (IsBidiFormatting(point)) {
      return "holds a bidirectional formatting character (character " +
             std::to_string(characters + 1) + ")";
    }
    ++characters;
    // Counted no further than one past the limit: a 10 kB line is refused at its 33rd.
    if (characters > LONGEST_CHANNEL_NAME) {
      return "is longer than " + std::to_string(LONGEST_CHANNEL_NAME) + " characters";
    }
    at += length;
  }
  return {};
}

QString ShownChannelName(std::string_view bytes) {
  QString shown;
  int characters = 0;
  std::size_t at = 0;
  while (at < bytes.size() && characters < LONGEST_CHANNEL_NAME) {
    auto [point, length] = Decode(bytes, at);
    if (length == 0) {
      point = REPLACEMENT;
      // Moves on by a single byte, so a sequence cut short gives one mark per byte: e2 82 at the
      // end of the text becomes two U+FFFD, and both count towards the limit.
      length = 1;
    } else if (IsControl(point) || IsBidiFormatting(point)) {
      point = REPLACEMENT;
    }
    const char32_t one[] = {point};
    shown += QString::fromUcs4(one, 1);
    ++characters;
    at += length;
  }
  return shown;
}

QString ChannelNames::Name(int channel) const {
  return IsChannel(channel) ? m_names.at(Index(channel)) : QString();
}

// A number outside the range is ignored without a word to the caller.
void ChannelNames::SetName(int channel, QString name) {
  if (IsChannel(channel)) {
    m_names.at(Index(channel)) = std::move(name);
  }
}

bool ChannelNames::Empty() const {
  for (const QString& name : m_names) {
    if (!name.isEmpty()) {
      return false;
    }
  }
  return true;
}

QStringList ChannelNames::List() const {
  return {m_names.begin(), m_names.end()};
}

// A number that is no channel still comes back as its digits, since Name gives an empty string for
// it.
QString ChannelNames::Labelled(int channel) const {
  const QString name = Name(channel);
  const QString number = QString::number(channel);
  return name.isEmpty() ? number : number + QLatin1Char(' ') + name;
}

}  // namespace state

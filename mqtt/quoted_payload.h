#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mqtt {

// The longest part of a payload a log line quotes.
inline constexpr std::size_t QUOTED_PAYLOAD_LIMIT = 32;

// `payload` in double quotes for one log line: printable ASCII as it is, '"' and '\' escaped,
// every other byte as \xNN; cut after `limit` bytes with "..." and the full length after it.
std::string QuotedPayload(std::string_view payload, std::size_t limit = QUOTED_PAYLOAD_LIMIT);

}  // namespace mqtt

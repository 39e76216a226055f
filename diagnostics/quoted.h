#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace diagnostics {

// The longest part of outside input a line quotes by default.
inline constexpr std::size_t QUOTED_LIMIT = 32;

// Outside input (a payload, a value in a file, a command-line argument) in double quotes for one
// line: printable ASCII as it is, '"' and '\' escaped, every other byte as \xNN (so no control
// byte reaches a terminal); cut after `limit` bytes with "..." and the full length after it.
std::string Quoted(std::string_view input, std::size_t limit = QUOTED_LIMIT);

}  // namespace diagnostics

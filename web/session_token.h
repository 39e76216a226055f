#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web {

// A session's token: 128 bits from the kernel's random source (getrandom), as 32 lower-case hex
// digits; nothing when the kernel gave none.
std::optional<std::string> NewSessionToken();

// Whether `text` has a token's form (32 lower-case hex digits), before it is looked up.
bool IsTokenForm(std::string_view text);

// The value of the cookie `name` in a Cookie header's text; empty when it is not there.
std::string CookieValue(std::string_view header, std::string_view name);

}  // namespace web

/*
 * Makes session tokens, checks their form and picks a cookie out of a header. Making and checking
 * share one length and one digit set, so a change to either constant alters both.
 */
#include "web/session_token.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace web {

namespace {

constexpr std::size_t TOKEN_BYTES = 16;
constexpr std::string_view HEX = "0123456789abcdef";

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<std::string> NewSessionToken() {
  std::array<unsigned char, TOKEN_BYTES> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // The call may fill fewer bytes than asked, so each round continues behind those already
    // there; an interrupted call is repeated.
    const ssize_t read = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (read < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    got += static_cast<std::size_t>(read);
  }
  std::string token;
  for (const unsigned char byte : bytes) {
    token += HEX[byte >> 4U];
    token += HEX[byte & 0x0fU];
  }
  return token;
}

bool IsTokenForm(std::string_view text) {
  return text.size() == 2 * TOKEN_BYTES && text.find_first_not_of(HEX) == std::string_view::npos;
}

std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = header.find(';');
    const std::string_view pair = Trimmed(header.substr(0, end));
    // An emptied header ends the loop after the last pair; npos + 1 would wrap to 0 and give the
    // same text again.
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && Trimmed(pair.substr(0, equals)) == name) {
      // The first match wins, and only the first equals sign divides: "id=a=b" gives "a=b".
      return std::string(Trimmed(pair.substr(equals + 1)));
    }
  }
  return {};
}

}  // namespace web

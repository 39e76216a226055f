/*
 * Reads the text of the configuration file in one pass, line by line, into a map from key to value
 * and line number. Each value is checked as it is met, so the first fault in file order ends the
 * parse. Rules that span several keys, and the defaults, wait until the map is complete. Nothing
 * is read from disk or printed here; a fault goes back to the caller as text.
 */
#include "mqtt/settings_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

namespace mqtt {

namespace {

constexpr std::array KEYS{"host",     "port",          "tls",   "ca_file",
                          "username", "password_file", "topic", "discovery_prefix",
                          "client_id"};
constexpr int DEFAULT_PORT = 1883;
constexpr int DEFAULT_TLS_PORT = 8883;
constexpr int LARGEST_PORT = 65535;

// '\r' counts as blank, so files with Windows line ends parse the same. The result is a view into
// `text` and lives no longer than it does.
std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool IsKnownKey(std::string_view key) {
  return std::find(KEYS.begin(), KEYS.end(), key) != KEYS.end();
}

std::optional<int> PortNumber(std::string_view value) {
  int port = 0;
  const auto* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, port);
  // The whole value must be digits of a number in range: "1883x" stops before `end`, "70000"
  // passes LARGEST_PORT, and "99999999999" makes from_chars report an error.
  if (value.empty() || error != std::errc{} || stop != end || port < 1 || port > LARGEST_PORT) {
    return std::nullopt;
  }
  return port;
}

// A topic the panel subscribes under or publishes under: a wildcard in it would make a
// subscription reach topics that are not the panel's.
std::string TopicProblem(std::string_view value, bool mayBeEmpty) {
  if (value.empty() && !mayBeEmpty) {
    return "must not be empty";
  }
  if (value.find_first_of("+#") != std::string_view::npos) {
    return "\"" + std::string(value) + "\" holds an MQTT wildcard (+ or #)";
  }
  return {};
}

// Why `value` is not a good value of `key`; empty when it is.
std::string ValueProblem(std::string_view key, std::string_view value) {
  if (key == "port" && !PortNumber(value)) {
    return "\"" + std::string(value) + "\" is not a port number (1 to 65535)";
  }
  if (key == "tls" && value != "true" && value != "false") {
    return "\"" + std::string(value) + "\" is neither true nor false";
  }
  if (key == "topic") {
    return TopicProblem(value, false);
  }
  if (key == "discovery_prefix") {
    return TopicProblem(value, true);
  }
  if (key == "client_id" && value.empty()) {
    return "must not be empty";
  }
  return {};
}

// The line is kept for faults found later: a second use of the key, or a password file without a
// username.
struct Entry {
  int line = 0;
  std::string value;
};

}  // namespace

ParsedSettings ParseSettings(std::string_view text, const std::string& fileName,
                             const std::string& shortHostName) {
  auto fault = [&fileName](int line, std::string_view key, const std::string& problem) {
    std::string where = fileName + ":" + std::to_string(line) + ": ";
    if (!key.empty()) {
      where += std::string(key) + ": ";
    }
    return ParsedSettings{std::nullopt, where + problem};
  };

  std::map<std::string, Entry, std::less<>> entries;
  bool inSection = false;
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    const std::string_view line = Trimmed(text.substr(start, end - start));
    // Steps over the newline. On a last line without one, `start` ends up past the text and the
    // loop stops.
    start = end + 1;
    ++number;
    if (line.empty() || line.front() == '#' || line.front() == ';') {
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') {
        return fault(number, {}, "a section header must end with ']'");
      }
      // A lone "[" was refused above because its last character is not ']', so the line has at
      // least two characters and the length cannot wrap below zero. "[ mqtt ]" is accepted too.
      const std::string_view section = Trimmed(line.substr(1, line.size() - 2));
      if (section != "mqtt") {
        return fault(number, {}, "unknown section [" + std::string(section) + "]");
      }
      inSection = true;
      continue;
    }
    const std::size_t equals = line.find('=');
    // A line without '=' and a line such as "= x" both leave the key empty and share one fault.
    const std::string_view key =
        equals == std::string_view::npos ? std::string_view{} : Trimmed(line.substr(0, equals));
    if (key.empty()) {
      return fault(number, {}, "not a \"key = value\" line");
    }
    if (!IsKnownKey(key)) {
      return fault(number, key, "unknown key");
    }
    if (!inSection) {
      return fault(number, key, "outside the [mqtt] section");
    }
    if (entries.contains(key)) {
      return fault(
          number, key,
          "given twice (first on line " + std::to_string(entries.find(key)->second.line) + ")");
    }
    // The split is at the first '=', so a value may hold more of them. A '#' after the value does
    // not start a comment; it becomes part of the value.
    const std::string_view value = Trimmed(line.substr(equals + 1));
    if (const std::string problem = ValueProblem(key, value); !problem.empty()) {
      return fault(number, key, problem);
    }
    entries.emplace(std::string(key), Entry{number, std::string(value)});
  }

  // The fallback applies only to a key that is absent. A key given with an empty value yields the
  // empty text, which is how "discovery_prefix =" switches discovery off instead of bringing the
  // default back.
  auto value = [&entries](std::string_view key, std::string_view fallback = {}) {
    const auto entry = entries.find(key);
    return entry == entries.end() ? std::string(fallback) : entry->second.value;
  };
  Settings settings;
  settings.host = value("host");
  // Without a host the result has neither settings nor error. Faults within single lines have been
  // reported by then, even in a file that sets no host.
  if (settings.host.empty()) {
    return {};
  }
  if (entries.contains("password_file") && value("username").empty()) {
    return fault(entries.find("password_file")->second.line, "password_file",
                 "a password needs a username");
  }
  settings.tls = value("tls") == "true";
  const std::string port = value("port");
  // The default port follows `tls`, so `tls` must be settled first: true without a port gives
  // 8883. A port that was given has already passed ValueProblem.
  settings.port = port.empty() ? (settings.tls ? DEFAULT_TLS_PORT : DEFAULT_PORT)
                               : PortNumber(port).value_or(DEFAULT_PORT);
  settings.caFile = value("ca_file");
  settings.username = value("username");
  settings.passwordFile = value("password_file");
  settings.topic = value("topic", "qtr57/" + shortHostName);
  settings.discoveryPrefix = value("discovery_prefix", "homeassistant");
  settings.clientId = value("client_id", "qtr57-" + shortHostName);
  return {settings, {}};
}

}  // namespace mqtt

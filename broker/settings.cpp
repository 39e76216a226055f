/*
 * Turns the settings file's text into checked Settings, and finds the path, host name and password
 * that go with them. ParseSettings works in two passes: ReadIni's callback checks each line by
 * itself and stores its value with the line number, then the stored values are joined with the
 * defaults and the rules that span several keys are applied. The first fault ends the work.
 * Without a host the result holds neither settings nor an error, which ReadBrokerSetup takes as
 * not configured.
 */
#include "broker/settings.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>

#include "broker/ini_file.h"
#include "broker/payload_words.h"
#include "broker/small_file.h"
#include "diagnostics/quoted.h"
#include "program.h"

namespace broker {

namespace {

// ParseSettings refuses a key that is not listed here, so a new key needs an entry as well as the
// code that uses it.
constexpr std::array KEYS{"host",      "port",          "tls",   "ca_file",
                          "username",  "password_file", "topic", "discovery_prefix",
                          "client_id", "keepalive"};
constexpr int DEFAULT_PORT = 1883;
constexpr int DEFAULT_TLS_PORT = 8883;
constexpr int LARGEST_PORT = 65535;
// libmosquitto takes no keepalive under 5 s; an hour is far beyond any use.
constexpr int SHORTEST_KEEPALIVE = 5;
constexpr int LONGEST_KEEPALIVE = 3600;
// The longest string MQTT carries: a two-byte length before it.
constexpr std::size_t LONGEST_MQTT_STRING = 65535;
// The longest topic the face adds below its base topic (a following command), and what a
// discovery topic adds around the node id (which is never longer than the base topic).
constexpr std::string_view LONGEST_SUFFIX = "/rx1/following/set";
constexpr std::string_view DISCOVERY_MIDDLE = "/select/";
constexpr std::string_view DISCOVERY_END = "/rx1/config";
// A value quoted in a line: enough to recognise it.
constexpr std::size_t QUOTED_VALUE_LIMIT = 64;

std::string Quoted(std::string_view value) {
  return diagnostics::Quoted(value, QUOTED_VALUE_LIMIT);
}

bool IsKnownKey(std::string_view key) {
  return std::find(KEYS.begin(), KEYS.end(), key) != KEYS.end();
}

std::optional<int> PortNumber(std::string_view value) {
  return NumberIn(value, 1, LARGEST_PORT);
}

std::optional<int> KeepaliveSeconds(std::string_view value) {
  return NumberIn(value, SHORTEST_KEEPALIVE, LONGEST_KEEPALIVE);
}

// Why `text` is not text as MQTT carries it: UTF-8, without NUL or other control characters
// (which mosquitto refuses); empty when it is.
std::string TextProblem(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // The lead byte gives the length and the top bits of the character. For the bytes c3 a9 the
    // length is 2 and point starts as 3; the second byte then makes it (3 << 6) | 0x29 = 0xe9.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    std::uint32_t point = lead;
    if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      point = lead & 0x07U;
    } else if (lead >= 0xe0) {
      // Leads above 0xf4 also come here and get length 0, which is refused below.
      length = lead <= 0xef ? 3 : 0;
      point = lead & 0x0fU;
    } else if (lead >= 0xc2) {
      // c0 and c1 could only begin an overlong two-byte form. They fall to the next branch and are
      // refused, so the overlong test below needs only lengths 3 and 4.
      length = 2;
      point = lead & 0x1fU;
    } else if (lead >= 0x80) {
      length = 0;
    }
    // Tested before the loop, so a character cut off at the end of the text is never read past it.
    if (length == 0 || at + length > text.size()) {
      return "is not UTF-8";
    }
    for (std::size_t next = 1; next < length; ++next) {
      const auto byte = static_cast<unsigned char>(text[at + next]);
      if ((byte & 0xc0U) != 0x80) {
        return "is not UTF-8";
      }
      point = (point << 6U) | (byte & 0x3fU);
    }
    const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
    // The lead byte alone does not rule these out: f4 90 80 80 decodes to 0x110000, beyond the
    // last code point, and d800 to dfff are surrogates, which UTF-8 may not carry.
    if (overlong || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
      return "is not UTF-8";
    }
    if (point == 0) {
      return "holds a NUL byte";
    }
    // Tested on the decoded point, not on bytes: 0x80 to 0x9f are controls as characters, but
    // ordinary as continuation bytes.
    if (point < 0x20 || (point >= 0x7f && point <= 0x9f)) {
      return "holds a control character";
    }
    at += length;
  }
  return {};
}

std::string WithValue(std::string_view value, std::string_view problem) {
  std::string line = Quoted(value);
  line += ' ';
  line += problem;
  return line;
}

std::string ClientIdProblem(std::string_view value) {
  if (value.empty()) {
    return "must not be empty";
  }
  if (std::string problem = TextProblem(value); !problem.empty()) {
    return WithValue(value, problem);
  }
  if (value.size() > LONGEST_MQTT_STRING) {
    return WithValue(value, "is longer than MQTT allows (65535 bytes)");
  }
  return {};
}

// Why `value` is not a good value of `key` as the line gives it; empty when it is. Lengths that
// depend on other keys are checked once the whole file is read.
std::string ValueProblem(std::string_view key, std::string_view value) {
  // An empty value is no number either, so "port =" is refused here. The second pass can therefore
  // read an empty port as one that was not given.
  if (key == "port" && !PortNumber(value)) {
    return WithValue(value, "is not a port number (1 to 65535)");
  }
  if (key == "keepalive" && !KeepaliveSeconds(value)) {
    return WithValue(value, "is not a number of seconds from 5 to 3600");
  }
  if (key == "tls" && value != "true" && value != "false") {
    return WithValue(value, "is neither true nor false");
  }
  // A suffix of 0 checks the topic by itself; the room for what is added to it is checked in the
  // second pass.
  if (key == "topic") {
    return value.empty() ? "must not be empty" : TopicProblem(value, 0);
  }
  if (key == "discovery_prefix") {
    // Unlike the topic, the prefix may be empty, and the second pass then skips its check.
    return value.empty() ? std::string() : TopicProblem(value, 0);
  }
  if (key == "client_id") {
    return ClientIdProblem(value);
  }
  if (key == "username") {
    if (std::string problem = TextProblem(value); !problem.empty()) {
      return WithValue(value, problem);
    }
  }
  // A file name or a host name is handed on as a C string.
  if (value.find('\0') != std::string_view::npos) {
    return WithValue(value, "holds a NUL byte");
  }
  return {};
}

// A value kept from the first pass, with its line so that a later fault can still point to it.
struct Entry {
  int line = 0;
  std::string value;
};

}  // namespace

std::string TopicProblem(std::string_view topic, std::size_t longestSuffix) {
  if (std::string problem = TextProblem(topic); !problem.empty()) {
    return WithValue(topic, problem);
  }
  if (topic.find_first_of("+#") != std::string_view::npos) {
    return WithValue(topic, "holds an MQTT wildcard (+ or #)");
  }
  if (!topic.empty() && topic.front() == '$') {
    return WithValue(topic, "begins with '$', which brokers keep for their own topics");
  }
  // LONGEST_SUFFIX has 18 bytes, so a base topic checked with it may be at most 65517 bytes long.
  if (topic.size() + longestSuffix > LONGEST_MQTT_STRING) {
    return WithValue(topic,
                     "is too long: with what the face adds, its topics would pass MQTT's limit of "
                     "65535 bytes");
  }
  return {};
}

SettingsDefaults PanelDefaults(const std::string& shortHostName) {
  return {"qtr57/" + shortHostName, "qtr57-" + shortHostName};
}

ParsedSettings ParseSettings(std::string_view text, const std::string& fileName,
                             const std::string& shortHostName) {
  return ParseSettings(text, fileName, PanelDefaults(shortHostName));
}

ParsedSettings ParseSettings(std::string_view text, const std::string& fileName,
                             const SettingsDefaults& defaults) {
  // A problem with a key's value: on the key's line, or the default's when no line gave it.
  auto fault = [&fileName](int line, std::string_view key, const std::string& problem) {
    std::string where(key);
    where += line > 0 ? ": " : " (the default): ";
    return ParsedSettings{std::nullopt, FileProblem(fileName, line, where + problem)};
  };

  // std::less<> lets find take a string_view without building a string for each lookup.
  std::map<std::string, Entry, std::less<>> entries;
  const std::string unreadable = ReadIni(text, fileName, [&entries](const IniLine& line) {
    if (line.header) {
      return line.section == "mqtt" ? std::string()
                                    : "unknown section [" + std::string(line.section) + "]";
    }
    const std::string key(line.key);
    if (!IsKnownKey(key)) {
      return key + ": unknown key";
    }
    // Another section's header has already ended the walk, so a section that is not empty here is
    // [mqtt].
    if (line.section.empty()) {
      return key + ": outside the [mqtt] section";
    }
    // The map spans the whole file, so a key repeated under a second [mqtt] header is caught too.
    if (const auto given = entries.find(key); given != entries.end()) {
      return key + ": given twice (first on line " + std::to_string(given->second.line) + ")";
    }
    if (const std::string problem = ValueProblem(key, line.value); !problem.empty()) {
      return key + ": " + problem;
    }
    entries.emplace(key, Entry{line.number, std::string(line.value)});
    return std::string();
  });
  if (!unreadable.empty()) {
    return {std::nullopt, unreadable};
  }

  // The fallback stands in only for a key that is absent: "discovery_prefix =" stays empty and
  // does not become "homeassistant".
  auto value = [&entries](std::string_view key, std::string_view fallback = {}) {
    const auto entry = entries.find(key);
    return entry == entries.end() ? std::string(fallback) : entry->second.value;
  };
  auto lineOf = [&entries](std::string_view key) {
    const auto entry = entries.find(key);
    // Lines count from 1, so 0 can mean that no line gave the key.
    return entry == entries.end() ? 0 : entry->second.line;
  };
  Settings settings;
  settings.host = value("host");
  // This comes after the walk, so a faulty line is reported even in a file without a host, while
  // the checks below are skipped.
  if (settings.host.empty()) {
    return {};
  }
  if (entries.contains("password_file") && value("username").empty()) {
    return fault(lineOf("password_file"), "password_file", "a password needs a username");
  }
  settings.tls = value("tls") == "true";
  const std::string port = value("port");
  // A given port was checked on its line, so only a missing one takes a default: 8883 with TLS,
  // 1883 without.
  settings.port = port.empty() ? (settings.tls ? DEFAULT_TLS_PORT : DEFAULT_PORT)
                               : PortNumber(port).value_or(DEFAULT_PORT);
  settings.caFile = value("ca_file");
  settings.username = value("username");
  settings.passwordFile = value("password_file");
  settings.topic = value("topic", defaults.topic);
  settings.discoveryPrefix = value("discovery_prefix", "homeassistant");
  settings.clientId = value("client_id", defaults.clientId);
  // A missing keepalive reads as empty text, which is no number, so the value Settings starts with
  // stays.
  settings.keepalive = KeepaliveSeconds(value("keepalive")).value_or(settings.keepalive);

  // The whole topics, suffixes included, and the defaults a program gave.
  if (const std::string problem = settings.topic.empty()
                                      ? std::string("must not be empty")
                                      : TopicProblem(settings.topic, LONGEST_SUFFIX.size());
      !problem.empty()) {
    return fault(lineOf("topic"), "topic", problem);
  }
  if (!settings.discoveryPrefix.empty()) {
    // The node id is no longer than the topic, so the topic's length serves as its upper bound. A
    // topic of 10 bytes gives 8 + 10 + 11 = 29, which leaves 65506 for the prefix.
    const std::size_t around =
        DISCOVERY_MIDDLE.size() + settings.topic.size() + DISCOVERY_END.size();
    if (const std::string problem = TopicProblem(settings.discoveryPrefix, around);
        !problem.empty()) {
      // Too long together: the line of whichever of the two the file gave.
      const bool prefixGiven = lineOf("discovery_prefix") > 0;
      return fault(prefixGiven ? lineOf("discovery_prefix") : lineOf("topic"),
                   prefixGiven ? "discovery_prefix" : "topic", problem);
    }
  }
  // A given id has passed this on its line; the check here is for a default, which may be empty or
  // hold characters MQTT refuses.
  if (const std::string problem = ClientIdProblem(settings.clientId); !problem.empty()) {
    return fault(lineOf("client_id"), "client_id", problem);
  }
  return {settings, {}};
}

std::string SettingsPath() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  // A variable that is set but empty counts as unset, so the path does not begin at the root by
  // accident.
  if (configHome != nullptr && *configHome != '\0') {
    folder = configHome;
  } else {
    const char* home = std::getenv("HOME");
    folder = home != nullptr ? home : "";
    folder += "/.config";
  }
  return folder + "/" QTR57_PROGRAM_NAME "/mqtt.conf";
}

std::string ShortHostName() {
  std::array<char, 256> name{};
  // gethostname need not end a truncated name with a NUL. One byte less is offered, so the last
  // zero of the array ends it.
  if (gethostname(name.data(), name.size() - 1) != 0) {
    return "localhost";
  }
  std::string host(name.data());
  // "radio.lan" gives "radio". Without a dot, find returns npos and substr keeps the whole name; a
  // name that begins with a dot ends up empty and becomes "localhost".
  host = host.substr(0, host.find('.'));
  return host.empty() ? "localhost" : host;
}

PasswordRead ReadPasswordFile(const std::string& path) {
  FileText read = ReadSmallFile(path, Privacy::OwnerOnly);
  if (!read.text) {
    return {std::nullopt, "password_file " + path + ": " + read.error};
  }
  // An empty file that was read without error gives an empty password, not a missing one.
  return {PasswordLine(*read.text), {}};
}

std::string PasswordLine(std::string_view text) {
  // Only the first line counts, and just one '\r' before its end is dropped: "abc \r\n" gives "abc
  // " with its space, since spaces may belong to a password.
  std::string password(text.substr(0, text.find('\n')));
  if (!password.empty() && password.back() == '\r') {
    password.pop_back();
  }
  return password;
}

}  // namespace broker

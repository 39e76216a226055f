/*
 * Turns the INI text of the web program's configuration into a WebSettings and judges whether
 * those settings may be used to start. ReadWebSettings fetches the file and hands its text to
 * ParseWebSettings, which works in two passes: lines are first checked one by one and collected in
 * a map, then the map is read into the struct with defaults for absent keys. Checks that need two
 * keys together wait for the second pass. StartProblem is separate from parsing, so a caller has
 * to ask it before listening. The tables and helpers at the top hold no state that changes.
 */
#include "web/web_settings.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <map>

#include "broker/ini_file.h"
#include "broker/small_file.h"
#include "diagnostics/quoted.h"

namespace web {

namespace {

struct Key {
  std::string_view section;
  std::string_view name;
};

// A key not listed here is refused as unknown. A new numeric key needs a row here, a row in BOUNDS
// and a line in ParseWebSettings that reads it.
constexpr std::array KEYS{
    Key{"web", "listen"},
    Key{"web", "port"},
    Key{"web", "tls_certificate"},
    Key{"web", "tls_key"},
    Key{"web", "origin"},
    Key{"web", "unsafe_plain_http_on_network"},
    Key{"web", "session_idle_minutes"},
    Key{"web", "most_sessions"},
    Key{"web", "most_connections"},
    Key{"web", "most_connections_per_address"},
    Key{"web", "idle_seconds"},
    Key{"web", "largest_request"},
    Key{"web", "most_headers"},
    Key{"web", "largest_message"},
    Key{"web", "messages_per_second"},
    Key{"broker", "host"},
    Key{"broker", "port"},
    Key{"broker", "tls"},
    Key{"broker", "ca_file"},
    Key{"broker", "client_id"},
    Key{"broker", "stations"},
};
constexpr int LARGEST_PORT = 65535;
constexpr std::size_t QUOTED_VALUE_LIMIT = 64;

// The whole value has to be one decimal number: "80x" stops before the end, "+80" and " 80" do not
// start with a digit, and a number too large for long long sets the error, so these all give
// nullopt.
std::optional<long long> Number(std::string_view value, long long least, long long most) {
  long long number = 0;
  const auto* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  if (value.empty() || error != std::errc{} || stop != end || number < least || number > most) {
    return std::nullopt;
  }
  return number;
}

struct Bound {
  std::string_view name;
  long long least;
  long long most;
};

// Looked up by key name without the section, so the "port" row covers both web.port and
// broker.port. A numeric key without a row would not be refused when malformed: numberOf would
// quietly use its default.
constexpr std::array BOUNDS{
    Bound{"port", 1, LARGEST_PORT},
    Bound{"session_idle_minutes", 1, 24LL * 60},
    Bound{"most_sessions", 1, 10000},
    Bound{"most_connections", 4, 100000},
    Bound{"most_connections_per_address", 1, 100000},
    Bound{"idle_seconds", 5, 3600},
    Bound{"largest_request", 1024, 1024LL * 1024},
    Bound{"most_headers", 8, 1000},
    Bound{"largest_message", 256, 1024LL * 1024},
    Bound{"messages_per_second", 1, 1000},
};

// Returns the first problem found, or an empty string when the value may be stored.
std::string ValueProblem(std::string_view key, std::string_view value) {
  auto with = [value](std::string_view problem) {
    return diagnostics::Quoted(value, QUOTED_VALUE_LIMIT) + " " + std::string(problem);
  };
  for (const Bound& bound : BOUNDS) {
    if (key == bound.name && !Number(value, bound.least, bound.most)) {
      return with("is not a number from " + std::to_string(bound.least) + " to " +
                  std::to_string(bound.most));
    }
  }
  if ((key == "tls" || key == "unsafe_plain_http_on_network") && value != "true" &&
      value != "false") {
    return with("is neither true nor false");
  }
  // Code that takes a value through c_str(), as IsLoopback does, would see only the part before
  // the NUL.
  if (value.find('\0') != std::string_view::npos) {
    return with("holds a NUL byte");
  }
  if (key == "stations") {
    if (value.empty() || value.front() == '$' || value.find('\0') != std::string_view::npos) {
      return with("is no topic filter the stations can lie under");
    }
  }
  // An empty origin is allowed and makes PageOrigin build one from the listen address. Only the
  // scheme is checked here.
  if (key == "origin" && !value.empty() &&
      !(value.starts_with("http://") || value.starts_with("https://"))) {
    return with("is no origin (\"https://host[:port]\")");
  }
  return {};
}

}  // namespace

ParsedWebSettings ParseWebSettings(std::string_view text, const std::string& fileName) {
  auto fault = [&fileName](int line, std::string_view key, const std::string& problem) {
    return ParsedWebSettings{
        std::nullopt, broker::FileProblem(fileName, line, std::string(key) + ": " + problem)};
  };

  // Keyed "section.name".
  std::map<std::string, std::pair<int, std::string>, std::less<>> entries;
  // The callback answers an empty string for a line it accepts and the problem's text otherwise.
  const std::string unreadable =
      broker::ReadIni(text, fileName, [&entries](const broker::IniLine& line) {
        const std::string section(line.section);
        if (line.header) {
          return section == "web" || section == "broker" ? std::string()
                                                         : "unknown section [" + section + "]";
        }
        const std::string key(line.key);
        // Keys standing before the first section header come with an empty section.
        if (section.empty()) {
          return key + ": outside the [web] and [broker] sections";
        }
        bool known = false;
        for (const Key& candidate : KEYS) {
          known = known || (candidate.section == section && candidate.name == key);
        }
        if (!known) {
          return key + ": unknown key in [" + section + "]";
        }
        const std::string full = section + "." + key;
        // Checked before the value, so a repeated key is reported as a repeat even when its second
        // value is malformed too. The section is part of the name, so a port under [web] and one
        // under [broker] do not clash.
        if (const auto given = entries.find(full); given != entries.end()) {
          return key + ": given twice (first on line " + std::to_string(given->second.first) + ")";
        }
        if (const std::string problem = ValueProblem(key, line.value); !problem.empty()) {
          return key + ": " + problem;
        }
        entries.emplace(full, std::make_pair(line.number, std::string(line.value)));
        return std::string();
      });
  if (!unreadable.empty()) {
    return {std::nullopt, unreadable};
  }

  // The fallback is for an absent key only; a key given with an empty value yields the empty
  // string.
  auto value = [&entries](std::string_view key, std::string_view fallback = {}) {
    const auto entry = entries.find(key);
    return entry == entries.end() ? std::string(fallback) : entry->second.second;
  };
  // Given numbers have already passed BOUNDS, so the wide range here refuses none of them, and an
  // empty string can only mean an absent key.
  auto numberOf = [&value](std::string_view key, long long fallback) {
    const std::string given = value(key);
    return given.empty() ? fallback : Number(given, 0, 1LL << 40).value_or(fallback);
  };
  auto lineOf = [&entries](std::string_view key) {
    const auto entry = entries.find(key);
    return entry == entries.end() ? 0 : entry->second.first;
  };

  WebSettings settings;
  settings.listen = value("web.listen", settings.listen);
  settings.port = static_cast<int>(numberOf("web.port", settings.port));
  settings.tlsCertificate = value("web.tls_certificate");
  settings.tlsKey = value("web.tls_key");
  settings.origin = value("web.origin");
  // A browser's Origin header has no trailing slash, so one left here would keep the two from
  // matching.
  while (settings.origin.ends_with('/')) {
    settings.origin.pop_back();
  }
  settings.unsafePlainHttpOnNetwork = value("web.unsafe_plain_http_on_network") == "true";
  // The defaults from here to messages_per_second repeat the initialisers in WebSettings. Changing
  // one only in the struct would not alter what a parsed file gives, so change both.
  settings.sessionIdle = std::chrono::minutes(numberOf("web.session_idle_minutes", 30));
  settings.mostSessions = static_cast<std::size_t>(numberOf("web.most_sessions", 64));
  settings.mostConnections = static_cast<std::size_t>(numberOf("web.most_connections", 256));
  settings.mostConnectionsPerAddress =
      static_cast<std::size_t>(numberOf("web.most_connections_per_address", 64));
  settings.idle = std::chrono::seconds(numberOf("web.idle_seconds", 30));
  settings.largestRequest = static_cast<std::size_t>(numberOf("web.largest_request", 16LL * 1024));
  settings.mostHeaders = static_cast<std::size_t>(numberOf("web.most_headers", 64));
  settings.largestMessage = static_cast<std::size_t>(numberOf("web.largest_message", 4096));
  settings.messagesPerSecond = static_cast<int>(numberOf("web.messages_per_second", 20));

  if (settings.tlsCertificate.empty() != settings.tlsKey.empty()) {
    const char* missing = settings.tlsKey.empty() ? "tls_key" : "tls_certificate";
    const char* given = settings.tlsKey.empty() ? "web.tls_certificate" : "web.tls_key";
    return fault(lineOf(given), missing, "TLS needs both tls_certificate and tls_key");
  }

  settings.broker.host = value("broker.host");
  // An absent host and an empty one both end here, with 0 as the line.
  if (settings.broker.host.empty()) {
    return fault(0, "host", "no broker: write its host under [broker]");
  }
  // Has to be read before the port, whose default depends on it: 8883 with TLS, 1883 without, the
  // usual MQTT ports.
  settings.broker.tls = value("broker.tls") == "true";
  settings.broker.port =
      static_cast<int>(numberOf("broker.port", settings.broker.tls ? 8883 : 1883));
  settings.broker.caFile = value("broker.ca_file");
  settings.broker.clientId = value("broker.client_id", "qtr57-web");
  settings.stations = value("broker.stations", settings.stations);
  return {settings, {}};
}

ParsedWebSettings ReadWebSettings(const std::string& path) {
  const broker::FileText file = broker::ReadSmallFile(path, broker::Privacy::Any);
  if (!file.text) {
    return {std::nullopt, path + ": " + file.error};
  }
  return ParseWebSettings(*file.text, path);
}

// Names other than "localhost" are not resolved and count as not loopback, as does text that is no
// address.
bool IsLoopback(const std::string& address) {
  if (address == "localhost") {
    return true;
  }
  in_addr four{};
  if (inet_pton(AF_INET, address.c_str(), &four) == 1) {
    return (ntohl(four.s_addr) >> 24U) == 127U;
  }
  in6_addr six{};
  if (inet_pton(AF_INET6, address.c_str(), &six) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&six) != 0;
  }
  return false;
}

std::string StartProblem(const WebSettings& settings, const std::string& fileName) {
  if (!settings.Tls() && !IsLoopback(settings.listen) && !settings.unsafePlainHttpOnNetwork) {
    return fileName + ": listen: " + diagnostics::Quoted(settings.listen, QUOTED_VALUE_LIMIT) +
           " is not loopback, and without TLS logins and sessions would cross the network in "
           "the clear: give tls_certificate and tls_key, or set "
           "unsafe_plain_http_on_network = true";
  }
  return {};
}

std::string PageOrigin(const WebSettings& settings) {
  if (!settings.origin.empty()) {
    return settings.origin;
  }
  std::string host = settings.listen;
  if (host.find(':') != std::string::npos) {
    host = "[" + host + "]";
  }
  return std::string(settings.Tls() ? "https://" : "http://") + host + ":" +
         std::to_string(settings.port);
}

}  // namespace web

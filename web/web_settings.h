#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "broker/settings.h"

namespace web {

// What webd.conf says, with the defaults filled in: where the web program listens, how it
// reaches the broker (no user name and no password: each login brings its own), which stations
// it shows, and its bounds.
struct WebSettings {
  std::string listen = "127.0.0.1";
  int port = 8057;
  std::string tlsCertificate;  // both empty: plain HTTP
  std::string tlsKey;
  // The origin browsers send, when it is not the listen address's own (a host name, a proxy
  // in front): e.g. "https://selector.example.org".
  std::string origin;
  // Plain HTTP on an address other than loopback.
  bool unsafePlainHttpOnNetwork = false;

  // The broker: host, port, tls, ca_file, client_id (the prefix of each session's id).
  broker::Settings broker;
  // The topic filter the stations lie under.
  std::string stations = "qtr57/#";

  std::chrono::minutes sessionIdle{30};
  std::size_t mostSessions = 64;
  std::size_t mostConnections = 256;
  std::size_t mostConnectionsPerAddress = 64;
  // A connection that sends or takes nothing for this long is closed, and one that has not sent
  // a whole request by then too.
  std::chrono::seconds idle{30};
  std::size_t largestRequest = 16 * 1024;  // headers and body of one request
  std::size_t mostHeaders = 64;
  std::size_t largestMessage = 4096;  // one WebSocket message from a browser
  int messagesPerSecond = 20;         // from one session's sockets, with as many again in a burst

  bool Tls() const { return !tlsCertificate.empty(); }
  bool operator==(const WebSettings&) const = default;
};

// The settings, or the first fault as one line naming the file, the line and the key.
struct ParsedWebSettings {
  std::optional<WebSettings> settings;
  std::string error;
};

// Parses the INI text of webd.conf: a [web] and a [broker] section of `key = value` lines, with
// blank lines and lines starting with '#' or ';' between them.
ParsedWebSettings ParseWebSettings(std::string_view text, const std::string& fileName);

// Reads the file (a small regular file, at most 64 KiB) and parses it.
ParsedWebSettings ReadWebSettings(const std::string& path);

// Whether `address` is a loopback address (127.0.0.0/8, ::1) or "localhost".
bool IsLoopback(const std::string& address);

// Why the settings may not be used to start as they are; empty when they may.
std::string StartProblem(const WebSettings& settings, const std::string& fileName);

// The origin a page served under these settings has: "http://127.0.0.1:8057", or the one given.
std::string PageOrigin(const WebSettings& settings);

}  // namespace web

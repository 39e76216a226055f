#pragma once

#include <string>

namespace mqtt {

// How the panel reaches its MQTT broker, as mqtt.conf gives it with the defaults filled in.
struct Settings {
  std::string host;
  int port = 1883;
  bool tls = false;
  std::string caFile;  // empty: the system's certificate authorities
  std::string username;
  std::string passwordFile;     // empty: no password
  std::string topic;            // the base every topic of the panel lies under
  std::string discoveryPrefix;  // empty: no discovery configs
  std::string clientId;

  bool operator==(const Settings&) const = default;
};

}  // namespace mqtt

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mqtt/settings.h"

namespace mqtt {

// What one mqtt.conf says: the settings, nothing (no host: the MQTT face stays off), or the
// first fault as one line naming the file, the line and the key.
struct ParsedSettings {
  std::optional<Settings> settings;
  std::string error;
};

// Parses the INI text of mqtt.conf: one [mqtt] section of `key = value` lines, with blank lines
// and lines starting with '#' or ';' between them. `fileName` only names the file in an error;
// `shortHostName` makes the default topic and client id.
ParsedSettings ParseSettings(std::string_view text, const std::string& fileName,
                             const std::string& shortHostName);

}  // namespace mqtt

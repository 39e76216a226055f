#pragma once

#include <optional>
#include <string>

#include "mqtt/settings.h"

namespace mqtt {

// $XDG_CONFIG_HOME/<program>/mqtt.conf, or ~/.config/<program>/mqtt.conf when it is unset.
std::string SettingsPath();
// The machine's name up to its first dot: the default topic and client id carry it.
std::string ShortHostName();
// The settings in the file at `path`; nothing when it is missing or sets no host, and nothing
// with one line on standard error when it cannot be read or holds a fault.
std::optional<Settings> LoadSettings(const std::string& path);

}  // namespace mqtt

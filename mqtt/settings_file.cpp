/*
 * Finds the settings file, reads it whole and hands its text to ParseSettings, together with the
 * short host name that the defaults need. Whatever goes wrong ends as no settings, so a caller has
 * just one case to handle.
 */
#include "mqtt/settings_file.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mqtt/settings_parser.h"
#include "program.h"

namespace mqtt {

std::string SettingsPath() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  // An empty variable counts as unset; otherwise the path would start at the root folder.
  if (configHome != nullptr && *configHome != '\0') {
    folder = configHome;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home != nullptr ? home : "") + "/.config";
  }
  return folder + "/" QTR57_PROGRAM_NAME "/mqtt.conf";
}

std::string ShortHostName() {
  std::array<char, 256> name{};
  // The last byte is held back and stays zero, so even a name cut short is terminated.
  if (gethostname(name.data(), name.size() - 1) != 0) {
    return "localhost";
  }
  std::string host(name.data());
  host = host.substr(0, host.find('.'));
  return host.empty() ? "localhost" : host;
}

std::optional<Settings> LoadSettings(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // A missing file is the normal way to run without MQTT and stays silent.
    if (errno != ENOENT) {
      std::fprintf(stderr, "%s: %s: %s; MQTT stays off\n", QTR57_PROGRAM_NAME, path.c_str(),
                   std::strerror(errno));
    }
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  const ParsedSettings parsed = ParseSettings(text.str(), path, ShortHostName());
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s: %s; MQTT stays off\n", QTR57_PROGRAM_NAME, parsed.error.c_str());
  }
  return parsed.settings;
}

}  // namespace mqtt

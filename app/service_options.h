#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mqtt/open_face.h"

namespace app {

// The station service's command line.
struct ServiceOptions {
  static constexpr const char* DEFAULT_CONFIG = "/etc/qtr57_remote_interface/mqtt.conf";

  enum class Action { Run, List, Help, Version };
  Action action = Action::Run;
  std::string configPath = DEFAULT_CONFIG;
  // The FT232R to drive; without it the service chooses as the panel does.
  std::optional<std::string> serial;
};

// The options, or the first fault as one line. `arguments` is the command line, the program
// first.
struct ParsedServiceOptions {
  std::optional<ServiceOptions> options;
  std::string error;
};
ParsedServiceOptions ParseServiceOptions(const std::vector<std::string>& arguments);

// What --help prints.
std::string ServiceUsage();

// The face as the options set it up on host `shortHostName`: the config file, and unless it sets
// them a base topic and client id that name the serial, so that two instances on one machine
// never share them; `password`, when given, instead of the file's password_file.
mqtt::FaceSetup ServiceFaceSetup(const ServiceOptions& options, const std::string& shortHostName,
                                 std::optional<std::string> password);

}  // namespace app

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "stations/station_listing.h"

namespace app {

// The panel's own options; every other argument is Qt's (-platform, -style, ...).
struct PanelOptions {
  enum class Action { Run, ListStations, Help, Version };
  Action action = Action::Run;
  // The base topic of the station whose selector the window drives, instead of a chip on this
  // machine's USB.
  std::optional<std::string> station;
  // How long --stations waits for the broker's retained messages (--wait).
  std::chrono::milliseconds listingBound = stations::LISTING_BOUND;
};

// The options, or the first fault as one line. `arguments` is the command line, the program
// first.
struct ParsedPanelOptions {
  std::optional<PanelOptions> options;
  std::string error;
};
ParsedPanelOptions ParsePanelOptions(const std::vector<std::string>& arguments);

// What --help prints.
std::string PanelUsage();

}  // namespace app

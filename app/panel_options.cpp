/*
 * Turns the panel's command line into a PanelOptions value or one line of error text, and holds
 * the text that --help prints. ParsePanelOptions walks the arguments once from left to right and
 * returns at the first fault, so a result carries either options or an error. It passes over
 * arguments it does not know, because those belong to Qt. The number after --wait goes through
 * ListingBound, and the topic after --station through the broker's own check.
 */
#include "app/panel_options.h"

#include <string>
#include <string_view>
#include <utility>

#include "broker/settings.h"
#include "diagnostics/quoted.h"
#include "mqtt/discovery.h"

namespace app {

namespace {

// The longest topic the panel adds to a station's base topic.
std::size_t LongestSuffix() {
  return broker::Topics("").Availability().size();
}

// Both ends are allowed: "0.1" gives 100 ms and "3600" gives 3600000 ms. The message for a bad
// --wait spells out the same two limits, so they change together.
constexpr std::chrono::milliseconds SHORTEST_BOUND{100};
constexpr std::chrono::milliseconds LONGEST_BOUND{3600 * 1000};

// "10", "0.5": the listing's bound, to the millisecond.
std::optional<std::chrono::milliseconds> ListingBound(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
      text.find('.') != text.rfind('.') || text == ".") {
    return std::nullopt;
  }
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  // At most four digits before the point keep std::stol and the product in range, since 9999 *
  // 1000 fits a 32-bit long. Leading zeros count too, so "00010" is refused.
  if (whole.size() > 4) {
    return std::nullopt;
  }
  // Padding, then cutting to three digits, reads the fraction as milliseconds: "2.5" gives "500"
  // and 2500 ms in all. Further digits are dropped, not rounded, so "0.0999" becomes 99 ms and is
  // refused.
  fraction = (fraction + "000").substr(0, 3);
  const std::chrono::milliseconds bound{(whole.empty() ? 0 : std::stol(whole)) * 1000 +
                                        std::stol(fraction)};
  if (bound < SHORTEST_BOUND || bound > LONGEST_BOUND) {
    return std::nullopt;
  }
  return bound;
}

}  // namespace

ParsedPanelOptions ParsePanelOptions(const std::vector<std::string>& arguments) {
  PanelOptions options;
  auto fault = [](std::string text) { return ParsedPanelOptions{std::nullopt, std::move(text)}; };
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    std::optional<std::string> value;
    if (argument.starts_with("--station=")) {
      value = std::string(argument.substr(argument.find('=') + 1));
      argument = "--station";
    } else if (argument == "--station") {
      if (i + 1 == arguments.size()) {
        return fault("--station needs a base topic");
      }
      // Stepping i past the value keeps the loop from reading it as an option. The next argument
      // is taken whatever it looks like, so "--station --help" asks for no help.
      value = arguments[++i];
    }
    if (argument == "--station") {
      // The topic picks what the window drives; one it cannot subscribe to or publish under as
      // it stands (a wildcard, a control character) is refused rather than changed.
      if (value->empty()) {
        return fault("--station needs a base topic");
      }
      if (const std::string problem = broker::TopicProblem(*value, LongestSuffix());
          !problem.empty()) {
        return fault("--station " + problem);
      }
      options.station = std::move(value);
    } else if (argument == "--stations") {
      options.action = PanelOptions::Action::ListStations;
    } else if (argument == "--wait" || argument.starts_with("--wait=")) {
      std::string seconds;
      if (argument == "--wait") {
        if (i + 1 == arguments.size()) {
          return fault("--wait needs a number of seconds");
        }
        seconds = arguments[++i];
      } else {
        seconds = std::string(argument.substr(argument.find('=') + 1));
      }
      const std::optional<std::chrono::milliseconds> bound = ListingBound(seconds);
      if (!bound) {
        return fault("--wait " + diagnostics::Quoted(seconds) +
                     ": a number of seconds from 0.1 to 3600");
      }
      options.listingBound = *bound;
    } else if (argument == "--help") {
      // The parse goes on after an action, so a later fault is still reported and, of several
      // actions, the last one given wins.
      options.action = PanelOptions::Action::Help;
    } else if (argument == "--version") {
      options.action = PanelOptions::Action::Version;
    }
  }
  return {options, {}};
}

std::string PanelUsage() {
  return "usage: qtr57_remote_interface [--station BASE] [Qt options]\n"
         "       qtr57_remote_interface --stations [--wait SECONDS] | --help | --version\n"
         "The panel of the QTR57 RF selector: the chip on this machine's USB, or with --station\n"
         "a station's selector through the MQTT broker that mqtt.conf names.\n"
         "  --station BASE  drive the station that publishes under the base topic BASE\n"
         "  --stations      one line per station the broker knows, then exit\n"
         "  --wait SECONDS  how long --stations waits for the broker (default 10)\n"
         "  --help          this text\n"
         "  --version       the version\n";
}

}  // namespace app

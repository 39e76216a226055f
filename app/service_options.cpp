/*
 * Reads the station service's command line, refusing whatever it does not know, and derives from
 * the result what the MQTT face is set up with. ParseServiceOptions splits each argument into name
 * and value, checks the value and stops at the first fault. A serial passes IsSerialNumber there,
 * and ServiceFaceSetup later builds a topic, a client id and a folder from it without another
 * check, so its options need to come from the parser.
 */
#include "app/service_options.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "broker/settings.h"
#include "diagnostics/quoted.h"
#include "mqtt/discovery.h"

namespace app {

namespace {

// Longer than any FT232R's serial number (the chip's EEPROM holds a few dozen characters).
constexpr std::size_t LONGEST_SERIAL = 64;

// std::isalnum is undefined for negative values other than EOF, and a plain char outside ASCII may
// be negative, hence the cast.
bool IsAlphanumeric(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// The serial becomes a level of MQTT topics and part of a client id: letters, digits and
// "-_." only, so that it can neither add a level nor a wildcard, and at least one letter or
// digit, so that it is never "." or "..".
bool IsSerialNumber(std::string_view serial) {
  return !serial.empty() && serial.size() <= LONGEST_SERIAL &&
         std::all_of(
             serial.begin(), serial.end(),
             [](char c) { return IsAlphanumeric(c) || c == '-' || c == '_' || c == '.'; }) &&
         std::any_of(serial.begin(), serial.end(), IsAlphanumeric);
}

}  // namespace

ParsedServiceOptions ParseServiceOptions(const std::vector<std::string>& arguments) {
  ServiceOptions options;
  auto fault = [](std::string text) { return ParsedServiceOptions{std::nullopt, std::move(text)}; };
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    std::optional<std::string> value;
    // Only the first '=' splits, so "--config=a=b.conf" names the file "a=b.conf".
    if (const std::size_t equals = argument.find('=');
        argument.starts_with("--") && equals != std::string_view::npos) {
      value = std::string(argument.substr(equals + 1));
      argument = argument.substr(0, equals);
    }
    // Settled before the options are told apart: "--help=x" is refused here, and so is an unknown
    // name with a value, which never gets as far as the unknown option message.
    const bool takesValue = argument == "--config" || argument == "--serial";
    if (takesValue && !value) {
      if (i + 1 == arguments.size()) {
        return fault(std::string(argument) + " needs a value");
      }
      // The view in argument still holds the option's name after i moves on, since it points into
      // the vector's string and does not follow the index.
      value = arguments[++i];
    } else if (!takesValue && value) {
      return fault(diagnostics::Quoted(argument) + " takes no value");
    }
    if (argument == "--config") {
      if (value->empty()) {
        return fault("--config needs a file");
      }
      options.configPath = *value;
    } else if (argument == "--serial") {
      if (!IsSerialNumber(*value)) {
        return fault("--serial " + diagnostics::Quoted(*value) +
                     ": a serial number is 1 to 64 letters, digits, '-', '_' and '.', with at "
                     "least one letter or digit");
      }
      options.serial = value;
    } else if (argument == "--list") {
      options.action = ServiceOptions::Action::List;
    } else if (argument == "--help" || argument == "-h") {
      options.action = ServiceOptions::Action::Help;
    } else if (argument == "--version") {
      options.action = ServiceOptions::Action::Version;
    } else {
      return fault("unknown option " + diagnostics::Quoted(argument));
    }
  }
  return {options, {}};
}

std::string ServiceUsage() {
  return std::string(
             "usage: qtr57_selectord [--config FILE] [--serial SERIAL]\n"
             "       qtr57_selectord --list | --help | --version\n"
             "Drives the selector and serves it on the MQTT broker that FILE names.\n"
             "  --config FILE    the [mqtt] settings (default ") +
         ServiceOptions::DEFAULT_CONFIG +
         ")\n"
         "  --serial SERIAL  the FT232R with this serial number, and no other chip\n"
         "  --list           one line per FT232R, then exit\n"
         "  --help           this text\n"
         "  --version        the version\n";
}

// With serial "A1" the default topic gains "/A1", the client id "-A1" and the state folder "/A1",
// so that services for two chips on one host keep apart. Without a serial the state folder is left
// empty.
mqtt::FaceSetup ServiceFaceSetup(const ServiceOptions& options, const std::string& shortHostName,
                                 std::optional<std::string> password) {
  const broker::SettingsDefaults defaults = broker::PanelDefaults(shortHostName);
  std::string topic = defaults.topic;
  std::string clientId = defaults.clientId;
  std::string stateFolder;
  if (options.serial) {
    topic += "/" + *options.serial;
    clientId += "-" + *options.serial;
    stateFolder = mqtt::StateFolder() + "/" + *options.serial;
  }
  return {{options.configPath, std::move(topic), std::move(clientId), std::move(password)},
          std::move(stateFolder),
          "the station service"};
}

}  // namespace app

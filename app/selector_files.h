#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// The files that describe the selector itself (its channels' names, the radios its receivers
// follow) lie beside the mqtt.conf a program reads: ~/.config/qtr57_remote_interface/ for the
// panel, the folder of --config for the station service. Several services on one machine share
// that folder, so a service started for one serial reads "<stem>-<serial>.conf" when it exists,
// and "<stem>.conf" otherwise.
std::string SelectorFilePath(const std::string& mqttConfPath, std::string_view stem,
                             const std::optional<std::string>& serial = std::nullopt);

}  // namespace app

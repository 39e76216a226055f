#include "app/station_broker.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "diagnostics/log.h"
#include "mqtt/station_listing.h"

namespace app {

mqtt::BrokerSetup BrokerOfStations() {
  const mqtt::FaceSetup setup = mqtt::PanelFaceSetup();
  mqtt::BrokerSetup broker = mqtt::ReadBrokerSetup(setup);
  if (broker.absence == mqtt::Absence::NotConfigured) {
    diagnostics::Log(
        diagnostics::Priority::Error,
        "no MQTT broker configured: write its host under [mqtt] in " + setup.settingsPath);
  }
  return broker;
}

int ListStations(std::chrono::milliseconds bound) {
  const mqtt::BrokerSetup broker = BrokerOfStations();
  if (!broker.settings) {
    return EXIT_FAILURE;
  }
  const mqtt::StationListing listing = mqtt::ListStations(*broker.settings, broker.password, bound);
  if (!listing.error.empty()) {
    return EXIT_FAILURE;  // said in one line already
  }
  for (const std::string& line : mqtt::ListingLines(listing.stations, *broker.settings)) {
    std::printf("%s\n", line.c_str());
  }
  if (!listing.complete) {
    std::fflush(stdout);
    diagnostics::Log(diagnostics::Priority::Warning,
                     mqtt::IncompleteLine(listing.stations.size(), bound));
    return INCOMPLETE_LISTING;
  }
  return EXIT_SUCCESS;
}

}  // namespace app

/*
 * Lists the stations of the user's configured broker within a time bound and prints one line for
 * each, with an exit status that tells a complete listing from a failed or a cut one.
 */
#include "app/station_broker.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "diagnostics/log.h"
#include "stations/station_listing.h"

namespace app {

broker::BrokerSetup BrokerOfStations() {
  const broker::SettingsSource source = broker::PanelSettingsSource();
  broker::BrokerSetup setup = broker::ReadBrokerSetup(source);
  if (setup.absence == broker::Absence::NotConfigured) {
    diagnostics::Log(diagnostics::Priority::Error, broker::NotConfiguredLine(source.settingsPath));
  }
  return setup;
}

int PrintStations(std::chrono::milliseconds bound) {
  broker::BrokerSetup setup = BrokerOfStations();
  if (!setup.account) {
    return EXIT_FAILURE;
  }
  // Copied before the account is moved into ListStations, because ListingLines still needs the
  // settings afterwards.
  const broker::Settings settings = setup.account->settings;
  const stations::StationListing listing = stations::ListStations(std::move(*setup.account), bound);
  if (!listing.error.empty()) {
    return EXIT_FAILURE;  // said in one line already
  }
  for (const std::string& line : stations::ListingLines(listing.stations, settings)) {
    std::printf("%s\n", line.c_str());
  }
  if (listing.cut != stations::StationListing::Cut::None) {
    // Piped output may still sit in the buffer; flushing puts the stations out before the warning
    // is logged.
    std::fflush(stdout);
    diagnostics::Log(diagnostics::Priority::Warning, stations::IncompleteLine(listing, bound));
    return INCOMPLETE_LISTING;
  }
  return EXIT_SUCCESS;
}

}  // namespace app

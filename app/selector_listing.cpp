/*
 * Lists the FT232R chips on USB as one printed line each, and turns a failed listing into a logged
 * error and exit status 1.
 */
#include "app/selector_listing.h"

#include <cstdio>

#include "device/ft232r_listing.h"
#include "device/libftdi/libftdi_bus.h"
#include "device/serial_port_usage.h"
#include "diagnostics/log.h"

namespace app {

int ListSelectors() {
  device::libftdi::LibFtdiBus bus;
  device::SystemSerialPortUsage serialPorts;
  const device::Ft232rListing listing = device::ListFt232r(bus, serialPorts);
  if (!listing.failure.empty()) {
    diagnostics::Log(diagnostics::Priority::Error,
                     "cannot list the USB devices: " + listing.failure);
    return 1;
  }
  for (const device::ListedFt232r& chip : listing.chips) {
    std::printf("%s\n", device::Ft232rLine(chip).c_str());
  }
  // An empty bus is a valid result: it is logged as a notice and the status stays 0.
  if (listing.chips.empty()) {
    diagnostics::Log(diagnostics::Priority::Notice, "no FT232R on the USB bus");
  }
  return 0;
}

}  // namespace app

#include "app/station_broker.h"

#include "diagnostics/log.h"

namespace app {

mqtt::BrokerSetup BrokerOfStations() {
  const mqtt::FaceSetup setup = mqtt::PanelFaceSetup();
  mqtt::BrokerSetup broker = mqtt::ReadBrokerSetup(setup);
  if (broker.absence == mqtt::Absence::NotConfigured) {
    diagnostics::Log(diagnostics::Priority::Error,
                     "no MQTT broker is configured: write its host in " + setup.settingsPath +
                         " (\"[mqtt]\" then \"host = NAME\") to reach a station");
  }
  return broker;
}

int ListStations() {
  return 1;  // TEMPORARY until the listing lands
}

}  // namespace app

#pragma once

#include "broker/broker_setup.h"

namespace app {

// The broker stations are reached through: the user's mqtt.conf, read as the panel's own face
// reads it. When it names none, one line says which file to write; when it was refused, one line
// said why. Either way the settings are then missing.
broker::BrokerSetup BrokerOfStations();

// --stations: one line per station the broker knows, on standard output; the exit status.
int PrintStations();

}  // namespace app

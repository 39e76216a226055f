#pragma once

#include "mqtt/open_face.h"

namespace app {

// The broker stations are reached through: the user's mqtt.conf, read as the panel's own face
// reads it. When it names none, one line says which file to write; when it was refused, one line
// said why. Either way the settings are then missing.
mqtt::BrokerSetup BrokerOfStations();

// --stations: one line per station the broker knows, on standard output; the exit status.
int ListStations();

}  // namespace app

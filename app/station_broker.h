#pragma once

#include <chrono>

#include "broker/broker_setup.h"

namespace app {

// The broker stations are reached through: the user's mqtt.conf, read as the panel's own face
// reads it. When it names none, one line says which file to write; when it was refused, one line
// said why. Either way the settings are then missing.
broker::BrokerSetup BrokerOfStations();

// The exit status of a listing cut short by its bound.
constexpr int INCOMPLETE_LISTING = 3;

// --stations: one line per station the broker knows, on standard output, waiting at most `bound`
// for the broker; the exit status.
int PrintStations(std::chrono::milliseconds bound);

}  // namespace app

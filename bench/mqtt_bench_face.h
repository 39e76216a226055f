#pragma once

#include <chrono>
#include <string>

#include "broker/settings.h"

namespace bench {

class MqttBenchClient;

// The panel's MQTT face as the benchmarks run it: on a broker of their own on loopback, under
// the base topic `base`, without discovery configs.
broker::Settings BenchFaceSettings(int port, const std::string& base, const std::string& clientId);

// Turns the event loop until `client` has seen the face say it is online; throws after
// `patience`.
void WaitUntilOnline(const MqttBenchClient& client, const std::string& base,
                     std::chrono::milliseconds patience);

}  // namespace bench

/*
 * Builds the loopback settings for a face and waits for its "online" message as an operator's
 * client receives it through the broker.
 */
#include "mqtt_bench_face.h"

#include <stdexcept>

#include "emulated_panel.h"
#include "mqtt_bench_client.h"

namespace bench {

broker::Settings BenchFaceSettings(int port, const std::string& base, const std::string& clientId) {
  broker::Settings settings;
  settings.host = "127.0.0.1";
  settings.port = port;
  settings.topic = base;
  settings.discoveryPrefix = "";
  settings.clientId = clientId;
  return settings;
}

void WaitUntilOnline(const MqttBenchClient& client, const std::string& base,
                     std::chrono::milliseconds patience) {
  if (!RunUntil(
          [&] {
            // The clock's epoch as `since` accepts an "online" recorded before this call too.
            return client.Arrived(base + "/availability", "online", Clock::time_point{})
                .has_value();
          },
          patience)) {
    throw std::runtime_error("the face did not come online");
  }
}

}  // namespace bench

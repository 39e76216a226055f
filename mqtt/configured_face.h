#pragma once

#include <memory>

namespace panel {
class ReceiverModel;
}

namespace mqtt {

class MqttFace;

// The MQTT face as mqtt.conf in the user's configuration folder sets it up; nothing when the
// file is missing or sets no host, and nothing with one line on standard error when the file or
// the password file is refused.
std::unique_ptr<MqttFace> OpenConfiguredFace(panel::ReceiverModel& model);

}  // namespace mqtt

#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "broker/broker_connection.h"
#include "broker/settings.h"
#include "mqtt/mqtt_face.h"

namespace device::testing {
class FakeUsbBus;
}
namespace state {
class ReceiverModel;
}

namespace mqtt_testing {

class TestBroker;

// Retries a test can wait for: a second attempt after a refusal within a fraction of a second.
broker::RetryPolicy QuickRetries();
// QuickRetries, and the rest as a program has it.
mqtt::FaceTuning QuickTuning();
// Settings that reach `broker` under the base topic "test/panel".
broker::Settings SettingsFor(const TestBroker& broker);

// The panel's model on a fake USB bus with one FT232R (or none), served on MQTT by the face.
class FacePanel {
 public:
  static constexpr const char* BASE = "test/panel";

  FacePanel(const broker::Settings& settings, std::optional<std::string> password = std::nullopt,
            bool withSelector = true, const mqtt::FaceTuning& tuning = QuickTuning());
  ~FacePanel();
  FacePanel(const FacePanel&) = delete;
  FacePanel& operator=(const FacePanel&) = delete;

  device::testing::FakeUsbBus& Usb() { return *m_usb; }
  state::ReceiverModel& Model() { return *m_model; }
  mqtt::MqttFace& Face() { return *m_face; }
  // Every byte written to the selector, in order; the fake bus takes one byte per write.
  std::vector<std::uint8_t> Bytes() const;
  // Ends the face now, as the panel does when it ends; whether its thread ended in time.
  bool Close();

  static QString Topic(const char* below) {
    return QStringLiteral("%1/%2").arg(QLatin1String(BASE), QLatin1String(below));
  }

 private:
  device::testing::FakeUsbBus* m_usb = nullptr;  // owned by the model
  std::unique_ptr<state::ReceiverModel> m_model;
  std::unique_ptr<mqtt::MqttFace> m_face;
};

}  // namespace mqtt_testing

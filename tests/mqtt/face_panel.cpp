/*
 * Builds a panel for the MQTT tests: a receiver model on a fake USB bus, with the MQTT face on top
 * of it, connected as the given settings say. The model owns the bus, while the panel keeps a
 * plain pointer to it for reading what was written. The model is started before the face is made,
 * and the face goes first at the end because it was given a reference to the model.
 */
#include "face_panel.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "fake_usb_bus.h"
#include "mqtt/mqtt_face.h"
#include "state/receiver_model.h"
#include "state/usb_access.h"
#include "test_broker.h"

namespace mqtt_testing {

namespace {

// Standard output sent nowhere while it lives: each panel's start-up report would otherwise
// bury a failure's lines in the test's output.
class QuietStdout {
 public:
  QuietStdout() {
    // Text already buffered must leave before descriptor 1 is redirected, or it would be lost.
    std::fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(nowhere, STDOUT_FILENO);
    close(nowhere);
  }
  ~QuietStdout() {
    // Flushed while output still goes nowhere; otherwise the muted text would appear after the
    // restore.
    std::fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int m_saved = -1;
};

}  // namespace

broker::RetryPolicy QuickRetries() {
  using std::chrono::milliseconds;
  broker::RetryPolicy policy;
  policy.first = milliseconds(100);
  policy.longest = milliseconds(400);
  policy.afterRefusal = milliseconds(300);
  return policy;
}

mqtt::FaceTuning QuickTuning() {
  mqtt::FaceTuning tuning;
  tuning.retry = QuickRetries();
  return tuning;
}

broker::Settings SettingsFor(const TestBroker& broker) {
  broker::Settings settings;
  settings.host = "127.0.0.1";
  settings.port = broker.Port();
  settings.topic = FacePanel::BASE;
  settings.discoveryPrefix = "homeassistant";
  settings.clientId = "qtr57-test";
  return settings;
}

FacePanel::FacePanel(const broker::Settings& settings, std::optional<std::string> password,
                     bool withSelector, const mqtt::FaceTuning& tuning) {
  auto usb = std::make_unique<device::testing::FakeUsbBus>();
  // Taken before the move below, which leaves usb null.
  m_usb = usb.get();
  // The chip must be on the bus before Start() scans it.
  if (withSelector) {
    m_usb->chips = {{true, "A1", "FT232R USB UART", 0x1011, 0x1}};
  }
  {
    const QuietStdout quiet;
    m_model = std::make_unique<state::ReceiverModel>(
        std::make_unique<state::UsbAccess>(device::SelectorLink::Given(std::move(usb))));
    m_model->Start();  // the report is written by the time the scan is over
  }
  m_face = std::make_unique<mqtt::MqttFace>(
      *m_model, broker::BrokerAccount{settings, std::move(password), {}}, tuning);
}

FacePanel::~FacePanel() {
  // The reverse of the order they were built in.
  m_face.reset();
  m_model.reset();
}

std::vector<std::uint8_t> FacePanel::Bytes() const {
  return m_usb->BytesWritten();
}

bool FacePanel::Close() {
  return m_face->Close(std::chrono::milliseconds(2000));
}

}  // namespace mqtt_testing

// A face with a broker configured on a machine without libmosquitto (run with LD_LIBRARY_PATH
// naming a folder whose libmosquitto.so.1 is no library): exactly one line, and no face.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "fake_usb_bus.h"
#include "mqtt/mqtt_face.h"
#include "state/receiver_model.h"
#include "state/usb_access.h"

namespace {

TEST(WithoutLibmosquitto, TheFaceSaysSoInOneLine) {
  state::ReceiverModel model(std::make_unique<state::UsbAccess>(
      device::SelectorLink::Given(std::make_unique<device::testing::FakeUsbBus>())));
  broker::Settings settings;
  settings.host = "127.0.0.1";
  settings.topic = "test/panel";
  settings.clientId = "qtr57-test";
  // The whole stream goes to a file so that every line written during the face's life can be
  // counted.
  const std::string captured = testing::TempDir() + "/without-library.err";
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  ASSERT_NE(std::freopen(captured.c_str(), "w", stderr), nullptr);
  // Starts as true, so the check below passes only if Started() really returned false.
  bool started = true;
  {
    // The inner scope destroys the face while stderr is still captured, so a line from its
    // destructor would count too.
    mqtt::MqttFace face(model, broker::BrokerAccount{settings, std::nullopt, {}});
    started = face.Started();
    face.Close(std::chrono::milliseconds(100));
  }
  // Flushed before the switch back, or buffered text would miss the file.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_FALSE(started);
  std::ifstream file(captured);
  std::stringstream text;
  text << file.rdbuf();
  const std::string lines = text.str();
  // The count and the two ends pin the line down; the loader's own reason between the brackets is
  // left open.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  EXPECT_TRUE(lines.starts_with("qtr57_remote_interface: MQTT: cannot load libmosquitto.so.1 ("))
      << lines;
  EXPECT_TRUE(lines.ends_with("); MQTT stays off\n")) << lines;
}

}  // namespace

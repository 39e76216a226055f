// A click during a flood of MQTT commands: the real LibFtdiBus, ReceiverModel, dialog (offscreen)
// and MQTT face against one FT232R emulated on the USB wire, and Debian's mosquitto started here
// on a free loopback port. Four operators' clients publish 2,500 commands each on RX2's set topic
// (QoS 1, as fast as their library sends them) while RX1's power button is clicked every 40 ms;
// each click is timed from its arrival in the window's event queue until RX1's lines on the
// selector show it, beside the same clicks with no flood. Once the flood is over, the wire, the
// model and the state the broker holds for RX2 must agree.
//
// Run under umockdev-wrapper (bench/run-benchmarks does this), with QT_QPA_PLATFORM=offscreen.
// usage: mqtt_flood [clicks, default 50]
#include <QAbstractButton>
#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "click_to_wire.h"
#include "clicking_main.h"
#include "emulated_panel.h"
#include "mqtt/mqtt_face.h"
#include "mqtt_bench_client.h"
#include "mqtt_bench_face.h"
#include "selection/port_codes.h"
#include "test_broker.h"
#include "ui/resource_ids.h"

namespace {

using namespace std::chrono_literals;

constexpr int CLIENTS = 4;
constexpr int COMMANDS_PER_CLIENT = 2500;
// The flood is over once RX2 has not changed for this long.
constexpr auto QUIET = 1000ms;
const std::string BASE = "bench/flood";
const std::vector<std::string> WORDS = {"1", "2", "3", "4", "5", "6", "none", "manual"};

// What the face publishes for RX2 in the model's state now.
std::string Rx2Word(const state::ReceiverModel& model) {
  const selection::Receivers& receivers = model.Receivers();
  if (!receivers.Remote(2)) {
    return "manual";
  }
  return receivers.Channel(2) == 0 ? "none" : std::to_string(receivers.Channel(2));
}

int Run(int clicks) {
  bench::EmulatedPanel panel;
  // RX1 on channel 3, so that its power button switches its lines between 0x04 and 0x00.
  panel.Dialog().Button(IDC_RX1_POS3)->click();
  mqtt_testing::TestBroker::Options options;
  options.tcpNoDelay = true;
  mqtt_testing::TestBroker broker(options);
  broker.Start();
  mqtt::MqttFace face(
      panel.Model(),
      broker::BrokerAccount{
          bench::BenchFaceSettings(broker.Port(), BASE, "qtr57-flood"), std::nullopt, {}});
  bench::MqttBenchClient watcher(broker.Port(), BASE + "/#");
  bench::WaitUntilOnline(watcher, BASE, 10s);

  bench::PrintClickTimes("no flood:", bench::ClickRx1Power(panel, clicks, [] { return true; }));

  std::vector<std::unique_ptr<bench::MqttBenchClient>> operators;
  operators.reserve(CLIENTS);
  for (int client = 0; client < CLIENTS; ++client) {
    operators.push_back(
        std::make_unique<bench::MqttBenchClient>(broker.Port(), BASE + "/operator"));
  }
  int linkDowns = 0;
  QObject::connect(&panel.Model(), &state::ReceiverModel::LinkChanged,
                   [&linkDowns](bool up) { linkDowns += up ? 0 : 1; });
  const auto started = bench::Clock::now();
  std::atomic<int> publishing = CLIENTS;
  std::vector<std::thread> publishers;
  publishers.reserve(CLIENTS);
  for (int client = 0; client < CLIENTS; ++client) {
    publishers.emplace_back([&, client] {
      for (int command = 0; command < COMMANDS_PER_CLIENT; ++command) {
        const std::string& word =
            WORDS[static_cast<std::size_t>(command * (client + 1) + client) % WORDS.size()];
        operators[static_cast<std::size_t>(client)]->Publish(BASE + "/rx2/set", word);
      }
      --publishing;
    });
  }
  // Over once every command is out and the model's RX2 has not changed for a while: the broker
  // may hold commands for the panel long after the operators' clients handed them over.
  std::atomic<std::int64_t> lastChange = started.time_since_epoch().count();
  QObject::connect(&panel.Model(), &state::ReceiverModel::Changed, [&lastChange](int receiver) {
    if (receiver == 2) {
      lastChange = bench::Clock::now().time_since_epoch().count();
    }
  });
  std::atomic<bool> over = false;
  std::thread judge([&] {
    while (publishing.load() != 0 ||
           bench::Clock::now() -
                   bench::Clock::time_point(bench::Clock::duration(lastChange.load())) <=
               QUIET) {
      std::this_thread::sleep_for(20ms);
    }
    over = true;
  });
  const bench::ClickTimes during = bench::ClickRx1Power(panel, clicks, [&] { return !over; });
  bench::RunUntil([&] { return over.load(); }, 300s);
  judge.join();
  for (std::thread& publisher : publishers) {
    publisher.join();
  }
  const double floodMs = bench::Milliseconds(
      started, bench::Clock::time_point(bench::Clock::duration(lastChange.load())));
  bench::PrintClickTimes("during flood:", during);
  std::printf("flood: %d commands from %d clients taken in %.0f ms; %zu bytes on the wire\n",
              CLIENTS * COMMANDS_PER_CLIENT, CLIENTS, floodMs, panel.BytesOnTheWire().size());

  // Once the flood is over, the wire, the model and the state published for RX2 agree, and stay
  // so.
  const auto agreeing = [&] {
    const auto published = watcher.Last(BASE + "/rx2/state");
    return panel.BytesOnTheWire().back() == panel.Model().Receivers().PortImage() && published &&
           published->first == Rx2Word(panel.Model());
  };
  const auto quiet = bench::Clock::now();
  const bool agreed = bench::RunUntil(agreeing, 10s);
  const double agreedMs = bench::Milliseconds(quiet, bench::Clock::now());
  const bool agree = agreed && !bench::RunUntil([&] { return !agreeing(); }, 1s);
  const auto published = watcher.Last(BASE + "/rx2/state");
  std::printf(
      "after the flood: model 0x%02X (RX2 %s), wire 0x%02X, RX2 state published %s, agreeing "
      "%.1f ms after the flood was over and for the next second; the link went down %d times%s\n",
      panel.Model().Receivers().PortImage(), Rx2Word(panel.Model()).c_str(),
      panel.BytesOnTheWire().back(), published ? published->first.c_str() : "nothing", agreedMs,
      linkDowns, agree ? "" : "  MISMATCH");
  return agree ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::RunClicking(argc, argv, "mqtt_flood", Run);
}

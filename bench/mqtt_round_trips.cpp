// Round trips through an MQTT broker (Debian's mosquitto, started here on a free loopback port):
// the real LibFtdiBus, ReceiverModel, dialog (offscreen) and MQTT face against one FT232R
// emulated on the USB wire. Per command, from an operator's publish on RX1's set topic until the
// selector received the byte (and until the model changed), with commands back to back and paced
// 150 ms apart, beside the same changes made on the model directly; per click on a
// channel button, from click() until an operator's client received RX1's new state; and, as the
// floor, one publish from one client to another through the same broker; then what closing the face
// costs the panel's exit, connected and with nothing listening. Once with the broker's default
// configuration, once with set_tcp_nodelay true. Exits with 3 when a command's median is not within
// twice the floor's median and 2 ms.
//
// Run under umockdev-wrapper (bench/run-benchmarks does this), with QT_QPA_PLATFORM=offscreen.
// usage: mqtt_round_trips [commands, default 100]
#include <QAbstractButton>
#include <QApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emulated_panel.h"
#include "mqtt/mqtt_face.h"
#include "mqtt_bench_client.h"
#include "mqtt_bench_face.h"
#include "state/receiver_model.h"
#include "test_broker.h"
#include "ui/resource_ids.h"

namespace {

constexpr std::chrono::seconds PATIENCE{10};
constexpr int CLOSE_ROUNDS = 10;
constexpr std::chrono::milliseconds PACE{150};
const std::string BASE = "bench/panel";

void Print(const char* what, const std::vector<double>& values) {
  const bench::Summary summary = bench::Summarise(values);
  std::printf("%-36s median %7.3f ms, max %7.3f ms (%zu)\n", what, summary.median, summary.max,
              values.size());
}

bool Run(bench::EmulatedPanel& panel, bool brokerNoDelay, int commands) {
  mqtt_testing::TestBroker::Options options;
  options.tcpNoDelay = brokerNoDelay;
  mqtt_testing::TestBroker broker(options);
  broker.Start();
  mqtt::MqttFace face(
      panel.Model(),
      broker::BrokerAccount{
          bench::BenchFaceSettings(broker.Port(), BASE, "qtr57-bench"), std::nullopt, {}});
  bench::MqttBenchClient operatorClient(broker.Port(), BASE + "/#");
  bench::MqttBenchClient floorClient(broker.Port(), "bench/floor");
  bench::WaitUntilOnline(operatorClient, BASE, PATIENCE);

  // Set to wire: the byte's arrival is taken on a thread of its own, while this one runs the
  // event loop that the face and the dialog live on.
  int sentCommands = 0;
  // Also when the model changed, through the broker: the face's part of the way, without the
  // selector's link and the emulated chip.
  std::vector<double> setToModel;
  auto toWire = [&](bool throughBroker) {
    bench::Clock::time_point changed{};
    const QMetaObject::Connection watching =
        QObject::connect(&panel.Model(), &state::ReceiverModel::Changed, [&changed] {
          if (changed == bench::Clock::time_point{}) {
            changed = bench::Clock::now();
          }
        });
    const std::size_t known = panel.BytesReceived();
    std::atomic<bool> arrived{false};
    bench::Clock::time_point arrival{};
    const auto sent = bench::Clock::now();
    std::thread waiter([&] {
      if (panel.WaitForBytes(known, PATIENCE)) {
        arrival = bench::Clock::now();
      }
      arrived = true;
    });
    const bool three = sentCommands++ % 2 == 0;
    if (throughBroker) {
      operatorClient.Publish(BASE + "/rx1/set", three ? "3" : "5");
    } else {
      panel.Model().SetRxChannel(1, three ? 3 : 5);  // as the face would, without the broker
    }
    bench::RunUntil([&] { return arrived.load(); }, PATIENCE + PATIENCE);
    waiter.join();
    QObject::disconnect(watching);
    if (arrival == bench::Clock::time_point{} || changed == bench::Clock::time_point{}) {
      throw std::runtime_error("a command never reached the selector");
    }
    if (throughBroker) {
      setToModel.push_back(bench::Milliseconds(sent, changed));
    }
    return bench::Milliseconds(sent, arrival);
  };

  std::vector<double> floor;
  for (int round = 0; round < commands; ++round) {
    // The floor: one publish, one delivery, nothing else.
    const std::string payload = std::to_string(round);
    const auto sent = bench::Clock::now();
    operatorClient.Publish("bench/floor", payload);
    const auto delivered = floorClient.WaitFor("bench/floor", payload, sent, PATIENCE);
    if (!delivered) {
      throw std::runtime_error("the floor's message never arrived");
    }
    floor.push_back(bench::Milliseconds(sent, *delivered));
  }
  // Back to back: each command as soon as the last one reached the wire, as a script sends
  // them; the face's acknowledgements and its published states cross the next command.
  std::vector<double> backToBack;
  backToBack.reserve(static_cast<std::size_t>(commands));
  for (int round = 0; round < commands; ++round) {
    backToBack.push_back(toWire(true));
  }
  // The same changes made on the model directly: what the selector's link and the emulated
  // chip take without any broker.
  const std::vector<double> backToBackToModel = std::exchange(setToModel, {});
  std::vector<double> modelBackToBack;
  modelBackToBack.reserve(static_cast<std::size_t>(commands));
  for (int round = 0; round < commands; ++round) {
    modelBackToBack.push_back(toWire(false));
  }
  // Paced: an operator's commands, one every 150 ms.
  std::vector<double> paced;
  for (int round = 0; round < commands; ++round) {
    bench::RunUntil([] { return false; }, PACE);
    paced.push_back(toWire(true));
  }
  std::vector<double> clickToState;
  for (int round = 0; round < commands; ++round) {
    // Click to state: channel 2 or 4, neither of which a command above set.
    const bool two = round % 2 == 0;
    QAbstractButton* button = panel.Dialog().Button(two ? IDC_RX1_POS2 : IDC_RX1_POS4);
    const auto clicked = bench::Clock::now();
    button->click();
    std::optional<bench::Clock::time_point> state;
    bench::RunUntil(
        [&] {
          return (state = operatorClient.Arrived(BASE + "/rx1/state", two ? "2" : "4", clicked))
              .has_value();
        },
        PATIENCE);
    if (!state) {
      throw std::runtime_error("a click's state never arrived");
    }
    clickToState.push_back(bench::Milliseconds(clicked, *state));
  }
  // The face's part of the exit: "offline" published and acknowledged, then the disconnect,
  // within the panel's patience of 250 ms; and with nothing listening on the port.
  std::vector<double> closeOnline;
  std::vector<double> closeUnreachable;
  int closedInTime = 0;
  for (int round = 0; round < CLOSE_ROUNDS; ++round) {
    for (const bool reachable : {true, false}) {
      const int port = reachable ? broker.Port() : mqtt_testing::FreePort();
      mqtt::MqttFace another(
          panel.Model(),
          broker::BrokerAccount{
              bench::BenchFaceSettings(port, BASE, "qtr57-bench-close"), std::nullopt, {}});
      const auto since = bench::Clock::now();
      if (reachable) {
        bench::RunUntil(
            [&] {
              return operatorClient.Arrived(BASE + "/availability", "online", since).has_value();
            },
            PATIENCE);
      } else {
        bench::RunUntil([] { return false; }, std::chrono::milliseconds(300));
      }
      const auto closeStarted = bench::Clock::now();
      closedInTime += another.Close(std::chrono::milliseconds(250)) ? 1 : 0;
      (reachable ? closeOnline : closeUnreachable)
          .push_back(bench::Milliseconds(closeStarted, bench::Clock::now()));
    }
  }
  std::printf("broker with set_tcp_nodelay %s:\n", brokerNoDelay ? "true" : "false (its default)");
  Print("  publish to subscriber (floor):", floor);
  Print("  set to wire, back to back:", backToBack);
  Print("  set to wire, paced 150 ms:", paced);
  Print("  model to wire, back to back:", modelBackToBack);
  Print("  set to model, back to back:", backToBackToModel);
  Print("  set to model, paced 150 ms:", setToModel);
  Print("  click to state received:", clickToState);
  Print("  close, connected (offline first):", closeOnline);
  Print("  close, nothing listening:", closeUnreachable);
  std::printf("  closed within the patience: %d of %d\n", closedInTime, 2 * CLOSE_ROUNDS);
  // The target: a command reaches the wire within twice the broker's own floor and 2 ms.
  const double bound = 2 * bench::Summarise(floor).median + 2.0;
  bool within = true;
  for (const auto& [what, values] : {std::pair{"back to back", &backToBack}, {"paced", &paced}}) {
    const double median = bench::Summarise(*values).median;
    std::printf("  set to wire, %s: median %.3f ms against 2 x floor + 2 ms = %.3f ms: %s\n", what,
                median, bound, median <= bound ? "within" : "MISSED");
    within = within && median <= bound;
  }
  return within;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const int commands = argc > 1 ? std::atoi(argv[1]) : 100;
  if (commands < 1) {
    std::fprintf(stderr, "usage: mqtt_round_trips [commands]\n");
    return 2;
  }
  try {
    bench::EmulatedPanel panel;  // RX1 under remote control
    // The broker's default leaves Nagle's algorithm on for its clients' sockets.
    bool within = true;
    for (const bool brokerNoDelay : {false, true}) {
      within = Run(panel, brokerNoDelay, commands) && within;
    }
    return within ? 0 : 3;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "mqtt_round_trips: %s\n", error.what());
    return 1;
  }
}

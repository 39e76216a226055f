// A burst of states on a station's topic, as a misbehaving client or a station replaying its
// history sends it: one client publishes 100,000 states on RX1's state topic as fast as its
// library sends them (QoS 0, but for the last), the last one different from the rest. A
// station-mode window (the real stations::StationAccess and state::ReceiverModel, the window
// offscreen) follows the station on Debian's mosquitto, started here on a free loopback port with
// no limit on what it queues for a client. Timed: from the moment another subscriber of the broker
// received the last state until the window's model shows it (how long the window lags behind the
// broker), and how many changes the window was told of on the way.
//
// usage: station_burst [states, default 100000]
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "emulated_panel.h"
#include "mqtt_bench_client.h"
#include "mqtt_bench_face.h"
#include "state/receiver_model.h"
#include "stations/station_access.h"
#include "test_broker.h"
#include "ui/panel_dialog.h"

namespace {

using namespace std::chrono_literals;

constexpr auto PATIENCE = 60s;
const std::string BASE = "bench/burst";

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const int states = argc > 1 ? std::atoi(argv[1]) : 100000;
  if (states < 2) {
    std::fprintf(stderr, "usage: station_burst [states]\n");
    return 2;
  }
  const QApplication application(argc, argv);
  try {
    mqtt_testing::TestBroker::Options options;
    options.unlimitedQueues = true;
    mqtt_testing::TestBroker broker(options);
    broker.Start();
    bench::MqttBenchClient station(broker.Port(), BASE + "/station-unused");
    for (const auto& [topic, word] : {std::pair{"/availability", "online"},
                                      {"/link", "up"},
                                      {"/rx1/state", "1"},
                                      {"/rx2/state", "manual"}}) {
      station.Publish(BASE + topic, word, true);
    }
    state::ReceiverModel model(std::make_unique<stations::StationAccess>(
        broker::BrokerAccount{
            bench::BenchFaceSettings(broker.Port(), BASE, "qtr57-bench-burst"), std::nullopt, {}},
        BASE));
    ui::PanelDialog window(model);
    window.show();
    model.Start();
    if (!bench::RunUntil([&] { return model.Reach() == state::Reach::Ready; }, PATIENCE)) {
      throw std::runtime_error("the window did not take the station's states");
    }
    int changes = 0;
    QObject::connect(&model, &state::ReceiverModel::Changed, [&changes] { ++changes; });
    const bench::MqttBenchClient observer(broker.Port(), BASE + "/rx1/state");
    const auto began = bench::Clock::now();
    // Channels 1 and 2 in turn, then 5: the window must end on 5. From a thread of its own, while
    // the window's event loop runs.
    std::thread publisher([&] {
      for (int i = 1; i < states; ++i) {
        station.Publish(BASE + "/rx1/state", i % 2 == 0 ? "1" : "2", false, 0);
      }
      station.Publish(BASE + "/rx1/state", "5");
    });
    const bool showed =
        bench::RunUntil([&] { return model.Receivers().Channel(1) == 5; }, PATIENCE);
    const auto shown = bench::Clock::now();
    publisher.join();
    if (!showed) {
      throw std::runtime_error("the window never showed the last state");
    }
    const auto last = observer.WaitFor(BASE + "/rx1/state", "5", began, PATIENCE);
    if (!last) {
      throw std::runtime_error("the broker's other subscriber never received the last state");
    }
    std::printf("%d states on RX1's topic in %.0f ms at the broker's other subscriber:\n", states,
                bench::Milliseconds(began, *last));
    std::printf(
        "  the window showed the last %.1f ms after that subscriber received it, after "
        "%d changes\n",
        bench::Milliseconds(*last, shown), changes);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "station_burst: %s\n", failure.what());
    return 1;
  }
  return 0;
}

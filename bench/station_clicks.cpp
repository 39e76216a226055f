// A click in a station-mode window to the byte on the station's wire. Everything as an operator
// and a site run it: Debian's mosquitto started here on a free loopback port with its default
// configuration; the real station service (qtr57_selectord) as a process of its own on one FT232R
// emulated on the USB wire in this process; and the panel in station mode built by its own start
// (app::Panel with a Station: the claim on the session bus, Qt, the model on the station's access,
// the window offscreen, its event loop). A thread of the benchmark's own posts a click on RX1's
// power button to the window's event queue and times it until RX1's lines on the emulated
// selector changed; per click also until the window took it, and until another subscriber of the
// broker received the command. Interleaved with the clicks, as the floor, one QoS 1 publish from
// one client to another through the same broker. Exits with 3 when the clicks' median is not
// within twice the floor's median and 3 ms.
//
// Run under dbus-run-session and umockdev-wrapper (bench/run-benchmarks does this).
// usage: station_clicks [clicks, default 100]
#include <QAbstractButton>
#include <QApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/panel.h"
#include "click_to_wire.h"
#include "emulated_panel.h"
#include "emulated_station.h"
#include "mqtt_bench_client.h"
#include "mqtt_bench_face.h"
#include "selection/port_codes.h"
#include "test_broker.h"
#include "ui/panel_dialog.h"
#include "ui/resource_ids.h"

namespace {

using namespace std::chrono_literals;

constexpr auto PATIENCE = 10s;
constexpr auto CLICK_INTERVAL = 40ms;
const std::string BASE = "bench/station";

struct Figures {
  std::vector<double> floor;
  std::vector<double> handled;  // until the window took the click
  std::vector<double> command;  // until another subscriber received the command
  std::vector<double> wire;     // until RX1's lines changed on the station's selector
};

ui::PanelDialog& TheWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<ui::PanelDialog*>(widget)) {
      return *window;
    }
  }
  throw std::runtime_error("the panel showed no window");
}

// The station's states shown and its receivers' controls enabled.
bool TakesClicks(ui::PanelDialog& window) {
  return !window.Control(IDC_NO_CONNECTION)->isVisibleTo(&window) &&
         window.Button(IDC_RX1_REMOTE)->isEnabled();
}

void Print(const char* what, const std::vector<double>& values) {
  const bench::Summary summary = bench::Summarise(values);
  std::printf("  %-38s median %7.3f ms, max %7.3f ms (%zu)\n", what, summary.median, summary.max,
              values.size());
}

// One floor message and one click on `power`, `clicks` times, CLICK_INTERVAL apart; on a thread
// of its own, while the window's thread runs its event loop.
Figures Measure(int clicks, QAbstractButton& power, const bench::EmulatedStation& station,
                bench::MqttBenchClient& observer, bench::MqttBenchClient& floorSender,
                const bench::MqttBenchClient& floorClient) {
  Figures figures;
  const std::string command = BASE + "/rx1/set";
  for (int round = 0; round < clicks; ++round) {
    const std::string payload = std::to_string(round);
    const auto sent = bench::Clock::now();
    floorSender.Publish("bench/floor", payload);
    const auto delivered = floorClient.WaitFor("bench/floor", payload, sent, PATIENCE);
    if (!delivered) {
      throw std::runtime_error("the floor's message never arrived");
    }
    figures.floor.push_back(bench::Milliseconds(sent, *delivered));
    std::this_thread::sleep_for(CLICK_INTERVAL);

    const std::vector<std::uint8_t> before = station.BytesOnTheWire();
    const std::uint8_t rx1Before = before.empty() ? 0x00 : before.back() & selection::RX1_MASK;
    const auto posted = bench::Clock::now();
    const auto handled = bench::PostClick(power, posted);
    std::optional<bench::Clock::time_point> onWire;
    for (std::size_t known = before.size(); !onWire && bench::Clock::now() - posted < PATIENCE;) {
      const std::vector<std::uint8_t> bytes =
          station.WaitForBytes(known, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          PATIENCE - (bench::Clock::now() - posted)));
      const auto now = bench::Clock::now();
      for (; known < bytes.size(); ++known) {
        if ((bytes[known] & selection::RX1_MASK) != rx1Before) {
          onWire = now;
        }
      }
    }
    if (!onWire) {
      throw std::runtime_error("click " + std::to_string(round + 1) +
                               " never reached the station's wire");
    }
    figures.wire.push_back(bench::Milliseconds(posted, *onWire));
    figures.handled.push_back(handled->load());
    std::optional<bench::Clock::time_point> seen;
    for (const auto giveUp = bench::Clock::now() + PATIENCE; !seen && bench::Clock::now() < giveUp;
         std::this_thread::sleep_for(100us)) {
      if (const auto last = observer.Last(command); last && last->second >= posted) {
        seen = last->second;
      }
    }
    if (!seen) {
      throw std::runtime_error("a click's command never reached the broker's other subscriber");
    }
    figures.command.push_back(bench::Milliseconds(posted, *seen));
    std::this_thread::sleep_for(CLICK_INTERVAL);
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const int clicks = argc > 1 ? std::atoi(argv[1]) : 100;
  if (clicks < 1) {
    std::fprintf(stderr, "usage: station_clicks [clicks]\n");
    return 2;
  }
  std::string error;
  Figures figures;
  try {
    mqtt_testing::TestBroker broker;  // mosquitto's default configuration
    app::Panel panel(argc, argv,
                     app::Panel::Target{
                         BASE, broker::BrokerAccount{bench::BenchFaceSettings(broker.Port(), BASE,
                                                                              "qtr57-bench-panel"),
                                                     std::nullopt,
                                                     {}}});
    panel.BeginClaim();
    panel.StartQt();
    broker.Start();
    bench::EmulatedStation station(QTR57_SELECTORD, broker.Port(), BASE,
                                   broker.Folder().toStdString());
    bench::MqttBenchClient observer(broker.Port(), BASE + "/#");
    // The floor's sender apart from the observer: the broker's acknowledgements of the floor's
    // messages must not share a socket with the commands observed.
    bench::MqttBenchClient floorSender(broker.Port(), "bench/floor-sender");
    const bench::MqttBenchClient floorClient(broker.Port(), "bench/floor");
    for (const auto& [topic, word] :
         {std::pair{"/availability", "online"}, {"/rx1/state", "manual"}}) {
      if (!observer.WaitFor(BASE + topic, word, bench::Clock::time_point{}, PATIENCE)) {
        throw std::runtime_error("the station did not come online:\n" + station.Log());
      }
    }
    if (panel.Claimed()) {
      throw std::runtime_error("another panel holds this station's name on the session bus");
    }
    panel.Start();
    ui::PanelDialog& window = TheWindow();
    if (!bench::RunUntil([&] { return TakesClicks(window); }, PATIENCE)) {
      throw std::runtime_error("the window did not take the station's states");
    }
    QAbstractButton& power = *window.Button(IDC_RX1_REMOTE);
    std::thread clicker([&] {
      try {
        figures = Measure(clicks, power, station, observer, floorSender, floorClient);
      } catch (const std::exception& failure) {
        error = failure.what();
      }
      QMetaObject::invokeMethod(&window, &QDialog::reject, Qt::QueuedConnection);
    });
    panel.Run();
    clicker.join();
    if (!station.Running()) {
      error += "\nthe station service ended:\n" + station.Log();
    }
  } catch (const std::exception& failure) {
    error = failure.what();
  }
  if (!error.empty()) {
    std::fprintf(stderr, "station_clicks: %s\n", error.c_str());
    return 1;
  }
  std::printf("RX1's power button clicked %d times, 40 ms after a floor message each:\n", clicks);
  Print("publish to subscriber (floor):", figures.floor);
  Print("click taken by the window:", figures.handled);
  Print("click to command at a subscriber:", figures.command);
  Print("click to byte on the station's wire:", figures.wire);
  // The target: the click's byte within twice the broker's own floor and 3 ms.
  const double bound = 2 * bench::Summarise(figures.floor).median + 3.0;
  const double median = bench::Summarise(figures.wire).median;
  std::printf("  click to wire: median %.3f ms against 2 x floor + 3 ms = %.3f ms: %s\n", median,
              bound, median <= bound ? "within" : "MISSED");
  return median <= bound ? 0 : 3;
}

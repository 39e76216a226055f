// A click during a flood on the session bus: the real LibFtdiBus, model, dialog (offscreen) and
// bus face against one FT232R emulated on the USB wire, served on a private session bus. Four
// clients, each on a connection of its own, make 2,500 SetRxChannel(2, k) calls each (up to 16
// in flight per client), while RX1's power button is clicked every 40 ms. Times each click from
// its arrival in the window's event queue until RX1's lines on the selector show it, beside the
// same clicks with no flood; then checks that the wire, the model and the bus agree at the end.
//
// Run under dbus-run-session and umockdev-wrapper (bench/run-benchmarks does this).
// usage: bus_flood [clicks, default 50]
#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <thread>
#include <vector>

#include "bus/bus_face.h"
#include "bus/bus_names.h"
#include "bus/panel_bus.h"
#include "bus/session_bus.h"
#include "click_to_wire.h"
#include "clicking_main.h"
#include "emulated_panel.h"
#include "program.h"
#include "ui/resource_ids.h"

namespace {

using namespace std::chrono_literals;

constexpr int CLIENTS = 4;
constexpr int CALLS_PER_CLIENT = 2500;
constexpr int IN_FLIGHT = 16;

const bus::BusNames NAMES = bus::BusNames::For(QStringLiteral(QTR57_APP_ID));

// One client: its calls, as fast as the panel answers them, never more than IN_FLIGHT waiting.
void Flood(int client, std::atomic<int>& failed) {
  const QString name = QStringLiteral("flood-%1").arg(client);
  {
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    std::deque<QDBusPendingCall> waiting;
    for (int call = 0; call < CALLS_PER_CLIENT; ++call) {
      QDBusMessage message =
          QDBusMessage::createMethodCall(NAMES.service, NAMES.path, NAMES.selector, "SetRxChannel");
      message << QVariant::fromValue(uchar{2})
              << QVariant::fromValue(static_cast<uchar>(1 + (call + client) % 6));
      waiting.push_back(connection.asyncCall(message, 60000));
      if (waiting.size() >= IN_FLIGHT) {
        waiting.front().waitForFinished();
        failed += waiting.front().isError() ? 1 : 0;
        waiting.pop_front();
      }
    }
    for (QDBusPendingCall& call : waiting) {
      call.waitForFinished();
      failed += call.isError() ? 1 : 0;
    }
  }
  QDBusConnection::disconnectFromBus(name);
}

int Run(int clicks) {
  bench::EmulatedPanel panel;
  // RX1 on channel 3, so that its power button switches its lines between 0x04 and 0x00.
  panel.Dialog().Button(IDC_RX1_POS3)->click();
  bus::PanelBus panelBus(QStringLiteral(QTR57_APP_ID));
  if (panelBus.ClaimOrRaiseRunning() != bus::PanelBus::Claim::ThisPanel) {
    std::fprintf(stderr, "bus_flood: the name is taken: run under dbus-run-session\n");
    return 1;
  }
  const std::unique_ptr<bus::BusFace> face = panelBus.Serve(panel.Model(), [] {});

  bench::PrintClickTimes("no flood:", bench::ClickRx1Power(panel, clicks, [] { return true; }));

  int linkDowns = 0;
  QObject::connect(&panel.Model(), &state::ReceiverModel::LinkChanged,
                   [&linkDowns](bool up) { linkDowns += up ? 0 : 1; });
  std::atomic<int> failed = 0;
  std::atomic<int> running = CLIENTS;
  std::vector<std::thread> clients;
  clients.reserve(CLIENTS);
  const auto started = bench::Clock::now();
  for (int client = 0; client < CLIENTS; ++client) {
    clients.emplace_back([&, client] {
      Flood(client, failed);
      --running;
    });
  }
  const bench::ClickTimes during =
      bench::ClickRx1Power(panel, clicks, [&] { return running.load() > 0; });
  bench::RunUntil([&] { return running.load() == 0; }, 600s);
  const double floodMs = bench::Milliseconds(started, bench::Clock::now());
  for (std::thread& client : clients) {
    client.join();
  }
  bench::PrintClickTimes("during flood:", during);
  std::printf(
      "flood: %d calls from %d clients in %.0f ms, %d failed; the link went down %d times; "
      "%zu bytes on the wire\n",
      CLIENTS * CALLS_PER_CLIENT, CLIENTS, floodMs, failed.load(), linkDowns,
      panel.BytesOnTheWire().size());

  // Once the flood is over, the wire ends on the model's image.
  const std::uint8_t image = panel.Model().Receivers().PortImage();
  const bool settled = bench::RunUntil([&] { return panel.BytesOnTheWire().back() == image; }, 10s);
  std::printf("after the flood: model 0x%02X, wire 0x%02X%s\n", image,
              panel.BytesOnTheWire().back(), settled ? "" : "  MISMATCH");
  return settled && failed.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::RunClicking(argc, argv, "bus_flood", Run);
}

// The panel's own cost per state change: from a channel click to the byte handed to the USB
// layer, and the selection and merge alone.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "fake_usb_bus.h"
#include "selection/port_codes.h"
#include "selection/slot_table.h"
#include "state/receiver_model.h"
#include "state/usb_access.h"
#include "ui/panel_dialog.h"
#include "ui/resource_ids.h"

namespace {

void SelectionAndMerge(benchmark::State& state) {
  selection::SlotTable table;
  table.Reset();
  int slot = 0;
  std::uint8_t image = 0x00;
  for (auto _ : state) {
    table.ClickSlot(1, slot);
    const selection::ReceiverCode code = table.Decide(1, true);
    image = selection::ApplyReceiverCode(image, 1, code);
    benchmark::DoNotOptimize(image);
    slot = (slot + 1) % selection::CHANNELS_PER_RECEIVER;
  }
}
BENCHMARK(SelectionAndMerge);

// A click as the operator makes it: the button's clicked signal runs the handler, which updates
// the slot table, redraws the receiver's six buttons and issues the port command.
void ChannelClickToUsbLayer(benchmark::State& state) {
  // One FT232R that takes every byte at once: the cost measured is the panel's own.
  auto bus = std::make_unique<device::testing::FakeUsbBus>();
  bus->chips = {{true, "BENCH", "bench", 0x11, 0x1}};
  const device::testing::FakeUsbBus* chip = bus.get();  // owned by the model

  // The start-up report would mix with the benchmark's table: send it to /dev/null. The link's
  // thread prints it between the model's construction and the dialog's first showing.
  std::fflush(stdout);
  const int savedStdout = dup(STDOUT_FILENO);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, STDOUT_FILENO);
  state::ReceiverModel model(
      std::make_unique<state::UsbAccess>(device::SelectorLink::Given(std::move(bus))));
  model.Start();
  ui::PanelDialog dialog(model);
  dialog.show();
  std::fflush(stdout);
  dup2(savedStdout, STDOUT_FILENO);
  close(devNull);
  close(savedStdout);
  dialog.Button(IDC_RX1_REMOTE)->click();
  QAbstractButton* channels[] = {dialog.Button(IDC_RX1_POS3), dialog.Button(IDC_RX1_POS5)};
  int next = 0;
  for (auto _ : state) {
    channels[next]->click();
    next ^= 1;
  }
  // The link writes on its own thread, going straight to the latest image when clicks come
  // faster than the chip takes them: give it time to write the last click's image.
  const std::uint8_t expected = model.Receivers().PortImage();
  const auto lastWritten = [chip] {
    const std::vector<std::uint8_t> bytes = chip->BytesWritten();
    return bytes.empty() ? std::optional<std::uint8_t>() : bytes.back();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lastWritten() != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (lastWritten() != expected) {
    state.SkipWithError("the last click's image did not reach the USB layer");
  }
  dialog.hide();
}
BENCHMARK(ChannelClickToUsbLayer);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

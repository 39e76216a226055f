// Cost of the start-up scan through the real libftdi1 path, with 0, 1 and 3 FT232R chips
// emulated on the USB bus. Runs under umockdev-wrapper (bench/run-benchmarks does this).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "device/libftdi_bus.h"
#include "device/selector_port.h"
#include "usb_testbed.h"

namespace {

void ScanEmulatedChips(benchmark::State& state) {
  const auto chips = static_cast<int>(state.range(0));
  usb_emulation::UsbTestbed testbed;
  for (int chip = 0; chip < chips; ++chip) {
    usb_emulation::FtdiChipEmulator::Identity identity;
    identity.serial = "BENCH00" + std::to_string(chip);
    identity.chipId = 0x5E1EC700U + static_cast<unsigned>(chip);
    testbed.AddChip({static_cast<std::uint8_t>(chip + 1)}, identity);
  }
  std::FILE* report = std::fopen("/dev/null", "w");
  bool found = false;
  for (auto _ : state) {
    // A fresh bus each time, as the program starts with one.
    device::SelectorPort port(std::make_unique<device::LibFtdiBus>());
    found = port.InitDevice(report);
  }
  std::fclose(report);
  if (found != (chips > 0)) {
    state.SkipWithError("the scan did not find the emulated chips");
  }
}
BENCHMARK(ScanEmulatedChips)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

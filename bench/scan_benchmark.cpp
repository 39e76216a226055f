// Cost of the start-up scan through the real libftdi1 path, with 0, 1 and 3 FT232R chips
// emulated on the USB bus, and of its parts for one chip: a new bus listed, the chip opened, and
// the search for a program holding its serial port. Runs under umockdev-wrapper
// (bench/run-benchmarks does this).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "device/libftdi/libftdi_bus.h"
#include "device/selector_port.h"
#include "device/serial_port_usage.h"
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
    device::SelectorPort port(std::make_unique<device::libftdi::LibFtdiBus>());
    found = port.InitDevice(report);
  }
  std::fclose(report);
  if (found != (chips > 0)) {
    state.SkipWithError("the scan did not find the emulated chips");
  }
}
BENCHMARK(ScanEmulatedChips)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

usb_emulation::FtdiChipEmulator& AddOneChip(usb_emulation::UsbTestbed& testbed) {
  usb_emulation::FtdiChipEmulator::Identity identity;
  identity.serial = "BENCH000";
  identity.chipId = 0x5E1EC700U;
  return testbed.AddChip({1}, identity);
}

// The scan's first part: libusb and libftdi set up, and the chip listed with its strings and
// chip ID read.
void ListOneChip(benchmark::State& state) {
  usb_emulation::UsbTestbed testbed;
  AddOneChip(testbed);
  std::size_t listed = 0;
  for (auto _ : state) {
    device::libftdi::LibFtdiBus bus;
    listed = bus.List().chips.size();
  }
  if (listed != 1) {
    state.SkipWithError("the chip was not listed");
  }
}
BENCHMARK(ListOneChip)->Unit(benchmark::kMillisecond);

// Opening the listed chip, as the scan does before setting it up: the look for a program holding
// its serial port, then libftdi's open (driver detached, interface claimed, reset, baud rate).
void OpenOneChip(benchmark::State& state) {
  usb_emulation::UsbTestbed testbed;
  AddOneChip(testbed);
  device::libftdi::LibFtdiBus bus;
  const device::BusListing listing = bus.List();
  bool opened = true;
  for (auto _ : state) {
    opened = opened && bus.Open(listing.chips.at(0)) != nullptr;
  }
  if (!opened) {
    state.SkipWithError("the chip could not be opened");
  }
}
BENCHMARK(OpenOneChip)->Unit(benchmark::kMillisecond);

// The look for a program holding a serial port alone: every process's open descriptors and the
// lock directories. Here every path call also passes through umockdev's preload library.
void FindSerialPortHolder(benchmark::State& state) {
  usb_emulation::UsbTestbed testbed;
  const std::string tty = testbed.TtyOf(AddOneChip(testbed));
  device::SystemSerialPortUsage usage;
  for (auto _ : state) {
    benchmark::DoNotOptimize(usage.FindHolder(tty));
  }
}
BENCHMARK(FindSerialPortHolder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

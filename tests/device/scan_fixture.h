#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/selector_port.h"
#include "fake_usb_bus.h"
#include "scan_report.h"

namespace device::testing {

// A fresh port on a fresh fake before each test; runs the real scan against it, keeping the report.
class ScanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = std::make_unique<FakeUsbBus>();
    fake = bus.get();
    port = std::make_unique<SelectorPort>(std::move(bus));
  }

  // Runs the scan and returns everything it printed.
  std::string Scan(bool* found) { return testing_support::ScanAndReport(*port, found); }

  FakeUsbBus* fake = nullptr;  // owned by `port`
  std::unique_ptr<SelectorPort> port;
};

}  // namespace device::testing

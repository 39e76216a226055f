#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/selector_port.h"
#include "fake_ftdi_library.h"
#include "scan_report.h"

namespace device::testing {

// A fresh port on a fresh fake before each test; runs the real scan against it, keeping the report.
class ScanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto library = std::make_unique<FakeFtdiLibrary>();
    fake = library.get();
    port = std::make_unique<SelectorPort>(std::move(library));
  }

  // Runs the scan and returns everything it printed.
  std::string Scan(bool* found) { return testing_support::ScanAndReport(*port, found); }

  FakeFtdiLibrary* fake = nullptr;  // owned by `port`
  std::unique_ptr<SelectorPort> port;
};

}  // namespace device::testing

#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/device_library.h"
#include "device/device_scan.h"
#include "fake_ftdi_library.h"
#include "scan_report.h"
#include "selection/port_codes.h"

namespace device::testing {

// Installs a fresh fake before each test and runs the real scan against it, keeping the report.
class ScanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto library = std::make_unique<FakeFtdiLibrary>();
    fake = library.get();
    InstallFtdiLibrary(std::move(library));
    selection::g_outputByte = 0x00;
    g_deviceHandle = 0;
  }
  void TearDown() override { InstallFtdiLibrary(nullptr); }

  // Runs the scan and returns everything it printed.
  static std::string Scan(bool* found) { return testing_support::ScanAndReport(found); }

  FakeFtdiLibrary* fake = nullptr;
};

}  // namespace device::testing

#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "device/selector_port.h"

namespace testing_support {

// Runs the port's start-up scan with its report going to a temporary file, and returns
// everything it printed.
inline std::string ScanAndReport(device::SelectorPort& port, bool* found) {
  std::FILE* report = std::tmpfile();
  if (report == nullptr) {
    ADD_FAILURE() << "no temporary file for the report";
    return {};
  }
  *found = port.InitDevice(report);
  std::string text;
  std::rewind(report);
  for (int character = std::fgetc(report); character != EOF; character = std::fgetc(report)) {
    text += static_cast<char>(character);
  }
  std::fclose(report);
  return text;
}

}  // namespace testing_support

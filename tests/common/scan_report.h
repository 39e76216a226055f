#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "device/selector_port.h"

namespace testing_support {

// Everything written to `file` so far.
inline std::string ReadAll(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int character = std::fgetc(file); character != EOF; character = std::fgetc(file)) {
    text += static_cast<char>(character);
  }
  return text;
}

// Runs the port's start-up scan with its report going to a temporary file, and returns
// everything it printed.
inline std::string ScanAndReport(device::SelectorPort& port, bool* found) {
  std::FILE* report = std::tmpfile();
  if (report == nullptr) {
    ADD_FAILURE() << "no temporary file for the report";
    return {};
  }
  *found = port.InitDevice(report);
  std::string text = ReadAll(report);
  std::fclose(report);
  return text;
}

}  // namespace testing_support

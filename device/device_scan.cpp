#include "device/device_scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "device/report_text.h"

namespace device {

namespace {

constexpr std::size_t VERSION_SIZE = 100;
constexpr std::size_t TEXT_SIZE = 256;

// Diagnostic report of the FT232R chips as the Chip-ID operations see them. It decides nothing.
void ReportChipIds(FtdiLibrary& library, std::FILE* report) {
  std::array<char, VERSION_SIZE> version{};
  library.GetDllVersion(version.data(), version.size());
  std::fprintf(report, "Dll Version = %s\n\n",
               PrintableText(version.data(), version.size()).c_str());

  std::int32_t numDevices = 0;
  FtStatus status = library.GetNumDevices(&numDevices);
  if (status == FT_OK && numDevices != 0) {
    std::fprintf(report, "Number of 232R devices = %ld\n\n", static_cast<long>(numDevices));
    for (std::int32_t index = 0; index < numDevices; ++index) {
      std::fprintf(report, "Device %d\n", index);

      std::array<char, TEXT_SIZE> serialNumber{};
      status = library.GetDeviceSerialNumber(index, serialNumber.data(), serialNumber.size());
      if (status == FT_OK) {
        std::fprintf(report, "\tSerial Number: %s\n",
                     PrintableText(serialNumber.data(), serialNumber.size()).c_str());
      }
      std::array<char, TEXT_SIZE> description{};
      status = library.GetDeviceDescription(index, description.data(), description.size());
      if (status == FT_OK) {
        std::fprintf(report, "\tDescription: %s\n",
                     PrintableText(description.data(), description.size()).c_str());
      }
      std::uint32_t locationId = 0;
      status = library.GetDeviceLocationID(index, &locationId);
      if (status == FT_OK) {
        std::fprintf(report, "\tLocation ID: 0x%08lX\n", static_cast<unsigned long>(locationId));
      }
      std::uint32_t chipId = 0;
      status = library.GetDeviceChipID(index, &chipId);
      if (status == FT_OK) {
        std::fprintf(report, "\tChip ID: 0x%08lX\n", static_cast<unsigned long>(chipId));
      }
      std::fprintf(report, "\n");
    }
  }

  // Either the count failed or the last chip-ID query did: say why, in the library's words.
  if (status != FT_OK) {
    std::array<char, TEXT_SIZE> errorMessage{};
    library.GetErrorCodeString("EN", status, errorMessage.data(), errorMessage.size());
    const std::string text = PrintableText(errorMessage.data(), errorMessage.size());
    std::fprintf(report, "%s\n", text.c_str());
  }
  std::fprintf(report, "Get Chip IDs using handle\n");
}

// One FT232R the scan opened.
struct OpenedChip {
  DeviceHandle handle = INVALID_DEVICE_HANDLE;
  bool bitModeTried = false;
  bool setUp = false;  // in bit-bang mode, all lines outputs
};

// Opens one FT232R and puts all eight data lines into asynchronous bit-bang output mode.
OpenedChip SetUpChip(FtdiLibrary& library, int index, std::FILE* report) {
  OpenedChip chip;
  DeviceHandle handle = INVALID_DEVICE_HANDLE;
  if (library.Open(index, &handle) != FT_OK || !IsOpenHandle(handle)) {
    return chip;
  }
  chip.handle = handle;
  // The chip-ID query is the gate: a chip that cannot answer it is not driven.
  std::uint32_t chipId = 0;
  if (library.GetChipIDFromHandle(handle, &chipId) != FT_OK) {
    return chip;
  }
  std::fprintf(report, "\tChip ID: 0x%08lX\n", static_cast<unsigned long>(chipId));
  chip.bitModeTried = true;
  if (library.SetBitMode(handle, ALL_LINES_OUTPUT, MODE_ASYNC_BITBANG) != FT_OK) {
    std::fprintf(report, "Failed to write data to CBUS pins.\n");
    return chip;
  }
  chip.setUp = true;
  return chip;
}

// Every chip opened but not driven goes back as it was found: serial mode, closed, its serial
// driver bound again. It may be a cable another program is about to use.
void GiveBack(FtdiLibrary& library, const std::vector<OpenedChip>& opened, DeviceHandle driven) {
  for (const OpenedChip& chip : opened) {
    if (chip.handle == driven) {
      continue;
    }
    if (chip.bitModeTried) {
      library.SetBitMode(chip.handle, 0x00, MODE_RESET);
    }
    library.Close(chip.handle);
  }
}

// Sets up every FT232R in the driver's list in turn; the last one that succeeded is kept.
ScanResult SetUpChips(FtdiLibrary& library, std::FILE* report) {
  ScanResult result;
  std::uint32_t deviceCount = 0;
  if (library.CreateDeviceInfoList(&deviceCount) != FT_OK) {
    return result;  // No count to build a list from.
  }
  std::fprintf(report, "%u FTDI devices connected\n", static_cast<unsigned>(deviceCount));

  std::vector<DeviceInfoNode> deviceList(deviceCount);
  if (library.GetDeviceInfoList(deviceList.data(), &deviceCount) != FT_OK) {
    return result;
  }
  deviceCount = std::min(deviceCount, static_cast<std::uint32_t>(deviceList.size()));

  std::vector<OpenedChip> opened;
  for (std::uint32_t index = 0; index < deviceCount; ++index) {
    if (deviceList[index].Type != FT_DEVICE_232R) {
      continue;
    }
    const OpenedChip chip = SetUpChip(library, static_cast<int>(index), report);
    if (chip.handle != INVALID_DEVICE_HANDLE) {
      opened.push_back(chip);
    }
    if (chip.setUp) {
      result.drivenHandle = chip.handle;
      result.found = true;
    }
  }
  GiveBack(library, opened, result.drivenHandle);
  return result;
}

}  // namespace

ScanResult ScanDevices(FtdiLibrary& library, std::FILE* report) {
  ReportChipIds(library, report);
  const ScanResult result = SetUpChips(library, report);
  std::fflush(report);
  return result;
}

}  // namespace device

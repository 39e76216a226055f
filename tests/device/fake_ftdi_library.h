#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/ftdi_library.h"

namespace device::testing {

// One chip as the fake USB libraries report it, with the status each per-chip call answers.
struct SimulatedChip {
  std::uint32_t type = FT_DEVICE_232R;
  std::string serialNumber;
  std::string description;
  std::uint32_t locationId = 0;
  std::uint32_t chipId = 0;

  FtStatus serialNumberStatus = FT_OK;
  FtStatus descriptionStatus = FT_OK;
  FtStatus locationIdStatus = FT_OK;
  FtStatus chipIdStatus = FT_OK;  // query by index, in the Chip-ID report
  FtStatus openStatus = FT_OK;
  FtStatus chipIdFromHandleStatus = FT_OK;  // query through the open handle, the scan's gate
  FtStatus bitModeStatus = FT_OK;
  std::uint8_t lines = 0x00;  // what its data lines carry when read
  FtStatus linesStatus = FT_OK;
};

// A fake of both USB libraries. Every call can be made to fail, every call is recorded with its
// arguments, and every byte written is kept with the chip it reached.
class FakeFtdiLibrary : public FtdiLibrary {
 public:
  struct Write {
    int chip;  // index into `chips`
    std::vector<std::uint8_t> bytes;
  };

  std::vector<SimulatedChip> chips;
  std::string version = "3.0.0";
  FtStatus numDevicesStatus = FT_OK;
  FtStatus createDeviceInfoListStatus = FT_OK;
  FtStatus getDeviceInfoListStatus = FT_OK;
  FtStatus writeStatus = FT_OK;
  std::optional<std::uint32_t> bytesWrittenOverride;  // a short (or long) write

  FtStatus closeStatus = FT_OK;
  // Reopen runs on the window's worker thread while a test changes this.
  std::atomic<FtStatus> reopenStatus = FT_DEVICE_NOT_FOUND;  // the chip has not come back

  std::vector<std::string> calls;
  std::vector<Write> writes;
  std::vector<int> closedChips;      // in the order they were closed
  std::vector<int> serialModeChips;  // chips put back into serial mode (bit mode 0)
  int handleMisuses = 0;             // calls given a handle this fake never opened

  void GetDllVersion(char* version, std::size_t size) override;
  FtStatus GetNumDevices(std::int32_t* count) override;
  FtStatus GetDeviceSerialNumber(int index, char* serial, std::size_t size) override;
  FtStatus GetDeviceDescription(int index, char* description, std::size_t size) override;
  FtStatus GetDeviceLocationID(int index, std::uint32_t* locationId) override;
  FtStatus GetDeviceChipID(int index, std::uint32_t* chipId) override;
  void GetErrorCodeString(const char* language, FtStatus status, char* message,
                          std::size_t size) override;
  FtStatus GetChipIDFromHandle(DeviceHandle handle, std::uint32_t* chipId) override;

  FtStatus CreateDeviceInfoList(std::uint32_t* count) override;
  FtStatus GetDeviceInfoList(DeviceInfoNode* list, std::uint32_t* count) override;
  FtStatus Open(int index, DeviceHandle* handle) override;
  FtStatus SetBitMode(DeviceHandle handle, std::uint8_t mask, std::uint8_t mode) override;
  FtStatus Write(DeviceHandle handle, const void* buffer, std::uint32_t length,
                 std::uint32_t* bytesWritten) override;
  FtStatus Close(DeviceHandle handle) override;
  FtStatus GetBitMode(DeviceHandle handle, std::uint8_t* lines) override;
  FtStatus Reopen(DeviceHandle handle) override;

  // The chip a handle was opened on, or -1 for a handle this fake never gave out.
  int ChipOf(DeviceHandle handle) const;

 private:
  const SimulatedChip* Ft232rChip(int index) const;
  void Record(std::string call);

  std::map<DeviceHandle, int> m_openHandles;
  DeviceHandle m_nextHandle = 0x100;
};

}  // namespace device::testing

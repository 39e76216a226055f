#pragma once

#include <cstdint>

#include "device/ftdi_library.h"

namespace bench {

// One FT232R that accepts everything and keeps only the last byte, so a benchmark measures the
// panel's own work up to the USB layer and nothing of the library's.
class NullFtdiLibrary : public device::FtdiLibrary {
 public:
  // Zero until the first Write, so check writes to tell that from a written 0x00. Plain fields,
  // not atomics: reading them while another thread is in Write is a data race.
  std::uint8_t lastByte = 0;
  // Counts calls, not bytes: one Write of three bytes adds 1.
  std::uint64_t writes = 0;

  void GetDllVersion(char* version, std::size_t size) override;
  device::FtStatus GetNumDevices(std::int32_t* count) override;
  device::FtStatus GetDeviceSerialNumber(int index, char* serial, std::size_t size) override;
  device::FtStatus GetDeviceDescription(int index, char* description, std::size_t size) override;
  device::FtStatus GetDeviceLocationID(int index, std::uint32_t* locationId) override;
  device::FtStatus GetDeviceChipID(int index, std::uint32_t* chipId) override;
  void GetErrorCodeString(const char* language, device::FtStatus status, char* message,
                          std::size_t size) override;
  device::FtStatus GetChipIDFromHandle(device::DeviceHandle handle, std::uint32_t* chipId) override;
  device::FtStatus CreateDeviceInfoList(std::uint32_t* count) override;
  device::FtStatus GetDeviceInfoList(device::DeviceInfoNode* list, std::uint32_t* count) override;
  device::FtStatus Open(int index, device::DeviceHandle* handle) override;
  device::FtStatus SetBitMode(device::DeviceHandle handle, std::uint8_t mask,
                              std::uint8_t mode) override;
  device::FtStatus Write(device::DeviceHandle handle, const void* buffer, std::uint32_t length,
                         std::uint32_t* bytesWritten) override;
  device::FtStatus Close(device::DeviceHandle handle) override;
  device::FtStatus GetBitMode(device::DeviceHandle handle, std::uint8_t* lines) override;
  device::FtStatus Reopen(device::DeviceHandle handle) override;
};

}  // namespace bench

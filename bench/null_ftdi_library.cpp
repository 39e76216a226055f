/*
 * Answers the library calls from fixed values, with no USB access and no tracking of open handles.
 * Counting and querying by index find nothing, while the device info list holds one 232R that
 * opens as handle 1. Only Write changes the object's state.
 */
#include "null_ftdi_library.h"

#include <cstdio>

namespace bench {

using device::FT_OK;
using device::FtStatus;

void NullFtdiLibrary::GetDllVersion(char* version, std::size_t size) {
  std::snprintf(version, size, "bench");
}
FtStatus NullFtdiLibrary::GetNumDevices(std::int32_t* count) {
  *count = 0;
  return FT_OK;
}
// Fails for every index and leaves the caller's buffer untouched, in keeping with the count of 0
// from GetNumDevices.
FtStatus NullFtdiLibrary::GetDeviceSerialNumber(int, char*, std::size_t) {
  return device::FT_DEVICE_NOT_FOUND;
}
FtStatus NullFtdiLibrary::GetDeviceDescription(int, char*, std::size_t) {
  return device::FT_DEVICE_NOT_FOUND;
}
FtStatus NullFtdiLibrary::GetDeviceLocationID(int, std::uint32_t*) {
  return device::FT_DEVICE_NOT_FOUND;
}
FtStatus NullFtdiLibrary::GetDeviceChipID(int, std::uint32_t*) {
  return device::FT_DEVICE_NOT_FOUND;
}
void NullFtdiLibrary::GetErrorCodeString(const char*, FtStatus, char* message, std::size_t size) {
  std::snprintf(message, size, "error");
}
FtStatus NullFtdiLibrary::GetChipIDFromHandle(device::DeviceHandle, std::uint32_t* chipId) {
  *chipId = 1;
  return FT_OK;
}
FtStatus NullFtdiLibrary::CreateDeviceInfoList(std::uint32_t* count) {
  *count = 1;
  return FT_OK;
}
FtStatus NullFtdiLibrary::GetDeviceInfoList(device::DeviceInfoNode* list, std::uint32_t* count) {
  // Only Type is filled in, so the node's other fields keep what the caller had there. The list
  // must have room for one node.
  list[0].Type = device::FT_DEVICE_232R;
  *count = 1;
  return FT_OK;
}
FtStatus NullFtdiLibrary::Open(int, device::DeviceHandle* handle) {
  *handle = 1;
  return FT_OK;
}
FtStatus NullFtdiLibrary::SetBitMode(device::DeviceHandle, std::uint8_t, std::uint8_t) {
  return FT_OK;
}
FtStatus NullFtdiLibrary::Write(device::DeviceHandle, const void* buffer, std::uint32_t length,
                                std::uint32_t* bytesWritten) {
  // Reads one byte whatever the length, so the buffer must hold at least one. Writing the single
  // byte 0x05 leaves lastByte at 0x05.
  lastByte = *static_cast<const std::uint8_t*>(buffer);
  ++writes;
  *bytesWritten = length;
  return FT_OK;
}

FtStatus NullFtdiLibrary::Close(device::DeviceHandle) {
  return FT_OK;
}

FtStatus NullFtdiLibrary::GetBitMode(device::DeviceHandle, std::uint8_t* lines) {
  *lines = 0x00;
  return FT_OK;
}

FtStatus NullFtdiLibrary::Reopen(device::DeviceHandle) {
  return FT_OK;
}

}  // namespace bench

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace device {

// Every library status is an unsigned 32-bit value; 0 is success.
using FtStatus = std::uint32_t;
inline constexpr FtStatus FT_OK = 0;

// Statuses the implementations report. The numbers follow FTDI's driver numbering so a status in
// the report reads the same as on other FTDI tools.
inline constexpr FtStatus FT_INVALID_HANDLE = 1;
inline constexpr FtStatus FT_DEVICE_NOT_FOUND = 2;
inline constexpr FtStatus FT_DEVICE_NOT_OPENED = 3;
inline constexpr FtStatus FT_IO_ERROR = 4;
inline constexpr FtStatus FT_INVALID_PARAMETER = 6;
inline constexpr FtStatus FT_OTHER_ERROR = 18;

// Opaque handle of an open chip. 0 is never handed out; all bits set marks "no device".
using DeviceHandle = std::uintptr_t;
inline constexpr DeviceHandle INVALID_DEVICE_HANDLE = ~DeviceHandle{0};

constexpr bool IsOpenHandle(DeviceHandle handle) {
  return handle != 0 && handle != INVALID_DEVICE_HANDLE;
}

// Chip types in the driver library's numbering (not libftdi's, which numbers differently).
inline constexpr std::uint32_t FT_DEVICE_BM = 0;
inline constexpr std::uint32_t FT_DEVICE_AM = 1;
inline constexpr std::uint32_t FT_DEVICE_100AX = 2;
inline constexpr std::uint32_t FT_DEVICE_UNKNOWN = 3;
inline constexpr std::uint32_t FT_DEVICE_2232C = 4;
inline constexpr std::uint32_t FT_DEVICE_232R = 5;
inline constexpr std::uint32_t FT_DEVICE_2232H = 6;
inline constexpr std::uint32_t FT_DEVICE_4232H = 7;
inline constexpr std::uint32_t FT_DEVICE_232H = 8;
inline constexpr std::uint32_t FT_DEVICE_X_SERIES = 9;

// What happened on the USB bus since it was last asked.
struct BusEvents {
  bool ft232rArrived = false;  // an FT232R was plugged in
  bool openChipLeft = false;   // a chip with an open handle was pulled out
};

// One entry of the driver's device-information list. The scan reads only `Type`.
struct DeviceInfoNode {
  std::uint32_t Type = FT_DEVICE_UNKNOWN;
};

// Bit-mode values used by the panel: all eight data lines outputs, asynchronous bit-bang; and
// the chip's own serial (UART) mode, to give a chip back.
inline constexpr std::uint8_t ALL_LINES_OUTPUT = 0xFF;
inline constexpr std::uint8_t MODE_ASYNC_BITBANG = 0x01;
inline constexpr std::uint8_t MODE_RESET = 0x00;

// The narrow seam between the panel and the USB libraries: exactly the operations the start-up
// scan and the port commands use, with the arguments and results they rely on. Text results go
// into caller-owned buffers of the given size; an implementation writes at most `size` bytes and
// need not terminate a text that fills the buffer, so callers must bound their reads.
//
// The real implementation sits on libftdi1; tests install a fake or drive emulated chips.
class FtdiLibrary {
 public:
  virtual ~FtdiLibrary() = default;

  // --- Chip-ID operations: the report of FT232R chips, by index 0..count-1 ---
  virtual void GetDllVersion(char* version, std::size_t size) = 0;
  virtual FtStatus GetNumDevices(std::int32_t* count) = 0;
  virtual FtStatus GetDeviceSerialNumber(int index, char* serial, std::size_t size) = 0;
  virtual FtStatus GetDeviceDescription(int index, char* description, std::size_t size) = 0;
  virtual FtStatus GetDeviceLocationID(int index, std::uint32_t* locationId) = 0;
  virtual FtStatus GetDeviceChipID(int index, std::uint32_t* chipId) = 0;
  // English ("EN") text for a status.
  virtual void GetErrorCodeString(const char* language, FtStatus status, char* message,
                                  std::size_t size) = 0;
  virtual FtStatus GetChipIDFromHandle(DeviceHandle handle, std::uint32_t* chipId) = 0;

  // --- Driver operations: every FTDI chip, by index into the device-information list ---
  virtual FtStatus CreateDeviceInfoList(std::uint32_t* count) = 0;
  // Fills up to *count entries and sets *count to the number filled.
  virtual FtStatus GetDeviceInfoList(DeviceInfoNode* list, std::uint32_t* count) = 0;
  virtual FtStatus Open(int index, DeviceHandle* handle) = 0;
  virtual FtStatus SetBitMode(DeviceHandle handle, std::uint8_t mask, std::uint8_t mode) = 0;
  virtual FtStatus Write(DeviceHandle handle, const void* buffer, std::uint32_t length,
                         std::uint32_t* bytesWritten) = 0;
  // Closes the handle and gives the chip back to the system: its serial port returns.
  virtual FtStatus Close(DeviceHandle handle) = 0;
  // Levels the eight data lines carry now, bit i for line Di.
  virtual FtStatus GetBitMode(DeviceHandle handle, std::uint8_t* lines) = 0;
  // Opens the handle's chip again, under the same handle, after it left or stopped answering:
  // the same chip by its serial number, or by its USB location when it has none; never another.
  // FT_DEVICE_NOT_FOUND while it is not attached. Its bit mode must be set again afterwards.
  virtual FtStatus Reopen(DeviceHandle handle) = 0;

  // --- Bus events, so the panel can wait for a chip without asking the bus over and over ---
  // Descriptors that become readable when the bus has news; empty when the library has none.
  virtual std::vector<int> BusEventDescriptors() { return {}; }
  // Takes in what the bus reported, without waiting. `lookAtOpenChips` is false while another
  // thread may be using the open handles; openChipLeft is then never reported.
  virtual BusEvents HandleBusEvents(bool /*lookAtOpenChips*/) { return {}; }
};

}  // namespace device

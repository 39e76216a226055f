#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/ftdi_library.h"
#include "device/serial_port_usage.h"

struct ftdi_context;
struct libusb_context;
struct libusb_device;

namespace device {

// FtdiLibrary on libftdi1 and libusb. Both the Chip-ID operations and the driver operations see
// the same snapshot of the attached FTDI chips, taken by GetNumDevices or CreateDeviceInfoList and
// kept in a stable order (bus, then port path), so a list index always names the same chip until
// the next snapshot. Not thread-safe: one thread at a time (the window's, or while the link is
// down the one that takes the chip back).
//
// Every USB transfer is bounded by the USB timeout, string reads included. A chip that lets one
// time out is taken as silent: every further call on it fails at once until Reopen gives it
// another chance, so a silent chip costs the scan one timeout, not one per query.
//
// An FT232R whose serial port another program has open is not opened: it is some other
// program's cable, and opening it would tear its port away. Open says so on `notices`.
class LibFtdiLibrary : public FtdiLibrary {
 public:
  // Longest a USB transfer may block the caller. libftdi waits 5 s by default, far too long for
  // a write made from the UI thread, so any longer value is cut down to this.
  static constexpr std::chrono::milliseconds MAX_USB_TIMEOUT{500};

  explicit LibFtdiLibrary(
      std::chrono::milliseconds usbTimeout = MAX_USB_TIMEOUT,
      std::unique_ptr<SerialPortUsage> serialPorts = std::make_unique<SystemSerialPortUsage>(),
      std::FILE* notices = stderr);
  ~LibFtdiLibrary() override;

  LibFtdiLibrary(const LibFtdiLibrary&) = delete;
  LibFtdiLibrary& operator=(const LibFtdiLibrary&) = delete;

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
  std::vector<int> BusEventDescriptors() override;
  BusEvents HandleBusEvents(bool lookAtOpenChips) override;

  // From libusb's hotplug callback, on whichever thread libusb happens to handle events: notes
  // the event for HandleBusEvents.
  void NoteBusEvent(libusb_device* device, bool arrived);

 private:
  struct Chip {
    libusb_device* usbDevice = nullptr;  // One reference held per snapshot entry.
    std::uint32_t type = FT_DEVICE_UNKNOWN;
    std::uint32_t location = 0;
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;  // from the root hub down
    bool silent = false;              // a transfer to it timed out
    // Read once per snapshot: the report prints it, Open and Reopen tell the chip by it.
    std::optional<std::string> serial;
  };

  // An open chip: its libftdi context, and what tells it from every other chip.
  struct OpenChip {
    ftdi_context* context = nullptr;
    std::string serial;  // empty when the chip has none
    std::uint32_t location = 0;
  };

  FtStatus TakeSnapshot();
  FtStatus ListChips();  // the listing itself, into m_chips
  void ReleaseSnapshot();
  // The index-th FT232R of the snapshot, or nullptr.
  Chip* FindFt232r(int index);
  // Reads one of the chip's string descriptors (`descriptorIndex` 0: none) as ASCII.
  FtStatus ReadString(Chip& chip, std::uint8_t descriptorIndex, std::string* text);
  FtStatus ReadDescriptorStrings(Chip& chip, std::string* description, std::string* serial);
  // Opens a chip of the snapshot with libftdi; nullptr when it cannot be opened.
  ftdi_context* OpenChipContext(Chip& chip);
  // Marks the chip silent when a call that started at `start` failed by running out of time.
  void NoteFailure(Chip& chip, std::chrono::steady_clock::time_point start);
  // The mark outlives the snapshot, so the scan's second listing still knows the chip.
  void MarkSilent(Chip& chip);
  void ForgetSilentChips();
  libusb_context* UsbContext() const;
  // The snapshot entry of an open handle's chip, by the same identity Reopen uses.
  Chip* FindChipOf(const OpenChip& open);
  ftdi_context* NewContext() const;
  ftdi_context* FindOpen(DeviceHandle handle) const;
  // True, after a notice, when another program holds one of the chip's serial ports.
  bool HeldByAnotherProgram(const Chip& chip) const;

  int m_usbTimeoutMs;
  std::unique_ptr<SerialPortUsage> m_serialPorts;
  std::FILE* m_notices;
  ftdi_context* m_listContext = nullptr;  // Owns the libusb context of the snapshot's devices.
  std::vector<Chip> m_chips;
  bool m_haveSnapshot = false;
  std::map<DeviceHandle, OpenChip> m_open;
  std::vector<libusb_device*> m_silentDevices;  // one reference held each

  std::mutex m_busMutex;  // guards the two below, filled by OnHotplug
  bool m_ft232rArrived = false;
  std::vector<libusb_device*> m_departed;  // one reference held each
  int m_hotplugHandle = 0;
  bool m_hotplugRegistered = false;
  DeviceHandle m_nextHandle = 1;
};

}  // namespace device

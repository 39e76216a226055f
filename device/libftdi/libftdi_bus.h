#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "device/libftdi/libftdi_chip_health.h"
#include "device/libftdi/libusb_attachments.h"
#include "device/libftdi/libusb_bus_events.h"
#include "device/serial_port_usage.h"
#include "device/usb_bus.h"

struct ftdi_context;
struct libusb_device;

namespace device::libftdi {

// UsbBus on libftdi1 and libusb. Every USB transfer is bounded by the USB timeout.
//
// What a chip says of itself (serial number, description, chip ID) is asked of FT232R chips only
// (with a serial number chosen, only of the chips that carry it, see UsbBus::List),
// and kept once complete while the chip stays attached: listing again costs no transfer for a
// chip already known. A chip that failed to answer at once, as one just plugged in may, is asked
// again by the next listing. A chip that lets a control transfer run out of time is silent until it
// leaves: its record is listed as it was, it is never asked again and never opened, so it costs
// the start-up scan one timeout and each later attempt to take the selector back nothing.
//
// An FT232R whose serial port another program has open is not opened: it is some other
// program's cable, and opening it would tear its port away. Open says so on `notices`.
class LibFtdiBus : public UsbBus {
 public:
  // Longest a USB transfer may block the caller. libftdi waits 5 s by default, far too long to
  // notice a pulled selector in, so any longer value is cut down to this.
  static constexpr std::chrono::milliseconds MAX_USB_TIMEOUT{500};

  explicit LibFtdiBus(
      std::chrono::milliseconds usbTimeout = MAX_USB_TIMEOUT,
      std::unique_ptr<SerialPortUsage> serialPorts = std::make_unique<SystemSerialPortUsage>(),
      std::FILE* notices = stderr);
  ~LibFtdiBus() override;
  LibFtdiBus(const LibFtdiBus&) = delete;
  LibFtdiBus& operator=(const LibFtdiBus&) = delete;

  std::string LibraryVersion() override;
  using UsbBus::List;
  BusListing List(const ChipChoice& choice) override;
  std::unique_ptr<OpenChip> Open(const ChipRecord& chip) override;
  BusEvents& Events() override;

 private:
  struct FtdiFree {
    void operator()(ftdi_context* context) const;
  };

  // One attachment listed, as it stays while attached.
  struct Known {
    ChipRecord record;
    std::shared_ptr<ChipHealth> health;
    bool identified = false;  // its strings and chip ID were read, or it is silent
    bool holderTold = false;  // the program that keeps it from being opened was named
  };

  // A libftdi context with the panel's timeouts and none of libftdi's driver re-attaching.
  ftdi_context* NewContext() const;
  // Reads the strings and the chip ID of a newly attached FT232R into its record.
  void ReadStringsAndChipId(libusb_device* device, Known& known);
  // Whether the FT232R of `known` may carry the serial number `choice` asks for. A chip whose
  // serial number the kernel shows is not asked: it gets the kernel's strings in its record.
  static bool MayBeChosen(const ChipChoice& choice, Known& known);
  // Names, once per attachment, the program that has the chip's USB node open, when a failed
  // open may be its doing.
  void TellHolder(libusb_device* device, Known& known);
  // True, after a notice, when another program holds one of the chip's serial ports.
  bool HeldByAnotherProgram(const ChipRecord& chip) const;

  std::chrono::milliseconds m_usbTimeout;
  std::unique_ptr<SerialPortUsage> m_serialPorts;
  std::FILE* m_notices;
  // Owns the libusb context that lists the chips, opens them and reports their events; it goes
  // last, after everything that holds its devices.
  std::unique_ptr<ftdi_context, FtdiFree> m_listContext;
  LibusbAttachments m_attachments;
  std::unique_ptr<LibusbBusEvents> m_events;
  std::map<std::uint64_t, Known> m_known;  // by attachment
};

}  // namespace device::libftdi

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/serial_port_usage.h"
#include "device/usb_bus.h"

namespace device {

// One FT232R on the bus, as an administrator needs it to choose a selector by serial number.
struct ListedFt232r {
  std::optional<std::string> serial;  // "" when the chip has none; absent when unreadable
  UsbPath path;
  std::optional<std::string> description;  // "" when the chip has none; absent when unreadable
  // The serial port the kernel's driver made for the chip ("/dev/ttyUSB0"); "" when no serial
  // driver is bound to it (a program drives it in bit-bang mode, or the driver is not loaded).
  std::string serialPort;
  // The program that has that serial port open, if any.
  std::optional<SerialPortHolder> holder;
};

struct Ft232rListing {
  std::vector<ListedFt232r> chips;  // in bus order
  std::string failure;              // not empty: the bus could not be listed
};

// The serial ports (/dev/ttyUSBn) of the device at a USB path; UsbSerialTtys by default.
using SerialPortsAt = std::function<std::vector<std::string>(const UsbPath&)>;

// Every FT232R on `bus`, with whether its serial port is held. Only lists the bus: no chip is
// opened, none is put into bit-bang mode, and no kernel driver is detached.
Ft232rListing ListFt232r(UsbBus& bus, SerialPortUsage& serialPorts,
                         const SerialPortsAt& serialPortsAt = {});

// One line for a listed chip, no newline. Four fields, in this order, each separated by two
// spaces:
//   serial number   the chip's, or "(none)" when it has none, "(unreadable)" when it did not say
//   USB location    the kernel's name of the device: bus-port.port... ("1-1.4")
//   description     the chip's product string, or "(none)", or "(unreadable)"
//   serial port     "serial port /dev/ttyUSB0 free", or
//                   "serial port /dev/ttyUSB0 held by process 1234 (minicom)" (the program's name
//                   only when it can be read), or "no serial port" when no serial driver is bound
// for example "A50285BI  1-1.4  FT232R USB UART  serial port /dev/ttyUSB0 free". Text from the
// chip is printed as PrintableText makes it.
std::string Ft232rLine(const ListedFt232r& chip);

}  // namespace device

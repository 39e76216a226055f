#include "device/ft232r_listing.h"

#include <utility>

#include "device/report_text.h"
#include "device/usb_serial_ttys.h"
#include "device/usb_sysfs.h"

namespace device {

namespace {

constexpr const char* SEPARATOR = "  ";

std::string ChipText(const std::optional<std::string>& text) {
  if (!text) {
    return "(unreadable)";
  }
  if (text->empty()) {
    return "(none)";
  }
  return PrintableText(text->c_str(), text->size() + 1);
}

std::string SerialPortText(const ListedFt232r& chip) {
  if (chip.serialPort.empty()) {
    return "no serial port";
  }
  std::string text = "serial port ";
  text += chip.serialPort;
  if (!chip.holder) {
    text += " free";
    return text;
  }
  text += " held by process ";
  text += std::to_string(chip.holder->pid);
  if (!chip.holder->program.empty()) {
    text += " (";
    text += PrintableText(chip.holder->program.c_str(), chip.holder->program.size() + 1);
    text += ')';
  }
  return text;
}

// The serial number as --serial takes it, unless it could be read two ways: with a space (the
// columns' separator), a quote, a backslash (the escapes' own), a NUL byte (the end of a C
// string), or a leading '(' (the "(none)" of a chip without one), it is quoted, and inside the
// quotes '"' and '\\' are escaped too. Control bytes are \xNN either way.
std::string SerialText(const std::optional<std::string>& serial) {
  if (!serial || serial->empty()) {
    return ChipText(serial);
  }
  const bool ambiguous = serial->front() == '(' ||
                         serial->find_first_of(std::string(" \"\\\0", 4)) != std::string::npos;
  if (!ambiguous) {
    return ChipText(serial);
  }
  std::string quoted = "\"";
  for (const char character : *serial) {
    if (character == '"' || character == '\\') {
      quoted += '\\';
      quoted += character;
    } else {
      // One byte at a time, so that a NUL is shown rather than end the text.
      quoted += character == '\0' ? std::string("\\x00") : PrintableText(&character, 1);
    }
  }
  return quoted + '"';
}

}  // namespace

Ft232rListing ListFt232r(UsbBus& bus, SerialPortUsage& serialPorts,
                         const SerialPortsAt& serialPortsAt) {
  const BusListing listing = bus.List();
  Ft232rListing result;
  result.failure = listing.failure;
  for (const ChipRecord& record : listing.chips) {
    if (!record.ft232r) {
      continue;
    }
    ListedFt232r chip{record.serial, record.path, record.description, {}, {}};
    const std::vector<std::string> ports = serialPortsAt
                                               ? serialPortsAt(record.path)
                                               : UsbSerialTtys(record.path.bus, record.path.ports);
    // An FT232R has one serial port; should there be more, a held one is the one to tell.
    for (const std::string& port : ports) {
      chip.serialPort = port;
      chip.holder = serialPorts.FindHolder(port);
      if (chip.holder) {
        break;
      }
    }
    result.chips.push_back(std::move(chip));
  }
  return result;
}

std::string Ft232rLine(const ListedFt232r& chip) {
  std::string line = SerialText(chip.serial);
  line += SEPARATOR;
  line += UsbDeviceName(chip.path);
  line += SEPARATOR;
  line += ChipText(chip.description);
  line += SEPARATOR;
  line += SerialPortText(chip);
  return line;
}

}  // namespace device

/*
 * Checks the FT232R listing from a fake bus to the printed text. ListFt232r combines the bus's
 * chips, a lookup from USB path to serial device names, and a lookup of who holds each device;
 * Ft232rLine then turns each listed chip into serial number, USB path, description and port state.
 * One test compares the full set of lines, the other checks that a failed listing passes on its
 * message and no chips.
 */
#include "device/ft232r_listing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_usb_bus.h"

namespace device::testing {
namespace {

// The port at bus 1, port 1 is held by a made-up program; the port at port 3 by one whose name
// cannot be read.
class TwoPortsHeld : public SerialPortUsage {
 public:
  // Compares the whole path, so /dev/ttyUSB10 and /dev/ttyUSB11 count as free. An empty name must
  // give a line with the process number alone, without parentheses.
  std::optional<SerialPortHolder> FindHolder(const std::string& devicePath) override {
    if (devicePath == "/dev/ttyUSB1") {
      return SerialPortHolder{4242, "minicom"};
    }
    if (devicePath == "/dev/ttyUSB3") {
      return SerialPortHolder{77, ""};
    }
    return std::nullopt;
  }
};

// Each FT232R gets one line, in bus order; other FTDI chips none; the chips are only listed.
TEST(Ft232rListingTest, OneLinePerFt232rWithItsSerialPortState) {
  auto withPort = [](SimulatedChip chip, std::vector<std::uint8_t> ports) {
    chip.ports = std::move(ports);
    return chip;
  };
  // Texts that fail to read must show as "(unreadable)", while the chip with empty texts shows
  // "(none)".
  SimulatedChip unreadable{true, "", "", 0x1015, 0};
  unreadable.serialNumberFails = true;
  unreadable.descriptionFails = true;
  FakeUsbBus bus;
  // The serial number with a NUL needs its explicit length of 5, or the string would end after
  // "AB". Its literal is split because "\012" would be read as a single octal escape.
  bus.chips = {
      withPort({true, "A50285BI", "FT232R USB UART", 0x11, 1}, {1}),
      withPort({false, "FT2232H1", "Dual RS232-HS", 0x12, 0}, {2}),
      withPort({true, "SEL1", "Selector", 0x13, 2}, {3}),
      withPort({true, "", "", 0x14, 3}, {4, 2}),
      withPort(unreadable, {5}),
      withPort({true, "EVIL\x1b[2J", "%s\n", 0x16, 4}, {6}),
      withPort({true, "AB 12", "Cable", 0x17, 5}, {7}),
      withPort({true,
                std::string("AB\0"
                            "12",
                            5),
                "Cable", 0x18, 6},
               {8}),
      withPort({true, "AB", "Cable", 0x19, 7}, {9}),
      withPort({true, "(none)", "Cable", 0x1A, 8}, {10}),
      withPort({true, "q\"\\x1B", "Cable", 0x1B, 9}, {11}),
  };
  // Port 4.2 has no serial driver bound; the others have ttyUSB<port>.
  const SerialPortsAt ttys = [](const UsbPath& path) -> std::vector<std::string> {
    // Only the chip at 4.2, behind a second port number, takes this way and gets "no serial port".
    if (path.ports.size() != 1) {
      return {};
    }
    return {"/dev/ttyUSB" + std::to_string(path.ports[0])};
  };
  TwoPortsHeld ports;
  const Ft232rListing listing = ListFt232r(bus, ports, ttys);

  EXPECT_EQ(listing.failure, "");
  std::vector<std::string> lines;
  for (const ListedFt232r& chip : listing.chips) {
    lines.push_back(Ft232rLine(chip));
  }
  // Control characters appear as text, so ESC becomes \x1B, and "%s" comes through unchanged. The
  // serial number "(none)" is quoted to differ from the placeholder, and the one holding a typed
  // \x1B has its backslash doubled to differ from an escaped ESC.
  const std::vector<std::string> expected = {
      "A50285BI  1-1  FT232R USB UART  serial port /dev/ttyUSB1 held by process 4242 (minicom)",
      "SEL1  1-3  Selector  serial port /dev/ttyUSB3 held by process 77",
      "(none)  1-4.2  (none)  no serial port",
      "(unreadable)  1-5  (unreadable)  serial port /dev/ttyUSB5 free",
      "EVIL\\x1B[2J  1-6  %s\\x0A  serial port /dev/ttyUSB6 free",
      // Serial numbers that could be read two ways: quoted, the NUL kept.
      "\"AB 12\"  1-7  Cable  serial port /dev/ttyUSB7 free",
      "\"AB\\x0012\"  1-8  Cable  serial port /dev/ttyUSB8 free",
      "AB  1-9  Cable  serial port /dev/ttyUSB9 free",
      "\"(none)\"  1-10  Cable  serial port /dev/ttyUSB10 free",
      "\"q\\\"\\\\x1B\"  1-11  Cable  serial port /dev/ttyUSB11 free",
  };
  // Comparing whole lists also proves the order and that the chip on port 2, not an FT232R, is
  // left out.
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(bus.CallsStartingWith("Open"), 0) << "nothing opened";
}

TEST(Ft232rListingTest, FailedListingIsReported) {
  FakeUsbBus bus;
  bus.chips = {{true, "A1", "FT232R USB UART", 0x11, 1}};
  // A chip is present all the same, so the empty result below comes from the failure and not from
  // an empty bus.
  bus.listingFailure = "Other error";
  TwoPortsHeld ports;
  const Ft232rListing listing =
      ListFt232r(bus, ports, [](const UsbPath&) { return std::vector<std::string>{}; });
  EXPECT_EQ(listing.failure, "Other error");
  EXPECT_TRUE(listing.chips.empty());
}

}  // namespace
}  // namespace device::testing

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace device {

// Where a chip sits: its bus, then the ports from the root hub down. Two chips attached at the
// same time never share one.
struct UsbPath {
  std::uint8_t bus = 0;
  std::vector<std::uint8_t> ports;
  bool operator==(const UsbPath&) const = default;
};

// What listing the bus tells of one FTDI chip. A value that could not be read is absent.
struct ChipRecord {
  bool ft232r = false;  // the only type the panel reports and drives
  // Tells this plugging-in of the chip from every other: pulled and plugged back, the same chip
  // gets a new one. Never 0.
  std::uint64_t attachment = 0;
  UsbPath path;
  std::optional<std::string> serial;  // "" when the chip has no serial number
  std::optional<std::string> description;
  // Location ID: the bus number, then one hex digit per port from the root hub down.
  std::optional<std::uint32_t> location;
  std::optional<std::uint32_t> chipId;
  std::string chipIdFailure;  // why chipId is absent, in the library's words
};

// Which FT232R the program drives.
struct ChipChoice {
  // Only the FT232R with this serial number is set up and driven, and no other chip is opened,
  // set up or asked anything beyond its serial number. Absent: every FT232R is set up and the
  // scan drives the last one, as when the program is given no serial number.
  std::optional<std::string> serial;

  // Whether `chip` is an FT232R this choice lets the program set up.
  bool Allows(const ChipRecord& chip) const {
    return chip.ft232r && (!serial || chip.serial == serial);
  }
};

// Every FTDI chip on the bus, in bus order (bus, then port path), or why none could be listed.
struct BusListing {
  std::vector<ChipRecord> chips;
  std::string failure;  // not empty: the bus could not be listed, and `chips` is empty
};

// A chip opened for the panel. Destroying it lets go of the chip as it is: a driven selector
// keeps its lines and its bit-bang mode, and no serial driver is bound to it again.
class OpenChip {
 public:
  virtual ~OpenChip() = default;

  // The chip ID, asked through this open chip.
  virtual std::optional<std::uint32_t> ReadChipId() = 0;
  // All eight data lines outputs, in asynchronous bit-bang mode.
  virtual bool SetBitBang() = 0;
  // One byte onto the data lines, as one transfer bounded by the USB timeout. True only when the
  // chip took exactly that byte.
  virtual bool Write(std::uint8_t byte) = 0;
  // Levels the eight data lines carry now, bit i for line Di.
  virtual std::optional<std::uint8_t> ReadLines() = 0;
  // Gives the chip back as the panel found it: serial mode again if its mode was changed, closed,
  // its serial driver bound again. Nothing else may be called afterwards.
  virtual void GiveBack() = 0;
};

// What the bus reported since it was last asked.
struct BusNews {
  bool ft232rArrived = false;
  std::vector<std::uint64_t> departed;  // attachments of the FT232R chips that left
};

// The bus's arrivals and departures. Everything but Wake runs on the thread that owns the bus.
class BusEvents {
 public:
  virtual ~BusEvents() = default;

  // Handles the USB library's events until something happens, Wake is called, or `timeout`
  // passes. News that arrived during any other USB call is kept for TakeNews, never lost.
  virtual void Wait(std::chrono::milliseconds timeout) = 0;
  // Makes the Wait in progress, or else the next one, return at once. Safe from any thread.
  virtual void Wake() = 0;
  // What arrived and left since the last call.
  virtual BusNews TakeNews() = 0;
};

// The seam between the panel and USB: the FTDI chips on the bus, opening one, and the bus's
// events. The real one sits on libftdi1 and libusb; tests use a fake or chips emulated on the
// USB wire. Not thread-safe, but for BusEvents::Wake: one thread owns it.
class UsbBus {
 public:
  virtual ~UsbBus() = default;

  // Version of the USB library, for the report.
  virtual std::string LibraryVersion() = 0;
  // Every FTDI chip, each FT232R with its strings and chip ID as far as they could be read.
  BusListing List() { return List(ChipChoice{}); }
  // The same, but an FT232R that `choice` does not allow is asked for nothing the kernel did not
  // read already: its serial number and description are those the kernel keeps (when it shows
  // none, the chip is asked for its strings, and only then), and its chip ID is not read (absent,
  // with no failure text). Implementations bring this overload in with `using UsbBus::List;`.
  virtual BusListing List(const ChipChoice& choice) = 0;
  // nullptr when the chip cannot be opened: it left, another program holds its serial port, or
  // it stopped answering.
  virtual std::unique_ptr<OpenChip> Open(const ChipRecord& chip) = 0;
  virtual BusEvents& Events() = 0;
};

}  // namespace device

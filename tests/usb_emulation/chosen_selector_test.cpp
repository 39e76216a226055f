// A selector chosen by serial number, on two FT232R chips emulated on the USB wire: the other
// chip sees no transfer at all, a selector plugged in after the start is taken with nothing
// written, and the listing for --list shows both.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/ft232r_listing.h"
#include "device/libftdi/libftdi_bus.h"
#include "device/selector_link.h"
#include "ftdi_chip_emulator.h"
#include "link_changes.h"
#include "scan_report.h"
#include "usb_testbed.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using usb_emulation::FtdiChipEmulator;
using usb_emulation::UsbTestbed;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds TEST_USB_TIMEOUT{100};
// Only a fault makes a test wait this long.
constexpr std::chrono::seconds PATIENCE{10};
constexpr FtdiChipEmulator::BitMode SERIAL{0x00, 0x00};
constexpr FtdiChipEmulator::BitMode BITBANG_ALL_OUTPUTS{0x01, 0xFF};
constexpr const char* SELECTOR_SERIAL = "SEL00001";

// Answers that one serial port is held by a made-up program.
class OnePortHeld : public device::SerialPortUsage {
 public:
  explicit OnePortHeld(std::string heldPort) : m_heldPort(std::move(heldPort)) {}
  std::optional<device::SerialPortHolder> FindHolder(const std::string& devicePath) override {
    if (devicePath != m_heldPort) {
      return std::nullopt;
    }
    return device::SerialPortHolder{4242, "minicom"};
  }

 private:
  std::string m_heldPort;
};

FtdiChipEmulator::Identity Selector() {
  FtdiChipEmulator::Identity identity{0x6001,     0x0600,          "FTDI",
                                      "Selector", SELECTOR_SERIAL, 0x5E1EC701};
  identity.lines = 0xE4;  // RX1 channel 3, RX2 channel 1, and D7 from elsewhere
  return identity;
}

// Another program's USB-serial cable of the same chip, mid-transfer: its lines carry a byte.
FtdiChipEmulator::Identity Cable() {
  FtdiChipEmulator::Identity identity{0x6001,     0x0600,    "FTDI", "FT232R USB UART",
                                      "CABLE002", 0x0CAB1E02};
  identity.lines = 0x5A;
  return identity;
}

// The other chip as it was plugged in: its driver bound, serial mode, its lines, and not one
// transfer, control or bulk, reached it.
void ExpectUntouched(const FtdiChipEmulator& cable) {
  EXPECT_THAT(cable.ControlRequests(), IsEmpty());
  EXPECT_THAT(cable.UnansweredRequests(), IsEmpty());
  EXPECT_EQ(cable.BulkOutSubmitted(), 0);
  EXPECT_TRUE(cable.SerialDriverBound());
  EXPECT_EQ(cable.SerialDriverDetachCount(), 0);
  EXPECT_EQ(cable.CurrentBitMode(), SERIAL);
  EXPECT_EQ(cable.Lines(), 0x5A);
}

class ChosenSelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed = std::make_unique<UsbTestbed>();
    report = std::tmpfile();
    ASSERT_NE(report, nullptr);
  }
  void TearDown() override {
    link.reset();  // closes the chip before the bus goes away
    testbed.reset();
    if (report != nullptr) {  // SetUp may have failed before making it
      std::fclose(report);
      report = nullptr;
    }
  }

  void StartLink() {
    link = std::make_unique<device::SelectorLink>(
        std::make_unique<device::libftdi::LibFtdiBus>(TEST_USB_TIMEOUT,
                                                      std::make_unique<OnePortHeld>(""), stderr),
        changes.Listener(), report, device::ChipChoice{SELECTOR_SERIAL});
    link->OnSelectorTaken([this](std::uint8_t image) {
      const std::lock_guard lock(mutex);
      taken.push_back(image);
    });
    link->Start();
    start = link->WaitForScan();
  }

  std::unique_ptr<UsbTestbed> testbed;
  std::FILE* report = nullptr;
  testing_support::LinkChanges changes;
  std::unique_ptr<device::SelectorLink> link;
  device::SelectorLink::StartState start;
  std::mutex mutex;
  Bytes taken;
};

// The default choice would drive the last FT232R; chosen by serial number, the selector is driven
// wherever it sits, and the cable beside it sees nothing. The report still lists both.
TEST_F(ChosenSelectorTest, OtherChipKeepsItsDriverModeAndLines) {
  for (const bool selectorFirst : {true, false}) {
    SCOPED_TRACE(selectorFirst ? "selector first" : "selector last");
    FtdiChipEmulator& selector =
        testbed->AddChip({selectorFirst ? std::uint8_t{1} : std::uint8_t{2}}, Selector());
    FtdiChipEmulator& cable =
        testbed->AddChip({selectorFirst ? std::uint8_t{2} : std::uint8_t{1}}, Cable());
    StartLink();
    ASSERT_TRUE(start.found);
    EXPECT_EQ(start.image, 0x64);
    link->Post(0x16);
    EXPECT_EQ(selector.WaitForBytes(0, PATIENCE), Bytes{0x16});
    EXPECT_TRUE(link->Stop(PATIENCE));

    const std::string text = testing_support::ReadAll(report);
    EXPECT_THAT(text, HasSubstr("Number of 232R devices = 2\n"));
    EXPECT_THAT(text, HasSubstr("\tSerial Number: CABLE002\n\tDescription: FT232R USB UART\n"));
    EXPECT_THAT(text, HasSubstr("Get Chip IDs using handle\n2 FTDI devices connected\n"
                                "\tChip ID: 0x5E1EC701\n"));
    EXPECT_THAT(text, Not(HasSubstr("0x0CAB1E02"))) << "the cable's chip ID is not read";
    EXPECT_EQ(selector.CurrentBitMode(), BITBANG_ALL_OUTPUTS);
    ExpectUntouched(cable);
    TearDown();
    SetUp();
  }
}

// Plugged in 5 s after the start, the selector is taken on its arrival: at the first attempt,
// within a wide margin of the 2 s asked, in bit-bang mode, its lines read back and nothing
// written until an image is posted.
TEST_F(ChosenSelectorTest, SelectorPluggedInLaterIsTakenOnArrival) {
  FtdiChipEmulator& cable = testbed->AddChip({1}, Cable());
  StartLink();
  EXPECT_FALSE(start.found);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_TRUE(changes.Told().empty());

  const auto plugged = Clock::now();
  FtdiChipEmulator& selector = testbed->Plug({2}, Selector());
  ASSERT_EQ(changes.WaitFor(1), std::vector<bool>{true}) << "not taken";
  const auto takenAfter = Clock::now() - plugged;
  RecordProperty(
      "taken_after_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(takenAfter).count()));
  // 2 s is the promise; a loaded machine gets three times that before this fails.
  EXPECT_LT(takenAfter, std::chrono::seconds(6));
  {
    const std::lock_guard lock(mutex);
    EXPECT_EQ(taken, Bytes{0x64});
  }
  EXPECT_EQ(selector.CurrentBitMode(), BITBANG_ALL_OUTPUTS);
  EXPECT_FALSE(selector.SerialDriverBound());
  EXPECT_EQ(selector.BulkOutSubmitted(), 0) << "nothing written on taking it";
  EXPECT_EQ(selector.Lines(), 0xE4);

  link->Post(0x61);
  EXPECT_EQ(selector.WaitForBytes(0, PATIENCE), Bytes{0x61});
  EXPECT_TRUE(link->Stop(PATIENCE));
  ExpectUntouched(cable);
}

// --list: both chips, each on one line, and neither opened in bit-bang mode nor its driver
// detached.
TEST_F(ChosenSelectorTest, ListingShowsBothChips) {
  FtdiChipEmulator& selector = testbed->AddChip({1}, Selector());
  testbed->AddHub({4});
  FtdiChipEmulator& cable = testbed->AddChip({4, 2}, Cable());
  device::libftdi::LibFtdiBus bus(TEST_USB_TIMEOUT);
  OnePortHeld ports(testbed->TtyOf(cable));
  const device::Ft232rListing listing = device::ListFt232r(bus, ports);

  EXPECT_EQ(listing.failure, "");
  std::vector<std::string> lines;
  for (const device::ListedFt232r& chip : listing.chips) {
    lines.push_back(device::Ft232rLine(chip));
  }
  EXPECT_THAT(lines, ElementsAre("SEL00001  1-1  Selector  serial port " +
                                     testbed->TtyOf(selector) + " free",
                                 "CABLE002  1-4.2  FT232R USB UART  serial port " +
                                     testbed->TtyOf(cable) + " held by process 4242 (minicom)"));
  for (const FtdiChipEmulator* chip : {&selector, &cable}) {
    EXPECT_TRUE(chip->SerialDriverBound());
    EXPECT_EQ(chip->SerialDriverDetachCount(), 0);
    EXPECT_EQ(chip->CurrentBitMode(), SERIAL);
    EXPECT_EQ(chip->BulkOutSubmitted(), 0);
  }
}

}  // namespace

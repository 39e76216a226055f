#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/libftdi/libftdi_bus.h"
#include "device/selector_link.h"
#include "device/selector_port.h"
#include "ftdi_chip_emulator.h"
#include "link_changes.h"
#include "panel_commands.h"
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
using Request = FtdiChipEmulator::ControlRequest;
using Clock = std::chrono::steady_clock;
using testing_support::PanelCommands;

// libusb polls a pending transfer in a busy loop, so stalls are kept short.
constexpr std::chrono::milliseconds TEST_USB_TIMEOUT{100};
// Long enough for anything that should happen to happen on a loaded machine; only a hang
// reaches it.
constexpr std::chrono::seconds PATIENCE{10};

// What libftdi 1.5 puts on the wire for the requests the panel causes.
constexpr Request RESET{0x40, 0x00, 0x0000, 1, 0};
constexpr Request BAUD_9600{0x40, 0x03, 0x4138, 0, 0};
constexpr Request CHIP_ID_HIGH{0xC0, 0x90, 0x0000, 0x43, 2};
constexpr Request CHIP_ID_LOW{0xC0, 0x90, 0x0000, 0x44, 2};
constexpr Request ASYNC_BITBANG_ALL_OUTPUTS{0x40, 0x0B, 0x01FF, 1, 0};
constexpr Request SERIAL_MODE{0x40, 0x0B, 0x0000, 1, 0};
constexpr Request READ_PINS{0xC0, 0x0C, 0x0000, 1, 1};
constexpr FtdiChipEmulator::BitMode BITBANG_ALL_OUTPUTS{0x01, 0xFF};
constexpr FtdiChipEmulator::BitMode SERIAL{0x00, 0x00};

// Answers that one serial port is held by a made-up program, and remembers what it was asked.
class OnePortHeld : public device::SerialPortUsage {
 public:
  explicit OnePortHeld(std::string heldPort) : m_heldPort(std::move(heldPort)) {}
  std::optional<device::SerialPortHolder> FindHolder(const std::string& devicePath) override {
    asked.push_back(devicePath);
    if (devicePath != m_heldPort) {
      return std::nullopt;
    }
    return device::SerialPortHolder{4242, "minicom"};
  }
  std::vector<std::string> asked;

 private:
  std::string m_heldPort;
};

FtdiChipEmulator::Identity Ft232r(std::string description, std::string serial,
                                  std::uint32_t chipId) {
  return {0x6001, 0x0600, "FTDI", std::move(description), std::move(serial), chipId};
}

using testing_support::ReadAll;

// The record listed at `ports` on the emulated bus, or a failure.
const device::ChipRecord* At(const device::BusListing& listing,
                             const std::vector<std::uint8_t>& ports) {
  for (const device::ChipRecord& chip : listing.chips) {
    if (chip.path == device::UsbPath{UsbTestbed::BUS_NUMBER, ports}) {
      return &chip;
    }
  }
  ADD_FAILURE() << "no chip listed at that port";
  return nullptr;
}

// A fresh bus, and a fresh port on the real library, per test; the scan's report is kept as text.
class EmulatedBusTest : public ::testing::Test {
 protected:
  void SetUp() override { testbed = std::make_unique<UsbTestbed>(); }

  void TearDown() override {
    port.reset();  // Closes every chip before the bus goes away.
    testbed.reset();
  }

  // Ports are never held unless `serialPorts` says so.
  std::string InstallAndScan(
      bool* found, std::chrono::milliseconds usbTimeout = TEST_USB_TIMEOUT,
      std::unique_ptr<device::SerialPortUsage> serialPorts = std::make_unique<OnePortHeld>(""),
      std::FILE* notices = stderr) {
    port = std::make_unique<device::SelectorPort>(
        std::make_unique<device::libftdi::LibFtdiBus>(usbTimeout, std::move(serialPorts), notices));
    return testing_support::ScanAndReport(*port, found);
  }

  std::unique_ptr<UsbTestbed> testbed;
  std::unique_ptr<device::SelectorPort> port;
};

// Two FT232R, one behind a hub, and an FT2232H between them in bus order.
class TwoFt232rAndFt2232hTest : public EmulatedBusTest {
 protected:
  void SetUp() override {
    EmulatedBusTest::SetUp();
    first = &testbed->AddChip({1}, Ft232r("Selector A", "A5001", 0x1234ABCD));
    dual = &testbed->AddChip({2}, {0x6010, 0x0700, "FTDI", "Dual RS232-HS", "FT2232H1", 0});
    testbed->AddHub({4});
    last = &testbed->AddChip({4, 2}, Ft232r("Selector B", "B6002", 0x89ABCDEF));
  }

  FtdiChipEmulator* first = nullptr;
  FtdiChipEmulator* dual = nullptr;
  FtdiChipEmulator* last = nullptr;
};

TEST_F(TwoFt232rAndFt2232hTest, ReportShowsEachFt232rStringsLocationAndChipId) {
  bool found = false;
  const std::string report = InstallAndScan(&found);

  EXPECT_TRUE(found);
  EXPECT_THAT(report, HasSubstr("Number of 232R devices = 2\n"));
  // Bus 1, port 1; and bus 1, port 4, port 2 behind the hub.
  EXPECT_THAT(report, HasSubstr("Device 0\n\tSerial Number: A5001\n\tDescription: Selector A\n"
                                "\tLocation ID: 0x00000011\n\tChip ID: 0x1234ABCD\n"));
  EXPECT_THAT(report, HasSubstr("Device 1\n\tSerial Number: B6002\n\tDescription: Selector B\n"
                                "\tLocation ID: 0x00000142\n\tChip ID: 0x89ABCDEF\n"));
  EXPECT_THAT(report, HasSubstr("Get Chip IDs using handle\n3 FTDI devices connected\n"
                                "\tChip ID: 0x1234ABCD\n\tChip ID: 0x89ABCDEF\n"));
  EXPECT_THAT(report, Not(HasSubstr("FT2232H1")));
  EXPECT_THAT(report, Not(HasSubstr("Device 2")));
}

TEST_F(TwoFt232rAndFt2232hTest, ListGivesEveryFtdiChipInBusOrder) {
  device::libftdi::LibFtdiBus bus(TEST_USB_TIMEOUT);
  const device::BusListing listing = bus.List();

  EXPECT_EQ(listing.failure, "");
  ASSERT_EQ(listing.chips.size(), 3U);
  const device::ChipRecord& a = listing.chips[0];
  const device::ChipRecord& h = listing.chips[1];
  const device::ChipRecord& b = listing.chips[2];
  EXPECT_TRUE(a.ft232r);
  EXPECT_FALSE(h.ft232r);
  EXPECT_TRUE(b.ft232r);
  EXPECT_EQ(a.path, (device::UsbPath{1, {1}}));
  EXPECT_EQ(h.path, (device::UsbPath{1, {2}}));
  EXPECT_EQ(b.path, (device::UsbPath{1, {4, 2}}));
  EXPECT_EQ(a.location, 0x11U);
  EXPECT_EQ(h.location, 0x12U);
  EXPECT_EQ(b.location, 0x142U);
  EXPECT_EQ(a.serial, "A5001");
  EXPECT_EQ(a.description, "Selector A");
  EXPECT_EQ(a.chipId, 0x1234ABCDU);
  EXPECT_EQ(b.serial, "B6002");
  EXPECT_EQ(b.chipId, 0x89ABCDEFU);
  EXPECT_EQ(b.chipIdFailure, "");
  // Only FT232R chips are asked anything.
  EXPECT_EQ(h.serial, std::nullopt);
  EXPECT_EQ(h.chipId, std::nullopt);
  EXPECT_THAT(dual->ControlRequests(), IsEmpty());
  EXPECT_NE(a.attachment, 0U);
  EXPECT_NE(a.attachment, h.attachment);
  EXPECT_NE(a.attachment, b.attachment);
  EXPECT_NE(h.attachment, b.attachment);
}

// What a chip says of itself is asked once per attachment: listing again costs no transfer, and
// only a chip plugged in again, a new attachment, is asked again.
TEST_F(TwoFt232rAndFt2232hTest, ListAsksEachAttachmentOnce) {
  device::libftdi::LibFtdiBus bus(TEST_USB_TIMEOUT);
  const device::BusListing before = bus.List();
  ASSERT_EQ(before.chips.size(), 3U);
  const std::size_t firstAsked = first->ControlRequests().size();
  const std::size_t lastAsked = last->ControlRequests().size();
  EXPECT_GT(firstAsked, 0U);

  const device::BusListing again = bus.List();
  ASSERT_EQ(again.chips.size(), 3U);
  for (std::size_t index = 0; index < again.chips.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(again.chips[index].attachment, before.chips[index].attachment);
    EXPECT_EQ(again.chips[index].serial, before.chips[index].serial);
    EXPECT_EQ(again.chips[index].description, before.chips[index].description);
    EXPECT_EQ(again.chips[index].chipId, before.chips[index].chipId);
  }
  EXPECT_EQ(first->ControlRequests().size(), firstAsked);
  EXPECT_EQ(last->ControlRequests().size(), lastAsked);

  testbed->Unplug(*first);
  FtdiChipEmulator& back = testbed->Plug({1}, Ft232r("Selector A", "A5001", 0x1234ABCD));
  const device::BusListing replugged = bus.List();
  ASSERT_EQ(replugged.chips.size(), 3U);
  EXPECT_NE(replugged.chips[0].attachment, before.chips[0].attachment);
  EXPECT_EQ(replugged.chips[0].serial, "A5001");
  EXPECT_EQ(replugged.chips[0].chipId, 0x1234ABCDU);
  EXPECT_EQ(back.ControlRequests().size(), firstAsked);
  EXPECT_EQ(replugged.chips[2].attachment, before.chips[2].attachment);
  EXPECT_EQ(last->ControlRequests().size(), lastAsked);
}

TEST_F(TwoFt232rAndFt2232hTest, ScanSetsUpBothFt232rAndGivesTheFirstBack) {
  bool found = false;
  InstallAndScan(&found);
  ASSERT_TRUE(found);

  // Chip ID by listing, open (reset, 9600 baud), chip ID through the open chip, then bit-bang
  // mode: once. The chip that is not driven then goes back to serial mode; the driven one has
  // its lines read.
  EXPECT_THAT(last->VendorRequests(),
              ElementsAre(CHIP_ID_HIGH, CHIP_ID_LOW, RESET, BAUD_9600, CHIP_ID_HIGH, CHIP_ID_LOW,
                          ASYNC_BITBANG_ALL_OUTPUTS, READ_PINS));
  EXPECT_THAT(first->VendorRequests(),
              ElementsAre(CHIP_ID_HIGH, CHIP_ID_LOW, RESET, BAUD_9600, CHIP_ID_HIGH, CHIP_ID_LOW,
                          ASYNC_BITBANG_ALL_OUTPUTS, SERIAL_MODE));
  EXPECT_THAT(dual->VendorRequests(), IsEmpty());
  for (const FtdiChipEmulator* chip : {first, dual, last}) {
    EXPECT_THAT(chip->BulkOutTransfers(), IsEmpty()) << chip->identity().description;
  }
  EXPECT_TRUE(dual->SerialDriverBound()) << "a chip of another type is never touched";
}

// Two and three FT232R in a row: the last is driven and stays so, also after the panel is gone;
// every other one is back in serial mode with its serial driver bound again.
TEST_F(EmulatedBusTest, EveryFt232rButTheDrivenOneIsGivenBack) {
  for (const int count : {2, 3}) {
    SCOPED_TRACE(std::to_string(count) + " chips");
    TearDown();
    SetUp();
    std::vector<FtdiChipEmulator*> chips;
    chips.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
      chips.push_back(&testbed->AddChip({static_cast<std::uint8_t>(index + 1)},
                                        Ft232r("Chip", "S" + std::to_string(index), 0x100U)));
    }
    bool found = false;
    InstallAndScan(&found);
    ASSERT_TRUE(found);
    PanelCommands commands(*port);
    EXPECT_TRUE(commands.SetRxNoSelect(1));
    EXPECT_TRUE(commands.SetRxChannel(2, 3));

    FtdiChipEmulator* driven = chips.back();
    port.reset();  // the panel exits
    for (FtdiChipEmulator* chip : chips) {
      SCOPED_TRACE(chip->identity().serial);
      if (chip == driven) {
        EXPECT_EQ(chip->CurrentBitMode(), BITBANG_ALL_OUTPUTS);
        EXPECT_FALSE(chip->SerialDriverBound());
        EXPECT_EQ(chip->SerialDriverAttachCount(), 0);
        EXPECT_THAT(chip->BulkOutTransfers(), ElementsAre(Bytes{0x16}, Bytes{0x56}));
        EXPECT_EQ(chip->Lines(), 0x56);
      } else {
        EXPECT_EQ(chip->CurrentBitMode(), SERIAL);
        EXPECT_TRUE(chip->SerialDriverBound());
        EXPECT_EQ(chip->SerialDriverAttachCount(), 1);
        EXPECT_THAT(chip->BulkOutTransfers(), IsEmpty());
      }
    }
  }
}

// A chip whose serial port another program has open is left exactly as it was: not opened, no
// chip ID through an open chip, no bit mode, its driver untouched. The panel says so on stderr.
TEST_F(TwoFt232rAndFt2232hTest, HeldSerialPortKeepsItsChipUntouched) {
  const std::string heldPort = testbed->TtyOf(*last);
  ASSERT_FALSE(heldPort.empty());
  auto serialPorts = std::make_unique<OnePortHeld>(heldPort);
  OnePortHeld* asked = serialPorts.get();
  std::FILE* notices = std::tmpfile();
  ASSERT_NE(notices, nullptr);

  bool found = false;
  const std::string report =
      InstallAndScan(&found, TEST_USB_TIMEOUT, std::move(serialPorts), notices);

  EXPECT_TRUE(found) << "the other FT232R is driven instead";
  EXPECT_THAT(asked->asked, ElementsAre(testbed->TtyOf(*first), heldPort));
  EXPECT_THAT(last->VendorRequests(), ElementsAre(CHIP_ID_HIGH, CHIP_ID_LOW))
      << "only the listing's chip ID reaches a held chip";
  EXPECT_TRUE(last->SerialDriverBound());
  EXPECT_EQ(last->SerialDriverAttachCount(), 0);
  EXPECT_EQ(last->SerialDriverDetachCount(), 0);
  EXPECT_THAT(report, HasSubstr("3 FTDI devices connected\n\tChip ID: 0x1234ABCD\n"));
  EXPECT_THAT(report, Not(HasSubstr("\tChip ID: 0x89ABCDEF\n\tChip ID")));

  EXPECT_TRUE(PanelCommands(*port).SetRxNoSelect(2));
  EXPECT_THAT(first->BulkOutTransfers(), ElementsAre(Bytes{0x61}));
  EXPECT_THAT(last->BulkOutTransfers(), IsEmpty());

  const std::string notice = ReadAll(notices);
  std::fclose(notices);
  EXPECT_EQ(notice, "qtr57_remote_interface: " + heldPort +
                        " is in use by process 4242 (minicom); leaving that FT232R alone\n");
}

TEST_F(TwoFt232rAndFt2232hTest, CommandsReachOnlyTheLastFt232rAsOneBytePerCommand) {
  bool found = false;
  InstallAndScan(&found);
  ASSERT_TRUE(found);

  PanelCommands commands(*port);
  EXPECT_TRUE(commands.SetRxNoSelect(1));
  EXPECT_TRUE(commands.SetRxChannel(2, 1));
  EXPECT_TRUE(commands.SetRxManual(1));

  // Each write carries the whole image: RX1's lines stay while RX2 changes, and back.
  EXPECT_THAT(last->BulkOutTransfers(), ElementsAre(Bytes{0x16}, Bytes{0x76}, Bytes{0x60}));
  EXPECT_THAT(first->BulkOutTransfers(), IsEmpty());
  EXPECT_THAT(dual->BulkOutTransfers(), IsEmpty());
}

struct CommandCase {
  const char* name;
  std::function<bool(device::SelectorPort&)> command;
  std::uint8_t wireByte;
};

void PrintTo(const CommandCase& commandCase, std::ostream* out) {
  *out << commandCase.name;
}

class PortCommandOnWireTest : public TwoFt232rAndFt2232hTest,
                              public ::testing::WithParamInterface<CommandCase> {};

TEST_P(PortCommandOnWireTest, ArrivesAsExactlyOneByte) {
  bool found = false;
  InstallAndScan(&found);
  ASSERT_TRUE(found);

  EXPECT_TRUE(GetParam().command(*port));
  EXPECT_THAT(last->BulkOutTransfers(), ElementsAre(Bytes{GetParam().wireByte}));
}

INSTANTIATE_TEST_SUITE_P(
    FromPowerUpImage, PortCommandOnWireTest,
    ::testing::Values(
        CommandCase{"Rx1NoSelect", [](auto& p) { return PanelCommands(p).SetRxNoSelect(1); }, 0x16},
        CommandCase{"Rx1Channel1", [](auto& p) { return PanelCommands(p).SetRxChannel(1, 1); },
                    0x06},
        CommandCase{"Rx1Channel6", [](auto& p) { return PanelCommands(p).SetRxChannel(1, 6); },
                    0x10},
        // From remote control with no channel: manual control from manual changes nothing.
        CommandCase{"Rx1Manual", [](auto& p) { return PanelCommands(p, 0x16).SetRxManual(1); },
                    0x00},
        CommandCase{"Rx2NoSelect", [](auto& p) { return PanelCommands(p).SetRxNoSelect(2); }, 0x61},
        CommandCase{"Rx2Channel3", [](auto& p) { return PanelCommands(p).SetRxChannel(2, 3); },
                    0x40},
        CommandCase{"Rx2Channel6", [](auto& p) { return PanelCommands(p).SetRxChannel(2, 6); },
                    0x01},
        CommandCase{"WholeImage",
                    [](auto& p) { return p.WriteImage(0x5A) == device::PortResult::Written; },
                    0x5A}),
    [](const ::testing::TestParamInfo<CommandCase>& testCase) {
      return std::string(testCase.param.name);
    });

// A chip that stops taking data (its transfer never completes, or completes having taken no byte)
// fails the first command after one bounded transfer; from then on the link is down and commands
// return without touching it; once it answers again, taking it back writes the latest image once.
TEST_F(TwoFt232rAndFt2232hTest, SilentWriteTakesTheLinkDownWithinTheBound) {
  struct FailureCase {
    const char* name;
    void (*fail)(FtdiChipEmulator& chip, bool on);
  };
  const FailureCase cases[] = {
      {"stalled", [](FtdiChipEmulator& chip, bool on) { chip.SetStalled(on); }},
      {"takes zero bytes", [](FtdiChipEmulator& chip, bool on) { chip.SetTakesNothing(on); }},
  };
  for (const FailureCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    bool found = false;
    // Asking for 10 s must still give the 500 ms bound: a write that waited what it was asked
    // for would fail the time check below.
    InstallAndScan(&found, std::chrono::seconds(10));
    ASSERT_TRUE(found);
    const std::size_t before = last->BulkOutTransfers().size();
    const int submitted = last->BulkOutSubmitted();
    testCase.fail(*last, true);

    PanelCommands commands(*port);
    const auto start = Clock::now();
    EXPECT_FALSE(commands.SetRxNoSelect(1));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(port->IsLinkUp());
    EXPECT_EQ(last->BulkOutSubmitted(), submitted + 1) << "one transfer, not a retry loop";

    for (int click = 0; click < 20; ++click) {
      EXPECT_FALSE(commands.SetRxChannel(1, click % 6 + 1));
    }
    EXPECT_EQ(last->BulkOutSubmitted(), submitted + 1)
        << "no command reaches a chip that stopped taking writes";
    EXPECT_EQ(last->BulkOutTransfers().size(), before);

    testCase.fail(*last, false);
    ASSERT_EQ(port->Reconnect(), device::PortResult::CameBack);
    EXPECT_THAT(last->BulkOutTransfers(), ElementsAre(Bytes{0x14}));  // the last click's channel 2
    EXPECT_EQ(last->CurrentBitMode(), BITBANG_ALL_OUTPUTS);
    TearDown();
    SetUp();  // a fresh bus with the same chips
  }
}

// A chip that answers nothing at all costs the scan one timeout, not one per query, and is not
// driven; the chip after it is. Later listings and attempts to open it cost nothing more.
TEST_F(EmulatedBusTest, SilentChipCostsTheScanOneTimeout) {
  FtdiChipEmulator& silent = testbed->AddChip({1}, Ft232r("Silent", "S0001", 0x1));
  FtdiChipEmulator& good = testbed->AddChip({2}, Ft232r("Good", "G0002", 0x2));
  silent.SetSilent(true);

  bool found = false;
  const std::string report = InstallAndScan(&found);

  EXPECT_TRUE(found);
  EXPECT_EQ(silent.UnansweredRequests().size(), 1U) << "one timeout paid in the whole scan";
  EXPECT_THAT(silent.ControlRequests(), IsEmpty());
  EXPECT_THAT(good.UnansweredRequests(), IsEmpty());
  EXPECT_THAT(report, HasSubstr("2 FTDI devices connected\n\tChip ID: 0x00000002\n"));
  EXPECT_TRUE(PanelCommands(*port).SetRxNoSelect(2));
  EXPECT_THAT(good.BulkOutTransfers(), ElementsAre(Bytes{0x61}));
  EXPECT_TRUE(silent.SerialDriverBound()) << "never opened";
  EXPECT_EQ(silent.SerialDriverDetachCount(), 0);

  // As an attempt to take the selector back lists and opens again.
  const device::BusListing listing = port->Bus().List();
  const device::ChipRecord* record = At(listing, {1});
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->serial, std::nullopt);
  EXPECT_EQ(record->chipId, std::nullopt);
  EXPECT_EQ(record->chipIdFailure, "I/O error");
  EXPECT_EQ(port->Bus().Open(*record), nullptr);
  EXPECT_EQ(silent.UnansweredRequests().size(), 1U) << "a silent chip is never asked again";
  EXPECT_EQ(silent.SerialDriverDetachCount(), 0);
}

// Waits, as the link's thread does, until the bus reports news that `wanted` accepts; returns
// everything reported meanwhile.
struct BusChangesSeen {
  bool selectorLeft = false;
  bool ft232rArrived = false;
};
BusChangesSeen WaitForBusChange(device::SelectorPort& port, bool (*wanted)(const BusChangesSeen&)) {
  BusChangesSeen seen;
  const auto deadline = Clock::now() + PATIENCE;
  while (!wanted(seen) && Clock::now() < deadline) {
    port.Bus().Events().Wait(std::chrono::milliseconds(100));
    const auto change = port.TakeBusNews();
    seen.selectorLeft = seen.selectorLeft || change.link == device::PortResult::WentDown;
    seen.ft232rArrived = seen.ft232rArrived || change.ft232rArrived;
  }
  return seen;
}

// Pulled and plugged back: the pull is noticed from the bus, with no write; only the same chip
// (by serial number) is taken back, at whatever address it returns; another FT232R arriving
// meanwhile is left alone.
TEST_F(EmulatedBusTest, ReplugTakesBackOnlyTheSameChip) {
  FtdiChipEmulator& selector = testbed->AddChip({1}, Ft232r("Selector", "SEL00001", 0x5E1EC701));
  bool found = false;
  InstallAndScan(&found);
  ASSERT_TRUE(found);
  PanelCommands commands(*port);
  ASSERT_TRUE(commands.SetRxNoSelect(1));
  ASSERT_NE(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 0) << "the bus reports arrivals";

  testbed->Unplug(selector);
  const auto left = WaitForBusChange(*port, [](const auto& news) { return news.selectorLeft; });
  EXPECT_TRUE(left.selectorLeft);
  EXPECT_FALSE(port->IsLinkUp());
  EXPECT_FALSE(commands.SetRxChannel(1, 3));
  EXPECT_FALSE(commands.SetRxChannel(2, 1));  // the latest choice: RX1 channel 3, RX2 channel 1
  EXPECT_THAT(selector.BulkOutTransfers(), ElementsAre(Bytes{0x16})) << "nothing tried after";
  EXPECT_EQ(port->Reconnect(), device::PortResult::StillDown) << "nothing to take back yet";

  FtdiChipEmulator& cable = testbed->Plug({2}, Ft232r("Cable", "CABLE002", 0x0CAB1E02));
  EXPECT_TRUE(
      WaitForBusChange(*port, [](const auto& news) { return news.ft232rArrived; }).ft232rArrived);
  EXPECT_EQ(port->Reconnect(), device::PortResult::StillDown) << "another chip is never taken";
  EXPECT_THAT(cable.VendorRequests(), ElementsAre(CHIP_ID_HIGH, CHIP_ID_LOW))
      << "only the listing's chip ID reaches another chip";
  EXPECT_TRUE(cable.SerialDriverBound());
  EXPECT_EQ(cable.SerialDriverDetachCount(), 0);

  FtdiChipEmulator& back = testbed->Plug({3}, Ft232r("Selector", "SEL00001", 0x5E1EC701));
  ASSERT_EQ(port->Reconnect(), device::PortResult::CameBack);
  EXPECT_THAT(back.BulkOutTransfers(), ElementsAre(Bytes{0x64}));
  EXPECT_EQ(back.CurrentBitMode(), BITBANG_ALL_OUTPUTS);
  EXPECT_FALSE(back.SerialDriverBound());
  EXPECT_THAT(cable.BulkOutTransfers(), IsEmpty());
  EXPECT_TRUE(commands.SetRxManual(2));
  EXPECT_THAT(back.BulkOutTransfers(), ElementsAre(Bytes{0x64}, Bytes{0x04}));
}

// Cheap boards often share one serial number. The scan drives the later of two such chips and
// gives the other back; with the selector pulled, no attempt to take it back may touch the
// other chip, and the selector is taken back when it returns to its own port.
TEST_F(EmulatedBusTest, ChipSharingTheSelectorsSerialNumberIsNeverTaken) {
  FtdiChipEmulator& twin = testbed->AddChip({1}, Ft232r("Twin", "DUP00001", 0x7));
  FtdiChipEmulator& selector = testbed->AddChip({2}, Ft232r("Selector", "DUP00001", 0x8));
  bool found = false;
  InstallAndScan(&found);
  ASSERT_TRUE(found);
  PanelCommands commands(*port);
  ASSERT_TRUE(commands.SetRxNoSelect(1));
  EXPECT_THAT(selector.BulkOutTransfers(), ElementsAre(Bytes{0x16}));
  ASSERT_TRUE(twin.SerialDriverBound()) << "given back by the scan";
  EXPECT_EQ(twin.CurrentBitMode(), SERIAL);
  const std::vector<Request> twinRequests = twin.VendorRequests();
  const int twinDetached = twin.SerialDriverDetachCount();

  testbed->Unplug(selector);
  EXPECT_TRUE(
      WaitForBusChange(*port, [](const auto& news) { return news.selectorLeft; }).selectorLeft);
  EXPECT_FALSE(commands.SetRxChannel(1, 2));
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(port->Reconnect(), device::PortResult::StillDown) << "attempt " << attempt;
  }
  EXPECT_EQ(twin.VendorRequests(), twinRequests) << "no bit mode, no chip ID: not opened";
  EXPECT_EQ(twin.SerialDriverDetachCount(), twinDetached);
  EXPECT_TRUE(twin.SerialDriverBound());
  EXPECT_EQ(twin.BulkOutSubmitted(), 0);

  FtdiChipEmulator& back = testbed->Plug({2}, Ft232r("Selector", "DUP00001", 0x8));
  EXPECT_TRUE(
      WaitForBusChange(*port, [](const auto& news) { return news.ft232rArrived; }).ft232rArrived);
  ASSERT_EQ(port->Reconnect(), device::PortResult::CameBack);
  EXPECT_THAT(back.BulkOutTransfers(), ElementsAre(Bytes{0x14}));
  EXPECT_EQ(back.CurrentBitMode(), BITBANG_ALL_OUTPUTS);
  EXPECT_EQ(twin.VendorRequests(), twinRequests);
  EXPECT_EQ(twin.BulkOutSubmitted(), 0);
}

// Anyone can put a FIFO where a lock file goes, and opening it for reading would wait for a
// writer for ever. The scan ignores it, says so, and drives the chip.
TEST_F(EmulatedBusTest, FifoForALockFileCostsNothing) {
  FtdiChipEmulator& selector = testbed->AddChip({1}, Ft232r("Selector", "SEL00001", 0x5E1EC701));
  const std::string tty = testbed->TtyOf(selector);
  ASSERT_FALSE(tty.empty());
  char pattern[] = "/tmp/qtr57-locks.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string lockDirectory = pattern;
  const std::string lockPath =
      lockDirectory + "/LCK.." + std::filesystem::path(tty).filename().string();
  ASSERT_EQ(mkfifo(lockPath.c_str(), 0600), 0);
  std::FILE* notices = std::tmpfile();
  ASSERT_NE(notices, nullptr);

  bool found = false;
  auto scan = std::async(std::launch::async, [&] {
    return InstallAndScan(&found, TEST_USB_TIMEOUT,
                          std::make_unique<device::SystemSerialPortUsage>(
                              "/proc", std::vector<std::string>{lockDirectory}, notices));
  });
  if (scan.wait_for(PATIENCE) != std::future_status::ready) {
    ADD_FAILURE() << "the scan hangs on the FIFO";
    // A writer coming and going lets the blocked open return, and the read after it end, so
    // the test ends instead of hanging.
    const int writer = open(lockPath.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
      close(writer);
    }
    scan.wait();
  }
  scan.get();

  EXPECT_TRUE(found);
  EXPECT_TRUE(PanelCommands(*port).SetRxNoSelect(2));
  EXPECT_THAT(selector.BulkOutTransfers(), ElementsAre(Bytes{0x61}));
  EXPECT_EQ(ReadAll(notices),
            "qtr57_remote_interface: ignoring " + lockPath + ": not a regular file\n");
  std::fclose(notices);
  std::filesystem::remove_all(lockDirectory);
}

// The bus's events, on their own.
class BusEventsTest : public EmulatedBusTest {
 protected:
  void SetUp() override {
    EmulatedBusTest::SetUp();
    selector = &testbed->AddChip({1}, Ft232r("Selector", "SEL00001", 0x5E1EC701));
    cable = &testbed->AddChip({2}, Ft232r("Cable", "CABLE002", 0x0CAB1E02));
  }

  FtdiChipEmulator* selector = nullptr;
  FtdiChipEmulator* cable = nullptr;
};

// libusb hands news to whichever call handles its events, a write's transfer as much as a Wait.
// News handled inside a write is kept: no Wait is made here, yet the pull is reported.
TEST_F(BusEventsTest, DepartureHandledInsideAWriteIsKept) {
  device::libftdi::LibFtdiBus bus(TEST_USB_TIMEOUT);
  ASSERT_NE(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 0) << "the bus reports arrivals";
  const device::BusListing listing = bus.List();
  const device::ChipRecord* selectorRecord = At(listing, {1});
  const device::ChipRecord* cableRecord = At(listing, {2});
  ASSERT_NE(selectorRecord, nullptr);
  ASSERT_NE(cableRecord, nullptr);
  std::unique_ptr<device::OpenChip> chip = bus.Open(*selectorRecord);
  ASSERT_NE(chip, nullptr);
  ASSERT_TRUE(chip->SetBitBang());
  ASSERT_TRUE(chip->Write(0x16));

  // A stalled write handles libusb's events for the whole timeout.
  selector->SetStalled(true);
  testbed->Unplug(*cable);
  device::BusNews news;
  int writes = 0;
  const auto deadline = Clock::now() + PATIENCE;
  while (news.departed.empty() && Clock::now() < deadline) {
    EXPECT_FALSE(chip->Write(0x17));
    ++writes;
    news = bus.Events().TakeNews();
  }
  EXPECT_THAT(news.departed, ElementsAre(cableRecord->attachment));
  EXPECT_FALSE(news.ft232rArrived);
  EXPECT_EQ(selector->BulkOutSubmitted(), 1 + writes);

  // Reported once: neither taking the news again nor a listing tells it a second time.
  EXPECT_THAT(bus.Events().TakeNews().departed, IsEmpty());
  const device::BusListing after = bus.List();
  EXPECT_EQ(after.chips.size(), 1U);
  EXPECT_THAT(bus.Events().TakeNews().departed, IsEmpty());
  EXPECT_EQ(bus.Open(*cableRecord), nullptr) << "a chip that left cannot be opened";
}

// Whether libusb tells the pull first or a listing finds the chip gone first, the pull is
// reported exactly once.
TEST_F(BusEventsTest, PulledChipIsReportedGoneExactlyOnce) {
  device::libftdi::LibFtdiBus bus(TEST_USB_TIMEOUT);
  const device::BusListing listing = bus.List();
  const device::ChipRecord* cableRecord = At(listing, {2});
  ASSERT_NE(cableRecord, nullptr);

  testbed->Unplug(*cable);
  std::vector<std::uint64_t> departed;
  const auto take = [&] {
    const device::BusNews news = bus.Events().TakeNews();
    departed.insert(departed.end(), news.departed.begin(), news.departed.end());
  };
  // A listing right after the pull races libusb's own news of it; both paths run here.
  bus.List();
  take();
  const auto deadline = Clock::now() + PATIENCE;
  while (departed.empty() && Clock::now() < deadline) {
    bus.Events().Wait(std::chrono::milliseconds(100));
    take();
  }
  for (int more = 0; more < 3; ++more) {
    bus.Events().Wait(std::chrono::milliseconds(50));
    bus.List();
    take();
  }
  EXPECT_THAT(departed, ElementsAre(cableRecord->attachment));
}

// Wake ends a Wait: one in progress, from another thread, or the next one, even when a transfer
// handled libusb's events, and with them the interruption, in between. No chip stays open while
// waiting: an emulated chip's node always polls ready, so libusb would spin instead of sleep.
TEST_F(BusEventsTest, WakeEndsTheWait) {
  device::libftdi::LibFtdiBus bus(TEST_USB_TIMEOUT);
  const device::BusListing listing = bus.List();
  const device::ChipRecord* selectorRecord = At(listing, {1});
  ASSERT_NE(selectorRecord, nullptr);
  constexpr std::chrono::seconds LONG_WAIT{60};

  struct WakeCase {
    const char* name;
    std::function<void()> beforeWait;
    bool fromThread;
  };
  const WakeCase cases[] = {
      {"before the wait", [&] { bus.Events().Wake(); }, false},
      {"before a transfer",
       [&] {
         bus.Events().Wake();
         std::unique_ptr<device::OpenChip> chip = bus.Open(*selectorRecord);
         ASSERT_NE(chip, nullptr);
         EXPECT_TRUE(chip->ReadLines().has_value());
       },
       false},
      {"from another thread", [] {}, true},
  };
  for (const WakeCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    testCase.beforeWait();
    std::thread waker;
    if (testCase.fromThread) {
      waker = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bus.Events().Wake();
      });
    }
    const auto start = Clock::now();
    bus.Events().Wait(LONG_WAIT);
    EXPECT_LT(Clock::now() - start, PATIENCE);
    if (waker.joinable()) {
      waker.join();
    }
  }
}

// The lines are read right after set-up; the image starts from them, and nothing is written.
TEST_F(EmulatedBusTest, StartsFromTheLinesTheChipCarries) {
  FtdiChipEmulator::Identity identity = Ft232r("Selector", "SEL00001", 0x5E1EC701);
  identity.lines = 0xE4;  // RX1 channel 3, RX2 channel 1, and D7 high from elsewhere
  FtdiChipEmulator& selector = testbed->AddChip({1}, identity);
  bool found = false;
  InstallAndScan(&found);
  ASSERT_TRUE(found);
  EXPECT_EQ(port->OutputByte(), 0x64);
  EXPECT_THAT(selector.BulkOutTransfers(), IsEmpty());
  EXPECT_EQ(selector.Lines(), 0xE4);
}

TEST_F(TwoFt232rAndFt2232hTest, UnpluggedChipFailsLaterWritesWithoutCrashing) {
  bool found = false;
  InstallAndScan(&found);
  ASSERT_TRUE(found);
  PanelCommands commands(*port);
  ASSERT_TRUE(commands.SetRxNoSelect(1));

  testbed->Unplug(*last);

  EXPECT_EQ(port->WriteImage(0x06), device::PortResult::WentDown);
  EXPECT_FALSE(port->IsLinkUp());
  EXPECT_FALSE(commands.SetRxChannel(1, 1));
  EXPECT_FALSE(commands.SetRxNoSelect(2));
  EXPECT_THAT(last->BulkOutTransfers(), ElementsAre(Bytes{0x16}));
  EXPECT_THAT(first->BulkOutTransfers(), IsEmpty());
}

// The same through the bus alone: every call on a chip that left fails, and giving it back
// does not crash.
TEST_F(TwoFt232rAndFt2232hTest, OpenChipThatLeftFailsEveryCall) {
  device::libftdi::LibFtdiBus bus(TEST_USB_TIMEOUT);
  const device::BusListing listing = bus.List();
  const device::ChipRecord* record = At(listing, {4, 2});
  ASSERT_NE(record, nullptr);
  std::unique_ptr<device::OpenChip> chip = bus.Open(*record);
  ASSERT_NE(chip, nullptr);
  ASSERT_TRUE(chip->SetBitBang());
  ASSERT_TRUE(chip->Write(0x16));

  testbed->Unplug(*last);

  EXPECT_FALSE(chip->Write(0x06));
  EXPECT_EQ(chip->ReadLines(), std::nullopt);
  EXPECT_EQ(chip->ReadChipId(), std::nullopt);
  chip->GiveBack();
  EXPECT_FALSE(chip->Write(0x06)) << "nothing works after GiveBack";
  EXPECT_THAT(last->BulkOutTransfers(), ElementsAre(Bytes{0x16}));
}

TEST_F(EmulatedBusTest, BusWithOnlyAnFt4232hHasNothingToDrive) {
  FtdiChipEmulator& quad =
      testbed->AddChip({1}, {0x6011, 0x0800, "FTDI", "Quad RS232-HS", "FT4232H1", 0});

  bool found = false;
  const std::string report = InstallAndScan(&found);

  EXPECT_FALSE(found);
  EXPECT_EQ(port->Reconnect(), device::PortResult::StillDown) << "no selector to take back";
  EXPECT_FALSE(port->IsLinkUp());
  EXPECT_THAT(report, HasSubstr("1 FTDI devices connected\n"));
  EXPECT_THAT(report, Not(HasSubstr("\tChip ID")));
  EXPECT_THAT(quad.VendorRequests(), IsEmpty());
  EXPECT_FALSE(PanelCommands(*port).SetRxNoSelect(1));
  EXPECT_THAT(quad.BulkOutTransfers(), IsEmpty());
}

}  // namespace

namespace link_tests {

using testing_support::LinkChanges;

// The cable is pulled right after a byte went out, or while the byte is in its transfer, and no
// image follows: the link goes down all the same, from the bus's news, every time. Plugged back
// in at its port, the selector is taken back with the latest image.
TEST_F(EmulatedBusTest, LinkNoticesEveryPullWithoutAnotherImage) {
  FtdiChipEmulator* selector = &testbed->AddChip({1}, Ft232r("Selector", "SEL00001", 0x5E1EC701));
  LinkChanges changes;
  std::FILE* report = std::tmpfile();
  ASSERT_NE(report, nullptr);
  device::SelectorLink link(std::make_unique<device::libftdi::LibFtdiBus>(
                                TEST_USB_TIMEOUT, std::make_unique<OnePortHeld>(""), stderr),
                            changes.Listener(), report);
  link.Start();
  ASSERT_TRUE(link.WaitForScan().found);

  constexpr int RUNS = 20;
  std::size_t told = 0;
  for (int run = 0; run < RUNS; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const bool duringTheTransfer = run % 2 == 1;
    const auto image = static_cast<std::uint8_t>(run % 2 == 0 ? 0x16 : 0x14);
    selector->SetStalled(duringTheTransfer);
    const int submitted = selector->BulkOutSubmitted();
    const std::size_t received = selector->ReceivedBytes().size();
    link.Post(image);
    if (duringTheTransfer) {
      const auto deadline = Clock::now() + PATIENCE;
      while (selector->BulkOutSubmitted() == submitted && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else {
      selector->WaitForBytes(received, PATIENCE);
    }
    testbed->Unplug(*selector);
    ASSERT_EQ(changes.WaitFor(++told).back(), false) << "the pull went unnoticed";

    selector = &testbed->Plug({1}, Ft232r("Selector", "SEL00001", 0x5E1EC701));
    ASSERT_EQ(changes.WaitFor(++told).back(), true) << "not taken back";
    EXPECT_EQ(selector->WaitForBytes(0, PATIENCE), std::vector<std::uint8_t>{image});
  }
  EXPECT_TRUE(link.Stop(PATIENCE));
  std::fclose(report);
}

// A newer image is posted while the selector's write is stuck in its transfer, then the selector
// is pulled and plugged straight back: the returning chip gets the newer image, and no older one
// before or after it.
TEST_F(EmulatedBusTest, ReturningChipGetsOnlyTheImagePostedDuringThePull) {
  FtdiChipEmulator* selector = &testbed->AddChip({1}, Ft232r("Selector", "SEL00001", 0x5E1EC701));
  LinkChanges changes;
  std::FILE* report = std::tmpfile();
  ASSERT_NE(report, nullptr);
  device::SelectorLink link(std::make_unique<device::libftdi::LibFtdiBus>(
                                TEST_USB_TIMEOUT, std::make_unique<OnePortHeld>(""), stderr),
                            changes.Listener(), report);
  link.Start();
  ASSERT_TRUE(link.WaitForScan().found);

  constexpr int RUNS = 10;
  std::size_t told = 0;
  for (int run = 0; run < RUNS; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    selector->SetStalled(true);
    const int submitted = selector->BulkOutSubmitted();
    link.Post(0x61);
    const auto deadline = Clock::now() + PATIENCE;
    while (selector->BulkOutSubmitted() == submitted && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    link.Post(0x67);
    testbed->Unplug(*selector);
    selector = &testbed->Plug({1}, Ft232r("Selector", "SEL00001", 0x5E1EC701));
    told += 2;
    const std::vector<bool> seen = changes.WaitFor(told);
    ASSERT_EQ(seen.size(), told) << "the pull or the return went unnoticed";
    ASSERT_FALSE(seen[told - 2]);
    ASSERT_TRUE(seen[told - 1]);
    EXPECT_EQ(selector->WaitForBytes(0, PATIENCE), Bytes{0x67});
    // The next image follows it directly: nothing older came in between.
    link.Post(0x16);
    EXPECT_EQ(selector->WaitForBytes(1, PATIENCE), (Bytes{0x67, 0x16}));
  }
  EXPECT_TRUE(link.Stop(PATIENCE));
  std::fclose(report);
}

}  // namespace link_tests

namespace held_chip_tests {

// Says that every USB device node is open in a made-up process, another panel.
class UsbNodesHeld : public device::SerialPortUsage {
 public:
  std::optional<device::SerialPortHolder> FindHolder(const std::string& /*devicePath*/) override {
    return std::nullopt;
  }
  std::optional<device::SerialPortHolder> FindOpener(const std::string& devicePath) override {
    asked.push_back(devicePath);
    return device::SerialPortHolder{4343, "qtr57_remote_inte"};
  }
  std::vector<std::string> asked;
};

// A chip another program has claimed cannot be opened; the program is named once, however often
// the chip is tried.
TEST_F(EmulatedBusTest, ProgramHoldingTheChipIsNamedOnce) {
  testbed->AddChip({1}, Ft232r("Selector", "SEL00001", 0x5E1EC701));
  device::libftdi::LibFtdiBus first(TEST_USB_TIMEOUT, std::make_unique<OnePortHeld>(""), stderr);
  const device::BusListing listed = first.List();
  ASSERT_EQ(listed.chips.size(), 1U);
  const std::unique_ptr<device::OpenChip> held = first.Open(listed.chips[0]);
  ASSERT_NE(held, nullptr);

  auto usage = std::make_unique<UsbNodesHeld>();
  UsbNodesHeld* asked = usage.get();
  std::FILE* notices = std::tmpfile();
  ASSERT_NE(notices, nullptr);
  device::libftdi::LibFtdiBus second(TEST_USB_TIMEOUT, std::move(usage), notices);
  const device::BusListing seen = second.List();
  ASSERT_EQ(seen.chips.size(), 1U);
  EXPECT_EQ(second.Open(seen.chips[0]), nullptr);
  EXPECT_EQ(second.Open(seen.chips[0]), nullptr);

  ASSERT_FALSE(asked->asked.empty());
  const std::string node = asked->asked.front();
  EXPECT_THAT(node, ::testing::StartsWith("/dev/bus/usb/001/"));
  std::rewind(notices);
  std::string notice(512, '\0');
  notice.resize(std::fread(notice.data(), 1, notice.size(), notices));
  std::fclose(notices);
  EXPECT_EQ(notice, "qtr57_remote_interface: the FT232R at " + node +
                        " is in use by process 4343 (qtr57_remote_inte)\n");
  EXPECT_TRUE(held->Write(0x16)) << "the holder keeps its chip";
}

}  // namespace held_chip_tests

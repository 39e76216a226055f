#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "device/libftdi_library.h"
#include "device/selector_port.h"
#include "ftdi_chip_emulator.h"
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

// libusb polls a pending transfer in a busy loop, so stalls are kept short.
constexpr std::chrono::milliseconds TEST_USB_TIMEOUT{100};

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
        std::make_unique<device::LibFtdiLibrary>(usbTimeout, std::move(serialPorts), notices));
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

TEST_F(TwoFt232rAndFt2232hTest, DeviceListGivesDriverTypesInBusOrder) {
  device::LibFtdiLibrary library(TEST_USB_TIMEOUT);
  std::uint32_t count = 0;
  ASSERT_EQ(library.CreateDeviceInfoList(&count), device::FT_OK);
  ASSERT_EQ(count, 3U);
  std::vector<device::DeviceInfoNode> list(count);
  ASSERT_EQ(library.GetDeviceInfoList(list.data(), &count), device::FT_OK);
  ASSERT_EQ(count, 3U);
  EXPECT_EQ(list[0].Type, device::FT_DEVICE_232R);
  EXPECT_EQ(list[1].Type, device::FT_DEVICE_2232H);
  EXPECT_EQ(list[2].Type, device::FT_DEVICE_232R);
}

TEST_F(TwoFt232rAndFt2232hTest, ScanSetsUpBothFt232rAndGivesTheFirstBack) {
  bool found = false;
  InstallAndScan(&found);
  ASSERT_TRUE(found);

  // Chip ID by index, open (reset, 9600 baud), chip ID by handle, then bit-bang mode: once. The
  // chip that is not driven then goes back to serial mode; the driven one has its lines read.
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
    EXPECT_TRUE(port->SetRxNoSelect(1));
    EXPECT_TRUE(port->SetRxChannel(2, 2));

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
// chip ID through a handle, no bit mode, its driver untouched. The panel says so on stderr.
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
      << "only the report's chip ID by index reaches a held chip";
  EXPECT_TRUE(last->SerialDriverBound());
  EXPECT_EQ(last->SerialDriverAttachCount(), 0);
  EXPECT_THAT(report, HasSubstr("3 FTDI devices connected\n\tChip ID: 0x1234ABCD\n"));
  EXPECT_THAT(report, Not(HasSubstr("\tChip ID: 0x89ABCDEF\n\tChip ID")));

  EXPECT_TRUE(port->SetRxNoSelect(2));
  EXPECT_THAT(first->BulkOutTransfers(), ElementsAre(Bytes{0x61}));
  EXPECT_THAT(last->BulkOutTransfers(), IsEmpty());

  std::rewind(notices);
  std::string notice(256, '\0');
  notice.resize(std::fread(notice.data(), 1, notice.size(), notices));
  std::fclose(notices);
  EXPECT_EQ(notice, "qtr57_remote_interface: " + heldPort +
                        " is in use by process 4242 (minicom); leaving that FT232R alone\n");
}

TEST_F(TwoFt232rAndFt2232hTest, CommandsReachOnlyTheLastFt232rAsOneBytePerCommand) {
  bool found = false;
  InstallAndScan(&found);
  ASSERT_TRUE(found);

  EXPECT_TRUE(port->SetRxNoSelect(1));
  EXPECT_TRUE(port->SetRxChannel(2, 0));
  EXPECT_TRUE(port->SetRxManual(1));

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
        CommandCase{"Rx1NoSelect", [](auto& p) { return p.SetRxNoSelect(1); }, 0x16},
        CommandCase{"Rx1Channel1", [](auto& p) { return p.SetRxChannel(1, 0); }, 0x06},
        CommandCase{"Rx1Channel6", [](auto& p) { return p.SetRxChannel(1, 5); }, 0x10},
        CommandCase{"Rx1Manual", [](auto& p) { return p.SetRxManual(1); }, 0x00},
        CommandCase{"Rx2NoSelect", [](auto& p) { return p.SetRxNoSelect(2); }, 0x61},
        CommandCase{"Rx2Channel3", [](auto& p) { return p.SetRxChannel(2, 2); }, 0x40},
        CommandCase{"Rx2Channel6", [](auto& p) { return p.SetRxChannel(2, 5); }, 0x01}),
    [](const ::testing::TestParamInfo<CommandCase>& testCase) {
      return std::string(testCase.param.name);
    });

// A chip that stops taking data (its transfer never completes, or completes having taken no byte)
// fails the first command within the bound; from then on the link is down and commands return at
// once without touching it; once it answers again, taking it back writes the latest image once.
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
    // Asking for libftdi's 5 s must still give a window-friendly bound.
    InstallAndScan(&found, std::chrono::seconds(5));
    ASSERT_TRUE(found);
    const std::size_t before = last->BulkOutTransfers().size();
    testCase.fail(*last, true);

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port->SetRxNoSelect(1));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              device::LibFtdiLibrary::MAX_USB_TIMEOUT + std::chrono::milliseconds(700));
    EXPECT_FALSE(port->IsLinkUp());

    start = std::chrono::steady_clock::now();
    for (int click = 0; click < 20; ++click) {
      EXPECT_FALSE(port->SetRxChannel(1, click % 6));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50))
        << "no command waits on a chip known to be silent";
    EXPECT_EQ(last->BulkOutTransfers().size(), before);

    testCase.fail(*last, false);
    const std::uint8_t image = port->OutputByte();
    ASSERT_TRUE(port->Reconnect(image));
    EXPECT_TRUE(port->FinishReconnect(image));
    EXPECT_THAT(last->BulkOutTransfers(), ElementsAre(Bytes{0x14}));  // the last click's channel 2
    EXPECT_EQ(last->CurrentBitMode(), BITBANG_ALL_OUTPUTS);
    TearDown();
    SetUp();  // a fresh bus with the same chips
  }
}

// A chip that answers nothing at all costs the scan one timeout, not one per query, and is not
// driven; the chip after it is.
TEST_F(EmulatedBusTest, SilentChipCostsTheScanOneTimeout) {
  constexpr std::chrono::milliseconds timeout{300};
  FtdiChipEmulator& silent = testbed->AddChip({1}, Ft232r("Silent", "S0001", 0x1));
  FtdiChipEmulator& good = testbed->AddChip({2}, Ft232r("Good", "G0002", 0x2));
  silent.SetSilent(true);

  bool found = false;
  const auto start = std::chrono::steady_clock::now();
  const std::string report = InstallAndScan(&found, timeout);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_TRUE(found);
  EXPECT_GE(elapsed, timeout);
  EXPECT_LT(elapsed, 2 * timeout) << report;
  EXPECT_THAT(report, HasSubstr("2 FTDI devices connected\n\tChip ID: 0x00000002\n"));
  EXPECT_TRUE(port->SetRxNoSelect(2));
  EXPECT_THAT(good.BulkOutTransfers(), ElementsAre(Bytes{0x61}));
  EXPECT_TRUE(silent.SerialDriverBound()) << "never opened";
}

// Waits, as the window's event loop does, until the bus reports news that `wanted` accepts;
// returns everything reported meanwhile.
device::SelectorPort::BusNews WaitForBusNews(device::SelectorPort& port,
                                             bool (*wanted)(const device::SelectorPort::BusNews&)) {
  device::SelectorPort::BusNews seen;
  const std::vector<int> descriptors = port.BusEventDescriptors();
  std::vector<pollfd> watched;
  watched.reserve(descriptors.size());
  for (const int descriptor : descriptors) {
    watched.push_back({descriptor, POLLIN, 0});
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!wanted(seen) && std::chrono::steady_clock::now() < deadline) {
    poll(watched.data(), watched.size(), 100);
    const auto news = port.HandleBusEvents();
    seen.selectorLeft = seen.selectorLeft || news.selectorLeft;
    seen.ft232rArrived = seen.ft232rArrived || news.ft232rArrived;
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
  ASSERT_TRUE(port->SetRxNoSelect(1));
  ASSERT_FALSE(port->BusEventDescriptors().empty());

  testbed->Unplug(selector);
  const auto left = WaitForBusNews(*port, [](const auto& news) { return news.selectorLeft; });
  EXPECT_TRUE(left.selectorLeft);
  EXPECT_FALSE(port->IsLinkUp());
  EXPECT_FALSE(port->SetRxChannel(1, 2));
  EXPECT_FALSE(port->SetRxChannel(2, 0));  // the latest choice: RX1 channel 3, RX2 channel 1
  EXPECT_THAT(selector.BulkOutTransfers(), ElementsAre(Bytes{0x16})) << "nothing tried after";
  EXPECT_FALSE(port->Reconnect(port->OutputByte())) << "nothing to take back yet";

  FtdiChipEmulator& cable = testbed->Plug({2}, Ft232r("Cable", "CABLE002", 0x0CAB1E02));
  EXPECT_TRUE(
      WaitForBusNews(*port, [](const auto& news) { return news.ft232rArrived; }).ft232rArrived);
  EXPECT_FALSE(port->Reconnect(port->OutputByte())) << "another chip is never taken";
  EXPECT_THAT(cable.VendorRequests(), IsEmpty());
  EXPECT_TRUE(cable.SerialDriverBound());

  FtdiChipEmulator& back = testbed->Plug({3}, Ft232r("Selector", "SEL00001", 0x5E1EC701));
  const std::uint8_t image = port->OutputByte();
  ASSERT_TRUE(port->Reconnect(image));
  EXPECT_TRUE(port->FinishReconnect(image));
  EXPECT_THAT(back.BulkOutTransfers(), ElementsAre(Bytes{0x64}));
  EXPECT_EQ(back.CurrentBitMode(), BITBANG_ALL_OUTPUTS);
  EXPECT_FALSE(back.SerialDriverBound());
  EXPECT_THAT(cable.BulkOutTransfers(), IsEmpty());
  EXPECT_TRUE(port->SetRxManual(2));
  EXPECT_THAT(back.BulkOutTransfers(), ElementsAre(Bytes{0x64}, Bytes{0x04}));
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
  ASSERT_TRUE(port->SetRxNoSelect(1));

  testbed->Unplug(*last);

  const std::uint8_t byte = 0x06;
  std::uint32_t written = 99;
  EXPECT_NE(port->Library().Write(port->Handle(), &byte, 1, &written), device::FT_OK);
  EXPECT_EQ(written, 0U);
  EXPECT_FALSE(port->SetRxChannel(1, 0));
  EXPECT_FALSE(port->SetRxManual(2));
  EXPECT_THAT(last->BulkOutTransfers(), ElementsAre(Bytes{0x16}));
  EXPECT_THAT(first->BulkOutTransfers(), IsEmpty());
}

TEST_F(EmulatedBusTest, BusWithOnlyAnFt4232hHasNothingToDrive) {
  FtdiChipEmulator& quad =
      testbed->AddChip({1}, {0x6011, 0x0800, "FTDI", "Quad RS232-HS", "FT4232H1", 0});

  bool found = false;
  const std::string report = InstallAndScan(&found);

  EXPECT_FALSE(found);
  EXPECT_EQ(port->Handle(), device::INVALID_DEVICE_HANDLE);
  EXPECT_THAT(report, HasSubstr("1 FTDI devices connected\n"));
  EXPECT_THAT(report, Not(HasSubstr("\tChip ID")));
  EXPECT_THAT(quad.VendorRequests(), IsEmpty());
  EXPECT_FALSE(port->SetRxNoSelect(1));
  EXPECT_THAT(quad.BulkOutTransfers(), IsEmpty());
}

}  // namespace

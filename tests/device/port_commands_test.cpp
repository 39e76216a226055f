#include "device/selector_port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "panel_commands.h"
#include "scan_fixture.h"

namespace device::testing {
namespace {

using testing_support::PanelCommands;

class PortCommandsTest : public ScanFixture {
 protected:
  // Scans one good FT232R so the commands have a chip to write to.
  void ScanOneChip() {
    fake->chips = {{true, "A", "FT232R USB UART", 0x1011, 0x1}};
    bool found = false;
    Scan(&found);
    ASSERT_TRUE(found);
    commands.emplace(*port);
    fake->calls.clear();
  }

  std::vector<std::uint8_t> BytesWritten() const {
    std::vector<std::uint8_t> bytes;
    for (const auto& write : fake->writes) {
      EXPECT_EQ(write.bytes.size(), 1u) << "every command writes exactly one byte";
      bytes.insert(bytes.end(), write.bytes.begin(), write.bytes.end());
    }
    return bytes;
  }

  std::optional<PanelCommands> commands;  // made by ScanOneChip
};

TEST_F(PortCommandsTest, EachCommandWritesTheMergedImage) {
  ScanOneChip();
  EXPECT_TRUE(commands->SetRxNoSelect(1));
  EXPECT_TRUE(commands->SetRxChannel(2, 1));
  EXPECT_TRUE(commands->SetRxChannel(1, 6));
  EXPECT_TRUE(commands->SetRxManual(2));
  EXPECT_TRUE(commands->SetRxChannel(2, 4));
  EXPECT_EQ(BytesWritten(), (std::vector<std::uint8_t>{0x16, 0x76, 0x70, 0x10, 0x31}));
}

// A failed write returns false, keeps the new image and takes the link down: later commands
// only update the image, with no USB call, until the chip is taken back, which writes the
// latest image once. A chip pulled and plugged back is taken back the same way.
TEST_F(PortCommandsTest, FailedWriteTakesTheLinkDownUntilTheChipIsTakenBack) {
  struct Failure {
    const char* name;
    void (*fail)(FakeUsbBus& bus);
    void (*mend)(FakeUsbBus& bus);
  };
  const Failure failures[] = {
      {"write refused", [](FakeUsbBus& bus) { bus.writeFails = true; },
       [](FakeUsbBus& bus) { bus.writeFails = false; }},
      {"pulled out", [](FakeUsbBus& bus) { bus.Pull(0); }, [](FakeUsbBus& bus) { bus.Plug(0); }},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    SetUp();
    ScanOneChip();
    failure.fail(*fake);
    EXPECT_FALSE(commands->SetRxChannel(1, 3));
    EXPECT_EQ(port->OutputByte(), 0x04);
    EXPECT_FALSE(port->IsLinkUp());

    fake->writes.clear();
    fake->calls.clear();
    EXPECT_FALSE(commands->SetRxNoSelect(2));
    EXPECT_EQ(port->OutputByte(), 0x65);
    EXPECT_TRUE(fake->calls.empty()) << "no USB call while the link is down";

    if (std::string(failure.name) == "pulled out") {
      EXPECT_EQ(port->Reconnect(), PortResult::StillDown) << "the chip has not come back";
      EXPECT_TRUE(fake->writes.empty());
    }
    failure.mend(*fake);
    ASSERT_EQ(port->Reconnect(), PortResult::CameBack);
    EXPECT_EQ(BytesWritten(), std::vector<std::uint8_t>{0x65}) << "carries both receivers";
    EXPECT_TRUE(port->IsLinkUp());
    EXPECT_TRUE(commands->SetRxManual(1));
    EXPECT_EQ(BytesWritten(), (std::vector<std::uint8_t>{0x65, 0x61}));
    EXPECT_EQ(fake->misuses, 0);
  }
}

// The scan reads the driven chip's lines; the image starts as the receivers' six lines.
TEST_F(PortCommandsTest, ImageStartsFromTheLinesRead) {
  struct LinesCase {
    const char* name;
    std::uint8_t lines;
    bool readFails;
    std::uint8_t image;
  };
  const LinesCase cases[] = {
      {"all low", 0x00, false, 0x00},
      {"RX1 channel 3, RX2 channel 1", 0x64, false, 0x64},
      {"spare lines high", 0xFF, false, 0x77},
      {"read fails", 0x64, true, 0x00},
  };
  for (const LinesCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    SetUp();
    fake->chips = {{true, "A", "FT232R USB UART", 0x1011, 0x1}};
    fake->chips[0].lines = testCase.lines;
    fake->chips[0].linesFail = testCase.readFails;
    bool found = false;
    Scan(&found);
    ASSERT_TRUE(found);
    EXPECT_EQ(port->OutputByte(), testCase.image);
    EXPECT_TRUE(fake->writes.empty());
  }
}

TEST_F(PortCommandsTest, WithoutADeviceNothingReachesTheLibrary) {
  // Before any scan, and after a scan that found nothing.
  EXPECT_FALSE(PanelCommands(*port).SetRxNoSelect(1));
  bool found = true;
  Scan(&found);
  ASSERT_FALSE(found);
  fake->calls.clear();
  PanelCommands afterScan(*port);
  EXPECT_FALSE(afterScan.SetRxNoSelect(1));
  EXPECT_FALSE(afterScan.SetRxChannel(2, 6));
  EXPECT_FALSE(afterScan.SetRxManual(2));
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_EQ(port->Reconnect(), PortResult::StillDown) << "nothing to take back";
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_EQ(fake->misuses, 0);
}

TEST_F(PortCommandsTest, OutOfRangeArgumentsWriteNothing) {
  ScanOneChip();
  EXPECT_FALSE(commands->SetRxManual(0));
  EXPECT_FALSE(commands->SetRxNoSelect(3));
  EXPECT_FALSE(commands->SetRxChannel(1, 7));
  EXPECT_FALSE(commands->SetRxChannel(2, 0));
  EXPECT_TRUE(fake->writes.empty());
  EXPECT_EQ(port->OutputByte(), 0x00);
}

}  // namespace
}  // namespace device::testing

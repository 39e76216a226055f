#include "device/selector_port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "scan_fixture.h"

namespace device::testing {
namespace {

class PortCommandsTest : public ScanFixture {
 protected:
  // Scans one good FT232R so the commands have a chip to write to.
  void ScanOneChip() {
    fake->chips = {{FT_DEVICE_232R, "A", "FT232R USB UART", 0x1011, 0x1}};
    bool found = false;
    Scan(&found);
    ASSERT_TRUE(found);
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
};

TEST_F(PortCommandsTest, EachCommandWritesTheMergedImage) {
  ScanOneChip();
  EXPECT_TRUE(port->SetRxNoSelect(1));
  EXPECT_TRUE(port->SetRxChannel(2, 0));
  EXPECT_TRUE(port->SetRxChannel(1, 5));
  EXPECT_TRUE(port->SetRxManual(2));
  EXPECT_TRUE(port->SetRxChannel(2, 3));
  EXPECT_EQ(BytesWritten(), (std::vector<std::uint8_t>{0x16, 0x76, 0x70, 0x10, 0x31}));
}

TEST_F(PortCommandsTest, FailedOrShortWriteReturnsFalseAndKeepsTheImage) {
  struct Failure {
    const char* name;
    FtStatus status;
    std::optional<std::uint32_t> bytesWritten;
  };
  for (const Failure& failure : {Failure{"status", FT_IO_ERROR, std::nullopt},
                                 Failure{"short", FT_OK, 0u}, Failure{"long", FT_OK, 2u}}) {
    SCOPED_TRACE(failure.name);
    SetUp();
    ScanOneChip();
    fake->writeStatus = failure.status;
    fake->bytesWrittenOverride = failure.bytesWritten;
    EXPECT_FALSE(port->SetRxChannel(1, 2));
    EXPECT_EQ(port->OutputByte(), 0x04);

    fake->writeStatus = FT_OK;
    fake->bytesWrittenOverride.reset();
    fake->writes.clear();
    EXPECT_TRUE(port->SetRxNoSelect(2));
    EXPECT_EQ(BytesWritten(), std::vector<std::uint8_t>{0x65}) << "next good write carries RX1";
  }
}

TEST_F(PortCommandsTest, WithoutADeviceNothingReachesTheLibrary) {
  // Before any scan, and after a scan that found nothing.
  EXPECT_FALSE(port->SetRxNoSelect(1));
  bool found = true;
  Scan(&found);
  ASSERT_FALSE(found);
  fake->calls.clear();
  EXPECT_FALSE(port->SetRxNoSelect(1));
  EXPECT_FALSE(port->SetRxChannel(2, 5));
  EXPECT_FALSE(port->SetRxManual(2));
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_EQ(fake->handleMisuses, 0);
}

TEST_F(PortCommandsTest, OutOfRangeArgumentsWriteNothing) {
  ScanOneChip();
  EXPECT_FALSE(port->SetRxManual(0));
  EXPECT_FALSE(port->SetRxNoSelect(3));
  EXPECT_FALSE(port->SetRxChannel(1, 6));
  EXPECT_FALSE(port->SetRxChannel(2, -1));
  EXPECT_TRUE(fake->writes.empty());
  EXPECT_EQ(port->OutputByte(), 0x00);
}

}  // namespace
}  // namespace device::testing

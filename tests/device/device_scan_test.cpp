#include "device/device_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan_fixture.h"

namespace device::testing {
namespace {

SimulatedChip ChipA() {
  return {FT_DEVICE_232R, "A1B2C3", "FT232R USB UART", 0x1011, 0x11223344};
}
SimulatedChip ChipB() {
  return {FT_DEVICE_232R, "QTR57", "Selector", 0x1012, 0xCAFE0002};
}
SimulatedChip Other(std::uint32_t type) {
  return {type, "OTHER", "Dual RS232-HS", 0x1013, 0};
}
SimulatedChip With(SimulatedChip chip, FtStatus SimulatedChip::*field, FtStatus status) {
  chip.*field = status;
  return chip;
}

const std::string CHIP_A_REPORT =
    "\tSerial Number: A1B2C3\n"
    "\tDescription: FT232R USB UART\n"
    "\tLocation ID: 0x00001011\n";
const std::string CHIP_B_REPORT =
    "\tSerial Number: QTR57\n"
    "\tDescription: Selector\n"
    "\tLocation ID: 0x00001012\n";

struct ScanCase {
  std::string name;
  std::vector<SimulatedChip> chips;
  FtStatus numDevicesStatus;
  FtStatus createListStatus;
  FtStatus getListStatus;
  std::string report;
  bool found;
  int writtenChip;  // chip the next port write reaches, -1 for none
};

class DeviceScanTest : public ScanFixture {};

TEST_F(DeviceScanTest, ScenariosGiveReportFoundAndWriteTarget) {
  const ScanCase cases[] = {
      {"no chip, count query fails",
       {},
       FT_DEVICE_NOT_FOUND,
       FT_OK,
       FT_OK,
       "Dll Version = 3.0.0\n\n"
       "Error 2\n"
       "Get Chip IDs using handle\n"
       "0 FTDI devices connected\n",
       false,
       -1},
      {"one FT232R",
       {ChipA()},
       FT_OK,
       FT_OK,
       FT_OK,
       "Dll Version = 3.0.0\n\n"
       "Number of 232R devices = 1\n\n"
       "Device 0\n" +
           CHIP_A_REPORT +
           "\tChip ID: 0x11223344\n\n"
           "Get Chip IDs using handle\n"
           "1 FTDI devices connected\n"
           "\tChip ID: 0x11223344\n",
       true,
       0},
      {"other chip types only",
       {Other(FT_DEVICE_2232H), Other(FT_DEVICE_4232H)},
       FT_OK,
       FT_OK,
       FT_OK,
       "Dll Version = 3.0.0\n\n"
       "Get Chip IDs using handle\n"
       "2 FTDI devices connected\n",
       false,
       -1},
      {"two FT232R around another chip",
       {ChipA(), Other(FT_DEVICE_2232H), ChipB()},
       FT_OK,
       FT_OK,
       FT_OK,
       "Dll Version = 3.0.0\n\n"
       "Number of 232R devices = 2\n\n"
       "Device 0\n" +
           CHIP_A_REPORT +
           "\tChip ID: 0x11223344\n\n"
           "Device 1\n" +
           CHIP_B_REPORT +
           "\tChip ID: 0xCAFE0002\n\n"
           "Get Chip IDs using handle\n"
           "3 FTDI devices connected\n"
           "\tChip ID: 0x11223344\n"
           "\tChip ID: 0xCAFE0002\n",
       true,
       2},
      {"chip ID unreadable, alone",
       {With(With(ChipA(), &SimulatedChip::chipIdStatus, FT_IO_ERROR),
             &SimulatedChip::chipIdFromHandleStatus, FT_IO_ERROR)},
       FT_OK,
       FT_OK,
       FT_OK,
       "Dll Version = 3.0.0\n\n"
       "Number of 232R devices = 1\n\n"
       "Device 0\n" +
           CHIP_A_REPORT +
           "\n"
           "Error 4\n"
           "Get Chip IDs using handle\n"
           "1 FTDI devices connected\n",
       false,
       -1},
      {"chip ID unreadable after a good chip",
       {ChipA(), With(ChipB(), &SimulatedChip::chipIdFromHandleStatus, FT_IO_ERROR)},
       FT_OK,
       FT_OK,
       FT_OK,
       "Dll Version = 3.0.0\n\n"
       "Number of 232R devices = 2\n\n"
       "Device 0\n" +
           CHIP_A_REPORT +
           "\tChip ID: 0x11223344\n\n"
           "Device 1\n" +
           CHIP_B_REPORT +
           "\tChip ID: 0xCAFE0002\n\n"
           "Get Chip IDs using handle\n"
           "2 FTDI devices connected\n"
           "\tChip ID: 0x11223344\n",
       true,
       0},
      {"chip ID unreadable after a bit-mode failure",
       {With(ChipA(), &SimulatedChip::bitModeStatus, FT_IO_ERROR),
        With(ChipB(), &SimulatedChip::chipIdFromHandleStatus, FT_IO_ERROR)},
       FT_OK,
       FT_OK,
       FT_OK,
       "Dll Version = 3.0.0\n\n"
       "Number of 232R devices = 2\n\n"
       "Device 0\n" +
           CHIP_A_REPORT +
           "\tChip ID: 0x11223344\n\n"
           "Device 1\n" +
           CHIP_B_REPORT +
           "\tChip ID: 0xCAFE0002\n\n"
           "Get Chip IDs using handle\n"
           "2 FTDI devices connected\n"
           "\tChip ID: 0x11223344\n"
           "Failed to write data to CBUS pins.\n",
       false,
       -1},
      {"bit-mode failure before a good chip",
       {With(ChipA(), &SimulatedChip::bitModeStatus, FT_IO_ERROR), ChipB()},
       FT_OK,
       FT_OK,
       FT_OK,
       "Dll Version = 3.0.0\n\n"
       "Number of 232R devices = 2\n\n"
       "Device 0\n" +
           CHIP_A_REPORT +
           "\tChip ID: 0x11223344\n\n"
           "Device 1\n" +
           CHIP_B_REPORT +
           "\tChip ID: 0xCAFE0002\n\n"
           "Get Chip IDs using handle\n"
           "2 FTDI devices connected\n"
           "\tChip ID: 0x11223344\n"
           "Failed to write data to CBUS pins.\n"
           "\tChip ID: 0xCAFE0002\n",
       true,
       1},
      {"bit-mode failure after a good chip",
       {ChipA(), With(ChipB(), &SimulatedChip::bitModeStatus, FT_IO_ERROR)},
       FT_OK,
       FT_OK,
       FT_OK,
       "Dll Version = 3.0.0\n\n"
       "Number of 232R devices = 2\n\n"
       "Device 0\n" +
           CHIP_A_REPORT +
           "\tChip ID: 0x11223344\n\n"
           "Device 1\n" +
           CHIP_B_REPORT +
           "\tChip ID: 0xCAFE0002\n\n"
           "Get Chip IDs using handle\n"
           "2 FTDI devices connected\n"
           "\tChip ID: 0x11223344\n"
           "\tChip ID: 0xCAFE0002\n"
           "Failed to write data to CBUS pins.\n",
       true,
       0},
      {"open failure skips the chip",
       {With(ChipA(), &SimulatedChip::openStatus, FT_DEVICE_NOT_OPENED)},
       FT_OK,
       FT_OK,
       FT_OK,
       "Dll Version = 3.0.0\n\n"
       "Number of 232R devices = 1\n\n"
       "Device 0\n" +
           CHIP_A_REPORT +
           "\tChip ID: 0x11223344\n\n"
           "Get Chip IDs using handle\n"
           "1 FTDI devices connected\n",
       false,
       -1},
      {"list query fails",
       {ChipA()},
       FT_OK,
       FT_OK,
       FT_IO_ERROR,
       "Dll Version = 3.0.0\n\n"
       "Number of 232R devices = 1\n\n"
       "Device 0\n" +
           CHIP_A_REPORT +
           "\tChip ID: 0x11223344\n\n"
           "Get Chip IDs using handle\n"
           "1 FTDI devices connected\n",
       false,
       -1},
      {"count query of the list fails",
       {ChipA()},
       FT_OK,
       FT_IO_ERROR,
       FT_OK,
       "Dll Version = 3.0.0\n\n"
       "Number of 232R devices = 1\n\n"
       "Device 0\n" +
           CHIP_A_REPORT +
           "\tChip ID: 0x11223344\n\n"
           "Get Chip IDs using handle\n",
       false,
       -1},
  };
  for (const ScanCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    SetUp();
    fake->chips = testCase.chips;
    fake->numDevicesStatus = testCase.numDevicesStatus;
    fake->createDeviceInfoListStatus = testCase.createListStatus;
    fake->getDeviceInfoListStatus = testCase.getListStatus;

    bool found = false;
    EXPECT_EQ(Scan(&found), testCase.report);
    EXPECT_EQ(found, testCase.found);
    EXPECT_TRUE(fake->writes.empty()) << "the scan itself writes nothing";

    for (const std::string& call : fake->calls) {
      // Every FT232R is set up with all lines output in asynchronous bit-bang mode (or given
      // back in serial mode), and no other chip is ever opened.
      if (call.rfind("SetBitMode(", 0) == 0) {
        EXPECT_TRUE(call.find(",0xFF,0x1)") != std::string::npos ||
                    call.find(",0x0,0x0)") != std::string::npos)
            << call;
      }
      if (call.rfind("Open(", 0) == 0) {
        const int index = std::stoi(call.substr(5));
        EXPECT_EQ(testCase.chips[static_cast<std::size_t>(index)].type, FT_DEVICE_232R) << call;
      }
    }
    EXPECT_EQ(fake->handleMisuses, 0) << "a call was given a handle the library never opened";

    EXPECT_EQ(port->SetRxNoSelect(1), testCase.found);
    if (testCase.writtenChip < 0) {
      EXPECT_TRUE(fake->writes.empty());
    } else {
      ASSERT_EQ(fake->writes.size(), 1u);
      EXPECT_EQ(fake->writes[0].chip, testCase.writtenChip);
    }
  }
}

// Every FT232R the scan opened but does not drive is closed (given back to the system); one that
// had a bit-mode call first goes back to serial mode. The driven chip stays open.
TEST_F(DeviceScanTest, ChipsNotDrivenAreGivenBack) {
  struct GiveBackCase {
    const char* name;
    std::vector<SimulatedChip> chips;
    int drivenChip;  // -1: none
    std::vector<int> serialMode;
    std::vector<int> closed;
  };
  const SimulatedChip failsBitMode = With(ChipA(), &SimulatedChip::bitModeStatus, FT_IO_ERROR);
  const SimulatedChip noChipId = With(ChipB(), &SimulatedChip::chipIdFromHandleStatus, FT_IO_ERROR);
  const SimulatedChip cannotOpen = With(ChipA(), &SimulatedChip::openStatus, FT_DEVICE_NOT_OPENED);
  const GiveBackCase cases[] = {
      {"one FT232R", {ChipA()}, 0, {}, {}},
      {"two around another chip", {ChipA(), Other(FT_DEVICE_2232H), ChipB()}, 2, {0}, {0}},
      {"three", {ChipA(), ChipB(), ChipA()}, 2, {0, 1}, {0, 1}},
      {"last fails its bit mode",
       {ChipA(), With(ChipB(), &SimulatedChip::bitModeStatus, FT_IO_ERROR)},
       0,
       {1},
       {1}},
      {"first fails its bit mode", {failsBitMode, ChipB()}, 1, {0}, {0}},
      {"last has no chip ID", {ChipA(), noChipId}, 0, {}, {1}},
      {"first cannot be opened", {cannotOpen, ChipB()}, 1, {}, {}},
      {"none usable", {failsBitMode, noChipId}, -1, {0}, {0, 1}},
  };
  for (const GiveBackCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    SetUp();
    fake->chips = testCase.chips;
    bool found = false;
    Scan(&found);
    EXPECT_EQ(found, testCase.drivenChip >= 0);
    EXPECT_EQ(fake->ChipOf(port->Handle()), testCase.drivenChip);
    EXPECT_EQ(fake->serialModeChips, testCase.serialMode);
    EXPECT_EQ(fake->closedChips, testCase.closed);
    EXPECT_EQ(fake->handleMisuses, 0);
  }
}

TEST_F(DeviceScanTest, DeviceStringsArePrintedAsBoundedEscapedData) {
  SimulatedChip hostile = ChipA();
  hostile.serialNumber = std::string(300, 'S');  // fills the whole buffer, no terminator
  hostile.description = "%s%n\x1b]0;owned\x07\x7f caf\xc3\xa9";
  fake->chips = {hostile};
  fake->version = "1.5%n\r";

  bool found = false;
  const std::string report = Scan(&found);
  EXPECT_TRUE(found);
  EXPECT_NE(report.find("Dll Version = 1.5%n\\x0D\n\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\tSerial Number: " + std::string(256, 'S') + "\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("\tDescription: %s%n\\x1B]0;owned\\x07\\x7F caf\xc3\xa9\n"),
            std::string::npos)
      << report;
}

TEST_F(DeviceScanTest, PortWithoutALibraryFindsNothing) {
  port = std::make_unique<SelectorPort>(nullptr);
  fake = nullptr;
  bool found = true;
  EXPECT_EQ(Scan(&found), "");
  EXPECT_FALSE(found);
  EXPECT_EQ(port->Handle(), INVALID_DEVICE_HANDLE);
  EXPECT_FALSE(port->SetRxManual(1));
}

}  // namespace
}  // namespace device::testing

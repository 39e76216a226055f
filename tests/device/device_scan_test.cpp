/*
 * Runs the start-up scan over simulated FTDI chips and checks the exact text it reports, which
 * chip it ends up driving and which chips it gives back. Small builders make healthy chips, and
 * others switch on single faults, so a table row is a list of chips and what must follow from
 * them. Each row sets up the fake bus first, then scans, and then sends one panel change through
 * the port, because the chip that receives that write is the evidence of which one was chosen. The
 * last tests cover text from a chip that is overlong or holds control characters, and a port that
 * has no bus.
 */
#include "device/device_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel_commands.h"
#include "scan_fixture.h"

namespace device::testing {
namespace {

using testing_support::PanelCommands;

// The values are, in order, whether it is an FT232R, then serial number, description, location ID
// and chip ID. The report prints both IDs padded to eight hex digits, so 0x1011 here must appear
// as 0x00001011.
SimulatedChip ChipA() {
  return {true, "A1B2C3", "FT232R USB UART", 0x1011, 0x11223344};
}
SimulatedChip ChipB() {
  return {true, "QTR57", "Selector", 0x1012, 0xCAFE0002};
}
SimulatedChip ChipC() {
  return {true, "SPARE3", "Spare", 0x1014, 0x0000C003};
}
// An FTDI chip of another type, such as an FT2232H.
SimulatedChip Other() {
  // Such a chip counts in the "FTDI devices connected" line but not in "Number of 232R devices",
  // and gets no "Device" block.
  return {false, "OTHER", "Dual RS232-HS", 0x1013, 0};
}
// `call` selects which of the chip's fault flags to set. The chip is taken by value, so the
// caller's chip stays healthy, and calls can be nested to give one chip several faults.
SimulatedChip Failing(SimulatedChip chip, bool SimulatedChip::*call) {
  chip.*call = true;
  return chip;
}
// Makes the chip ID fail in the listing, where `failure` is printed in place of the ID. This is
// separate from chipIdFromHandleFails, which affects the later read through the opened chip: a
// chip with only that fault still shows its ID in its "Device" block.
SimulatedChip WithoutChipId(SimulatedChip chip, std::string failure) {
  chip.chipIdFailure = std::move(failure);
  return chip;
}

// The per-chip blocks must stay above the listings built from them: strings at namespace scope are
// initialised in the order they are defined, so a listing placed earlier would join a string not
// yet constructed.
const std::string CHIP_A_REPORT =
    "\tSerial Number: A1B2C3\n"
    "\tDescription: FT232R USB UART\n"
    "\tLocation ID: 0x00001011\n";
const std::string CHIP_B_REPORT =
    "\tSerial Number: QTR57\n"
    "\tDescription: Selector\n"
    "\tLocation ID: 0x00001012\n";
const std::string CHIP_C_REPORT =
    "\tSerial Number: SPARE3\n"
    "\tDescription: Spare\n"
    "\tLocation ID: 0x00001014\n";
// The listing's part of the report for chips A and B, then for A, B and C, each chip ID read.
const std::string TWO_CHIPS_LISTED =
    "Dll Version = 3.0.0\n\n"
    "Number of 232R devices = 2\n\n"
    "Device 0\n" +
    CHIP_A_REPORT +
    "\tChip ID: 0x11223344\n\n"
    "Device 1\n" +
    CHIP_B_REPORT +
    "\tChip ID: 0xCAFE0002\n\n"
    "Get Chip IDs using handle\n";
// Device numbers count only FT232Rs. With another chip type between A and B, B is still "Device 1"
// although its index on the bus is 2.
const std::string THREE_CHIPS_LISTED =
    "Dll Version = 3.0.0\n\n"
    "Number of 232R devices = 3\n\n"
    "Device 0\n" +
    CHIP_A_REPORT +
    "\tChip ID: 0x11223344\n\n"
    "Device 1\n" +
    CHIP_B_REPORT +
    "\tChip ID: 0xCAFE0002\n\n"
    "Device 2\n" +
    CHIP_C_REPORT +
    "\tChip ID: 0x0000C003\n\n"
    "Get Chip IDs using handle\n";

// One bus set-up and what the scan must make of it. `report` is the whole expected text, so an
// added, missing or reordered line fails the case.
struct ScanCase {
  std::string name;
  std::vector<SimulatedChip> chips;
  // Error text of a failed listing. The report then holds this text, and neither the number of
  // FT232Rs nor the count of connected devices.
  std::string listingFailure;
  std::string report;
  bool found;
  int writtenChip;  // chip the next port write reaches, -1 for none
};

class DeviceScanTest : public ScanFixture {};

// The last FT232R that passes every step is the one driven: A then B gives B, but if B fails its
// bit mode the scan falls back to A. For the failure lines, take A failing its bit mode, then a
// good B, then C with no readable ID: B's request succeeded and is the latest, so C adds no line
// and the failure is printed once.
TEST_F(DeviceScanTest, ScenariosGiveReportFoundAndWriteTarget) {
  const ScanCase cases[] = {
      {"no chip at all",
       {},
       "",
       "Dll Version = 3.0.0\n\n"
       "Get Chip IDs using handle\n"
       "0 FTDI devices connected\n",
       false,
       -1},
      // No listing, no count: the count line tells what a listing found.
      {"the listing fails",
       {},
       "Other error",
       "Dll Version = 3.0.0\n\n"
       "Other error\n"
       "Get Chip IDs using handle\n",
       false,
       -1},
      {"the listing fails with chips attached",
       {ChipA(), ChipB()},
       "Device not found",
       "Dll Version = 3.0.0\n\n"
       "Device not found\n"
       "Get Chip IDs using handle\n",
       false,
       -1},
      {"one FT232R",
       {ChipA()},
       "",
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
       {Other(), Other()},
       "",
       "Dll Version = 3.0.0\n\n"
       "Get Chip IDs using handle\n"
       "2 FTDI devices connected\n",
       false,
       -1},
      {"two FT232R around another chip",
       {ChipA(), Other(), ChipB()},
       "",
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
       {Failing(WithoutChipId(ChipA(), "I/O error"), &SimulatedChip::chipIdFromHandleFails)},
       "",
       "Dll Version = 3.0.0\n\n"
       "Number of 232R devices = 1\n\n"
       "Device 0\n" +
           CHIP_A_REPORT +
           "\n"
           "I/O error\n"
           "Get Chip IDs using handle\n"
           "1 FTDI devices connected\n",
       false,
       -1},
      {"chip ID unreadable after a good chip",
       {ChipA(), Failing(ChipB(), &SimulatedChip::chipIdFromHandleFails)},
       "",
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
      // A chip with no bit-mode request of its own is reported under the latest one: failed
      // once for the chip whose request failed, and once for each such chip after it.
      {"chip ID unreadable after a bit-mode failure",
       {Failing(ChipA(), &SimulatedChip::bitModeFails),
        Failing(ChipB(), &SimulatedChip::chipIdFromHandleFails)},
       "",
       TWO_CHIPS_LISTED + "2 FTDI devices connected\n"
                          "\tChip ID: 0x11223344\n"
                          "Failed to write data to CBUS pins.\n"
                          "Failed to write data to CBUS pins.\n",
       false,
       -1},
      {"two chip IDs unreadable after a bit-mode failure",
       {Failing(ChipA(), &SimulatedChip::bitModeFails),
        Failing(ChipB(), &SimulatedChip::chipIdFromHandleFails),
        Failing(ChipC(), &SimulatedChip::chipIdFromHandleFails)},
       "",
       THREE_CHIPS_LISTED + "3 FTDI devices connected\n"
                            "\tChip ID: 0x11223344\n"
                            "Failed to write data to CBUS pins.\n"
                            "Failed to write data to CBUS pins.\n"
                            "Failed to write data to CBUS pins.\n",
       false,
       -1},
      {"chip ID unreadable after a good chip that followed a bit-mode failure",
       {Failing(ChipA(), &SimulatedChip::bitModeFails), ChipB(),
        Failing(ChipC(), &SimulatedChip::chipIdFromHandleFails)},
       "",
       THREE_CHIPS_LISTED + "3 FTDI devices connected\n"
                            "\tChip ID: 0x11223344\n"
                            "Failed to write data to CBUS pins.\n"
                            "\tChip ID: 0xCAFE0002\n",
       true,
       1},
      {"chip ID unreadable after a good chip and a bit-mode failure",
       {ChipA(), Failing(ChipB(), &SimulatedChip::bitModeFails),
        Failing(ChipC(), &SimulatedChip::chipIdFromHandleFails)},
       "",
       THREE_CHIPS_LISTED + "3 FTDI devices connected\n"
                            "\tChip ID: 0x11223344\n"
                            "\tChip ID: 0xCAFE0002\n"
                            "Failed to write data to CBUS pins.\n"
                            "Failed to write data to CBUS pins.\n",
       true,
       0},
      {"open failure after a bit-mode failure",
       {Failing(ChipA(), &SimulatedChip::bitModeFails),
        Failing(ChipB(), &SimulatedChip::openFails)},
       "",
       TWO_CHIPS_LISTED + "2 FTDI devices connected\n"
                          "\tChip ID: 0x11223344\n"
                          "Failed to write data to CBUS pins.\n"
                          "Failed to write data to CBUS pins.\n",
       false,
       -1},
      {"bit-mode failure before a good chip",
       {Failing(ChipA(), &SimulatedChip::bitModeFails), ChipB()},
       "",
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
       {ChipA(), Failing(ChipB(), &SimulatedChip::bitModeFails)},
       "",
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
       {Failing(ChipA(), &SimulatedChip::openFails)},
       "",
       "Dll Version = 3.0.0\n\n"
       "Number of 232R devices = 1\n\n"
       "Device 0\n" +
           CHIP_A_REPORT +
           "\tChip ID: 0x11223344\n\n"
           "Get Chip IDs using handle\n"
           "1 FTDI devices connected\n",
       false,
       -1},
  };
  for (const ScanCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The framework has already called this once for the test; calling it again gives each row a
    // fresh port and bus. Otherwise the write made at the end of one row would break the next
    // row's check that the scan wrote nothing.
    SetUp();
    fake->chips = testCase.chips;
    fake->listingFailure = testCase.listingFailure;

    bool found = false;
    EXPECT_EQ(Scan(&found), testCase.report);
    EXPECT_EQ(found, testCase.found);
    EXPECT_TRUE(fake->writes.empty()) << "the scan itself writes nothing";

    for (const std::string& call : fake->calls) {
      // No chip but an FT232R is ever opened.
      if (call.rfind("Open ", 0) == 0) {
        // The number starts after the five characters of "Open ", and it indexes the full chip
        // list, other chip types included.
        const int index = std::stoi(call.substr(5));
        EXPECT_TRUE(testCase.chips[static_cast<std::size_t>(index)].ft232r) << call;
      }
    }
    EXPECT_EQ(fake->misuses, 0) << "a chip was used after it was given back";

    // PanelCommands returns true only when the image was written, so this must agree with `found`.
    // It has to come after the check for an empty write list, since it adds a write itself.
    EXPECT_EQ(PanelCommands(*port).SetRxNoSelect(1), testCase.found);
    if (testCase.writtenChip < 0) {
      EXPECT_TRUE(fake->writes.empty());
    } else {
      // Stops the test here if the count is wrong, as the next line would otherwise read past an
      // empty list.
      ASSERT_EQ(fake->writes.size(), 1u);
      EXPECT_EQ(fake->writes[0].chip, testCase.writtenChip);
    }
  }
}

// Every FT232R the scan opened but does not drive is closed (given back to the system); one that
// had a bit-mode call first goes back to serial mode. The driven chip stays open.
TEST_F(DeviceScanTest, ChipsNotDrivenAreGivenBack) {
  // Both lists hold bus indices in the order the calls were made, so the order of giving back is
  // checked too.
  struct GiveBackCase {
    const char* name;
    std::vector<SimulatedChip> chips;
    int drivenChip;  // -1: none
    std::vector<int> serialMode;
    std::vector<int> closed;
  };
  const SimulatedChip failsBitMode = Failing(ChipA(), &SimulatedChip::bitModeFails);
  const SimulatedChip noChipId = Failing(ChipB(), &SimulatedChip::chipIdFromHandleFails);
  const SimulatedChip cannotOpen = Failing(ChipA(), &SimulatedChip::openFails);
  // In the row "none usable", chip 0 had a bit-mode request, so it is put back in serial mode and
  // closed. Chip 1 failed before its request, so it is only closed. A chip that could not be
  // opened appears in neither list, as there is nothing to give back.
  const GiveBackCase cases[] = {
      {"one FT232R", {ChipA()}, 0, {}, {}},
      {"two around another chip", {ChipA(), Other(), ChipB()}, 2, {0}, {0}},
      {"three", {ChipA(), ChipB(), ChipA()}, 2, {0, 1}, {0, 1}},
      {"last fails its bit mode",
       {ChipA(), Failing(ChipB(), &SimulatedChip::bitModeFails)},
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
    EXPECT_EQ(fake->serialModeChips, testCase.serialMode);
    EXPECT_EQ(fake->closedChips, testCase.closed);
    EXPECT_EQ(fake->misuses, 0);
    // The driven chip is the one the next write reaches.
    fake->writes.clear();
    // The result is ignored because a row with no driven chip expects a refusal; the next line
    // turns an empty write list into -1 to match that row.
    PanelCommands(*port).SetRxNoSelect(1);
    EXPECT_EQ(fake->writes.empty() ? -1 : fake->writes[0].chip, testCase.drivenChip);
  }
}

TEST_F(DeviceScanTest, DeviceStringsArePrintedAsBoundedEscapedData) {
  SimulatedChip hostile = ChipA();
  hostile.serialNumber = std::string(300, 'S');  // fills the whole buffer, no terminator
  // The space after \x7f is needed: c, a and f are hex digits and would otherwise be read as part
  // of the escape.
  hostile.description = "%s%n\x1b]0;owned\x07\x7f caf\xc3\xa9";
  fake->chips = {hostile};
  fake->version = "1.5%n\r";

  bool found = false;
  const std::string report = Scan(&found);
  EXPECT_TRUE(found);
  EXPECT_NE(report.find("Dll Version = 1.5%n\\x0D\n\n"), std::string::npos) << report;
  // Of the 300 characters exactly 256 are printed; the newline straight after them proves that the
  // other 44 were dropped.
  EXPECT_NE(report.find("\tSerial Number: " + std::string(256, 'S') + "\n"), std::string::npos)
      << report;
  // Percent signs come out as they went in, so the text was not used as a format. Control bytes
  // become \x and two upper-case hex digits, while the two bytes of the UTF-8 letter pass
  // unchanged.
  EXPECT_NE(report.find("\tDescription: %s%n\\x1B]0;owned\\x07\\x7F caf\xc3\xa9\n"),
            std::string::npos)
      << report;
}

TEST_F(DeviceScanTest, PortWithoutABusFindsNothing) {
  port = std::make_unique<SelectorPort>(nullptr);
  fake = nullptr;
  // Starts as true so that the check below shows the scan clears it, even when it returns early
  // with an empty report.
  bool found = true;
  EXPECT_EQ(Scan(&found), "");
  EXPECT_FALSE(found);
  EXPECT_EQ(port->Reconnect(), PortResult::StillDown) << "no selector to take back";
  EXPECT_FALSE(PanelCommands(*port).SetRxNoSelect(1));
}

}  // namespace
}  // namespace device::testing

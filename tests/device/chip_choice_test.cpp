// Choosing the selector by its serial number, on the fake bus: only the chosen FT232R is ever
// opened, a chosen selector plugged in after the start is taken with nothing written, and with no
// serial number chosen a chip plugged in later is only told of.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/selector_link.h"
#include "device/selector_port.h"
#include "fake_usb_bus.h"
#include "link_changes.h"
#include "scan_report.h"

namespace device::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing_support::LinkChanges;

// Only a fault makes a test wait this long.
constexpr auto PATIENCE = 10s;

SimulatedChip Cable(std::string serial) {
  return {true, std::move(serial), "FT232R USB UART", 0x1011, 0x0CAB1E00};
}
SimulatedChip Selector() {
  SimulatedChip chip{true, "SEL1", "Selector", 0x1012, 0x5E1EC701};
  chip.lines = 0xE4;  // RX1 channel 3, RX2 channel 1, and D7 from elsewhere
  return chip;
}

// Whether any call on chip `index` was made through an open chip, or it was opened at all.
bool Touched(const FakeUsbBus& bus, int index) {
  const std::string on = " on " + std::to_string(index);
  for (const std::string& call : bus.calls) {
    if (call == "Open " + std::to_string(index) ||
        (call.size() > on.size() && call.compare(call.size() - on.size(), on.size(), on) == 0)) {
      return true;
    }
  }
  return false;
}

// The scan with a serial number chosen drives that chip, whatever its place, and opens no other;
// the report lists every FT232R, the others with no chip ID.
TEST(ChipChoiceScanTest, OnlyTheChosenChipIsOpened) {
  struct ScanCase {
    const char* name;
    std::vector<SimulatedChip> chips;
    int driven;  // -1: none
  };
  SimulatedChip unopenable = Selector();
  unopenable.openFails = true;
  SimulatedChip noBitMode = Selector();
  noBitMode.bitModeFails = true;
  const ScanCase cases[] = {
      {"chosen first, where the default drives the last", {Selector(), Cable("C2")}, 0},
      {"chosen last", {Cable("C1"), Selector()}, 1},
      {"two carry the chosen serial: the last", {Selector(), Cable("C2"), Selector()}, 2},
      {"the chosen chip is not there", {Cable("C1"), Cable("C2")}, -1},
      {"the chosen chip cannot be opened", {Cable("C1"), unopenable}, -1},
      {"the chosen chip refuses bit-bang mode", {noBitMode, Cable("C2")}, -1},
  };
  for (const ScanCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    auto owned = std::make_unique<FakeUsbBus>();
    FakeUsbBus& bus = *owned;
    bus.chips = testCase.chips;
    SelectorPort port(std::move(owned), ChipChoice{"SEL1"});
    bool found = false;
    const std::string report = testing_support::ScanAndReport(port, &found);

    EXPECT_EQ(found, testCase.driven >= 0);
    for (std::size_t index = 0; index < testCase.chips.size(); ++index) {
      const bool chosen = testCase.chips[index].serialNumber == "SEL1";
      EXPECT_EQ(Touched(bus, static_cast<int>(index)), chosen) << "chip " << index;
      EXPECT_NE(report.find("\tSerial Number: " + testCase.chips[index].serialNumber + "\n"),
                std::string::npos)
          << report;
    }
    EXPECT_EQ(report.find("Chip ID: 0x0CAB1E00"), std::string::npos)
        << "no other chip's ID is read\n"
        << report;
    EXPECT_EQ(bus.misuses, 0);
    EXPECT_EQ(port.WriteImage(0x16), testCase.driven >= 0 ? PortResult::Written : PortResult::Kept);
    if (testCase.driven >= 0) {
      ASSERT_EQ(bus.writes.size(), 1U);
      EXPECT_EQ(bus.writes[0].chip, testCase.driven);
    }
  }
}

// A link whose chosen selector is missing at the start, on a fake bus.
class LateSelectorTest : public ::testing::Test {
 protected:
  void StartLink(std::vector<SimulatedChip> chips, ChipChoice choice) {
    auto bus = std::make_unique<FakeUsbBus>();
    fake = bus.get();
    fake->chips = std::move(chips);
    report = std::tmpfile();
    ASSERT_NE(report, nullptr);
    link = std::make_unique<SelectorLink>(std::move(bus), changes->Listener(), report,
                                          std::move(choice));
    link->OnSelectorTaken([this](std::uint8_t image) {
      const std::lock_guard lock(mutex);
      taken.push_back(image);
    });
    link->OnUnchosenArrival([this] {
      const std::lock_guard lock(mutex);
      ++unchosenArrivals;
    });
    link->Start();
    start = link->WaitForScan();
  }
  void TearDown() override {
    link.reset();
    if (report != nullptr) {
      std::fclose(report);
    }
  }
  Bytes Taken() {
    const std::lock_guard lock(mutex);
    return taken;
  }
  int UnchosenArrivals() {
    const std::lock_guard lock(mutex);
    return unchosenArrivals;
  }
  // Waits until chip `index` was opened `count` times.
  bool WaitForOpens(int index, int count) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (fake->CallsStartingWith("Open " + std::to_string(index)) < count) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::unique_ptr<LinkChanges> changes = std::make_unique<LinkChanges>();
  FakeUsbBus* fake = nullptr;  // owned by `link`
  std::FILE* report = nullptr;
  std::unique_ptr<SelectorLink> link;
  SelectorLink::StartState start;
  std::mutex mutex;
  Bytes taken;
  int unchosenArrivals = 0;
};

SimulatedChip Later(SimulatedChip chip) {
  chip.attachedAtStart = false;
  return chip;
}

// Plugged in after the start, the chosen selector is taken as the scan would take it: its lines
// are read back and nothing is written until an image is posted. A chip that fails any step of
// the take is not taken, is tried again, and one that was opened is given back.
TEST_F(LateSelectorTest, ChosenSelectorPluggedInLaterIsTakenWithNothingWritten) {
  struct TakeCase {
    const char* name;
    bool SimulatedChip::*fails;  // nullptr: nothing fails
    bool taken;
    std::uint8_t image;  // the receivers' lines read back
    bool givenBack;      // when not taken
  };
  const TakeCase cases[] = {
      {"every call succeeds", nullptr, true, 0x64, false},
      {"its lines cannot be read", &SimulatedChip::linesFail, true, 0x00, false},
      {"it cannot be opened", &SimulatedChip::openFails, false, 0, false},
      {"its chip ID cannot be read", &SimulatedChip::chipIdFromHandleFails, false, 0, true},
      {"it refuses bit-bang mode", &SimulatedChip::bitModeFails, false, 0, true},
  };
  for (const TakeCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    SimulatedChip selector = Later(Selector());
    if (testCase.fails != nullptr) {
      selector.*testCase.fails = true;
    }
    StartLink({Cable("C1"), selector}, ChipChoice{"SEL1"});
    EXPECT_FALSE(start.found);
    link->Post(0x16);  // refused by the model; the link drops it as there is no chip
    fake->Plug(1);
    if (testCase.taken) {
      EXPECT_EQ(changes->WaitFor(1), std::vector<bool>{true});
      EXPECT_EQ(Taken(), Bytes{testCase.image});
      EXPECT_TRUE(fake->BytesWritten().empty()) << "nothing written on taking it";
      link->Post(0x61);
      ASSERT_TRUE(fake->WaitForBytes(1, PATIENCE));
      EXPECT_EQ(fake->BytesWritten(), Bytes{0x61});
    } else {
      ASSERT_TRUE(WaitForOpens(1, 2)) << "tried on arrival, then again";
      EXPECT_TRUE(changes->Told().empty());
      EXPECT_TRUE(Taken().empty());
    }
    EXPECT_TRUE(link->Stop(PATIENCE));
    EXPECT_EQ(fake->writes.size(), testCase.taken ? 1U : 0U);
    EXPECT_FALSE(Touched(*fake, 0)) << "the other chip is never opened";
    EXPECT_EQ(!fake->closedChips.empty(), testCase.givenBack);
    EXPECT_EQ(fake->misuses, 0);
    EXPECT_EQ(UnchosenArrivals(), 0);
    TearDown();
    report = nullptr;
    changes = std::make_unique<LinkChanges>();
    taken.clear();
  }
}

// Taken late, the selector is driven as one found at the start: pulled and plugged back, it is
// taken back with the latest image.
TEST_F(LateSelectorTest, SelectorTakenLateIsTakenBackAfterAPull) {
  StartLink({Later(Selector())}, ChipChoice{"SEL1"});
  fake->Plug(0);
  ASSERT_EQ(changes->WaitFor(1), std::vector<bool>{true});
  fake->Pull(0);
  ASSERT_EQ(changes->WaitFor(2), (std::vector<bool>{true, false}));
  link->Post(0x14);
  fake->Plug(0);
  EXPECT_EQ(changes->WaitFor(3), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(fake->BytesWritten(), Bytes{0x14});
  EXPECT_EQ(Taken().size(), 1U) << "taken once; the return is a link change";
}

// With no serial number chosen and no selector at the start, an FT232R plugged in later is
// never opened; the first arrival is told once.
TEST_F(LateSelectorTest, UnchosenArrivalIsToldOnceAndNotTaken) {
  StartLink({Later(Selector()), Later(Cable("C1"))}, ChipChoice{});
  EXPECT_FALSE(start.found);
  fake->Plug(0);
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (UnchosenArrivals() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  fake->Plug(1);
  link->Post(0x16);
  EXPECT_TRUE(link->Stop(PATIENCE));
  EXPECT_EQ(UnchosenArrivals(), 1);
  EXPECT_EQ(fake->CallsStartingWith("Open"), 0);
  EXPECT_EQ(fake->CallsStartingWith("List"), 1) << "the scan's listing only";
  EXPECT_TRUE(fake->BytesWritten().empty());
  EXPECT_TRUE(changes->Told().empty());
  EXPECT_TRUE(Taken().empty());
}

}  // namespace
}  // namespace device::testing

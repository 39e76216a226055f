#include "device/chip_identity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace device {
namespace {

ChipRecord Ft232r(std::optional<std::string> serial, std::uint8_t port, std::uint64_t attachment) {
  ChipRecord chip;
  chip.ft232r = true;
  chip.serial = std::move(serial);
  chip.path = {1, {port}};
  chip.attachment = attachment;
  return chip;
}

// Which chip of a later listing is taken for the selector, given what the scan saw.
TEST(ChipIdentityTest, FindsOnlyTheSelector) {
  struct IdentityCase {
    const char* name;
    ChipRecord selector;
    std::vector<ChipRecord> atScan;
    std::vector<ChipRecord> later;
    std::optional<std::uint64_t> found;  // attachment of the chip taken, if any
  };
  const ChipRecord selector = Ft232r("SEL1", 2, 1);
  const IdentityCase cases[] = {
      {"back at another port", selector, {selector}, {Ft232r("SEL1", 5, 7)}, 7},
      {"another chip only", selector, {selector}, {Ft232r("CABLE", 2, 8)}, std::nullopt},
      {"not back", selector, {selector}, {}, std::nullopt},
      {"twin given back at the scan, selector gone",
       selector,
       {Ft232r("SEL1", 1, 9), selector},
       {Ft232r("SEL1", 1, 9)},
       std::nullopt},
      {"twin given back at the scan, selector back at its port",
       selector,
       {Ft232r("SEL1", 1, 9), selector},
       {Ft232r("SEL1", 1, 9), Ft232r("SEL1", 2, 10)},
       10},
      {"twin plugged in later, at another port",
       selector,
       {selector},
       {Ft232r("SEL1", 3, 11), Ft232r("SEL1", 2, 12)},
       12},
      {"no serial number: known by its port",
       Ft232r("", 2, 1),
       {Ft232r("", 2, 1)},
       {Ft232r("", 1, 13), Ft232r("", 2, 14)},
       14},
      {"no serial number, another chip at another port",
       Ft232r("", 2, 1),
       {Ft232r("", 2, 1)},
       {Ft232r("", 1, 15)},
       std::nullopt},
      {"serial number unreadable now",
       selector,
       {selector},
       {Ft232r(std::nullopt, 2, 16)},
       std::nullopt},
  };
  for (const IdentityCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    ChipIdentity identity(testCase.selector, testCase.atScan);
    const ChipRecord* found = identity.FindIn(testCase.later);
    ASSERT_EQ(found != nullptr, testCase.found.has_value());
    if (found != nullptr) {
      EXPECT_EQ(found->attachment, *testCase.found);
    }
  }
}

// Once a twin was seen, the serial number alone never tells again, even after the twin left.
TEST(ChipIdentityTest, ATwinSeenOnceMakesThePortCountForGood) {
  ChipIdentity identity(Ft232r("SEL1", 2, 1), {Ft232r("SEL1", 2, 1)});
  EXPECT_EQ(identity.FindIn({Ft232r("SEL1", 4, 2), Ft232r("SEL1", 2, 3)})->attachment, 3U);
  EXPECT_EQ(identity.FindIn({Ft232r("SEL1", 4, 2)}), nullptr);
}

ChipRecord WithChipId(ChipRecord chip, std::uint32_t chipId) {
  chip.chipId = chipId;
  return chip;
}

// A twin plugged in while the selector is driven, seen by the listing its arrival starts: after
// the selector leaves, only its port or its chip ID may bring it back, and the twin is told once.
TEST(ChipIdentityTest, ATwinSeenBesideTheDrivenSelectorIsNeverTaken) {
  struct TwinCase {
    const char* name;
    std::vector<ChipRecord> afterThePull;
    std::optional<std::uint64_t> found;
  };
  const ChipRecord selector = WithChipId(Ft232r("SEL1", 1, 1), 0xA1);
  const ChipRecord twin = WithChipId(Ft232r("SEL1", 5, 2), 0xB2);
  const TwinCase cases[] = {
      {"the twin alone", {twin}, std::nullopt},
      {"the twin, its chip ID unread", {Ft232r("SEL1", 5, 2)}, std::nullopt},
      {"the selector back at its port", {twin, WithChipId(Ft232r("SEL1", 1, 3), 0xA1)}, 3},
      {"the selector back at another port, known by its chip ID",
       {WithChipId(Ft232r("SEL1", 3, 4), 0xA1), twin},
       4},
  };
  for (const TwinCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    ChipIdentity identity(selector, {selector});
    EXPECT_TRUE(identity.TakeLeftAlone().empty());
    // The listing at the twin's arrival may already miss the selector, pulled meanwhile.
    identity.SeenBeside({twin});
    const std::vector<std::string> told = identity.TakeLeftAlone();
    ASSERT_EQ(told.size(), 1U);
    EXPECT_NE(told[0].find("SEL1 at USB port 1-5"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("not at the selector's port 1-1"), std::string::npos) << told[0];
    const ChipRecord* found = identity.FindIn(testCase.afterThePull);
    ASSERT_EQ(found != nullptr, testCase.found.has_value());
    if (found != nullptr) {
      EXPECT_EQ(found->attachment, *testCase.found);
    }
    // The same twin is told once for as long as it stays plugged in.
    EXPECT_TRUE(identity.TakeLeftAlone().empty());
  }
}

// The selector seen again at a new port by its chip ID is looked for there from then on.
TEST(ChipIdentityTest, TheSelectorTakenBackElsewhereIsLookedForThere) {
  const ChipRecord selector = WithChipId(Ft232r("SEL1", 1, 1), 0xA1);
  ChipIdentity identity(selector, {selector, Ft232r("SEL1", 5, 2)});
  const ChipRecord moved = WithChipId(Ft232r("SEL1", 3, 3), 0xA1);
  ASSERT_EQ(identity.FindIn({moved})->attachment, 3U);
  identity.Attached(moved);
  // Its chip ID unread this time: the port it was taken back at tells.
  EXPECT_EQ(identity.FindIn({Ft232r("SEL1", 1, 4), Ft232r("SEL1", 3, 5)})->attachment, 5U);
}

TEST(ChipIdentityTest, PortNamesAreTheKernels) {
  EXPECT_EQ(UsbPortName({1, {1}}), "1-1");
  EXPECT_EQ(UsbPortName({2, {4, 2, 3}}), "2-4.2.3");
}

}  // namespace
}  // namespace device

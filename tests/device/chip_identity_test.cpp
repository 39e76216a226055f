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

}  // namespace
}  // namespace device

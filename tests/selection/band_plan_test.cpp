// The band plan: frequencies as files write them, ranges half-open, gaps outside every range,
// and overlaps refused naming the range and line they overlap.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "selection/band_plan.h"

namespace {

using selection::BandPlan;
using selection::Hertz;

struct Written {
  const char* text;
  std::optional<Hertz> hertz;
};

class Frequencies : public testing::TestWithParam<Written> {};

TEST_P(Frequencies, ReadExactlyOrRefused) {
  EXPECT_EQ(selection::ParseFrequency(GetParam().text), GetParam().hertz) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Frequencies,
    testing::Values(Written{"7074000", 7074000}, Written{"7074 kHz", 7074000},
                    Written{"7.074MHz", 7074000}, Written{"1.2 GHz", 1200000000},
                    Written{"0.0001 MHz", 100}, Written{"10 Hz", 10},
                    Written{"1000000000000", 1000000000000},
                    // Not whole hertz, no number, a sign, an unknown unit, past 1 THz, too long.
                    Written{"7.0745 kHz", std::nullopt}, Written{"", std::nullopt},
                    Written{"MHz", std::nullopt}, Written{"-7 MHz", std::nullopt},
                    Written{"7 mhz", std::nullopt}, Written{"7.", std::nullopt},
                    Written{"1000000000001", std::nullopt}, Written{"1001 GHz", std::nullopt},
                    Written{"99999999999999999999", std::nullopt},
                    Written{"7 MHz junk", std::nullopt}));

BandPlan Plan() {
  BandPlan plan;
  EXPECT_EQ(plan.Add({7000000, 7200000, 3, 4}), "");
  EXPECT_EQ(plan.Add({1810000, 2000000, 1, 2}), "");
  // Ends where the next begins: no overlap, the edge belongs to the later range.
  EXPECT_EQ(plan.Add({3500000, 7000000, 2, 3}), "");
  return plan;
}

TEST(BandPlanTest, EachFrequencyFindsItsRangeOrNone) {
  const BandPlan plan = Plan();
  const struct {
    Hertz frequency;
    std::optional<int> channel;
  } cases[] = {{1809999, std::nullopt},
               {1810000, 1},
               {1999999, 1},
               {2000000, std::nullopt},
               {3500000, 2},
               {6999999, 2},
               {7000000, 3},
               {7199999, 3},
               {7200000, std::nullopt},
               {0, std::nullopt},
               {145000000, std::nullopt}};
  for (const auto& [frequency, channel] : cases) {
    EXPECT_EQ(plan.ChannelOf(frequency), channel) << frequency;
  }
}

TEST(BandPlanTest, OverlapsAreRefusedNamingTheRangeAndItsLine) {
  BandPlan plan = Plan();
  // Inside, across either edge, around, the same range again: each names the one it meets.
  EXPECT_EQ(plan.Add({7100000, 7150000, 4, 9}),
            "7.1 MHz - 7.15 MHz overlaps 7 MHz - 7.2 MHz on line 4");
  EXPECT_EQ(plan.Add({7199999, 7300000, 4, 9}),
            "7.199999 MHz - 7.3 MHz overlaps 7 MHz - 7.2 MHz on line 4");
  EXPECT_EQ(plan.Add({1000000, 1810001, 4, 9}),
            "1 MHz - 1.810001 MHz overlaps 1.81 MHz - 2 MHz on line 2");
  EXPECT_EQ(plan.Add({1000000, 30000000, 4, 9}),
            "1 MHz - 30 MHz overlaps 1.81 MHz - 2 MHz on line 2");
  EXPECT_EQ(plan.Add({3500000, 7000000, 5, 9}),
            "3.5 MHz - 7 MHz overlaps 3.5 MHz - 7 MHz on line 3");
  // Refused ranges left the plan as it was.
  EXPECT_EQ(plan.Ranges().size(), 3U);
  EXPECT_EQ(plan.ChannelOf(7120000), 3);
  EXPECT_EQ(plan.Add({2000000, 3500000, 6, 10}), "");
  EXPECT_EQ(plan.ChannelOf(2000000), 6);
}

}  // namespace

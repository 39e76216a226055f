/*
 * Checks how a receiver's code is merged into the port byte and read back from it. Each receiver
 * owns three lines of the byte, 0x16 for RX1 and 0x61 for RX2, and a merge may touch only those.
 * One test merges a chain of codes, one tries arguments out of range, and one decodes what was
 * merged over different backgrounds.
 */
#include "selection/port_codes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using selection::ApplyReceiverCode;

TEST(PortCodesTest, MergesEachReceiverWithoutDisturbingTheOther) {
  struct Step {
    int receiver;
    int index;
    std::uint8_t expected;
  };
  const Step steps[] = {
      {1, selection::RX_NO_SELECT, 0x16}, {2, selection::RX_CH1, 0x76},
      {1, selection::RX_CH6, 0x70},       {2, selection::RX_MANUAL, 0x10},
      {2, selection::RX_MANUAL, 0x10},  // applying a code twice changes nothing
      {1, selection::RX_CH3, 0x04},       {2, selection::RX_CH4, 0x25},
      {1, selection::RX_MANUAL, 0x21},
  };
  std::uint8_t image = 0x00;
  for (const Step& step : steps) {
    // Each result feeds the next step, so the rows depend on their order: RX2's channel 4 sets
    // 0x21 beside the 0x04 left by RX1's channel 3, giving 0x25.
    image = ApplyReceiverCode(image, step.receiver, step.index);
    EXPECT_EQ(image, step.expected) << "receiver " << step.receiver << " index " << step.index;
  }
}

TEST(PortCodesTest, UnknownReceiverOrIndexLeavesTheByteAlone) {
  for (const auto& [receiver, index] : {std::pair{0, 1}, {3, 1}, {1, -1}, {2, 8}}) {
    EXPECT_EQ(ApplyReceiverCode(0x16, receiver, index), 0x16);
  }
}

// Reading the lines back gives each receiver the code that was merged in, whatever the other
// receiver's lines and the spare lines carry.
TEST(PortCodesTest, LinesDecodeToTheCodeMergedIn) {
  for (int receiver = 1; receiver <= 2; ++receiver) {
    for (int code = 0; code < selection::RECEIVER_CODE_COUNT; ++code) {
      // Between them the backgrounds hold each line both high and low.
      for (const int background : {0x00, 0xFF, 0x5A, 0xA5}) {
        const std::uint8_t lines =
            ApplyReceiverCode(static_cast<std::uint8_t>(background), receiver, code);
        EXPECT_EQ(selection::CodeOnLines(lines, receiver), code)
            << "receiver " << receiver << " lines 0x" << std::hex << int{lines};
      }
    }
  }
  EXPECT_EQ(selection::CodeOnLines(0x64, 1), selection::RX_CH3);
  EXPECT_EQ(selection::CodeOnLines(0x64, 2), selection::RX_CH1);
  // 0x16 and 0x61 together make 0x77, so only D3 and D7 are dropped.
  EXPECT_EQ(selection::ReceiverLines(0xFF), 0x77);
}

}  // namespace

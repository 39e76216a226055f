/*
 * Runs operator actions through the slot table and the port byte, and checks the slots, the
 * decision and the byte they leave. Panel keeps the state the actions share: slots, remote flags
 * and port image. Its Apply changes a flag or the table, asks for a decision and merges it. Fixed
 * sequences are compared with written-out results, and random ones with a shadow state whose byte
 * LinesFor builds without ApplyReceiverCode.
 */
#include "selection/slot_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "selection/port_codes.h"

namespace {

using selection::ReceiverCode;
using selection::SlotTable;

// One operator action, as the dialog carries it out: a toggle flips the receiver's remote flag,
// a click runs the selection rule; then the receiver's decision is merged into the port byte.
struct Action {
  enum Kind { Toggle, Click } kind;
  int receiver;
  int channel = 0;  // 1..6, clicks only
};

Action Toggle(int receiver) {
  return {Action::Toggle, receiver};
}
Action Click(int receiver, int channel) {
  return {Action::Click, receiver, channel};
}

struct Panel {
  SlotTable slots;
  std::array<bool, 3> remote{};  // indexed by receiver
  std::uint8_t image = 0x00;     // the port image the decisions are merged into

  // The flag or slot has to change before Decide is asked, since the decision depends on both. A
  // click is passed to the table even while the receiver is manual, so callers toggle remote on
  // first.
  ReceiverCode Apply(const Action& action) {
    if (action.kind == Action::Toggle) {
      remote[static_cast<std::size_t>(action.receiver)] =
          !remote[static_cast<std::size_t>(action.receiver)];
    } else {
      // Channels count from 1 and slots from 0: RX2's channel 4 is slot 6 + 4 - 1 = 9.
      slots.ClickSlot(action.receiver,
                      selection::FirstSlotOf(action.receiver) + action.channel - 1);
    }
    const ReceiverCode code =
        slots.Decide(action.receiver, remote[static_cast<std::size_t>(action.receiver)]);
    image = selection::ApplyReceiverCode(image, action.receiver, code);
    return code;
  }
};

constexpr std::int32_t F = selection::SLOT_FREE;
constexpr std::int32_t S = selection::SLOT_SELECTED;

// Slots 0 to 5 are RX1's and 6 to 11 RX2's. lastDecision belongs to the receiver of the last
// action alone, while byte carries the lines of both.
struct SequenceCase {
  std::string name;
  std::vector<Action> actions;
  std::array<std::int32_t, 12> slots;
  ReceiverCode lastDecision;
  std::uint8_t byte;
};

TEST(SlotTableTest, ActionSequencesGiveSlotsDecisionAndByte) {
  // In the case where RX2's choice must not leak into RX1, RX2's channel 4 puts 0x21 on the lines,
  // RX1 with no channel adds 0x16, and the byte is 0x37.
  const SequenceCase cases[] = {
      {"first toggle on gives no selection",
       {Toggle(1)},
       {F, F, F, F, F, F, F, F, F, F, F, F},
       selection::RX_NO_SELECT,
       0x16},
      {"toggle on then off is manual",
       {Toggle(1), Toggle(1)},
       {F, F, F, F, F, F, F, F, F, F, F, F},
       selection::RX_MANUAL,
       0x00},
      {"channel click selects exclusively",
       {Toggle(1), Click(1, 2), Click(1, 5)},
       {F, F, F, F, S, F, F, F, F, F, F, F},
       selection::RX_CH5,
       0x02},
      {"clicking the lit channel clears it",
       {Toggle(1), Click(1, 2), Click(1, 2)},
       {F, F, F, F, F, F, F, F, F, F, F, F},
       selection::RX_NO_SELECT,
       0x16},
      {"manual keeps the choice",
       {Toggle(1), Click(1, 3), Toggle(1)},
       {F, F, S, F, F, F, F, F, F, F, F, F},
       selection::RX_MANUAL,
       0x00},
      {"back to remote restores the channel",
       {Toggle(1), Click(1, 3), Toggle(1), Toggle(1)},
       {F, F, S, F, F, F, F, F, F, F, F, F},
       selection::RX_CH3,
       0x04},
      {"RX2 choice never leaks into RX1",
       {Toggle(2), Click(2, 4), Toggle(1)},
       {F, F, F, F, F, F, F, F, F, S, F, F},
       selection::RX_NO_SELECT,
       0x37},
      {"RX1 choice never leaks into RX2",
       {Toggle(1), Click(1, 6), Toggle(2)},
       {F, F, F, F, F, S, F, F, F, F, F, F},
       selection::RX_NO_SELECT,
       0x71},
      {"both receivers on the same channel",
       {Toggle(1), Toggle(2), Click(1, 3), Click(2, 3)},
       {F, F, S, F, F, F, F, F, S, F, F, F},
       selection::RX_CH3,
       0x44},
      {"RX2 channel 1 then RX1 channel 6",
       {Toggle(2), Click(2, 1), Toggle(1), Click(1, 6)},
       {F, F, F, F, F, S, S, F, F, F, F, F},
       selection::RX_CH6,
       0x70},
      {"RX2 through its channels",
       {Toggle(2), Click(2, 6), Click(2, 2), Click(2, 5)},
       {F, F, F, F, F, F, F, F, F, F, S, F},
       selection::RX_CH5,
       0x20},
      {"RX2 manual leaves RX1 lines",
       {Toggle(1), Click(1, 1), Toggle(2), Click(2, 6), Toggle(2)},
       {S, F, F, F, F, F, F, F, F, F, F, S},
       selection::RX_MANUAL,
       0x06},
  };
  for (const SequenceCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    Panel panel;
    panel.slots.Reset();
    ReceiverCode decision = selection::RX_MANUAL;
    for (const Action& action : testCase.actions) {
      decision = panel.Apply(action);
    }
    // Going over all twelve slots also catches a change in the other receiver's half.
    for (int slot = 0; slot < selection::SLOT_COUNT; ++slot) {
      EXPECT_EQ(panel.slots[slot], testCase.slots[static_cast<std::size_t>(slot)])
          << "slot " << slot;
    }
    EXPECT_EQ(decision, testCase.lastDecision);
    EXPECT_EQ(panel.image, testCase.byte);
  }
}

// The result is a position within the receiver's own six slots, not a table index: slot 11 is
// RX2's position 5. With nothing selected it is -1, because 0 is a real position.
TEST(SlotTableTest, FindSelectedSlotScansOnlyItsReceiver) {
  SlotTable slots;
  slots.Reset();
  EXPECT_EQ(slots.FindSelectedSlot(1), -1);
  EXPECT_EQ(slots.FindSelectedSlot(2), -1);
  slots.ClickSlot(2, 11);
  EXPECT_EQ(slots.FindSelectedSlot(1), -1);
  EXPECT_EQ(slots.FindSelectedSlot(2), 5);
  slots.ClickSlot(1, 0);
  EXPECT_EQ(slots.FindSelectedSlot(1), 0);
  // A slot of the other receiver is not this receiver's to click.
  slots.ClickSlot(1, 7);
  EXPECT_EQ(slots[7], F);
  EXPECT_EQ(slots.FindSelectedSlot(2), 5);
}

// Lines of each receiver, most significant first: the visible state of a receiver read as a
// three-bit number is 0 for manual, 7 for remote with no channel, 7 - n for channel n.
constexpr std::array<int, 3> RX1_LINES = {2, 1, 4};
constexpr std::array<int, 3> RX2_LINES = {6, 5, 0};

// Takes the three bits from the most significant down, each to its line: value 3 (011) for RX2
// skips D6 and sets D5 and D0, giving 0x21.
std::uint8_t LinesFor(int receiver, int value) {
  const auto& lines = receiver == 1 ? RX1_LINES : RX2_LINES;
  std::uint8_t byte = 0;
  for (std::size_t bit = 0; bit < 3; ++bit) {
    if ((value >> (2 - bit)) & 1) {
      byte = static_cast<std::uint8_t>(byte | (1u << lines[bit]));
    }
  }
  return byte;
}

TEST(SlotTableTest, RandomSequencesKeepEveryInvariant) {
  // The fixed seed makes a failing sequence repeatable with the same standard library.
  std::mt19937 random(20261215);
  for (int sequence = 0; sequence < 5000; ++sequence) {
    Panel panel;
    panel.slots.Reset();
    // Independent shadow of what the operator sees: remote flag and lit channel (0 = none).
    std::array<bool, 3> remote{};
    // A channel stays remembered through manual control, so a toggle must leave this alone.
    std::array<int, 3> channel{};
    for (int step = 0; step < 40; ++step) {
      const int receiver = std::uniform_int_distribution<int>(1, 2)(random);
      const auto r = static_cast<std::size_t>(receiver);
      const int other = 3 - receiver;
      Action action = Toggle(receiver);
      // A click is drawn only under remote control, and then two times in three; a manual receiver
      // can only be toggled.
      if (remote[r] && std::uniform_int_distribution<int>(0, 2)(random) != 0) {
        action = Click(receiver, std::uniform_int_distribution<int>(1, 6)(random));
      }
      if (action.kind == Action::Toggle) {
        remote[r] = !remote[r];
      } else {
        channel[r] = channel[r] == action.channel ? 0 : action.channel;
      }

      // Has to be read before Apply, which overwrites the image.
      const std::uint8_t before = panel.image;
      panel.Apply(action);
      const std::uint8_t after = panel.image;

      for (int receiverToCheck = 1; receiverToCheck <= 2; ++receiverToCheck) {
        int selected = 0;
        for (int position = 0; position < 6; ++position) {
          selected += panel.slots[selection::FirstSlotOf(receiverToCheck) + position] ==
                      selection::SLOT_SELECTED;
        }
        ASSERT_LE(selected, 1);
      }
      ASSERT_EQ(after & 0x88, 0) << "spare lines D3/D7 driven";
      // The masks are the other receiver's three lines: 0x16 is D1, D2 and D4, 0x61 is D0, D5 and
      // D6.
      const std::uint8_t otherMask = other == 1 ? 0x16 : 0x61;
      ASSERT_EQ(after & otherMask, before & otherMask) << "other receiver's lines changed";

      // Manual wins over a remembered channel, so remote is tested first: channel 3 reads 0 while
      // manual and 7 - 3 = 4 under remote control.
      auto visible = [&](std::size_t index) {
        return !remote[index] ? 0 : (channel[index] == 0 ? 7 : 7 - channel[index]);
      };
      const auto expected =
          static_cast<std::uint8_t>(LinesFor(1, visible(1)) | LinesFor(2, visible(2)));
      // Before a receiver's first action nothing was merged for it; it still reads as manual.
      ASSERT_EQ(after, expected) << "sequence " << sequence << " step " << step;
    }
  }
}

}  // namespace

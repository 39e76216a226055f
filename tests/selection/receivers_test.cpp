#include "selection/receivers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace selection {
namespace {

struct Step {
  const char* name;
  std::function<bool(Receivers&)> call;
  bool changes;
  std::uint8_t image;  // the port image afterwards
  bool rx1Remote;
  int rx1Channel;
};

// One run of clicks and commands on RX1, each checked for whether it changed anything and for
// the image and state it leaves; RX2's lines (D0, D5, D6) keep the level they started with.
TEST(ReceiversTest, ClicksAndCommandsShareOneState) {
  Receivers receivers(0x61);  // RX2 under remote control, no channel; RX1 manual
  const Step steps[] = {
      {"toggle RX1 on", [](Receivers& r) { return r.SetRemote(1, true); }, true, 0x77, true, 0},
      {"click channel 2", [](Receivers& r) { return r.ClickSlot(1, 1); }, true, 0x75, true, 2},
      {"command channel 2 again", [](Receivers& r) { return r.SetRxChannel(1, 2); }, false, 0x75,
       true, 2},
      {"manual keeps the channel", [](Receivers& r) { return r.SetRxManual(1); }, true, 0x61, false,
       2},
      {"manual again", [](Receivers& r) { return r.SetRxManual(1); }, false, 0x61, false, 2},
      {"click while manual", [](Receivers& r) { return r.ClickSlot(1, 3); }, false, 0x61, false, 2},
      {"toggle on brings channel 2 back", [](Receivers& r) { return r.SetRemote(1, true); }, true,
       0x75, true, 2},
      {"command no channel", [](Receivers& r) { return r.SetRxNoSelect(1); }, true, 0x77, true, 0},
      {"command no channel again", [](Receivers& r) { return r.SetRxNoSelect(1); }, false, 0x77,
       true, 0},
      {"command channel 6 from manual",
       [](Receivers& r) {
         r.SetRxManual(1);
         return r.SetRxChannel(1, 6);
       },
       true, 0x71, true, 6},
      {"click channel 6 off", [](Receivers& r) { return r.ClickSlot(1, 5); }, true, 0x77, true, 0},
      {"channel out of range", [](Receivers& r) { return r.SetRxChannel(1, 7); }, false, 0x77, true,
       0},
      {"receiver out of range", [](Receivers& r) { return r.SetRxManual(3); }, false, 0x77, true,
       0},
      {"slot of the other receiver", [](Receivers& r) { return r.ClickSlot(1, 6); }, false, 0x77,
       true, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.call(receivers), step.changes);
    EXPECT_EQ(receivers.PortImage(), step.image);
    EXPECT_EQ(receivers.Remote(1), step.rx1Remote);
    EXPECT_EQ(receivers.Channel(1), step.rx1Channel);
    EXPECT_TRUE(receivers.Remote(2));
    EXPECT_EQ(receivers.Channel(2), 0);
  }
}

// The state read from the selector's lines at start-up.
TEST(ReceiversTest, StartsFromTheLinesRead) {
  const Receivers receivers(0xE4);  // RX1 channel 3, RX2 channel 1, D7 high from elsewhere
  EXPECT_EQ(receivers.PortImage(), 0x64);
  EXPECT_TRUE(receivers.Remote(1));
  EXPECT_EQ(receivers.Channel(1), 3);
  EXPECT_TRUE(receivers.Remote(2));
  EXPECT_EQ(receivers.Channel(2), 1);
  const Receivers manual;
  EXPECT_FALSE(manual.Remote(1));
  EXPECT_FALSE(manual.Remote(2));
  EXPECT_EQ(manual.PortImage(), 0x00);
}

}  // namespace
}  // namespace selection

#pragma once

#include <array>

#include "selection/slot_table.h"
#include "ui/resource_ids.h"

namespace ui {

// Each receiver's controls: its remote toggle and its channel buttons, channel 1 first.
struct ReceiverControls {
  int receiver;
  int toggleId;
  std::array<int, selection::CHANNELS_PER_RECEIVER> channelButtonIds;
};

inline constexpr std::array<ReceiverControls, 2> RECEIVER_CONTROLS = {{
    {1,
     IDC_RX1_REMOTE,
     {IDC_RX1_POS1, IDC_RX1_POS2, IDC_RX1_POS3, IDC_RX1_POS4, IDC_RX1_POS5, IDC_RX1_POS6}},
    {2,
     IDC_RX2_REMOTE,
     {IDC_RX2_POS1, IDC_RX2_POS2, IDC_RX2_POS3, IDC_RX2_POS4, IDC_RX2_POS5, IDC_RX2_POS6}},
}};

constexpr const ReceiverControls& ControlsOf(int receiver) {
  return RECEIVER_CONTROLS[receiver == 2 ? 1 : 0];
}

}  // namespace ui

#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "emulated_panel.h"

class QAbstractButton;

namespace bench {

// Posts a click on `button` to its window's event queue, from any thread, as the windowing
// system's input arrives. The value returned turns from -1 to the milliseconds from `posted`
// until the window took the click; it is shared with the posted call, which may run after the
// caller gave up on it.
std::shared_ptr<std::atomic<double>> PostClick(QAbstractButton& button, Clock::time_point posted);

// Per click, milliseconds from its arrival in the window's event queue until the window handled
// it, and until RX1's lines on the wire showed it.
struct ClickTimes {
  std::vector<double> handled;
  std::vector<double> wire;
};

// Clicks RX1's power button up to `clicks` times, 40 ms apart, while `going` holds, each click
// posted to the window's event queue from a thread of its own, and times each. RX1 must be under
// remote control on channel 3, so that the button switches its lines between 0x04 and 0x00.
ClickTimes ClickRx1Power(EmulatedPanel& panel, int clicks, const std::function<bool()>& going);

// One line: "<what> N clicks  handled: median, max  wire: median, max".
void PrintClickTimes(const char* what, const ClickTimes& times);

}  // namespace bench

#pragma once

namespace device {

// Each command merges the receiver's new code into the port image and writes the whole image,
// one byte, to the chip the scan set up. True only when the library reported success and exactly
// one byte was written. The image keeps the new lines even when the write fails, so the next
// good write of either receiver carries them.

// Receiver back to the selector's own (manual) control.
bool SetRxManual(int receiver);
// Remote control with no channel connected.
bool SetRxNoSelect(int receiver);
// Remote control on the channel at position 0..5 (channel 1..6).
bool SetRxChannel(int receiver, int position);

}  // namespace device

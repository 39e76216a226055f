#pragma once

namespace app {

// --list: one line per FT232R on the machine's USB (serial number, USB location, description,
// whether its serial port is held) on standard output, for an administrator choosing the serial
// number an instance of the service takes. Opens no chip in bit-bang mode and detaches no
// driver. The exit status: 0, or 1 when the bus could not be listed.
int ListSelectors();

}  // namespace app

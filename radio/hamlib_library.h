#pragma once

#include <hamlib/rig.h>

namespace radio {

// The functions of libhamlib the radio pollers call, loaded by the first poller: Hamlib and the
// libraries it brings (INDI, libnova) are loaded only by a program whose receivers follow a
// radio, so a panel without following.conf starts as fast as without them.
struct HamlibFunctions {
  decltype(&::rig_set_debug) set_debug;
  decltype(&::rig_init) init;
  decltype(&::rig_cleanup) cleanup;
  decltype(&::rig_token_lookup) token_lookup;
  decltype(&::rig_set_conf) set_conf;
  decltype(&::rig_open) open;
  decltype(&::rig_close) close;
  decltype(&::rig_get_freq) get_freq;
  decltype(&::rigerror2) error_text;
};

// The functions, loaded on the first call and kept for the rest of the process; null when the
// library cannot be loaded or lacks one, said once in one line. Thread-safe.
const HamlibFunctions* Hamlib();

}  // namespace radio

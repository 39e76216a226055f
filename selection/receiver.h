#pragma once

namespace selection {

// The selector serves two receivers; every operation on one of them takes its number, 1 or 2.
constexpr bool IsReceiver(int receiver) {
  return receiver == 1 || receiver == 2;
}

}  // namespace selection

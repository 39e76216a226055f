#pragma once

#include <QImage>

namespace artwork {

inline constexpr int kButtonWidth = 34;
inline constexpr int kButtonHeight = 28;
inline constexpr int kLampWidth = 22;
inline constexpr int kLampHeight = 11;

enum class ButtonLook {
  kSlotDisabled,  // channel of a receiver under manual control
  kSlotFree,      // lamp off
  kSlotSelected,  // lamp on
  kRemoteOff,     // grey power symbol
  kRemoteOn,      // green power symbol
};

// An opaque button face of kButtonWidth x kButtonHeight logical pixels, drawn at the given whole
// scale so that a 2x picture has finer detail instead of blurred edges.
QImage DrawButton(ButtonLook look, int scale);

}  // namespace artwork

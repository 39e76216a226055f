#pragma once

#include <QImage>

namespace artwork {

enum class IconDepth {
  kPalette16,   // at most 16 colours including the transparent one, no semi-transparent pixels
  kPalette256,  // at most 256 colours, no semi-transparent pixels
  kTrueColour,  // 32-bit with soft edges in the alpha channel
};

// The application icon: a blue rounded tile with an antenna whose feed splits to two green
// receiver lamps. Supported sizes are 16, 24, 32, 48 and 256 (true colour only) pixels.
// Returns QImage::Format_ARGB32.
QImage DrawAppIcon(int size, IconDepth depth);

}  // namespace artwork

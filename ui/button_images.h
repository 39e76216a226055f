#pragma once

#include <QIcon>
#include <QSize>

namespace ui {

// Size of every button image, in device-independent pixels.
inline constexpr QSize BUTTON_IMAGE_SIZE{34, 28};

// The button image with resource id `bitmapId` (IDB_...), decoded the first time it is asked
// for; a null icon for an unknown id. A disabled button shows the image as drawn rather than a
// greyed copy, since the washed-out look is an image of its own.
QIcon ButtonImage(int bitmapId);

// The application icon in the sizes a window is drawn with.
QIcon ApplicationIcon();

}  // namespace ui

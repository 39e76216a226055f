#pragma once

#include <QByteArray>
#include <QImage>

#include <vector>

namespace artwork {

// One picture of a Windows icon. bits_per_pixel is 4 or 8 (palette, transparency from the AND
// mask) or 32 (BGRA with alpha). Pictures of 256 pixels are stored as PNG, as Windows expects.
struct IcoPicture {
  QImage image;
  int bits_per_pixel = 32;
};

// The bytes of a .ico file holding the pictures in the given order.
QByteArray BuildIcoFile(const std::vector<IcoPicture>& pictures);

}  // namespace artwork

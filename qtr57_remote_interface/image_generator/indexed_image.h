#pragma once

#include <QImage>
#include <QRgb>

#include <cstdint>
#include <vector>

namespace artwork {

// An image reduced to a palette without dithering or approximation: every colour is kept exactly.
// Fully transparent pixels share palette entry 0, which is black so that an icon's colour mask
// leaves the screen untouched where its AND mask is set.
struct IndexedPixels {
  int width = 0;
  int height = 0;
  std::vector<QRgb> palette;          // opaque colours; entry 0 is black
  std::vector<std::uint8_t> indices;  // row-major, top row first
  std::vector<bool> transparent;      // row-major, same order as indices

  std::uint8_t IndexAt(int x, int y) const;
  bool IsTransparentAt(int x, int y) const;
};

// Throws std::runtime_error when the image needs more than max_colours entries (counting the
// reserved black entry) or holds semi-transparent pixels, which a palette cannot express.
IndexedPixels IndexExactly(const QImage& image, int max_colours);

// An opaque image as QImage::Format_Indexed8 with exactly its own colours, for palette PNG files.
QImage ToIndexed8(const QImage& image);

}  // namespace artwork

/*
 * Turns an image into palette form without approximating any colour, throwing when the colours do
 * not fit. Both conversions bring the image to ARGB32, then walk it row by row and give each new
 * colour the next index, found again through a hash map. IndexExactly keeps entry 0 for black and
 * records transparency beside the indices, while ToIndexed8 demands opaque pixels and numbers from
 * the first colour it meets. The accessors read the row-major vectors through the same offset
 * formula that sized them.
 */
#include "indexed_image.h"

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace artwork {

namespace {

// With width 16, pixel (3, 2) is at 2 * 16 + 3 = 35. The coordinates must lie within the image, as
// nothing here checks them.
std::size_t Offset(int width, int x, int y) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(x);
}

}  // namespace

std::uint8_t IndexedPixels::IndexAt(int x, int y) const {
  return indices[Offset(width, x, y)];
}

bool IndexedPixels::IsTransparentAt(int x, int y) const {
  return transparent[Offset(width, x, y)];
}

IndexedPixels IndexExactly(const QImage& image, int max_colours) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  IndexedPixels result;
  result.width = argb.width();
  result.height = argb.height();
  result.palette.push_back(qRgb(0, 0, 0));
  // The offset of the row just past the last is the pixel count.
  const std::size_t pixel_count = Offset(result.width, 0, result.height);
  result.indices.reserve(pixel_count);
  result.transparent.reserve(pixel_count);

  // Entries are numbered in order of first appearance so that output is reproducible.
  std::unordered_map<QRgb, std::uint8_t> index_of_colour{{qRgb(0, 0, 0), 0}};
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb pixel = argb.pixel(x, y);
      const int alpha = qAlpha(pixel);
      // Handled before the lookup, so colour bits left under a transparent pixel take up no
      // palette entry.
      if (alpha == 0) {
        result.indices.push_back(0);
        result.transparent.push_back(true);
        continue;
      }
      if (alpha != 255) {
        throw std::runtime_error("a palette image cannot hold semi-transparent pixels");
      }
      auto found = index_of_colour.find(pixel);
      if (found == index_of_colour.end()) {
        // Black is counted from the start: with a limit of 16, fifteen other colours fit and the
        // next one throws. A limit of at most 256 keeps the index within std::uint8_t.
        if (static_cast<int>(result.palette.size()) >= max_colours) {
          throw std::runtime_error("image needs more than " + std::to_string(max_colours) +
                                   " colours");
        }
        const auto new_index = static_cast<std::uint8_t>(result.palette.size());
        result.palette.push_back(pixel);
        found = index_of_colour.emplace(pixel, new_index).first;
      }
      result.indices.push_back(found->second);
      result.transparent.push_back(false);
    }
  }
  return result;
}

QImage ToIndexed8(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  QList<QRgb> colour_table;
  std::unordered_map<QRgb, uchar> index_of_colour;
  QImage result(argb.width(), argb.height(), QImage::Format_Indexed8);
  for (int y = 0; y < argb.height(); ++y) {
    // Qt pads rows to 32 bits (17 pixels take 20 bytes), so each row's start is asked for.
    uchar* line = result.scanLine(y);
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb pixel = argb.pixel(x, y);
      if (qAlpha(pixel) != 255) {
        throw std::runtime_error("button images must be opaque");
      }
      auto found = index_of_colour.find(pixel);
      if (found == index_of_colour.end()) {
        // Checked before inserting, so the highest index is 255.
        if (colour_table.size() >= 256) {
          throw std::runtime_error("image needs more than 256 colours");
        }
        found = index_of_colour.emplace(pixel, static_cast<uchar>(colour_table.size())).first;
        colour_table.push_back(pixel);
      }
      line[x] = found->second;
    }
  }
  result.setColorTable(colour_table);
  return result;
}

}  // namespace artwork

/*
 * Builds the bytes of an icon file in memory in two passes. The first pass checks and encodes each
 * picture into a payload of its own: a palette bitmap, a 32-bit bitmap or a PNG. The second writes
 * the header, a directory that needs the finished payload sizes to work out offsets, and then the
 * payloads in the same order. All fields go through the small append helpers, which fix the byte
 * order whatever the host machine, so the order of the calls is the file layout.
 */
#include "ico_file.h"

#include "indexed_image.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace artwork {

namespace {

// These two sizes fix where the first payload starts, so they must match the bytes that
// BuildIcoFile writes for the header and for each directory entry.
constexpr int kIconDirSize = 6;
constexpr int kIconDirEntrySize = 16;
constexpr std::uint32_t kBitmapInfoHeaderSize = 40;

void AppendU8(QByteArray& bytes, int value) {
  bytes.append(static_cast<char>(static_cast<std::uint8_t>(value)));
}

// Low byte first: 0x0102 is stored as 02 01. Bits above the sixteenth are dropped silently.
void AppendU16(QByteArray& bytes, int value) {
  const auto bits = static_cast<std::uint16_t>(value);
  AppendU8(bytes, bits & 0xFF);
  AppendU8(bytes, bits >> 8);
}

void AppendU32(QByteArray& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    AppendU8(bytes, static_cast<int>((value >> shift) & 0xFFU));
  }
}

// DIB rows are padded to whole 32-bit words.
int RowStride(int width, int bits_per_pixel) {
  // Rounds the bits up to whole words, then turns words into bytes. A 24-pixel row at 4 bits is 96
  // bits, so 127 / 32 = 3 words or 12 bytes; its mask row is 24 bits, so 55 / 32 = 1 word or 4
  // bytes.
  return (width * bits_per_pixel + 31) / 32 * 4;
}

void AppendPadding(QByteArray& bytes, int row_bytes_written, int stride) {
  for (int i = row_bytes_written; i < stride; ++i) {
    AppendU8(bytes, 0);
  }
}

void AppendBitmapInfoHeader(QByteArray& bytes, int width, int height, int bits_per_pixel,
                            int palette_size) {
  // The palette is not counted. For 16 x 16 at 4 bits this gives (8 + 4) * 16 = 192.
  const int image_bytes =
      (RowStride(width, bits_per_pixel) + RowStride(width, 1)) * height;  // colour + AND mask
  AppendU32(bytes, kBitmapInfoHeaderSize);
  AppendU32(bytes, static_cast<std::uint32_t>(width));
  AppendU32(bytes, static_cast<std::uint32_t>(2 * height));  // an icon counts both masks
  AppendU16(bytes, 1);                                       // planes
  AppendU16(bytes, bits_per_pixel);
  AppendU32(bytes, 0);  // uncompressed
  AppendU32(bytes, static_cast<std::uint32_t>(image_bytes));
  AppendU32(bytes, 0);  // horizontal resolution, unused
  AppendU32(bytes, 0);  // vertical resolution, unused
  AppendU32(bytes, static_cast<std::uint32_t>(palette_size));
  AppendU32(bytes, 0);  // all colours important
}

// 1 bit per pixel, bottom row first: a set bit lets the screen show through.
template <typename IsTransparent>
void AppendAndMask(QByteArray& bytes, int width, int height, IsTransparent is_transparent) {
  const int stride = RowStride(width, 1);
  for (int y = height - 1; y >= 0; --y) {
    int row_bytes = 0;
    // The leftmost pixel takes the highest bit. When the width is not a multiple of 8, the spare
    // low bits of the last byte stay 0.
    for (int byte_x = 0; byte_x < width; byte_x += 8) {
      int mask_byte = 0;
      for (int bit = 0; bit < 8 && byte_x + bit < width; ++bit) {
        if (is_transparent(byte_x + bit, y)) {
          mask_byte |= 0x80 >> bit;
        }
      }
      AppendU8(bytes, mask_byte);
      ++row_bytes;
    }
    AppendPadding(bytes, row_bytes, stride);
  }
}

// Writes header, palette, colour rows and mask, in that order. bits_per_pixel must divide 8, since
// pixels are packed into whole bytes.
QByteArray PaletteDib(const QImage& image, int bits_per_pixel) {
  const int palette_size = 1 << bits_per_pixel;
  const IndexedPixels indexed = IndexExactly(image, palette_size);
  const int width = indexed.width;
  const int height = indexed.height;

  QByteArray bytes;
  AppendBitmapInfoHeader(bytes, width, height, bits_per_pixel, palette_size);
  // The table is filled up with black to the size the header declares; with fewer entries a reader
  // would take the first pixel bytes for colours.
  for (int entry = 0; entry < palette_size; ++entry) {
    const QRgb colour = entry < static_cast<int>(indexed.palette.size())
                            ? indexed.palette[static_cast<std::size_t>(entry)]
                            : qRgb(0, 0, 0);
    AppendU8(bytes, qBlue(colour));
    AppendU8(bytes, qGreen(colour));
    AppendU8(bytes, qRed(colour));
    AppendU8(bytes, 0);
  }

  const int stride = RowStride(width, bits_per_pixel);
  const int pixels_per_byte = 8 / bits_per_pixel;
  for (int y = height - 1; y >= 0; --y) {
    int row_bytes = 0;
    for (int byte_x = 0; byte_x < width; byte_x += pixels_per_byte) {
      int packed = 0;
      for (int k = 0; k < pixels_per_byte; ++k) {
        const int index = byte_x + k < width ? indexed.IndexAt(byte_x + k, y) : 0;
        // The left pixel goes into the high bits. At 4 bits, indices 3 and 10 pack to 0x3A; at 8
        // bits the shift is 0. An odd width at 4 bits leaves index 0 in the last half byte.
        packed |= index << (8 - bits_per_pixel * (k + 1));
      }
      AppendU8(bytes, packed);
      ++row_bytes;
    }
    AppendPadding(bytes, row_bytes, stride);
  }
  AppendAndMask(bytes, width, height,
                [&indexed](int x, int y) { return indexed.IsTransparentAt(x, y); });
  return bytes;
}

// Rows need no padding here because four bytes per pixel always end on a word boundary. Only
// pixels with alpha 0 are set in the mask; faint ones still count as opaque there.
QByteArray TrueColourDib(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  QByteArray bytes;
  AppendBitmapInfoHeader(bytes, argb.width(), argb.height(), 32, 0);
  for (int y = argb.height() - 1; y >= 0; --y) {
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb pixel = argb.pixel(x, y);
      AppendU8(bytes, qBlue(pixel));
      AppendU8(bytes, qGreen(pixel));
      AppendU8(bytes, qRed(pixel));
      AppendU8(bytes, qAlpha(pixel));
    }
  }
  // Readers that ignore alpha still get the silhouette from the mask.
  AppendAndMask(bytes, argb.width(), argb.height(),
                [&argb](int x, int y) { return qAlpha(argb.pixel(x, y)) == 0; });
  return bytes;
}

QByteArray PngBytes(const QImage& image) {
  QByteArray bytes;
  // The buffer writes into bytes through a pointer, so bytes must be declared first to outlive it.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG")) {
    throw std::runtime_error("could not encode an icon picture as PNG");
  }
  return bytes;
}

}  // namespace

// Throws on a size or depth it can't store, which includes a null image, as its width is 0. An
// empty list gives just the six header bytes with a count of 0.
QByteArray BuildIcoFile(const std::vector<IcoPicture>& pictures) {
  std::vector<QByteArray> payloads;
  for (const IcoPicture& picture : pictures) {
    const int width = picture.image.width();
    const int height = picture.image.height();
    if (width < 1 || width > 256 || height < 1 || height > 256) {
      throw std::runtime_error("icon pictures must be 1 to 256 pixels square");
    }
    switch (picture.bits_per_pixel) {
      case 4:
      case 8:
        payloads.push_back(PaletteDib(picture.image, picture.bits_per_pixel));
        break;
      case 32:
        payloads.push_back(width == 256 ? PngBytes(picture.image) : TrueColourDib(picture.image));
        break;
      default:
        throw std::runtime_error("icon pictures must have 4, 8 or 32 bits per pixel");
    }
  }

  QByteArray file;
  AppendU16(file, 0);  // reserved
  AppendU16(file, 1);  // icon, not cursor
  AppendU16(file, static_cast<int>(pictures.size()));
  // Offsets count from the start of the file. With two 16 x 16 pictures at 4 bits, the first
  // payload starts at 6 + 2 * 16 = 38; it takes 40 + 64 + 192 = 296 bytes, so the second starts at
  // 334.
  auto offset = static_cast<std::uint32_t>(kIconDirSize +
                                           kIconDirEntrySize * static_cast<int>(pictures.size()));
  // payloads[i] belongs to pictures[i], because the loop above adds exactly one payload per
  // picture or throws.
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const IcoPicture& picture = pictures[i];
    // A stored size of 0 means 256.
    AppendU8(file, picture.image.width() == 256 ? 0 : picture.image.width());
    AppendU8(file, picture.image.height() == 256 ? 0 : picture.image.height());
    AppendU8(file, picture.bits_per_pixel == 4 ? 16 : 0);  // 0 for 256 colours and more
    AppendU8(file, 0);                                     // reserved
    AppendU16(file, 1);                                    // planes
    AppendU16(file, picture.bits_per_pixel);
    const auto payload_size = static_cast<std::uint32_t>(payloads[i].size());
    AppendU32(file, payload_size);
    AppendU32(file, offset);
    offset += payload_size;
  }
  // Must keep the directory's order with nothing in between, or the stored offsets would point
  // into the wrong picture.
  for (const QByteArray& payload : payloads) {
    file.append(payload);
  }
  return file;
}

}  // namespace artwork

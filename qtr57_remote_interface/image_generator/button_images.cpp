#include "button_images.h"

#include <QRgb>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace artwork {

namespace {

struct FaceColours {
  QRgb frame;
  QRgb highlight;
  QRgb face;
  QRgb shadow;
};

struct LampColours {
  QRgb socket_dark;   // upper-left inner edge of the recess
  QRgb socket_light;  // lower-right inner edge of the recess
  QRgb shine;
  QRgb glass;
  QRgb glass_shade;
};

struct SymbolColours {
  QRgb ink;
  QRgb shine;
  QRgb drop_shadow;
};

constexpr FaceColours kBlueFace{qRgb(0x0D, 0x1C, 0x38), qRgb(0x6F, 0x9C, 0xE2),
                                qRgb(0x2D, 0x5E, 0xB0), qRgb(0x19, 0x38, 0x72)};
constexpr FaceColours kPaleFace{qRgb(0x9A, 0xA5, 0xB4), qRgb(0xF5, 0xF8, 0xFB),
                                qRgb(0xD8, 0xDF, 0xE8), qRgb(0xB3, 0xBD, 0xCA)};

constexpr LampColours kLampOff{qRgb(0x10, 0x18, 0x26), qRgb(0x5C, 0x86, 0xCC),
                               qRgb(0xC4, 0xCA, 0xD1), qRgb(0x8D, 0x95, 0x9F),
                               qRgb(0x6F, 0x77, 0x82)};
constexpr LampColours kLampOn{qRgb(0x10, 0x18, 0x26), qRgb(0x5C, 0x86, 0xCC),
                              qRgb(0xD4, 0xFF, 0xCC), qRgb(0x3A, 0xF0, 0x4E),
                              qRgb(0x1E, 0xB8, 0x36)};
constexpr LampColours kLampDisabled{qRgb(0x8E, 0x98, 0xA6), qRgb(0xF0, 0xF3, 0xF7),
                                    qRgb(0xDC, 0xE0, 0xE5), qRgb(0xBB, 0xC1, 0xC8),
                                    qRgb(0xA9, 0xB0, 0xB8)};

constexpr SymbolColours kSymbolOff{qRgb(0xA9, 0xB2, 0xBD), qRgb(0xD9, 0xDE, 0xE3),
                                   qRgb(0x12, 0x2A, 0x5A)};
constexpr SymbolColours kSymbolOn{qRgb(0x3A, 0xF0, 0x4E), qRgb(0xC8, 0xFF, 0xC0),
                                  qRgb(0x0E, 0x26, 0x52)};

// Which edge band of a rectangle a pixel lies in. Corner pixels shared by a light and a dark edge
// are left to the caller's middle colour, which gives the mitred corners of a classic bevel.
enum class Edge { kNone, kLight, kDark, kMitre };

Edge EdgeOf(int x, int y, int left, int top, int right, int bottom, int band) {
  const int from_light_edges = std::min(x - left, y - top);
  const int from_dark_edges = std::min(right - 1 - x, bottom - 1 - y);
  if (std::min(from_light_edges, from_dark_edges) >= band) {
    return Edge::kNone;
  }
  if (from_light_edges < from_dark_edges) {
    return Edge::kLight;
  }
  return from_dark_edges < from_light_edges ? Edge::kDark : Edge::kMitre;
}

void DrawFace(QImage& image, const FaceColours& colours, int scale) {
  const int width = image.width();
  const int height = image.height();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      QRgb colour = colours.face;
      if (x < scale || y < scale || x >= width - scale || y >= height - scale) {
        colour = colours.frame;
      } else {
        switch (EdgeOf(x, y, scale, scale, width - scale, height - scale, scale)) {
          case Edge::kLight:
            colour = colours.highlight;
            break;
          case Edge::kDark:
            colour = colours.shadow;
            break;
          case Edge::kNone:
          case Edge::kMitre:
            break;
        }
      }
      image.setPixel(x, y, colour);
    }
  }
}

// A lamp sunk into the face: the recess edge is dark above and left, light below and right, the
// opposite of the raised face bevel. The glass has a shine streak at the top.
void DrawLamp(QImage& image, const LampColours& colours, int scale) {
  const int lamp_width = kLampWidth * scale;
  const int lamp_height = kLampHeight * scale;
  const int left = (image.width() - lamp_width) / 2;
  const int top = (kButtonHeight - kLampHeight) / 2 * scale;
  const int right = left + lamp_width;
  const int bottom = top + lamp_height;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      QRgb colour = colours.glass;
      switch (EdgeOf(x, y, left, top, right, bottom, scale)) {
        case Edge::kLight:
        case Edge::kMitre:
          colour = colours.socket_dark;
          break;
        case Edge::kDark:
          colour = colours.socket_light;
          break;
        case Edge::kNone: {
          const int glass_row = (y - top) / scale - 1;  // logical row inside the recess
          const int glass_column = (x - left) / scale - 1;
          const int glass_columns = kLampWidth - 2;
          if (glass_row == 0 && glass_column >= 2 && glass_column < glass_columns - 2) {
            colour = colours.shine;
          } else if (glass_row == kLampHeight - 3 || glass_column == glass_columns - 1) {
            colour = colours.glass_shade;
          }
          break;
        }
      }
      image.setPixel(x, y, colour);
    }
  }
}

// Power symbol: a ring open at the top with a bar through the gap. Geometry is worked out at the
// output resolution so that the 2x ring is rounder, not just a magnified 1x ring.
bool IsPowerSymbolPixel(int x, int y, int scale) {
  const double centre_x = 17.0 * scale;
  const double centre_y = 15.0 * scale;
  const double sample_x = x + 0.5;
  const double sample_y = y + 0.5;

  const double bar_half_width = 1.0 * scale;
  const double bar_top = 4.0 * scale;
  if (std::abs(sample_x - centre_x) < bar_half_width && sample_y >= bar_top &&
      sample_y < centre_y) {
    return true;
  }

  // The ring is the rim of a disc: pixels a few row or column steps from outside it. Counting
  // steps that way, not straight-line distance, keeps the stroke even with no lumps.
  const double outer_radius = 8.0 * scale;
  auto in_disc = [&](int px, int py) {
    return std::hypot(px + 0.5 - centre_x, py + 0.5 - centre_y) <= outer_radius;
  };
  if (!in_disc(x, y)) {
    return false;
  }
  const int stroke = 2 * scale;
  bool near_rim = false;
  for (int dy = -stroke; dy <= stroke && !near_rim; ++dy) {
    for (int dx = -stroke; dx <= stroke && !near_rim; ++dx) {
      near_rim = std::abs(dx) + std::abs(dy) <= stroke && !in_disc(x + dx, y + dy);
    }
  }
  if (!near_rim) {
    return false;
  }
  constexpr double kGapHalfAngle = 38.0 * std::numbers::pi / 180.0;
  const double angle_from_top = std::atan2(std::abs(sample_x - centre_x), centre_y - sample_y);
  return angle_from_top > kGapHalfAngle;
}

void DrawPowerSymbol(QImage& image, const SymbolColours& colours, int scale) {
  // The drop shadow falls where the symbol is not, one logical pixel down and to the right.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (IsPowerSymbolPixel(x, y, scale)) {
        // A one-pixel shine needs the finer grid of the 2x picture; at 1x it would cover half
        // the stroke and read as noise.
        const bool upper_left_edge = scale > 1 && (!IsPowerSymbolPixel(x - 1, y, scale) ||
                                                   !IsPowerSymbolPixel(x, y - 1, scale));
        image.setPixel(x, y, upper_left_edge ? colours.shine : colours.ink);
      } else if (IsPowerSymbolPixel(x - scale, y - scale, scale)) {
        image.setPixel(x, y, colours.drop_shadow);
      }
    }
  }
}

}  // namespace

QImage DrawButton(ButtonLook look, int scale) {
  QImage image(kButtonWidth * scale, kButtonHeight * scale, QImage::Format_RGB32);
  switch (look) {
    case ButtonLook::kSlotDisabled:
      DrawFace(image, kPaleFace, scale);
      DrawLamp(image, kLampDisabled, scale);
      break;
    case ButtonLook::kSlotFree:
      DrawFace(image, kBlueFace, scale);
      DrawLamp(image, kLampOff, scale);
      break;
    case ButtonLook::kSlotSelected:
      DrawFace(image, kBlueFace, scale);
      DrawLamp(image, kLampOn, scale);
      break;
    case ButtonLook::kRemoteOff:
      DrawFace(image, kBlueFace, scale);
      DrawPowerSymbol(image, kSymbolOff, scale);
      break;
    case ButtonLook::kRemoteOn:
      DrawFace(image, kBlueFace, scale);
      DrawPowerSymbol(image, kSymbolOn, scale);
      break;
  }
  return image;
}

}  // namespace artwork

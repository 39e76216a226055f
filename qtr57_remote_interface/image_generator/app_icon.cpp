/*
 * Draws the application icon in one of five fixed sizes. DrawAppIcon looks up the layout for the
 * size and picks a renderer: one sample per pixel up to 48 pixels, averaged samples above. Both
 * renderers ask an IconPainter which ink covers a point, then ColourOf which colour that ink has
 * at that height and depth. Shapes and colours thus stay apart, and a new size needs just a
 * layout, with either a sprite or antenna measurements.
 */
#include "app_icon.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace artwork {

namespace {

// What covers a point, before any colour is chosen. kNone has two uses: outside the tile it means
// transparent, and as a foreground result it means that the tile shows.
enum class Ink {
  kNone,
  kOutline,
  kHighlight,
  kBody,
  kBodyShadow,
  kDropShadow,
  kMetalLight,
  kMetalDark,
  kWave,
  kLampRim,
  kLampGlass,
  kLampShine,
  kLampShade,
};

// Antenna, feed and lamps drawn pixel by pixel, for sizes where computed shapes would not land
// cleanly on the grid. '.' lets the tile show through.
Ink SpriteInk(char symbol) {
  switch (symbol) {
    case 'W':
      return Ink::kMetalLight;
    case 'g':
      return Ink::kMetalDark;
    case 'c':
      return Ink::kWave;
    case 'r':
      return Ink::kLampRim;
    case 'L':
      return Ink::kLampGlass;
    case 's':
      return Ink::kLampShine;
    case 'd':
      return Ink::kLampShade;
    // An unknown symbol is treated like '.', so a mistyped one shows up as a hole in the drawing.
    default:
      return Ink::kNone;
  }
}

using Sprite = std::vector<std::string_view>;

// One character per pixel, top row first. The lamps have no rim at this size, since they are just
// four pixels wide.
const Sprite kSprite16 = {
    "................",  //
    "................",  //
    "....c......c....",  //
    "...c...WW...c...",  //
    "...c...WW...c...",  //
    "...c...Wg...c...",  //
    "....c..Wg..c....",  //
    ".......Wg.......",  //
    "...WWWWWWWWWW...",  //
    "...Wg......Wg...",  //
    "..sssL....sssL..",  //
    "..LLLd....LLLd..",  //
    "..dddd....dddd..",  //
    "................",  //
    "................",  //
    "................",  //
};

// Both lamps are drawn alike, not mirrored, so that the light falls on each from the upper left.
// DrawAppIcon checks that there are 24 rows of 24 characters.
const Sprite kSprite24 = {
    "........................",  //
    "........................",  //
    ".....c............c.....",  //
    "....c...c......c...c....",  //
    "...c...c...WW...c...c...",  //
    "...c...c..WWWg..c...c...",  //
    "...c...c..WWgg..c...c...",  //
    "...c...c...gg...c...c...",  //
    "....c...c..Wg..c...c....",  //
    ".....c.....Wg.....c.....",  //
    "...........Wg...........",  //
    "...........Wg...........",  //
    "...........Wg...........",  //
    ".....WWWWWWWWWWWWWW.....",  //
    ".....gggggggggggggg.....",  //
    ".....Wg..........Wg.....",  //
    "...rrrrrr......rrrrrr...",  //
    "...rsssLr......rsssLr...",  //
    "...rLLLdr......rLLLdr...",  //
    "...rddddr......rddddr...",  //
    "...rrrrrr......rrrrrr...",  //
    "........................",  //
    "........................",  //
    "........................",  //
};

struct Wave {
  double radius;
  double thickness;  // measured across the row, so small sizes get one run of pixels per row
};

// Computed antenna for the larger sizes. Only the left half of the feed and lamps is given; the
// right half is its mirror image about the vertical centre line. Coordinates are pixel edges.
struct Antenna {
  // Also the centre of the waves and the upper end of the mast.
  double tip_centre_y;
  double tip_radius;
  double mast_half_width;
  std::vector<Wave> waves;
  // y grows downwards, so the parts follow each other as bus_top, bus_bottom, lamp_top,
  // lamp_bottom.
  double bus_top;
  double bus_bottom;
  double branch_left;  // the left branch drops from the bus to the lamp between these
  double branch_right;
  // At size 32 the left lamp spans 4 to 13, which puts the right one at 19 to 28.
  double lamp_left;
  double lamp_right;
  double lamp_top;
  double lamp_bottom;
  // Sets the width of the shine and shade on the glass as well, though these are at least one
  // pixel wide.
  double lamp_rim;
};

struct IconLayout {
  int size;
  // Must be no more than half the size, and no less than the outline, or the clamps in
  // InRoundedRect would get a lower bound above the upper one or a negative radius.
  double corner_radius;
  double outline;
  // How far from the inner edge the light and dark borders reach.
  double bevel;
  double drop_shadow;  // offset of the shadow cast by the antenna and lamps
  // When set, it replaces the computed antenna entirely.
  const Sprite* sprite;
  Antenna antenna;  // used when there is no sprite
};

const IconLayout& LayoutFor(int size) {
  // Built on the first call and kept until the program ends, so the reference returned stays valid
  // for any painter that holds it.
  static const std::vector<IconLayout> layouts = {
      {.size = 16,
       .corner_radius = 3.6,
       .outline = 1,
       .bevel = 1,
       .drop_shadow = 0,
       .sprite = &kSprite16,
       .antenna = {}},
      {.size = 24,
       .corner_radius = 5,
       .outline = 1,
       .bevel = 1,
       .drop_shadow = 1,
       .sprite = &kSprite24,
       .antenna = {}},
      {.size = 32,
       .corner_radius = 6.5,
       .outline = 1,
       .bevel = 1,
       .drop_shadow = 1,
       .sprite = nullptr,
       .antenna = {.tip_centre_y = 8,
                   .tip_radius = 2,
                   .mast_half_width = 1,
                   .waves = {{4.6, 1}, {8.2, 1}},
                   .bus_top = 18,
                   .bus_bottom = 20,
                   .branch_left = 7,
                   .branch_right = 10,
                   .lamp_left = 4,
                   .lamp_right = 13,
                   .lamp_top = 22,
                   .lamp_bottom = 28,
                   .lamp_rim = 1}},
      {.size = 48,
       .corner_radius = 9.5,
       .outline = 1,
       .bevel = 2,
       .drop_shadow = 1,
       .sprite = nullptr,
       .antenna = {.tip_centre_y = 12,
                   .tip_radius = 3.2,
                   .mast_half_width = 2,
                   .waves = {{7, 2}, {12, 2}},
                   .bus_top = 27,
                   .bus_bottom = 30,
                   .branch_left = 11,
                   .branch_right = 15,
                   .lamp_left = 6,
                   .lamp_right = 20,
                   .lamp_top = 33,
                   .lamp_bottom = 42,
                   .lamp_rim = 1}},
      {.size = 256,
       .corner_radius = 48,
       .outline = 5,
       .bevel = 8,
       .drop_shadow = 6,
       .sprite = nullptr,
       .antenna = {.tip_centre_y = 68,
                   .tip_radius = 17,
                   .mast_half_width = 8,
                   .waves = {{40, 12}, {66, 12}},
                   .bus_top = 144,
                   .bus_bottom = 160,
                   .branch_left = 56,
                   .branch_right = 80,
                   .lamp_left = 28,
                   .lamp_right = 108,
                   .lamp_top = 176,
                   .lamp_bottom = 226,
                   .lamp_rim = 6}},
  };
  for (const IconLayout& layout : layouts) {
    if (layout.size == size) {
      return layout;
    }
  }
  throw std::invalid_argument("no icon layout for this size");
}

bool InRoundedRect(double x, double y, double left, double top, double right, double bottom,
                   double radius) {
  if (x < left || x >= right || y < top || y >= bottom) {
    return false;
  }
  // Clamping finds the nearest point of the rectangle that the corner centres span. Along straight
  // edges the distance is then at most the radius, so only corners are cut. With size 16 and
  // radius 3.6, the pixel centre (0.5, 0.5) is 3.1 away in each direction: 19.22 exceeds 12.96, so
  // it is outside. At (1.5, 1.5) the sum is 8.82, inside.
  const double nearest_x = std::clamp(x, left + radius, right - radius);
  const double nearest_y = std::clamp(y, top + radius, bottom - radius);
  const double dx = x - nearest_x;
  const double dy = y - nearest_y;
  return dx * dx + dy * dy <= radius * radius;
}

// Left and top edges belong to the rectangle, right and bottom ones do not, so shapes that touch
// never claim the same point.
bool InRect(double x, double y, double left, double top, double right, double bottom) {
  return x >= left && x < right && y >= top && y < bottom;
}

// Answers for one point at a time and has no notion of pixels, so the caller decides how densely
// to sample. It keeps a reference to the layout, which must outlive it.
class IconPainter {
 public:
  explicit IconPainter(const IconLayout& layout) : layout_(layout) {}

  bool InTile(double x, double y) const {
    return InRoundedRect(x, y, 0, 0, layout_.size, layout_.size, layout_.corner_radius);
  }

  // The checks run from the outside in and the first match wins: outline, antenna and lamps,
  // bevel, shadow, body. Moving the shadow before the foreground would let a lamp's shadow fall on
  // the lamp itself.
  Ink InkAt(double x, double y) const {
    if (!InTile(x, y)) {
      return Ink::kNone;
    }
    const double inset = layout_.outline;
    const double far_edge = layout_.size - inset;
    // Shrinking the radius by the inset keeps both corner arcs on the same centre, so the outline
    // is equally wide all the way round.
    const double inner_radius = layout_.corner_radius - inset;
    auto in_inner = [&](double sample_x, double sample_y) {
      return InRoundedRect(sample_x, sample_y, inset, inset, far_edge, far_edge, inner_radius);
    };
    if (!in_inner(x, y)) {
      return Ink::kOutline;
    }
    if (const Ink foreground = ForegroundAt(x, y); foreground != Ink::kNone) {
      return foreground;
    }
    const double bevel = layout_.bevel;
    // A point is on the lit edge when a step of one bevel to the left or upwards leaves the inner
    // tile. At size 16 the point (1.5, 8.5) steps to 0.5, which is outside 1 to 15, and so becomes
    // a highlight.
    const bool light_edge = !in_inner(x - bevel, y) || !in_inner(x, y - bevel);
    const bool dark_edge = !in_inner(x + bevel, y) || !in_inner(x, y + bevel);
    // Where lit and dark edges meet, at the lower left and upper right, both tests hold and
    // neither wins; such points go on to the shadow and body.
    if (light_edge != dark_edge) {
      return light_edge ? Ink::kHighlight : Ink::kBodyShadow;
    }
    // Solid shapes cast a shadow; the radio waves are not objects and do not.
    const double drop = layout_.drop_shadow;
    if (drop > 0) {
      // Looks back towards the light: if something solid stands up and to the left by `drop`, this
      // point lies in its shadow.
      const Ink caster = ForegroundAt(x - drop, y - drop);
      if (caster != Ink::kNone && caster != Ink::kWave) {
        return Ink::kDropShadow;
      }
    }
    return Ink::kBody;
  }

 private:
  Ink ForegroundAt(double x, double y) const {
    if (layout_.sprite == nullptr) {
      return AntennaAt(x, y);
    }
    const Sprite& sprite = *layout_.sprite;
    // Negative values must be turned away before the casts below, because converting them to an
    // unsigned type is undefined.
    if (x < 0 || y < 0 || y >= static_cast<double>(sprite.size())) {
      return Ink::kNone;
    }
    const std::string_view row = sprite[static_cast<std::size_t>(y)];
    const auto column = static_cast<std::size_t>(x);
    return column < row.size() ? SpriteInk(row[column]) : Ink::kNone;
  }

  Ink AntennaAt(double x, double y) const {
    const Antenna& a = layout_.antenna;
    const double centre = layout_.size / 2.0;
    const bool right_half = x >= centre;
    // Folds the right half onto the left, so one set of measurements serves both. At size 32, x =
    // 20.5 becomes 11.5. Parts that are lit from one side still need `right_half` or the unfolded
    // x.
    const double folded_x = right_half ? layout_.size - x : x;

    if (InRect(folded_x, y, a.lamp_left, a.lamp_top, a.lamp_right, a.lamp_bottom)) {
      return LampAt(folded_x, y, right_half);
    }

    const double tip_dx = x - centre;
    const double tip_dy = y - a.tip_centre_y;
    // Tested before the mast, which begins at the tip's centre and would otherwise cut into the
    // lower half of the disc.
    if (std::hypot(tip_dx, tip_dy) <= a.tip_radius) {
      // Lit from the upper left like the tile: a lit disc shifted that way leaves a shaded
      // crescent.
      const double shift = 0.3 * a.tip_radius;
      const bool lit = std::hypot(tip_dx + shift, tip_dy + shift) <= 0.9 * a.tip_radius;
      return lit ? Ink::kMetalLight : Ink::kMetalDark;
    }
    // At size 32 the half width of 1 takes in the pixel centres 15.5 and 16.5: one light column
    // and one dark.
    if (std::abs(tip_dx) < a.mast_half_width && y >= a.tip_centre_y && y < a.bus_top) {
      return tip_dx < 0 ? Ink::kMetalLight : Ink::kMetalDark;
    }
    // The bus runs to the centre in folded coordinates, so the two halves join into one bar.
    if (InRect(folded_x, y, a.branch_left, a.bus_top, centre, a.bus_bottom)) {
      // A bus of one pixel or less stays light throughout. At size 32 it spans 18 to 20, so the
      // row at 18.5 is light and the one at 19.5 dark.
      const bool lower_half = a.bus_bottom - a.bus_top > 1 && y >= (a.bus_top + a.bus_bottom) / 2;
      return lower_half ? Ink::kMetalDark : Ink::kMetalLight;
    }
    if (InRect(folded_x, y, a.branch_left, a.bus_bottom, a.branch_right, a.lamp_top)) {
      const double middle = (a.branch_left + a.branch_right) / 2;
      // In the right half a smaller folded_x lies further right, so the comparison turns round and
      // both branches are dark on their right side.
      const bool shaded_side = right_half ? folded_x < middle : folded_x >= middle;
      return shaded_side ? Ink::kMetalDark : Ink::kMetalLight;
    }

    // Each wave is an arc of constant width per row: at small sizes that is exactly one run of
    // pixels per row, which keeps the arcs free of lumps.
    constexpr double kWaveHalfAngle = 40 * std::numbers::pi / 180;
    const double across = std::abs(tip_dx);
    // Both distances are absolute, so one test cuts the arcs to 40 degrees above and below the
    // horizontal, on both sides of the tip.
    if (std::atan2(std::abs(tip_dy), across) <= kWaveHalfAngle) {
      for (const Wave& wave : a.waves) {
        // Rows beyond the circle do not meet it, and the root below would be taken of a negative
        // number.
        if (std::abs(tip_dy) >= wave.radius) {
          continue;
        }
        const double arc_x = std::sqrt(wave.radius * wave.radius - tip_dy * tip_dy);
        // At size 32 the row at 8.5 is 0.5 below the tip, so for radius 4.6 arc_x is about 4.57.
        // Only the pixel centre 4.5 away is within half a pixel of it, giving one wave pixel on
        // each side.
        if (std::abs(across - arc_x) < wave.thickness / 2) {
          return Ink::kWave;
        }
      }
    }
    return Ink::kNone;
  }

  // Both lamps catch the light on their upper left, so the right one is not simply mirrored.
  Ink LampAt(double folded_x, double y, bool right_lamp) const {
    const Antenna& a = layout_.antenna;
    const double rim = a.lamp_rim;
    if (!InRect(folded_x, y, a.lamp_left + rim, a.lamp_top + rim, a.lamp_right - rim,
                a.lamp_bottom - rim)) {
      return Ink::kLampRim;
    }
    // Unfolds the coordinate again, since light and shade depend on the true left and right.
    const double x = right_lamp ? layout_.size - folded_x : folded_x;
    const double glass_right = right_lamp ? layout_.size - a.lamp_left - rim : a.lamp_right - rim;
    const double glass_top = a.lamp_top + rim;
    const double glass_bottom = a.lamp_bottom - rim;
    const double band = std::max(1.0, rim);
    // Shine stops one band short of the right edge, which leaves the upper right corner to the
    // shade. For the left lamp at size 32 the glass spans x 5 to 12 and y 23 to 27: shine covers y
    // below 24 with x below 11, and shade begins at y 26 or x 11.
    if (y < glass_top + band && x < glass_right - band) {
      return Ink::kLampShine;
    }
    if (y >= glass_bottom - band || x >= glass_right - band) {
      return Ink::kLampShade;
    }
    return Ink::kLampGlass;
  }

  const IconLayout& layout_;
};

// A weight of 0 gives `from` and 1 gives `to`; the result is opaque. Halfway from kBodyTop to
// kBodyBottom, red goes from 70 to 28 and lands on 49.
QRgb Mix(QRgb from, QRgb to, double weight) {
  auto channel = [weight](int a, int b) {
    return static_cast<int>(std::lround(a + (b - a) * weight));
  };
  return qRgb(channel(qRed(from), qRed(to)), channel(qGreen(from), qGreen(to)),
              channel(qBlue(from), qBlue(to)));
}

constexpr QRgb kBodyTop = qRgb(0x46, 0x86, 0xE0);
constexpr QRgb kBodyBottom = qRgb(0x1C, 0x48, 0x98);
constexpr QRgb kBodyFlat = qRgb(0x2C, 0x64, 0xBE);
constexpr QRgb kBodyShadow = qRgb(0x13, 0x33, 0x70);

// `y` and `size` matter only for the body's gradient. Each ink but kNone comes out opaque; partial
// alpha is added by the renderers.
QRgb ColourOf(Ink ink, double y, int size, IconDepth depth) {
  const bool flat = depth == IconDepth::kPalette16;
  switch (ink) {
    case Ink::kNone:
      return qRgba(0, 0, 0, 0);
    case Ink::kOutline:
      return qRgb(0x0B, 0x1C, 0x3A);
    case Ink::kHighlight:
      return qRgb(0x8C, 0xB8, 0xF2);
    case Ink::kBody: {
      if (flat) {
        return kBodyFlat;
      }
      // Palette images step the gradient once per row so that it stays crisp.
      const double row = depth == IconDepth::kPalette256 ? std::floor(y) + 0.5 : y;
      // At size 32 the ninth row has its centre at 8.5, so the weight is about 0.27 and red comes
      // to 59.
      return Mix(kBodyTop, kBodyBottom, std::clamp(row / size, 0.0, 1.0));
    }
    case Ink::kBodyShadow:
      return kBodyShadow;
    case Ink::kDropShadow:
      // Sixteen colours leave no room for a separate shade.
      return flat ? kBodyShadow : qRgb(0x18, 0x3E, 0x84);
    case Ink::kMetalLight:
      return qRgb(0xF4, 0xF7, 0xFB);
    case Ink::kMetalDark:
      return qRgb(0xA8, 0xB6, 0xC8);
    case Ink::kWave:
      return qRgb(0xA8, 0xE4, 0xFF);
    case Ink::kLampRim:
      return qRgb(0x06, 0x2A, 0x10);
    case Ink::kLampGlass:
      return qRgb(0x34, 0xE8, 0x4A);
    case Ink::kLampShine:
      return qRgb(0xC4, 0xFF, 0xBC);
    case Ink::kLampShade:
      return qRgb(0x1C, 0xA8, 0x32);
  }
  // Each Ink is handled above; this gives the function a result for a value outside the
  // enumeration.
  return qRgba(0, 0, 0, 0);
}

// Small sizes: one sample at the pixel centre decides the colour, so edges stay hard. In true
// colour only the tile's outer edge is smoothed, through the alpha channel.
QImage DrawPixelIcon(const IconLayout& layout, IconDepth depth) {
  const IconPainter painter(layout);
  // The format keeps colour and alpha separate, not premultiplied, so the alpha set below leaves
  // the colour as it is.
  QImage image(layout.size, layout.size, QImage::Format_ARGB32);
  constexpr int kEdgeSamples = 4;
  for (int y = 0; y < layout.size; ++y) {
    for (int x = 0; x < layout.size; ++x) {
      const double centre_x = x + 0.5;
      const double centre_y = y + 0.5;
      // The ink comes from the centre alone, also in true colour; the samples below only count how
      // much of the pixel the tile covers.
      const Ink ink = painter.InkAt(centre_x, centre_y);
      QRgb colour = ColourOf(ink, centre_y, layout.size, depth);
      if (depth == IconDepth::kTrueColour) {
        int covered = 0;
        for (int sy = 0; sy < kEdgeSamples; ++sy) {
          for (int sx = 0; sx < kEdgeSamples; ++sx) {
            const double sample_x = x + (sx + 0.5) / kEdgeSamples;
            const double sample_y = y + (sy + 0.5) / kEdgeSamples;
            covered += painter.InTile(sample_x, sample_y) ? 1 : 0;
          }
        }
        if (covered > 0) {
          const QRgb opaque =
              ink == Ink::kNone ? ColourOf(Ink::kOutline, centre_y, layout.size, depth) : colour;
          colour = qRgba(qRed(opaque), qGreen(opaque), qBlue(opaque),
                         covered * 255 / (kEdgeSamples * kEdgeSamples));
        }
      }
      image.setPixel(x, y, colour);
    }
  }
  return image;
}

// Large size: each pixel averages a grid of samples, as a vector drawing would.
QImage DrawSmoothIcon(const IconLayout& layout) {
  const IconPainter painter(layout);
  QImage image(layout.size, layout.size, QImage::Format_ARGB32);
  constexpr int kSamples = 4;
  for (int y = 0; y < layout.size; ++y) {
    for (int x = 0; x < layout.size; ++x) {
      int covered = 0;
      int red = 0;
      int green = 0;
      int blue = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double sample_x = x + (sx + 0.5) / kSamples;
          const double sample_y = y + (sy + 0.5) / kSamples;
          const Ink ink = painter.InkAt(sample_x, sample_y);
          // Samples outside the tile add no colour; they count only through the lower alpha.
          if (ink == Ink::kNone) {
            continue;
          }
          const QRgb colour = ColourOf(ink, sample_y, layout.size, IconDepth::kTrueColour);
          ++covered;
          red += qRed(colour);
          green += qGreen(colour);
          blue += qBlue(colour);
        }
      }
      image.setPixel(x, y,
                     covered == 0 ? qRgba(0, 0, 0, 0)
                                  : qRgba(red / covered, green / covered, blue / covered,
                                          covered * 255 / (kSamples * kSamples)));
    }
  }
  return image;
}

}  // namespace

// Throws std::invalid_argument for a size without a layout, or for a large icon in a palette
// depth. The result is ARGB32 at each depth, so reducing it to a palette is left to the caller.
QImage DrawAppIcon(int size, IconDepth depth) {
  const IconLayout& layout = LayoutFor(size);
  if (layout.sprite != nullptr) {
    const Sprite& sprite = *layout.sprite;
    // ForegroundAt treats missing rows or columns as empty, so without this check a sprite with a
    // short row would be drawn with a gap and no error.
    const bool square =
        std::ssize(sprite) == size && std::ranges::all_of(sprite, [size](std::string_view row) {
          return std::ssize(row) == size;
        });
    if (!square) {
      throw std::logic_error("icon sprite does not match its size");
    }
  }
  // Of the sizes in the table, only 256 gets here.
  if (size > 48) {
    if (depth != IconDepth::kTrueColour) {
      throw std::invalid_argument("large icons exist in true colour only");
    }
    return DrawSmoothIcon(layout);
  }
  return DrawPixelIcon(layout, depth);
}

}  // namespace artwork

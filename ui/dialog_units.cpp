/*
 * Reduces a font to an average character width and a height, then converts dialog units to pixels
 * in integer arithmetic, rounding each coordinate and each size on its own.
 */
#include "ui/dialog_units.h"

#include <QFontMetrics>
#include <QString>

namespace ui {

namespace {

// Rounds units * base / divisor to the nearest pixel.
int Scale(int units, int base, int divisor) {
  // Widened before multiplying, so a large product does not overflow int.
  const long long product = static_cast<long long>(units) * base;
  // Half the divisor, with the product's sign, rounds halves away from zero: 3 * 6 / 4 gives (18 +
  // 2) / 4 = 5, and -3 gives -5.
  const long long half = product >= 0 ? divisor / 2 : -(divisor / 2);
  return static_cast<int>((product + half) / divisor);
}

}  // namespace

DialogUnits::DialogUnits(int averageCharWidth, int charHeight)
    : m_averageCharWidth(averageCharWidth), m_charHeight(charHeight) {}

DialogUnits DialogUnits::ForFont(const QFont& font) {
  // The average width is taken over the 52 Latin letters, as dialog managers measure it.
  static const QString letters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const QFontMetrics metrics(font);
  const int lettersWidth = metrics.horizontalAdvance(letters);
  // Rounds the average: 400 pixels give 400 / 26 = 15, then (15 + 1) / 2 = 8.
  const int averageWidth = (lettersWidth / 26 + 1) / 2;
  return DialogUnits(averageWidth, metrics.height());
}

int DialogUnits::ToPixelsX(int units) const {
  return Scale(units, m_averageCharWidth, 4);
}

int DialogUnits::ToPixelsY(int units) const {
  return Scale(units, m_charHeight, 8);
}

QRect DialogUnits::ToPixels(int x, int y, int width, int height) const {
  return QRect(ToPixelsX(x), ToPixelsY(y), ToPixelsX(width), ToPixelsY(height));
}

QSize DialogUnits::ToPixels(int width, int height) const {
  return QSize(ToPixelsX(width), ToPixelsY(height));
}

}  // namespace ui

#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace ui {

// Converts dialog units to pixels the way dialog templates do, so a layout keeps its
// proportions on any font and screen: a horizontal unit is a quarter of the font's average
// character width, a vertical unit an eighth of its character height.
class DialogUnits {
 public:
  DialogUnits(int averageCharWidth, int charHeight);
  static DialogUnits ForFont(const QFont& font);

  int ToPixelsX(int units) const;
  int ToPixelsY(int units) const;
  QRect ToPixels(int x, int y, int width, int height) const;
  QSize ToPixels(int width, int height) const;

 private:
  int m_averageCharWidth;
  int m_charHeight;
};

}  // namespace ui

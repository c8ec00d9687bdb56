// Dialog units: the window's layout is given in units of the dialog font,
// a quarter of its average character width across and an eighth of its
// height down, so it scales with the font.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace nalvex::app {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int X(int du) const;
  int Y(int du) const;
  QRect Rect(int x, int y, int width, int height) const { return {X(x), Y(y), X(width), Y(height)}; }
  QSize Size(int width, int height) const { return {X(width), Y(height)}; }

  int avgCharWidth() const { return avgCharWidth_; }
  int charHeight() const { return charHeight_; }

 private:
  int avgCharWidth_;
  int charHeight_;
};

// The font every window of the program uses: a face that shows Chinese,
// at the size of the classic dialog font.
QFont DialogFont();

}  // namespace nalvex::app

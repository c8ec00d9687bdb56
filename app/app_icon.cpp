#include "app/app_icon.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace nalvex::app {

// A magnifying glass over a blue card, drawn without any font so that it
// looks the same everywhere. An image, not a pixmap, so that the build can
// draw the installed icon files without a display.
QImage DrawAppIcon(int size) {
  QImage pm(size, size, QImage::Format_ARGB32_Premultiplied);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1f, 0x6f, 0xc5));
  p.drawRoundedRect(QRectF(0.04 * s, 0.04 * s, 0.92 * s, 0.92 * s), 0.18 * s, 0.18 * s);
  QPen lens(Qt::white, 0.09 * s);
  lens.setCapStyle(Qt::RoundCap);
  p.setPen(lens);
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(0.2 * s, 0.2 * s, 0.4 * s, 0.4 * s));
  QPen handle(Qt::white, 0.13 * s);
  handle.setCapStyle(Qt::RoundCap);
  p.setPen(handle);
  p.drawLine(QPointF(0.56 * s, 0.56 * s), QPointF(0.78 * s, 0.78 * s));
  p.end();
  return pm;
}

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(DrawAppIcon(size)));
  return icon;
}

}  // namespace nalvex::app

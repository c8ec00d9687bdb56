// The program's icon (window, tray, about box).
#pragma once

#include <QIcon>
#include <QImage>

namespace nalvex::app {

QIcon AppIcon();
// The icon drawn at size x size pixels; needs no application object
// (nalvex-icon writes the installed icon files with it).
QImage DrawAppIcon(int size);

}  // namespace nalvex::app

// The program's icon (window, tray, about box).
#pragma once

#include <QIcon>

namespace nalvex::app {

QIcon AppIcon();

}  // namespace nalvex::app

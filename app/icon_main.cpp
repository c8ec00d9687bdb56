// nalvex-icon: writes the program's icon as PNG files for installation,
//   nalvex-icon OUTDIR SIZE...
// one OUTDIR/<SIZE>x<SIZE>/apps/nalvex.png per size (the hicolor layout).
#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "app/app_icon.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: nalvex-icon OUTDIR SIZE...\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0 || size > 1024) {
      std::fprintf(stderr, "nalvex-icon: bad size %s\n", argv[i]);
      return 2;
    }
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
    const QString file = dir + QStringLiteral("/nalvex.png");
    if (!QDir().mkpath(dir) || !nalvex::app::DrawAppIcon(size).save(file, "PNG")) {
      std::fprintf(stderr, "nalvex-icon: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}

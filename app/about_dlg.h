// The about box: the program's icon, its name and the version of this build,
// where its store lives, and OK.
#pragma once

#include <QDialog>

namespace nalvex::app {

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  // storePath: the data.mdb the window stores into, as the file system
  // spells it; shown (elided in the middle when long, whole as tool tip and
  // selectable) under the name.
  explicit CAboutDlg(const QString& storePath, QWidget* parent = nullptr);
};

}  // namespace nalvex::app

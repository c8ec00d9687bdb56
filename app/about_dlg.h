// The about box: the program's icon, its name and version, and OK.
#pragma once

#include <QDialog>

namespace nalvex::app {

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace nalvex::app

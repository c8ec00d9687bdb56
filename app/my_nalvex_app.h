// The application object: starts the main window and runs until it ends.
#pragma once

#include <QApplication>

namespace nalvex::app {

class CMyNalvexApp : public QApplication {
  Q_OBJECT

 public:
  CMyNalvexApp(int& argc, char** argv);
  // Shows the main window and runs until it is closed (close box, Escape,
  // or the tray menu's exit command); returns the process's exit code.
  int InitInstance();
};

}  // namespace nalvex::app

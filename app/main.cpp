// nalvex: the desktop window.
#include "app/my_nalvex_app.h"

int main(int argc, char** argv) {
  nalvex::app::CMyNalvexApp app(argc, argv);
  return app.InitInstance();
}

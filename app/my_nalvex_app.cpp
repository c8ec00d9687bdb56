#include "app/my_nalvex_app.h"

#include "app/app_icon.h"
#include "app/dialog_units.h"
#include "app/my_nalvex_dlg.h"

namespace nalvex::app {

CMyNalvexApp::CMyNalvexApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Nalvex"));
  setApplicationVersion(QStringLiteral("1.0"));
  setOrganizationName(QStringLiteral("Nalvex"));
}

int CMyNalvexApp::InitInstance() {
  setWindowIcon(AppIcon());
  setFont(DialogFont());
  // The window hides into the tray while a search runs; only its end ends
  // the program.
  setQuitOnLastWindowClosed(false);
  CMyNalvexDlg dialog;
  connect(&dialog, &QDialog::finished, this, &QCoreApplication::quit, Qt::QueuedConnection);
  dialog.show();
  return exec();
}

}  // namespace nalvex::app

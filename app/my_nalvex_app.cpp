#include "app/my_nalvex_app.h"

#include "app/app_icon.h"
#include "app/dialog_units.h"
#include "app/my_nalvex_dlg.h"
#include "core/version.h"
#include "datadir/data_folder.h"

namespace nalvex::app {

CMyNalvexApp::CMyNalvexApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Nalvex"));
  setApplicationVersion(QString::fromLatin1(kVersion));
  setOrganizationName(QStringLiteral("Nalvex"));
}

int CMyNalvexApp::InitInstance() {
  setWindowIcon(AppIcon());
  setFont(DialogFont());
  // The window hides into the tray while a search runs; only its end ends
  // the program.
  setQuitOnLastWindowClosed(false);
  // The store and the region catalogue from the data folder; a store that
  // cannot be made shows as the window's database problem.
  const DataFolder data = CurrentDataFolder();
  PrepareDataFolder(data);
  DialogOptions options;
  options.settings = ProgramSettings::FromEnvironment();
  options.settings->dataDir = data.RegionFolder();
  options.settings->databaseFile = data.store;
  CMyNalvexDlg dialog(std::move(options));
  connect(&dialog, &QDialog::finished, this, &QCoreApplication::quit, Qt::QueuedConnection);
  dialog.show();
  return exec();
}

}  // namespace nalvex::app

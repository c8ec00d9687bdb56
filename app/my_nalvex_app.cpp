#include "app/my_nalvex_app.h"

#include "app/app_icon.h"
#include "app/dialog_units.h"
#include "app/my_nalvex_dlg.h"
#include "app/qt_translations.h"
#include "app/store_setting.h"
#include "core/version.h"
#include "datadir/data_folder.h"

#include <QInputDialog>
#include <QSettings>

namespace nalvex::app {

CMyNalvexApp::CMyNalvexApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Nalvex"));
  setApplicationVersion(QString::fromLatin1(kVersion));
  setOrganizationName(QStringLiteral("Nalvex"));
}

int CMyNalvexApp::InitInstance() {
  // Qt's own buttons and dialogs in Chinese, like the rest of the window.
  InstallQtTranslations(*this);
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
  // A team store chosen in "数据库设置": its password from libpq's own
  // sources (PGPASSWORD, ~/.pgpass) or asked now, kept for this run only.
  QSettings programSettings;
  options.storeName = StoreNameAtStart(LoadStoreChoice(programSettings), [](const QString& prompt) {
    bool ok = false;
    const QString password = QInputDialog::getText(nullptr, QStringLiteral("数据库密码"), prompt,
                                                   QLineEdit::Password, QString(), &ok);
    return ok ? password : QString();
  });
  CMyNalvexDlg dialog(std::move(options));
  connect(&dialog, &QDialog::finished, this, &QCoreApplication::quit, Qt::QueuedConnection);
  dialog.show();
  return exec();
}

}  // namespace nalvex::app

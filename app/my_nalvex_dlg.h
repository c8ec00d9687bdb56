// The main window: keyword, province and city, the start/stop and
// pause/resume buttons, the result list with its running count, the export
// button and the maker's advertising buttons. All search logic sits in the
// engine; the window hands it its controls and forwards the user's commands.
//
// Minimising hides the window into the tray (where the desktop has one);
// a left click on the icon or its "还原" item brings it back, "退出程序"
// ends the program. A right click on the window offers the about box.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/control_adapters.h"
#include "engine/controls.h"
#include "engine/search_engine.h"
#include "engine/settings.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QSystemTrayIcon;
class QUrl;

namespace nalvex::app {

// What the window takes from outside. Every hook left empty gets the
// ordinary behaviour noted beside it; tests fill them in to answer dialogs
// without a user.
struct DialogOptions {
  // The engine's settings; unset: Settings::FromEnvironment(), so add.dat
  // and data.mdb are found beside the executable.
  std::optional<Settings> settings;
  // Shows a message with the program's name as caption and an OK button
  // (a modal message box).
  std::function<void(const QString& text)> messageBox;
  // Asks where to export; an empty result means cancelled (the save dialog).
  std::function<QString()> chooseExportFile;
  // Opens the maker's web page (the desktop's browser).
  std::function<void(const QUrl& url)> openUrl;
  // Whether the desktop has a tray to hide into
  // (QSystemTrayIcon::isSystemTrayAvailable).
  std::function<bool()> trayAvailable;
};

class CMyNalvexDlg : public QDialog, public IDialogWindow {
  Q_OBJECT

 public:
  // Control ids, kept as the widgets' object names.
  enum ControlId {
    IDC_START = 1000,
    IDC_PAUSE = 1001,
    IDC_PROVINCE = 1002,
    IDC_CITY = 1003,
    IDC_LIST = 1004,
    IDC_KEYWORD = 1005,
    IDC_COUNT = 1006,
    IDC_EXPORT = 1007,
    IDC_AD_SMS = 1008,
    IDC_AD_HOTLINE = 1009,
    IDC_AD_MORE = 1011,
  };

  explicit CMyNalvexDlg(DialogOptions options = {}, QWidget* parent = nullptr);
  ~CMyNalvexDlg() override;

  // IDialogWindow
  std::string KeywordText() override;
  void MessageBox(const std::string& text) override;
  void PostRecordAdded() override;

  CSearchEngine* Engine() const { return engine; }
  int RecordCount() const { return recordCount; }
  // The tray icon, once the window has gone to the tray; null before.
  QSystemTrayIcon* TrayIcon() const { return trayIcon; }
  QAction* AboutAction() const { return aboutAction; }

  // Handlers of the window's controls and notifications.
  void OnStartClicked();
  void OnPauseClicked();
  void OnProvinceChanged();
  void OnExportClicked();
  void OnAdClicked();
  void OnRecordAdded();
  void OnAbout();
  void GoToTray();
  void RestoreFromTray();
  void ExitFromTray();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void OnInitDialog();
  void SetupResultList();
  void OnDestroy();
  void ShowMessage(const QString& text);
  void SetCountLabel();

  DialogOptions options;
  Settings settings;
  QIcon appIcon;
  QSystemTrayIcon* trayIcon = nullptr;
  QMenu* trayMenu = nullptr;
  QAction* aboutAction = nullptr;
  CSearchEngine* engine = nullptr;
  QComboBox* provinceCombo = nullptr;
  QComboBox* cityCombo = nullptr;
  QPushButton* pauseButton = nullptr;
  QPushButton* startButton = nullptr;
  QTreeWidget* listView = nullptr;
  QLineEdit* keywordEdit = nullptr;
  QLabel* countLabel = nullptr;
  int recordCount = 0;
  // Set when the engine could not open its database; shown once the
  // window is up.
  QString databaseProblem;
  bool databaseProblemShown = false;
  std::unique_ptr<CButtonAdapter> startAdapter;
  std::unique_ptr<CButtonAdapter> pauseAdapter;
  std::unique_ptr<CListAdapter> listAdapter;
  std::unique_ptr<CComboAdapter> provinceAdapter;
  std::unique_ptr<CComboAdapter> cityAdapter;
};

}  // namespace nalvex::app

// Qt's own texts in Chinese: the buttons of message boxes (是/否), the file
// dialogs and the context menus of edit boxes come from Qt's translations
// (qtbase_zh_CN.qm, Debian package qt6-translations-l10n).
#pragma once

#include <QLocale>

class QCoreApplication;

namespace nalvex::app {

// Installs Qt's Chinese translation on app: traditional Chinese for a
// Taiwan, Hong Kong or Macao locale, else simplified (the window's own
// texts are Chinese whatever the locale). false when no translation file
// could be loaded (Qt's texts then stay English).
bool InstallQtTranslations(QCoreApplication& app, const QLocale& locale = QLocale::system());

}  // namespace nalvex::app

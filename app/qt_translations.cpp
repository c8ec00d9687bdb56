#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace nalvex::app {

bool InstallQtTranslations(QCoreApplication& app, const QLocale& locale) {
  const bool traditional = locale.language() == QLocale::Chinese &&
                           (locale.script() == QLocale::TraditionalChineseScript ||
                            locale.territory() == QLocale::Taiwan || locale.territory() == QLocale::HongKong ||
                            locale.territory() == QLocale::Macao);
  const QString name = traditional ? QStringLiteral("qtbase_zh_TW") : QStringLiteral("qtbase_zh_CN");
  auto* translator = new QTranslator(&app);
  if (!translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  app.installTranslator(translator);
  return true;
}

}  // namespace nalvex::app

/*
 * Works out where the next save dialog opens and what name it offers, and keeps two choices in the
 * settings. RememberExportFolder stores the folder that ExportFolder reads back, so both must use
 * one key, as the only-new pair does.
 */
#include "app/export_place.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace nalvex::app {

namespace {
const QString kFolderKey = QStringLiteral("export/lastFolder");
const QString kOnlyNewKey = QStringLiteral("export/onlyNew");
}  // namespace

QString ExportFolder(QSettings& kept, const ProgramSettings& settings) {
  const QString last = kept.value(kFolderKey).toString();
  // A folder since removed (a USB stick taken out) is no start.
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  // With no usable folder kept, the database's own folder comes next, then the home folder when
  // the database path is empty.
  const std::string db = DatabasePath(settings);
  if (!db.empty()) return QFileInfo(QFile::decodeName(QByteArray::fromStdString(db))).absolutePath();
  return QDir::homePath();
}

// The name a/b with 2027-01-03 and xlsx gives a_b-2027-01-03.xlsx; a blank name becomes 记录.
// Control characters are replaced as well.
QString SuggestedExportName(const QString& what, const QString& extension, QDate day) {
  QString name = what.trimmed().isEmpty() ? QStringLiteral("记录") : what.trimmed();
  for (QChar& c : name)
    if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20) c = u'_';
  return name + u'-' + day.toString(QStringLiteral("yyyy-MM-dd")) + u'.' + extension;
}

QString ExportStartPath(QSettings& kept, const ProgramSettings& settings, const QString& what,
                        const QString& extension) {
  return QDir(ExportFolder(kept, settings)).filePath(SuggestedExportName(what, extension));
}

void RememberExportFolder(QSettings& kept, const QString& file) {
  if (file.isEmpty()) return;
  kept.setValue(kFolderKey, QFileInfo(file).absolutePath());
  // Written out at once, so the folder is kept even if the program does not close normally.
  kept.sync();
}

bool LoadOnlyNewChoice(QSettings& kept) { return kept.value(kOnlyNewKey, false).toBool(); }

void SaveOnlyNewChoice(QSettings& kept, bool onlyNew) {
  kept.setValue(kOnlyNewKey, onlyNew);
  kept.sync();
}

}  // namespace nalvex::app

// Where the window's save dialogs open and what they offer: the folder the
// last export went to (kept in the program's settings), else the data
// folder (where data.mdb is), and a name made of what is exported and the
// day, with the format's extension. The export dialog's "只导出新记录" is
// kept there too, as it was last chosen.
#pragma once

#include <QDate>
#include <QString>

#include "datadir/program_settings.h"

class QSettings;

namespace nalvex::app {

// The folder a save dialog opens in: the last export's folder while it
// exists, else the data folder of settings.
QString ExportFolder(QSettings& kept, const ProgramSettings& settings);
// "阀门任务-2027-01-03.xlsx": what (a job's name, "记录", ...) with the day;
// characters a file name cannot hold (/ \ : * ? " < > |) become '_'.
QString SuggestedExportName(const QString& what, const QString& extension, QDate day = QDate::currentDate());
// ExportFolder joined with SuggestedExportName.
QString ExportStartPath(QSettings& kept, const ProgramSettings& settings, const QString& what,
                        const QString& extension);
// After an export to file: its folder is the next dialog's.
void RememberExportFolder(QSettings& kept, const QString& file);

bool LoadOnlyNewChoice(QSettings& kept);
void SaveOnlyNewChoice(QSettings& kept, bool onlyNew);

}  // namespace nalvex::app

// nalvex-screenshot: opens the real window, runs a search in it and saves a
// picture of the window once enough records have arrived (for the README).
//
//   nalvex-screenshot --out FILE.png [--data-dir DIR] [--keyword TEXT]
//                     [--province NAME] [--records N] [--timeout-s S]
//                     [--jobs-out FILE.png --new-job-out FILE.png]
//                     [--max-rate N]
//
// With --jobs-out the search is a job made in the job manager's new-job
// dialog (the keyword and 水泵, in two cities of the province, at most
// --max-rate fetches a minute, so that the window shows its pace line),
// pictured as it is filled in (--new-job-out); the job manager is pictured
// beside the window while the job runs. The program's settings (the pace
// kept) go to nalvex.ini in the data folder, never the user's.
//
// The directory is the one the environment names (NALVEX_SEARCH_BASE,
// NALVEX_COMPANY_HOST), as for the window itself; --data-dir replaces the
// executable's folder as the home of add.dat and data.mdb.
#include <QComboBox>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <cstdio>

#include <QPlainTextEdit>
#include <QSpinBox>

#include "app/job_manager_dlg.h"
#include "app/my_nalvex_app.h"
#include "app/my_nalvex_dlg.h"
#include "app/new_job_dlg.h"

namespace {

bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!cond()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
  return true;
}

bool Grab(QWidget& w, const QString& path) {
  if (!WaitFor([&] { return w.windowHandle() != nullptr && w.windowHandle()->isExposed(); }, 10000)) return false;
  WaitFor([] { return false; }, 300);  // let it paint
  return w.screen()->grabWindow(w.winId()).save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  nalvex::app::CMyNalvexApp app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption out("out", "PNG file to write.", "file");
  const QCommandLineOption dataDir("data-dir", "Folder of add.dat and data.mdb.", "dir");
  const QCommandLineOption keyword("keyword", "Keyword to search for.", "text", QStringLiteral("阀门"));
  const QCommandLineOption province("province", "Province to choose.", "name");
  const QCommandLineOption records("records", "Records to wait for.", "n", "20");
  const QCommandLineOption timeout("timeout-s", "Seconds to wait for them.", "s", "60");
  const QCommandLineOption jobsOut("jobs-out", "PNG file of the job manager.", "file");
  const QCommandLineOption newJobOut("new-job-out", "PNG file of the new-job dialog.", "file");
  const QCommandLineOption maxRate("max-rate", "The new job's ceiling, fetches a minute.", "n", "300");
  parser.addOptions({out, dataDir, keyword, province, records, timeout, jobsOut, newJobOut, maxRate});
  parser.process(app);
  if (!parser.isSet(out)) {
    std::fprintf(stderr, "nalvex-screenshot: --out is required\n");
    return 2;
  }

  nalvex::ProgramSettings settings = nalvex::ProgramSettings::FromEnvironment();
  if (parser.isSet(dataDir)) settings.dataDir = parser.value(dataDir).toStdString() + "/";
  nalvex::app::DialogOptions options;
  options.settings = settings;
  options.messageBox = [](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); };
  if (parser.isSet(dataDir)) options.settingsFile = parser.value(dataDir) + QStringLiteral("/nalvex.ini");
  // The new-job dialog, filled in as a user would and pictured before it
  // starts the job.
  bool newJobSaved = true;
  options.runDialog = [&](QDialog& d) {
    auto* dialog = dynamic_cast<nalvex::app::CNewJobDlg*>(&d);
    if (dialog == nullptr) return int(QDialog::Rejected);
    dialog->findChild<QPlainTextEdit*>(QStringLiteral("keywords"))
        ->setPlainText(parser.value(keyword) + QStringLiteral("\n水泵"));
    const QString p = parser.isSet(province) ? parser.value(province) : QStringLiteral("江苏");
    dialog->Tick(p, QStringLiteral("南京"));
    dialog->Tick(p, QStringLiteral("苏州"));
    dialog->findChild<QSpinBox*>(QStringLiteral("maxRate"))->setValue(parser.value(maxRate).toInt());
    dialog->show();
    if (parser.isSet(newJobOut)) newJobSaved = Grab(*dialog, parser.value(newJobOut));
    dialog->accept();
    return dialog->result();
  };

  nalvex::app::CMyNalvexDlg dialog(std::move(options));
  dialog.show();
  if (!WaitFor([&] { return dialog.windowHandle() != nullptr && dialog.windowHandle()->isExposed(); },
               10000)) {
    std::fprintf(stderr, "nalvex-screenshot: the window was not shown\n");
    return 1;
  }
  nalvex::app::CJobManagerDlg* manager = nullptr;
  if (parser.isSet(jobsOut)) {
    dialog.OnJobsClicked();
    manager = dialog.JobManager();
    manager->OnNewJob();
    // Out of the window's picture until its own is taken.
    manager->hide();
  } else if (parser.isSet(province)) {
    auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("1002"));
    const int i = combo->findText(parser.value(province));
    if (i < 0) {
      std::fprintf(stderr, "nalvex-screenshot: no province %s\n", qPrintable(parser.value(province)));
      return 1;
    }
    combo->setCurrentIndex(i);
    emit combo->activated(i);
  }
  if (manager == nullptr) {
    dialog.findChild<QLineEdit*>(QStringLiteral("1005"))->setText(parser.value(keyword));
    dialog.findChild<QPushButton*>(QStringLiteral("1000"))->click();
  }

  const int wanted = parser.value(records).toInt();
  const bool enough =
      WaitFor([&] { return dialog.RecordCount() >= wanted; }, parser.value(timeout).toInt() * 1000);
  WaitFor([] { return false; }, 300);  // let the last rows paint
  const QPixmap shot = dialog.screen()->grabWindow(dialog.winId());
  bool saved = shot.save(parser.value(out), "PNG");
  if (manager != nullptr) {
    manager->show();
    manager->Refresh();
    manager->raise();
    saved = Grab(*manager, parser.value(jobsOut)) && newJobSaved && saved;
  }
  std::printf("%d records, %s %s\n", dialog.RecordCount(), saved ? "saved" : "could not save",
              qPrintable(parser.value(out)));
  return enough && saved ? 0 : 1;
}

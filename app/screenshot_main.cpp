// nalvex-screenshot: opens the real window, runs a search in it and saves a
// picture of the window once enough records have arrived (for the README).
//
//   nalvex-screenshot --out FILE.png [--data-dir DIR] [--keyword TEXT]
//                     [--province NAME] [--records N] [--timeout-s S]
//                     [--jobs-out FILE.png --new-job-out FILE.png]
//                     [--max-rate N]
//   nalvex-screenshot --scenes DIR --data-dir DIR
//
// With --jobs-out the search is a job made in the job manager's new-job
// dialog (the keyword and 水泵, in two cities of the province, at most
// --max-rate fetches a minute, so that the window shows its pace line),
// pictured as it is filled in (--new-job-out); the job manager is pictured
// beside the window while the job runs. The program's settings (the pace
// kept) go to nalvex.ini in the data folder, never the user's.
//
// With --scenes the window runs against a sample directory of its own (in
// this process, slowed where a picture needs a search under way) and
// pictures, into DIR: search-progress.png (a search under way, its progress
// bar and the search named under the list), search-end.png (its end, the
// list kept), continue-question.png (the same search again: continue the
// unfinished job?), quit-question.png (Esc during a search), job-missing.png
// and job-retried.png (the job manager before and after "重试缺失"). A
// question is shown as the user sees it and pictured with the screen.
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
#include "tools/sample_directory.h"

#include <QMessageBox>
#include <QProgressBar>
#include <QLabel>
#include <QTableWidget>
#include <memory>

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

bool GrabScreen(QWidget& near, const QString& path) {
  WaitFor([] { return false; }, 400);  // let it paint
  return near.screen()->grabWindow(0).save(path, "PNG");
}

// The scenes of the README, each saved into dir; false when one failed.
bool RunScenes(const QString& dir, const QString& dataDir) {
  nalvex::sample::SampleDirectory directory;
  if (!directory.Start()) {
    std::fprintf(stderr, "nalvex-screenshot: the sample directory did not start\n");
    return false;
  }
  nalvex::ProgramSettings settings = nalvex::ProgramSettings::FromEnvironment();
  settings.dataDir = dataDir.toStdString() + "/";
  settings.searchBase = directory.BaseUrl();
  settings.companyHost = directory.CompanyHost();
  nalvex::app::DialogOptions options;
  options.settings = settings;
  options.settingsFile = dataDir + QStringLiteral("/nalvex.ini");
  options.messageBox = [](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); };
  // A question: shown as a real box, pictured with the screen when a
  // picture is wanted of it, then answered.
  QString questionShot;
  bool answer = false;
  bool ok = true;
  nalvex::app::CMyNalvexDlg* window = nullptr;
  options.askYesNo = [&](const QString& text) {
    if (!questionShot.isEmpty() && window != nullptr) {
      QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(), text,
                      QMessageBox::Yes | QMessageBox::No, window);
      box.show();
      WaitFor([&] { return box.windowHandle() != nullptr && box.windowHandle()->isExposed(); }, 10000);
      ok = GrabScreen(*window, dir + u'/' + questionShot) && ok;
      questionShot.clear();
    }
    return answer;
  };
  nalvex::app::CMyNalvexDlg dialog(std::move(options));
  window = &dialog;
  dialog.move(20, 20);
  dialog.resize(1000, 640);
  dialog.show();
  if (!WaitFor([&] { return dialog.windowHandle() != nullptr && dialog.windowHandle()->isExposed(); }, 10000))
    return false;
  auto* keyword = dialog.findChild<QLineEdit*>(QStringLiteral("1005"));
  auto* start = dialog.findChild<QPushButton*>(QStringLiteral("1000"));
  auto* province = dialog.findChild<QComboBox*>(QStringLiteral("1002"));
  auto* count = dialog.findChild<QLabel*>(QStringLiteral("1006"));
  auto finished = [&] { return count->text().startsWith(QStringLiteral("搜索完成")); };
  auto slow = [&](int ms, double failing = 0) {
    nalvex::sample::Faults f;
    f.delayMs = ms;
    f.contactErrorShare = failing;
    directory.SetFaults(f);
  };
  auto chooseProvince = [&](const QString& name) {
    const int i = province->findText(name);
    if (i < 0) return;
    province->setCurrentIndex(i);
    emit province->activated(i);
  };

  // A search under way, then its end.
  slow(80);
  keyword->setText(QStringLiteral("阀门"));
  chooseProvince(QStringLiteral("江苏"));
  start->click();
  ok = WaitFor([&] { return dialog.RecordCount() >= 20; }, 60000) && ok;
  dialog.UpdatePace();
  ok = Grab(dialog, dir + QStringLiteral("/search-progress.png")) && ok;
  slow(0);
  ok = WaitFor(finished, 120000) && ok;
  ok = Grab(dialog, dir + QStringLiteral("/search-end.png")) && ok;

  // The same search stopped, then started again: continue it?
  slow(80);
  keyword->setText(QStringLiteral("水泵"));
  start->click();
  WaitFor([&] { return dialog.RecordCount() >= 8; }, 60000);
  start->click();  // stop
  questionShot = QStringLiteral("continue-question.png");
  answer = true;
  start->click();
  ok = dialog.Engine()->IsRunning() && ok;

  // Esc during it: asked first; no, the search goes on.
  WaitFor([&] { return dialog.RecordCount() >= 12; }, 60000);
  questionShot = QStringLiteral("quit-question.png");
  answer = false;
  dialog.reject();
  ok = dialog.Engine()->IsRunning() && ok;
  slow(0);
  WaitFor(finished, 120000);

  // A job that misses companies, retried from the job manager.
  slow(0, 0.15);
  dialog.OnJobsClicked();
  nalvex::app::CJobManagerDlg* manager = dialog.JobManager();
  manager->move(60, 120);
  ok = dialog.StartNewJob(nalvex::NewJob{"电机-南京", {{"\xb5\xe7\xbb\xfa", "\xbd\xad\xcb\xd5", "\xc4\xcf\xbe\xa9"}}, false}) && ok;
  ok = WaitFor(finished, 120000) && ok;
  manager->Reload();
  manager->Select(QStringLiteral("电机-南京"));
  manager->raise();
  ok = Grab(*manager, dir + QStringLiteral("/job-missing.png")) && ok;
  slow(0);
  manager->ResumeButton()->click();
  ok = WaitFor(finished, 120000) && ok;
  manager->Reload();
  manager->raise();
  ok = Grab(*manager, dir + QStringLiteral("/job-retried.png")) && ok;
  dialog.hide();
  return ok;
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
  const QCommandLineOption scenes("scenes", "Folder for the pictures of the window's scenes.", "dir");
  parser.addOptions({out, dataDir, keyword, province, records, timeout, jobsOut, newJobOut, maxRate, scenes});
  parser.process(app);
  if (parser.isSet(scenes)) {
    const bool done = RunScenes(parser.value(scenes), parser.value(dataDir));
    std::printf("scenes %s\n", done ? "saved" : "not all saved");
    return done ? 0 : 1;
  }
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

// nalvex-views-screenshot: pictures of the window's own dialogs for the
// README, taken in the real window under a window manager: the records
// window filtered to one search, 设置, a job's details (with what it
// misses), 计划 (the job scheduled and run once) and the team-store dialog
// on a refused connection.
//
//   nalvex-views-screenshot --out-dir DIR --data-dir DIR [--timeout-s S]
//
// It harvests one job (阀门 and 水泵 in 南京 and 苏州) from the directory the
// environment names (NALVEX_SEARCH_BASE, NALVEX_COMPANY_HOST; a directory
// whose contact pages partly fail shows what is missing), then opens each
// dialog and saves records.png, settings.png, job-details.png,
// schedules.png and team-store-error.png in the out folder. The program's settings go to
// nalvex.ini in the data folder, never the user's.
//
//   nalvex-views-screenshot --refresh --out-dir DIR --data-dir DIR
//
// instead harvests one job (阀门 in 南京 and 苏州) from a sample directory of
// its own on 127.0.0.1, moves that directory to its second state, runs 刷新
// from the job manager, and saves job-refresh.png (the job's details with
// its last refresh) and company-history.png (the history of a company
// whose person or numbers changed, from the records window).
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QThread>
#include <QWindow>
#include <cstdio>

#include "app/company_history_dlg.h"
#include "app/gbk_text.h"
#include "app/job_details_dlg.h"
#include "app/job_manager_dlg.h"
#include "app/my_nalvex_app.h"
#include "app/my_nalvex_dlg.h"
#include "app/records_dlg.h"
#include "app/schedule_dlg.h"
#include "app/settings_dlg.h"
#include "app/store_setting.h"
#include "jobs/schedule_making.h"
#include "platform/run_program.h"
#include "tools/sample_directory.h"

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

// The window as the window manager shows it (its frame and caption
// included: the picture is of the screen around it).
bool Grab(QWidget& w, const QString& path) {
  if (!WaitFor([&] { return w.windowHandle() != nullptr && w.windowHandle()->isExposed(); }, 10000))
    return false;
  w.raise();
  w.activateWindow();
  WaitFor([] { return false; }, 500);  // let it paint and the frame settle
  const QRect frame = w.frameGeometry();
  const bool saved =
      w.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(path, "PNG");
  std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  nalvex::app::CMyNalvexApp app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption outDir("out-dir", "Folder of the PNG files.", "dir");
  const QCommandLineOption dataDir("data-dir", "Folder of add.dat and data.mdb.", "dir");
  const QCommandLineOption timeout("timeout-s", "Seconds to wait for the job.", "s", "120");
  const QCommandLineOption refreshOption("refresh", "Pictures of a refresh against a directory of its own.");
  parser.addOptions({outDir, dataDir, timeout, refreshOption});
  parser.process(app);
  if (!parser.isSet(outDir) || !parser.isSet(dataDir)) {
    std::fprintf(stderr, "nalvex-views-screenshot: --out-dir and --data-dir are required\n");
    return 2;
  }
  const QString out = parser.value(outDir);
  const bool refresh = parser.isSet(refreshOption);

  nalvex::ProgramSettings settings = nalvex::ProgramSettings::FromEnvironment();
  settings.dataDir = parser.value(dataDir).toStdString() + "/";
  // The refresh's own directory: 45 companies a search, in its first state.
  std::unique_ptr<nalvex::sample::SampleDirectory> directory;
  if (refresh) {
    nalvex::sample::Options o;
    o.companiesPerSearch = 45;
    directory = std::make_unique<nalvex::sample::SampleDirectory>(o);
    if (!directory->Start()) {
      std::fprintf(stderr, "nalvex-views-screenshot: the sample directory did not start\n");
      return 1;
    }
    settings.searchBase = directory->BaseUrl();
    settings.companyHost = directory->CompanyHost();
    settings.pacing = nalvex::Pacing::None();
  }
  nalvex::app::DialogOptions options;
  options.settings = settings;
  options.messageBox = [](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); };
  options.askYesNo = [](const QString&) { return false; };
  options.settingsFile = parser.value(dataDir) + QStringLiteral("/nalvex.ini");
  // Each dialog is shown, pictured and closed in turn.
  std::function<bool(QDialog&)> picture;
  bool saved = true;
  options.runDialog = [&](QDialog& d) {
    d.show();
    if (picture) saved = picture(d) && saved;
    d.hide();
    return int(QDialog::Rejected);
  };

  nalvex::app::CMyNalvexDlg window(std::move(options));
  window.show();
  if (!WaitFor([&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); },
               10000)) {
    std::fprintf(stderr, "nalvex-views-screenshot: the window was not shown\n");
    return 1;
  }
  using nalvex::app::FromGbk;
  if (refresh) {
    const int waitMs = parser.value(timeout).toInt() * 1000;
    nalvex::NewJob job;
    job.name = "阀门-南京苏州";
    std::vector<nalvex::sample::SearchKey> keys;
    for (const char* c : {"南京", "苏州"}) {
      job.searches.push_back({*nalvex::app::ToGbk(QStringLiteral("阀门")),
                              *nalvex::app::ToGbk(QStringLiteral("江苏")),
                              *nalvex::app::ToGbk(QString::fromUtf8(c))});
      keys.push_back({job.searches.back().keyword, job.searches.back().province, job.searches.back().city});
    }
    if (!window.StartNewJob(job) || !WaitFor([&] { return !window.Engine()->IsRunning(); }, waitMs)) return 1;
    directory->SetEpoch(2);
    window.OnJobsClicked();
    nalvex::app::CJobManagerDlg& manager = *window.JobManager();
    manager.Reload();
    manager.Select(QString::fromStdString(job.name));
    const std::int64_t jobId = manager.SelectedJob();
    manager.OnRefreshJob();
    if (!WaitFor([&] { return window.RunningJob() == 0; }, waitMs)) return 1;
    manager.Reload();
    manager.Select(QString::fromStdString(job.name));
    picture = [&](QDialog& d) { return Grab(d, out + QStringLiteral("/job-refresh.png")); };
    manager.OnDetails(jobId);
    manager.hide();

    // The history of the changed company with the most changed fields.
    const std::vector<nalvex::sample::CompanyChange> changes = directory->ExpectedJobChanges(keys);
    if (changes.empty()) return 1;
    const nalvex::sample::CompanyChange* most = &changes.front();
    for (const auto& c : changes)
      if (c.fields.size() > most->fields.size()) most = &c;
    window.OnRecordsClicked(jobId);
    nalvex::app::CRecordsDlg& records = *window.RecordsWindow();
    records.resize(1180, 600);
    records.show();
    int row = -1;
    for (int r = 0; r < records.ShownCount(); ++r)
      if (records.ShownText(r, 0) == FromGbk(most->company)) row = r;
    if (row < 0) return 1;
    records.Table()->selectRow(row);
    records.Table()->scrollTo(records.Table()->model()->index(row, 0));
    picture = [&](QDialog& d) { return Grab(d, out + QStringLiteral("/company-history.png")); };
    records.OnHistory(row);
    records.hide();
    return saved ? 0 : 1;
  }
  nalvex::NewJob job;
  job.name = "阀门水泵-南京苏州";
  for (const char* k : {"阀门", "水泵"})
    for (const char* c : {"南京", "苏州"})
      job.searches.push_back({*nalvex::app::ToGbk(QString::fromUtf8(k)),
                              *nalvex::app::ToGbk(QStringLiteral("江苏")),
                              *nalvex::app::ToGbk(QString::fromUtf8(c))});
  if (!window.StartNewJob(job)) return 1;
  const bool finished =
      WaitFor([&] { return !window.Engine()->IsRunning(); }, parser.value(timeout).toInt() * 1000);

  // The records window on one search, with a mobile number, sorted by company.
  window.OnRecordsClicked();
  nalvex::app::CRecordsDlg& records = *window.RecordsWindow();
  records.resize(1180, 600);
  records.ShowJob(window.Jobs()->ListJobs().value.front().job.id);
  records.findChild<QComboBox*>(QStringLiteral("search"))->setCurrentIndex(1);
  records.findChild<QCheckBox*>(QStringLiteral("mobileOnly"))->setChecked(true);
  records.Table()->sortByColumn(0, Qt::AscendingOrder);
  saved = Grab(records, out + QStringLiteral("/records.png")) && saved;
  records.hide();

  // 设置, with an office's proxy typed in.
  picture = [&](QDialog& d) {
    if (auto* proxy = d.findChild<QLineEdit*>(QStringLiteral("proxy")))
      proxy->setText(QStringLiteral("192.168.1.1:8080"));
    return Grab(d, out + QStringLiteral("/settings.png"));
  };
  nalvex::app::RunSettingsDialog(window, &window);

  // The job's details, from the job manager.
  window.OnJobsClicked();
  nalvex::app::CJobManagerDlg& manager = *window.JobManager();
  manager.Reload();
  manager.Select(QString::fromStdString(job.name));
  picture = [&](QDialog& d) { return Grab(d, out + QStringLiteral("/job-details.png")); };
  manager.OnDetails(manager.SelectedJob());

  // 计划, with the job scheduled and run once by hand, its units in the
  // data folder (never the user's own).
  nalvex::ScheduleContext context;
  context.dataFolder = parser.value(dataDir).toStdString() + "/";
  context.dataFolderNamed = true;
  // A copy of nalvex-cli in the data folder, as an installed one would be
  // (the picture shows the path the timer runs, not the build's).
  context.cli = context.dataFolder + "bin/nalvex-cli";
  QDir().mkpath(QString::fromStdString(context.dataFolder + "bin"));
  QFile::copy(QString::fromStdString(nalvex::platform::ProgramBeside("nalvex-cli")), QString::fromStdString(context.cli));
  context.place.unitFolder = context.dataFolder + "units/";
  context.place.systemctl = "";
  const nalvex::ScheduleChange added =
      nalvex::AddSchedule(context, {job.name, "7d", "02:00", "", window.StoreLocation()});
  if (!added.ok) std::fprintf(stderr, "nalvex-views-screenshot: %s\n", added.message.c_str());
  const nalvex::platform::ProgramOutcome ran = nalvex::platform::RunProgram(
      {context.cli, "schedule", "run", job.name, "--data-dir", context.dataFolder}, context.dataFolder + "run.out");
  std::printf("schedule run: exit %d\n", ran.exitCode);
  manager.SetScheduleContext([context] { return context; });
  picture = [&](QDialog& d) {
    if (auto* schedules = qobject_cast<nalvex::app::CScheduleDlg*>(&d)) schedules->Select(QString::fromStdString(job.name));
    return Grab(d, out + QStringLiteral("/schedules.png"));
  };
  manager.OnSchedules();
  manager.hide();
  saved = added.ok && saved;

  // The team-store dialog after a connection nothing answers (127.0.0.1:1).
  nalvex::app::StoreChoice team;
  team.team = true;
  team.host = QStringLiteral("127.0.0.1");
  team.port = 1;
  team.database = QStringLiteral("nalvex");
  team.user = QStringLiteral("office");
  nalvex::app::CStoreSettingDlg store(team, &window);
  store.show();
  store.TestConnection();
  saved = Grab(store, out + QStringLiteral("/team-store-error.png")) && saved;
  store.hide();
  return finished && saved ? 0 : 1;
}

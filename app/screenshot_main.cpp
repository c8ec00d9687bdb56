// nalvex-screenshot: opens the real window, runs a search in it and saves a
// picture of the window once enough records have arrived (for the README).
//
//   nalvex-screenshot --out FILE.png [--data-dir DIR] [--keyword TEXT]
//                     [--province NAME] [--records N] [--timeout-s S]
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

#include "app/my_nalvex_app.h"
#include "app/my_nalvex_dlg.h"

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
  parser.addOptions({out, dataDir, keyword, province, records, timeout});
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

  nalvex::app::CMyNalvexDlg dialog(std::move(options));
  dialog.show();
  if (!WaitFor([&] { return dialog.windowHandle() != nullptr && dialog.windowHandle()->isExposed(); },
               10000)) {
    std::fprintf(stderr, "nalvex-screenshot: the window was not shown\n");
    return 1;
  }
  if (parser.isSet(province)) {
    auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("1002"));
    const int i = combo->findText(parser.value(province));
    if (i < 0) {
      std::fprintf(stderr, "nalvex-screenshot: no province %s\n", qPrintable(parser.value(province)));
      return 1;
    }
    combo->setCurrentIndex(i);
    emit combo->activated(i);
  }
  dialog.findChild<QLineEdit*>(QStringLiteral("1005"))->setText(parser.value(keyword));
  dialog.findChild<QPushButton*>(QStringLiteral("1000"))->click();

  const int wanted = parser.value(records).toInt();
  const bool enough =
      WaitFor([&] { return dialog.RecordCount() >= wanted; }, parser.value(timeout).toInt() * 1000);
  WaitFor([] { return false; }, 300);  // let the last rows paint
  const QPixmap shot = dialog.screen()->grabWindow(dialog.winId());
  const bool saved = shot.save(parser.value(out), "PNG");
  std::printf("%d records, %s %s\n", dialog.RecordCount(), saved ? "saved" : "could not save",
              qPrintable(parser.value(out)));
  return enough && saved ? 0 : 1;
}

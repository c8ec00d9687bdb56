// The new-job dialog: a job of several keywords (typed one a line or loaded
// from a file) times the regions ticked in a province/city tree, whether to
// skip companies the store holds already, and the pace of the harvest.
//
// Regions. The tree's first item is the whole country (the keyword
// search); under each province, "全部城市" is the province search and each
// city its city search. Nothing ticked means the whole country. The job's
// searches are every keyword times every region ticked, keywords outermost,
// regions in the catalogue's order.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "core/region_catalogue.h"
#include "engine/settings.h"
#include "jobs/job_directory.h"
#include "store/job_store.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace nalvex::app {

// The pace the dialog asks for; ApplyPace sets it in the engine's Settings
// (pacingMode, maxRate, hours).
struct PaceChoice {
  bool adaptive = true;  // adaptive (default) or the fixed normal pacing
  int maxRate = 0;       // requests per minute at most; 0: no ceiling
  std::optional<std::pair<int, int>> hours;  // local hours [from, to), may wrap past midnight
};

// The pace chosen, as the job keeps it (jobs/job_directory.h).
JobPace JobPaceOf(const PaceChoice& pace);

// The window's settings with the pace chosen for one job.
Settings ApplyPace(const PaceChoice& pace, Settings settings);

class CNewJobDlg : public QDialog {
  Q_OBJECT

 public:
  CNewJobDlg(const std::vector<Province>& provinces, QWidget* parent = nullptr);

  // The keywords as typed (blank lines and # comments left out).
  QStringList Keywords() const;
  // Ticks the item of a region (province and city as UTF-8 texts, city ""
  // for "全部城市"; province "" for the whole country). false when the tree
  // has no such item.
  bool Tick(const QString& province, const QString& city);
  // Loads keywords from a file (UTF-8, one a line), added below those
  // typed; the message when it cannot be read (empty: loaded).
  QString LoadKeywords(const QString& path);
  // The job the dialog describes; nullopt (with Problem() saying why)
  // when it cannot be made: no keyword, a keyword GBK cannot hold, no name.
  std::optional<NewJob> Job();
  PaceChoice Pace() const;
  // Shows a pace as chosen (the kept default when the dialog opens).
  void SetPace(const PaceChoice& pace);
  const QString& Problem() const { return problem; }

  void accept() override;

 protected:
  // Enter in the name field moves on to the keywords; it never starts the
  // job (the button box makes 开始采集 the default when shown).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnLoadKeywords();
  // The line that says how many searches the job will make (keywords ×
  // regions ticked, the whole country when none).
  void UpdateCount();

  const std::vector<Province>& provinces;
  QLineEdit* nameEdit = nullptr;
  QPlainTextEdit* keywordsEdit = nullptr;
  QTreeWidget* regionTree = nullptr;
  QCheckBox* skipKnownBox = nullptr;
  QComboBox* paceCombo = nullptr;
  QSpinBox* maxRateSpin = nullptr;
  QCheckBox* hoursBox = nullptr;
  QSpinBox* fromSpin = nullptr;
  QSpinBox* toSpin = nullptr;
  QLabel* problemLabel = nullptr;
  QLabel* countLabel = nullptr;
  QString problem;
};

}  // namespace nalvex::app

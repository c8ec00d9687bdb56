#include "app/new_job_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/gbk_text.h"
#include "app/window_pace.h"
#include "engine/search_engine.h"
#include "jobs/job_making.h"
#include "jobs/job_searches.h"

namespace nalvex::app {

namespace {

// Item data of the region tree: the province's index in the catalogue
// (-1: the whole country) and the city's (-1: "全部城市").
constexpr int kProvinceRole = Qt::UserRole;
constexpr int kCityRole = Qt::UserRole + 1;

QTreeWidgetItem* RegionItem(const QString& text, int province, int city) {
  auto* item = new QTreeWidgetItem(QStringList{text});
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
  item->setCheckState(0, Qt::Unchecked);
  item->setData(0, kProvinceRole, province);
  item->setData(0, kCityRole, city);
  return item;
}

// Every region item of the tree, in the tree's order.
std::vector<QTreeWidgetItem*> RegionItems(QTreeWidget* tree) {
  std::vector<QTreeWidgetItem*> items;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = tree->topLevelItem(i);
    if (top->childCount() == 0) items.push_back(top);
    for (int c = 0; c < top->childCount(); ++c) items.push_back(top->child(c));
  }
  return items;
}

}  // namespace

JobPace JobPaceOf(const PaceChoice& pace) {
  return JobPace{pace.adaptive ? "adaptive" : "normal", true, pace.maxRate, pace.hours};
}

Settings ApplyPace(const PaceChoice& pace, Settings settings) {
  // No pacing (a directory on this machine) stays as the window's.
  return WithJobPace(std::move(settings), JobPaceOf(pace));
}

CNewJobDlg::CNewJobDlg(const std::vector<Province>& catalogue, QWidget* parent)
    : QDialog(parent), provinces(catalogue) {
  setWindowTitle(QStringLiteral("新建任务"));
  nameEdit = new QLineEdit(QString::fromStdString(GenerateJobName()), this);
  nameEdit->setObjectName(QStringLiteral("jobName"));
  keywordsEdit = new QPlainTextEdit(this);
  keywordsEdit->setObjectName(QStringLiteral("keywords"));
  keywordsEdit->setPlaceholderText(QStringLiteral("每行一个关键字，如：\n阀门\n水泵"));
  auto* load = new QPushButton(QStringLiteral("从文件载入…"), this);
  load->setObjectName(QStringLiteral("loadKeywords"));
  load->setAutoDefault(false);
  connect(load, &QPushButton::clicked, this, &CNewJobDlg::OnLoadKeywords);

  regionTree = new QTreeWidget(this);
  regionTree->setObjectName(QStringLiteral("regions"));
  regionTree->setHeaderLabel(QStringLiteral("地区（不选：全国）"));
  regionTree->addTopLevelItem(RegionItem(QStringLiteral("全国（不限省份）"), -1, -1));
  for (std::size_t p = 0; p < provinces.size(); ++p) {
    auto* province = new QTreeWidgetItem(QStringList{FromGbk(provinces[p].name)});
    province->setFlags(Qt::ItemIsEnabled);
    province->addChild(RegionItem(QStringLiteral("全部城市"), static_cast<int>(p), -1));
    for (std::size_t c = 0; c < provinces[p].cities.size(); ++c)
      province->addChild(
          RegionItem(FromGbk(provinces[p].cities[c]), static_cast<int>(p), static_cast<int>(c)));
    regionTree->addTopLevelItem(province);
  }

  skipKnownBox = new QCheckBox(QStringLiteral("跳过数据库中已有的公司（其他任务采集过的不再读取）"), this);
  skipKnownBox->setObjectName(QStringLiteral("skipKnown"));
  const PaceFields fields = PaceFields::Make(this, PaceChoice{});
  paceCombo = fields.pace;
  maxRateSpin = fields.maxRate;
  hoursBox = fields.hours;
  fromSpin = fields.from;
  toSpin = fields.to;
  problemLabel = new QLabel(this);
  problemLabel->setObjectName(QStringLiteral("problem"));
  problemLabel->setStyleSheet(QStringLiteral("color: #b00000"));
  problemLabel->setWordWrap(true);

  auto* keywordsBox = new QGroupBox(QStringLiteral("关键字"), this);
  auto* keywordsLayout = new QVBoxLayout(keywordsBox);
  keywordsLayout->addWidget(keywordsEdit);
  keywordsLayout->addWidget(load, 0, Qt::AlignLeft);
  auto* paceBox = new QGroupBox(QStringLiteral("采集速度"), this);
  auto* paceForm = new QFormLayout(paceBox);
  paceForm->addRow(QStringLiteral("方式："), paceCombo);
  paceForm->addRow(QStringLiteral("最快："), maxRateSpin);
  paceForm->addRow(fields.HoursRow(this));

  auto* left = new QVBoxLayout;
  auto* nameRow = new QFormLayout;
  nameRow->addRow(QStringLiteral("任务名称："), nameEdit);
  left->addLayout(nameRow);
  left->addWidget(keywordsBox, 1);
  left->addWidget(skipKnownBox);
  left->addWidget(paceBox);
  auto* columns = new QHBoxLayout;
  columns->addLayout(left, 1);
  columns->addWidget(regionTree, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("开始采集"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  connect(buttons, &QDialogButtonBox::accepted, this, &CNewJobDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Enter in the name or a box is not "开始采集": only the button starts.
  for (QAbstractButton* b : buttons->buttons())
    if (auto* p = qobject_cast<QPushButton*>(b)) {
      p->setAutoDefault(false);
      p->setDefault(false);
    }
  nameEdit->installEventFilter(this);
  countLabel = new QLabel(this);
  countLabel->setObjectName(QStringLiteral("searchCount"));
  connect(keywordsEdit, &QPlainTextEdit::textChanged, this, &CNewJobDlg::UpdateCount);
  connect(regionTree, &QTreeWidget::itemChanged, this, &CNewJobDlg::UpdateCount);
  UpdateCount();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns, 1);
  layout->addWidget(countLabel);
  layout->addWidget(problemLabel);
  layout->addWidget(buttons);
  resize(720, 520);
}

QStringList CNewJobDlg::Keywords() const {
  QStringList keywords;
  for (const QString& line : keywordsEdit->toPlainText().split(u'\n')) {
    const QString k = line.trimmed();
    if (!k.isEmpty() && !k.startsWith(u'#')) keywords << k;
  }
  return keywords;
}

bool CNewJobDlg::Tick(const QString& province, const QString& city) {
  for (QTreeWidgetItem* item : RegionItems(regionTree)) {
    const int p = item->data(0, kProvinceRole).toInt();
    const int c = item->data(0, kCityRole).toInt();
    const QString pName = p < 0 ? QString() : FromGbk(provinces[static_cast<std::size_t>(p)].name);
    const QString cName =
        c < 0 ? QString()
              : FromGbk(provinces[static_cast<std::size_t>(p)].cities[static_cast<std::size_t>(c)]);
    if (pName == province && cName == city) {
      item->setCheckState(0, Qt::Checked);
      // Shown: the province opened, the first ticked one at the top.
      if (item->parent() != nullptr) {
        const bool first = !item->parent()->isExpanded();
        item->parent()->setExpanded(true);
        if (first) regionTree->scrollToItem(item->parent(), QAbstractItemView::PositionAtTop);
      }
      return true;
    }
  }
  return false;
}

QString CNewJobDlg::LoadKeywords(const QString& path) {
  std::string error;
  const std::optional<std::vector<std::string>> keywords =
      ReadKeywordsFile(QFile::encodeName(path).toStdString(), error);
  if (!keywords) return QString::fromStdString(error);
  for (const std::string& k : *keywords) keywordsEdit->appendPlainText(QString::fromStdString(k));
  return {};
}

void CNewJobDlg::OnLoadKeywords() {
  const QString path =
      QFileDialog::getOpenFileName(this, QStringLiteral("载入关键字（每行一个，UTF-8）"), QString(),
                                   QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
  if (path.isEmpty()) return;
  const QString refused = LoadKeywords(path);
  problemLabel->setText(refused);
}

std::optional<NewJob> CNewJobDlg::Job() {
  problem.clear();
  NewJob job;
  job.name = nameEdit->text().trimmed().toStdString();
  job.skipKnown = skipKnownBox->isChecked();
  std::vector<std::string> keywords;
  for (const QString& k : Keywords()) {
    QString bad;
    const std::optional<std::string> gbk = ToGbk(k, &bad);
    if (!gbk) {
      problem = QStringLiteral("关键字“%1”中的“%2”无法用于搜索，请删去或换用其他字词。").arg(k, bad);
      return std::nullopt;
    }
    keywords.push_back(*gbk);
  }
  if (hoursBox->isChecked() && fromSpin->value() == toSpin->value())
    problem = QStringLiteral("采集时间的开始和结束不能是同一个钟点。");
  if (job.name.empty()) problem = QStringLiteral("请填写任务名称。");
  if (keywords.empty()) problem = QStringLiteral("请至少填写一个关键字。");
  if (!problem.isEmpty()) return std::nullopt;

  std::vector<Place> places;  // none ticked: the whole country
  for (QTreeWidgetItem* item : RegionItems(regionTree)) {
    if (item->checkState(0) != Qt::Checked) continue;
    const int p = item->data(0, kProvinceRole).toInt();
    const int c = item->data(0, kCityRole).toInt();
    Place place;
    if (p >= 0) {
      const Province& province = provinces[static_cast<std::size_t>(p)];
      place.province = province.name;
      if (c >= 0) place.city = province.cities[static_cast<std::size_t>(c)];
    }
    places.push_back(place);
  }
  job.searches = CrossSearches(keywords, places);
  return job;
}

PaceChoice CNewJobDlg::Pace() const {
  PaceChoice pace;
  pace.adaptive = paceCombo->currentIndex() == 0;
  pace.maxRate = maxRateSpin->value();
  if (hoursBox->isChecked()) pace.hours = std::make_pair(fromSpin->value(), toSpin->value());
  return pace;
}

bool CNewJobDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == nameEdit && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      keywordsEdit->setFocus();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CNewJobDlg::UpdateCount() {
  const qsizetype keywords = Keywords().size();
  qsizetype regions = 0;
  for (QTreeWidgetItem* item : RegionItems(regionTree))
    if (item->checkState(0) == Qt::Checked) ++regions;
  const QString where = regions == 0 ? QStringLiteral("全国") : QStringLiteral("%1 个地区").arg(regions);
  countLabel->setText(keywords == 0 ? QStringLiteral("将进行 0 次搜索：请填写关键字。")
                                    : QStringLiteral("将进行 %1 次搜索（%2 个关键字 × %3）。")
                                          .arg(keywords * std::max<qsizetype>(regions, 1))
                                          .arg(keywords)
                                          .arg(where));
  // A refusal that typing has mended goes.
  if (keywords > 0 && problemLabel->text() == QStringLiteral("请至少填写一个关键字。")) problemLabel->clear();
}

void CNewJobDlg::SetPace(const PaceChoice& pace) {
  PaceFields{paceCombo, maxRateSpin, hoursBox, fromSpin, toSpin}.Show(pace);
}

void CNewJobDlg::accept() {
  if (!Job()) {
    problemLabel->setText(problem);
    return;
  }
  QDialog::accept();
}

}  // namespace nalvex::app

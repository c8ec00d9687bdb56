#include "app/schedule_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace nalvex::app {

namespace {

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

CScheduleFormDlg::CScheduleFormDlg(const QStringList& jobs, const Schedule* s, const QString& defaultOut,
                                   QWidget* parent)
    : QDialog(parent), editing(s != nullptr) {
  setWindowTitle(editing ? QStringLiteral("修改计划") : QStringLiteral("添加计划"));
  job = new QComboBox(this);
  job->setObjectName(QStringLiteral("job"));
  job->addItems(jobs);
  days = new QSpinBox(this);
  days->setObjectName(QStringLiteral("days"));
  days->setRange(1, kMaxEveryDays);
  days->setValue(7);
  days->setSuffix(QStringLiteral(" 天"));
  at = new QTimeEdit(QTime(2, 0), this);
  at->setObjectName(QStringLiteral("at"));
  at->setDisplayFormat(QStringLiteral("HH:mm"));
  out = new QLineEdit(this);
  out->setObjectName(QStringLiteral("out"));
  out->setPlaceholderText(defaultOut);
  out->setMinimumWidth(320);
  auto* browse = new QPushButton(QStringLiteral("浏览…"), this);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("导出文件夹"), out->text());
    if (!chosen.isEmpty()) out->setText(chosen);
  });
  if (s != nullptr) {
    if (job->findText(Q(s->name)) < 0) job->addItem(Q(s->name));
    job->setCurrentText(Q(s->name));
    job->setEnabled(false);
    days->setValue(s->everyDays);
    at->setTime(QTime(s->hour, s->minute));
    out->setText(Q(s->outDir));
  }
  auto* outRow = new QHBoxLayout;
  outRow->addWidget(out, 1);
  outRow->addWidget(browse);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("任务："), job);
  form->addRow(QStringLiteral("每隔："), days);
  form->addRow(QStringLiteral("时间（本地）："), at);
  form->addRow(QStringLiteral("导出到："), outRow);
  auto* note = new QLabel(
      QStringLiteral("每次运行：更新任务、重新搜索，把新的和有变化的记录导出到“任务名-日期.csv”。"), this);
  note->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(note);
  layout->addWidget(buttons);
}

ScheduleRequest CScheduleFormDlg::Request() const {
  ScheduleRequest r;
  r.name = job->currentText().toStdString();
  r.every = EveryText(days->value());
  r.at = AtText(at->time().hour(), at->time().minute());
  r.out = out->text().trimmed().toStdString();
  r.replace = editing;
  return r;
}

CScheduleDlg::CScheduleDlg(ScheduleContext c, std::string s, QStringList j, ScheduleHooks h, QWidget* parent)
    : QDialog(parent), context(std::move(c)), store(std::move(s)), jobs(std::move(j)), hooks(std::move(h)) {
  setWindowTitle(QStringLiteral("计划"));
  place = new QLabel(this);
  place->setObjectName(QStringLiteral("place"));
  place->setWordWrap(true);
  table = new QTableWidget(0, kColumns, this);
  table->setObjectName(QStringLiteral("schedules"));
  table->setHorizontalHeaderLabels({QStringLiteral("任务"), QStringLiteral("间隔"),
                                    QStringLiteral("下次运行"), QStringLiteral("上次运行"),
                                    QStringLiteral("导出到"), QStringLiteral("日志")});
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->setVisible(false);
  table->setWordWrap(false);
  table->horizontalHeader()->setStretchLastSection(true);
  const int widths[kColumns] = {150, 100, 130, 280, 220, 200};
  for (int col = 0; col < kColumns; ++col) table->setColumnWidth(col, widths[col]);

  auto button = [this](const char* name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
  };
  QPushButton* addButton = button("add", QStringLiteral("添加…"));
  editButton = button("edit", QStringLiteral("修改…"));
  removeButton = button("remove", QStringLiteral("删除"));
  QPushButton* reloadButton = button("reload", QStringLiteral("刷新"));
  QPushButton* closeButton = button("close", QStringLiteral("关闭"));
  connect(addButton, &QPushButton::clicked, this, &CScheduleDlg::OnAdd);
  connect(editButton, &QPushButton::clicked, this, &CScheduleDlg::OnEdit);
  connect(removeButton, &QPushButton::clicked, this, &CScheduleDlg::OnRemove);
  connect(reloadButton, &QPushButton::clicked, this, &CScheduleDlg::Reload);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(table, &QTableWidget::itemSelectionChanged, this, &CScheduleDlg::UpdateButtons);
  connect(table, &QTableWidget::cellDoubleClicked, this, [this] { OnEdit(); });
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {addButton, editButton, removeButton, reloadButton}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(closeButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table, 1);
  layout->addWidget(place);
  layout->addLayout(buttons);
  resize(1100, 320);
  Reload();
}

void CScheduleDlg::Reload() {
  const QString selected = Selected() ? Q(Selected()->schedule.name) : QString();
  std::vector<std::string> problems;
  listings = ListSchedules(context, NowMs(), &problems);
  table->setRowCount(static_cast<int>(listings.size()));
  for (int row = 0; row < static_cast<int>(listings.size()); ++row) {
    const ScheduleListing& l = listings[static_cast<std::size_t>(row)];
    const Schedule& s = l.schedule;
    const QString texts[kColumns] = {
        Q(s.name),
        QStringLiteral("每 %1 天 %2").arg(s.everyDays).arg(Q(AtText(s.hour, s.minute))),
        Q(LocalMinuteText(l.nextMs)),
        Q(l.lastRun),
        Q(s.outDir),
        l.log.empty() ? QStringLiteral("（还没有）") : Q(l.log)};
    for (int col = 0; col < kColumns; ++col) {
      auto* item = new QTableWidgetItem(texts[col]);
      item->setToolTip(texts[col]);
      if (col == kOut && l.state.last && !l.state.last->exportFile.empty())
        item->setToolTip(QStringLiteral("上次导出：") + Q(l.state.last->exportFile));
      table->setItem(row, col, item);
    }
  }
  QString text = QStringLiteral("计划保存在 %1，由系统计划运行 %2。")
                     .arg(Q(ScheduleBook(context.dataFolder).Folder()), Q(context.cli));
  for (const ScheduleListing& l : listings)
    if (l.systemPlace.empty())
      text +=
          QStringLiteral("\n计划 %1 在系统中找不到定时器或任务：删除后重新添加。").arg(Q(l.schedule.name));
  for (const std::string& p : problems) text += QStringLiteral("\n") + Q(p);
  place->setText(text);
  if (!selected.isEmpty()) Select(selected);
  UpdateButtons();
}

bool CScheduleDlg::Select(const QString& job) {
  for (int row = 0; row < static_cast<int>(listings.size()); ++row)
    if (Q(listings[static_cast<std::size_t>(row)].schedule.name) == job) {
      table->selectRow(row);
      return true;
    }
  return false;
}

const ScheduleListing* CScheduleDlg::Selected() const {
  const QList<QTableWidgetItem*> items = table->selectedItems();
  if (items.isEmpty()) return nullptr;
  const int row = items.front()->row();
  return row >= 0 && row < static_cast<int>(listings.size()) ? &listings[static_cast<std::size_t>(row)]
                                                             : nullptr;
}

void CScheduleDlg::UpdateButtons() {
  const bool one = Selected() != nullptr;
  editButton->setEnabled(one);
  removeButton->setEnabled(one);
}

void CScheduleDlg::Say(const QString& text) {
  if (hooks.message) {
    hooks.message(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
  box.exec();
}

int CScheduleDlg::Run(QDialog& dialog) { return hooks.runDialog ? hooks.runDialog(dialog) : dialog.exec(); }

void CScheduleDlg::Change(const ScheduleRequest& wanted) {
  ScheduleRequest request = wanted;
  request.store = store;
  const ScheduleChange change = AddSchedule(context, request);
  Reload();
  if (change.ok) Select(Q(request.name));
  Say(Q(change.message));
}

void CScheduleDlg::OnAdd() {
  if (jobs.isEmpty()) {
    Say(QStringLiteral("数据库中还没有任务：先新建一个任务，再为它添加计划。"));
    return;
  }
  CScheduleFormDlg form(jobs, nullptr, Q(context.dataFolder + "exports/"), this);
  if (const ScheduleListing* s = Selected()) form.Job()->setCurrentText(Q(s->schedule.name));
  if (Run(form) != QDialog::Accepted) return;
  Change(form.Request());
}

void CScheduleDlg::OnEdit() {
  const ScheduleListing* s = Selected();
  if (s == nullptr) return;
  CScheduleFormDlg form(jobs, &s->schedule, QString(), this);
  if (Run(form) != QDialog::Accepted) return;
  Change(form.Request());
}

void CScheduleDlg::OnRemove() {
  const ScheduleListing* s = Selected();
  if (s == nullptr) return;
  const std::string name = s->schedule.name;
  const QString question = QStringLiteral("删除任务 %1 的计划？（任务和已导出的文件保留）").arg(Q(name));
  const bool yes = hooks.ask ? hooks.ask(question)
                             : QMessageBox::question(this, windowTitle(), question,
                                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  if (!yes) return;
  const ScheduleChange change = RemoveSchedule(context, name);
  Reload();
  Say(Q(change.message));
}

}  // namespace nalvex::app

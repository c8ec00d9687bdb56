// The main window without a directory: start-up state, messages, the region
// combos, the tray, the about box and the advertising buttons.
#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "app/about_dlg.h"
#include "app/qt_translations.h"
#include "app/gbk_text.h"
#include "app_test_support.h"
#include "store/record_insert.h"
#include "tests/support/posix_only.h"

namespace nalvex::apptest {
namespace {

constexpr const char* kRegions = "北京*北京\n江苏*南京#苏州##无锡#常州#\n上海*#\n";

TEST_F(WindowTest, StartsIdleWithTheLayoutsTextsAndColumns) {
  WriteRegions(kRegions);
  CreateDatabase();
  ProgramSettings s = TestSettings();
  s.makerAddress = "http://maker.example";
  s.hotline = "400-123-4567";
  auto& w = Open(s);

  EXPECT_EQ(w.windowTitle(), QString("叙岚zavirida--完全免费版 http://maker.example  400-123-4567"));
  struct Expected {
    int id;
    QString text;
  };
  const Expected buttons[] = {
      {1000, "开始搜索"},
      {1001, "暂停搜索"},
      {1007, "导出到本地文件"},
      {1008, "短信群发平台--最省钱的广告工具"},
      {1009,
       "咨询热线：400-123-4567  3000多个行业的企业名录任你选择:::叙岚短信网:::"
       "专业的短信群发服务商--提供最精准的短信宣传推广平台"},
      {1011, "更多搜索请登陆：叙岚短信网(http://maker.example)"},
  };
  for (const auto& b : buttons) EXPECT_EQ(Control<QPushButton>(b.id)->text(), b.text) << b.id;
  EXPECT_EQ(CountLabel()->text(), QString("当前已搜集0条记录"));

  EXPECT_TRUE(StartButton()->isEnabled());
  EXPECT_FALSE(PauseButton()->isEnabled());
  EXPECT_FALSE(CityCombo()->isEnabled());
  EXPECT_EQ(CityCombo()->count(), 0);
  EXPECT_TRUE(Keyword()->text().isEmpty());

  // Provinces in file order below "所有省份", which is chosen.
  EXPECT_EQ(Items(ProvinceCombo()), (QStringList{"所有省份", "北京", "江苏", "上海"}));
  EXPECT_EQ(ProvinceCombo()->currentIndex(), 0);

  QTreeWidget* list = List();
  const QStringList headings{"公司", "手机号码", "姓名",     "性别", "职位",
                             "传真", "注册资金", "注册时间", "地址"};
  const int widths[] = {200, 100, 100, 100, 100, 100, 100, 100, 200};
  ASSERT_EQ(list->columnCount(), 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(list->headerItem()->text(i), headings[i]);
    EXPECT_EQ(list->header()->sectionSize(i), widths[i]) << i;
  }
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);

  // Laid out in dialog units of its font: the keyword box sits right of its
  // label, the list below the buttons, the hotline button at the bottom.
  EXPECT_GT(Keyword()->geometry().left(), 0);
  EXPECT_GT(list->geometry().top(), StartButton()->geometry().bottom());
  EXPECT_GT(Control<QPushButton>(1009)->geometry().top(), list->geometry().bottom());
  EXPECT_LE(Control<QPushButton>(1009)->geometry().bottom(), w.height());
  EXPECT_LE(list->geometry().right(), w.width());
}

// The window starts at its laid-out size and may be made larger (never
// smaller): the list grows until every column can be seen, the bottom
// button stays at the bottom, everything else stays where it was.
TEST_F(WindowTest, ResizedLargerTheListShowsEveryColumn) {
  NALVEX_SKIP_ON_WINDOWS("the columns' widths come from the fonts Wine gives the offscreen window, in which the 地址 column fits at the starting size");
  WriteRegions(kRegions);
  CreateDatabase();
  auto& w = Open();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QSize start = w.size();
  EXPECT_EQ(w.minimumSize(), start);
  QTreeWidget* list = List();
  const QRect listAt = list->geometry();
  const QRect startAt = StartButton()->geometry();
  const QRect jobsAt = Control<QPushButton>(app::CMyNalvexDlg::IDC_JOBS)->geometry();
  const int bottomGap = start.height() - Control<QPushButton>(1009)->geometry().bottom();
  const int bottomWidth = Control<QPushButton>(1009)->width();
  int columns = 0;
  for (int i = 0; i < list->columnCount(); ++i) columns += list->columnWidth(i);
  ASSERT_GT(columns, list->viewport()->width()) << "at the starting size the 地址 column is cut off";

  w.resize(start.width() + columns - list->viewport()->width() + 40, start.height() + 200);
  ASSERT_TRUE(WaitFor([&] { return w.width() > start.width(); }));
  EXPECT_GE(list->viewport()->width(), columns);
  EXPECT_EQ(list->geometry().topLeft(), listAt.topLeft());
  EXPECT_EQ(list->height(), listAt.height() + w.height() - start.height());
  EXPECT_EQ(w.height() - Control<QPushButton>(1009)->geometry().bottom(), bottomGap);
  EXPECT_EQ(Control<QPushButton>(1009)->width(), bottomWidth + w.width() - start.width());
  EXPECT_GT(Control<QPushButton>(1009)->geometry().top(), list->geometry().bottom());
  EXPECT_LE(Control<QPushButton>(1009)->geometry().bottom(), w.height());
  EXPECT_EQ(StartButton()->geometry(), startAt);
  EXPECT_EQ(Control<QPushButton>(app::CMyNalvexDlg::IDC_JOBS)->geometry(), jobsAt);
  // The job manager's button sits in the free room of the button row.
  EXPECT_EQ(Control<QPushButton>(app::CMyNalvexDlg::IDC_JOBS)->text(), QString("任务"));
  EXPECT_GT(jobsAt.left(), ExportButton()->geometry().right());
  EXPECT_LT(jobsAt.right(), Control<QPushButton>(1008)->geometry().left());

  w.resize(start.width() - 100, start.height() - 100);
  QTest::qWait(50);
  EXPECT_GE(w.width(), start.width());
  EXPECT_GE(w.height(), start.height());
}

// Qt's own texts in Chinese: a question's buttons read 是 and 否.
TEST_F(WindowTest, MessageBoxButtonsAreChineseUnderAChineseLocale) {
  ASSERT_TRUE(app::InstallQtTranslations(TestApp(), QLocale(QLocale::Chinese, QLocale::China)));
  QMessageBox box(QMessageBox::Question, "Nalvex", "是否继续？", QMessageBox::Yes | QMessageBox::No);
  EXPECT_TRUE(box.button(QMessageBox::Yes)->text().startsWith("是")) << box.button(QMessageBox::Yes)->text().toStdString();
  EXPECT_TRUE(box.button(QMessageBox::No)->text().startsWith("否")) << box.button(QMessageBox::No)->text().toStdString();
  QFileDialog files(nullptr);
  files.setOption(QFileDialog::DontUseNativeDialog);
  files.setAcceptMode(QFileDialog::AcceptSave);
  EXPECT_FALSE(files.findChildren<QPushButton*>().isEmpty());
  bool chinese = false;
  for (QPushButton* b : files.findChildren<QPushButton*>()) chinese = chinese || b->text().contains("保存");
  EXPECT_TRUE(chinese) << "the save dialog's button";
}

TEST_F(WindowTest, RefusesAnEmptyKeywordAndOneGbkCannotCarry) {
  WriteRegions(kRegions);
  CreateDatabase();
  Open();
  struct Case {
    QString keyword;
    QString message;  // expected message, or a piece of it
    bool exact;
  };
  const Case cases[] = {
      {"", "关键字不能为空！", true},
      {"한국", "“한”", false},  // Hangul has no GBK form
      {"阀门😀", "“😀”", false},  // nor has an emoji (a surrogate pair)
  };
  for (const Case& c : cases) {
    messages.clear();
    Keyword()->setText(c.keyword);
    StartButton()->click();
    ASSERT_EQ(messages.size(), 1) << c.keyword.toStdString();
    if (c.exact) {
      EXPECT_EQ(messages[0], c.message);
    } else {
      EXPECT_TRUE(messages[0].contains(c.message)) << messages[0].toStdString();
    }
    EXPECT_EQ(StartButton()->text(), QString("开始搜索"));
    EXPECT_FALSE(PauseButton()->isEnabled());
    EXPECT_FALSE(window->Engine()->IsRunning());
  }
}

TEST_F(WindowTest, ChoosingAProvinceFillsTheCityCombo) {
  WriteRegions(kRegions);
  CreateDatabase();
  Open();

  Choose(ProvinceCombo(), "江苏");
  QComboBox* city = CityCombo();
  EXPECT_TRUE(city->isEnabled());
  // "所有城市" on top and chosen; the cities below it in pinyin order, each
  // carrying its place in the file's list.
  EXPECT_EQ(Items(city), (QStringList{"所有城市", "常州", "南京", "苏州", "无锡"}));
  EXPECT_EQ(city->currentIndex(), 0);
  const int fileIndex[] = {-1, 3, 0, 1, 2};
  for (int i = 0; i < city->count(); ++i) EXPECT_EQ(city->itemData(i).toInt(), fileIndex[i]) << i;

  // A province without cities offers only "所有城市".
  Choose(ProvinceCombo(), "上海");
  EXPECT_EQ(Items(city), QStringList{"所有城市"});
  EXPECT_TRUE(city->isEnabled());

  // Back to all provinces: the city combo is emptied and disabled.
  Choose(ProvinceCombo(), "所有省份");
  EXPECT_EQ(city->count(), 0);
  EXPECT_FALSE(city->isEnabled());
}

TEST_F(WindowTest, OpensWithoutARegionCatalogue) {
  CreateDatabase();
  Open();
  EXPECT_EQ(ProvinceCombo()->count(), 0);
  EXPECT_FALSE(CityCombo()->isEnabled());
  EXPECT_EQ(CountLabel()->text(), QString("当前已搜集0条记录"));
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(WindowTest, SaysWhichDatabaseIsMissingAndRefusesToSearch) {
  WriteRegions(kRegions);
  auto& w = Open();
  const QString db = QString::fromStdString((dataDir / "data.mdb").string());
  EXPECT_TRUE(CountLabel()->text().contains(db)) << CountLabel()->text().toStdString();

  // Once the window is up, a message names the file and the way to make it.
  w.show();
  ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty(); }));
  EXPECT_TRUE(messages[0].contains(db));
  EXPECT_TRUE(messages[0].contains("nalvex-cli init-db " + db)) << messages[0].toStdString();

  messages.clear();
  Keyword()->setText("阀门");
  StartButton()->click();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(db));
  EXPECT_EQ(StartButton()->text(), QString("开始搜索"));
  EXPECT_FALSE(PauseButton()->isEnabled());
}

TEST_F(WindowTest, EnterInTheKeywordBoxStartsEscapeEnds) {
  WriteRegions(kRegions);
  CreateDatabase();
  auto& w = Open();
  QSignalSpy finished(&w, &QDialog::finished);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

  Keyword()->setFocus();
  Keyword()->setText("阀门");
  QTest::keyClick(Keyword(), Qt::Key_Return);
  EXPECT_EQ(StartButton()->text(), QString("停止"));
  EXPECT_TRUE(w.Engine()->IsRunning());
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(finished.count(), 0);

  // Enter again while running stops, as the button would.
  QTest::keyClick(Keyword(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(StartButton()->text(), QString("开始搜索"));
  EXPECT_EQ(finished.count(), 0);

  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_EQ(finished.count(), 1);
  EXPECT_FALSE(w.isVisible());
}

TEST_F(WindowTest, MinimisesNormallyWhereThereIsNoTray) {
  CreateDatabase();
  trayAvailable = false;
  auto& w = Open();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.showMinimized();
  QTest::qWait(50);
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.isMinimized());
  EXPECT_EQ(w.TrayIcon(), nullptr);
}

TEST_F(WindowTest, HidesIntoTheTrayAndComesBack) {
  CreateDatabase();
  trayAvailable = true;
  auto& w = Open();
  QSignalSpy finished(&w, &QDialog::finished);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

  w.showMinimized();
  ASSERT_TRUE(WaitFor([&] { return !w.isVisible(); }));
  QSystemTrayIcon* tray = w.TrayIcon();
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(tray->isVisible());
  EXPECT_EQ(tray->toolTip(), QString("zavirida"));
  ASSERT_NE(tray->contextMenu(), nullptr);
  const QList<QAction*> items = tray->contextMenu()->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), QString("还原"));
  EXPECT_EQ(items[1]->text(), QString("退出程序"));

  // The left button brings the window back and takes the icon away.
  emit tray->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());
  EXPECT_FALSE(tray->isVisible());

  // Other mouse events on the icon do nothing.
  w.showMinimized();
  ASSERT_TRUE(WaitFor([&] { return !w.isVisible(); }));
  emit tray->activated(QSystemTrayIcon::MiddleClick);
  EXPECT_FALSE(w.isVisible());

  // "还原" restores as well.
  items[0]->trigger();
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(tray->isVisible());

  // "退出程序" from the tray ends the window and leaves no icon.
  w.showMinimized();
  ASSERT_TRUE(WaitFor([&] { return !w.isVisible(); }));
  EXPECT_EQ(finished.count(), 0);
  items[1]->trigger();
  EXPECT_EQ(finished.count(), 1);
  EXPECT_FALSE(tray->isVisible());
}

TEST_F(WindowTest, TheAboutItemShowsTheAboutBox) {
  CreateDatabase();
  auto& w = Open();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ASSERT_NE(w.AboutAction(), nullptr);
  EXPECT_EQ(w.AboutAction()->text(), QString("&About Nalvex..."));
  EXPECT_TRUE(w.actions().contains(w.AboutAction()));
  EXPECT_EQ(w.contextMenuPolicy(), Qt::ActionsContextMenu);

  QString title;
  QStringList texts;
  QString storeTip;
  bool closed = false;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(WaitFor([] { return qobject_cast<app::CAboutDlg*>(QApplication::activeModalWidget()); }));
    auto* about = qobject_cast<app::CAboutDlg*>(QApplication::activeModalWidget());
    title = about->windowTitle();
    for (QLabel* l : about->findChildren<QLabel*>()) texts << l->text();
    if (auto* store = about->findChild<QLabel*>("storePath")) storeTip = store->toolTip();
    auto* ok = about->findChild<QPushButton*>("1");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QString("OK"));
    ok->click();
    closed = true;
  });
  w.AboutAction()->trigger();  // returns once the box is closed
  EXPECT_TRUE(closed);
  EXPECT_EQ(title, QString("About Nalvex"));
  EXPECT_TRUE(texts.contains("Nalvex, Version 1.0"));
  // The store the window uses, whole in the tool tip.
  EXPECT_EQ(storeTip, QString::fromStdString((dataDir / "data.mdb").string()));
  EXPECT_TRUE(w.isVisible());
}

TEST_F(WindowTest, TheSaveDialogOffersCsvTextAndWorkbookAndWritesTheTitleLineBeforeAnySearch) {
  CreateDatabase();
  realSaveDialog = true;
  auto& w = Open();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QString saved = QDir::currentPath();
  const QString folder = QString::fromStdString(dataDir.string());

  QStringList filters;
  QString suffix;
  bool saving = false;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(WaitFor([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }));
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    filters = dialog->nameFilters();
    suffix = dialog->defaultSuffix();
    saving = dialog->acceptMode() == QFileDialog::AcceptSave;
    // The user walks into the data folder and types a name without suffix.
    dialog->setDirectory(folder);
    QDir::setCurrent(folder);
    dialog->selectFile(folder + "/list");
    QMetaObject::invokeMethod(dialog, "accept");  // as the Save button does
  });
  ExportButton()->click();  // returns once the dialog is closed

  EXPECT_EQ(filters, (QStringList{"CSV Files (*.csv)", "Txt Files (*.txt)", "Excel 工作簿 (*.xlsx)",
                                  "vCard 联系人名片 (*.vcf)"}));
  EXPECT_EQ(suffix, QString("csv"));
  EXPECT_TRUE(saving);
  EXPECT_EQ(QDir::currentPath(), saved);
  // No record collected yet: the file holds the title line alone.
  std::ifstream in(dataDir / "list.csv", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const QString text = app::FromGbk(all);
  EXPECT_EQ(text.count("\r\n"), 1) << text.toStdString();
  EXPECT_TRUE(text.startsWith("公司")) << text.toStdString();
}

// The context menu's store export writes what data.mdb holds, whatever this
// session collected; its failures are said.
TEST_F(WindowTest, TheStoreExportItemWritesEveryStoredRecordAndSaysItsFailures) {
  CreateDatabase();
  const std::string db = (dataDir / "data.mdb").string();
  {
    auto records = SqliteRecordInserter::Open(db);
    ASSERT_NE(records, nullptr);
    for (const char* company : {"甲公司", "乙公司"}) {
      ContactRecord r;
      r.company = Gbk(company);
      r.mobile = "15929315374";
      ASSERT_TRUE(records->Insert(r).stored);
    }
  }
  auto& w = Open();
  ASSERT_NE(w.ExportStoreAction(), nullptr);
  EXPECT_EQ(w.ExportStoreAction()->text(), QString("导出数据库中的全部记录…"));
  EXPECT_TRUE(w.actions().contains(w.ExportStoreAction()));

  struct Case {
    const char* file;
    const char* message;  // "" when the export succeeds (and is confirmed)
  };
  const Case cases[] = {
      {"all.csv", ""},
      {"all.xlsx", ""},
      {"data.mdb", "不能导出到数据库文件本身"},
      {"no/such/all.csv", "导出失败"},
      {"all.doc", "导出失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    messages.clear();
    exportChoice = QString::fromStdString((dataDir / c.file).string());
    w.ExportStoreAction()->trigger();
    if (*c.message == 0) {
      EXPECT_EQ(messages, QStringList{QString("已导出 2 条记录到 %1").arg(exportChoice)});
    } else {
      ASSERT_EQ(messages.size(), 1);
      EXPECT_TRUE(messages[0].contains(QString::fromUtf8(c.message))) << messages[0].toStdString();
    }
  }
  std::ifstream csv(dataDir / "all.csv", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
  // The store's export carries the telephone; no contact person, no sex.
  EXPECT_EQ(app::FromGbk(all), QString("公司,手机号码,电话,姓名,性别,职位,传真,注册资金,注册时间,地址\r\n"
                                       "甲公司,15929315374,,,,,,,,\r\n乙公司,15929315374,,,,,,,,\r\n"));
  std::ifstream xlsx(dataDir / "all.xlsx", std::ios::binary);
  std::string head(2, '\0');
  xlsx.read(head.data(), 2);
  EXPECT_EQ(head, "PK");  // a zip: the workbook
  EXPECT_EQ(StoredRowCount(dataDir / "data.mdb"), 2);
  EXPECT_FALSE(std::filesystem::exists(dataDir / "all.doc"));
}

// An environment whose second thread cannot be started.
class NoSecondThread : public Env {
 public:
  std::thread StartThread(std::function<void()> work) override {
    if (++started == 2)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(work));
  }
  int started = 0;
};

TEST_F(WindowTest, AWorkerThatCannotStartIsSaidAndLeavesTheWindowIdle) {
  CreateDatabase();
  NoSecondThread noThread;
  env = &noThread;
  Open();
  List()->addTopLevelItem(new QTreeWidgetItem(QStringList{"old"}));
  Keyword()->setText("阀门");
  StartButton()->click();
  EXPECT_EQ(messages, QStringList{"无法启动搜索线程，搜索已停止。"});
  EXPECT_FALSE(window->Engine()->IsRunning());
  EXPECT_EQ(StartButton()->text(), QString("开始搜索"));
  EXPECT_FALSE(PauseButton()->isEnabled());
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  window.reset();  // before the environment it uses
}

TEST_F(WindowTest, TheListEmptiesItselfAtThreeHundredRows) {
  CreateDatabase();
  auto& w = Open();
  for (int i = 0; i < 299; ++i) List()->addTopLevelItem(new QTreeWidgetItem(QStringList{"old"}));
  auto record = [](const char* company, int sex) {
    ContactRecord r;
    r.company = Gbk(company);
    r.person = Gbk("联系人");
    r.sex = sex;
    r.mobile = "13900000001";
    r.tel = "0571-1";
    return r;
  };
  // Below the limit the rows go on top; any sex but 1 reads as female.
  w.ShowRecords({record("甲", 1), record("乙", 0), record("丙", 7)});
  ASSERT_EQ(List()->topLevelItemCount(), 302);
  EXPECT_EQ(List()->topLevelItem(0)->text(0), QString("丙"));
  EXPECT_EQ(List()->topLevelItem(0)->text(3), QString("女"));
  EXPECT_EQ(List()->topLevelItem(1)->text(3), QString("女"));
  EXPECT_EQ(List()->topLevelItem(2)->text(3), QString("男"));
  // The mobile shows; the telephone does not.
  EXPECT_EQ(List()->topLevelItem(2)->text(1), QString("13900000001"));
  for (int c = 0; c < 9; ++c) EXPECT_NE(List()->topLevelItem(2)->text(c), QString("0571-1")) << c;
  // At the limit the list is emptied first.
  w.ShowRecords({record("丁", 1)});
  ASSERT_EQ(List()->topLevelItemCount(), 1);
  EXPECT_EQ(List()->topLevelItem(0)->text(0), QString("丁"));
  w.ShowRecords({});  // nothing to show: nothing changes
  EXPECT_EQ(List()->topLevelItemCount(), 1);
  // Without a contact person the directory gave no sex: the cell is empty.
  ContactRecord nobody = record("无人", 1);
  nobody.person.clear();
  w.ShowRecords({nobody});
  EXPECT_EQ(List()->topLevelItem(0)->text(3), QString());
}

TEST_F(WindowTest, AdvertisingButtonsOpenTheMakersAddress) {
  CreateDatabase();
  ProgramSettings s = TestSettings();
  s.makerAddress = "http://maker.example/sms";
  Open(s);
  for (int id : {1008, 1009, 1011}) {
    openedUrls.clear();
    Control<QPushButton>(id)->click();
    EXPECT_EQ(openedUrls, QStringList{"http://maker.example/sms"}) << id;
  }
}

}  // namespace
}  // namespace nalvex::apptest

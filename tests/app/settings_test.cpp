// 设置: the directory, the proxy and the default pace kept in the program's
// settings and used by the next window; wrong fields refused in words; a
// running search keeps its directory; every fetch through a proxy on
// loopback when one is set, none once it is cleared.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include "app/settings_dlg.h"
#include "app/window_pace.h"
#include "app_test_support.h"
#include "loopback_proxy.h"

namespace nalvex::apptest {
namespace {

class SettingsTest : public DirectoryWindowTest {
 protected:
  // The next 设置 dialog gets these fields (an empty optional: left as
  // shown) and is saved; what it showed is kept in shown.
  struct Fields {
    std::optional<QString> searchBase, companyHost, proxy;
    int pace = -1;  // index of the pace combo
    int maxRate = -1;
    std::optional<std::pair<int, int>> hours;
  };
  void AnswerSettings(const Fields& f) {
    runDialog = [this, f](QDialog& d) {
      auto* dialog = dynamic_cast<app::CSettingsDlg*>(&d);
      EXPECT_NE(dialog, nullptr) << d.windowTitle().toStdString();
      if (dialog == nullptr) return int(QDialog::Rejected);
      EXPECT_EQ(dialog->windowTitle(), QString("设置"));
      auto* base = dialog->findChild<QLineEdit*>("searchBase");
      auto* host = dialog->findChild<QLineEdit*>("companyHost");
      auto* proxy = dialog->findChild<QLineEdit*>("proxy");
      shown = {base->text(), host->text(), proxy->text()};
      shownEditable = base->isEnabled();
      if (f.searchBase) base->setText(*f.searchBase);
      if (f.companyHost) host->setText(*f.companyHost);
      if (f.proxy) proxy->setText(*f.proxy);
      if (f.pace >= 0) dialog->findChild<QComboBox*>("pace")->setCurrentIndex(f.pace);
      if (f.maxRate >= 0) dialog->findChild<QSpinBox*>("maxRate")->setValue(f.maxRate);
      if (f.hours) {
        dialog->findChild<QCheckBox*>("hours")->setChecked(true);
        dialog->findChild<QSpinBox*>("hoursFrom")->setValue(f.hours->first);
        dialog->findChild<QSpinBox*>("hoursTo")->setValue(f.hours->second);
      }
      dialog->accept();
      problem = dialog->findChild<QLabel*>("problem")->text();
      return dialog->result();
    };
  }
  QStringList shown;
  bool shownEditable = false;
  QString problem;
};

TEST_F(SettingsTest, TheDirectoryProxyAndPaceAreKeptForTheNextWindow) {
  auto& w = Open(DirectorySettings());
  ASSERT_NE(w.SettingsAction(), nullptr);
  EXPECT_EQ(w.SettingsAction()->text(), QString("设置…"));
  EXPECT_TRUE(w.actions().contains(w.SettingsAction())) << "in the window's context menu";

  AnswerSettings(
      {"http://127.0.0.1:1/search", "127.0.0.1:1", "127.0.0.1:3128", 1, 60, std::make_pair(9, 17)});
  w.SettingsAction()->trigger();
  EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
  // What the dialog showed first: the window's settings in use.
  EXPECT_EQ(shown, (QStringList{QString::fromStdString(directory->BaseUrl()),
                                QString::fromStdString(directory->CompanyHost()), ""}));
  EXPECT_EQ(w.BaseSettings().searchBase, "http://127.0.0.1:1/search");
  EXPECT_EQ(w.BaseSettings().companyHost, "127.0.0.1:1");
  EXPECT_EQ(w.BaseSettings().proxy, "127.0.0.1:3128");
  // A new run takes them: the engine is made on them.
  EXPECT_EQ(w.Engine()->GetSettings().searchBase, "http://127.0.0.1:1/search");
  const Settings run = w.WindowRunSettings(nullptr);
  EXPECT_EQ(run.pacingMode, PacingMode::Normal);
  EXPECT_EQ(run.maxRate, 60);
  ASSERT_TRUE(run.hours.has_value());
  EXPECT_EQ(run.hours->from, 9);
  EXPECT_EQ(run.hours->to, 17);

  // The next window, with the program's own settings, reads them back.
  window.reset();
  auto& again = Open(DirectorySettings());
  EXPECT_EQ(again.BaseSettings().searchBase, "http://127.0.0.1:1/search");
  EXPECT_EQ(again.BaseSettings().proxy, "127.0.0.1:3128");
  AnswerSettings({"", "", "", -1, -1, {}});  // cleared: the program's own again
  again.SettingsAction()->trigger();
  EXPECT_EQ(shown, (QStringList{"http://127.0.0.1:1/search", "127.0.0.1:1", "127.0.0.1:3128"}));
  EXPECT_EQ(again.BaseSettings().searchBase, directory->BaseUrl());
  EXPECT_EQ(again.BaseSettings().companyHost, directory->CompanyHost());
  EXPECT_EQ(again.BaseSettings().proxy, "");
  QSettings kept(QString::fromStdString((dataDir / "nalvex.ini").string()), QSettings::IniFormat);
  EXPECT_FALSE(kept.contains("directory/searchBase"));
  EXPECT_FALSE(kept.contains("directory/proxy"));
  EXPECT_EQ(app::LoadSearchPace(kept).maxRate, 60) << "the pace left as it was";
  EXPECT_EQ(app::LoadPaceChoice(kept).maxRate, 60) << "the new-job dialog's first choice too";
}

TEST_F(SettingsTest, WrongFieldsAreRefusedInWordsAndNothingIsKept) {
  struct Case {
    const char* name;
    Fields fields;
    const char* said;  // a part of the problem shown
  };
  const Case cases[] = {
      {"no scheme", {"search.example.com", {}, {}}, "名录网址应写成"},
      {"https", {"https://search.example.com", {}, {}}, "名录网址应写成"},
      {"blank inside", {"http://search example.com", {}, {}}, "名录网址应写成"},
      {"port out of range", {"http://127.0.0.1:70000", {}, {}}, "名录网址应写成"},
      {"host with scheme", {{}, "http://china.example.com", {}}, "公司网址主机应写成"},
      {"host with path", {{}, "china.example.com/company", {}}, "公司网址主机应写成"},
      {"proxy without port", {{}, {}, "192.168.1.1"}, "代理应写成"},
      {"proxy with path", {{}, {}, "http://192.168.1.1:8080/x"}, "代理应写成"},
      {"proxy port zero", {{}, {}, "192.168.1.1:0"}, "代理应写成"},
      {"same hours", {{}, {}, {}, -1, -1, std::make_pair(8, 8)}, "开始和结束不能相同"},
  };
  auto& w = Open(DirectorySettings());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerSettings(c.fields);
    EXPECT_FALSE(app::RunSettingsDialog(w, &w));
    EXPECT_TRUE(problem.contains(QString::fromUtf8(c.said))) << problem.toStdString();
    EXPECT_EQ(w.BaseSettings().searchBase, directory->BaseUrl());
    EXPECT_EQ(w.BaseSettings().proxy, "");
  }
  // The forms a user types are taken.
  for (const char* proxy : {"192.168.1.1:8080", "http://proxy.office.example:3128", "http://10.0.0.1:80/"}) {
    SCOPED_TRACE(proxy);
    AnswerSettings({{}, {}, QString::fromUtf8(proxy)});
    EXPECT_TRUE(app::RunSettingsDialog(w, &w)) << problem.toStdString();
    EXPECT_EQ(w.BaseSettings().proxy, proxy);
  }
}

TEST_F(SettingsTest, ARunningSearchKeepsItsDirectoryAndTheJobsOwnStayWithTheJob) {
  auto& w = Open(DirectorySettings());
  Keyword()->setText("阀门");
  directory->SetFaults({.delayMs = 50});  // the search is still running when 设置 opens
  StartButton()->click();
  ASSERT_TRUE(w.Engine()->IsRunning());
  AnswerSettings({"http://127.0.0.1:1", {}, "127.0.0.1:3128", 1, 30, {}});
  EXPECT_TRUE(app::RunSettingsDialog(w, &w));
  EXPECT_FALSE(shownEditable) << "the directory cannot change under a search";
  EXPECT_EQ(w.BaseSettings().searchBase, directory->BaseUrl());
  EXPECT_EQ(w.BaseSettings().proxy, "");
  EXPECT_EQ(w.Engine()->GetSettings().searchBase, directory->BaseUrl());
  QSettings kept(QString::fromStdString((dataDir / "nalvex.ini").string()), QSettings::IniFormat);
  EXPECT_FALSE(kept.contains("directory/searchBase"));
  EXPECT_EQ(app::LoadSearchPace(kept).maxRate, 30) << "the default pace of the next runs is kept";
  w.StopSearch();

  // A job keeps the directory it was made with: a resume goes back to it
  // whatever 设置 now says.
  NewJob made;
  made.name = "乙";
  made.searches.push_back({Gbk("水泵"), "", ""});
  ASSERT_TRUE(w.StartNewJob(made));
  w.StopSearch();
  const Result<std::optional<Job>> found = w.Jobs()->FindJob("乙");
  ASSERT_TRUE(found.ok() && found.value.has_value());
  const std::int64_t job = found.value->id;
  AnswerSettings({"http://127.0.0.1:1", "127.0.0.1:1", {}, -1, -1, {}});
  EXPECT_TRUE(app::RunSettingsDialog(w, &w));
  EXPECT_EQ(w.BaseSettings().searchBase, "http://127.0.0.1:1");
  const Result<JobDirectory> keptByJob = w.Jobs()->JobDirectoryOf(job);
  ASSERT_TRUE(keptByJob.ok());
  EXPECT_EQ(w.WindowRunSettings(&keptByJob.value).searchBase, directory->BaseUrl());
  EXPECT_EQ(w.WindowRunSettings(nullptr).searchBase, "http://127.0.0.1:1");
}

// Every fetch of a search goes through the proxy set in 设置, and none
// once it is cleared.
TEST_F(SettingsTest, EveryFetchGoesThroughTheProxySetAndNoneOnceCleared) {
  LoopbackProxy proxy;
  ASSERT_GT(proxy.Port(), 0);
  auto& w = Open(DirectorySettings());
  AnswerSettings({{}, {}, QString::fromStdString(proxy.Address())});
  ASSERT_TRUE(app::RunSettingsDialog(w, &w)) << problem.toStdString();

  const std::vector<ContactRecord> truth = directory->ExpectedRecords({Gbk("阀门"), "", ""});
  Keyword()->setText("阀门");
  StartButton()->click();
  ASSERT_TRUE(WaitFor([&] { return !w.Engine()->IsRunning(); }));
  EXPECT_EQ(w.Engine()->CollectedRecords(), truth);
  const std::vector<std::string> lines = proxy.RequestLines();
  // Each fetch the directory answered came by the proxy, in the absolute
  // form a proxy is sent.
  EXPECT_EQ(lines.size(), directory->GetCounters().requests);
  EXPECT_GT(lines.size(), truth.size());
  for (const std::string& line : lines)
    EXPECT_TRUE(line.starts_with("POST " + directory->BaseUrl() + "/") && line.ends_with(" HTTP/1.0"))
        << line;

  AnswerSettings({{}, {}, ""});
  ASSERT_TRUE(app::RunSettingsDialog(w, &w));
  directory->ResetCounters();
  Keyword()->setText("水泵");
  StartButton()->click();
  ASSERT_TRUE(WaitFor([&] { return !w.Engine()->IsRunning(); }));
  EXPECT_EQ(w.Engine()->CollectedRecords(), directory->ExpectedRecords({Gbk("水泵"), "", ""}));
  EXPECT_GT(directory->GetCounters().requests, 0u);
  EXPECT_EQ(proxy.RequestLines().size(), lines.size()) << "direct once the proxy is cleared";
}

}  // namespace
}  // namespace nalvex::apptest

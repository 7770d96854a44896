/*
 * Tests the start-page model against real files. Each test gets a fresh model and a folder of its
 * own, writes the log, update or news files it needs, and checks the HTML from Include or the
 * messages that Odkaz posts. AppDir and AppLogFile are globals the model reads, so the fixture
 * redirects them before a test and puts them back after it.
 */
#include "UPelmarStartModel.h"

#include "AnsiText.h"
#include "Files.h"
#include "rvAppInfo.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// A scheduler that does nothing but report two flags the test can set. With both false it stands
// for running communication.
class TStav : public TKomunikace {
 public:
  void Akce_Start() override {}
  void Akce_Stop() override {}
  void AddTaskPruchody() override {}
  void AddTaskKarty() override {}
  void AddTaskKlavesy() override {}
  void AddTaskSnimace() override {}
  bool Suspended() const override { return suspended; }
  bool ZakazKomunikace() const override { return zakaz; }
  void GetLog(std::vector<TKM_LogLine>&) override {}
  void GetTcpThreadLog(std::vector<TKM_LogLine>&) override {}
  bool suspended = false, zakaz = false;
};

// A program folder of its own with Doc and Log.
class StartPageTest : public testing::Test {
 protected:
  void SetUp() override {
    // The globals must be saved before they are redirected below, or TearDown would put back the
    // test's own paths.
    savedDir_ = AppDir;
    savedLog_ = AppLogFile;
    // The test's name in the path keeps the tests apart, and removing the folder first clears what
    // an earlier run left, which would change the file counts and positions.
    dir_ = testing::TempDir() + "startpage_" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    RemoveFolderTree(dir_);
    for (const char* folder : {"Log", "Doc/Updates", "Doc/News"}) ForceDirectories(dir_ + folder);
    AppDir = Utf8ToAnsi(dir_);
    AppLogFile = AppDir + "Log/PelmarViva.log";
    // Records the message and its first parameter; the third value is dropped, as the model posts
    // 0 there.
    model.Post_Message = [this](uint32_t m, intptr_t w, intptr_t) { posted.push_back({m, w}); };
  }
  void TearDown() override {
    AppDir = savedDir_;
    AppLogFile = savedLog_;
  }
  // Rows of (operation, start); the start minute orders them.
  void TaskLog(const std::vector<std::pair<std::string, std::string>>& rows) {
    TrvStringTable log;
    for (const char* column : {"Operace", "IP", "Snimac", "Zacatek", "Konec", "DataOut", "Chyba"})
      log.AddColumn(column);
    for (const auto& [operation, start] : rows) {
      log.Append();
      log.SetValueByName("Operace", operation);
      log.SetValueByName("IP", "127.0.0.2");
      log.SetValueByName("Snimac", "1");
      log.SetValueByName("Zacatek", start);
      log.SetValueByName("Konec", start);
      // Two values on separate lines, so that both the renaming of the labels and the replacing of
      // the line break can be seen in the page.
      log.SetValueByName("DataOut", "AData1=5\r\nAData2=4");
    }
    // A failed assertion leaves only this function, not the test that called it; the test then
    // fails on its own checks as well.
    ASSERT_TRUE(log.SaveToFile(AppDir + "Log/KMTasksLog.stb"));
  }
  TPelmarStartModel model;
  std::vector<std::pair<uint32_t, intptr_t>> posted;
  std::string dir_, savedDir_, savedLog_;
};

// Moves on by one character after a hit, so overlapping hits would count too; the row opening it
// is used for cannot overlap itself.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(StartPageTest, TheCommunicationPanelListsThe30NewestStartedOperations) {
  // The 40 starts run from 10:00 to 10:39, written oldest first, so the expected order can only
  // come from the model's sorting. The newest row has code 3, the one without a picture.
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < 40; ++i) {
    char start[32];
    std::snprintf(start, sizeof start, "14.12.2026 10:%02d:00", i);
    rows.push_back({i == 39 ? "3" : "1", start});
  }
  rows.push_back({"2", "  "});  // never started: neither shown nor counted
  TaskLog(rows);
  const std::string html = model.Include("ObsahKomunikace");
  // The 2 are the state row and the list row of the upper table. Its spacer row opens with a
  // colspan cell and the heading row with th, so neither is counted.
  EXPECT_EQ(Count(html, "<tr><td>"), 2u + 30u);
  // Newest first: 10:39 leads, 10:10 is the last shown, 10:09 is not.
  EXPECT_LT(html.find("10:39:00"), html.find("10:38:00"));
  EXPECT_NE(html.find("10:10:00"), std::string::npos);
  EXPECT_EQ(html.find("10:09:00"), std::string::npos);
  // Code 3 has no picture: its placeholder stays as text.
  EXPECT_NE(html.find("<td>img3 </td>"), std::string::npos);
  EXPECT_NE(html.find("Po\xe8" "et=5&nbsp;Vy\xe8teno=4"), std::string::npos);
  // Operation 1 writes "img1", which the model's table turns into picture 83.
  EXPECT_NE(html.find(StartImageTag(83) + " Pr\xf9" "chody"), std::string::npos);
  EXPECT_NE(html.find("127.0.0.2:1"), std::string::npos);
  // Without a scheduler the state cell is empty and the reader links stay.
  EXPECT_NE(html.find("<tr><td></td><td><a href=\"snimace_find\">"), std::string::npos);
}

// One scheduler object is changed between calls, which also shows that the model asks for its
// state each time the panel is made.
TEST_F(StartPageTest, TheStateCellFollowsTheScheduler) {
  TaskLog({{"1", "14.12.2026 10:00:00"}});
  TStav stav;
  model.Scheduler = &stav;
  std::string html = model.Include("obsahkomunikace");
  EXPECT_NE(html.find("komunikace_stop"), std::string::npos);
  EXPECT_NE(html.find("snimace_find"), std::string::npos);
  stav.suspended = true;
  html = model.Include("ObsahKomunikace");
  EXPECT_NE(html.find("komunikace_start"), std::string::npos);
  EXPECT_EQ(html.find("snimace_find"), std::string::npos);
  // Suspension is still set here, so this checks that the ban wins over it.
  stav.zakaz = true;
  html = model.Include("ObsahKomunikace");
  EXPECT_NE(html.find(StartImageTag(2) + "&nbsp;Komunikace je zak\xe1zan\xe1"), std::string::npos);
  EXPECT_EQ(html.find("komunikace_start"), std::string::npos);
}

TEST_F(StartPageTest, UpdatesAndNewsPageThroughTheirFiles) {
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // model reads it. The text has both header lines and two description lines, the last without a
  // line end.
  std::ofstream(dir_ + "Doc/Updates/a.txt", std::ios::binary)
      << "Version=1.0.1.0\r\nDateTime=1.12.2026\r\nPrvn\xed\r\nzm\xecna";
  EXPECT_EQ(model.Include("ObsahUpdate").find("update_"), std::string::npos);  // one: no navigation
  EXPECT_NE(model.Include("ObsahUpdate").find("<h2>Aktualizace - 1.0.1.0 ze dne 1.12.2026</h2>"),
            std::string::npos);
  // The capital B checks the sorting without regard to case: by byte value B.txt would come before
  // a.txt.
  std::ofstream(dir_ + "Doc/Updates/B.txt", std::ios::binary) << "Druh\xe1";
  std::string html = model.Include("ObsahUpdate");
  // The earlier calls brought the index from INT32_MAX to 0, the only file then. The added file
  // therefore does not move the page, although it is now the last.
  EXPECT_EQ(model.FUpdateIndex, 0);  // the index shown stays
  EXPECT_NE(html.find("update_next"), std::string::npos);
  // The link sets INT32_MAX; building the page turns that into 1, the last of two.
  model.Odkaz("update_last");
  html = model.Include("ObsahUpdate");
  EXPECT_EQ(model.FUpdateIndex, 1);
  EXPECT_NE(html.find("update_prior"), std::string::npos);
  EXPECT_NE(html.find(" 2/2"), std::string::npos);
  // First gives 0 and prior then -1. Odkaz leaves it there, and the next Include brings it back to
  // 0.
  model.Odkaz("update_first");
  model.Odkaz("update_prior");
  EXPECT_EQ(model.FUpdateIndex, -1);
  html = model.Include("ObsahUpdate");
  EXPECT_EQ(model.FUpdateIndex, 0);
  EXPECT_NE(html.find("Prvn\xed<br>zm\xecna"), std::string::npos);
  // A picture's extension counts in lower case.
  std::ofstream(dir_ + "Doc/News/a.JPG", std::ios::binary) << "x";
  html = model.Include("ObsahNews");
  EXPECT_NE(html.find("<tr><td align=\"center\"><img src=\"../news/a.JPG\">"), std::string::npos);
  // Written by ObsahNews as a side effect of making the page.
  EXPECT_TRUE(FileExists(dir_ + "Doc/obsah.htm"));
}

TEST_F(StartPageTest, LinksPostTheirCommandsAndDocumentsTakeTheirIncludes) {
  // The message numbers are written out, so a changed constant fails here. The cases cover
  // capitals in a fixed name, a suffix that is not a number and posts 0, and a full path of which
  // the last part counts.
  struct {
    const char* url;
    uint32_t msg;
    intptr_t w;
  } cases[] = {{"snimace_find", 1526, 1},        {"SNIMACE_IMPORT", 1526, 3},
               {"komunikace_stop", 1526, 101},   {"dialog_nastaveni_8", 1528, 8},
               {"dialog_nastaveni_x", 1528, 0},  {"zalozka_pelmar_3", 1527, 3},
               {"file:///a/b/zalozka_pelmar_2", 1527, 2}};
  for (const auto& c : cases) {
    // Clearing for each case lets the comparison demand exactly one message.
    posted.clear();
    EXPECT_TRUE(model.Odkaz(c.url)) << c.url;
    EXPECT_EQ(posted, (std::vector<std::pair<uint32_t, intptr_t>>{{c.msg, c.w}})) << c.url;
  }
  EXPECT_FALSE(model.Odkaz("Zalozka_pelmar_2"));  // prefixes as written
  EXPECT_FALSE(model.Odkaz("https://example.invalid/"));
  // Flips the switch, so the include below offers the way back to the description.
  EXPECT_TRUE(model.Odkaz("update_history"));
  // The unknown name X gives no text, so its directive disappears and the result ends after the
  // second paragraph.
  EXPECT_EQ(model.Rozvinout("<p>a</p><!--#include ObsahUpdateHistorie --><p>b</p><!--#include X -->"),
            "<p>a</p><table width=\"100%\" align=\"center\"><tr><td><a href=\"update_history\">"
            "Zobrazit popis zm\xecn</a></td></tr></table><p>b</p>");
}

}  // namespace

/*
 * Drives TPelmarVivaZpravy through its public methods with no window and no reader thread.
 * ZpravyTest connects it to a fake scheduler that writes down each request as a word, and to a
 * Post hook that collects messages without delivering them. A posted message therefore has no
 * further effect here: a test either compares the list or sends the follow-up itself. Hooks that a
 * test does not set stay empty, which also exercises the dispatch without them.
 */
#include "UPelmarVivaZpravy.h"

#include "Files.h"
#include "rvAppInfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Records what the window asks of the scheduler.
class TFakeKomunikace : public TKomunikace {
 public:
  // Each call appends its name and a space, so one string comparison checks which tasks were asked
  // for, how often and in what order.
  void Akce_Start() override { calls += "Start "; }
  void Akce_Stop() override { calls += "Stop "; }
  void AddTaskPruchody() override { calls += "Pruchody "; }
  void AddTaskKarty() override { calls += "Karty "; }
  void AddTaskKlavesy() override { calls += "Klavesy "; }
  void AddTaskSnimace() override { calls += "Snimace "; }
  bool Suspended() const override { return suspended; }
  bool ZakazKomunikace() const override { return zakaz; }
  // The swap hands over the stored lines and leaves the caller's empty vector behind, which meets
  // the taken-and-cleared rule of the interface.
  void GetLog(std::vector<TKM_LogLine>& lines) override { lines.swap(mainLines); }
  void GetTcpThreadLog(std::vector<TKM_LogLine>& lines) override { lines.swap(tcpLines); }

  std::string calls;
  bool suspended = false, zakaz = false;
  std::vector<TKM_LogLine> mainLines, tcpLines;
};

struct TPosted {
  uint32_t msg;
  intptr_t w, l;
  // The defaulted comparison goes member by member and lets EXPECT_EQ compare whole vectors of
  // posted messages.
  bool operator==(const TPosted&) const = default;
};

class ZpravyTest : public testing::Test {
 protected:
  void SetUp() override {
    // The object gets only a pointer; both live in the fixture, and a test sets the pointer to
    // null to play a window without readers.
    zpravy.Scheduler = &scheduler;
    zpravy.Post = [this](uint32_t m, intptr_t w, intptr_t l) { posted.push_back({m, w, l}); };
    // Id 1 is in lower case to prove that the dispatch converts the name, id 5 is a table with no
    // reader task, and any other id is unknown and gives an empty name.
    zpravy.TableName = [](int32_t id) {
      switch (id) {
        case 1:
          return std::string("osoba");
        case 2:
          return std::string("KARTA");
        case 3:
          return std::string("PRERUSENI");
        case 4:
          return std::string("SNIMAC");
        case 5:
          return std::string("SVATEK");
        default:
          return std::string();
      }
    };
  }
  TFakeKomunikace scheduler;
  TPelmarVivaZpravy zpravy;
  std::vector<TPosted> posted;
};

TEST_F(ZpravyTest, TableChangesAndCommandsBecomeReaderRequests) {
  struct {
    uint32_t msg;
    intptr_t w, l;
    const char* calls;
  } cases[] = {
      {MSG_DETAILTOMAIN, 1, 4, "Karty "},  // the name in lower case still counts
      {MSG_DETAILTOMAIN, 2, 3, "Karty "},
      {MSG_DETAILTOMAIN, 3, 4, "Klavesy "},
      {MSG_DETAILTOMAIN, 4, 4, "Snimace Pruchody "},
      {MSG_DETAILTOMAIN, 4, 2, ""},  // an edit begun is no change yet
      {MSG_DETAILTOMAIN, 1, 1, ""},
      {MSG_DETAILTOMAIN, 5, 4, ""},
      {MSG_DETAILTOMAIN, 99, 4, ""},  // an unknown table id
      {MSG_KOMUNIKACEPRIKAZ, 1, 0, "Snimace Pruchody "},
      {MSG_KOMUNIKACEPRIKAZ, 2, 0, "Karty Klavesy "},
      {MSG_KOMUNIKACEPRIKAZ, 3, 0, "Pruchody "},
      {MSG_KOMUNIKACEPRIKAZ, 100, 0, "Start "},
      {MSG_KOMUNIKACEPRIKAZ, 101, 0, "Stop "},
      {MSG_KOMUNIKACEPRIKAZ, 7, 0, ""},
  };
  for (const auto& c : cases) {
    // Cleared for each case, since the fake only appends; otherwise a case would also see the
    // calls of those before it.
    scheduler.calls.clear();
    EXPECT_TRUE(zpravy.Handle(c.msg, c.w, c.l));
    EXPECT_EQ(scheduler.calls, c.calls) << c.msg << " " << c.w << " " << c.l;
  }
  // Without a scheduler nothing is asked of anybody.
  zpravy.Scheduler = nullptr;
  // All three messages are still answered with true; only 1999, a number without a case, gives
  // false.
  EXPECT_TRUE(zpravy.Handle(MSG_KOMUNIKACEPRIKAZ, 1, 0));
  EXPECT_TRUE(zpravy.Handle(MSG_DETAILTOMAIN, 1, 4));
  EXPECT_TRUE(zpravy.Handle(MSG_OPERACESTART, 1, 0));
  EXPECT_TRUE(posted.empty());
  EXPECT_FALSE(zpravy.Handle(1999, 0, 0));
}

// A row posted or deleted makes the lists of its table out of date, with or
// without the readers; the start of an edit or a cancel does not.
TEST_F(ZpravyTest, PostedAndDeletedRowsPassTheirTableToTheLists) {
  std::vector<std::string> changed;
  zpravy.ZmenaTabulky = [&](const std::string& table) { changed.push_back(table); };
  // Of the five codes only 3 and 4 get through, which gives "KARTA" twice in the expected list.
  for (intptr_t code : {1, 2, 3, 4, 5}) zpravy.Handle(MSG_DETAILTOMAIN, 2, code);
  zpravy.Scheduler = nullptr;
  // With no scheduler the hook still gets "OSOBA", already in upper case. Table 99 has no name and
  // adds nothing.
  zpravy.Handle(MSG_DETAILTOMAIN, 1, 4);
  zpravy.Handle(MSG_DETAILTOMAIN, 99, 4);
  EXPECT_EQ(changed, (std::vector<std::string>{"KARTA", "KARTA", "OSOBA"}));
}

TEST_F(ZpravyTest, TheRecomputeIsFollowedByTheCardUpload) {
  int computed = 0;
  zpravy.ComputeOsoby = [&computed] { ++computed; };
  zpravy.Handle(MSG_COMPUTEOSOBY, 0, 0);
  EXPECT_EQ(computed, 1);
  // Command 2 is found in the posted list and not among the scheduler's calls, which shows that
  // the upload is queued and not run inside the recompute.
  EXPECT_EQ(posted, (std::vector<TPosted>{{MSG_KOMUNIKACEPRIKAZ, 2, 0}}));
}

TEST_F(ZpravyTest, ProgressTakesAPositionOnlyWithinItsMaximum) {
  zpravy.Handle(MSG_PROGRESS, 10, 4);
  EXPECT_EQ(zpravy.ProgressMax(), 10);
  EXPECT_EQ(zpravy.ProgressPosition(), 4);
  // 8 lies beyond the new maximum of 5, so the maximum changes while the position stays at the 4
  // taken before.
  zpravy.Handle(MSG_PROGRESS, 5, 8);
  EXPECT_EQ(zpravy.ProgressMax(), 5);
  EXPECT_EQ(zpravy.ProgressPosition(), 4);
}

TEST_F(ZpravyTest, OperationsSetTheImageAndRefreshTheStartPageOrThePassages) {
  // A tab that no operation refreshes, so the first three messages test the image alone.
  zpravy.ActiveTab = TAB_OSOBY;
  zpravy.Handle(MSG_OPERACESTART, 1, 0);
  EXPECT_EQ(zpravy.Komunikace().Image, IMG_KOMUNIKACE_IMPORT);
  zpravy.Handle(MSG_OPERACESTART, 102, 0);
  EXPECT_EQ(zpravy.Komunikace().Image, IMG_KOMUNIKACE_HLEDAT);
  zpravy.Handle(MSG_OPERACESTOP, 1, 0);
  EXPECT_EQ(zpravy.Komunikace().Image, IMG_KOMUNIKACE_START);
  EXPECT_TRUE(posted.empty());  // "Osoby" is not refreshed by a reading
  zpravy.ActiveTab = TAB_PRUCHODY;
  scheduler.suspended = true;
  // The first of the two expected refreshes: operation 1 ended while the passages are open. The
  // stop of operation 2 below posts none on this tab.
  zpravy.Handle(MSG_OPERACESTOP, 1, 0);
  EXPECT_EQ(zpravy.Komunikace().Image, IMG_KOMUNIKACE_STOP);
  zpravy.Handle(MSG_OPERACESTOP, 2, 0);
  zpravy.ActiveTab = TAB_START;
  // The second refresh comes from the start page. Operation 4 alone would set the export image,
  // but the scheduler is still suspended.
  zpravy.Handle(MSG_OPERACESTART, 4, 0);
  EXPECT_EQ(zpravy.Komunikace().Image, IMG_KOMUNIKACE_STOP);  // suspended wins
  EXPECT_EQ(posted, (std::vector<TPosted>{{MSG_FORMREFRESH, 0, 0}, {MSG_FORMREFRESH, 0, 0}}));
}

TEST_F(ZpravyTest, TheCommunicationStateFollowsTheScheduler) {
  int refreshed = 0;
  zpravy.RefreshDockedForms = [&refreshed] { ++refreshed; };
  zpravy.Refresh_Page();
  // A copy, not a reference, so each stage is read from a fixed state and has to be fetched again
  // after the next refresh.
  TStavKomunikace k = zpravy.Komunikace();
  EXPECT_EQ(k.Image, IMG_KOMUNIKACE_START);
  EXPECT_EQ(k.HintTitle, "Komunikace je spu\x9at\xecna");
  EXPECT_TRUE(!k.Start && k.Stop && k.Hledat && k.Export && k.Import);
  scheduler.suspended = true;
  zpravy.Handle(MSG_FORMREFRESH, 0, 0);
  k = zpravy.Komunikace();
  EXPECT_EQ(k.HintTitle, "Komunikace je zastavena");
  EXPECT_TRUE(k.Start && !k.Stop && !k.Hledat && !k.Export && !k.Import);
  // Suspended is still true here, so this stage also shows that the ban wins: even Start is off.
  scheduler.zakaz = true;
  zpravy.Refresh_Page();
  k = zpravy.Komunikace();
  EXPECT_EQ(k.Image, IMG_KOMUNIKACE_STOP);
  EXPECT_EQ(k.HintTitle, "Komunikace je zak\xe1zan\xe1");
  EXPECT_TRUE(!k.Start && !k.Stop && !k.Hledat && !k.Export && !k.Import);
  zpravy.Scheduler = nullptr;
  zpravy.Refresh_Page();
  EXPECT_EQ(zpravy.Komunikace().Image, IMG_KOMUNIKACE_NONE);
  // Two direct calls, one through the message and one without a scheduler: the forms are refreshed
  // in all four.
  EXPECT_EQ(refreshed, 4);
}

TEST_F(ZpravyTest, ThreadLinesGoToTheirLogFilesWithTheirLevelTags) {
  const std::string saved = AppLogFile;
  const std::string folder = testing::TempDir() + "zpravy_log/";
  ForceDirectories(folder);
  // Lines are appended to the log files, so what an earlier run left behind would break the exact
  // comparison below.
  for (const char* name : {"TorvaneKMMain.log", "TorvaneKMThread.log"}) DeleteFile(folder + name);
  // The folder of this path is used for both files while their names come from the dispatch. The
  // variable is global, so its old value is put back after the messages.
  AppLogFile = folder + "PelmarViva.log";
  // Levels 0 and 4 have tags of their own; 7 is out of range and has to come out as "[?] ".
  scheduler.mainLines = {{"12:00:00 a", 0}, {"12:00:01 b", 4}, {"12:00:02 c", 7}};
  scheduler.tcpLines = {{"12:00:03 d", 3}};
  zpravy.Handle(MSG_MAINTHREADLOG, 0, 3);
  zpravy.Handle(MSG_MAINTHREADLOG, 0, 0);  // the buffer was taken whole: nothing more
  zpravy.Handle(MSG_TCPTHREADLOG, 0, 0);
  AppLogFile = saved;
  auto read = [&folder](const char* name) {
    // Binary mode keeps the line ends as they are in the file, so the "\r\n" can be checked.
    std::ifstream in(folder + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_EQ(read("TorvaneKMMain.log"), "[D] 12:00:00 a\r\n[E] 12:00:01 b\r\n[?] 12:00:02 c\r\n");
  EXPECT_EQ(read("TorvaneKMThread.log"), "[W] 12:00:03 d\r\n");
}

TEST_F(ZpravyTest, SessionEndAndHelpRequests) {
  // The query only says that no question may come; the end closes.
  int closed = 0, queried = 0;
  zpravy.CloseWindow = [&closed] { ++closed; };
  zpravy.KonecRelace = [&queried] { ++queried; };
  intptr_t result = 0;
  zpravy.Handle(WM_QUERYENDSESSION_, 0, 0, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(queried, 1);
  EXPECT_EQ(closed, 0);
  zpravy.Handle(WM_ENDSESSION_, 0, 0);
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(zpravy.HelpContext(99999));
  // Only the second call touches the status text, so the text read below comes from 100001.
  EXPECT_FALSE(zpravy.HelpContext(100001));
  EXPECT_EQ(zpravy.StatusText(), "AContextID=100001");
}

}  // namespace

// The scheduler's settings and state without a database; the scheduler with
// a built database and simulated readers is tested in tests/readers.

#include "UKM_MainThread.h"

#include "Files.h"
#include "UKM_TestProgramFolder.h"
#include "rvAppInfo.h"
#include "rvFileUtil.h"
#include "rvSysUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

// A program folder of its own: logs in Log, no settings, no database.
class KMSchedulerSettings : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so no file written by one test is expected by
  // the next. The scheduler is a local of the test body and is therefore destroyed before TearDown
  // releases the folder.
  void SetUp() override { folder_ = std::make_unique<TKMTestProgramFolder>("kmset"); }
  void TearDown() override { folder_.reset(); }

  std::unique_ptr<TKMTestProgramFolder> folder_;
};

TEST_F(KMSchedulerSettings, ReaderFilterRangesAndLists) {
  struct TCase {
    const char* filter;
    const char* ip;
    bool allowed;
  };
  const TCase cases[] = {
      {"10..20", "10.0.0.10", true},  {"10..20", "10.0.0.20", true},
      {"10..20", "10.0.0.21", false}, {"10..20", "10.0.0.9", false},
      {"..20", "10.0.0.3", true},     {"..20", "10.0.0.21", false},
      {"10..", "10.0.0.250", true},   {"10..", "10.0.0.9", false},
      {"5,7", "10.0.0.5", true},      {"5,7", "10.0.0.7", true},
      {"5,7", "10.0.0.6", false},     {"5,7", "10.0.0.57", false},
      {"..", "10.0.0.1", true},       {"", "10.0.0.99", true},
      {",", "10.0.0.99", true},       {"x..y", "10.0.0.99", true},
      {"5,abc", "10.0.0.0", true},    {"5,abc", "10.0.0.x", true},
      {"5", "no-dots", false},        {"0..3", "", true},
  };
  for (const TCase& c : cases) {
    // The constructor takes the text of the settings, not a path, so each row builds its own
    // scheduler around its filter.
    TKM_MainThread scheduler(std::string("[Parametry]\r\nPovoleneSnimace=") + c.filter + "\r\n");
    EXPECT_EQ(scheduler.JePovolenySnimac(c.ip), c.allowed) << c.filter << " " << c.ip;
  }
}

TEST_F(KMSchedulerSettings, MissingFileGivesDefaults) {
  // Empty settings text stands for the missing file.
  TKM_MainThread scheduler("");
  EXPECT_FALSE(scheduler.ZakazKomunikace);
  EXPECT_EQ(scheduler.PovoleneSnimace, "");
  EXPECT_EQ(scheduler.IntervalSnimace1, 1);
  EXPECT_EQ(scheduler.IntervalSnimace2, 30);
  EXPECT_EQ(scheduler.VychoziTypSnimace, 613);
  EXPECT_EQ(scheduler.IntervalKlavesy, 60);
  EXPECT_EQ(scheduler.IntervalKarty, 60);
  EXPECT_EQ(scheduler.IntervalPruchody, 30);
  EXPECT_TRUE(scheduler.NeznameKartyDoDB);
  EXPECT_TRUE(scheduler.AktivovatNeznameKarty);
  EXPECT_TRUE(scheduler.NeznameSnimaceDoDB);
  EXPECT_FALSE(scheduler.AktivovatNeznameSnimace);
  EXPECT_EQ(scheduler.SouborZaloha, AppDir + "Data/Pruchody.txt");
  // The copy is the one file name here whose default is empty; the others point into Data under
  // the program folder.
  EXPECT_EQ(scheduler.SouborKopie, "");
  EXPECT_EQ(scheduler.SouborNeaktivni, AppDir + "Data/PruchodyX.txt");
  EXPECT_EQ(scheduler.SouborDuplicitni, AppDir + "Data/PruchodyD.txt");
  EXPECT_EQ(scheduler.SouborKarty, AppDir + "Data/Karty.txt");
  EXPECT_EQ(scheduler.PortSnimace, K_READER_PORT);
  EXPECT_EQ(scheduler.PosledniPruchody.load(), 0);
  EXPECT_TRUE(scheduler.JePovolenySnimac("10.0.0.1"));
  // Constructing the scheduler must not set it running.
  EXPECT_TRUE(scheduler.Suspended());
  EXPECT_EQ(TKM_MainThread::GetOperaceTxt(5), "PocetOffLine");
  EXPECT_EQ(TKM_MainThread::GetOperaceTxt(3), "?");
}

TEST_F(KMSchedulerSettings, ValuesAndInvalidValues) {
  TKM_MainThread scheduler(
      "[Parametry]\r\nZakazKomunikace=1\r\nVychoziTypSnimace=700\r\nIntervalSnimace1=abc\r\n"
      "PortSnimace=99999\r\n"
      "[Pruchody]\r\nInterval=abc\r\nNeznameKartyDoDB=2\r\nAktivovatNeznameKarty=0\r\n"
      "NeznameSnimaceDoDB=\r\nSouborZaloha=\r\nSouborKopie=/tmp/x/kopie.txt\r\n"
      "SouborDuplicitni=D.txt\r\n"
      "[Karty]\r\nInterval=0\r\n[Klavesy]\r\nInterval=-5\r\n");
  EXPECT_TRUE(scheduler.ZakazKomunikace);
  EXPECT_EQ(scheduler.VychoziTypSnimace, 700);
  // Text that is no number falls back to the default, here 1, as it does for the passages'
  // interval of 30 below.
  EXPECT_EQ(scheduler.IntervalSnimace1, 1);
  // 99999 is a number but lies above 65535, the highest TCP port, so the default port is expected.
  EXPECT_EQ(scheduler.PortSnimace, K_READER_PORT);
  EXPECT_EQ(scheduler.IntervalPruchody, 30);
  // Of the three switches in this section only the explicit 0 ends up false; 2 and the empty value
  // both give true.
  EXPECT_TRUE(scheduler.NeznameKartyDoDB);
  EXPECT_FALSE(scheduler.AktivovatNeznameKarty);
  EXPECT_TRUE(scheduler.NeznameSnimaceDoDB);
  EXPECT_EQ(scheduler.SouborZaloha, AppDir + "Data/Pruchody.txt");
  EXPECT_EQ(scheduler.SouborKopie, "/tmp/x/kopie.txt");
  // A name from the file is used as it stands.
  EXPECT_EQ(scheduler.SouborDuplicitni, "D.txt");
  // Intervals are not held to a range: 0 and -5 are numbers, so they are kept rather than replaced
  // by the default of 60.
  EXPECT_EQ(scheduler.IntervalKarty, 0);
  EXPECT_EQ(scheduler.IntervalKlavesy, -5);
}

TEST_F(KMSchedulerSettings, NoDatabaseMeansNoConnectionAndNoErrorLine) {
  TKM_MainThread scheduler("");
  EXPECT_FALSE(scheduler.DBConnected());
  TrvStringTable readers;
  // Without a database the copy still has its 15 columns, so a caller can look columns up in a
  // table with no rows.
  scheduler.SnimaceCopy(readers);
  EXPECT_EQ(readers.Count(), 0);
  EXPECT_EQ(readers.ColCount(), 15);
  // Checked last, so that it covers the copying of the readers as well as the constructor. A
  // database file that does not exist is a normal state, not an error.
  EXPECT_FALSE(FileExists(AppErrorLogFile));
}

TEST_F(KMSchedulerSettings, ABrokenDatabaseFileGivesTheErrorLine) {
  ForceDirectories(AppDir + "Data");
  // The file has to be in place before the scheduler is built, because the constructor already
  // tries to connect.
  SaveTextToFile("not a database", AppDir + "Data/Torvane.adb");
  TKM_MainThread scheduler("");
  EXPECT_FALSE(scheduler.DBConnected());
  // Read before the explicit call below, so the line found can only come from the constructor's
  // own attempt.
  EXPECT_NE(LoadTextFromFile(AppErrorLogFile).find("PripojitDB_Torvane: "), std::string::npos);
  std::string error;
  EXPECT_FALSE(scheduler.PripojitDB_Torvane(error));
  EXPECT_FALSE(error.empty());
}

TEST_F(KMSchedulerSettings, TaskLogFileIsLoadedOrReset) {
  const std::string file = AppDir + "Log/KMTasksLog.stb";
  {
    // A file with no rows gives the eleven columns.
    TrvStringTable empty;
    // A single column with a foreign name shows that the eleven columns expected below do not come
    // from the file.
    empty.AddColumn("X");
    ASSERT_TRUE(empty.SaveToFile(file));
    TKM_MainThread scheduler("");
    TrvStringTable log;
    scheduler.TasksLogCopy(log);
    EXPECT_EQ(log.Count(), 0);
    ASSERT_EQ(log.ColCount(), 11);
    EXPECT_EQ(log.GetColName(0), "ID");
    EXPECT_EQ(log.GetColName(10), "Log");
  }
  {
    // A file with rows keeps its columns and rows.
    TrvStringTable earlier;
    // Navic is a twelfth column beyond the usual eleven, so a log that was reset instead of loaded
    // would show in the column count.
    for (const char* c : {"ID", "IP", "Snimac", "Operace", "OperaceTxt", "Zacatek", "Konec",
                          "Chyba", "DataIn", "DataOut", "Log", "Navic"})
      earlier.AddColumn(c);
    earlier.Append();
    earlier.SetValueByName("ID", "ABC");
    earlier.SetValueByName("Navic", "x");
    ASSERT_TRUE(earlier.SaveToFile(file));
    TKM_MainThread scheduler("");
    TrvStringTable log;
    scheduler.TasksLogCopy(log);
    ASSERT_EQ(log.Count(), 1);
    EXPECT_EQ(log.ColCount(), 12);
    EXPECT_EQ(log.GetCell(0, 0), "ABC");
    // Saving goes back to the same file, which is then read into a separate table to check that
    // the row survived.
    scheduler.UlozitTasksLog();
    TrvStringTable saved;
    ASSERT_TRUE(saved.LoadFromFile(file));
    EXPECT_EQ(saved.Count(), 1);
  }
}

TEST_F(KMSchedulerSettings, LogLinesStayAtMost501) {
  TKM_MainThread scheduler("");
  // 520 lines are numbered 0 to 519. With 501 kept, the oldest left is 519 - 500 = 19, and
  // anything logged during construction has gone before it.
  for (int i = 0; i < 520; ++i)
    scheduler.Log("line " + std::to_string(i), static_cast<uint8_t>(i % 6));
  std::vector<TKM_LogLine> lines;
  EXPECT_EQ(scheduler.GetLog(&lines, false), 501);
  EXPECT_NE(lines.front().Text.find(" line 19"), std::string::npos);
  EXPECT_NE(lines.back().Text.find(" line 519"), std::string::npos);
  // The levels run through 0 to 5 in turn; 519 = 86 x 6 + 3, so the last line carries level 3.
  EXPECT_EQ(lines.back().Level, 519 % 6);
  // "dd.mm.yyyy hh:nn:ss:zzz text"
  EXPECT_EQ(lines.back().Text.size(), 23 + 1 + std::string("line 519").size());
  // The call that empties the log still returns the 501 lines it held; only the next call finds 0.
  // A null list is accepted too.
  EXPECT_EQ(scheduler.GetLog(&lines, true), 501);
  EXPECT_EQ(scheduler.GetLog(&lines, false), 0);
  EXPECT_EQ(scheduler.GetLog(nullptr, false), 0);
}

}  // namespace

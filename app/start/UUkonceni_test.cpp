#include "UUkonceni.h"

#include "AnsiText.h"
#include "Files.h"
#include "SysDateTime.h"
#include "rvAppInfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string ReadWholeFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program folder of its own, with two database files.
class CloseTest : public testing::Test {
 protected:
  void SetUp() override {
    savedDir_ = AppDir;
    savedError_ = AppErrorLogFile;
    dir_ = testing::TempDir() + "uukonceni_" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    RemoveFolderTree(dir_);
    ForceDirectories(dir_ + "Data");
    DeleteFile(dir_ + "Error.log");
    AppDir = Utf8ToAnsi(dir_);
    AppErrorLogFile = AppDir + "Error.log";
    Write("v1");
  }
  void TearDown() override {
    AppDir = savedDir_;
    AppErrorLogFile = savedError_;
  }
  void Write(const std::string& content) {
    for (const char* name : {"Torvane.adb", "Dalvorin.adb"})
      std::ofstream(dir_ + "Data/" + name, std::ios::binary) << name << content;
  }
  TCloseSteps Steps(std::vector<std::string>& order) {
    TCloseSteps steps;
    steps.StoreSettings = [&order] { order.push_back("settings"); };
    steps.CloseForms = [&order] { order.push_back("forms"); };
    steps.StopScheduler = [&order] { order.push_back("scheduler"); };
    steps.Drain = [&order] { order.push_back("drain"); };
    steps.Disconnect = [&order] {
      order.push_back("disconnect");
      return true;
    };
    steps.DatabaseFiles = [this] {
      return std::vector<std::string>{AppDir + "Data/Torvane.adb", AppDir + "Data/Dalvorin.adb"};
    };
    return steps;
  }
  std::string dir_, savedDir_, savedError_;
};

TEST_F(CloseTest, MondayThenTuesdayKeepsADayEachAndTheLastRun) {
  std::vector<std::string> order;
  const TDateTime monday = EncodeDate(2026, 12, 14), tuesday = EncodeDate(2026, 12, 15);
  RunClose(Steps(order), monday);
  Write("v2");
  RunClose(Steps(order), tuesday);
  EXPECT_EQ(ReadWholeFile(dir_ + "Backup/DB/Week/1/Torvane.adb"), "Torvane.adbv1");
  EXPECT_EQ(ReadWholeFile(dir_ + "Backup/DB/Week/2/Torvane.adb"), "Torvane.adbv2");
  EXPECT_EQ(ReadWholeFile(dir_ + "Backup/DB/Week/2/Dalvorin.adb"), "Dalvorin.adbv2");
  EXPECT_EQ(ReadWholeFile(dir_ + "Backup/DB/Last/Torvane.adb"), "Torvane.adbv2");
  EXPECT_EQ(BackupWeekFolder(EncodeDate(2026, 12, 20)), AppDir + "Backup/DB/Week/7/");
}

TEST_F(CloseTest, AFailingStepNeverSkipsTheStopTheDisconnectOrTheBackups) {
  std::vector<std::string> order;
  TCloseSteps steps = Steps(order);
  steps.CloseForms = [&order] {
    order.push_back("forms");
    throw std::runtime_error("the month list failed");
  };
  steps.StoreSettings = [] { throw 1; };
  RunClose(steps, EncodeDate(2026, 12, 14));
  EXPECT_EQ(order, (std::vector<std::string>{"forms", "scheduler", "drain", "disconnect"}));
  EXPECT_TRUE(FileExists(dir_ + "Backup/DB/Last/Torvane.adb"));
  EXPECT_NE(ReadWholeFile(dir_ + "Error.log").find("FormClose: the month list failed"),
            std::string::npos);
}

TEST_F(CloseTest, NoBackupWithoutADisconnectAndNoCopyOfAMissingFile) {
  std::vector<std::string> order;
  TCloseSteps steps = Steps(order);
  steps.Disconnect = [] { return false; };
  RunClose(steps, EncodeDate(2026, 12, 14));
  EXPECT_FALSE(DirectoryExists(dir_ + "Backup/DB/Last"));
  steps.Disconnect = [] { return true; };
  DeleteFile(dir_ + "Data/Dalvorin.adb");
  RunClose(steps, EncodeDate(2026, 12, 14));
  EXPECT_TRUE(FileExists(dir_ + "Backup/DB/Last/Torvane.adb"));
  EXPECT_FALSE(FileExists(dir_ + "Backup/DB/Last/Dalvorin.adb"));
}

}  // namespace

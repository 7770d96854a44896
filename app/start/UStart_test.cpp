#include "UStart.h"

#include "AnsiText.h"
#include "Files.h"
#include "LogConnections.h"
#include "Logger.h"
#include "System.h"
#include "rvAppInfo.h"
#include "rvParams.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// The program name goes in front because the first argument is not a switch; InitAppParams then
// reads the new line, replacing the parameters of the case before.
void CommandLine(std::vector<const char*> args) {
  args.insert(args.begin(), "PelmarViva");
  SetCommandLine(static_cast<int>(args.size()), args.data());
  InitAppParams();
}

// Named after the running test, so tests do not share files; it must be called inside a test,
// where current_test_info() is not null. Files of an earlier run may still be there.
std::string TempFolder() {
  std::string folder = testing::TempDir() + "ustart_" +
                       testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
  ForceDirectories(folder);
  return folder;
}

// One row: the switches and settings going in, then the connection string and the Level and Mem
// that BuildLogConnections leaves behind.
struct TLogCase {
  std::vector<const char*> args;
  const char* install;  // [Params] lines of the installation settings, or null
  std::string connections;
  int32_t level;
  bool mem;
};

TEST(StartLog, OptionsAndConnectionStringFromTheCommandLineOrTheInstallation) {
  const std::string log = "/p/Log/PelmarViva.log";
  const std::string text = "text(filename=\"/p/Log/PelmarViva.log\", append=true, maxsize=\"1MB\")";
  const std::string file = "file(filename=\"/p/Log/PelmarViva.sil\", append=true, maxsize=\"1MB\")";
  const std::vector<TLogCase> cases = {
      // A level alone chooses no sink: the memory at Debug.
      {{"LogLevel=3"}, nullptr, "mem(maxsize=2048)", 6, true},
      // Both trailing commas go.
      {{"LogToPipe=1", "LogLevel=2"}, nullptr, "pipe()", 2, false},
      // debug comes last: it sets both files over LogToFile=0.
      {{"debug", "LogToFile=0"}, nullptr, text + "," + file, 6, false},
      {{"LogToPipe=1", "debug"}, nullptr, "pipe()," + text + "," + file, 6, false},
      {{"LogLevel=x", "LogToFile=1"}, nullptr, "mem(maxsize=2048)", 6, true},
      {{"LogLevel=7", "LogToFile=1"}, nullptr, "mem(maxsize=2048)", 6, true},
      {{"LogLevel=4", "LogToFileSil=01"}, nullptr, file, 4, false},
      // Without a log switch the installation settings decide...
      {{}, "LogLevel=5\r\nLogToFile=1\r\n", text, 5, false},
      // ...and a switch on the command line overrides all of them.
      {{"LogLevel=1"}, "LogLevel=5\r\nLogToFile=1\r\n", "mem(maxsize=2048)", 6, true},
      {{}, nullptr, "mem(maxsize=2048)", 6, true},
  };
  const std::string folder = TempFolder();
  for (const TLogCase& c : cases) {
    CommandLine(c.args);
    TrvStringTable install;
    if (c.install) {
      // The temporary stream closes at the end of this statement, so the file is complete before
      // it is loaded.
      std::ofstream(folder + "ZRQ_Viva.ini") << "[Params]\r\n" << c.install;
      install.LoadFromIniFile(folder + "ZRQ_Viva.ini");
    }
    TLogOptions options = ReadLogOptions(&install);
    // Must come before the two checks below, as this call is what corrects Level and Mem:
    // LogLevel=3 alone reads as 3 and turns into 6 here.
    EXPECT_EQ(BuildLogConnections(options, log), c.connections) << c.connections;
    EXPECT_EQ(options.Level, c.level) << c.connections;
    EXPECT_EQ(options.Mem, c.mem) << c.connections;
  }
  CommandLine({});
}

TEST(StartLog, LevelTexts) {
  EXPECT_EQ(LogLevelText(6), "6 - Debug");
  EXPECT_EQ(LogLevelText(1), "1 - Fatal");
  EXPECT_EQ(LogLevelText(3), "3 - Warning");
  // 0 and 7 lie just outside the range on either side.
  EXPECT_EQ(LogLevelText(0), "");
  EXPECT_EQ(LogLevelText(7), "");
}

TEST(StartLog, ConfiguredLoggerWritesTheChosenFilesAtTheChosenLevel) {
  // The program folder's name is the user's: quotes, commas and parentheses
  // in it must neither lose the log nor send it elsewhere.
  for (const char* sub : {"", "a\"b/", "x\", filename=\"elsewhere/", "(c), d=\"\"/"}) {
    SCOPED_TRACE(sub);
    const std::string folder = TempFolder() + sub;
    ForceDirectories(folder);
    // The sinks append, so entries left by an earlier run would break the count of one below.
    for (const char* name : {"PelmarViva.log", "PelmarViva.sil"}) DeleteFile(folder + name);
    const std::string savedLog = AppLogFile;
    // AppLogFile holds a Windows-1250 path, while the folder used for the file calls here is
    // UTF-8.
    AppLogFile = Utf8ToAnsi(folder) + "PelmarViva.log";
    CommandLine({"LogLevel=2", "LogToFile=1", "LogToFileSil=1"});
    const std::string connections = ConfigureLogging(nullptr);
    EXPECT_EQ(LoggerConnections(), connections);
    const TLogSession session("Start");
    // Level 2 lets Error through and stops Warning, which is 3.
    session.Warning("below the level");
    session.Error("Chyba \xe8ten\xed");
    DisconnectLogger();
    // The globals are restored before the ASSERT checks, since a failing one leaves the test at
    // once.
    AppLogFile = savedLog;
    CommandLine({});
    TLogger::SetGlobalLevel(llMessage);

    std::ifstream text(folder + "PelmarViva.log");
    std::string line, all;
    while (std::getline(text, line)) all += line + "\n";
    EXPECT_EQ(all.find("below the level"), std::string::npos);
    EXPECT_NE(all.find("\tError\tStart\tChyba \xe8ten\xed"), std::string::npos) << all;
    std::vector<TLogFileEntry> entries;
    ASSERT_TRUE(ReadLogFile(folder + "PelmarViva.sil", entries));
    // Stops the test here if the count is wrong, so that entries[0] is not read from an empty
    // list.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Entry.Level, llError);
    EXPECT_EQ(entries[0].Entry.Text, "Chyba \xe8ten\xed");
  }
}

TEST(StartUpdater, TheWaitingCopyReplacesOnlyAnOlderUpdater) {
  // The version marker the program's files carry (see GetFileVersionText).
  auto write = [](const std::string& file, const std::string& version) {
    // Just enough of a file for GetFileVersionText: the magic bytes, some filler, the tag and the
    // version, ended by a zero byte.
    std::ofstream(file, std::ios::binary)
        << std::string(ElfMagic, 4) << "padding" << VersionMarkerTag << version << '\0';
  };
  const std::string folder = TempFolder();
  const std::string current = folder + "ZRQ_Upd.exe", waiting = folder + "ZRQ_Upd.~exe";
  struct {
    const char* current;  // null: no current updater
    const char* waiting;
    bool swapped;
  } cases[] = {{"1.0.0.5", "1.0.1.0", true},
               {"1.0.1.0", "1.0.1.0", false},
               {"1.2.0.0", "1.0.1.0", false},
               {nullptr, "1.0.1.0", false}};
  for (const auto& c : cases) {
    // The previous case may have left a current updater, and the null case needs it gone.
    DeleteFile(current);
    if (c.current) write(current, c.current);
    write(waiting, c.waiting);
    const std::string line = SwapUpdater(Utf8ToAnsi(folder));
    if (c.swapped) {
      EXPECT_EQ(line, std::string("Nova verze modulu \"ZRQ_Upd.exe\": ") + c.waiting);
      EXPECT_EQ(GetFileVersionText(current, 4), c.waiting);
      EXPECT_FALSE(FileExists(waiting));
    } else {
      EXPECT_EQ(line, "");
      // An older or equal copy is deleted; without a current updater nothing moves.
      EXPECT_EQ(FileExists(waiting), c.current == nullptr) << c.waiting;
      if (c.current) {
        EXPECT_EQ(GetFileVersionText(current, 4), c.current);
      }
    }
  }
}

TEST(StartRefusals, NetworkDrivesAndPathsOutsideTheCodePageAreRefused) {
  EXPECT_FALSE(StartRefusal("/home/u/Pelmar/PelmarViva", DRIVE_FIXED).Refused());
  // These accented letters exist in Windows-1250, so the path survives the conversion and is
  // accepted.
  EXPECT_FALSE(StartRefusal("/home/u/P\xc5\x99\xc3\xadklad/PelmarViva", DRIVE_FIXED).Refused());
  // The path is plain ASCII, so the drive type alone causes this refusal.
  EXPECT_EQ(StartRefusal("//server/share/PelmarViva", DRIVE_REMOTE).Title,
            "Aplikaci nelze spustit ze s\xed\x9dov\xe9ho disku");
  // Cyrillic letters have no Windows-1250 code: every such folder would be "????".
  const TStartRefusal cyrillic = StartRefusal(
      "/home/u/\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80/PelmarViva", DRIVE_FIXED);
  EXPECT_TRUE(cyrillic.Refused());
  // Only the code page refusal names Windows-1250, which tells it from the network one.
  EXPECT_NE(cyrillic.Text.find("Windows-1250"), std::string::npos);
}

}  // namespace

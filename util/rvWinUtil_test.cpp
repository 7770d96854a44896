/*
 * Checks the helpers of rvWinUtil against known colours, texts and names, and against the live
 * system for processes. Most launches go to a ShellRecorder, which stands in as the shell-execute
 * handler for its own lifetime and notes each call. The tests of the default handler run without
 * one, either on names that cannot be started or on a small script that leaves a marker file.
 * Command-line tests set the arguments first and then rebuild AppParams from them.
 */
#include "rvWinUtil.h"

#include "StringList.h"
#include "System.h"
#include "rvAppInfo.h"
#include "rvParams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The recorder fills this by position, so the order of the fields must match the braces in its
// push_back.
struct TShellCall {
  std::string File;
  std::string Parameters;
  int32_t Show = 0;
};

// Records what would have been started; nothing is.
class ShellRecorder {
 public:
  explicit ShellRecorder(int32_t answer = 0) {
    // The handler keeps the address of this recorder, so the object must stay where it is while
    // installed.
    previous_ = SetShellExecuteHandler(
        [this, answer](const std::string& file, const std::string& parameters, int32_t show) {
          calls.push_back({file, parameters, show});
          return answer;
        });
  }
  // Puts back the handler found at construction; nested recorders must therefore end in reverse
  // order of creation.
  ~ShellRecorder() { SetShellExecuteHandler(std::move(previous_)); }
  std::vector<TShellCall> calls;

 private:
  TShellExecuteHandler previous_;
};

TEST(rvWinUtil, HsvToRgb) {
  struct Case {
    int32_t h;
    uint8_t s, v;
    TColor rgb;
  } cases[] = {
      {0, 255, 255, 0x0000FF},    // pure red
      {120, 255, 255, 0x00FF00},  // pure green
      {240, 255, 255, 0xFF0000},  // pure blue
      {360, 0, 0, 0},             // hue out of range: black
      {-1, 255, 255, 0},
      {200, 0, 77, 0x4D4D4D},  // no saturation: grey of the value
      {120, 50, 250, 0xC9FAC9},
      {50, 50, 240, 0xC1E8F0},    // a log session's colour: sector 0, d = 42
      {300, 255, 128, 0x800080},  // sector 5
  };
  // For {120, 50, 250} the sector is 2 and d is 0, so p and t both come to 201 (0xC9) beside the
  // value 250 (0xFA).
  for (const Case& c : cases) {
    EXPECT_EQ(HsvToRgb(c.h, c.s, c.v), c.rgb) << c.h << "," << int(c.s) << "," << int(c.v);
    EXPECT_EQ(HsvColor(c.h, c.s, c.v), c.rgb);
  }
}

TEST(rvWinUtil, RunFileTexts) {
  // The default handler, on files that cannot be started: nothing runs.
  EXPECT_EQ(RunFile("/nonexistent-folder-rv/missing.txt", ""), "The specified path was not found.");
  const std::string dir = ::testing::TempDir();
  EXPECT_EQ(RunFile(dir + "/missing-rv-file.txt", ""), "The specified file was not found.");
  EXPECT_EQ(RunFile("", ""), "The specified file was not found.");

  // Installed only now, because the three checks above need the default handler. From here on
  // RunFile gets 1223 whatever the file.
  ShellRecorder failing(1223);
  EXPECT_EQ(RunFile("x.htm", ""),
            "The function prompted the user for additional information, but the user canceled "
            "the request.");
  EXPECT_EQ(ShellErrorText(1155, "a"),
            "There is no application associated with the given file name extension.");
  EXPECT_EQ(ShellErrorText(1, "C:\\a b.exe"), "Chyba pri spusteni programu \"C:\\a b.exe\"");
  // ShellErrorText does not go through the handler, so only the one RunFile call was recorded.
  ASSERT_EQ(failing.calls.size(), 1u);
  EXPECT_EQ(failing.calls[0].Show, SW_SHOW);
}

// The default handler really starts a program, each quoted parameter whole.
TEST(rvWinUtil, RunFileStartsAProcessWithItsParameters) {
  // The process id keeps simultaneous runs of the test out of each other's folder.
  const std::string dir =
      ::testing::TempDir() + "rvRunFile" + std::to_string(GetCurrentProcessId());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string script = dir + "/show args.sh";
  const std::string marker = dir + "/marker";
  {
    // The inner block closes the script before it is started; Linux refuses to execute a file
    // still open for writing.
    std::ofstream out(script);
    // printf repeats its format for each argument, so every one ends in '|'. Writing to a .tmp
    // file and renaming it means the marker appears only when complete.
    out << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << marker << ".tmp' && mv '" << marker << ".tmp' '"
        << marker << "'\n";
  }
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  // RunFile returns without waiting for the script, so the marker is polled for, at most 500
  // times. Removing it afterwards keeps the next wait from reading an old result.
  const auto waitForMarker = [&] {
    std::string seen;
    for (int i = 0; i < 500 && seen.empty(); ++i) {
      std::ifstream in(marker);
      std::getline(in, seen);
      if (seen.empty()) Sleep(10);
    }
    std::remove(marker.c_str());
    return seen;
  };
  // Unescaped, the parameters are a "b c" "say ""hi""", which must split into three.
  EXPECT_EQ(RunFile(script, "a \"b c\" \"say \"\"hi\"\"\""), "");
  EXPECT_EQ(waitForMarker(), "a|b c|say \"hi\"|");
  // A bare name of the current folder is that file, not a program on PATH.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // The name holds a blank but no slash, so it is found in the current folder and started as
  // "./show args.sh".
  EXPECT_EQ(RunFile("show args.sh", "x"), "");
  EXPECT_EQ(waitForMarker(), "x|");
  std::remove(marker.c_str());
  std::remove(script.c_str());
  // rmdir removes only an empty folder, so the files have to go first.
  rmdir(dir.c_str());
}

TEST(rvWinUtil, RestartAppPassesParametersAndSwitch) {
  // The first entry is the program's own path, which must not turn up among the parameters passed
  // on.
  const char* args[] = {"/opt/prog/PelmarViva", "a", "b", "x y"};
  SetCommandLine(4, args);
  InitAppParams();
  ShellRecorder shell;
  EXPECT_TRUE(RestartApp("servis"));
  // An empty switch must leave no trailing blank, as the exact comparison below shows.
  EXPECT_TRUE(RestartApp(""));
  ASSERT_EQ(shell.calls.size(), 2u);
  EXPECT_EQ(shell.calls[0].File, AppDir + AppFileName);
  EXPECT_EQ(shell.calls[0].Parameters, "a b \"x y\" servis");
  EXPECT_EQ(shell.calls[0].Show, SW_SHOWNORMAL);
  EXPECT_EQ(shell.calls[1].Parameters, "a b \"x y\"");

  const char* two[] = {"/opt/prog/PelmarViva", "a", "b"};
  SetCommandLine(3, two);
  InitAppParams();
  EXPECT_TRUE(RestartApp("servis"));
  EXPECT_EQ(shell.calls.back().Parameters, "a b servis");
}

TEST(rvWinUtil, ProcessesIncludeThisOne) {
  TStringList list;
  ASSERT_TRUE(ListProcesses(&list, false));
  // The object is the id cast to a pointer, so the search has to build it with the same casts.
  const int me =
      list.IndexOfObject(reinterpret_cast<void*>(static_cast<intptr_t>(GetCurrentProcessId())));
  ASSERT_GE(me, 0);
  const std::string line = list[me];
  // Name padded to 32, id in 10, four counters in 12 each.
  EXPECT_EQ(line.size(), 32u + 10u + 4u * 12u) << line;
  EXPECT_NE(line.find(std::to_string(GetCurrentProcessId())), std::string::npos);

  const std::string detailed = ProcessInfoText(GetCurrentProcessId(), true);
  EXPECT_EQ(detailed.front(), '/');
  int tabs = 0;
  for (char c : detailed) tabs += c == '\t';
  // One tab before the id and one before each of the four counters.
  EXPECT_EQ(tabs, 5);
  // No folder /proc/-5 exists, so the link cannot be read and the answer is empty.
  EXPECT_EQ(ProcessInfoText(-5, true), "");
}

TEST(rvWinUtil, TypeAndStateNames) {
  // 0 and 36 lie just outside the accepted codes, 1 and 35 are the outermost valid ones.
  EXPECT_EQ(FieldTypeName(0), "Unknown");
  EXPECT_EQ(FieldTypeName(1), "String");
  EXPECT_EQ(FieldTypeName(14), "AutoInc");
  EXPECT_EQ(FieldTypeName(35), "Guid");
  EXPECT_EQ(FieldTypeName(36), "Unknown");
  EXPECT_EQ(FieldTypeName(-1), "Unknown");
  EXPECT_EQ(DataSetStateText(0), "dsInactive");
  EXPECT_EQ(DataSetStateText(12), "dsOpening");
  EXPECT_EQ(DataSetStateText(13), "?");
  EXPECT_EQ(DataSetStateText(-1), "?");
  // A data source as the dataset model's: its dataset's state through State().
  enum TState { sInactive, sBrowse, sEdit, sInsert };
  // Only State() is needed by the template. sInsert has the value 3, which must match dsInsert for
  // the name below to come out.
  struct TSource {
    TState state;
    TState State() const { return state; }
  };
  const TSource inserting{sInsert};
  EXPECT_EQ(DataSourceStateName(&inserting), "dsInsert");
  // A typed null pointer reaches the template's own null check. A bare nullptr gives the template
  // no class to deduce and takes the nullptr_t overload instead.
  EXPECT_EQ(DataSourceStateName(static_cast<const TSource*>(nullptr)), "?");
  EXPECT_EQ(DataSourceStateName(nullptr), "?");
}

}  // namespace

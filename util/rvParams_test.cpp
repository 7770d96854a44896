/*
 * Exercises the command-line lookups, the section routines on in-memory lists and the settings
 * file on disk. SetArgs replaces the process-wide command line and rebuilds the global lists, so a
 * test that needs them calls it first, directly or through the fixture. The file tests work in a
 * temporary folder and put AppIniFile back afterwards.
 */
#include "rvParams.h"

#include "Files.h"
#include "StringList.h"
#include "System.h"
#include "rvAppInfo.h"
#include "rvSysUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The first element stands for the program name and does not become a parameter.
void SetArgs(const std::vector<const char*>& args) {
  SetCommandLine(static_cast<int>(args.size()), args.data());
  InitAppParams();
}

// Copies the list into a vector, so that a failed comparison prints all the lines.
std::vector<std::string> Lines(const TStrings& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  return lines;
}

void SetLines(TStrings& list, const std::vector<std::string>& lines) {
  list.Clear();
  for (const std::string& line : lines) list.Add(line);
}

TEST(rvParams, CommandLineSwitches) {
  // Eight arguments make seven parameters. Without the C++ escapes the quoted one reads "say
  // ""hi""", and "=orphan" still counts although its name is empty.
  SetArgs({"/opt/prog", "restart", "LogLevel=6", "\"say \"\"hi\"\"\"", "Path=a=b", "debug",
           "jm\xC3\xA9no=K\xC4\x8D", "=orphan"});
  // Stops the test here when the list is missing, because the next lines dereference it.
  ASSERT_TRUE(AppParams);
  EXPECT_EQ(AppParams->Count(), 7);
  EXPECT_TRUE(HasParam("RESTART"));
  EXPECT_TRUE(HasParam("loglevel"));
  EXPECT_TRUE(HasParam("Debug"));
  EXPECT_FALSE(HasParam("quit"));
  // The beginning of a name is no match.
  EXPECT_FALSE(HasParam("restar"));
  EXPECT_EQ(GetParamValue("LogLevel"), "6");
  EXPECT_EQ(GetParamValue("LOGLEVEL"), "6");
  // A bare switch and a missing parameter both give an empty text; HasParam tells them apart.
  EXPECT_EQ(GetParamValue("restart"), "");
  EXPECT_EQ(GetParamValue("missing"), "");
  EXPECT_EQ(GetParamValue("path"), "a=b");
  // Enclosing quotes go, doubled ones inside collapse.
  EXPECT_EQ((*AppParams)[2], "say \"hi\"");
  // The host's UTF-8 arrives as the system's Windows-1250 text, case folded too.
  EXPECT_EQ(GetParamValue("JM\xC9NO"), "K\xE8");

  // A second call must drop the parameters of the first.
  SetArgs({"/opt/prog"});
  EXPECT_EQ(AppParams->Count(), 0);
  EXPECT_FALSE(HasParam("restart"));
}

TEST(rvParams, IniSections) {
  TStringList lines;
  TStringList body;
  SetLines(lines, {"[Params]", "A=1", "", "; note", "B=2", "[Grid_X]", "C=3"});

  EXPECT_TRUE(GetIniSection("params", &lines, &body));
  EXPECT_EQ(Lines(body), (std::vector<std::string>{"A=1", "B=2"}));
  EXPECT_TRUE(GetIniSection("Grid_X", &lines, &body));
  EXPECT_EQ(Lines(body), (std::vector<std::string>{"C=3"}));
  EXPECT_FALSE(GetIniSection("None", &lines, &body));
  // The failed lookup has also removed the "C=3" left by the call before.
  EXPECT_EQ(body.Count(), 0);
  EXPECT_FALSE(GetIniSection("Params", nullptr, &body));
  EXPECT_FALSE(GetIniSection("Params", &lines, nullptr));

  TStringList names;
  EXPECT_EQ(GetIniSectionNames(&lines, &names), 2);
  EXPECT_EQ(Lines(names), (std::vector<std::string>{"Params", "Grid_X"}));

  EXPECT_TRUE(DeleteIniSection("Params", &lines));
  EXPECT_EQ(Lines(lines), (std::vector<std::string>{"[Grid_X]", "C=3"}));
  // Nothing to delete is still success; false is kept for a missing list.
  EXPECT_TRUE(DeleteIniSection("None", &lines));
  EXPECT_FALSE(DeleteIniSection("Params", nullptr));
}

TEST(rvParams, IniSectionEdgeCases) {
  TStringList lines;
  TStringList body;
  // A rewritten section moves to the end of the file.
  SetLines(lines, {"[First]", "X=1", "[Second]", "Y=2"});
  SetLines(body, {"X=9", "Z=3"});
  // Found despite the different case, then written back in the caller's spelling, as the next line
  // shows.
  EXPECT_TRUE(SetIniSection("first", &lines, &body));
  EXPECT_EQ(Lines(lines), (std::vector<std::string>{"[Second]", "Y=2", "[first]", "X=9", "Z=3"}));
  EXPECT_FALSE(SetIniSection("x", nullptr, &body));

  // A header with a blank in front is no header; a repeated one, the first counts.
  SetLines(lines, {" [Params]", "A=1", "[Dup]", "D=1", "[dup]", "D=2"});
  EXPECT_FALSE(GetIniSection("Params", &lines, &body));
  EXPECT_TRUE(GetIniSection("DUP", &lines, &body));
  EXPECT_EQ(Lines(body), (std::vector<std::string>{"D=1"}));
  // With the first of the two gone, the "[dup]" that remains becomes the one later lookups find.
  EXPECT_TRUE(DeleteIniSection("dup", &lines));
  EXPECT_EQ(Lines(lines), (std::vector<std::string>{" [Params]", "A=1", "[dup]", "D=2"}));
}

// Gives each file test its own folder and fresh, empty lists. AppIniFile is a global of the
// program, so its value is saved before a test points it into the folder; otherwise later tests
// would use a deleted path.
class rvParamsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash lets the tests append file names directly.
    folder_ = CreateTempFolder() + "/";
    savedIniFile_ = AppIniFile;
    // LoadAppIni answers false without its list, so the lists have to exist before a test body
    // runs.
    SetArgs({"/opt/prog"});
  }
  void TearDown() override {
    AppIniFile = savedIniFile_;
    RemoveFolderTree(folder_);
  }
  std::string folder_;
  std::string savedIniFile_;
};

TEST_F(rvParamsFiles, UserSettingsFile) {
  AppIniFile = folder_ + "Prog.ini";
  EXPECT_FALSE(LoadAppIni());
  ASSERT_TRUE(SaveTextToFile("", AppIniFile));
  // An existing but empty file yields no lines and therefore counts as not loaded.
  EXPECT_FALSE(LoadAppIni());
  TStringList names;
  EXPECT_EQ(GetAppIniSectionNames(&names), 0);

  ASSERT_TRUE(SaveTextToFile("[Params]\r\nA=1\r\n\r\n[AppColors]\r\nBack=$FFFFFF\r\n", AppIniFile));
  ASSERT_TRUE(LoadAppIni());
  EXPECT_EQ(GetAppIniSectionNames(&names), 2);
  ASSERT_TRUE(ReadAppIniSection("appcolors"));
  EXPECT_EQ(AppIniSection->Values("Back"), "$FFFFFF");
  // This miss also empties AppIniSection, so the colours read above are gone before the buffer is
  // refilled.
  EXPECT_FALSE(ReadAppIniSection("Missing"));

  SetLines(*AppIniSection, {"A=2", "B=3"});
  // Changes AppIniLines alone: "[Params]" is cut out and appended with the two new lines.
  WriteAppIniSection("Params");
  // Only SaveAppIni touches the file.
  EXPECT_EQ(ReadIniValue(AppIniFile, "Params", "A"), "1");
  // The blank line before "[AppColors]" belonged to the body of "[Params]" and disappears with it,
  // so the expected text has none.
  SaveAppIni();
  EXPECT_EQ(LoadTextFromFile(AppIniFile),
            "[AppColors]\r\nBack=$FFFFFF\r\n[Params]\r\nA=2\r\nB=3\r\n");

  // A file that cannot be written changes nothing and raises nothing.
  AppIniFile = folder_ + "missing/Prog.ini";
  // The folder does not exist, so the write fails; the call must swallow that and leave no file
  // behind.
  SaveAppIni();
  EXPECT_FALSE(FileExists(AppIniFile));
}

TEST_F(rvParamsFiles, ReadIniValue) {
  const std::string file = folder_ + "ZRQ_Viva.ini";
  ASSERT_TRUE(
      SaveTextToFile("[Paths]\r\nData = Data\\Torvane.adb\r\n[Log]\r\nLogLevel=6\r\n", file));
  // The INI reader drops the blanks around "=" and ignores case in both names, whereas the section
  // routines would hand over "Data = ..." as it stands.
  EXPECT_EQ(ReadIniValue(file, "paths", "DATA"), "Data\\Torvane.adb");
  EXPECT_EQ(ReadIniValue(file, "Log", "LogLevel"), "6");
  EXPECT_EQ(ReadIniValue(file, "Log", "Missing"), "");
  EXPECT_EQ(ReadIniValue(file, "", "LogLevel"), "");
  EXPECT_EQ(ReadIniValue("", "Log", "LogLevel"), "");
  EXPECT_EQ(ReadIniValue(folder_ + "none.ini", "Log", "LogLevel"), "");
  // "\" separators are taken as well.
  EXPECT_EQ(ReadIniValue(ReplaceSub(file, "/", "\\"), "Log", "LogLevel"), "6");
}

}  // namespace

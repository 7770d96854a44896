/*
 * Checks the program's identity values, version markers, logs, file helpers and file reports,
 * mostly against real files in a temp folder. Tests of plain text functions run a table of cases
 * through one loop; tests on files share a fixture that makes the folder and removes it. Version
 * markers are written by hand behind an ELF header, so they are followed from raw bytes to
 * finished report lines. The log file names are globals of the whole process, so the tests that
 * redirect them put them back.
 */
#include "rvAppInfo.h"

#include <gtest/gtest.h>

#include <cerrno>
// libstdc++'s regex trips a false -Wmaybe-uninitialized at -O2 (GCC only).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "AnsiText.h"
#include "FileIO.h"
#include "Files.h"
#include "ProjectVersion.h"
#include "StringList.h"
#include "SysDateTime.h"
#include "System.h"
#include "rvParams.h"
#include "rvSysUtil.h"

#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

const char* const kStamp = R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)";

// The project version with missing parts as 0, four parts.
std::string ProjectVersion4() {
  std::string version = RV_PROJECT_VERSION;
  while (CountChar(version, '.') < 3) version += ".0";
  return version;
}

// Gives each test a folder of its own. folder_ ends with a slash, so Path only appends the name;
// expected texts that need the bare folder pass it through RemoveTrailingBackslash first.
class rvAppInfoFiles : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = CreateTempFolder() + "/"; }
  void TearDown() override { RemoveFolderTree(folder_); }
  std::string Path(const std::string& name) const { return folder_ + name; }
  std::string folder_;
};

TEST(rvAppInfo, ChangeFileParts) {
  struct Case {
    const char *path, *name, *ext, *dir, *result;
  };
  // An empty argument keeps that part of the path. A dot counts only in the last part:
  // "/opt/a.b/Prog" has no extension, so "log" is added after "Prog" and "a.b" stays.
  const Case cases[] = {
      {"C:\\App\\Prog.exe", "", "txt", "", "C:/App/Prog.txt"},
      {"C:\\App\\Prog.exe", "", ".txt", "", "C:/App/Prog.txt"},
      {"C:\\App\\Prog.exe", "ProgError", "", "", "C:/App/ProgError.exe"},
      {"C:\\App\\Prog.exe", "", "", "D:\\Log", "D:/Log/Prog.exe"},
      {"C:\\App\\Prog.exe", "", "", "D:\\Log\\", "D:/Log/Prog.exe"},
      {"/opt/app/Prog", "", "ini", "", "/opt/app/Prog.ini"},
      {"/opt/a.b/Prog", "", "log", "", "/opt/a.b/Prog.log"},
      {"/opt/app/Prog.log", "ProgError", "", "", "/opt/app/ProgError.log"},
      {"Prog.exe", "", "", "", "Prog.exe"},
      {"", "x", "y", "", "x.y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChangeFileParts(c.path, c.name, c.ext, c.dir), c.result) << c.path;
  }
}

TEST(rvAppInfo, VersionIsNewer) {
  struct Case {
    const char *a, *b;
    bool newer;
  };
  const Case cases[] = {
      {"1.2.10.0", "1.2.9.0", true},
      {"1.2.9.0", "1.2.10.0", false},
      {"1.3", "1.2.9", false},
      {"1.2.3.4", "1.2.3.4", false},
      {"2.0", "1.9", true},
      {"1.0.0.1", "1.0.0.0", true},
      {"1.x.0.0", "1.0.0.0", false},
      {"1.0.0.0.5", "1.0.0.0.4", false},
      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionIsNewer(c.a, c.b), c.newer) << c.a << " " << c.b;
}

TEST(rvAppInfo, WindowsVersionNames) {
  struct Case {
    int32_t platform, major, minor, code;
    const char* name;
  };
  // A version outside the known ones gives code 0 and a name with the major and minor number
  // written together: 6 and 2 give "Windows 62", 10 and 0 give "Windows 100".
  const Case cases[] = {
      {1, 4, 0, 1, "Windows 95"},          {1, 4, 10, 2, "Windows 98"},
      {1, 4, 90, 3, "Windows Millenium"},  {2, 4, 0, 4, "Windows NT"},
      {2, 5, 0, 5, "Windows 2000"},        {2, 5, 1, 6, "Windows XP"},
      {2, 5, 2, 7, "Windows Server 2003"}, {2, 6, 0, 8, "Windows Vista"},
      {2, 6, 1, 9, "Windows Seven"},       {2, 6, 2, 0, "Windows 62"},
      {2, 10, 0, 0, "Windows 100"},        {0, 3, 1, 0, "Windows 31"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsVersionCodeOf(c.platform, c.major, c.minor), c.code) << c.name;
    EXPECT_EQ(WindowsVersionNameOf(c.platform, c.major, c.minor), c.name);
  }
}

TEST(rvAppInfo, IdentityOfThisProgram) {
  const char* argv[] = {"rv_util_tests", "debug", "LogLevel=4"};
  rvInitialize(3, argv);
  const std::string exe = Utf8ToAnsi(GetExecutablePath());
  EXPECT_EQ(AppFileName, TextAfterLast(exe, '/'));
  EXPECT_EQ(AppName, "rv_util_tests");
  EXPECT_EQ(AppDir, TextBeforeLast(exe, '/') + "/");
  EXPECT_EQ(AppDirNoSlash + "/", AppDir);
  EXPECT_EQ(AppIniFile, AppDir + "rv_util_tests.ini");
  EXPECT_EQ(AppLogFile, AppDir + "rv_util_tests.log");
  EXPECT_EQ(AppErrorLogFile, AppDir + "rv_util_testsError.log");
  EXPECT_EQ(AppVersion, ProjectVersion4());
  EXPECT_EQ(AppVersion3, TextBeforeLast(ProjectVersion4(), '.'));
  EXPECT_FALSE(WinVersionName.empty());
  EXPECT_FALSE(WinUserName.empty());
  EXPECT_FALSE(WinComputerName.empty());
  EXPECT_EQ(AppDriveType, DriveTypeOfPath(exe));
  // Both parameters are looked up in another case than they were given, so the lookup has to
  // ignore case.
  EXPECT_TRUE(HasParam("DEBUG"));
  EXPECT_EQ(GetParamValue("loglevel"), "4");
  // The marker the build embeds gives the same version as the project.
  EXPECT_EQ(GetFileVersionText(exe, 4), AppVersion);
  EXPECT_EQ(GetFileVersionText(exe, 3), AppVersion3);
}

TEST(rvAppInfo, DriveTypes) {
  EXPECT_EQ(DriveTypeOfPath("\\\\server\\share\\Prog.exe"), DRIVE_REMOTE);
  EXPECT_EQ(DriveTypeOfPath("//server/share/Prog"), DRIVE_REMOTE);
  EXPECT_EQ(DriveTypeOfPath("/no/such/folder/Prog"), DRIVE_UNKNOWN);
  EXPECT_EQ(DriveTypeOfPath(""), DRIVE_UNKNOWN);
  const int32_t tmp = DriveTypeOfPath(GetTempDirectory());
  EXPECT_TRUE(tmp == DRIVE_FIXED || tmp == DRIVE_REMOTE) << tmp;
}

TEST_F(rvAppInfoFiles, VersionMarker) {
  const std::string tag = VersionMarkerTag;
  struct Case {
    std::string content;
    const char* version;  // four parts, "" for none
  };
  const std::string junk(3000, '\x7f');
  const std::string elf(ElfMagic, 4);
  // Adding '\0' to a std::string appends a real zero byte, which ends a marker. In the mixed case
  // the first well-formed marker wins: five parts, 65536 (more than 16 bits) and the empty part in
  // "2..1" are passed over, which leaves "1.2". The last two cases depend on exact lengths:
  // counting the 4 magic bytes, one tag starts 5 bytes before the 1 MiB boundary and the other
  // ends 3 bytes before it, so "3.2" and ".1.0" fall on different sides.
  const Case cases[] = {
      {elf + junk + tag + "4.97.1.12" + '\0' + junk, "4.97.1.12"},
      {elf + tag + "1.0.0" + '\0', "1.0.0.0"},
      {elf + tag + "7" + '\0', "7.0.0.0"},
      // A bare tag (the search pattern itself) and broken markers are skipped.
      {elf + tag + '\0' + tag + "x" + '\0' + tag + "1.2.3.4.5" + '\0' + tag + "65536" + '\0' + tag +
           "2..1" + '\0' + tag + "1.2" + '\0',
       "1.2.0.0"},
      {elf + tag + "65535.0.0.1" + '\0', "65535.0.0.1"},
      {elf + tag + "1.2.3", ""},  // no zero byte at the end of the file
      {elf + junk, ""},
      {"", ""},
      // Only executables are read: a marker in a data file does not count.
      {tag + "1.0.0" + '\0', ""},
      // A marker cut by the boundary of the blocks the file is read in.
      {elf + std::string((1 << 20) - 9, 'a') + tag + "3.2.1.0" + '\0', "3.2.1.0"},
      {elf + std::string((1 << 20) - 7 - tag.size(), 'a') + tag + "3.2.1.0" + '\0', "3.2.1.0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = Path("f" + std::to_string(++n) + ".exe");
    ASSERT_TRUE(SaveTextToFile(c.content, file));
    EXPECT_EQ(GetFileVersionText(file, 4), c.version) << n;
    TVSFixedFileInfo info;
    EXPECT_EQ(GetFixedFileInfo(file, info), *c.version != '\0') << n;
  }
  // Still on disk from the first case, with 4.97.1.12. The second argument is the number of parts
  // wanted.
  const std::string file = Path("f1.exe");
  EXPECT_EQ(GetFileVersionText(file, 2), "4.97");
  EXPECT_EQ(GetFileVersionText(file, 1), "4");
  EXPECT_EQ(GetFileVersionText(file, 0), "");
  EXPECT_EQ(GetFileVersionText(file, 9), "4.97.1.12");
  TVSFixedFileInfo info;
  ASSERT_TRUE(GetFixedFileInfo(file, info));
  EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
  // Two parts share 32 bits, the earlier one in the upper half: 4 and 97 make 262241, 1 and 12
  // make 65548. A part therefore cannot exceed 65535.
  EXPECT_EQ(info.dwFileVersionMS, (4u << 16) | 97u);
  EXPECT_EQ(info.dwFileVersionLS, (1u << 16) | 12u);
  EXPECT_EQ(GetFileVersionText(Path("missing.exe"), 4), "");
  EXPECT_EQ(GetFileVersionText(folder_, 4), "");
}

TEST_F(rvAppInfoFiles, APipeIsMeasuredWithoutWaitingForAWriter) {
  // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody does
  // here, so code that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(Path("pipe.exe").c_str(), 0600), 0);
  EXPECT_EQ(FileSizeOf(Path("pipe.exe")), 0);
  EXPECT_EQ(GetFileVersionText(Path("pipe.exe"), 4), "");
  TStringList list;
  list.Add(Path("pipe.exe"));
  FormatFileList(&list, false);
  // rfind with position 0 tests the start only. The version between the first two tabs is empty
  // and the size is 0; the date that follows varies and is left unchecked.
  EXPECT_EQ(list[0].rfind("pipe.exe\t\t0\t", 0), 0u) << list[0];
}

TEST_F(rvAppInfoFiles, WholeFileTexts) {
  // The length 7 is given because the text holds a zero byte, at which a plain literal would end.
  // Together with the CR LF and the byte E8 it shows that bytes pass through unchanged.
  const std::string text = std::string("a\r\nb\0c\xE8", 7);
  EXPECT_TRUE(SaveTextToFile(text, Path("t.txt")));
  EXPECT_EQ(LoadTextFromFile(Path("t.txt")), text);
  EXPECT_TRUE(SaveTextToFile("x", Path("t.txt")));
  EXPECT_EQ(LoadTextFromFile(Path("t.txt")), "x");
  EXPECT_EQ(LoadTextFromFile(Path("missing.txt")), "");
  EXPECT_FALSE(SaveTextToFile("x", Path("missing/t.txt")));
  EXPECT_EQ(FileSizeOf(Path("t.txt")), 1);
  EXPECT_THROW(FileSizeOf(Path("missing.txt")), EFOpenError);
  EXPECT_EQ(FileDateText(Path("missing.txt")), "");
  EXPECT_EQ(FileDateTime(Path("missing.txt")), 0);
  EXPECT_GT(FileDateTime(Path("t.txt")), 40000);
  EXPECT_TRUE(std::regex_match(FileDateText(Path("t.txt")), std::regex(kStamp)));
}

// Refuses every open, as a file locked by another program would.
class TRefusingFileSystem : public TFileSystem {
 public:
  std::unique_ptr<TFileHandle> Open(const std::string& fileName, const TFileOpenOptions&) override {
    throw EOSError("open " + fileName, EACCES);
  }
  void Delete(const std::string&) override {}
  void Rename(const std::string&, const std::string&, bool) override {}
};

TEST_F(rvAppInfoFiles, FailuresToOpen) {
  ASSERT_TRUE(SaveTextToFile("content", Path("t.txt")));
  TRefusingFileSystem refusing;
  // Declared after refusing, so it is destroyed first and does not outlive the object it refers
  // to. The file has to be saved before this line, since a save is refused from here on.
  TFileSystemOverride override(refusing);
  // For a file that exists, the EOSError of the refused open reaches the caller as EFOpenError; a
  // missing file still gives an empty text. Saving, logging and version reading swallow the
  // refusal.
  EXPECT_THROW(LoadTextFromFile(Path("t.txt")), EFOpenError);
  EXPECT_EQ(LoadTextFromFile(Path("missing.txt")), "");
  EXPECT_FALSE(SaveTextToFile("x", Path("t.txt")));
  EXPECT_NO_THROW(AppendTextLine(Path("t.txt"), "lost", true));
  EXPECT_EQ(GetFileVersionText(Path("t.txt"), 4), "");
}

TEST_F(rvAppInfoFiles, LogWriters) {
  const std::string savedLog = AppLogFile, savedError = AppErrorLogFile;
  AppLogFile = Path("Prog.log");
  AppErrorLogFile = Path("ProgError.log");

  WriteErrorLog("Disk full", true, "Backup");
  WriteErrorLog("Disk full", true, "");
  WriteErrorLog("Plain", false, "Backup");
  // An empty source drops the "Backup: " prefix, and false drops the stamp. regex_match has to
  // cover the whole file, so an extra line fails too.
  EXPECT_TRUE(std::regex_match(LoadTextFromFile(AppErrorLogFile),
                               std::regex(std::string(kStamp) + " Backup: Disk full\r\n" + kStamp +
                                          " Disk full\r\nBackup: Plain\r\n")));

  std::vector<std::string> seen;
  // The observer holds seen by reference, so it is taken off again before seen goes out of scope.
  // After that, lines still reach the file but not the vector.
  SetAppLogObserver([&seen](const std::string& line) { seen.push_back(line); });
  WriteAppLog("Started", true);
  WriteAppLog("Bare", false);
  SetAppLogObserver(nullptr);
  WriteAppLog("Unseen", false);
  const std::string log = LoadTextFromFile(AppLogFile);
  EXPECT_TRUE(
      std::regex_match(log, std::regex(std::string(kStamp) + " Started\r\nBare\r\nUnseen\r\n")));
  ASSERT_EQ(seen.size(), 2u);
  // The observer gets the line with its stamp but without the CR LF, and the stamp must be the
  // very text in the file, not a second reading of the clock.
  EXPECT_EQ(seen[0] + "\r\nBare\r\nUnseen\r\n", log);
  EXPECT_EQ(seen[1], "Bare");

  // No error log file set: nothing is written anywhere.
  AppErrorLogFile.clear();
  WriteErrorLog("nowhere", true, "X");
  AppendTextLine("", "nowhere", true);
  TStringList files;
  EXPECT_EQ(ListFiles(folder_, "*", &files, false), 2);

  // A folder that does not exist loses the line quietly.
  AppLogFile = Path("missing/Prog.log");
  EXPECT_NO_THROW(WriteAppLog("lost", true));

  AppLogFile = savedLog;
  AppErrorLogFile = savedError;
}

TEST_F(rvAppInfoFiles, LogLinesStayWholeAcrossThreads) {
  const std::string savedLog = AppLogFile;
  AppLogFile = Path("Threads.log");
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  const std::string padding(100, '.');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kLines; ++i) {
        WriteAppLog("thread " + std::to_string(t) + " line " + std::to_string(i) + padding, true);
      }
    });
  }
  // Joined before the global is put back, as a thread still running would read it and write its
  // remaining lines elsewhere.
  for (std::thread& thread : threads) thread.join();
  AppLogFile = savedLog;

  TStringList lines;
  lines.SetText(LoadTextFromFile(Path("Threads.log")));
  ASSERT_EQ(lines.Count(), kThreads * kLines);
  const std::regex whole(std::string(kStamp) + R"( thread (\d) line (\d+)\.{100})");
  std::vector<int> next(kThreads, 0);
  for (int i = 0; i < lines.Count(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, whole)) << lines[i];
    // Each thread's lines keep their order.
    const int t = std::stoi(match[1]);
    // next[t] holds the line number due from thread t. Threads may mix freely in the file, but a
    // gap or swap inside one thread shows here.
    EXPECT_EQ(std::stoi(match[2]), next[t]++);
  }
}

TEST_F(rvAppInfoFiles, ListFiles) {
  ASSERT_TRUE(SaveTextToFile("a", Path("a.txt")));
  ASSERT_TRUE(SaveTextToFile("b", Path("b.log")));
  ASSERT_TRUE(SaveTextToFile("c", Path("C.TXT")));
  ASSERT_TRUE(CreateDir(Path("sub.txt")));
  TStringList list;
  // Shows that ListFiles appends: "kept" stays at index 0. a.txt and C.TXT match because case is
  // ignored, and sub.txt does not count because it is a folder.
  list.Add("kept");
  EXPECT_EQ(ListFiles(folder_, "*.txt", &list, false), 2);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], "kept");
  EXPECT_EQ(list.IndexOf("a.txt"), 1);
  EXPECT_GE(list.IndexOf("C.TXT"), 1);
  list.Clear();
  EXPECT_EQ(ListFiles(RemoveTrailingBackslash(folder_), "*", &list, true), 3);
  EXPECT_GE(list.IndexOf(Path("b.log")), 0);
  EXPECT_EQ(ListFiles(Path("missing"), "*", &list, true), 0);
  EXPECT_EQ(ListFiles(folder_, "*", nullptr, true), 0);
}

TEST_F(rvAppInfoFiles, ListFilesLeavesOutNamesWithoutAWindows1250Form) {
  // Host names: Czech (has a form), Cyrillic, CJK, and bytes that are not UTF-8.
  for (const char* name : {"\xc4\x8cten\xc3\xad.txt", "\xd0\x9e\xd1\x82.txt", "\xe6\x97\xa5.txt",
                           "\xff\xfe.txt", "?.txt"})
    ASSERT_TRUE(std::ofstream(folder_ + name).good()) << name;
  TStringList list;
  // Only the Czech name and the real "?.txt" remain. The latter shows that a question mark in a
  // name is not itself taken for a failed conversion.
  EXPECT_EQ(ListFiles(folder_, "*.txt", &list, false), 2);
  list.Sort();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], "?.txt");
  EXPECT_EQ(list[1], "\xc8ten\xed.txt");
}

TEST_F(rvAppInfoFiles, FormatFileList) {
  // The file is 26 bytes long: 4 of magic, 14 of tag, 7 of version and the closing zero. A tag of
  // another length changes the sizes expected below.
  ASSERT_TRUE(SaveTextToFile(std::string(ElfMagic, 4) + VersionMarkerTag + "2.5.0.1" + '\0',
                             Path("Tool.exe")));
  TStringList list;
  list.Add(Path("missing.dll"));
  // true asks for padded columns under a header line put first, so one item becomes two. A file
  // that is not found keeps its line as the plain path.
  FormatFileList(&list, true);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], PadRight("File", 32) + PadRight("Version", 20) + PadLeft("File Size", 15) +
                         "  " + PadRight("File Age", 25) + "Directory\r\n");
  EXPECT_EQ(list[1], Path("missing.dll"));

  list.Clear();
  list.Add(Path("Tool.exe"));
  FormatFileList(&list, true);
  ASSERT_EQ(list.Count(), 2);
  const std::string folder = RemoveTrailingBackslash(folder_);
  EXPECT_EQ(list[1], PadRight("Tool.exe", 32) + PadRight("2.5.0.1", 20) +
                         PadLeft(SizeToText(26, 0, 1, 8, 2), 15) + "  " +
                         PadRight(FileDateText(Path("Tool.exe")), 25) + folder);

  list.Clear();
  list.Add(Path("Tool.exe"));
  list.Add(Path("missing.dll"));
  FormatFileList(&list, false);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], "Tool.exe\t2.5.0.1\t26\t" + FileDateText(Path("Tool.exe")) + "\t" + folder);
  EXPECT_EQ(list[1], Path("missing.dll"));
}

TEST_F(rvAppInfoFiles, BuildFileReport) {
  ASSERT_TRUE(SaveTextToFile("abc", Path("a.txt")));
  ASSERT_TRUE(CreateDir(Path("Sub")));
  ASSERT_TRUE(SaveTextToFile(std::string(ElfMagic, 4) + VersionMarkerTag + "3.1.0.7" + '\0',
                             Path("Sub/b.dll")));
  TStringList list, modules, description;
  modules.Add("old");
  list.Add(Path("a.txt"));
  list.Add(Path("Sub"));
  list.Add(Path("Sub/b.dll"));
  // Rewrites list in place, one line for each item, and replaces what modules held with the line
  // of b.dll. In description a folder line comes before each of the two files.
  BuildFileReport(&list, &modules, &description, RemoveTrailingBackslash(folder_));

  double ageA = 0, ageB = 0;
  ASSERT_TRUE(FileAge(Path("a.txt"), ageA));
  ASSERT_TRUE(FileAge(Path("Sub/b.dll"), ageB));
  const std::string dateB = FormatDateTime("dd.mm.yyyy hh:nn:ss", ageB);
  const std::string folder = RemoveTrailingBackslash(folder_);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], folder + "\ta.txt\t3\t" + FormatDateTime("dd.mm.yyyy hh:nn:ss", ageA) + "\t");
  EXPECT_EQ(list[1], Path("Sub") + "\t\t<DIR>\t\t");
  EXPECT_EQ(list[2], folder + "/Sub\tb.dll\t26\t" + dateB + "\t3.1.0.7");
  ASSERT_EQ(modules.Count(), 1);
  EXPECT_EQ(modules[0], list[2]);
  ASSERT_EQ(description.Count(), 5);
  EXPECT_EQ(description[0], folder_);
  // A file right in the base folder: a folder line with an empty relative folder.
  EXPECT_EQ(description[1], "\t0\t2000.1.1\t0:0.0");
  EXPECT_EQ(description[2],
            "a.txt\t3\t" + FormatDateTime("yyyy.m.d", ageA) + "\t" + FormatDateTime("h:n.s", ageA));
  EXPECT_EQ(description[3], "Sub/\t0\t2000.1.1\t0:0.0");
  // Nine characters cover "b.dll", a tab, "26" and a tab; the date format is already checked on
  // a.txt.
  EXPECT_EQ(description[4].substr(0, 9), "b.dll\t26\t");

  // Nothing happens without a list or with an empty one.
  TStringList empty;
  BuildFileReport(&empty, &modules, &description, folder_);
  // The five lines are still there, so an empty list must return before description is cleared.
  EXPECT_EQ(description.Count(), 5);
  BuildFileReport(&list, nullptr, &description, folder_);
}

}  // namespace

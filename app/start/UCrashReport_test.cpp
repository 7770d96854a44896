#include "UCrashReport.h"

#include "AnsiText.h"
#include "Files.h"
#include "UServisEmail.h"
#include "rvAppInfo.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <stdexcept>

namespace {

// The entries of an archive with their contents.
std::map<std::string, std::string> ReadArchive(const std::string& file) {
  std::map<std::string, std::string> entries;
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY, &error);
  if (!zip) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(zip, i, 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    entries[st.name] = data;
  }
  zip_close(zip);
  return entries;
}

std::vector<std::string> Archives(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::string(entry->d_name).rfind("Crash_", 0) == 0) names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

void Throw() { throw std::runtime_error("nobody caught me"); }
void (*volatile thrower)() = Throw;
// The test framework would catch it on the way out: here nothing can.
void Uncaught() noexcept { thrower(); }

class CrashReportProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    savedDir_ = AppDir;
    dir_ = testing::TempDir() + "ucrash_" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    RemoveFolderTree(dir_);
    ForceDirectories(dir_ + "Log");
    std::ofstream(dir_ + "Log/PelmarViva.log", std::ios::binary) << "the last lines";
    AppDir = Utf8ToAnsi(dir_);
  }
  void TearDown() override { AppDir = savedDir_; }

  std::string savedDir_, dir_;
};

TEST_F(CrashReportProcessTest, TheArchiveHoldsTheReportAndTheReadableAttachedFiles) {
  const std::string archive =
      WriteCrashReport(AppDir + "Crash", CrashReportText("Exception X: broken"),
                       {AppDir + "Log/PelmarViva.log", AppDir + "Log/gone.log", AppDir + "Log"});
  ASSERT_FALSE(archive.empty());
  const auto entries = ReadArchive(AnsiToUtf8(archive));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries.at("Report.txt").find("Exception X: broken"), std::string::npos);
  EXPECT_NE(entries.at("Report.txt").find("Call stack:"), std::string::npos);
  EXPECT_EQ(entries.at("Log/PelmarViva.log"), "the last lines");
}

// The program dies; the report is left behind with the log folder's files.
TEST_F(CrashReportProcessTest, AnUncaughtExceptionOrAFatalSignalLeavesAReport) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the ThreadSanitizer build installs no crash handler";
#endif
  const struct {
    const char* name;
    void (*crash)();
    const char* expected;
  } cases[] = {
      {"exception", Uncaught, "nobody caught me"},
      {"signal", [] { std::raise(SIGSEGV); }, "Signal 11"},
  };
  for (const auto& c : cases) {
    RemoveFolderTree(dir_ + "Crash");
    EXPECT_DEATH(
        {
          InstallCrashHandler(PrilozeneSoubory);
          c.crash();
        },
        "Crash report: ")
        << c.name;
    const std::vector<std::string> archives = Archives(dir_ + "Crash");
    ASSERT_EQ(archives.size(), 1u) << c.name;
    const auto entries = ReadArchive(dir_ + "Crash/" + archives[0]);
    ASSERT_EQ(entries.count("Report.txt"), 1u) << c.name;
    EXPECT_NE(entries.at("Report.txt").find(c.expected), std::string::npos) << c.name;
    EXPECT_EQ(entries.count("Log/PelmarViva.log"), 1u) << c.name;
  }
}

}  // namespace

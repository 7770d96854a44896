/*
 * Checks the crash report by what ends up on disk: one test calls WriteCrashReport directly, the
 * others let a death-test child crash and then open the archive it left from the parent. The
 * fixture points AppDir at a folder named after the test, so parent and child agree on where Log
 * and Crash lie. Archives finds reports by their prefix, because the rest of the name depends on
 * the time, and ReadArchive turns one into a map from entry name to content.
 */
#include "UCrashReport.h"

#include "AnsiText.h"
#include "Files.h"
#include "MappedFile.h"
#include "UServisEmail.h"
#include "rvAppInfo.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The entries of an archive with their contents.
std::map<std::string, std::string> ReadArchive(const std::string& file) {
  std::map<std::string, std::string> entries;
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY, &error);
  // An archive that cannot be opened gives an empty map, so it shows up in the checks as missing
  // entries.
  if (!zip) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, i, 0, &st);
    // Sized from the entry's uncompressed size, so that a single zip_fread can take the whole
    // content.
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
  // A missing folder gives an empty list, just like a folder without reports. The tests count on
  // this when nothing has crashed yet.
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::string(entry->d_name).rfind("Crash_", 0) == 0) names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

void Throw() { throw std::runtime_error("nobody caught me"); }
// Volatile makes the compiler load the target at run time, so it cannot work out that the noexcept
// caller always throws.
void (*volatile thrower)() = Throw;
// The test framework would catch it on the way out: here nothing can.
void Uncaught() noexcept { thrower(); }

class CrashReportProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    savedDir_ = AppDir;
    dir_ = testing::TempDir() + "ucrash_" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    // The folder's name is the same on every run, so an archive left by an earlier run would upset
    // the count of exactly one.
    RemoveFolderTree(dir_);
    ForceDirectories(dir_ + "Log");
    std::ofstream(dir_ + "Log/PelmarViva.log", std::ios::binary) << "the last lines";
    // AppDir holds ANSI text, while dir_ stays in UTF-8 for the direct file calls of the tests.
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
  // Of the three attachments one is readable, one is missing and one is a folder. Only the first
  // gets in, which together with Report.txt makes two entries.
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
    // Without this the second case would find the first one's archive as well.
    RemoveFolderTree(dir_ + "Crash");
    // The statement runs in a child process, so the handlers are never installed in the test
    // process itself. The pattern is matched against the child's standard error.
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

// In a fresh process (a death test of its own): a read from the mapping of a
// file cut under it is no crash, whichever of the two SIGBUS handlers came
// first; a bus error anywhere else still is.
void CutUnderAMappedRead(const std::string& folder, bool crashHandlerFirst) {
  // The threadsafe style starts the test binary anew for the child, so no handler inherited from
  // the parent can decide which of the two came first.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The file has four blocks of 4096 bytes and is cut to one. With pages of that size, offsets
  // 8192 and 12288 then lie past its end, and touching them through a mapping raises SIGBUS. Read
  // works before the cut; after it, Read and GuardedCopy must answer false and leave no archive.
  // Only the last bare read through raw may kill the child. Exit codes 2 to 6 tell which step
  // failed.
  const std::string file = folder + "mapped";
  // Killed by the signal (a failed check ends with an exit code instead).
  EXPECT_EXIT(
      {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        const std::string bytes(4 * 4096, 'x');
        if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != 4 * 4096) ::_exit(2);
        if (crashHandlerFirst) InstallCrashHandler(PrilozeneSoubory);
        TFileMapping mapping(fd);
        if (!crashHandlerFirst) InstallCrashHandler(PrilozeneSoubory);
        char page[4096];
        if (!mapping.Read(2 * 4096, page, 4096)) ::_exit(3);
        auto* raw =
            static_cast<volatile char*>(::mmap(nullptr, 4 * 4096, PROT_READ, MAP_SHARED, fd, 0));
        if (raw == MAP_FAILED || ::ftruncate(fd, 4096) != 0) ::_exit(4);
        if (mapping.Read(2 * 4096, page, 4096) ||
            GuardedCopy(page, const_cast<char*>(raw) + 3 * 4096, 10))
          ::_exit(5);
        if (!Archives(folder + "Crash").empty()) ::_exit(6);
        (void)raw[2 * 4096];
      },
      [](int status) { return WIFSIGNALED(status); }, "Crash report: ");
  const std::vector<std::string> archives = Archives(folder + "Crash");
  // Exactly one: the guarded reads leave none, the bare read leaves its own.
  ASSERT_EQ(archives.size(), 1u);
  const auto entries = ReadArchive(folder + "Crash/" + archives[0]);
  EXPECT_NE(entries.at("Report.txt").find("Signal 7"), std::string::npos);
}

// InstallCrashHandler runs before the TFileMapping is constructed; the next test turns the two
// around.
TEST_F(CrashReportProcessTest, AFileCutUnderAMappedReadLeavesNoReportCrashHandlerFirst) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the ThreadSanitizer build installs no crash handler";
#endif
  CutUnderAMappedRead(dir_, true);
}

TEST_F(CrashReportProcessTest, AFileCutUnderAMappedReadLeavesNoReportMappingFirst) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the ThreadSanitizer build installs no crash handler";
#endif
  CutUnderAMappedRead(dir_, false);
}

}  // namespace

#include "UServis.h"

#include "FileIO.h"
#include "Logger.h"
#include "ServicesTestSupport.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The archive's entries and sizes as Python's zipfile reads them.
const char* const kListZip = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in sorted(z.infolist(), key=lambda i: i.filename):
        print('%s|%d' % (i.filename, i.file_size))
)";

class ServisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_.Dir() + "/Data/Export");
    WriteWholeFile(app_.Dir() + "/Data/Torvane.adb", std::string(70000, 'T'));
    WriteWholeFile(app_.Dir() + "/Data/Dalvorin.adb", std::string(5000, 'D'));
    WriteWholeFile(app_.Dir() + "/Data/Export/Osoby.csv", "not packed\r\n");
  }
  std::string Zip() const { return app_.Dir() + "/Servis/Servis.zip"; }
  std::vector<std::string> Entries() {
    int status = -1;
    const std::string out = RunPython(app_.Dir(), kListZip, {Zip()}, &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> names;
    for (const auto& row : SplitRows(out)) names.push_back(row[0]);
    return names;
  }
  void UnzipTest() {
    int status = -1;
    const std::string out = RunCommand("unzip -t '" + Zip() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
  }
  TServicesTempApp app_;
};

TEST_F(ServisTest, PackageWithoutIniHoldsLogAndDataFilesAndPassesUnzip) {
  std::vector<int32_t> steps;
  std::vector<bool> pictures;
  TServisHooks hooks;
  hooks.Status = [&](const std::string& text, int32_t percent) {
    EXPECT_EQ(text, "Vytv\xe1\xf8\xedm servisn\xed soubor ...");
    steps.push_back(percent);
  };
  hooks.Pictures = [&](bool configuration) { pictures.push_back(configuration); };
  ASSERT_TRUE(App_VytvoritServis(hooks));
  EXPECT_EQ(steps, (std::vector<int32_t>{0, 10, 20, 30, 50, 60, 80, 100}));
  EXPECT_EQ(pictures, (std::vector<bool>{true, false}));
  UnzipTest();
  const std::vector<std::string> entries = Entries();
  for (const char* name : {"Data/Torvane.adb", "Data/Dalvorin.adb", "Log/Bremvix.txt",
                           "Log/Files.txt", "Log/Modules.txt", "Log/Files.ddr", "Log/Files.stb"})
    EXPECT_NE(std::find(entries.begin(), entries.end(), name), entries.end()) << name;
  for (const std::string& e : entries) {
    EXPECT_EQ(e.rfind("Ini/", 0), std::string::npos) << e;
    EXPECT_EQ(e.find("Export"), std::string::npos) << e;
  }

  TrvStringTable files;
  ASSERT_TRUE(files.LoadFromFile(app_.Dir() + "/Log/Files.stb"));
  EXPECT_GT(files.Count(), 0);
  ASSERT_GT(files.ColCount(), 4);
  EXPECT_EQ(files.GetColName(0), "Dir");
  EXPECT_EQ(files.GetColName(4), "Version");
}

TEST_F(ServisTest, ASecondRunReplacesArchiveAndInformationWhole) {
  fs::create_directories(app_.Dir() + "/Ini");
  WriteWholeFile(app_.Dir() + "/Ini/PelmarViva.ini", "[Params]\r\nAppColors=5\r\n");
  WriteWholeFile(app_.Dir() + "/Data/Docasny.txt", "first run only");
  ASSERT_TRUE(App_VytvoritServis());
  std::vector<std::string> first = Entries();
  EXPECT_NE(std::find(first.begin(), first.end(), "Ini/PelmarViva.ini"), first.end());
  EXPECT_NE(std::find(first.begin(), first.end(), "Data/Docasny.txt"), first.end());
  WriteWholeFile(app_.Dir() + "/Log/Bremvix.txt", std::string(1000000, 'x'));

  fs::remove(app_.Dir() + "/Data/Docasny.txt");
  ASSERT_TRUE(App_VytvoritServis());
  UnzipTest();
  const std::vector<std::string> second = Entries();
  EXPECT_EQ(std::find(second.begin(), second.end(), "Data/Docasny.txt"), second.end());
  EXPECT_EQ(second.size(), first.size() - 1);
  const std::string info = ReadWholeFile(app_.Dir() + "/Log/Bremvix.txt");
  EXPECT_LT(info.size(), 1000000u);
  EXPECT_EQ(info.find('x' + std::string(100, 'x')), std::string::npos);
}

// Entry, UTF-8 flag and content of every entry.
const char* const kZipEntries = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in sorted(z.infolist(), key=lambda i: i.filename):
        sys.stdout.buffer.write(('%s|%d|' % (i.filename, (i.flag_bits >> 11) & 1)).encode('utf8')
                                + z.read(i) + b'\n')
)";

TEST_F(ServisTest, EveryFileGoesInUnderItsOwnNameAndTheOldPackageStaysUntilTheNewIsWhole) {
  fs::remove_all(app_.Dir() + "/Data");
  fs::create_directories(app_.Dir() + "/Data");
  fs::create_directories(app_.Dir() + "/Ini");
  // Name on the disk, entry name in the package.
  const struct {
    const char *folder, *name, *entry;
  } files[] = {
      {"Data", "\xd0\x9e\xd1\x82\xd1\x87\xd0\xb5\xd1\x82.txt",
       "\xd0\x9e\xd1\x82\xd1\x87\xd0\xb5\xd1\x82.txt"},               // Cyrillic
      {"Ini", "\xe6\x97\xa5.ini", "\xe6\x97\xa5.ini"},                // CJK
      {"Log", "\xc4\x8cten\xc3\xad.log", "\xc4\x8cten\xc3\xad.log"},  // Czech
      {"Data", "\xff\xfe.txt", "%FF%FE.txt"},                         // not UTF-8
      {"Data", "..\\..\\x", "..%5C..%5Cx"},                           // no folder steps
      {"Data", "a:b.txt", "a%3Ab.txt"},                               // no stream name
      {"Data", "%41.txt", "%2541.txt"},                               // not read as "A"
      {"Data", "A.txt", "A.txt"},
  };
  for (const auto& f : files)
    WriteWholeFile(app_.Dir() + "/" + f.folder + "/" + f.name,
                   std::string("content of ") + f.entry);
  std::vector<std::string> during;
  TServisHooks hooks;
  hooks.Status = [&](const std::string&, int32_t percent) {
    if (percent == 60) during.push_back(ReadWholeFile(Zip()));
  };
  fs::create_directories(app_.Dir() + "/Servis");
  WriteWholeFile(Zip(), "the older package");
  ASSERT_TRUE(App_VytvoritServis(hooks));
  EXPECT_EQ(during, std::vector<std::string>{"the older package"});
  UnzipTest();

  int status = -1;
  const std::string out = RunPython(app_.Dir(), kZipEntries, {Zip()}, &status);
  ASSERT_EQ(status, 0) << out;
  std::map<std::string, std::vector<std::string>> entries;
  for (const auto& row : SplitRows(out)) entries[row[0]] = row;
  for (const auto& f : files) {
    const std::string entry = std::string(f.folder) + "/" + f.entry;
    SCOPED_TRACE(entry);
    ASSERT_EQ(entries.count(entry), 1u) << out;
    const bool ascii = std::all_of(entry.begin(), entry.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    EXPECT_EQ(entries[entry][1], ascii ? "0" : "1");
    EXPECT_EQ(entries[entry][2], std::string("content of ") + f.entry);
  }

  // When the package cannot be written at all, the older one does not stay
  // to be mailed as this one.
  fs::create_directories(Zip() + ".part/blocked");
  EXPECT_FALSE(App_VytvoritServis());
  EXPECT_FALSE(fs::exists(Zip()));
}

TEST_F(ServisTest, AFileThatCannotBeReadIsLeftOutWithALogLine) {
  // A socket cannot be opened, a pipe without a writer would block the
  // reader, a link points nowhere.
  const std::string socketPath = app_.Dir() + "/Data/Spojeni";
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(mkfifo((app_.Dir() + "/Data/Roura").c_str(), 0600), 0);
  fs::create_symlink(app_.Dir() + "/Data/Nikde", app_.Dir() + "/Log/Odkaz.log");
  TLogger::ClearEntries();
  const bool built = App_VytvoritServis();
  close(s);
  ASSERT_TRUE(built);
  UnzipTest();
  const std::vector<std::string> entries = Entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "Data/Torvane.adb"), entries.end());
  for (const char* name : {"Data/Spojeni", "Data/Roura", "Log/Odkaz.log"}) {
    EXPECT_EQ(std::find(entries.begin(), entries.end(), name), entries.end()) << name;
    bool logged = false;
    for (const TLogEntry& e : TLogger::Entries())
      logged = logged || e.Text.find(std::string(name) + " left out") != std::string::npos;
    EXPECT_TRUE(logged) << name;
  }
}

// More files than the process may hold open at once: a child process with
// a low limit builds the package, and it holds every file. The older package
// stays until the new one is whole.
TEST_F(ServisTest, MoreFilesThanTheOpenFileLimitAreAllPacked) {
  constexpr int kLimit = 64;
  constexpr int kFiles = 3 * kLimit;
  for (int i = 0; i < kFiles; ++i)
    WriteWholeFile(app_.Dir() + "/Data/Soubor" + std::to_string(i) + ".txt",
                   "obsah " + std::to_string(i));
  fs::create_directories(app_.Dir() + "/Servis");
  WriteWholeFile(Zip(), "the older package");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only the exit status goes back; _exit skips the parent's clean-up.
    const rlimit limit{kLimit, kLimit};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    TServisHooks hooks;
    bool olderKept = true;
    hooks.Status = [&](const std::string&, int32_t percent) {
      if (percent == 80) olderKept = ReadWholeFile(Zip()) == "the older package";
    };
    const bool built = App_VytvoritServis(hooks);
    _exit(!built ? 1 : !olderKept ? 2 : 0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  UnzipTest();
  int pythonStatus = -1;
  const std::string out = RunPython(app_.Dir(), kZipEntries, {Zip()}, &pythonStatus);
  ASSERT_EQ(pythonStatus, 0) << out;
  std::map<std::string, std::string> entries;
  for (const auto& row : SplitRows(out))
    if (row.size() > 2) entries[row[0]] = row[2];
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "Data/Soubor" + std::to_string(i) + ".txt";
    EXPECT_EQ(entries[name], "obsah " + std::to_string(i)) << name;
  }
  EXPECT_EQ(entries.count("Data/Torvane.adb"), 1u);
  EXPECT_EQ(entries.count("Log/Bremvix.txt"), 1u);
}

// A file that goes after the listing, before the archive reads it, is left
// out with a log line; the rest make the package.
TEST_F(ServisTest, AFileGoneBeforeItIsReadIsLeftOutAndTheRestPacked) {
  fs::create_directories(app_.Dir() + "/Ini");
  WriteWholeFile(app_.Dir() + "/Ini/Zmizi.ini", "gone before the close");
  WriteWholeFile(app_.Dir() + "/Ini/Zustane.ini", "stays");
  TServisHooks hooks;
  hooks.Status = [&](const std::string&, int32_t percent) {
    if (percent == 60) fs::remove(app_.Dir() + "/Ini/Zmizi.ini");
  };
  TLogger::ClearEntries();
  ASSERT_TRUE(App_VytvoritServis(hooks));
  UnzipTest();
  const std::vector<std::string> entries = Entries();
  EXPECT_EQ(std::find(entries.begin(), entries.end(), "Ini/Zmizi.ini"), entries.end());
  for (const char* name : {"Ini/Zustane.ini", "Data/Torvane.adb", "Log/Bremvix.txt"})
    EXPECT_NE(std::find(entries.begin(), entries.end(), name), entries.end()) << name;
  bool logged = false;
  for (const TLogEntry& e : TLogger::Entries())
    logged = logged || e.Text.find("Ini/Zmizi.ini left out: ") != std::string::npos;
  EXPECT_TRUE(logged);
}

// A disk that takes no more: every write fails as a full disk fails it,
// or, with KillAt, the process dies in the middle of its n-th write to the
// package, as a kill while packing would leave it.
class TPlnyDisk : public TForwardingFileSystem {
 public:
  explicit TPlnyDisk(int killAt = 0) : TForwardingFileSystem(PosixFileSystem()), killAt_(killAt) {}
  std::unique_ptr<TFileHandle> Open(const std::string& fileName,
                                    const TFileOpenOptions& options) override {
    return std::make_unique<THandle>(Inner().Open(fileName, options), *this);
  }

 private:
  struct THandle : TForwardingFileHandle {
    THandle(std::unique_ptr<TFileHandle> inner, TPlnyDisk& disk)
        : TForwardingFileHandle(std::move(inner)), disk_(disk) {}
    void WriteAt(int64_t offset, const void* buffer, int64_t count) override {
      if (disk_.killAt_ == 0)
        throw EOSError("Cannot write \"" + FileName() + "\": " + SysErrorMessage(ENOSPC), ENOSPC);
      if (FileName().find("Servis.zip") != std::string::npos && ++disk_.writes_ == disk_.killAt_) {
        Inner().WriteAt(offset, buffer, count / 2);
        _exit(0);
      }
      Inner().WriteAt(offset, buffer, count);
    }
    TPlnyDisk& disk_;
  };
  int killAt_;
  int writes_ = 0;
};

// A full disk makes no package, leaves nothing of it, and the reason is
// kept for the user; the older package does not stay to be sent instead.
// Once there is room the package is made and the reason goes.
TEST_F(ServisTest, AFullDiskMakesNoPackageAndKeepsTheReason) {
  fs::create_directories(app_.Dir() + "/Servis");
  WriteWholeFile(Zip(), "the older package");
  {
    TPlnyDisk full;
    const TFileSystemOverride disk(full);
    TLogger::ClearEntries();
    EXPECT_FALSE(App_VytvoritServis());
  }
  // In the user's words, as the main window shows it.
  EXPECT_EQ(ServisNevytvoren(),
            "Do souboru \"" + Zip() + ".part\" nelze zapsat: Na disku nen\xed voln\xe9 m\xedsto");
  EXPECT_TRUE(fs::is_empty(app_.Dir() + "/Servis"));
  bool logged = false;
  for (const TLogEntry& e : TLogger::Entries())
    logged = logged || e.Text == "App_VytvoritServis: no package: " + ServisNevytvoren();
  EXPECT_TRUE(logged);
  ASSERT_TRUE(App_VytvoritServis());
  EXPECT_EQ(ServisNevytvoren(), "");
  UnzipTest();
}

// A run killed while it writes the package leaves its half-written file;
// the next run removes it, as it removes those an older build left under
// names of their own, and makes the package.
TEST_F(ServisTest, HalfWrittenPackagesOfEarlierRunsAreRemoved) {
  for (int killAt : {1, 3}) {
    SCOPED_TRACE(killAt);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TPlnyDisk killed(killAt);
      const TFileSystemOverride disk(killed);
      App_VytvoritServis();
      _exit(1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(fs::exists(Zip() + ".part"));
  }
  WriteWholeFile(Zip() + ".part.aB3xYz", "an older build's");
  WriteWholeFile(app_.Dir() + "/Servis/Jiny.zip.part", "not ours");
  ASSERT_TRUE(App_VytvoritServis());
  UnzipTest();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(app_.Dir() + "/Servis"))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Jiny.zip.part", "Servis.zip"}));
}

TEST(ServisEntryName, EscapesWhatIsUnsafeOrNotUtf8AndNothingElse) {
  const struct {
    const char *name, *entry;
  } cases[] = {
      {"Torvane.adb", "Torvane.adb"},
      {"\xc4\x8cten\xc3\xad 2.txt", "\xc4\x8cten\xc3\xad 2.txt"},
      {"\xf0\x9f\x98\x80.txt", "\xf0\x9f\x98\x80.txt"},  // four bytes
      {"a\\b/c", "a%5Cb%2Fc"},
      {"<a|b>?*\":", "%3Ca%7Cb%3E%3F%2A%22%3A"},
      {"a\tb\x7f", "a%09b%7F"},
      {"50%.txt", "50%.txt"},
      {"%4g%", "%4g%"},
      {"%4", "%4"},
      {"%aF", "%25aF"},
      {"\xc3(", "%C3("},                      // a lead byte without its follower
      {"\xc0\xaf", "%C0%AF"},                 // overlong "/"
      {"\xed\xa0\x80", "%ED%A0%80"},          // a surrogate
      {"\xf4\x90\x80\x80", "%F4%90%80%80"},   // past U+10FFFF
      {"\xe6\x97", "%E6%97"},                 // cut short
      {"\xe8\xed\x73\x6c\x6f", "%E8%EDslo"},  // Windows-1250 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(ServisEntryName(c.name), c.entry) << c.name;
}

TEST(ServisInfo, SystemInformationHasItsLabelsAndFormats) {
  const std::string text = BuildSystemInfoText();
  for (const char* label :
       {"Windows        : Linux ", "Version        : ", "Computer Name  : ", "User Name      : ",
        "IP Address     : ", "CPU Name       : ", "Frequency      : ", "PhysicalMemory : ",
        "FreeVirtual    : ", "Running Processes (", "Running Processes Memory (",
        ") (Hodnoty RAM v [kB]): "})
    EXPECT_NE(text.find(label), std::string::npos) << label;
  // Megabytes as %10.3f and the unit.
  const size_t memory = text.find("PhysicalMemory : ");
  ASSERT_NE(memory, std::string::npos);
  const std::string line = text.substr(memory, text.find("\r\n", memory) - memory);
  EXPECT_EQ(line.size(), std::string("PhysicalMemory : ").size() + 10 + 5) << line;
  EXPECT_EQ(line.substr(line.size() - 5), " [MB]");
  EXPECT_EQ(line[line.size() - 9], '.');
  // The memory list's header.
  EXPECT_NE(text.find("Name" + std::string(35, ' ') + "PID" + std::string(9, ' ') + "RAM" +
                      std::string(6, ' ') + "MaxRAM"),
            std::string::npos);
  // Line two is a single blank, as the support tools expect.
  EXPECT_EQ(text.substr(text.find("\r\n") + 2, 3), " \r\n");
}

}  // namespace

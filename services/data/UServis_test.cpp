#include "UServis.h"

#include "ServicesTestSupport.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <filesystem>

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

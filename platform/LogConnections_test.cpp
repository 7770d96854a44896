/*
 * Drives the logger through connection strings and checks what comes back: parsed sinks, quoted
 * values, a text file that starts afresh, and saved memory entries. The logger is process-wide, so
 * a test that connects it also disconnects it for the next one. Entries are logged as Fatal, the
 * highest level, so the global level cannot drop them.
 */
#include "LogConnections.h"

#include "Files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

// Call it only inside a running test: current_test_info() is null elsewhere. The test's name keeps
// the folders of different tests apart.
std::string Folder() {
  std::string folder = testing::TempDir() + "logconn_" +
                       testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
  ForceDirectories(folder);
  return folder;
}

// Binary mode keeps the length equal to the bytes on disk, which the size checks need. A file that
// cannot be opened reads as empty.
std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LogConnections, ParsesTheSinksAndRefusesWhatItCannotRead) {
  std::vector<TLogSinkSpec> sinks;
  std::string error;
  ASSERT_TRUE(ParseLogConnections(
      "pipe(),text(filename=\"/a, b/x.log\", append=true, maxsize=\"1MB\"),mem(maxsize=2048)",
      sinks, error));
  ASSERT_EQ(sinks.size(), 3u);
  EXPECT_EQ(sinks[1].Kind, "text");
  EXPECT_EQ(sinks[1].Options["filename"], "/a, b/x.log");
  EXPECT_EQ(ParseLogSize(sinks[1].Options["maxsize"]), 1024u * 1024u);
  EXPECT_EQ(ParseLogSize(sinks[2].Options["maxsize"]), 2048u);
  // In the last string the doubled quote stands for one quote, so the parenthesis belongs to the
  // value and the closing quote never comes.
  for (const char* bad : {"", "pipe", "tcp()", "text()", "text(filename=\"x)", "file(x)",
                          "text(filename=\"a\"b\")", "text(filename=\"a\"\")"})
    EXPECT_FALSE(ParseLogConnections(bad, sinks, error)) << bad;
  EXPECT_FALSE(ConnectLogger("tcp()"));
  EXPECT_EQ(LoggerConnections(), "");
}

TEST(LogConnections, AQuotedValueReadsBackExactly) {
  for (const char* value : {"/p/Log/a.log", "a\"b", "\"", "\"\"", "x\", filename=\"elsewhere",
                            "a\")", "(c), d=e", " blanks "}) {
    std::vector<TLogSinkSpec> sinks;
    std::string error;
    // Without doubled quotes, a value such as x", filename="elsewhere would end early and add an
    // option; the mem sink behind it shows that parsing resumes at the right place.
    ASSERT_TRUE(ParseLogConnections("text(filename=" + QuoteLogValue(value) +
                                        ", append=true),mem(maxsize=" + QuoteLogValue(value) + ")",
                                    sinks, error))
        << value << ": " << error;
    ASSERT_EQ(sinks.size(), 2u) << value;
    EXPECT_EQ(sinks[0].Options,
              (std::map<std::string, std::string>{{"filename", value}, {"append", "true"}}))
        << value;
    EXPECT_EQ(sinks[1].Options["maxsize"], value);
  }
}

TEST(LogConnections, ATextLogStartsAfreshBeforeItPassesItsSize) {
  const std::string file = Folder() + "a.log";
  ASSERT_TRUE(ConnectLogger("text(filename=\"" + file + "\", append=true, maxsize=\"1KB\")"));
  const TLogSession session("S");
  for (int i = 0; i < 40; ++i) session.Fatal("entry " + std::to_string(i) + std::string(40, '.'));
  DisconnectLogger();
  const std::string now = ReadAll(file), old = ReadAll(file + ".old");
  EXPECT_LE(now.size(), 1024u);
  EXPECT_LE(old.size(), 1024u);
  // Forty entries of over 40 characters exceed 1024 bytes, so an old file must exist, nearly full.
  EXPECT_GT(old.size(), 900u);
  // The newest entry is in the file, the ones before it in the old one.
  EXPECT_NE(now.find("entry 39"), std::string::npos);
  EXPECT_EQ(now.find("entry 0."), std::string::npos);
  EXPECT_NE((old + now).find("entry 30"), std::string::npos);
}

TEST(LogConnections, TheMemorySinkIsSavedAndReadBackAndATornEntryIsLeftOut) {
  ASSERT_TRUE(ConnectLogger("mem(maxsize=3)"));
  const TLogSession session("Pam\xec\x9d");
  for (int i = 0; i < 5; ++i) session.Fatal("e" + std::to_string(i));
  const std::string file = Folder() + "LastSi.sil";
  ASSERT_TRUE(SaveLogMemory(file));
  DisconnectLogger();
  std::vector<TLogFileEntry> entries;
  ASSERT_TRUE(ReadLogFile(file, entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Entry.Text, "e2");
  EXPECT_EQ(entries[2].Entry.Session, "Pam\xec\x9d");
  EXPECT_EQ(entries[2].Entry.Level, llFatal);
  // A writer killed in the middle of an entry leaves the entries before it.
  const std::string whole = ReadAll(file);
  // The temporary stream closes at the end of the statement, so the shortened file is complete
  // before it is read.
  std::ofstream(file, std::ios::binary) << whole.substr(0, whole.size() - 1);
  ASSERT_TRUE(ReadLogFile(file, entries));
  EXPECT_EQ(entries.size(), 2u);
  std::ofstream(file, std::ios::binary) << "not a log";
  EXPECT_FALSE(ReadLogFile(file, entries));
}

}  // namespace

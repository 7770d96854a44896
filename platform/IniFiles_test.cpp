/*
 * Runs TIniFile against real files in a fresh temporary folder per test. Tests write raw bytes, go
 * through the public methods and then compare either the values returned or the exact bytes left
 * on disk, which is how untouched lines and CR LF line ends are checked. The cases cover lookup
 * rules, typed values, line-preserving edits, repeated names, several objects on one file, a
 * failing save and concurrent writers.
 */
#include "IniFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
    // literal.
    std::string templ = (std::filesystem::temp_directory_path() / "initestXXXXXX").string();
    dir_ = ::mkdtemp(templ.data());
    name_ = dir_ + "/settings.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Write(const std::string& content) {
    // Binary mode keeps the bytes exactly as given, so a test can choose between CR LF and a bare
    // LF. The stream closes at the end of the function, before TIniFile opens the file.
    std::ofstream out(name_, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::string Read() const {
    // Binary again, so that the CR LF pairs written by SaveLines can be compared byte for byte.
    std::ifstream in(name_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Copies into a vector, so that one EXPECT_EQ compares count, order and text together.
  static std::vector<std::string> Lines(const TStrings& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
    return out;
  }

  std::string dir_;
  std::string name_;
};

// Holds one line for each parsing rule, and the lookups below depend on its order. Letters outside
// ASCII are Windows-1250 bytes; a hex escape swallows all hex digits that follow it, so the next
// character must not be one, as with the o after 8E.
const char kSample[] =
    "; settings of the terminal\r\n"
    "Orphan=before any section\r\n"
    "\r\n"
    "[Main]\r\n"
    "Key = Value\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single=' one '\r\n"
    "Mixed=\"abc'\r\n"
    "Twice=\"\"x\"\"\r\n"
    ";Hidden=1\r\n"
    "  Indented\t=\t7  \r\n"
    "NoEquals\r\n"
    "=no name\r\n"
    "Dup=first\r\n"
    "dup=second\r\n"
    "Empty=\r\n"
    "\r\n"
    "[ Nastaven\xED ]\r\n"   // [ Nastavení ]
    "Jm\xE9no=\x8Eofie\r\n"  // Jméno=Žofie
    "[main]\r\n"
    "Later=ignored\r\n";

}  // namespace

TEST_F(IniFileTest, ReadsValuesLikeTheProfileFunctions) {
  Write(kSample);
  TIniFile ini(name_);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Main", "Key", "Value"},
      {"MAIN", "key", "Value"},
      {"Main", "Quoted", "  spaced  "},
      {"Main", "Single", " one "},
      {"Main", "Mixed", "\"abc'"},  // quotes that do not match stay
      {"Main", "Twice", "\"x\""},   // one pair only
      {"Main", "Indented", "7"},
      {"Main", "Dup", "first"},
      {"Main", "Empty", ""},
      {"Main", "Hidden", "<none>"},
      {"Main", ";Hidden", "<none>"},
      {"Main", "NoEquals", "<none>"},
      {"Main", "Later", "<none>"},  // a repeated section: the first counts
      {"Main", "Orphan", "<none>"},
      {"", "Orphan", "<none>"},
      {"NASTAVEN\xCD", "JM\xC9NO", "\x8Eofie"},  // locale case: NASTAVENÍ / JMÉNO
      {"Missing", "Key", "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<none>"), c.expected) << c.section << "/" << c.key;
  }
  EXPECT_TRUE(ini.ValueExists("main", "EMPTY"));
  EXPECT_FALSE(ini.ValueExists("Main", "NoEquals"));
  EXPECT_TRUE(ini.SectionExists("nastaven\xED"));
  EXPECT_FALSE(ini.SectionExists("Orphan"));

  TStringList list;
  // The old entry has to vanish, which proves that the list is cleared before it is filled.
  list.Add("old");
  ini.ReadSections(list);
  // The sample has three headers but two names: "[main]" repeats "[Main]" and is left out.
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"Main", "Nastaven\xED"}));
  ini.ReadSection("main", list);
  // Eight names remain, because the second dup, the comment, the line without an equals sign and
  // the one without a name do not count.
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"Key", "Quoted", "Single", "Mixed", "Twice",
                                                   "Indented", "Dup", "Empty"}));
  ini.ReadSectionValues("Main", list);
  EXPECT_EQ(list.Values("Quoted"), "  spaced  ");
  EXPECT_EQ(list.Values("dup"), "first");
  EXPECT_EQ(list[0], "Key=Value");
  EXPECT_EQ(list.Count(), 8);
}

TEST_F(IniFileTest, MissingFileGivesDefaults) {
  TIniFile ini(dir_ + "/none.ini");
  EXPECT_EQ(ini.ReadString("A", "B", "def"), "def");
  EXPECT_EQ(ini.ReadInteger("A", "B", 42), 42);
  EXPECT_TRUE(ini.ReadBool("A", "B", true));
  EXPECT_FALSE(ini.SectionExists("A"));
  TStringList list;
  list.Add("x");
  ini.ReadSections(list);
  EXPECT_EQ(list.Count(), 0);
  ini.EraseSection("A");  // nothing to do, nothing created
  ini.DeleteKey("A", "B");
  // Both removals found nothing to change, so neither may have saved an empty file.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/none.ini"));
}

TEST_F(IniFileTest, TypedValues) {
  Write(
      "[T]\r\nHex=$1F\r\nCHex=0x10\r\nBad=12a\r\nNeg= -5 \r\nOn=1\r\nOff=0\r\nTwo=2\r\nYes=yes\r\n"
      "Comma=1,5\r\nDot=1.5\r\n");
  TIniFile ini(name_);
  // Hexadecimal 1F is 1 * 16 + 15 = 31.
  EXPECT_EQ(ini.ReadInteger("T", "Hex", 0), 31);
  EXPECT_EQ(ini.ReadInteger("T", "CHex", 0), 16);
  // The default differs from 12, so accepting just the leading digits of "12a" would fail here.
  EXPECT_EQ(ini.ReadInteger("T", "Bad", -1), -1);
  EXPECT_EQ(ini.ReadInteger("T", "Neg", 0), -5);
  EXPECT_TRUE(ini.ReadBool("T", "On", false));
  EXPECT_FALSE(ini.ReadBool("T", "Off", true));
  EXPECT_TRUE(ini.ReadBool("T", "Two", false));
  EXPECT_FALSE(ini.ReadBool("T", "Yes", false));  // not a number: the default
  EXPECT_DOUBLE_EQ(ini.ReadFloat("T", "Comma", 0), 1.5);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("T", "Dot", -1), -1);  // "." is not the decimal separator

  ini.WriteInteger("T", "Int", -12);
  ini.WriteBool("T", "Flag", true);
  ini.WriteFloat("T", "Real", 2.25);
  EXPECT_EQ(ini.ReadInteger("T", "Int", 0), -12);
  EXPECT_EQ(ini.ReadString("T", "Flag", ""), "1");
  // FloatToStr writes the decimal comma, which is the form ReadFloat expects back.
  EXPECT_EQ(ini.ReadString("T", "Real", ""), "2,25");
}

TEST_F(IniFileTest, WritingKeepsEveryOtherLine) {
  Write(
      "; top comment\r\n"
      "\r\n"
      "[First]\r\n"
      "; about a\r\n"
      "a = 1\r\n"
      "b=2\r\n"
      "\r\n"
      "; about second\r\n"
      "[Second]\r\n"
      "x=9\r\n");
  TIniFile ini(name_);
  // The names are given in another case on purpose; the expected "a=10" keeps the file's own
  // spelling and loses the blanks around the equals sign.
  ini.WriteString("first", "A", "10");   // existing key: its line only
  ini.WriteString("First", "c", "3");    // new key: after the last key of the section
  ini.WriteString("Third", "t", "new");  // new section: at the end
  // Written after [Third] exists, so y must go into the middle of the file and not to its end.
  ini.WriteString("SECOND", "y", "8");
  EXPECT_EQ(Read(),
            "; top comment\r\n"
            "\r\n"
            "[First]\r\n"
            "; about a\r\n"
            "a=10\r\n"
            "b=2\r\n"
            "c=3\r\n"
            "\r\n"
            "; about second\r\n"
            "[Second]\r\n"
            "x=9\r\n"
            "y=8\r\n"
            "[Third]\r\n"
            "t=new\r\n");

  ini.DeleteKey("first", "B");
  // The blank line and "; about second" stand above the [Second] header, so they belong to [First]
  // and must survive.
  ini.EraseSection("second");
  EXPECT_EQ(Read(),
            "; top comment\r\n"
            "\r\n"
            "[First]\r\n"
            "; about a\r\n"
            "a=10\r\n"
            "c=3\r\n"
            "\r\n"
            "; about second\r\n"
            "[Third]\r\n"
            "t=new\r\n");
}

TEST_F(IniFileTest, WritingIntoEmptySectionsAndLfFiles) {
  Write("[Empty]\n\n[Other]\nk=v");
  TIniFile ini(name_);
  EXPECT_TRUE(ini.SectionExists("empty"));  // a header without keys is a section
  ini.WriteString("Empty", "n", "1");
  // The key goes directly under its header, before the blank line. Saving turns LF into CR LF and
  // also ends the last line, which had no line end.
  EXPECT_EQ(Read(), "[Empty]\r\nn=1\r\n\r\n[Other]\r\nk=v\r\n");
  EXPECT_EQ(ini.ReadString("Other", "k", ""), "v");
}

TEST_F(IniFileTest, RepeatedSectionsAndKeys) {
  Write("[S]\r\nk=1\r\nk=2\r\n[T]\r\n[s]\r\nk=3\r\n");
  TIniFile ini(name_);
  ini.DeleteKey("S", "K");  // every line of the key in the first section
  // The key in the later [s] is still in the file, but lookups stop at the end of the first
  // section, so the default comes back.
  EXPECT_EQ(ini.ReadString("S", "k", "none"), "none");
  EXPECT_EQ(Read(), "[S]\r\n[T]\r\n[s]\r\nk=3\r\n");
  ini.EraseSection("s");  // every section of the name
  EXPECT_EQ(Read(), "[T]\r\n");
}

TEST_F(IniFileTest, CreatesTheFileAndSeesOtherWriters) {
  TIniFile writer(name_);
  TIniFile reader(name_);
  writer.WriteString("Net", "Port", "8001");
  EXPECT_EQ(Read(), "[Net]\r\nPort=8001\r\n");
  // The two objects share nothing but the file name, so seeing 8001 and then 8002 shows that reads
  // are not cached.
  EXPECT_EQ(reader.ReadInteger("net", "port", 0), 8001);
  writer.WriteString("Net", "Port", "8002");
  EXPECT_EQ(reader.ReadInteger("Net", "Port", 0), 8002);
  writer.UpdateFile();
}

TEST_F(IniFileTest, UnwritableFileRaises) {
  TIniFile ini(dir_ + "/no/such/folder/x.ini");
  try {
    // The folder does not exist. Loading treats that as an empty file, so the error must come from
    // the save.
    ini.WriteString("A", "B", "C");
    FAIL();
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + dir_ + "/no/such/folder/x.ini");
  }
}

TEST_F(IniFileTest, WritersOnSeveralThreadsLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      // Each thread has its own object, so only the process-wide lock keeps one load, edit and
      // save from overwriting another's result.
      TIniFile ini(name_);
      for (int i = 0; i < 25; ++i)
        ini.WriteInteger("T" + std::to_string(t), "K" + std::to_string(i), i);
    });
  }
  // Joining comes first, since the threads use name_ through the fixture and the checks need all
  // 100 writes finished.
  for (std::thread& thread : threads) thread.join();
  TIniFile ini(name_);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 25; ++i) {
      // The default of -1 is never written by a thread, so a lost key cannot pass for a stored
      // one.
      EXPECT_EQ(ini.ReadInteger("T" + std::to_string(t), "K" + std::to_string(i), -1), i);
    }
  }
}

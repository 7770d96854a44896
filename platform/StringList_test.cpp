/*
 * Exercises TStringList and the TStrings operations built on it, as they are seen from outside.
 * Each test fills a fresh list, edits or converts it, then compares the whole content with V
 * through Lines, so a stray or lost line fails as surely as a wrong one. Several tests run a table
 * of cases through one loop and stream the case into the failure message. Files go to a TempDir
 * that lives for one test, and streams are held in memory or faked by a small TStream.
 */
#include "StringList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const TStrings& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

// Takes plain literals so that an expected list reads as one line. Each becomes a std::string that
// ends at its first NUL, so a line with an embedded NUL can't be expected this way.
std::vector<std::string> V(std::initializer_list<const char*> items) {
  return std::vector<std::string>(items.begin(), items.end());
}

// Owns a fresh folder and removes it with all its content on destruction, also when a test leaves
// early. mkdtemp writes the final name over the six X characters, which is why the template sits
// in a writable string.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "strlistXXXXXX").string();
    path_ = ::mkdtemp(templ.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Binary mode keeps CR LF as two bytes on every platform, so the comparison sees what was written.
// A file that can't be opened reads as empty.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(StringListTest, EditingAnUnsortedList) {
  TStringList list;
  EXPECT_EQ(list.Add("one"), 0);
  EXPECT_EQ(list.Add("two"), 1);
  list.Insert(0, "zero");
  // Index 3 equals the count here, so this insert appends.
  list.Insert(3, "three");
  EXPECT_EQ(Lines(list), V({"zero", "one", "two", "three"}));
  // The target index is the final position of the line: "zero" leaves index 0, the others shift
  // down, and it ends at 3.
  list.Move(0, 3);
  EXPECT_EQ(Lines(list), V({"one", "two", "three", "zero"}));
  list.Exchange(0, 3);
  EXPECT_EQ(Lines(list), V({"zero", "two", "three", "one"}));
  list.Delete(1);
  list.Put(0, "nula");
  EXPECT_EQ(Lines(list), V({"nula", "three", "one"}));
  EXPECT_EQ(list.IndexOf("ONE"), 2);  // ignoring case by default
  EXPECT_EQ(list.IndexOf("four"), -1);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("ONE"), -1);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(StringListTest, BadIndexesRaiseWithTheIndex) {
  TStringList list;
  list.Add("a");
  try {
    (void)list[5];
    FAIL();
  } catch (const EStringListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (5)");
  }
  EXPECT_THROW(list.Strings(-1), EStringListError);
  EXPECT_THROW(list.Insert(2, "x"), EStringListError);
  EXPECT_THROW(list.Delete(1), EStringListError);
  EXPECT_THROW(list.Put(1, "x"), EStringListError);
  EXPECT_THROW(list.Objects(1), EStringListError);
  EXPECT_THROW(list.Move(0, 1), EStringListError);
  EXPECT_THROW(list.Exchange(0, -1), EStringListError);
  EXPECT_THROW(list.Names(1), EStringListError);
  // The refused edits must have left the single line as it was.
  EXPECT_EQ(Lines(list), V({"a"}));
}

// The same five additions run under each mode. With dupAccept, "B" lands before the equal "b" and
// the second "a" before the first. With dupError, "B" raises after "b" and "a" are in, so "c" is
// never tried. With case sensitivity "b" and "B" differ, and the collation puts the lower-case one
// first.
TEST(StringListTest, SortedListAndDuplicateModes) {
  struct Case {
    TDuplicates mode;
    bool caseSensitive;
    std::vector<std::string> expected;
    bool raises;
  } cases[] = {
      {dupIgnore, false, V({"a", "b", "c"}), false},
      {dupAccept, false, V({"a", "a", "B", "b", "c"}), false},
      {dupError, false, V({"a", "b"}), true},  // "B" equals "b" ignoring case
      {dupIgnore, true, V({"a", "b", "B", "c"}), false},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetSorted(true);
    list.SetDuplicates(c.mode);
    list.SetCaseSensitive(c.caseSensitive);
    bool raised = false;
    try {
      for (const char* s : {"b", "a", "B", "c", "a"}) list.Add(s);
    } catch (const EStringListError& e) {
      raised = true;
      EXPECT_STREQ(e.what(), "String list does not allow duplicates");
    }
    EXPECT_EQ(raised, c.raises) << c.mode;
    EXPECT_EQ(Lines(list), c.expected) << c.mode << " " << c.caseSensitive;
  }

  TStringList list;
  list.SetSorted(true);
  list.Add("b");
  EXPECT_EQ(list.Add("B"), 0);  // dupIgnore answers the line already there
  int index = -1;
  // For a missing line, index is the insertion place: "a" would go before "b", at 0.
  EXPECT_FALSE(list.Find("a", index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(list.Find("B", index));
  EXPECT_EQ(index, 0);
}

// The literals are broken after some hex escapes because a following "a" or "E" would be read as a
// further hex digit. The expected order is blank, digits as text ("10" before "2"), then letters,
// with the accented c after every plain c.
TEST(StringListTest, SortedListFollowsTheLocaleCollation) {
  TStringList list;
  for (const char* s : {"d\xF9m",
                        "\xE8"
                        "aj",
                        "Chata", "cesta", "10", "2", " x"})
    list.Add(s);
  // The lines were added unsorted, so switching the flag has to sort what is already there.
  list.SetSorted(true);
  EXPECT_EQ(Lines(list), V({" x", "10", "2", "cesta", "Chata",
                            "\xE8"
                            "aj",
                            "d\xF9m"}));
  list.Add(
      "\xC8"
      "ERT");  // ČERT between čaj and dům
  // The search differs from the stored line in case, also in its accented first letter, and must
  // still find it.
  EXPECT_EQ(list.IndexOf("\xE8"
                         "ert"),
            6);
  EXPECT_EQ(list.IndexOf("CESTA"), 3);
}

TEST(StringListTest, SortedListRefusesPositionalEditsWithoutLosingLines) {
  TStringList list;
  list.SetSorted(true);
  list.Add("a");
  list.Add("b");
  EXPECT_THROW(list.Insert(0, "c"), EStringListError);
  EXPECT_THROW(list.Put(0, "c"), EStringListError);
  EXPECT_THROW(list.Move(0, 1), EStringListError);
  EXPECT_THROW(list.Exchange(0, 1), EStringListError);
  EXPECT_EQ(Lines(list), V({"a", "b"}));
}

TEST(StringListTest, ObjectsTravelWithTheirLines) {
  int one = 1, two = 2, three = 3;
  TStringList list;
  list.AddObject("c", &three);
  list.AddObject("a", &one);
  list.AddObject("b", &two);
  // The slots hold addresses of locals, so they show which line each object followed: "a" brings
  // &one to index 0.
  list.Sort();
  EXPECT_EQ(Lines(list), V({"a", "b", "c"}));
  EXPECT_EQ(list.Objects(0), &one);
  EXPECT_EQ(list.Objects(2), &three);
  list.Exchange(0, 2);
  list.Move(1, 0);
  EXPECT_EQ(Lines(list), V({"b", "c", "a"}));
  EXPECT_EQ(list.Objects(0), &two);
  EXPECT_EQ(list.IndexOfObject(&one), 2);

  TStringList copy;
  copy.Add("old");
  copy.Assign(list);
  EXPECT_EQ(Lines(copy), Lines(list));
  EXPECT_EQ(copy.Objects(2), &one);
  // Assigning a list to itself must keep its lines; clearing the target first would empty the
  // source too.
  copy.Assign(copy);
  EXPECT_EQ(copy.Count(), 3);
  // The list grows while it is its own source, so the number of lines to copy has to be fixed
  // beforehand: 3 become 6.
  copy.AddStrings(copy);
  EXPECT_EQ(copy.Count(), 6);
}

TEST(StringListTest, CustomSortIsStable) {
  TStringList list;
  for (const char* s : {"ccc", "b", "aa", "a", "bb", "c"}) list.Add(s);
  // Only lengths are compared, so "b", "a" and "c" tie and must stay in the order they were added.
  list.CustomSort([](TStringList& l, int i, int j) {
    return static_cast<int>(l[i].size()) - static_cast<int>(l[j].size());
  });
  EXPECT_EQ(Lines(list), V({"b", "a", "c", "aa", "bb", "ccc"}));
}

TEST(StringListTest, NamesAndValues) {
  TStringList list;
  list.SetText("Key=1\r\nother=2=3\r\nnoequals\r\n=empty name\r\n");
  EXPECT_EQ(list.Names(0), "Key");
  EXPECT_EQ(list.Names(1), "other");
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.Values("KEY"), "1");
  EXPECT_EQ(list.Values("other"), "2=3");
  EXPECT_EQ(list.Values("noequals"), "");
  EXPECT_EQ(list.ValueFromIndex(1), "2=3");
  EXPECT_EQ(list.ValueFromIndex(2), "");  // a line without "=" has no value
  EXPECT_EQ(list.ValueFromIndex(3), "empty name");
  EXPECT_EQ(list.IndexOfName("Other"), 1);
  EXPECT_EQ(list.IndexOfName("missing"), -1);

  // The whole line is rewritten, so the stored name takes the new spelling: "Key=1" becomes
  // "key=5".
  list.SetValue("key", "5");
  list.SetValue("new", "x");
  list.SetValue("other", "");
  EXPECT_EQ(Lines(list), V({"key=5", "noequals", "=empty name", "new=x"}));
  // An empty value for an absent name has nothing to delete and must not add a line.
  list.SetValue("absent", "");
  EXPECT_EQ(list.Count(), 4);
}

TEST(StringListTest, TextSplitsAtEveryLineEnd) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", V({"a"})},
      {"a\r\nb\r\n", V({"a", "b"})},
      {"a\nb\n", V({"a", "b"})},
      {"a\rb\r", V({"a", "b"})},
      {"a\r\n\r\nb", V({"a", "", "b"})},
      {"a\n\nb", V({"a", "", "b"})},
      {"a\n\rb", V({"a", "", "b"})},  // LF then CR: two line ends
      {"\r\n", V({""})},
      {"x\r\n\r\n", V({"x", ""})},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetText(c.text);
    EXPECT_EQ(Lines(list), c.lines) << c.text;

    // The same text goes through a stream behind four bytes of prefix. Loading must start at the
    // current position, not at 0, and replace the old line.
    TMemoryStream stream;
    const std::string prefix = "skip";
    stream.WriteBuffer(prefix.data(), 4);
    stream.WriteBuffer(c.text, static_cast<int64_t>(std::strlen(c.text)));
    stream.SetPosition(4);
    TStringList loaded;
    loaded.Add("old");
    loaded.LoadFromStream(stream);
    EXPECT_EQ(Lines(loaded), c.lines) << c.text;
  }
  TStringList list;
  list.SetText("a\nb");
  EXPECT_EQ(list.Text(), "a\r\nb\r\n");
  TMemoryStream out;
  list.SaveToStream(out);
  // Two lines of one character, each with CR LF, make 6 bytes.
  EXPECT_EQ(out.Size(), 6);
}

TEST(StringListTest, CommaTextRoundTrip) {
  TStringList list;
  for (const char* s : {"a", "b c", "", "x\"y", "d,e",
                        "\xE8"
                        "aj",
                        "tab\there"})
    list.Add(s);
  EXPECT_EQ(list.CommaText(),
            "a,\"b c\",,\"x\"\"y\",\"d,e\",\xE8"
            "aj,\"tab\there\"");
  TStringList back;
  back.SetCommaText(list.CommaText());
  EXPECT_EQ(Lines(back), Lines(list));

  // An empty item among others is written as nothing between two commas. Alone it needs the
  // quotes, since an empty text reads back as no lines at all.
  TStringList single;
  single.Add("");
  EXPECT_EQ(single.CommaText(), "\"\"");
  back.SetCommaText(single.CommaText());
  EXPECT_EQ(Lines(back), V({""}));
}

// An unclosed quote takes the rest of the text, and a closing quote ends its item even with no
// delimiter after it.
TEST(StringListTest, CommaTextReading) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {" a , b ", V({"a", "b"})},
      {"a b", V({"a", "b"})},  // an unquoted blank ends an item
      {"a,", V({"a", ""})},
      {"a,,b", V({"a", "", "b"})},
      {"\"a\"\"b\",c", V({"a\"b", "c"})},
      {"\"open", V({"open"})},
      {"\"a\"b", V({"a", "b"})},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetCommaText(c.text);
    EXPECT_EQ(Lines(list), c.lines) << c.text;
  }
}

TEST(StringListTest, DelimitedTextUsesDelimiterAndQuote) {
  TStringList list;
  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  list.SetDelimitedText("a;'b;c';'it''s'");
  EXPECT_EQ(Lines(list), V({"a", "b;c", "it's"}));
  EXPECT_EQ(list.DelimitedText(), "a;'b;c';'it''s'");
  // With the default comma and double quote, neither the semicolon nor the apostrophe calls for
  // quoting.
  EXPECT_EQ(list.CommaText(), "a,b;c,it's");
  EXPECT_EQ(list.Delimiter(), ';');  // CommaText leaves the settings alone
}

// The bytes above 127 must pass unconverted, and the empty middle line must survive as a bare CR
// LF.
TEST(StringListTest, FilesRoundTripAsBytes) {
  TempDir dir;
  const std::string name = dir.File("lines.txt");
  TStringList list;
  list.Add("Pond\xECl\xED");
  list.Add("");
  list.Add("end");
  list.SaveToFile(name);
  EXPECT_EQ(ReadFile(name), "Pond\xECl\xED\r\n\r\nend\r\n");
  TStringList loaded;
  loaded.LoadFromFile(name);
  EXPECT_EQ(Lines(loaded), Lines(list));
  EXPECT_THROW(loaded.LoadFromFile(dir.File("missing.txt")), EFOpenError);
  EXPECT_THROW(list.SaveToFile(dir.File("no/such/folder.txt")), EFCreateError);
}

TEST(StringListTest, TruncatedStreamRaisesTheReadError) {
  // Claims more bytes than it delivers, as a file cut short under the reader.
  class ShortStream : public TStream {
   public:
    int64_t Read(void* buffer, int64_t count) override {
      const int64_t n = std::min<int64_t>(count, 3);
      std::memset(buffer, 'x', static_cast<size_t>(n));
      return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
    // Ten bytes are claimed while a Read yields at most three, so the load comes up short.
    int64_t Size() override { return 10; }
    void SetSize(int64_t) override {}
  } stream;
  TStringList list;
  EXPECT_THROW(list.LoadFromStream(stream), EReadError);
  // An empty list has no text to write; with a line present, the Write that accepts nothing must
  // raise.
  list.Add("line");
  EXPECT_THROW(list.SaveToStream(stream), EWriteError);
}

TEST(StringListTest, ChangeEventsOncePerUpdate) {
  TStringList list;
  int changing = 0, changed = 0;
  list.OnChanging = [&](TStrings&) { ++changing; };
  list.OnChange = [&](TStrings&) { ++changed; };
  list.Add("a");
  EXPECT_EQ(changed, 1);
  list.BeginUpdate();
  list.Add("b");
  list.Add("c");
  list.Delete(0);
  list.EndUpdate();
  // The first Add counts one and the three edits inside the update pair count one together.
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(changed, 2);
  // Replacing the whole text touches several lines but still reports a single change.
  list.SetText("x\ny");
  EXPECT_EQ(changed, 3);
}

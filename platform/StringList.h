#pragma once
// String lists: the abstract TStrings (lines, each with an object slot, name=value
// access, text forms, files and streams) and TStringList, the one list the
// system keeps, unsorted or sorted.
//
// Lines are Windows-1250 text. Every comparison a list makes (IndexOf, Find,
// IndexOfName, Sort, Values) goes through the locale collation of AnsiText.h:
// ignoring case unless a TStringList has CaseSensitive set.
//
// Text forms:
//   - Text: every line followed by CR LF (also the last). SetText and the
//     loaders split at CR LF, CR or LF; a final line break adds no empty line.
//   - CommaText / DelimitedText: items joined by Delimiter (default ","); an
//     item holding a control character, a blank, the quote or the delimiter is
//     quoted with QuoteChar (default '"'), a quote inside doubled. A single
//     empty item reads back as "" (two quotes). On reading, blanks around items
//     are skipped and an unquoted blank also ends an item ("a b,c" reads as
//     "a", "b", "c"); a trailing delimiter adds an empty item.
//
// The object slot is a non-owning void*: the list never frees what it holds.
//
// A sorted list keeps its order on Add; Insert, Put, Move and Exchange raise
// EStringListError "Operation not allowed on sorted list". Duplicates apply to
// a sorted list only: dupIgnore leaves the list as it is and answers the index
// of the present line, dupError raises EStringListError "String list does not
// allow duplicates", dupAccept inserts before the equal lines already present.
// Bad indexes raise EStringListError "List index out of bounds (%d)".

#include "Classes.h"
#include "SysUtils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStrings {
 public:
  using TNotifyEvent = std::function<void(TStrings& sender)>;

  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;
  virtual ~TStrings() = default;

  // --- the core each list implements ---
  virtual int Count() const = 0;
  virtual const std::string& Strings(int index) const = 0;
  virtual void Put(int index, const std::string& s) = 0;
  virtual void* Objects(int index) const = 0;
  virtual void PutObject(int index, void* object) = 0;
  virtual void InsertObject(int index, const std::string& s, void* object) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  // Locale comparison used by every search: <0, 0, >0. Ignores case here.
  virtual int CompareStrings(const std::string& a, const std::string& b) const;

  const std::string& operator[](int index) const { return Strings(index); }

  // --- built on the core ---
  virtual int Add(const std::string& s);
  virtual int AddObject(const std::string& s, void* object);
  void Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }
  void AddStrings(const TStrings& strings);
  virtual void Assign(const TStrings& source);
  virtual void Move(int curIndex, int newIndex);
  virtual void Exchange(int index1, int index2);
  virtual int IndexOf(const std::string& s) const;
  int IndexOfObject(const void* object) const;

  // Name/value lines "name=value" (split at the first "=").
  // Names: the text before "="; empty for a line without "=".
  std::string Names(int index) const;
  // The value of the first line whose name matches; empty when none.
  std::string Values(const std::string& name) const;
  // Sets the value of name (adds "name=value" when absent); an empty value
  // deletes the line.
  void SetValue(const std::string& name, const std::string& value);
  // The text after "="; empty for a line without "=".
  std::string ValueFromIndex(int index) const;
  int IndexOfName(const std::string& name) const;

  std::string Text() const;
  void SetText(std::string_view text);
  std::string CommaText() const;
  void SetCommaText(std::string_view text);
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view text);
  char Delimiter() const { return delimiter_; }
  void SetDelimiter(char delimiter) { delimiter_ = delimiter; }
  char QuoteChar() const { return quoteChar_; }
  void SetQuoteChar(char quoteChar) { quoteChar_ = quoteChar; }

  // Files are read and written as bytes (Windows-1250 text). The file name is
  // UTF-8. A missing file raises EFOpenError, an uncreatable one EFCreateError.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;
  // Reads from the stream's position to its end.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  // Change notification: OnChanging before and OnChange after a change, once
  // per outermost BeginUpdate/EndUpdate pair.
  void BeginUpdate();
  void EndUpdate();
  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  void Changing();
  void Changed();
  bool Updating() const { return updateCount_ > 0; }
  [[noreturn]] static void IndexError(int index);

 private:
  std::string DelimitedTextWith(char delimiter, char quote) const;
  void SetDelimitedTextWith(std::string_view text, char delimiter, char quote);

  char delimiter_ = ',';
  char quoteChar_ = '"';
  int updateCount_ = 0;
};

class TStringList : public TStrings {
 public:
  // Compares the lines at two indexes: <0, 0, >0.
  using TStringListSortCompare = std::function<int(TStringList& list, int index1, int index2)>;

  TStringList() = default;
  ~TStringList() override = default;

  int Count() const override { return static_cast<int>(items_.size()); }
  const std::string& Strings(int index) const override;
  void Put(int index, const std::string& s) override;
  void* Objects(int index) const override;
  void PutObject(int index, void* object) override;
  void InsertObject(int index, const std::string& s, void* object) override;
  void Delete(int index) override;
  void Clear() override;
  int CompareStrings(const std::string& a, const std::string& b) const override;

  int AddObject(const std::string& s, void* object) override;
  void Move(int curIndex, int newIndex) override;
  void Exchange(int index1, int index2) override;
  int IndexOf(const std::string& s) const override;

  // Binary search of a sorted list: true when found; index is the first equal
  // line, or the place the line would go.
  bool Find(const std::string& s, int& index) const;
  // Stable sort by the list's comparison (or the given one).
  virtual void Sort();
  virtual void CustomSort(const TStringListSortCompare& compare);

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }
  bool CaseSensitive() const { return caseSensitive_; }
  // Re-sorts a sorted list.
  void SetCaseSensitive(bool caseSensitive);

 private:
  struct Item {
    std::string text;
    void* object = nullptr;
  };
  void CheckIndex(int index) const;
  void CheckUnsorted() const;
  void InsertItem(int index, const std::string& s, void* object);

  std::vector<Item> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
  TDuplicates duplicates_ = dupIgnore;
};

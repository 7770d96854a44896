/*
 * Reads and edits INI text as a list of lines that is loaded again for each operation and not kept
 * between calls. Classify decides what a single line is, FindSection and ForEachKey narrow the
 * list to one section, and the public methods pick values from it or change lines. Typed reads and
 * writes only convert, passing through ReadString and WriteString. A change is load, edit and save
 * under one hold of IniLock; the lock is recursive because the typed methods already hold it when
 * they call the string ones.
 */
#include "IniFiles.h"

#include "AnsiText.h"
#include "SysConvert.h"

#include <mutex>
#include <utility>

namespace {

// The unsigned casts matter: where char is signed, a Windows-1250 letter such as byte 8E is
// negative, would compare below the blank and be trimmed away. Text made of blanks alone gives an
// empty string.
std::string TrimBlanks(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

// Needs at least two characters, so a lone quote is not taken as both its own start and end. One
// pair is removed: ""x"" becomes "x", and "abc' stays as it is.
std::string Unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// What one line of the file is.
struct Line {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string name;   // section or key name, trimmed
  std::string value;  // key value, trimmed, not yet unquoted
};

// Returns kOther with empty fields for whatever is neither a header nor a key. A semicolon counts
// as a comment mark only at the start, so in "k=1 ; x" the value is "1 ; x".
Line Classify(const std::string& text) {
  Line line;
  size_t p = 0;
  while (p < text.size() && static_cast<unsigned char>(text[p]) <= ' ') ++p;
  if (p == text.size() || text[p] == ';') return line;
  if (text[p] == '[') {
    const size_t close = text.find(']', p + 1);
    line.kind = Line::kSection;
    // Text after the closing bracket is ignored. For "[Main]" p is 0 and close is 5, so 4
    // characters are taken; without a bracket the rest of the line is the name.
    line.name = TrimBlanks(std::string_view(text).substr(
        p + 1, close == std::string::npos ? std::string::npos : close - p - 1));
    return line;
  }
  // The first equals sign splits the line, so "a=b=c" is key a with value "b=c".
  const size_t eq = text.find('=', p);
  if (eq == std::string::npos) return line;
  line.name = TrimBlanks(std::string_view(text).substr(p, eq - p));
  if (line.name.empty()) return line;
  line.kind = Line::kKey;
  line.value = TrimBlanks(std::string_view(text).substr(eq + 1));
  return line;
}

bool SameName(const std::string& a, const std::string& b) { return AnsiSameText(a, b); }

// One lock for all INI files of the process, as the profile functions had: a
// read never sees a file half rewritten by another thread, and two writers
// never lose each other's change.
std::recursive_mutex& IniLock() {
  // A function-local static is built on first use, and the language makes that safe when several
  // threads arrive at once.
  static std::recursive_mutex lock;
  return lock;
}

// The first section of that name: its header line and the end of its body
// (the next header or the end of the file). header is -1 when absent.
struct SectionSpan {
  int header = -1;
  int end = -1;
};

// The search starts at index from, which must not point into a body whose header should still be
// found. The end is exclusive: in "[A]", "x=1", "[B]" the span of A is header 0, end 2. Another
// header of the same name also ends the span, so repeated sections are not merged.
SectionSpan FindSection(const std::vector<std::string>& lines, const std::string& section,
                        int from = 0) {
  SectionSpan span;
  const int count = static_cast<int>(lines.size());
  for (int i = from; i < count; ++i) {
    const Line line = Classify(lines[i]);
    if (line.kind != Line::kSection) continue;
    if (span.header >= 0) {
      span.end = i;
      return span;
    }
    if (SameName(line.name, section)) span.header = i;
  }
  if (span.header >= 0) span.end = count;
  return span;
}

// Calls visit(index, line) for each key line of the first section of that name.
template <typename Visit>
void ForEachKey(const std::vector<std::string>& lines, const std::string& section, Visit visit) {
  const SectionSpan span = FindSection(lines, section);
  for (int i = span.header + 1; span.header >= 0 && i < span.end; ++i) {
    const Line line = Classify(lines[i]);
    // The visitor returns true to go on and false to stop. Lines that are not keys are skipped,
    // but indexes still count them, so they can be used on the full list.
    if (line.kind == Line::kKey && !visit(i, line)) return;
  }
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::vector<std::string> TIniFile::LoadLines() const {
  std::vector<std::string> lines;
  try {
    TStringList list;
    list.LoadFromFile(fileName_);
    lines.reserve(static_cast<size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  } catch (const Exception&) {
    // A missing or unreadable file reads as an empty one.
    lines.clear();
  }
  return lines;
}

// Rewrites the whole file and turns a failure of the list class into EIniFileException, so callers
// have one type to catch. The original message is dropped in favour of the file name.
void TIniFile::SaveLines(const std::vector<std::string>& lines) {
  try {
    TStringList list;
    for (const std::string& line : lines) list.Add(line);
    list.SaveToFile(fileName_);
  } catch (const Exception&) {
    throw EIniFileException("Unable to write to " + fileName_);
  }
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) const {
  std::lock_guard<std::recursive_mutex> guard(IniLock());
  std::string result = defaultValue;
  // The loaded lines are a temporary that lives until the whole call ends, so the references the
  // visitor gets stay valid. Stopping at the first match makes the first of repeated keys win. A
  // key with an empty value gives an empty string, not the default.
  ForEachKey(LoadLines(), section, [&](int, const Line& line) {
    if (!SameName(line.name, ident)) return true;
    result = Unquote(line.value);
    return false;
  });
  return result;
}

// The value is written as given, without added quotes. A caller that needs outer blanks kept must
// pass the value already quoted, as reading trims it and then removes one pair.
void TIniFile::WriteString(const std::string& section, const std::string& ident,
                           const std::string& value) {
  std::lock_guard<std::recursive_mutex> guard(IniLock());
  std::vector<std::string> lines = LoadLines();
  const SectionSpan span = FindSection(lines, section);
  if (span.header < 0) {
    lines.push_back("[" + section + "]");
    lines.push_back(ident + "=" + value);
    SaveLines(lines);
    return;
  }
  int found = -1;
  // Starting at the header makes a section without keys receive its first key directly below it.
  int lastKey = span.header;
  std::string name;
  ForEachKey(lines, section, [&](int index, const Line& line) {
    lastKey = index;
    if (!SameName(line.name, ident)) return true;
    found = index;
    name = line.name;
    return false;
  });
  if (found >= 0) {
    const std::string replaced = name + "=" + value;
    // The comparison is with the raw line, so an unchanged key costs no write, while "a = 1" set
    // to 1 still differs from "a=1" and is saved in the short form.
    if (lines[found] == replaced) return;
    lines[found] = replaced;
  } else {
    // With no match the visitor has walked the whole section, so lastKey is its last key. With
    // [First] at 2, its keys at 4 and 5 and a blank line at 6, the new key goes in at 6, ahead of
    // the blank line.
    lines.insert(lines.begin() + lastKey + 1, ident + "=" + value);
  }
  SaveLines(lines);
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& ident,
                              int32_t defaultValue) const {
  std::lock_guard<std::recursive_mutex> guard(IniLock());
  // An absent key reads as an empty string, which is not a number, so it takes the same way to the
  // default as a malformed value.
  return StrToIntDef(ReadString(section, ident, std::string()), defaultValue);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value) {
  std::lock_guard<std::recursive_mutex> guard(IniLock());
  WriteString(section, ident, IntToStr(value));
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident,
                        bool defaultValue) const {
  std::lock_guard<std::recursive_mutex> guard(IniLock());
  // The default travels as 1 or 0 so that one conversion covers both cases: "2" gives true, and
  // "yes" gives the default.
  return StrToIntDef(ReadString(section, ident, std::string()), defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  std::lock_guard<std::recursive_mutex> guard(IniLock());
  WriteString(section, ident, value ? "1" : "0");
}

double TIniFile::ReadFloat(const std::string& section, const std::string& ident,
                           double defaultValue) const {
  std::lock_guard<std::recursive_mutex> guard(IniLock());
  const std::string text = ReadString(section, ident, std::string());
  double value;
  // The order matters: value is uninitialized until TryStrToFloat succeeds, so it may be read only
  // after that test.
  return !text.empty() && TryStrToFloat(text, value) ? value : defaultValue;
}

void TIniFile::WriteFloat(const std::string& section, const std::string& ident, double value) {
  std::lock_guard<std::recursive_mutex> guard(IniLock());
  WriteString(section, ident, FloatToStr(value));
}

void TIniFile::ReadSections(TStrings& strings) const {
  std::lock_guard<std::recursive_mutex> guard(IniLock());
  strings.BeginUpdate();
  try {
    strings.Clear();
    // Names already added are compared through SameName, so "[main]" after "[Main]" is left out
    // and the first spelling is kept.
    std::vector<std::string> seen;
    for (const std::string& text : LoadLines()) {
      const Line line = Classify(text);
      if (line.kind != Line::kSection) continue;
      bool repeated = false;
      for (const std::string& name : seen) repeated = repeated || SameName(name, line.name);
      if (repeated) continue;
      seen.push_back(line.name);
      strings.Add(line.name);
    }
  } catch (...) {
    // BeginUpdate has to be matched on the failing path too, or the caller's list would stay in
    // its updating state.
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

namespace {

// The keys of the first section of that name, a repeated name once (the first).
std::vector<Line> SectionKeys(const std::vector<std::string>& lines, const std::string& section) {
  std::vector<Line> keys;
  ForEachKey(lines, section, [&](int, const Line& line) {
    for (const Line& key : keys) {
      // Returning true here skips the repeated key but keeps the walk going. The values collected
      // are still quoted; ReadSectionValues removes the quotes.
      if (SameName(key.name, line.name)) return true;
    }
    keys.push_back(line);
    return true;
  });
  return keys;
}

}  // namespace

void TIniFile::ReadSection(const std::string& section, TStrings& strings) const {
  std::lock_guard<std::recursive_mutex> guard(IniLock());
  strings.BeginUpdate();
  try {
    strings.Clear();
    // SectionKeys returns copies, so the loop does not depend on the temporary line list, which
    // may be gone before the first pass.
    for (const Line& key : SectionKeys(LoadLines(), section)) strings.Add(key.name);
  } catch (...) {
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

void TIniFile::ReadSectionValues(const std::string& section, TStrings& strings) const {
  std::lock_guard<std::recursive_mutex> guard(IniLock());
  strings.BeginUpdate();
  try {
    strings.Clear();
    for (const Line& key : SectionKeys(LoadLines(), section)) {
      strings.Add(key.name + "=" + Unquote(key.value));
    }
  } catch (...) {
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

bool TIniFile::SectionExists(const std::string& section) const {
  std::lock_guard<std::recursive_mutex> guard(IniLock());
  return FindSection(LoadLines(), section).header >= 0;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const {
  std::lock_guard<std::recursive_mutex> guard(IniLock());
  bool found = false;
  ForEachKey(LoadLines(), section, [&](int, const Line& line) {
    // The walk stops as soon as found is true, so a later key cannot set it back to false.
    found = SameName(line.name, ident);
    return !found;
  });
  return found;
}

void TIniFile::EraseSection(const std::string& section) {
  std::lock_guard<std::recursive_mutex> guard(IniLock());
  std::vector<std::string> lines = LoadLines();
  bool changed = false;
  // After the erase, the following header sits at the old header's index, so the search resumes
  // there. For [S], [T], [s], k=3, erasing 0 to 1 leaves [T] at 0, and the next pass finds [s] at
  // 1 with end 3. Comments just above the next header belong to the erased body and go with it.
  for (SectionSpan span = FindSection(lines, section); span.header >= 0;
       span = FindSection(lines, section, span.header)) {
    lines.erase(lines.begin() + span.header, lines.begin() + span.end);
    changed = true;
  }
  // Without a match nothing is saved, so a missing file is not created.
  if (changed) SaveLines(lines);
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  std::lock_guard<std::recursive_mutex> guard(IniLock());
  std::vector<std::string> lines = LoadLines();
  // Indexes are collected first, because erasing during the walk would shift the lines still to be
  // visited.
  std::vector<int> doomed;
  ForEachKey(lines, section, [&](int index, const Line& line) {
    if (SameName(line.name, ident)) doomed.push_back(index);
    return true;
  });
  if (doomed.empty()) return;
  // Erasing from the back keeps the smaller indexes valid.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) lines.erase(lines.begin() + *it);
  SaveLines(lines);
}

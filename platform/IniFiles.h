#pragma once
// TIniFile: settings kept in an INI text file, read and written by the rules
// below, so files written by hand or by another program read the same and
// keep their look when the program writes to them.
//
// Format. The file is Windows-1250 text; lines end with CR LF (CR or LF alone
// are accepted on reading). A line whose first non-blank character is "["
// starts a section; its name is the text up to "]" (or the line's end),
// trimmed. Inside a section a line "name=value" is a key: name and value are
// trimmed of blanks and control characters, and a value enclosed in one pair
// of matching quotes (double or single) loses them. Lines starting with ";"
// are comments; lines before the first section, lines without "=" and lines
// with an empty name are not keys. Section and key names compare ignoring case
// (the locale collation); when a section or key appears twice, the first one
// counts.
//
// Reading never fails: a missing or unreadable file reads as empty and gives
// the caller's defaults. Every read looks at the file as it is now, so changes
// by another program or another TIniFile are seen at once.
//
// Writing changes only what it must and writes the file at once: an existing
// key's line becomes "name=value" (the name as the file spells it); a new key
// goes right after the last key of its section (right after the header when
// the section has no key); a new section goes at the end of the file as
// "[section]" followed by the key. Every other line — comments, blank lines,
// order, unknown lines — is written back as it was (with CR LF line ends).
// A file that cannot be written raises EIniFileException "Unable to write to %s".
//
// All TIniFile operations of the process share one lock, so a reader never
// sees a file half rewritten by another thread and concurrent writers do not
// lose each other's changes (another process can still interleave).

#include "StringList.h"
#include "SysUtils.h"

#include <cstdint>
#include <string>
#include <vector>

class TIniFile {
 public:
  // The file name is UTF-8; the file need not exist.
  explicit TIniFile(std::string fileName);
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;
  ~TIniFile() = default;

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& defaultValue) const;
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  // Decimal or hexadecimal ("$1F", "0x1F"); anything else gives the default.
  int32_t ReadInteger(const std::string& section, const std::string& ident,
                      int32_t defaultValue) const;
  void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
  // Stored as "1"/"0"; any integer other than 0 reads as true, a non-number as the default.
  bool ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const;
  void WriteBool(const std::string& section, const std::string& ident, bool value);
  // With the decimal separator of the format settings; a bad number gives the default.
  double ReadFloat(const std::string& section, const std::string& ident, double defaultValue) const;
  void WriteFloat(const std::string& section, const std::string& ident, double value);

  // The lists are cleared first.
  // Section names in file order (a repeated name once).
  void ReadSections(TStrings& strings) const;
  // Key names of the section in file order (a repeated name once).
  void ReadSection(const std::string& section, TStrings& strings) const;
  // "name=value" lines, values as ReadString gives them.
  void ReadSectionValues(const std::string& section, TStrings& strings) const;
  // True when the header is in the file, also for a section without keys.
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& ident) const;

  // Removes every section of that name with all its lines (comments included).
  void EraseSection(const std::string& section);
  // Removes the key's lines from the section.
  void DeleteKey(const std::string& section, const std::string& ident);
  // Writes are immediate; kept for callers that flush explicitly.
  void UpdateFile() {}

 private:
  std::vector<std::string> LoadLines() const;
  void SaveLines(const std::vector<std::string>& lines);

  std::string fileName_;
};

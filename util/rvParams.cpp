/*
 * Edits settings text as lists of lines and looks up command-line parameters. FindHeader locates a
 * section, which the section routines then read, cut out or append again. The AppIni functions
 * apply those routines to the global lists, in this order: InitAppParams, LoadAppIni,
 * ReadAppIniSection, changes to AppIniSection, WriteAppIniSection, SaveAppIni. Until that last
 * step the file on disk is untouched.
 */
#include "rvParams.h"

#include "AnsiText.h"
#include "Files.h"
#include "IniFiles.h"
#include "StringList.h"
#include "SysConvert.h"
#include "System.h"
#include "rvAppInfo.h"
#include "rvSysUtil.h"

#include <algorithm>

// All three are null until InitAppParams runs; the functions below then answer false, zero or an
// empty text.
std::unique_ptr<TStringList> AppParams;
std::unique_ptr<TStringList> AppIniLines;
std::unique_ptr<TStringList> AppIniSection;

namespace {

// Turns a path in the system code page, with either separator, into the UTF-8 form with "/" used
// to open files.
std::string HostName(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return AnsiToUtf8(p);
}

// The closing bracket is not required: a line such as "[x" ends the section before it as well.
bool IsHeader(const std::string& line) { return !line.empty() && line[0] == '['; }

// The first header of the section, compared whole and ignoring case; -1 when absent.
int FindHeader(const std::string& name, const TStrings& lines) {
  // The comparison covers the whole line, so text or blanks after the "]" make a header unfindable
  // by name.
  const std::string header = "[" + name + "]";
  for (int i = 0; i < lines.Count(); ++i) {
    if (IsHeader(lines[i]) && AnsiSameText(lines[i], header)) return i;
  }
  return -1;
}

// The part before the first "=", or the whole parameter without one.
std::string ParamName(const std::string& param) {
  // "LogLevel=6" gives "LogLevel"; "=orphan" gives an empty name.
  const size_t eq = param.find('=');
  return eq == std::string::npos ? param : param.substr(0, eq);
}

}  // namespace

void InitAppParams() {
  // New lists replace the old ones, so a repeated call starts from nothing and pointers into the
  // earlier lists become invalid.
  AppParams = std::make_unique<TStringList>();
  AppIniLines = std::make_unique<TStringList>();
  AppIniSection = std::make_unique<TStringList>();
  try {
    for (int32_t i = 1; i <= ParamCount(); ++i) {
      std::string param = Utf8ToAnsi(ParamStr(i));
      // The length check keeps a single quote character from counting as both its own opening and
      // closing quote.
      if (param.size() >= 2 && param.front() == '"' && param.back() == '"') {
        param = DequoteText(param, '"');
      }
      AppParams->Add(param);
    }
  } catch (...) {
    // The parameters read so far are kept.
  }
}

std::string ReadIniValue(const std::string& fileName, const std::string& section,
                         const std::string& key) {
  try {
    if (fileName.empty() || section.empty()) return std::string();
    const std::string host = HostName(fileName);
    if (!FileExists(host)) return std::string();
    // The file is opened afresh on each call, so edits still waiting in AppIniLines are not seen.
    return TIniFile(host).ReadString(section, key, std::string());
  } catch (...) {
    return std::string();
  }
}

bool DeleteIniSection(const std::string& name, TStrings* lines) {
  if (lines == nullptr) return false;
  const int header = FindHeader(name, *lines);
  // An absent section counts as deleted, which lets SetIniSection add a new one the same way it
  // replaces an old one.
  if (header < 0) return true;
  int end = header + 1;
  while (end < lines->Count() && !IsHeader((*lines)[end])) ++end;
  lines->BeginUpdate();
  for (int i = end - 1; i >= header; --i) lines->Delete(i);
  lines->EndUpdate();
  return true;
}

bool GetIniSection(const std::string& name, const TStrings* lines, TStrings* body) {
  if (lines == nullptr || body == nullptr) return false;
  // Cleared before the search, so a missing section leaves an empty body, not the previous one.
  // For the same reason body must not be the list that lines points to.
  body->Clear();
  const int header = FindHeader(name, *lines);
  if (header < 0) return false;
  for (int i = header + 1; i < lines->Count() && !IsHeader((*lines)[i]); ++i) {
    const std::string& line = (*lines)[i];
    // The blank test comes first, so line[0] is read on non-empty lines only. A ";" after leading
    // blanks does not mark a comment, and that line is kept.
    if (Trim(line).empty() || line[0] == ';') continue;
    body->Add(line);
  }
  return true;
}

bool SetIniSection(const std::string& name, TStrings* lines, const TStrings* body) {
  if (lines == nullptr || body == nullptr) return false;
  // The body may be the very list being rewritten.
  std::vector<std::string> bodyLines;
  for (int i = 0; i < body->Count(); ++i) bodyLines.push_back((*body)[i]);
  DeleteIniSection(name, lines);
  lines->BeginUpdate();
  // The header takes the caller's spelling: writing "first" over "[First]" leaves "[first]".
  lines->Add("[" + name + "]");
  for (const std::string& line : bodyLines) lines->Add(line);
  lines->EndUpdate();
  return true;
}

int32_t GetIniSectionNames(const TStrings* lines, TStrings* names) {
  if (lines == nullptr || names == nullptr) return 0;
  names->Clear();
  for (int i = 0; i < lines->Count(); ++i) {
    // Drops the brackets by position. A repeated section is listed once per header.
    if (IsHeader((*lines)[i])) names->Add(StripEnds((*lines)[i], 1));
  }
  return names->Count();
}

bool LoadAppIni() {
  if (!AppIniLines) return false;
  try {
    // Emptied first, so lines of an earlier file do not survive an empty file name.
    AppIniLines->Clear();
    if (AppIniFile.empty()) return false;
    AppIniLines->LoadFromFile(HostName(AppIniFile));
    return AppIniLines->Count() > 0;
  } catch (...) {
    return false;
  }
}

void SaveAppIni() {
  if (!AppIniLines || AppIniFile.empty()) return;
  try {
    AppIniLines->SaveToFile(HostName(AppIniFile));
  } catch (...) {
    // A settings file that cannot be written keeps its old content.
  }
}

bool ReadAppIniSection(const std::string& name) {
  try {
    return GetIniSection(name, AppIniLines.get(), AppIniSection.get());
  } catch (...) {
    return false;
  }
}

void WriteAppIniSection(const std::string& name) {
  try {
    // ReadAppIniSection has already left out blank and ";" lines, so a section read and written
    // back loses them.
    SetIniSection(name, AppIniLines.get(), AppIniSection.get());
  } catch (...) {
  }
}

int32_t GetAppIniSectionNames(TStrings* names) {
  if (!AppIniLines || AppIniLines->Count() == 0 || names == nullptr) return 0;
  try {
    return GetIniSectionNames(AppIniLines.get(), names);
  } catch (...) {
    return 0;
  }
}

bool HasParam(const std::string& name) {
  if (!AppParams) return false;
  for (int i = 0; i < AppParams->Count(); ++i) {
    const std::string& param = (*AppParams)[i];
    // The whole-parameter comparison also lets a name containing "=" match, such as "LogLevel=6".
    if (AnsiSameText(param, name) || AnsiSameText(ParamName(param), name)) return true;
  }
  return false;
}

std::string GetParamValue(const std::string& name) {
  if (!AppParams) return std::string();
  for (int i = 0; i < AppParams->Count(); ++i) {
    const std::string& param = (*AppParams)[i];
    const size_t eq = param.find('=');
    // A bare switch is passed over and the search goes on: with "log" before "log=1", the value of
    // "log" is "1".
    if (eq != std::string::npos && AnsiSameText(param.substr(0, eq), name)) {
      return param.substr(eq + 1);
    }
  }
  return std::string();
}

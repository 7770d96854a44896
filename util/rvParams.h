#pragma once
// Settings files and command-line parameters.
//
// INI text as these routines see it is a list of lines. A section header is a
// line whose first character is "["; it is looked up as the whole line
// "[" + name + "]" ignoring case and without trimming, so a header with blanks
// in front is not found. A section's body is every line after its header up
// to the next line starting with "[" (or the end). A body read for use skips
// lines that are blank after trimming and lines starting with ";"; the other
// lines stay as they stand (the caller splits name=value). A section name that
// occurs twice: every operation works on the first.
//
// The user settings file (AppIniFile, rvAppInfo.h) lives in AppIniLines
// between LoadAppIni and SaveAppIni, edited section by section through the
// AppIniSection buffer; a rewritten section moves to the end of the file.
// The lists are used by the main thread only and are not locked. Nothing here
// raises: failures give false, an empty text or no effect.

#include "StringList.h"

#include <cstdint>
#include <memory>
#include <string>

// Created by rvInitialize (rvAppInfo.h), freed at the end of the run.
extern std::unique_ptr<TStringList> AppParams;      // one command-line parameter per line
extern std::unique_ptr<TStringList> AppIniLines;    // the user settings file
extern std::unique_ptr<TStringList> AppIniSection;  // one section's body

// Creates the three lists and fills AppParams from the platform's command line
// (rvInitialize calls it): every parameter after the program name, losing
// enclosing double quotes with inner runs of them collapsed.
void InitAppParams();

// The value as the INI reader returns it; empty when the file or section name
// is empty, the file is missing or the key absent.
std::string ReadIniValue(const std::string& fileName, const std::string& section,
                         const std::string& key);

// Removes the first header of that name and its whole body; false only without a list.
bool DeleteIniSection(const std::string& name, TStrings* lines);
// Clears body and fills it with the section's lines for use; false when the
// header is absent or a list is missing.
bool GetIniSection(const std::string& name, const TStrings* lines, TStrings* body);
// DeleteIniSection, then the header and every body line appended at the end.
bool SetIniSection(const std::string& name, TStrings* lines, const TStrings* body);
// Clears names and adds every header's name in file order; answers the count.
int32_t GetIniSectionNames(const TStrings* lines, TStrings* names);

// True when at least one line was loaded.
bool LoadAppIni();
// Writes AppIniLines with CR LF line ends; failures ignored.
void SaveAppIni();
bool ReadAppIniSection(const std::string& name);
void WriteAppIniSection(const std::string& name);
int32_t GetAppIniSectionNames(TStrings* names);

// A parameter equals the name, or is name=value with that name (case ignored).
bool HasParam(const std::string& name);
// The text after the first "=" of the first name=value parameter of that name.
std::string GetParamValue(const std::string& name);

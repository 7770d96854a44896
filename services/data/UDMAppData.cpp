/*
 * Holds the application's settings, language texts and help lookups for the life of the program.
 * Construction reads the user settings file into ParamsList and UserParamsLists, notices a
 * finished update and lists the help files; destruction writes the lists back. In between, callers
 * change the lists in memory, and SetAppLocale picks the language that GetText, TranslateText and
 * GetHelpFile go by. The last method works out the display texts of a person's record from
 * templates and reports whether they changed.
 */
#include "UDMAppData.h"

#include "AnsiText.h"
#include "Files.h"
#include "StringList.h"
#include "SysDateTime.h"
#include "UGridParams.h"
#include "USplashStatus.h"
#include "rvAppInfo.h"
#include "rvFileUtil.h"
#include "rvMinutes.h"
#include "rvParams.h"
#include "rvSysUtil.h"
#include "rvTypy.h"

#include <cmath>

// Points to the first instance made; a further instance leaves it alone, and it becomes null again
// when that first one is destroyed.
TDMAppData* DMAppData = nullptr;

namespace {

const TLogSession& Log() {
  static const TLogSession session("UDMApp", HsvToRgb(50, 50, 240));
  return session;
}

// Strips spaces, tabs and line ends from both ends; a blank text gives an empty one.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The folder of a system path as the host names it.
std::string HostPath(const std::string& path) { return AnsiToUtf8(path); }

// Every copy of the section in the user settings file, in file order: a key
// held twice keeps the first copy's value. False when there is none.
bool ReadSectionCopies(const std::string& name, TrvSortStringStringList& list) {
  list.Clear();
  if (!AppIniLines) return false;
  TStringList rest;
  // Works on a copy, so AppIniLines keeps its sections. Deleting each section found from the copy
  // is what brings the next one up and lets the loop end.
  rest.Assign(*AppIniLines);
  TStringList body;
  bool found = false;
  while (GetIniSection(name, &rest, &body)) {
    list.AddStrings(&body);
    DeleteIniSection(name, &rest);
    found = true;
  }
  return found;
}

// The section written once, at the end of the file, in place of every copy.
void WriteSection(const std::string& name, const TrvSortStringStringList& list) {
  if (!AppIniLines || !AppIniSection) return;
  TStringList body;
  while (GetIniSection(name, AppIniLines.get(), &body)) DeleteIniSection(name, AppIniLines.get());
  // WriteAppIniSection gets only the name; the lines to write are handed over in the shared
  // AppIniSection, which must first be emptied of the previous section.
  AppIniSection->Clear();
  for (int32_t i = 0; i < list.Count(); ++i)
    AppIniSection->Add(list.KeyAt(i) + "=" + list.ValueAt(i));
  WriteAppIniSection(name);
}

}  // namespace

// One table for the whole program, made on the first call; callers share it and must not delete
// it.
TrvStringTable* InstallIni() {
  static TrvStringTable table;
  return &table;
}

// Refills the shared table and answers the file name in every case, even when the file is absent
// or can't be read. The table is then empty, since a failed load is cleared rather than left half
// filled.
std::string LoadInstallIni() {
  const std::string fileName = ChangeFileParts(AppIniFile, "ZRQ_Viva", "", "");
  TrvStringTable* table = InstallIni();
  table->Clear();
  try {
    if (!fileName.empty() && FileExists(HostPath(fileName))) table->LoadFromIniFile(fileName);
  } catch (const std::exception& e) {
    table->Clear();
    Log().Error("LoadInstallIni \"" + fileName + "\": " + e.what());
  }
  return fileName;
}

TDMAppData::TDMAppData() {
  if (DMAppData == nullptr) DMAppData = this;
  // Runs after DMAppData is set, so code reached from here can already use the global pointer.
  DataModuleCreate();
}

TDMAppData::~TDMAppData() {
  // An exception leaving a destructor would end the program, so it stops here and is logged.
  // DMAppData is cleared only afterwards and still points to this object while the settings are
  // written.
  try {
    DataModuleDestroy();
  } catch (...) {
    Log().Error("TDMApp.Destroy: settings not written");
  }
  if (DMAppData == this) DMAppData = nullptr;
}

void TDMAppData::DataModuleCreate() {
  Log().Debug("TDMApp.DataModuleCreate");
  UpdateTitle = "<BR><P align=\"center\">Aktualizace ...</P>";
  RestartTitle = "<BR><P align=\"center\">Restartov\xe1n\xed ...</P>";
  ShowSplashStatus("Na\xe8\xedt\xe1m posledn\xed konfiguraci aplikace ...", 10, 0);

  UpdaterMissing = !FileExists(HostPath(AppDir + "ZRQ_Upd.exe"));
  UpdateDir = AppDir + "Update";
  UpdateInfoFile = UpdateDir + "/WhatsNew.txt";

  // Must come before DetectUpdate and the defaults: reading [Params] clears ParamsList first, so
  // values set earlier would be lost.
  LoadUserSettings();
  if (Trim(ParamsList.ValueOf("AppLocale")).empty()) ParamsList.SetValues("AppLocale", "1");
  DetectUpdate();
  const std::string filesInf = AppDir + "files.inf";
  if (FileExists(HostPath(filesInf))) DeleteFileSafe(filesInf);
  UpdateRunning = false;
  if (ParamsList.ValueOf("NoAutoUpdate").empty()) ParamsList.SetValues("NoAutoUpdate", "0");
  LoadHelpFiles();
}

// FirstStart stays true when LoadAppIni reports failure, and the lists then keep what they had.
void TDMAppData::LoadUserSettings() {
  FirstStart = true;
  if (!LoadAppIni()) return;
  FirstStart = false;
  if (ReadSectionCopies("Params", ParamsList)) Log().Verbose("Sekce [Params]");
  TStringList names;
  GetAppIniSectionNames(&names);
  for (int i = 0; i < names.Count(); ++i) {
    const std::string name = names[i];
    // Params has a list of its own. Kept here as well, it would be written a second time at
    // shutdown and replace the section just saved from ParamsList.
    if (AnsiSameText(Trim(name), "Params")) continue;
    // A second copy was read with the first.
    if (UserParamsLists.FindList(name) != nullptr) continue;
    TrvSortStringStringList section;
    if (!ReadSectionCopies(name, section)) continue;
    UserParamsLists.GetList(name)->Assign(section);
    Log().Verbose("Sekce [" + name + "]");
  }
}

// An update shows itself by a WhatsNew.txt whose Version equals the running AppVersion; the notes
// are then saved under Doc/Updates by version. Notes for another version are just deleted, and a
// file with no version is left where it is.
void TDMAppData::DetectUpdate() {
  const std::string whatsNew = AppDir + "WhatsNew.txt";
  if (!FileExists(HostPath(whatsNew))) return;
  try {
    TStringList lines;
    lines.LoadFromFile(HostPath(whatsNew));
    const std::string version = Trim(lines.Values("Version"));
    if (version.empty()) return;
    if (version == AppVersion) {
      JustUpdated = true;
      const std::string updates = AppDir + "Doc/Updates";
      CheckDirectory(updates, true);
      WriteAppLog("Aplikace byla aktualizov\xe1na na verzi: " + version);
      lines.SaveToFile(HostPath(updates + "/" + version + ".txt"));
      // Only the whole days of the date number are kept: 45000.75 is stored as 45000.
      ParamsList.SetValues("LastAutoUpdate",
                           std::to_string(static_cast<int64_t>(std::floor(Now()))));
    }
    // Comes last, so if saving the notes throws, WhatsNew.txt is still there for the next start.
    DeleteFileSafe(whatsNew);
  } catch (const std::exception& e) {
    Log().Error(std::string("Exception TDMApp.DataModuleCreate: ") + e.what());
  }
}

void TDMAppData::LoadHelpFiles() {
  TrvSortStringList* lists[] = {&HelpFiles1, &HelpFiles2, &HelpFiles3};
  for (int i = 0; i < 3; ++i) {
    // Cleared before the folder check, so a language without a folder ends with an empty list, not
    // an old one.
    lists[i]->Clear();
    const std::string folder = AppDir + "Doc/" + std::to_string(i + 1);
    if (!CheckDirectory(folder, false)) continue;
    TStringList names;
    ListFiles(folder, "*.*", &names, false);
    lists[i]->AddStrings(&names);
  }
}

void TDMAppData::DataModuleDestroy() {
  if (destroyed_) return;
  // Set before any work, so an explicit call followed by the destructor saves at most once.
  // Nothing is written when the program leaves for an update or after a database error.
  destroyed_ = true;
  if (ExitForUpdate || DBError) return;
  try {
    // Loads the file again so that only the sections held in memory are replaced in its lines;
    // SaveAppIni then writes the result.
    LoadAppIni();
    WriteSection("Params", ParamsList);
    for (int32_t i = 0; i < UserParamsLists.Count(); ++i)
      WriteSection(UserParamsLists.NameAt(i), *UserParamsLists.ListAt(i));
    SaveAppIni();
  } catch (...) {
    // The settings of this run are lost; the file stays as it was.
  }
}

void TDMAppData::SetAppLocale(const std::string& language) {
  try {
    const int32_t n = StrToIntSafe(Trim(language));
    // Anything outside 1 to 3 becomes 1, so "7" gives 1 and "3" stays 3. It is set before the
    // names below are fetched, because GetText chooses its list by AppLanguage.
    AppLanguage = n >= 1 && n <= 3 ? n : 1;
    AppLanguageText = std::to_string(AppLanguage);
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    ChangeFormatSettings([this](TFormatSettings& settings) {
      for (int i = 0; i < 7; ++i) {
        // The names run Monday first; the record counts Sunday first.
        const int slot = (i + 1) % 7;
        // Mon (i = 0) goes to slot 1 and Sun (i = 6) to slot 0. The present name is passed as the
        // default, so a missing text leaves it unchanged.
        settings.LongDayNames[slot] =
            GetText("SysConst", std::string("SLongDayName") + days[i], settings.LongDayNames[slot]);
        settings.ShortDayNames[slot] = GetText("SysConst", std::string("SShortDayName") + days[i],
                                               settings.ShortDayNames[slot]);
      }
      for (int i = 0; i < 12; ++i)
        settings.LongMonthNames[i] = GetText("SysConst", std::string("SLongMonthName") + months[i],
                                             settings.LongMonthNames[i]);
    });
    interfaceLanguage_ = ApplyInterfaceLanguage(AppLanguage);
  } catch (const std::exception& e) {
    Log().Error(std::string("Exception TDMApp.SetAppLocale: ") + e.what());
  }
  // Stores the language ApplyInterfaceLanguage answered, which need not be the one asked for;
  // after an exception before that call, it is the previous one.
  ParamsList.SetValues("AppLocale", std::to_string(interfaceLanguage_));
  Log().Verbose("dctSlovnik.Language = " + std::to_string(interfaceLanguage_));
}

TColor TDMAppData::HsvToColor(int32_t hue, uint8_t saturation, uint8_t value) const {
  return HsvToRgb(hue, saturation, value);
}

// Tries the names from the most specific on, first in the current language and then in language 1.
// With table T, topic Edit, prefix P and language 2 the order is 2/T_Edit.htm, 2/P_Edit.htm,
// 1/T_Edit.htm, 1/P_Edit.htm. An empty answer means none of them is listed.
std::string TDMAppData::GetHelpFile(const std::string& table, const std::string& topic,
                                    const std::string& defaultPrefix) const {
  const TrvSortStringList* lists[] = {&HelpFiles1, &HelpFiles2, &HelpFiles3};
  const int32_t language = AppLanguage >= 1 && AppLanguage <= 3 ? AppLanguage : 1;
  const std::string prefix = table.empty() ? defaultPrefix : table;
  std::vector<std::string> names;
  names.push_back((prefix.empty() ? topic : prefix + "_" + topic) + ".htm");
  if (!table.empty()) names.push_back(defaultPrefix + "_" + topic + ".htm");
  const auto find = [&](int32_t lang) -> std::string {
    const TrvSortStringList& list = *lists[lang - 1];
    for (const std::string& name : names) {
      const int32_t index = list.IndexOf(name);
      // The name as the folder holds it: the file system tells case apart.
      if (index >= 0) return AppDir + "Doc/" + std::to_string(lang) + "/" + list.ItemAt(index).Text;
    }
    return std::string();
  };
  std::string found = find(language);
  if (found.empty() && language > 1) found = find(1);
  return found;
}

std::string TDMAppData::GetHelpDocument(const std::string& topic) const {
  return GetHelpFile(std::string(), topic, std::string());
}

namespace {

// The help file: the program's name with ".chm", beside the program.
std::string HelpFileName() { return AppDir + AppName + ".chm"; }

}  // namespace

void TDMAppData::ShowHelpContext(int32_t helpContext) {
  const std::string helpFile = HelpFileName();
  Log().Verbose("HelpContext = " + std::to_string(helpContext));
  if (FileExists(HostPath(helpFile))) Open_File(helpFile, std::string());
}

// Answers an empty text on success and otherwise a message to show.
std::string TDMAppData::Help_ShowTopic(const std::string& topic) {
  Log().Message("ATopicID = " + topic);
  const std::string helpFile = HelpFileName();
  // The message is split in two literals because a hex escape takes in every hex digit after it:
  // the d of "dy" would otherwise become part of \xec.
  if (!FileExists(HostPath(helpFile)))
    return "Soubor n\xe1pov\xec"
           "dy nebyl nalezen.";
  const int32_t code = ShellExecute(helpFile, std::string(), SW_SHOWNORMAL);
  return code == 0 ? std::string()
                   : "Chyba n\xe1pov\xec"
                     "dy " +
                         std::to_string(code);
}

// Looks up "section.name", such as SysConst.SLongDayNameMon, in the current language's list, then
// in KeyTexts0, and last takes defaultText. An empty text counts as missing.
std::string TDMAppData::GetText(const std::string& section, const std::string& name,
                                const std::string& defaultText) const {
  const std::string key = section + "." + name;
  const TrvSortStringStringList* lists[] = {&KeyTexts1, &KeyTexts2, &KeyTexts3};
  std::string text;
  if (AppLanguage >= 1 && AppLanguage <= 3) text = lists[AppLanguage - 1]->ValueOf(key);
  if (text.empty()) text = KeyTexts0.ValueOf(key);
  return text.empty() ? defaultText : text;
}

// False means the text is one of the four fixed marks and translated was not touched. True doesn't
// promise a translation: a text not in the list comes back unchanged.
bool TDMAppData::TranslateText(const std::string& text, std::string& translated) const {
  if (text == "-" || text == "..." || text == "True" || text == "False") return false;
  const TrvSortStringStringList* lists[] = {&TranslateTexts1, &TranslateTexts2, &TranslateTexts3};
  const int32_t language = AppLanguage >= 1 && AppLanguage <= 3 ? AppLanguage : 1;
  const TrvSortStringStringList& list = *lists[language - 1];
  int32_t index = 0;
  translated = list.Find(text, index) ? list.ValueAt(index) : text;
  return true;
}

bool TDMAppData::Open_File(const std::string& fileName, const std::string& parameters) {
  if (fileName.empty()) return false;
  // Here 0 from ShellExecute means success, as in Help_ShowTopic, unlike the Windows function of
  // that name, where success is above 32.
  return ShellExecute(fileName, parameters, SW_SHOWNORMAL) == 0;
}

bool TDMAppData::SetUserParamsList(const std::string& section,
                                   const TrvSortStringStringList* list) {
  if (section.empty() || !list) return false;
  UserParamsLists.GetList(section)->Assign(*list);
  return true;
}

// False leaves the caller's list as it was, so defaults put there beforehand survive when the
// section is unknown.
bool TDMAppData::CopyUserParamsList(const std::string& section, TrvSortStringStringList* list) {
  if (!list) return false;
  const TrvSortStringStringList* stored = UserParamsLists.FindList(section);
  if (!stored) return false;
  list->Assign(*stored);
  return true;
}

namespace {

// Names a template may hold between percent signs. SALDO is missing here because fill inserts it
// as formatted time, not as the raw column value.
const char* const kTokenColumns[] = {
    "OSOBA",          "OS_CISLO",    "TITUL_PRED", "JMENO",     "PRIJMENI",  "TITUL_ZA",
    "PLNE_JMENO",     "EVIDENCE",    "DOKLAD",     "POZNAMKA1", "POZNAMKA2", "POZNAMKA3",
    "CISLO1",         "CISLO2",      "CISLO3",     "DATUM1",    "DATUM2",    "DATUM3",
    "DATUM_NAROZENI", "PLATNOST_OD", "PLATNOST_DO"};

// The readers show at most 20 characters per line and per information part.
std::string Cut20(const std::string& text) { return text.substr(0, 20); }

}  // namespace

// Works out the full name, four display lines and the information text, and writes into newList
// those that differ from oldList. Templates and most values are read from newList, so it must be
// filled beforehand. With either list null nothing is done and the answer is false.
bool TDMAppData::Osoba_Test_Zmena_SnimacText(const TrvSortStringStringList* oldList,
                                             TrvSortStringStringList* newList) const {
  if (oldList == nullptr || newList == nullptr) return false;
  const TrvSortStringStringList& stary = *oldList;
  TrvSortStringStringList& novy = *newList;
  bool changed = false;
  auto setIfChanged = [&](const std::string& column, const std::string& value) {
    if (value == stary.ValueOf(column)) return;
    novy.SetValues(column, value);
    changed = true;
  };

  std::string fullName = stary.ValueOf("PRIJMENI");
  for (const char* part : {"JMENO", "TITUL_PRED", "TITUL_ZA"})
    if (!stary.ValueOf(part).empty()) fullName += " " + stary.ValueOf(part);
  // Stored before the templates are filled, so a PLNE_JMENO token picks up the name just composed.
  setIfChanged("PLNE_JMENO", fullName);

  const bool showSaldo = AnsiCompareText(novy.ValueOf("DOCHAZKA"), "A") == 0 &&
                         AnsiCompareText(novy.ValueOf("JE_AKTIVNI"), "A") == 0;
  const std::string saldo =
      showSaldo ? MinutesToText(StrToIntSafe(Trim(novy.ValueOf("SALDO")))) : std::string();
  // Cuts the template at percent signs and replaces each piece that matches a column name,
  // ignoring case. "No. %OS_CISLO%" with the value 12 gives "No. 12". An unknown name is put out
  // as plain text without its percent signs.
  auto fill = [&](const std::string& templ) {
    std::string out;
    for (const std::string& piece : SplitBar(templ, '%')) {
      bool token = false;
      for (const char* column : kTokenColumns)
        if (AnsiCompareText(piece, column) == 0) {
          out += novy.ValueOf(column);
          token = true;
          break;
        }
      if (!token && AnsiCompareText(piece, "SALDO") == 0) {
        out += saldo;
        token = true;
      }
      if (!token) out += piece;
    }
    return out;
  };
  auto translated = [this](const std::string& text) {
    std::string out;
    return TranslateText(text, out) ? out : text;
  };

  for (int n = 1; n <= 4; ++n) {
    const std::string templ = novy.ValueOf("DEFINICE_TEXT" + std::to_string(n));
    std::string line;
    if (!templ.empty()) {
      line = fill(templ);
    } else if (n == 1) {
      const std::string jmeno = novy.ValueOf("JMENO");
      line = jmeno + (jmeno.empty() ? "" : " ") + novy.ValueOf("PRIJMENI");
    } else if (n == 2 && showSaldo) {
      line = translated("Saldo") + ":" + saldo;
    } else if (n == 3 && showSaldo) {
      line = translated("Datum") + ":" + ReplaceSub(novy.ValueOf("SALDO_DATUM"), " ", "");
    }
    // Cut before the comparison, so a difference beyond the 20th character is no change.
    setIfChanged("SNIMAC_TEXT" + std::to_string(n), Cut20(line));
  }

  // Each part is cut on its own and joined without padding or separator: parts of 25, 5, 0 and 10
  // characters give 20 + 5 + 0 + 10 = 35, and 80 is the most possible.
  std::string info;
  for (int n = 1; n <= 4; ++n)
    info += Cut20(fill(novy.ValueOf("DEFINICE_INFO" + std::to_string(n))));
  setIfChanged("SNIMAC_TEXT_INFO", info);
  return changed;
}

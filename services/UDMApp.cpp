/*
 * Holds the application's shared state: settings, current language, text tables and help file
 * lists, together with the message dialogs and the reader texts built from them. The constructor
 * loads the settings from the ini file and the destructor writes them back; in between, changes
 * live only in ParamsList and UserParamsLists. SetAppLocale sets AppLanguage, which then selects
 * the table used by GetText, TranslateText and GetHelpFile. Texts are kept in a single-byte ANSI
 * encoding and converted at the edges, by HostPath for file names and AnsiToQString for Qt.
 */
#include "UDMApp.h"

#include "AnsiText.h"
#include "Files.h"
#include "StringList.h"
#include "SysDateTime.h"
#include "UGridParams.h"
#include "USplash.h"
#include "rvAppInfo.h"
#include "rvApplication.h"
#include "rvFileUtil.h"
#include "rvMinutes.h"
#include "rvModal.h"
#include "rvParams.h"
#include "rvQtText.h"
#include "rvSysUtil.h"
#include "rvTaskDialog.h"
#include "rvTypy.h"

#include <QApplication>
#include <QPushButton>

#include <cmath>

// The constructor does not set this pointer. The destructor clears it only if it still points to
// the object being destroyed, so the end of another instance leaves it valid.
TDMApp* DMApp = nullptr;

namespace {

// The session is created on first use, so it does not depend on the order in which static objects
// are initialised.
const TLogSession& Log() {
  static const TLogSession session("UDMApp", HsvToRgb(50, 50, 240));
  return session;
}

// Result of the Help button before it becomes 0.
constexpr int32_t mrHelpPressed = 1000;

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Blank text has to leave here, because substr throws when its start is npos.
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The folder of a system path as the host names it.
std::string HostPath(const std::string& path) { return AnsiToUtf8(path); }

// Reads the shared AppIniSection, so ReadAppIniSection must have run for the wanted section just
// before. With no section loaded the list ends up empty.
void FillFromSection(TrvSortStringStringList& list) {
  list.Clear();
  if (AppIniSection) list.AddStrings(AppIniSection.get());
}

// The reverse of FillFromSection: it only fills the shared section, for example with
// "AppColors=5", and WriteAppIniSection must follow to store it under a name.
void ListToSection(const TrvSortStringStringList& list) {
  if (!AppIniSection) return;
  AppIniSection->Clear();
  for (int32_t i = 0; i < list.Count(); ++i)
    AppIniSection->Add(list.KeyAt(i) + "=" + list.ValueAt(i));
}

}  // namespace

// Every call returns the same table, which lives until the program ends; callers must not delete
// it.
TrvStringTable* InstallIni() {
  static TrvStringTable table;
  return &table;
}

TDMApp::TDMApp() {
  // Some names are split into adjacent literals because a \x escape takes in every hex digit that
  // follows: without the split, the "c" after \xfd and the "e" after \xc8 would become part of the
  // number.
  dctSlovnik.Languages = {{"[Default]",
                           "[V\xfd"
                           "choz\xed]",
                           9},
                          {"Czech",
                           "\xc8"
                           "esky",
                           5},
                          {"Slovak", "Slovensky", 27},
                          {"Polish", "Polsky", 21}};
  // The callback keeps this object's address, so dctSlovnik may translate only while the module
  // exists.
  dctSlovnik.SetOnTranslate(
      [this](const std::string& text, std::string& out) { return TranslateText(text, out); });
  DataModuleCreate();
}

TDMApp::~TDMApp() {
  // An exception leaving a destructor would terminate the program, so everything is stopped here.
  try {
    DataModuleDestroy();
  } catch (...) {
    Log().Error("TDMApp.Destroy: settings not written");
  }
  if (DMApp == this) DMApp = nullptr;
}

// The order matters. LoadUserSettings refills ParamsList, so it must precede DetectUpdate, which
// adds LastAutoUpdate to it, and the defaults, which fill only what the file left blank.
// DetectUpdate also sets JustUpdated, which WriteIconFiles reads.
void TDMApp::DataModuleCreate() {
  Log().Debug("TDMApp.DataModuleCreate");
  UpdateTitle = "<BR><P align=\"center\">Aktualizace ...</P>";
  RestartTitle = "<BR><P align=\"center\">Restartov\xe1n\xed ...</P>";
  ShowSplashStatus("Na\xe8\xedt\xe1m posledn\xed konfiguraci aplikace ...", 10, 0);

  UpdaterMissing = !FileExists(HostPath(AppDir + "ZRQ_Upd.exe"));
  UpdateDir = AppDir + "Update";
  UpdateInfoFile = UpdateDir + "/WhatsNew.txt";

  LoadUserSettings();
  // The default goes into ParamsList itself, so later readers find a value and the ini file
  // receives it on exit.
  if (Trim(ParamsList.ValueOf("AppLocale")).empty()) ParamsList.SetValues("AppLocale", "1");
  DetectUpdate();
  const std::string filesInf = AppDir + "files.inf";
  if (FileExists(HostPath(filesInf))) DeleteFileSafe(filesInf);
  UpdateRunning = false;
  if (ParamsList.ValueOf("NoAutoUpdate").empty()) ParamsList.SetValues("NoAutoUpdate", "0");
  WriteIconFiles();
  LoadHelpFiles();
}

void TDMApp::LoadUserSettings() {
  // Stays true when the ini file cannot be loaded; the lists then keep their initial content.
  FirstStart = true;
  if (!LoadAppIni()) return;
  FirstStart = false;
  if (ReadAppIniSection("Params")) {
    FillFromSection(ParamsList);
    Log().Verbose("Sekce [Params]");
  }
  TStringList names;
  GetAppIniSectionNames(&names);
  for (int i = 0; i < names.Count(); ++i) {
    const std::string name = names[i];
    // Params already lives in ParamsList. A second copy in UserParamsLists would be written after
    // it on exit and would overwrite the changes of this run.
    if (AnsiSameText(Trim(name), "Params")) continue;
    if (!ReadAppIniSection(name)) continue;
    FillFromSection(*UserParamsLists.GetList(name));
    Log().Verbose("Sekce [" + name + "]");
  }
}

// A WhatsNew.txt beside the program whose Version equals AppVersion marks the first start after an
// update. It is archived under Doc/Updates and then removed, so the next start does not count as
// updated again. A file for another version is removed without being archived; one without a
// version stays where it is.
void TDMApp::DetectUpdate() {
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
      // Only the whole days are kept: a Now() of 45000.75 is stored as "45000".
      ParamsList.SetValues("LastAutoUpdate",
                           std::to_string(static_cast<int64_t>(std::floor(Now()))));
    }
    // Deleting comes after the copy, so if saving throws, the file is still there for the next
    // start.
    DeleteFileSafe(whatsNew);
  } catch (const std::exception& e) {
    Log().Error(std::string("Exception TDMApp.DataModuleCreate: ") + e.what());
  }
}

void TDMApp::WriteIconFiles() {
  const std::string folder = AppDir + "Doc/png";
  const auto fileName = [&](const char* prefix, size_t index) {
    // The index is padded to three digits, so icon 7 becomes png16x16_007.png. The number in the
    // name is the icon's position in its vector.
    return folder + "/" + prefix + IntToStrZero(static_cast<int64_t>(index), TDigits(3)) + ".png";
  };
  // Icons are written in ascending order, so the last 16x16 file stands for the complete set: it
  // is missing after an interrupted run or when icons were added. The empty check comes first
  // because size() - 1 would wrap around to a huge index.
  const bool lastMissing =
      !png16x16.empty() && !FileExists(HostPath(fileName("png16x16_", png16x16.size() - 1)));
  if (!JustUpdated && DirectoryExists(HostPath(folder)) && !lastMissing) return;
  CheckDirectory(folder, true);
  const auto write = [&](const std::vector<QPixmap>& icons, const char* prefix) {
    for (size_t i = 0; i < icons.size(); ++i) {
      const std::string name = fileName(prefix, i);
      // Files already present are kept, even after an update; only the gaps are filled.
      if (!FileExists(HostPath(name))) icons[i].save(QString::fromStdString(HostPath(name)), "PNG");
    }
  };
  write(png16x16, "png16x16_");
  write(png24x24, "png24x24_");
}

void TDMApp::LoadHelpFiles() {
  // The position in this array plus one is both the language number and the folder name under Doc.
  // GetHelpFile relies on the same order.
  TrvSortStringList* lists[] = {&HelpFiles1, &HelpFiles2, &HelpFiles3};
  for (int i = 0; i < 3; ++i) {
    lists[i]->Clear();
    const std::string folder = AppDir + "Doc/" + std::to_string(i + 1);
    // Such a language keeps an empty list, and GetHelpFile then falls back to language 1.
    if (!CheckDirectory(folder, false)) continue;
    TStringList names;
    ListFiles(folder, "*.*", &names, false);
    lists[i]->AddStrings(&names);
  }
}

void TDMApp::DataModuleDestroy() {
  // Makes a second call harmless, for instance when the destructor runs after an explicit call.
  if (destroyed_) return;
  destroyed_ = true;
  // In both of these states the settings of this run are deliberately not written.
  if (ExitForUpdate || DBError) return;
  try {
    LoadAppIni();
    // All lists pass through the one shared section, so each fill must be written before the next
    // begins. SaveAppIni comes last, once every section is in place.
    ListToSection(ParamsList);
    WriteAppIniSection("Params");
    for (int32_t i = 0; i < UserParamsLists.Count(); ++i) {
      ListToSection(*UserParamsLists.ListAt(i));
      WriteAppIniSection(UserParamsLists.NameAt(i));
    }
    SaveAppIni();
  } catch (...) {
    // The settings of this run are lost; the file stays as it was.
  }
}

void TDMApp::SetAppColors(int32_t scheme) {
  // Keeps the index into pairs within its 11 rows; a number outside 1 to 11 selects row 5,
  // Office2007Luna. The corrected number is what gets stored.
  if (scheme < 1 || scheme > 11) scheme = 5;
  ParamsList.SetValues("AppColors", std::to_string(scheme));
  using K = TStyleKind;
  struct Pair {
    K form, menu, bar;
  };
  // The row position is the saved AppColors number minus one, so reordering rows would change the
  // look users have chosen. Menus may use another style than the form: scheme 10 pairs Windows7
  // with Office2007Luna.
  static const Pair pairs[] = {
      {K::Office2003Blue, K::Office2003Blue, K::Office2003Blue},
      {K::Office2003Classic, K::OfficeXP, K::Office2003Classic},
      {K::Office2003Olive, K::Office2003Olive, K::Office2003Olive},
      {K::Office2007Silver, K::Office2007Silver, K::Office2007Silver},
      {K::Office2007Luna, K::Office2007Luna, K::Office2007Luna},
      {K::Office2007Obsidian, K::Office2007Obsidian, K::Office2007Obsidian},
      {K::Whidbey, K::Whidbey, K::Whidbey},
      {K::WindowsXP, K::OfficeXP, K::WindowsXP},
      {K::WindowsVista, K::Vista, K::WindowsVista},
      {K::Windows7, K::Office2007Luna, K::Windows7},
      {K::Terminal, K::OfficeXP, K::Terminal},
  };
  const Pair& pair = pairs[scheme - 1];
  stylerApp.SetStyle(pair.form);
  stylerMenu.SetStyle(pair.menu);
  stylerSBar.SetStyle(pair.bar);
  stylerApp.ApplyToApplication();
}

void TDMApp::SetAppLocale(const std::string& language) {
  try {
    const int32_t n = StrToIntSafe(Trim(language));
    // Set before any text is fetched, because GetText and TranslateText choose their table by it.
    // Numbers outside 1 to 3 become 1.
    AppLanguage = n >= 1 && n <= 3 ? n : 1;
    AppLanguageText = std::to_string(AppLanguage);
    ProcessMessages();
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    ChangeFormatSettings([this](TFormatSettings& settings) {
      // Monday, i = 0, goes to slot 1 and Sunday, i = 6, wraps to slot 0. The current name is
      // passed as the default, so a day without a translation keeps the name it had.
      for (int i = 0; i < 7; ++i) {
        // The names run Monday first; the record counts Sunday first.
        const int slot = (i + 1) % 7;
        settings.LongDayNames[slot] =
            GetText("SysConst", std::string("SLongDayName") + days[i], settings.LongDayNames[slot]);
        settings.ShortDayNames[slot] = GetText("SysConst", std::string("SShortDayName") + days[i],
                                               settings.ShortDayNames[slot]);
      }
      for (int i = 0; i < 12; ++i)
        settings.LongMonthNames[i] = GetText("SysConst", std::string("SLongMonthName") + months[i],
                                             settings.LongMonthNames[i]);
    });
    SetQtLanguage(AppLanguage);
    // By now AppLanguage and the date names are set, so texts the dictionary requests from here on
    // come from the new language.
    dctSlovnik.SetLanguage(AppLanguage);
    dctSlovnik.SetEnabled(true);
  } catch (const std::exception& e) {
    Log().Error(std::string("Exception TDMApp.SetAppLocale: ") + e.what());
  }
  // Runs after a caught exception too, and stores the language the dictionary really has, not the
  // one requested.
  ParamsList.SetValues("AppLocale", std::to_string(dctSlovnik.Language()));
  Log().Verbose("dctSlovnik.Language = " + std::to_string(dctSlovnik.Language()));
}

// buttons is a bit mask, while kind and defaultButton are positions in the tables below. The
// result is the code of the pressed button, or mrNone when there is no answer to act on.
int32_t TDMApp::Dialog_Zprava(const std::string& instruction, const std::string& content,
                              int32_t kind, int32_t buttons, int32_t defaultButton,
                              int32_t helpContext) {
  QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : MainForm();
  TTaskDialog dialog(owner);
  static const char* const titles[] = {"Varov\xe1n\xed", "Chyba", "Informace", "Dotaz"};
  static const TTaskDialogIcon icons[] = {TTaskDialogIcon::Warning, TTaskDialogIcon::Error,
                                          TTaskDialogIcon::Information, TTaskDialogIcon::Question};
  // kind indexes both arrays, so their order must follow the dk constants. Other values show the
  // application name as title and set no icon.
  if (kind >= 0 && kind <= 3) {
    dialog.setWindowTitle(AnsiToQString(titles[kind]));
    dialog.SetIcon(icons[kind]);
  } else {
    dialog.setWindowTitle(AnsiToQString(AppName));
  }
  dialog.SetInstruction(AnsiToQString(instruction));
  dialog.SetContent(AnsiToQString(content));

  struct Button {
    int32_t flag;
    const char* text;
    int32_t result;
  };
  // Standard buttons first, then the custom ones, each in the order of its bit.
  static const Button all[] = {
      {dbYes, "&Ano", mrYes},
      {dbNo, "&Ne", mrNo},
      {dbOK, "OK", mrOk},
      {dbCancel, "Storno", mrCancel},
      {dbClose, "&Zav\xf8\xedt", mrNone},
      {dbRetry, "&Opakovat", mrRetry},
      {dbIgnore, "&Ignore", mrIgnore},
      {dbAll, "&All", mrAll},
      {dbNoToAll, "N&o to All", mrNoToAll},
      {dbYesToAll, "Yes to &All", mrYesToAll},
      {dbHelp, "&Help", mrHelpPressed},
  };
  for (const Button& b : all) {
    // The table order decides the button order, not the caller: dbNo | dbYes still shows Ano
    // before Ne.
    if (buttons & b.flag) dialog.AddButton(AnsiToQString(b.text), b.result);
  }
  static const int32_t defaults[] = {mrYes, mrNo, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore};
  // defaultButton is a position, not a flag: 0 is Yes, 1 is No, 3 is Cancel. Any value outside 0
  // to 6 leaves the dialog's own default.
  if (defaultButton >= 0 && defaultButton <= 6) dialog.SetDefaultResult(defaults[defaultButton]);

  int32_t result = ExecModal(dialog);
  // Help needs a code of its own to be told apart from Close, which gives mrNone. The dialog has
  // already closed by now, so the caller gets mrNone and must ask again if it needs an answer.
  if (result == mrHelpPressed) {
    result = mrNone;
    if (helpContext > 0) ShowHelpContext(helpContext);
  }
  // Only known codes reach the caller; any other way of ending the dialog counts as mrNone.
  switch (result) {
    case mrOk:
    case mrCancel:
    case mrAbort:
    case mrRetry:
    case mrIgnore:
    case mrYes:
    case mrNo:
    case mrAll:
    case mrNoToAll:
    case mrYesToAll:
      return result;
    default:
      return mrNone;
  }
}

int32_t TDMApp::Dialog_Varovani(const std::string& instruction, const std::string& content,
                                int32_t buttons, int32_t defaultButton, int32_t helpContext) {
  return Dialog_Zprava(instruction, content, dkVarovani, buttons, defaultButton, helpContext);
}

int32_t TDMApp::Dialog_Chyba(const std::string& instruction, const std::string& content,
                             int32_t buttons, int32_t defaultButton, int32_t helpContext) {
  return Dialog_Zprava(instruction, content, dkChyba, buttons, defaultButton, helpContext);
}

int32_t TDMApp::Dialog_Informace(const std::string& instruction, const std::string& content,
                                 int32_t buttons, int32_t defaultButton, int32_t helpContext) {
  return Dialog_Zprava(instruction, content, dkInformace, buttons, defaultButton, helpContext);
}

int32_t TDMApp::Dialog_Dotaz(const std::string& instruction, const std::string& content,
                             int32_t buttons, int32_t defaultButton, int32_t helpContext) {
  return Dialog_Zprava(instruction, content, dkDotaz, buttons, defaultButton, helpContext);
}

TColor TDMApp::HsvToColor(int32_t hue, uint8_t saturation, uint8_t value) const {
  return HsvToRgb(hue, saturation, value);
}

// Tries the table's own page, then the general one, first in the current language and then in
// language 1. With table "A", topic "B" and prefix "C" the names are A_B.htm and C_B.htm, so a
// general page in the user's language wins over a specific page in language 1. Returns an empty
// string if none exists.
std::string TDMApp::GetHelpFile(const std::string& table, const std::string& topic,
                                const std::string& defaultPrefix) const {
  const TrvSortStringList* lists[] = {&HelpFiles1, &HelpFiles2, &HelpFiles3};
  const int32_t language = AppLanguage >= 1 && AppLanguage <= 3 ? AppLanguage : 1;
  const std::string prefix = table.empty() ? defaultPrefix : table;
  std::vector<std::string> names;
  // With an empty prefix the underscore is dropped too, leaving just the topic and ".htm".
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

std::string TDMApp::GetHelpDocument(const std::string& topic) const {
  // Both prefixes are empty, so the only candidate is the bare topic name.
  return GetHelpFile(std::string(), topic, std::string());
}

void TDMApp::ShowHelpContext(int32_t helpContext) {
  const std::string helpFile = AppDir + AppName + ".chm";
  Log().Verbose("HelpContext = " + std::to_string(helpContext));
  // Without a help file named after the application in its folder, the request ends quietly.
  if (FileExists(HostPath(helpFile))) Open_File(helpFile, std::string());
}

std::string TDMApp::GetText(const std::string& section, const std::string& name,
                            const std::string& defaultText) const {
  const std::string key = section + "." + name;
  const TrvSortStringStringList* lists[] = {&KeyTexts1, &KeyTexts2, &KeyTexts3};
  std::string text;
  // The search goes from the current language to the common KeyTexts0 and then to the caller's
  // default. The key joins both parts, as in "SysConst.SLongDayNameMon". An entry with empty text
  // counts as missing.
  if (AppLanguage >= 1 && AppLanguage <= 3) text = lists[AppLanguage - 1]->ValueOf(key);
  if (text.empty()) text = KeyTexts0.ValueOf(key);
  return text.empty() ? defaultText : text;
}

bool TDMApp::TranslateText(const std::string& text, std::string& translated) const {
  // False means the text is not to be translated at all, and the output stays untouched. A text
  // merely absent from the table gives true with the original as the result, so true does not
  // prove that a translation was found.
  if (text == "-" || text == "..." || text == "True" || text == "False") return false;
  const TrvSortStringStringList* lists[] = {&TranslateTexts1, &TranslateTexts2, &TranslateTexts3};
  const int32_t language = AppLanguage >= 1 && AppLanguage <= 3 ? AppLanguage : 1;
  const TrvSortStringStringList& list = *lists[language - 1];
  int32_t index = 0;
  translated = list.Find(text, index) ? list.ValueAt(index) : text;
  return true;
}

bool TDMApp::Open_File(const std::string& fileName, const std::string& parameters) {
  if (fileName.empty()) return false;
  // A result of 0 is taken as success here, unlike the Windows function of this name, where
  // success is a value above 32.
  return ShellExecute(fileName, parameters, SW_SHOWNORMAL) == 0;
}

bool TDMApp::SetUserParamsList(const std::string& section, const TrvSortStringStringList* list) {
  if (section.empty() || !list) return false;
  // Replaces the section in memory only; the ini file receives it in DataModuleDestroy.
  UserParamsLists.GetList(section)->Assign(*list);
  return true;
}

bool TDMApp::CopyUserParamsList(const std::string& section, TrvSortStringStringList* list) {
  if (!list) return false;
  // FindList is used so that asking for an unknown section does not add it to the settings. The
  // caller's list is then left as it was.
  const TrvSortStringStringList* stored = UserParamsLists.FindList(section);
  if (!stored) return false;
  list->Assign(*stored);
  return true;
}

namespace {

// Column names a template may use between percent signs. SALDO is handled apart because its
// minutes are formatted first.
const char* const kTokenColumns[] = {
    "OSOBA",          "OS_CISLO",    "TITUL_PRED", "JMENO",     "PRIJMENI",  "TITUL_ZA",
    "PLNE_JMENO",     "EVIDENCE",    "DOKLAD",     "POZNAMKA1", "POZNAMKA2", "POZNAMKA3",
    "CISLO1",         "CISLO2",      "CISLO3",     "DATUM1",    "DATUM2",    "DATUM3",
    "DATUM_NAROZENI", "PLATNOST_OD", "PLATNOST_DO"};

// The readers show at most 20 characters per line and per information part.
std::string Cut20(const std::string& text) { return text.substr(0, 20); }

}  // namespace

// Rebuilds the texts shown on the readers from the templates in newList and puts into newList only
// those that differ from oldList. The return value tells whether any did, so a false result means
// nothing was written.
bool TDMApp::Osoba_Test_Zmena_SnimacText(const TrvSortStringStringList* oldList,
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
  // Empty parts add no space: surname Novak, first name Jan and title Ing. give "Novak Jan Ing.".
  for (const char* part : {"JMENO", "TITUL_PRED", "TITUL_ZA"})
    if (!stary.ValueOf(part).empty()) fullName += " " + stary.ValueOf(part);
  // Stored before any template is filled, because a template may contain PLNE_JMENO.
  setIfChanged("PLNE_JMENO", fullName);

  const bool showSaldo = AnsiCompareText(novy.ValueOf("DOCHAZKA"), "A") == 0 &&
                         AnsiCompareText(novy.ValueOf("JE_AKTIVNI"), "A") == 0;
  // Stays empty when the balance is not to be shown, so a SALDO token in a template then vanishes.
  const std::string saldo =
      showSaldo ? MinutesToText(StrToIntSafe(Trim(novy.ValueOf("SALDO")))) : std::string();
  // Splitting at the percent signs puts names and plain text into separate pieces: "Hi %JMENO%!"
  // becomes "Hi ", "JMENO" and "!", and with Jan gives "Hi Jan!". Names match regardless of case.
  // An unknown name stays as plain text without its percent signs.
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
    // The output is only valid when true is returned, hence the fallback to the source text.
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
    // Cutting comes before comparing, otherwise a long line would differ from its stored 20
    // characters on every call. An empty line is stored as well if the old one had text, which
    // clears it.
    setIfChanged("SNIMAC_TEXT" + std::to_string(n), Cut20(line));
  }

  std::string info;
  // Each part is cut on its own, so a long one cannot push out the next, and the result has at
  // most 80 characters. Short parts are not padded, so the next follows directly.
  for (int n = 1; n <= 4; ++n)
    info += Cut20(fill(novy.ValueOf("DEFINICE_INFO" + std::to_string(n))));
  setIfChanged("SNIMAC_TEXT_INFO", info);
  return changed;
}

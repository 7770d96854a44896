#pragma once
// The application data module: created first at start-up and kept for the
// whole run. It holds the user settings (the section [Params] and the grids'
// sections of the user settings file) in memory and writes them back at the
// end, unless the run ends for an update or after a database error; it tells
// a first start and a just-finished update, applies the colour scheme and the
// interface language, finds help pages, opens files with the desktop, and
// shows every message dialog of the program through Dialog_Zprava.
//
// Message dialogs: kinds 0 warning ("Varování"), 1 error ("Chyba"),
// 2 information ("Informace"), 3 question ("Dotaz"). Button flags: 0x1 Yes,
// 0x2 No, 0x4 OK, 0x8 Cancel, 0x10 Close, 0x20 Retry, then the custom buttons
// 0x40 "&Ignore", 0x80 "&All", 0x100 "N&o to All", 0x200 "Yes to &All",
// 0x400 "&Help". Default button codes: 0 Yes, 1 No, 2 OK, 3 Cancel, 4 Abort,
// 5 Retry, 6 Ignore. Results: OK 1, Cancel 2, Abort 3, Retry 4, Ignore 5,
// Yes 6, No 7, All 8, No to All 9, Yes to All 10; Close, Help and anything
// else 0. Esc and the close box always count as Cancel. The dialogs run
// through ExecModal (gui/rvModal.h), so tests answer them with a script.

#include "Logger.h"
#include "rvSortList.h"
#include "rvStyles.h"
#include "rvTranslator.h"
#include "rvWinUtil.h"

#include <QPixmap>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TrvStringTable;
class TStrings;

// The installation settings (the file ZRQ_Viva), filled by the start-up; the
// table exists for the whole run.
TrvStringTable* InstallIni();

// Dialog kinds.
constexpr int32_t dkVarovani = 0;
constexpr int32_t dkChyba = 1;
constexpr int32_t dkInformace = 2;
constexpr int32_t dkDotaz = 3;

// Button flags.
constexpr int32_t dbYes = 0x1;
constexpr int32_t dbNo = 0x2;
constexpr int32_t dbOK = 0x4;
constexpr int32_t dbCancel = 0x8;
constexpr int32_t dbClose = 0x10;
constexpr int32_t dbRetry = 0x20;
constexpr int32_t dbIgnore = 0x40;
constexpr int32_t dbAll = 0x80;
constexpr int32_t dbNoToAll = 0x100;
constexpr int32_t dbYesToAll = 0x200;
constexpr int32_t dbHelp = 0x400;

// Default button codes.
constexpr int32_t ddYes = 0;
constexpr int32_t ddNo = 1;
constexpr int32_t ddOK = 2;
constexpr int32_t ddCancel = 3;
constexpr int32_t ddAbort = 4;
constexpr int32_t ddRetry = 5;
constexpr int32_t ddIgnore = 6;

// Modal results.
constexpr int32_t mrNone = 0;
constexpr int32_t mrOk = 1;
constexpr int32_t mrCancel = 2;
constexpr int32_t mrAbort = 3;
constexpr int32_t mrRetry = 4;
constexpr int32_t mrIgnore = 5;
constexpr int32_t mrYes = 6;
constexpr int32_t mrNo = 7;
constexpr int32_t mrAll = 8;
constexpr int32_t mrNoToAll = 9;
constexpr int32_t mrYesToAll = 10;

class TDMApp {
 public:
  // Runs DataModuleCreate; the destructor runs DataModuleDestroy.
  TDMApp();
  ~TDMApp();
  TDMApp(const TDMApp&) = delete;
  TDMApp& operator=(const TDMApp&) = delete;

  TrvSortStringStringList ParamsList;
  TrvSortSListOfSortSSList UserParamsLists;
  TrvSortStringStringList TabulkaMap;
  TrvSortStringStringList TranslateTexts1, TranslateTexts2, TranslateTexts3;
  TrvSortStringStringList KeyTexts0, KeyTexts1, KeyTexts2, KeyTexts3;
  int32_t AppLanguage = 1;
  std::string AppLanguageText = "1";
  TrvSortStringList HelpFiles1, HelpFiles2, HelpFiles3;
  std::string UpdateDir;
  std::string UpdateInfoFile;
  std::string UpdateTitle;
  std::string RestartTitle;
  bool FirstStart = true;

  TStyler stylerApp;
  TStyler stylerMenu;
  TStyler stylerSBar;
  TFormTranslator dctSlovnik;
  std::vector<QPixmap> png16x16;
  std::vector<QPixmap> png24x24;

  void SetAppColors(int32_t scheme);
  void SetAppLocale(const std::string& language);

  int32_t Dialog_Zprava(const std::string& instruction, const std::string& content, int32_t kind,
                        int32_t buttons, int32_t defaultButton, int32_t helpContext);
  int32_t Dialog_Varovani(const std::string& instruction, const std::string& content,
                          int32_t buttons = dbOK, int32_t defaultButton = ddOK,
                          int32_t helpContext = 0);
  int32_t Dialog_Chyba(const std::string& instruction, const std::string& content,
                       int32_t buttons = dbOK, int32_t defaultButton = ddOK,
                       int32_t helpContext = 0);
  int32_t Dialog_Informace(const std::string& instruction, const std::string& content,
                           int32_t buttons = dbOK, int32_t defaultButton = ddOK,
                           int32_t helpContext = 0);
  int32_t Dialog_Dotaz(const std::string& instruction, const std::string& content,
                       int32_t buttons = dbYes | dbNo, int32_t defaultButton = ddYes,
                       int32_t helpContext = 0);

  TColor HsvToColor(int32_t hue, uint8_t saturation, uint8_t value) const;

  // The page's full path, or empty: see the search order in the source.
  std::string GetHelpFile(const std::string& table, const std::string& topic,
                          const std::string& defaultPrefix) const;
  std::string GetHelpDocument(const std::string& topic) const;
  // The help behind a dialog's Help button: the help file named after the
  // program, opened with the desktop when it exists.
  void ShowHelpContext(int32_t helpContext);

  // section "." name in the current language, then in the source texts, then the default.
  std::string GetText(const std::string& section, const std::string& name,
                      const std::string& defaultText) const;
  // The translation event of dctSlovnik: false leaves the text to the translator.
  bool TranslateText(const std::string& text, std::string& translated) const;

  bool Open_File(const std::string& fileName, const std::string& parameters);

  // A person's full name and reader display texts, derived from the person's
  // row (name=value lists: the row as stored and the row as it will be
  // stored). Writes into newList what differs from oldList; true when it
  // wrote anything, false without a list.
  bool Osoba_Test_Zmena_SnimacText(const TrvSortStringStringList* oldList,
                                   TrvSortStringStringList* newList) const;

  bool SetUserParamsList(const std::string& section, const TrvSortStringStringList* list);
  bool CopyUserParamsList(const std::string& section, TrvSortStringStringList* list);

  void DataModuleCreate();
  void DataModuleDestroy();

 private:
  void LoadUserSettings();
  void DetectUpdate();
  void WriteIconFiles();
  void LoadHelpFiles();
  bool destroyed_ = false;
};

extern TDMApp* DMApp;

#pragma once
// The application data module's state without the screen: created first at
// start-up (as the visual module TDMApp, which adds the colours, the form
// translator and the message dialogs) and kept for the whole run. It holds
// the user settings (the section [Params] and the grids' sections of the user
// settings file) in memory and writes them back at the end, unless the run
// ends for an update or after a database error; it tells a first start and a
// just-finished update, keeps the interface language and its texts, the table
// ids, finds help pages and opens files with the desktop.
//
// A settings file may hold a section twice under names that differ only in
// case ([Params] and [params], as a hand edit leaves): every copy is read,
// the first copy's value winning for a key held twice, and the section is
// written back once, so no key is lost and the next start reads what this
// one wrote.

#include "Logger.h"
#include "UGridParams.h"
#include "USplashStatus.h"
#include "UUpdate.h"
#include "rvSortList.h"
#include "rvWinUtil.h"

#include <cstdint>
#include <string>

class TrvStringTable;

// The installation settings (the file ZRQ_Viva), filled by the start-up; the
// table exists for the whole run.
TrvStringTable* InstallIni();
// Fills the installation settings from "ZRQ_Viva" in the folder and with the
// extension of AppIniFile; cleared first, left empty without the file or when
// it cannot be read (logged). Answers the file's name.
std::string LoadInstallIni();

class TDMAppData {
 public:
  // Runs DataModuleCreate; the destructor runs DataModuleDestroy.
  TDMAppData();
  virtual ~TDMAppData();
  TDMAppData(const TDMAppData&) = delete;
  TDMAppData& operator=(const TDMAppData&) = delete;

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
  // The parameters list's metadata: the settings window loads it for the
  // table PARAMETR and gives it to the parameters form.
  TGridParams ParametrParams;
  // The update check and download (its connection test is Update.wcConnect);
  // the windows give it their hooks and run its start-up check.
  TUpdateManager Update{ParamsList, UpdaterMissing, UpdateRunning, ExitForUpdate};

  bool JeNovaVerze(std::string& notes, std::string& date, std::string& version) {
    return Update.JeNovaVerze(notes, date, version);
  }
  bool IsUpdateDownloaded(std::string& notes, std::string& date, std::string& version) {
    return Update.IsUpdateDownloaded(notes, date, version);
  }
  // With the progress dialog when the windows gave one.
  bool DownloadUpdate() {
    return Update.Hooks.Download ? Update.Hooks.Download() : Update.DownloadUpdate();
  }
  void RunUpdater() { Update.RunUpdater(); }

  // The language (1..3, anything else 1), the day and month names of the
  // format settings in it, then the interface (ApplyInterfaceLanguage); the
  // language the interface took is kept as AppLocale.
  void SetAppLocale(const std::string& language);

  TColor HsvToColor(int32_t hue, uint8_t saturation, uint8_t value) const;

  // The page's full path, or empty: see the search order in the source.
  std::string GetHelpFile(const std::string& table, const std::string& topic,
                          const std::string& defaultPrefix) const;
  std::string GetHelpDocument(const std::string& topic) const;
  // The help behind a dialog's Help button: the help file named after the
  // program, opened with the desktop when it exists.
  void ShowHelpContext(int32_t helpContext);
  // The main window's help topic, logged under "ATopicID": the same help file
  // opened with the desktop when it exists. Answers the status text to show:
  // empty when it opened, "Soubor nápovědy nebyl nalezen." without the file,
  // "Chyba nápovědy" and the desktop's code when that refused it.
  std::string Help_ShowTopic(const std::string& topic);

  // section "." name in the current language, then in the source texts, then the default.
  std::string GetText(const std::string& section, const std::string& name,
                      const std::string& defaultText) const;
  // The translation of a window text: false leaves the text as it is.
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

 protected:
  // The windows' side of a language change; answers the language the
  // interface now shows. Without windows: the language itself.
  virtual int32_t ApplyInterfaceLanguage(int32_t language) { return language; }
  int32_t interfaceLanguage_ = 1;

 private:
  void LoadUserSettings();
  void DetectUpdate();
  void LoadHelpFiles();
  bool destroyed_ = false;
};

// The module of this run: the first one created, until it is freed.
extern TDMAppData* DMAppData;

/*
 * Runs the application data module in a temporary program folder and checks what it reads at
 * start-up, what it answers while it lives and what it leaves on disk. The fixture points AppDir
 * and AppIniFile into that folder; a test then writes its files there and creates a TDMAppData,
 * whose constructor reads them and whose destructor writes the settings back. Tests of the written
 * file therefore end the module's scope before they read it. The flags, format settings, desktop
 * handler and installation settings are program-wide and outlive a module, so whatever a test
 * changes there is put back for the next one.
 */
#include "UDMAppData.h"

#include "AnsiText.h"
#include "Files.h"
#include "Logger.h"
#include "StringList.h"
#include "SysDateTime.h"
#include "USplashStatus.h"
#include "rvAppInfo.h"
#include "rvParams.h"
#include "rvSysUtil.h"
#include "rvTypy.h"
#include "rvWinUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace {

// Read in binary so that the \r\n line ends the tests look for arrive unchanged. A file that
// cannot be opened gives an empty text, not an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folder is the part before the last '/', so the path must contain one. The stream is a
// temporary, closed at the end of its statement, so the file is complete before a module reads it.
void WriteAll(const std::string& path, const std::string& text) {
  ForceDirectories(path.substr(0, path.find_last_of('/')));
  std::ofstream(path, std::ios::binary) << text;
}

// Headers of the section in the text, whatever their case.
int HeaderCount(const std::string& text, const std::string& name) {
  // Whole lines are compared, so a key or value that merely contains the name is not counted, and
  // neither is a header with blanks inside the brackets such as "[ params ]".
  TStringList lines;
  lines.SetText(text);
  int count = 0;
  for (int i = 0; i < lines.Count(); ++i)
    if (AnsiSameText(lines[i], "[" + name + "]")) ++count;
  return count;
}

// A program folder of its own and a clean set of program-wide flags.
class DMAppDataTest : public ::testing::Test {
 protected:
  // Path and the code under test append names directly to AppDir, hence the '/' added to the
  // temporary folder's name. The flags are cleared here as well as in TearDown because start-up
  // itself sets some of them: without an updater file, UpdaterMissing becomes true.
  void SetUp() override {
    savedDir_ = AppDir;
    savedIni_ = AppIniFile;
    folder_ = CreateTempFolder(std::string(), "dmappdata");
    AppDir = folder_ + "/";
    AppIniFile = AppDir + "Ini/PelmarViva.ini";
    UpdaterMissing = JustUpdated = UpdateRunning = ExitForUpdate = DBError = false;
  }
  // InstallIni is one table for the whole run, so it is emptied here or the next test would find
  // this one's values. The folder is removed by folder_, as AppDir already points back to the real
  // one by then.
  void TearDown() override {
    AppDir = savedDir_;
    AppIniFile = savedIni_;
    DBError = ExitForUpdate = JustUpdated = false;
    InstallIni()->Clear();
    RemoveFolderTree(folder_);
  }
  std::string Path(const std::string& relative) const { return AppDir + relative; }

  std::string folder_, savedDir_, savedIni_;
};

// What the start-up reports, as the splash would show it.
class TRecordedStatus : public TSplashStatus {
 public:
  // Takes over as the registered status and remembers the one before it, which the destructor
  // registers again. It has to be created before the module whose start-up messages it is to
  // catch.
  TRecordedStatus() : previous_(RegisterSplashStatus(this)) {}
  ~TRecordedStatus() override { RegisterSplashStatus(previous_); }
  // One report becomes one line of percent, blank and text: ShowStatus("x", 1, 0) would be kept as
  // "1 x". The remaining two arguments are not recorded.
  void ShowStatus(const std::string& text, int32_t percent, int32_t, const std::string&) override {
    lines.push_back(std::to_string(percent) + " " + text);
  }
  void ShowImages(const std::string& first, const std::string& second) override {
    lines.push_back(first + " " + second);
  }
  std::vector<std::string> lines;

 private:
  TSplashStatus* previous_;
};

}  // namespace

// The folder is empty, so there is neither a settings file, which makes it a first start, nor an
// updater. The inner block frees the module before the check that DMAppData is null again.
TEST_F(DMAppDataTest, FirstStartWithDefaultsReportsToTheRegisteredStatus) {
  TRecordedStatus status;
  {
    TDMAppData app;
    EXPECT_EQ(DMAppData, &app);
    EXPECT_TRUE(app.FirstStart);
    EXPECT_TRUE(UpdaterMissing);
    EXPECT_EQ(app.ParamsList.ValueOf("AppLocale"), "1");
    EXPECT_EQ(app.ParamsList.ValueOf("NoAutoUpdate"), "0");
    EXPECT_EQ(app.UpdateDir, AppDir + "Update");
    EXPECT_EQ(app.UpdateInfoFile, AppDir + "Update/WhatsNew.txt");
    EXPECT_EQ(app.RestartTitle, "<BR><P align=\"center\">Restartov\xe1n\xed ...</P>");
  }
  EXPECT_EQ(DMAppData, nullptr);
  EXPECT_EQ(status.lines,
            std::vector<std::string>{"10 Na\xe8\xedt\xe1m posledn\xed konfiguraci aplikace ..."});
  // Nothing registered: the reports go nowhere.
  UnregisterSplashStatus(&status);
  // With the recorder unregistered both calls must return without a receiver, and the recorder
  // must still hold just the one line from start-up.
  ShowSplashStatus("x", 1, 0);
  SplashImagesConfig();
  EXPECT_EQ(status.lines.size(), 1u);
}

TEST_F(DMAppDataTest, SettingsAreReadAndWrittenBack) {
  // Three cases in one file: a value to keep, a blank AppLocale that must fall back to "1", and a
  // second [Params] header written with blanks and in lower case, which must join the first
  // instead of becoming a list of its own.
  WriteAll(AppIniFile,
           "[Params]\r\nAppColors=3\r\nAppLocale= \r\n[Grid_OSOBA]\r\nZS=PRIJMENI;JMENO\r\n"
           "[ params ]\r\nX=1\r\n");
  WriteAll(Path("ZRQ_Upd.exe"), "");
  {
    TDMAppData app;
    EXPECT_FALSE(app.FirstStart);
    EXPECT_FALSE(UpdaterMissing);
    EXPECT_EQ(app.ParamsList.ValueOf("AppColors"), "3");
    // Blank after trimming: the default language.
    EXPECT_EQ(app.ParamsList.ValueOf("AppLocale"), "1");
    ASSERT_NE(app.UserParamsLists.FindList("Grid_OSOBA"), nullptr);
    EXPECT_EQ(app.UserParamsLists.FindList("Grid_OSOBA")->ValueOf("ZS"), "PRIJMENI;JMENO");
    // "[ params ]" is the same section name once trimmed.
    EXPECT_EQ(app.UserParamsLists.FindList(" params "), nullptr);

    TrvSortStringStringList columns;
    columns.SetValues("SS", "PRIJMENI=140");
    EXPECT_TRUE(app.SetUserParamsList("Grid_KARTA", &columns));
    TrvSortStringStringList copy;
    EXPECT_TRUE(app.CopyUserParamsList("Grid_KARTA", &copy));
    EXPECT_EQ(copy.ValueOf("SS"), "PRIJMENI=140");
    // A section that is not there answers false and leaves the caller's list untouched, so the
    // value copied just before must still be in it.
    EXPECT_FALSE(app.CopyUserParamsList("Grid_NONE", &copy));
    EXPECT_EQ(copy.ValueOf("SS"), "PRIJMENI=140");
    app.ParamsList.SetValues("AppColors", "7");
  }
  const std::string text = ReadAll(AppIniFile);
  EXPECT_NE(text.find("AppColors=7"), std::string::npos) << text;
  // The value itself contains '=': the line SS=PRIJMENI=140 is the key SS with the value
  // PRIJMENI=140, so reading has to split at the first '=' alone.
  EXPECT_NE(text.find("[Grid_KARTA]\r\nSS=PRIJMENI=140"), std::string::npos) << text;
  EXPECT_NE(text.find("ZS=PRIJMENI;JMENO"), std::string::npos) << text;
}

// A hand edit leaves a section twice: every key of both copies is kept, the
// first copy's value wins, and the file settles on one copy that every later
// start reads back unchanged.
TEST_F(DMAppDataTest, ASectionHeldTwiceIsMergedAndWrittenOnce) {
  // AppColors is 3 in the first copy and 9 in the second, so 3 must win, while OnlyFirst and
  // OnlySecond must both survive. The grid section repeats the case with ZS in both copies and SS
  // in the second alone.
  WriteAll(AppIniFile,
           "[Params]\r\nAppColors=3\r\nOnlyFirst=1\r\n"
           "[Grid_OSOBA]\r\nZS=PRIJMENI\r\n"
           "[params]\r\nAppColors=9\r\nOnlySecond=2\r\n"
           "[grid_osoba]\r\nZS=JMENO\r\nSS=JMENO=80\r\n"
           "[Jine]\r\nA=1\r\n");
  // The first pass reads the hand-edited file; the second and third read what the pass before
  // wrote when its module was freed at the end of the loop body. The key New, added in pass 1,
  // proves that written values come back.
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    TDMAppData app;
    EXPECT_EQ(app.ParamsList.ValueOf("AppColors"), "3");
    EXPECT_EQ(app.ParamsList.ValueOf("OnlyFirst"), "1");
    EXPECT_EQ(app.ParamsList.ValueOf("OnlySecond"), "2");
    const TrvSortStringStringList* grid = app.UserParamsLists.FindList("Grid_OSOBA");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->ValueOf("ZS"), "PRIJMENI");
    EXPECT_EQ(grid->ValueOf("SS"), "JMENO=80");
    EXPECT_EQ(app.UserParamsLists.FindList("Jine")->ValueOf("A"), "1");
    // What this run adds is there at the next.
    if (start == 1)
      app.ParamsList.SetValues("New", "x");
    else
      EXPECT_EQ(app.ParamsList.ValueOf("New"), "x");
  }
  const std::string text = ReadAll(AppIniFile);
  EXPECT_EQ(HeaderCount(text, "Params"), 1) << text;
  EXPECT_EQ(HeaderCount(text, "Grid_OSOBA"), 1) << text;
  EXPECT_EQ(HeaderCount(text, "Jine"), 1) << text;
}

TEST_F(DMAppDataTest, NothingIsWrittenAfterADatabaseErrorOrForAnUpdate) {
  const std::string original = "[Params]\r\nAppColors=3\r\n";
  // The flag is raised while the module still exists, because the decision not to write falls in
  // its destructor. After the block the file must match the original byte for byte, and the flag
  // is lowered so the second flag is tested by itself.
  for (bool* flag : {&DBError, &ExitForUpdate}) {
    WriteAll(AppIniFile, original);
    {
      TDMAppData app;
      app.ParamsList.SetValues("AppColors", "9");
      app.ParamsList.SetValues("New", "x");
      *flag = true;
    }
    EXPECT_EQ(ReadAll(AppIniFile), original);
    *flag = false;
  }
}

TEST_F(DMAppDataTest, WhatsNewOfAnotherVersionIsDeletedWithoutJustUpdated) {
  // The version differs from the running program's, so the notes are leftovers: they and files.inf
  // go, nothing is filed under Doc/Updates and no update date is recorded.
  WriteAll(Path("WhatsNew.txt"), "Version=0.9.1.0\r\nText=old\r\n");
  WriteAll(Path("files.inf"), "x");
  TDMAppData app;
  EXPECT_FALSE(JustUpdated);
  EXPECT_FALSE(FileExists(Path("WhatsNew.txt")));
  EXPECT_FALSE(FileExists(Path("files.inf")));
  EXPECT_FALSE(DirectoryExists(Path("Doc/Updates")));
  EXPECT_EQ(app.ParamsList.ValueOf("LastAutoUpdate"), "");
}

TEST_F(DMAppDataTest, WhatsNewOfThisVersionMarksTheUpdate) {
  ASSERT_FALSE(AppVersion.empty());
  // The blanks around the version check that it is trimmed before it is compared with AppVersion.
  // On a match the notes leave the program folder and are found under Doc/Updates, named after the
  // version.
  WriteAll(Path("WhatsNew.txt"), "Version= " + AppVersion + " \r\nText=new\r\n");
  TDMAppData app;
  EXPECT_TRUE(JustUpdated);
  EXPECT_FALSE(FileExists(Path("WhatsNew.txt")));
  EXPECT_TRUE(FileExists(Path("Doc/Updates/" + AppVersion + ".txt")));
  // The date is kept as a whole day number: a Now() of 45000.75, that is 18:00 of day 45000, is
  // stored as "45000".
  EXPECT_EQ(app.ParamsList.ValueOf("LastAutoUpdate"),
            std::to_string(static_cast<int64_t>(std::floor(Now()))));
}

TEST_F(DMAppDataTest, LanguagesSwitchTextsAndNames) {
  // SetAppLocale writes day and month names into the program-wide format settings, so they are
  // saved first and restored on the last line.
  const TFormatSettings saved = *FormatSettings();
  TDMAppData app;
  // Keys are section, dot, name. List 0 holds the source texts and list 2 those of language 2.
  // They are filled before the switch because SetAppLocale takes the day and month names from them
  // at that moment.
  app.KeyTexts0.SetValues("SysConst.SLongDayNameMon", "pond\xecl\xed");
  app.KeyTexts2.SetValues("SysConst.SLongDayNameMon", "pondelok");
  app.KeyTexts2.SetValues("SysConst.SLongMonthNameJan", "janu\xe1r");
  app.TranslateTexts2.SetValues("Osoby", "Osoby SK");

  // Outside 1 to 3 the language becomes 1, and that corrected value, not the "4" passed in, is
  // what the settings keep.
  app.SetAppLocale("4");
  EXPECT_EQ(app.AppLanguage, 1);
  EXPECT_EQ(app.AppLanguageText, "1");
  EXPECT_EQ(app.ParamsList.ValueOf("AppLocale"), "1");

  app.SetAppLocale("2");
  EXPECT_EQ(app.AppLanguage, 2);
  EXPECT_EQ(app.ParamsList.ValueOf("AppLocale"), "2");
  EXPECT_EQ(FormatSettings()->LongDayNames[1], "pondelok");  // Monday; Sunday is 0
  EXPECT_EQ(FormatSettings()->LongMonthNames[0], "janu\xe1r");
  // Without a translation: the source text, then the default.
  EXPECT_EQ(app.GetText("SysConst", "SLongDayNameMon", "x"), "pondelok");
  // Language 3 has no entry for Monday here, so the source text from KeyTexts0 comes back; a name
  // missing there too gives the caller's default.
  app.SetAppLocale("3");
  EXPECT_EQ(app.GetText("SysConst", "SLongDayNameMon", "x"), "pond\xecl\xed");
  EXPECT_EQ(app.GetText("SysConst", "Missing", "x"), "x");

  std::string out;
  app.SetAppLocale("2");
  EXPECT_TRUE(app.TranslateText("Osoby", out));
  EXPECT_EQ(out, "Osoby SK");
  // A text without a translation still answers true and hands back the text itself. False is the
  // answer for the separators and the words True and False, which must stay as they are.
  EXPECT_TRUE(app.TranslateText("Karty", out));
  EXPECT_EQ(out, "Karty");
  for (const char* kept : {"-", "...", "True", "False"}) EXPECT_FALSE(app.TranslateText(kept, out));
  SetFormatSettings(saved);
}

TEST_F(DMAppDataTest, HelpFilesFallBackToTheFirstLanguage) {
  WriteAll(Path("Doc/1/seznam_help.htm"), "x");
  WriteAll(Path("Doc/1/Index.htm"), "x");
  WriteAll(Path("Doc/2/KARTA_help.htm"), "x");
  const TFormatSettings saved = *FormatSettings();
  TDMAppData app;
  app.SetAppLocale("2");
  // In language 2 there is no page for OSOBA in either folder, so the default prefix leads to
  // seznam_help.htm of language 1. KARTA has its own page in folder 2 and gets it.
  EXPECT_EQ(app.GetHelpFile("OSOBA", "help", "seznam"), AppDir + "Doc/1/seznam_help.htm");
  EXPECT_EQ(app.GetHelpFile("KARTA", "help", "seznam"), AppDir + "Doc/2/KARTA_help.htm");
  EXPECT_EQ(app.GetHelpFile("", "help", "seznam"), AppDir + "Doc/1/seznam_help.htm");
  // Found ignoring case, answered as the folder spells it.
  EXPECT_EQ(app.GetHelpDocument("index"), AppDir + "Doc/1/Index.htm");
  EXPECT_EQ(app.GetHelpDocument("history"), "");
  app.SetAppLocale("1");
  // Back in language 1 the page in Doc/2 no longer counts, as the fallback goes to language 1 and
  // not to other languages, so KARTA gets the general page.
  EXPECT_EQ(app.GetHelpFile("KARTA", "help", "seznam"), AppDir + "Doc/1/seznam_help.htm");
  SetFormatSettings(saved);
}

TEST_F(DMAppDataTest, HelpContextAndFilesOpenWithTheDesktop) {
  std::vector<std::string> files;
  // The handler stands in for the desktop and answers 0 for success. It refers to the local list,
  // so the previous handler has to be put back before the test returns.
  TShellExecuteHandler previous =
      SetShellExecuteHandler([&](const std::string& file, const std::string&, int32_t) {
        files.push_back(file);
        return 0;
      });
  TDMAppData app;
  app.ShowHelpContext(12);
  EXPECT_TRUE(files.empty());  // no help file yet
  // Written after the module was created: the help file is looked for at the moment of the call,
  // not at start-up.
  WriteAll(Path(AppName + ".chm"), "x");
  app.ShowHelpContext(12);
  EXPECT_EQ(files, std::vector<std::string>{AppDir + AppName + ".chm"});
  EXPECT_TRUE(app.Open_File("/x/a.pdf", ""));
  EXPECT_FALSE(app.Open_File("", ""));
  // The empty name was opened last, so finding a.pdf at the end also shows that the empty name did
  // not reach the desktop.
  EXPECT_EQ(files.back(), "/x/a.pdf");
  // Green with little saturation: the full channel is 250 (FA), the other two are 250 * (255 - 50)
  // / 255 = 200.98, rounded to 201 (C9).
  EXPECT_EQ(app.HsvToColor(120, 50, 250), 0xC9FAC9u);
  SetShellExecuteHandler(std::move(previous));
}

TEST_F(DMAppDataTest, TheMainWindowsHelpTopicIsLoggedAndOpensTheHelpFile) {
  std::vector<std::string> files;
  int32_t answer = 0;
  TShellExecuteHandler previous =
      SetShellExecuteHandler([&](const std::string& file, const std::string&, int32_t) {
        files.push_back(file);
        return answer;
      });
  TDMAppData app;
  // Cleared after the module's own start-up entries, so what is found below comes from the call.
  TLogger::ClearEntries();
  // The literal is split because a hex escape takes every hex digit that follows: the d of the
  // rest of the word would become part of \xec.
  EXPECT_EQ(app.Help_ShowTopic("torvane_vitejte"),
            "Soubor n\xe1pov\xec"
            "dy nebyl nalezen.");
  EXPECT_TRUE(files.empty());
  const std::vector<TLogEntry> entries = TLogger::Entries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const TLogEntry& e) {
    return e.Text == "ATopicID = torvane_vitejte";
  }));
  WriteAll(Path(AppName + ".chm"), "x");
  EXPECT_EQ(app.Help_ShowTopic("torvane_vitejte"), "");
  EXPECT_EQ(files, std::vector<std::string>{AppDir + AppName + ".chm"});
  // The handler sees this change through its reference. Any answer other than 0 is a refusal, and
  // its number ends the status text.
  answer = 2;
  EXPECT_EQ(app.Help_ShowTopic("torvane_vitejte"),
            "Chyba n\xe1pov\xec"
            "dy 2");
  SetShellExecuteHandler(std::move(previous));
}

// The installation settings sit beside the user settings under the name
// ZRQ_Viva; the start-up loads them before the data modules read them.
TEST_F(DMAppDataTest, InstallationSettingsComeFromZRQViva) {
  // A stale value is planted so that loading without a file must visibly empty the table instead
  // of leaving the old content.
  InstallIni()->LoadFromIniText("[Params]\r\nDB_Torvane=stale\r\n");
  EXPECT_EQ(LoadInstallIni(), AppDir + "Ini/ZRQ_Viva.ini");
  EXPECT_EQ(InstallIni()->GetIniValue("Params", "DB_Torvane"), "");  // no file: empty

  WriteAll(Path("Ini/ZRQ_Viva.ini"),
           "[Params]\r\nDB_Torvane=D:\\Data\\Torvane.adb\r\nLogLevel=5\r\n");
  // The user settings in the same folder hold the same key with another value; "user" must not
  // show up in the installation settings.
  WriteAll(Path("Ini/PelmarViva.ini"), "[Params]\r\nDB_Torvane=user\r\n");
  LoadInstallIni();
  EXPECT_EQ(InstallIni()->GetIniValue("Params", "DB_Torvane"), "D:\\Data\\Torvane.adb");
  EXPECT_EQ(InstallIni()->GetIniValue("Params", "LogLevel"), "5");

  // The name follows the user settings file's folder and extension.
  AppIniFile = AppDir + "PelmarViva.cfg";
  // The folder and extension now come from AppDir and .cfg. DB_Torvane of the file loaded before
  // must be gone afterwards, since a load replaces the table and does not add to it.
  WriteAll(Path("ZRQ_Viva.cfg"), "[Params]\r\nDB_Dalvorin=elsewhere\r\n");
  EXPECT_EQ(LoadInstallIni(), AppDir + "ZRQ_Viva.cfg");
  EXPECT_EQ(InstallIni()->GetIniValue("Params", "DB_Dalvorin"), "elsewhere");
  EXPECT_EQ(InstallIni()->GetIniValue("Params", "DB_Torvane"), "");
}

// Full name and reader display texts, from the person's row.
TEST_F(DMAppDataTest, ReaderDisplayTexts) {
  const TFormatSettings saved = *FormatSettings();
  TDMAppData app;
  // Builds a complete row and then lays the case's changes over it, so a case names just the
  // columns that matter to it.
  auto person = [](std::initializer_list<std::pair<const char*, const char*>> changes) {
    TrvSortStringStringList row;
    row.SetValues("PRIJMENI", "Nov\xe1k");
    row.SetValues("JMENO", "Jan");
    row.SetValues("TITUL_PRED", "Ing.");
    row.SetValues("OS_CISLO", "12");
    row.SetValues("DOCHAZKA", "A");
    row.SetValues("JE_AKTIVNI", "A");
    row.SetValues("SALDO", "-75");
    row.SetValues("SALDO_DATUM", "9. 12. 2010");
    for (const auto& [key, value] : changes) row.SetValues(key, value);
    return row;
  };
  struct Case {
    const char* what;
    // As part of the array's own braces the listed pairs live as long as cases. A Case copied
    // somewhere that outlives the array would point at pairs that are gone.
    std::initializer_list<std::pair<const char*, const char*>> changes;
    const char* column;
    const char* expected;
  };
  // A balance of -75 is shown as hours and minutes, -1:15. An unknown token loses its percent
  // signs and keeps its name. Each line is cut at 20 characters, and so is each info part before
  // joining: "12" plus the first 20 letters, up to t.
  const Case cases[] = {
      {"surname first", {}, "PLNE_JMENO", "Nov\xe1k Jan Ing."},
      {"default line 1", {}, "SNIMAC_TEXT1", "Jan Nov\xe1k"},
      {"default line 2", {}, "SNIMAC_TEXT2", "Saldo:-1:15"},
      {"default line 3", {}, "SNIMAC_TEXT3", "Datum:9.12.2010"},
      {"default line 4", {}, "SNIMAC_TEXT4", ""},
      {"no info template", {}, "SNIMAC_TEXT_INFO", ""},
      {"no attendance, no balance", {{"DOCHAZKA", "N"}}, "SNIMAC_TEXT2", ""},
      {"no attendance, no date", {{"DOCHAZKA", "N"}}, "SNIMAC_TEXT3", ""},
      {"inactive, no balance", {{"JE_AKTIVNI", "n"}}, "SNIMAC_TEXT2", ""},
      {"template tokens",
       {{"DEFINICE_TEXT1", "%PRIJMENI% %OS_CISLO%"}},
       "SNIMAC_TEXT1",
       "Nov\xe1k 12"},
      {"template without %", {{"DEFINICE_TEXT2", "Dobry den"}}, "SNIMAC_TEXT2", "Dobry den"},
      {"unknown token kept", {{"DEFINICE_TEXT3", "%NEZNAMY%!"}}, "SNIMAC_TEXT3", "NEZNAMY!"},
      {"balance token", {{"DEFINICE_TEXT4", "S %saldo%"}}, "SNIMAC_TEXT4", "S -1:15"},
      {"balance token hidden",
       {{"DEFINICE_TEXT4", "S %SALDO%"}, {"DOCHAZKA", "N"}},
       "SNIMAC_TEXT4",
       "S "},
      {"cut at 20",
       {{"DEFINICE_TEXT1", "1234567890123456789012345"}},
       "SNIMAC_TEXT1",
       "12345678901234567890"},
      {"info parts cut and joined",
       {{"DEFINICE_INFO1", "%OS_CISLO%"}, {"DEFINICE_INFO2", "abcdefghijklmnopqrstuvwxyz"}},
       "SNIMAC_TEXT_INFO",
       "12abcdefghijklmnopqrst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TrvSortStringStringList old = person(c.changes);
    TrvSortStringStringList updated;
    updated.Assign(old);
    EXPECT_TRUE(app.Osoba_Test_Zmena_SnimacText(&old, &updated));
    EXPECT_EQ(updated.ValueOf(c.column), c.expected);

    // The derived values are then stored: a second round finds nothing to change.
    TrvSortStringStringList again;
    // The result serves as both the stored and the new row. A true here would mean that saving an
    // unchanged person rewrites the row every time.
    again.Assign(updated);
    EXPECT_FALSE(app.Osoba_Test_Zmena_SnimacText(&updated, &again));
    EXPECT_EQ(again.GetText(), updated.GetText());
  }

  TrvSortStringStringList row = person({});
  EXPECT_FALSE(app.Osoba_Test_Zmena_SnimacText(nullptr, &row));
  EXPECT_FALSE(app.Osoba_Test_Zmena_SnimacText(&row, nullptr));
  EXPECT_EQ(row.ValueOf("PLNE_JMENO"), "");

  // The two fixed words follow the interface language.
  app.TranslateTexts3.SetValues("Saldo", "Balance");
  app.SetAppLocale("3");
  const TrvSortStringStringList old = person({});
  TrvSortStringStringList updated;
  updated.Assign(old);
  app.Osoba_Test_Zmena_SnimacText(&old, &updated);
  EXPECT_EQ(updated.ValueOf("SNIMAC_TEXT2"), "Balance:-1:15");
  EXPECT_EQ(updated.ValueOf("SNIMAC_TEXT3"), "Datum:9.12.2010");
  SetFormatSettings(saved);
}

/*
 * Exercises the application module TDMApp against real files in a throwaway program folder. The
 * fixture points the program-wide paths there and clears the program-wide flags; a test then lays
 * out its files and constructs TDMApp itself, because the constructor already reads the settings
 * and looks for a finished update. Settings are written back by the destructor, so tests of saving
 * close the module's scope before reading the file. Dialogs and desktop calls are answered by a
 * script and a recorder, which must exist before the call under test. Accented module texts are
 * given as Windows-1250 bytes, while dialog captions are compared as Unicode.
 */
#include "UDMApp.h"

#include "AnsiText.h"
#include "Files.h"
#include "StringList.h"
#include "SysDateTime.h"
#include "USplash.h"
#include "rvAppInfo.h"
#include "rvModal.h"
#include "rvParams.h"
#include "rvSysUtil.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, since an output stream does not create them; the path must
// therefore contain a '/'. The stream is a temporary, so the text is flushed and the file closed
// when the statement ends, before a module can read it.
void WriteAll(const std::string& path, const std::string& text) {
  QDir().mkpath(QString::fromStdString(path.substr(0, path.find_last_of('/'))));
  std::ofstream(path, std::ios::binary) << text;
}

// A program folder of its own and a clean set of program-wide flags.
class DMAppTest : public ::testing::Test {
 protected:
  // The old paths must be saved before they are overwritten. The flags are program-wide and
  // survive from test to test, so a leftover DBError, for example, would stop the next module from
  // saving its settings.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    savedDir_ = AppDir;
    savedIni_ = AppIniFile;
    AppDir = dir_.path().toStdString() + "/";
    AppIniFile = AppDir + "Ini/PelmarViva.ini";
    UpdaterMissing = JustUpdated = UpdateRunning = ExitForUpdate = DBError = false;
  }
  // A module local to the test body is already destroyed here, so its write-back has gone to the
  // temporary folder and not to the restored path.
  void TearDown() override {
    AppDir = savedDir_;
    AppIniFile = savedIni_;
    DBError = ExitForUpdate = JustUpdated = false;
  }
  std::string Path(const std::string& relative) const { return AppDir + relative; }

  QTemporaryDir dir_;
  std::string savedDir_, savedIni_;
};

TEST_F(DMAppTest, FirstStartWithDefaults) {
  TDMApp app;
  EXPECT_TRUE(app.FirstStart);
  EXPECT_TRUE(UpdaterMissing);
  EXPECT_EQ(app.ParamsList.ValueOf("AppLocale"), "1");
  EXPECT_EQ(app.ParamsList.ValueOf("NoAutoUpdate"), "0");
  EXPECT_EQ(app.UpdateDir, AppDir + "Update");
  EXPECT_EQ(app.UpdateInfoFile, AppDir + "Update/WhatsNew.txt");
  EXPECT_EQ(app.RestartTitle, "<BR><P align=\"center\">Restartov\xe1n\xed ...</P>");
  EXPECT_TRUE(DirectoryExists(Path("Doc/png")));
}

TEST_F(DMAppTest, SettingsAreReadAndWrittenBack) {
  // The sample holds two traps: an AppLocale made of a single blank, and a second spelling of the
  // section Params that differs in case and inner blanks.
  WriteAll(AppIniFile,
           "[Params]\r\nAppColors=3\r\nAppLocale= \r\n[Grid_OSOBA]\r\nZS=PRIJMENI;JMENO\r\n"
           "[ params ]\r\nX=1\r\n");
  // An empty file is enough: the presence of the updater is what clears UpdaterMissing.
  WriteAll(Path("ZRQ_Upd.exe"), "");
  {
    TDMApp app;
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
    EXPECT_FALSE(app.CopyUserParamsList("Grid_NONE", &copy));
    // A failed copy leaves the target list as it was, so a caller keeps its earlier values when
    // the section does not exist.
    EXPECT_EQ(copy.ValueOf("SS"), "PRIJMENI=140");
    app.ParamsList.SetValues("AppColors", "7");
  }
  // Read after the inner scope has ended, because the destructor does the saving. The file must
  // show the changed value, the newly added section and the grid section that was loaded but never
  // touched.
  const std::string text = ReadAll(AppIniFile);
  EXPECT_NE(text.find("AppColors=7"), std::string::npos) << text;
  EXPECT_NE(text.find("[Grid_KARTA]\r\nSS=PRIJMENI=140"), std::string::npos) << text;
  EXPECT_NE(text.find("ZS=PRIJMENI;JMENO"), std::string::npos) << text;
}

TEST_F(DMAppTest, NothingIsWrittenAfterADatabaseErrorOrForAnUpdate) {
  const std::string original = "[Params]\r\nAppColors=3\r\n";
  // Each flag is tested alone. It is raised after construction, so the settings are loaded
  // normally and the destructor alone has to notice it; it is lowered again after the check so
  // that the second round does not pass because of the first flag.
  for (bool* flag : {&DBError, &ExitForUpdate}) {
    WriteAll(AppIniFile, original);
    {
      TDMApp app;
      app.ParamsList.SetValues("AppColors", "9");
      app.ParamsList.SetValues("New", "x");
      *flag = true;
    }
    EXPECT_EQ(ReadAll(AppIniFile), original);
    *flag = false;
  }
}

// A WhatsNew.txt whose version differs from AppVersion is removed along with files.inf, but leaves
// no trace of an update: no flag, no archived copy and no update date.
TEST_F(DMAppTest, WhatsNewOfAnotherVersionIsDeletedWithoutJustUpdated) {
  WriteAll(Path("WhatsNew.txt"), "Version=0.9.1.0\r\nText=old\r\n");
  WriteAll(Path("files.inf"), "x");
  TDMApp app;
  EXPECT_FALSE(JustUpdated);
  EXPECT_FALSE(FileExists(Path("WhatsNew.txt")));
  EXPECT_FALSE(FileExists(Path("files.inf")));
  EXPECT_FALSE(DirectoryExists(Path("Doc/Updates")));
  EXPECT_EQ(app.ParamsList.ValueOf("LastAutoUpdate"), "");
}

TEST_F(DMAppTest, WhatsNewOfThisVersionMarksTheUpdate) {
  ASSERT_FALSE(AppVersion.empty());
  // The blanks around the version check that it is trimmed before the comparison. On a match the
  // text is kept as Doc/Updates/<version>.txt and the original disappears, so the next start does
  // not report the same update again.
  WriteAll(Path("WhatsNew.txt"), "Version= " + AppVersion + " \r\nText=new\r\n");
  TDMApp app;
  EXPECT_TRUE(JustUpdated);
  EXPECT_FALSE(FileExists(Path("WhatsNew.txt")));
  EXPECT_TRUE(FileExists(Path("Doc/Updates/" + AppVersion + ".txt")));
  // The date is stored as a whole day number: a Now() of 45000.75 is stored as "45000".
  EXPECT_EQ(app.ParamsList.ValueOf("LastAutoUpdate"),
            std::to_string(static_cast<int64_t>(std::floor(Now()))));
}

TEST_F(DMAppTest, ColourSchemes) {
  TDMApp app;
  // A scheme number that is not accepted falls back to 5, and the corrected number is what gets
  // stored, not the bad one.
  for (int32_t bad : {0, 12, -1}) {
    app.SetAppColors(bad);
    EXPECT_EQ(app.ParamsList.ValueOf("AppColors"), "5") << bad;
    EXPECT_EQ(app.stylerApp.Style(), TStyleKind::Office2007Luna);
  }
  // A missing key reads as 0.
  app.SetAppColors(StrToIntSafe(app.ParamsList.ValueOf("NoSuchKey")));
  EXPECT_EQ(app.ParamsList.ValueOf("AppColors"), "5");
  // The three stylers need not share a style: scheme 2 gives the menu OfficeXP while the other two
  // get Office2003Classic.
  app.SetAppColors(2);
  EXPECT_EQ(app.ParamsList.ValueOf("AppColors"), "2");
  EXPECT_EQ(app.stylerApp.Style(), TStyleKind::Office2003Classic);
  EXPECT_EQ(app.stylerMenu.Style(), TStyleKind::OfficeXP);
  EXPECT_EQ(app.stylerSBar.Style(), TStyleKind::Office2003Classic);
  app.SetAppColors(10);
  EXPECT_EQ(app.stylerMenu.Style(), TStyleKind::Office2007Luna);
  EXPECT_EQ(app.stylerSBar.Style(), TStyleKind::Windows7);
}

TEST_F(DMAppTest, LanguagesSwitchTextsAndNames) {
  // SetAppLocale changes the day and month names in the process-wide format settings, so they are
  // saved here and put back at the end; otherwise later tests would format with Slovak names.
  const TFormatSettings saved = *FormatSettings();
  TDMApp app;
  // KeyTexts0 holds the source texts and KeyTexts2 those of language 2, both keyed as section "."
  // name.
  app.KeyTexts0.SetValues("SysConst.SLongDayNameMon", "pond\xecl\xed");
  app.KeyTexts2.SetValues("SysConst.SLongDayNameMon", "pondelok");
  app.KeyTexts2.SetValues("SysConst.SLongMonthNameJan", "janu\xe1r");
  app.TranslateTexts2.SetValues("Osoby", "Osoby SK");

  app.SetAppLocale("4");
  EXPECT_EQ(app.AppLanguage, 1);
  EXPECT_EQ(app.AppLanguageText, "1");
  EXPECT_EQ(app.ParamsList.ValueOf("AppLocale"), "1");

  app.SetAppLocale("2");
  EXPECT_EQ(app.AppLanguage, 2);
  EXPECT_EQ(app.ParamsList.ValueOf("AppLocale"), "2");
  EXPECT_TRUE(app.dctSlovnik.Enabled());
  EXPECT_EQ(FormatSettings()->LongDayNames[1], "pondelok");  // Monday; Sunday is 0
  EXPECT_EQ(FormatSettings()->LongMonthNames[0], "janu\xe1r");
  // Without a translation: the source text, then the default.
  EXPECT_EQ(app.GetText("SysConst", "SLongDayNameMon", "x"), "pondelok");
  // Language 3 has no entry for this key, so GetText falls back to KeyTexts0; a key absent there
  // too gives the caller's default.
  app.SetAppLocale("3");
  EXPECT_EQ(app.GetText("SysConst", "SLongDayNameMon", "x"), "pond\xecl\xed");
  EXPECT_EQ(app.GetText("SysConst", "Missing", "x"), "x");

  std::string out;
  app.SetAppLocale("2");
  EXPECT_TRUE(app.TranslateText("Osoby", out));
  EXPECT_EQ(out, "Osoby SK");
  // A text without a translation still answers true and comes back unchanged; the fixed texts
  // below answer false, which leaves them to the translator.
  EXPECT_TRUE(app.TranslateText("Karty", out));
  EXPECT_EQ(out, "Karty");
  for (const char* kept : {"-", "...", "True", "False"}) EXPECT_FALSE(app.TranslateText(kept, out));
  SetFormatSettings(saved);
}

TEST_F(DMAppTest, HelpFilesFallBackToTheFirstLanguage) {
  WriteAll(Path("Doc/1/seznam_help.htm"), "x");
  WriteAll(Path("Doc/1/Index.htm"), "x");
  WriteAll(Path("Doc/2/KARTA_help.htm"), "x");
  TDMApp app;
  app.SetAppLocale("2");
  // Neither language has a page for OSOBA and language 2 has no seznam page, so the search ends at
  // the default prefix in Doc/1.
  EXPECT_EQ(app.GetHelpFile("OSOBA", "help", "seznam"), AppDir + "Doc/1/seznam_help.htm");
  EXPECT_EQ(app.GetHelpFile("KARTA", "help", "seznam"), AppDir + "Doc/2/KARTA_help.htm");
  EXPECT_EQ(app.GetHelpFile("", "help", "seznam"), AppDir + "Doc/1/seznam_help.htm");
  // Found ignoring case, answered as the folder spells it.
  EXPECT_EQ(app.GetHelpDocument("index"), AppDir + "Doc/1/Index.htm");
  EXPECT_EQ(app.GetHelpDocument("history"), "");
  app.SetAppLocale("1");
  // The fallback runs towards language 1 and not away from it: the KARTA page exists in Doc/2
  // alone, so language 1 gets its own default page.
  EXPECT_EQ(app.GetHelpFile("KARTA", "help", "seznam"), AppDir + "Doc/1/seznam_help.htm");
}

// Replaces the program-wide shell handler for its lifetime and records the file names instead of
// opening anything. The handler captures this, so the object must stay where it was built; the
// destructor puts the previous handler back. Its result 0 counts as success for Open_File.
class ShellRecorder {
 public:
  ShellRecorder() {
    previous_ =
        SetShellExecuteHandler([this](const std::string& file, const std::string&, int32_t) {
          files.push_back(file);
          return 0;
        });
  }
  ~ShellRecorder() { SetShellExecuteHandler(std::move(previous_)); }
  std::vector<std::string> files;

 private:
  TShellExecuteHandler previous_;
};

TEST_F(DMAppTest, MessageDialogs) {
  TDMApp app;
  // Answers are queued in advance and used up in order, one per dialog, so the order of the script
  // lines must match the order of the calls below.
  TScriptedDialogs dialogs;
  // Dotaz with Yes + No, default Yes.
  dialogs.ClickButton("Ano");
  dialogs.ClickButton("Ne");
  dialogs.PressKey(Qt::Key_Escape);
  dialogs.PressKey(Qt::Key_Return);
  EXPECT_EQ(app.Dialog_Dotaz("Smazat?", "Opravdu", 3, 0, 0), mrYes);
  EXPECT_EQ(app.Dialog_Dotaz("Smazat?", "Opravdu", 3, 0, 0), mrNo);
  // Esc gives Cancel although the dialog has just Yes and No (3 = dbYes | dbNo). The next call
  // shows that Return presses the default button, here No.
  EXPECT_EQ(app.Dialog_Dotaz("Smazat?", "Opravdu", 3, 0, 0), mrCancel);
  EXPECT_EQ(app.Dialog_Dotaz("Smazat?", "Opravdu", 3, ddNo, 0), mrNo);

  // Each kind's caption.
  for (int i = 0; i < 4; ++i) dialogs.ClickButton("OK");
  EXPECT_EQ(app.Dialog_Varovani("a", "b"), mrOk);
  EXPECT_EQ(app.Dialog_Chyba("a", "b"), mrOk);
  EXPECT_EQ(app.Dialog_Informace("a", "b"), mrOk);
  EXPECT_EQ(app.Dialog_Zprava("a", "b", dkDotaz, dbOK, ddOK, 0), mrOk);
  // Titles accumulate over the whole script: four question dialogs above and four here make 8, so
  // the captions of this group start at index 4.
  ASSERT_EQ(dialogs.Titles().size(), 8u);
  EXPECT_EQ(dialogs.Titles()[4], QString::fromUtf8("Varování"));
  EXPECT_EQ(dialogs.Titles()[5], "Chyba");
  EXPECT_EQ(dialogs.Titles()[6], "Informace");
  EXPECT_EQ(dialogs.Titles()[7], "Dotaz");

  // Custom buttons and their results; Close gives 0.
  const int32_t custom = dbIgnore | dbAll | dbNoToAll | dbYesToAll | dbClose | dbRetry;
  struct Case {
    const char* button;
    int32_t result;
  } cases[] = {{"Ignore", mrIgnore},       {"All", mrAll},     {"No to All", mrNoToAll},
               {"Yes to All", mrYesToAll}, {"Zavřít", mrNone}, {"Opakovat", mrRetry}};
  for (const Case& c : cases) {
    dialogs.ClickButton(QString::fromUtf8(c.button));
    EXPECT_EQ(app.Dialog_Zprava("a", "b", dkVarovani, custom, ddIgnore, 0), c.result) << c.button;
  }
  EXPECT_EQ(dialogs.Unexpected(), 0);
}

TEST_F(DMAppTest, HelpButtonGivesZeroAndOpensTheHelp) {
  TDMApp app;
  TScriptedDialogs dialogs;
  ShellRecorder shell;
  dialogs.ClickButton("Help");
  EXPECT_EQ(app.Dialog_Informace("a", "b", dbOK | dbHelp, ddOK, 12), mrNone);
  EXPECT_TRUE(shell.files.empty());  // no help file yet
  WriteAll(Path(AppName + ".chm"), "x");
  dialogs.ClickButton("Help");
  EXPECT_EQ(app.Dialog_Informace("a", "b", dbOK | dbHelp, ddOK, 12), mrNone);
  dialogs.ClickButton("Help");
  // Help context 0 opens nothing although the help file now exists; the list below therefore holds
  // one entry, from the call with context 12.
  EXPECT_EQ(app.Dialog_Informace("a", "b", dbOK | dbHelp, ddOK, 0), mrNone);
  EXPECT_EQ(shell.files, std::vector<std::string>{AppDir + AppName + ".chm"});

  EXPECT_TRUE(app.Open_File("/x/a.pdf", ""));
  EXPECT_FALSE(app.Open_File("", ""));
  EXPECT_EQ(shell.files.back(), "/x/a.pdf");
  // Value 250 is 0xFA, the strongest channel; the other two are 250 * (255 - 50) / 255, about 201
  // or 0xC9. Hue 120 is green, the middle byte.
  EXPECT_EQ(app.HsvToColor(120, 50, 250), 0xC9FAC9u);
}

}  // namespace

// Full name and reader display texts, from the person's row.
TEST_F(DMAppTest, ReaderDisplayTexts) {
  const TFormatSettings saved = *FormatSettings();
  TDMApp app;
  // Builds an active person with attendance whose balance is -75 minutes, shown as -1:15. The
  // changes are applied last, so they override these defaults or add template columns.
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
    std::initializer_list<std::pair<const char*, const char*>> changes;
    const char* column;
    const char* expected;
  };
  // Balance and date need both DOCHAZKA and JE_AKTIVNI set to "A". An unknown token loses its
  // percent signs but keeps its name. The limit of 20 characters applies to each info part before
  // joining: "12" plus the letters a to t gives 22 characters.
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
    // Starting from the already derived row, the method must report no change; otherwise storing a
    // person would find a difference each time.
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

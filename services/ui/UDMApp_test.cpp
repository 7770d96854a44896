/*
 * Drives the application module through its public methods inside a temporary program folder and
 * checks what it stores, shows and hands to the system. The fixture redirects the global paths and
 * resets the global flags before a test creates its TDMApp, since the module works from them as
 * soon as it is constructed. Message boxes block their caller, so their answers are queued in
 * TScriptedDialogs before the call that opens them. Files the module would open go to
 * ShellRecorder, which keeps the names.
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

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>

namespace {

// The folder is made first because an output stream does not create directories. The path needs a
// '/': without one, find_last_of gives npos and the whole path would be taken for the folder. The
// temporary stream closes at the end of its statement, so the file is complete on return.
void WriteAll(const std::string& path, const std::string& text) {
  ForceDirectories(path.substr(0, path.find_last_of('/')));
  std::ofstream(path, std::ios::binary) << text;
}

// A program folder of its own and a clean set of program-wide flags.
class DMAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    savedDir_ = AppDir;
    savedIni_ = AppIniFile;
    // The closing slash matters: Path and the tests append relative names directly to AppDir.
    AppDir = dir_.path().toStdString() + "/";
    AppIniFile = AppDir + "Ini/PelmarViva.ini";
    UpdaterMissing = JustUpdated = UpdateRunning = ExitForUpdate = DBError = false;
  }
  // Runs before dir_ is destroyed, so the globals no longer name the temporary folder when it is
  // removed.
  void TearDown() override {
    AppDir = savedDir_;
    AppIniFile = savedIni_;
    DBError = ExitForUpdate = JustUpdated = false;
  }
  std::string Path(const std::string& relative) const { return AppDir + relative; }

  QTemporaryDir dir_;
  std::string savedDir_, savedIni_;
};

TEST_F(DMAppTest, OneModuleSeenFromBothSidesWritesTheIcons) {
  {
    // The inner block ends the module's life early, so that both global pointers can be checked
    // while it exists and again after its destructor has run.
    TDMApp app;
    EXPECT_EQ(DMApp, &app);
    EXPECT_EQ(DMAppData, &app);
    EXPECT_TRUE(app.FirstStart);
    EXPECT_TRUE(DirectoryExists(Path("Doc/png")));
  }
  EXPECT_EQ(DMApp, nullptr);
  EXPECT_EQ(DMAppData, nullptr);
}

TEST_F(DMAppTest, ColourSchemes) {
  TDMApp app;
  // Each value outside the known schemes falls back to 5, and the fallback is what gets stored,
  // not the value passed in.
  for (int32_t bad : {0, 12, -1}) {
    app.SetAppColors(bad);
    EXPECT_EQ(app.ParamsList.ValueOf("AppColors"), "5") << bad;
    EXPECT_EQ(app.stylerApp.Style(), TStyleKind::Office2007Luna);
  }
  // A missing key reads as 0.
  app.SetAppColors(StrToIntSafe(app.ParamsList.ValueOf("NoSuchKey")));
  EXPECT_EQ(app.ParamsList.ValueOf("AppColors"), "5");
  // One scheme number may give the three stylers different styles: 2 sets the menu apart from the
  // application and the status bar, and 10 sets the status bar apart from the menu.
  app.SetAppColors(2);
  EXPECT_EQ(app.ParamsList.ValueOf("AppColors"), "2");
  EXPECT_EQ(app.stylerApp.Style(), TStyleKind::Office2003Classic);
  EXPECT_EQ(app.stylerMenu.Style(), TStyleKind::OfficeXP);
  EXPECT_EQ(app.stylerSBar.Style(), TStyleKind::Office2003Classic);
  app.SetAppColors(10);
  EXPECT_EQ(app.stylerMenu.Style(), TStyleKind::Office2007Luna);
  EXPECT_EQ(app.stylerSBar.Style(), TStyleKind::Windows7);
}

// The language reaches the form translator and Qt's own texts (the file
// dialog, the standard buttons); the texts themselves are the data side's.
TEST_F(DMAppTest, LanguageReachesTheTranslatorAndQtTexts) {
  // A copy by value, because FormatSettings gives a pointer to settings shared by the whole
  // process; the last line of the test puts them back.
  const TFormatSettings saved = *FormatSettings();
  TDMApp app;
  app.TranslateTexts2.SetValues("Osoby", "Osoby SK");
  app.SetAppLocale("2");
  EXPECT_EQ(app.ParamsList.ValueOf("AppLocale"), "2");
  EXPECT_TRUE(app.dctSlovnik.Enabled());
  EXPECT_EQ(app.dctSlovnik.Language(), 2);
  std::string out;
  EXPECT_TRUE(app.TranslateText("Osoby", out));
  EXPECT_EQ(out, "Osoby SK");

  app.SetAppLocale("1");
  EXPECT_EQ(app.dctSlovnik.Language(), 1);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Help"), QString::fromUtf8("Nápověda"));
  // The file dialog's type column asks under the Qt 6 context, which the
  // Czech catalogue does not hold yet.
  EXPECT_EQ(
      QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"),
      QString::fromUtf8("Složka"));
  SetFormatSettings(saved);
}

// Takes over the shell handler for its own lifetime and records just the file argument of each
// call. The lambda holds this, so the object must stay where it was built until its destructor
// puts the previous handler back.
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
  TScriptedDialogs dialogs;
  // Dotaz with Yes + No, default Yes.
  dialogs.ClickButton("Ano");
  dialogs.ClickButton("Ne");
  dialogs.PressKey(Qt::Key_Escape);
  dialogs.PressKey(Qt::Key_Return);
  // The calls use up the queue in order: "Ano", "Ne", Escape, Return. Escape gives mrCancel
  // although the box has no cancel button, and Return takes the default, which is No in the fourth
  // call.
  EXPECT_EQ(app.Dialog_Dotaz("Smazat?", "Opravdu", 3, 0, 0), mrYes);
  EXPECT_EQ(app.Dialog_Dotaz("Smazat?", "Opravdu", 3, 0, 0), mrNo);
  EXPECT_EQ(app.Dialog_Dotaz("Smazat?", "Opravdu", 3, 0, 0), mrCancel);
  EXPECT_EQ(app.Dialog_Dotaz("Smazat?", "Opravdu", 3, ddNo, 0), mrNo);

  // Each kind's caption.
  for (int i = 0; i < 4; ++i) dialogs.ClickButton("OK");
  EXPECT_EQ(app.Dialog_Varovani("a", "b"), mrOk);
  EXPECT_EQ(app.Dialog_Chyba("a", "b"), mrOk);
  EXPECT_EQ(app.Dialog_Informace("a", "b"), mrOk);
  EXPECT_EQ(app.Dialog_Zprava("a", "b", dkDotaz, dbOK, ddOK, 0), mrOk);
  // The four questions above left titles too, so the four kinds checked here start at index 4.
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
  // Each box shows all six buttons with Ignore as the default, so the result depends on the button
  // clicked.
  for (const Case& c : cases) {
    dialogs.ClickButton(QString::fromUtf8(c.button));
    EXPECT_EQ(app.Dialog_Zprava("a", "b", dkVarovani, custom, ddIgnore, 0), c.result) << c.button;
  }
  EXPECT_EQ(dialogs.Unexpected(), 0);
}

// A message box answers the letter its button underlines typed alone: "a"
// and "n" in a question, "o" for Opakovat, "z" for Zavřít.
TEST_F(DMAppTest, MessageDialogsAnswerThePlainUnderlinedLetter) {
  TDMApp app;
  struct Case {
    int key;
    int32_t buttons;
    int32_t defaultButton;
    int32_t result;
  } cases[] = {
      {Qt::Key_A, dbYes | dbNo, ddNo, mrYes},
      {Qt::Key_N, dbYes | dbNo, ddYes, mrNo},
      {Qt::Key_O, dbOK | dbRetry | dbCancel, ddOK, mrRetry},
      {Qt::Key_Z, dbOK | dbClose, ddOK, mrNone},
  };
  // The default button differs from the expected one in each case, so a letter that merely
  // triggered the default would fail. A new script per case keeps the unexpected count its own.
  for (const Case& c : cases) {
    TScriptedDialogs dialogs;
    dialogs.PressKey(c.key);
    EXPECT_EQ(app.Dialog_Dotaz("Tisk", "Tisknout?", c.buttons, c.defaultButton, 0), c.result)
        << c.key;
    EXPECT_EQ(dialogs.Unexpected(), 0) << c.key;
  }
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
  EXPECT_EQ(app.Dialog_Informace("a", "b", dbOK | dbHelp, ddOK, 0), mrNone);
  // Two clicks with the help file in place, for contexts 12 and 0, leave a single entry, so one of
  // them opens nothing.
  EXPECT_EQ(shell.files, std::vector<std::string>{AppDir + AppName + ".chm"});

  EXPECT_TRUE(app.Open_File("/x/a.pdf", ""));
  EXPECT_FALSE(app.Open_File("", ""));
  EXPECT_EQ(shell.files.back(), "/x/a.pdf");
  // Hue 120 is green, so green takes the full value 250 (0xFA). Red and blue get 250 * (255 - 50)
  // / 255 = 200.98, rounded to 201 (0xC9): saturation runs to 255, not to 100.
  EXPECT_EQ(app.HsvToColor(120, 50, 250), 0xC9FAC9u);
}

}  // namespace

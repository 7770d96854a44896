/*
 * Prepares what the windows share (translator, icon lists, colour styles) and shows the program's
 * message dialogs. The constructor fills the lists first, then runs the update check and writes
 * the icons to disk. A message passes from a Dialog_ method through Dialog_Zprava to ZpravaDialog,
 * which builds the buttons from bit flags, waits in ExecModal and reduces the answer to the known
 * mr codes. ZpravaDialog uses no module state, so it also works before a TDMApp exists.
 */
#include "UDMApp.h"

#include "AnsiText.h"
#include "Files.h"
#include "UImages.h"
#include "USplashStatus.h"
#include "UUpdateDialogs.h"
#include "rvAppInfo.h"
#include "rvApplication.h"
#include "rvFileUtil.h"
#include "rvModal.h"
#include "rvQtText.h"
#include "rvSysUtil.h"
#include "rvTaskDialog.h"

#include <QApplication>

// Points to the first TDMApp created and is null before and after its life. A further instance
// does not replace it.
TDMApp* DMApp = nullptr;

namespace {

// Result of the Help button before it becomes 0.
constexpr int32_t mrHelpPressed = 1000;

// Paths are put together in the program's ANSI text and converted only when handed to a file call
// that takes UTF-8.
std::string HostPath(const std::string& path) { return AnsiToUtf8(path); }

}  // namespace

TDMApp::TDMApp() {
  if (DMApp == nullptr) DMApp = this;
  // Two native names are split into adjacent literals because a hex escape takes in every hex
  // digit after it: "\xfd" followed by "c", or "\xc8" followed by "e", would be read as one longer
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
  // The callback holds this, which is valid as long as the translator is, because dctSlovnik is a
  // member of the same object.
  dctSlovnik.SetOnTranslate(
      [this](const std::string& text, std::string& out) { return TranslateText(text, out); });
  png16x16 = BuildIconList(16);
  png24x24 = BuildIconList(24);
  pngSnimac = BuildReaderList(TReaderLook::Normal);
  pngSnimacHot = BuildReaderList(TReaderLook::Hot);
  pngSnimacDisabled = BuildReaderList(TReaderLook::Disabled);
  SetUpdateHooks(Update);
  // Only with the updater, not just after an update and not at a first start.
  Update.StartupCheck(FirstStart, JustUpdated);
  WriteIconFiles();
}

TDMApp::~TDMApp() {
  // Only the registered instance clears the pointer, so destroying another one leaves DMApp valid.
  if (DMApp == this) DMApp = nullptr;
}

// The last 16-pixel file stands for the whole set: with 120 icons it is png16x16_119.png. When the
// program gains icons, that name is missing and the folder is filled up. Needs the icon lists
// built beforehand.
void TDMApp::WriteIconFiles() {
  const std::string folder = AppDir + "Doc/png";
  const auto fileName = [&](const char* prefix, size_t index) {
    return folder + "/" + prefix + IntToStrZero(static_cast<int64_t>(index), TDigits(3)) + ".png";
  };
  const bool lastMissing =
      !png16x16.empty() && !FileExists(HostPath(fileName("png16x16_", png16x16.size() - 1)));
  if (!JustUpdated && DirectoryExists(HostPath(folder)) && !lastMissing) return;
  CheckDirectory(folder, true);
  const auto write = [&](const std::vector<QPixmap>& icons, const char* prefix) {
    for (size_t i = 0; i < icons.size(); ++i) {
      const std::string name = fileName(prefix, i);
      // Files already there are kept, even after an update, so only missing ones are written.
      if (!FileExists(HostPath(name))) icons[i].save(QString::fromStdString(HostPath(name)), "PNG");
    }
  };
  write(png16x16, "png16x16_");
  write(png24x24, "png24x24_");
}

void TDMApp::SetAppColors(int32_t scheme) {
  // A number outside 1 to 11 becomes 5, and the corrected number is what gets stored: both 0 and
  // 12 are saved as 5. This also keeps the table index below within its 11 rows.
  if (scheme < 1 || scheme > 11) scheme = 5;
  ParamsList.SetValues("AppColors", std::to_string(scheme));
  using K = TStyleKind;
  struct Pair {
    K form, menu, bar;
  };
  // The row order is the meaning of the stored scheme number, so rows must not be moved. A new one
  // goes at the end, together with a higher limit above. Scheme 2 takes the second row:
  // Office2003Classic for forms and bar, OfficeXP for menus.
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

// Returns the language the translator holds afterwards, not simply the one asked for.
int32_t TDMApp::ApplyInterfaceLanguage(int32_t language) {
  ProcessMessages();
  SetQtLanguage(language);
  dctSlovnik.SetLanguage(language);
  dctSlovnik.SetEnabled(true);
  return dctSlovnik.Language();
}

int32_t ZpravaDialog(const std::string& instruction, const std::string& content, int32_t kind,
                     int32_t buttons, int32_t defaultButton, const std::function<void()>& help) {
  // With no active window the main form is the owner.
  QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : MainForm();
  TTaskDialog dialog(owner);
  static const char* const titles[] = {"Varov\xe1n\xed", "Chyba", "Informace", "Dotaz"};
  static const TTaskDialogIcon icons[] = {TTaskDialogIcon::Warning, TTaskDialogIcon::Error,
                                          TTaskDialogIcon::Information, TTaskDialogIcon::Question};
  // An unknown kind is still shown, with the program's name as title and no icon set here.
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
    if (buttons & b.flag) dialog.AddButton(AnsiToQString(b.text), b.result);
  }
  // Indexed by the dd codes, so the order must match them: ddCancel is 3 and gives mrCancel. A
  // code outside 0 to 6 leaves the dialog's own default.
  static const int32_t defaults[] = {mrYes, mrNo, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore};
  if (defaultButton >= 0 && defaultButton <= 6) dialog.SetDefaultResult(defaults[defaultButton]);

  int32_t result = ExecModal(dialog);
  // Help ends the dialog like any other button, and the help page opens only after that. The
  // caller gets mrNone and must ask again if it still needs an answer. An empty function is
  // skipped, since calling it would throw.
  if (result == mrHelpPressed) {
    result = mrNone;
    if (help) help();
  }
  // Only listed codes pass, so a caller never sees an internal or unexpected value.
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

int32_t TDMApp::Dialog_Zprava(const std::string& instruction, const std::string& content,
                              int32_t kind, int32_t buttons, int32_t defaultButton,
                              int32_t helpContext) {
  // The lambda runs before ZpravaDialog returns, so holding this is enough. A context of 0 or less
  // opens no page.
  return ZpravaDialog(instruction, content, kind, buttons, defaultButton, [this, helpContext] {
    if (helpContext > 0) ShowHelpContext(helpContext);
  });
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

// With the header's defaults the flags are 0x1 | 0x2, so Ano and Ne appear, and default code 0
// preselects mrYes.
int32_t TDMApp::Dialog_Dotaz(const std::string& instruction, const std::string& content,
                             int32_t buttons, int32_t defaultButton, int32_t helpContext) {
  return Dialog_Zprava(instruction, content, dkDotaz, buttons, defaultButton, helpContext);
}

#pragma once
// The application data module as the windows see it: the state of
// TDMAppData (settings, texts, languages, help pages) and what needs the
// screen: the colour stylers, the form translator, the image lists, and
// every message dialog of the program through Dialog_Zprava.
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

#include "UDMAppData.h"
#include "UJpegDialogs.h"
#include "rvStyles.h"
#include "rvTranslator.h"

#include <QPixmap>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// A message dialog as above, also before the data module exists (the
// program's start): Help answers mrNone after calling help.
int32_t ZpravaDialog(const std::string& instruction, const std::string& content, int32_t kind,
                     int32_t buttons, int32_t defaultButton,
                     const std::function<void()>& help = nullptr);

class TDMApp : public TDMAppData {
 public:
  // TDMAppData's start, then the image lists, the update offer and the
  // daily check (creation step 9), then the icon files.
  TDMApp();
  ~TDMApp() override;

  TStyler stylerApp;
  TStyler stylerMenu;
  TStyler stylerSBar;
  TFormTranslator dctSlovnik;
  std::vector<QPixmap> png16x16;
  std::vector<QPixmap> png24x24;
  // The 32-pixel reader pictures: normal, under the mouse, disabled.
  std::vector<QPixmap> pngSnimac;
  std::vector<QPixmap> pngSnimacHot;
  std::vector<QPixmap> pngSnimacDisabled;
  TJpegDialog dlgOpenJPEG{false};
  TJpegDialog dlgSaveJPEG{true};

  void SetAppColors(int32_t scheme);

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

 protected:
  // Qt's own texts, the form translator and pending events in the language.
  int32_t ApplyInterfaceLanguage(int32_t language) override;

 private:
  void WriteIconFiles();
};

// The module of this run as the windows see it (the same object as DMAppData).
extern TDMApp* DMApp;

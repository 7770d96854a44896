/*
 * Builds the readers list with three toolbar actions and gives the firmware upload its user
 * interface. Import and export only post a command message, while the firmware action runs the
 * upload directly on this list's model and on the detail handed to Form_Init. The upload calls
 * back through TDialogs, which turns its requests into message boxes, a file dialog, this form's
 * status text and the progress window. Form_Init has to run before the firmware action, because
 * until then the upload would be given a null detail.
 */
#include "USnimacSeznam.h"

#include "AnsiText.h"
#include "UDMApp.h"
#include "USeznamy.h"
#include "UUkazatel.h"
#include "rvAppInfo.h"
#include "rvApplication.h"
#include "rvFileDialogs.h"
#include "rvQtText.h"

#include <QAction>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressBar>
#include <QThread>
#include <QToolBar>

namespace {

// The upload's dialogs and progress window.
class TDialogs : public TFirmwareHost {
 public:
  explicit TDialogs(TFSnimacSeznam& form) : form_(form) {}
  void Varovani(const std::string& title, const std::string& text) override {
    if (DMApp != nullptr) DMApp->Dialog_Varovani(title, text, dbOK, ddOK, 0);
  }
  bool Dotaz(const std::string& title, const std::string& text) override {
    // Only an explicit Yes counts: another answer, or no DMApp to ask through, comes back as
    // false.
    return DMApp != nullptr && DMApp->Dialog_Dotaz(title, text, dbYes | dbNo, ddYes, 0) == mrYes;
  }
  void Informace(const std::string& title, const std::string& text) override {
    if (DMApp != nullptr) DMApp->Dialog_Informace(title, text, dbOK, ddOK, 0);
  }
  void Chyba(const std::string& title, const std::string& text) override {
    if (DMApp != nullptr) DMApp->Dialog_Chyba(title, text, dbOK, ddOK, 0);
  }
  bool OpenFile(const std::string& title, const std::string& filter, std::string& file) override {
    file.clear();
    return OpenFileDialog(file, "", title, filter, "");
  }
  void StatusText(const std::string& text) override { form_.Show_StatusText(text); }
  void ProgressShow(const std::string& caption, int32_t max) override {
    TFUkazatel* progress = Get_FUkazatel();
    progress->setWindowTitle(AnsiToQString(caption));
    progress->SetMax(max);
    progress->SetPosition(0);
    // Showing the window does not yet paint it; the message processing that follows lets it appear
    // before the upload carries on.
    progress->show();
    ::ProcessMessages();
  }
  void ProgressCaption(const std::string& caption) override {
    Get_FUkazatel()->setWindowTitle(AnsiToQString(caption));
  }
  void ProgressPosition(int32_t position) override { Get_FUkazatel()->SetPosition(position); }
  void ProgressClose() override { Get_FUkazatel()->hide(); }
  void ProcessMessages() override { ::ProcessMessages(); }
  void Sleep(uint32_t ms) override {
    // The window keeps painting while it waits.
    QElapsedTimer timer;
    timer.start();
    // Time is checked only between passes, so the wait may overrun: Sleep(25) makes passes at
    // about 0, 10 and 20 ms and ends near 30. Sleep(0) returns at once. Events handled here can
    // run other code of the form in the middle of an upload.
    while (timer.elapsed() < ms) {
      ::ProcessMessages();
      QThread::msleep(10);
    }
  }

 private:
  TFSnimacSeznam& form_;
};

}  // namespace

// host_ is declared before firmware_ and must stay so: members are built in that order, and
// firmware_ is constructed from *host_.
TFSnimacSeznam::TFSnimacSeznam(QWidget* parent)
    : TFSeznam(parent), host_(std::make_unique<TDialogs>(*this)), firmware_(*host_) {
  setObjectName("FSnimacSeznam");
  setWindowTitle(AnsiToQString(Utf8ToAnsi("Seznam snímačů")));
  Seznam_Barvy(*this, TSeznamBarvy::Snimace);
  SnimacSeznam_Typ(Model());
  Seznam_HlasitSmazani(*this);
  // Adds one action to both the form and the toolbar; the single UTF-8 text, converted to ANSI,
  // fills both text arguments of AddAction.
  const auto add = [this](const char* name, const char* utf8Hint, std::function<void()> run) {
    const std::string hint = Utf8ToAnsi(utf8Hint);
    QAction* action = AddAction(name, hint, hint, std::move(run));
    tbarPrikazy->addAction(action);
    return action;
  };
  btnImportZeSnimacu =
      add("btnImportZeSnimacu", "Přenos dat ze snímačů", [this] { btnImportZeSnimacuClick(); });
  btnExportDoSnimacu =
      add("btnExportDoSnimacu", "Přenos dat do snímačů", [this] { btnExportDoSnimacuClick(); });
  btnUpdateFW = add("btnUpdateFW", "Aktualizace firmware", [this] { btnUpdateFWClick(); });
}

void TFSnimacSeznam::Form_Init(const std::string& table, TSeznamDetail* detail,
                               THandle mainWindow) {
  // Kept for btnUpdateFWClick and not owned here, so the detail must live as long as the action
  // can be used.
  detail_ = detail;
  TFSeznam::Form_Init(table, detail, mainWindow);
  Seznam_Napoveda(*this, 88);
}

void TFSnimacSeznam::btnImportZeSnimacuClick() {
  Post_Message(WM_KOMUNIKACE_PRIKAZ, kPrikazImport, 0);
}

void TFSnimacSeznam::btnExportDoSnimacuClick() {
  Post_Message(WM_KOMUNIKACE_PRIKAZ, kPrikazExport, 0);
}

void TFSnimacSeznam::btnUpdateFWClick() {
  // The reader communication settings beside the user settings file.
  firmware_.Port = FirmwarePort(ChangeFileParts(AppIniFile, "TorvaneKM", "", ""));
  // The upload processes messages while it runs, so a second click could otherwise start another
  // upload inside the first.
  btnUpdateFW->setEnabled(false);
  firmware_.btnUpdateFWClick(Model(), detail_);
  btnUpdateFW->setEnabled(true);
}

TFSnimacSeznam* Get_FSnimacSeznam() {
  // QPointer becomes null when the form is destroyed, so a later call builds a new form instead of
  // returning a dangling pointer.
  static QPointer<TFSnimacSeznam> form;
  if (form == nullptr) {
    form = new TFSnimacSeznam();
    OwnByApplication(form);
  }
  return form;
}

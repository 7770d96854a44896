/*
 * Carries out the list's requests on the screen by passing each one on: progress to the shared
 * progress window, questions and errors to DMApp, the rest to the callbacks the window has set.
 * Where the receiver is absent, a request is dropped or answered with false, so calling code sees
 * a refusal.
 */
#include "UDLHostQt.h"

#include "StringList.h"
#include "UDMApp.h"
#include "ULookupSL.h"
#include "UUkazatel.h"
#include "rvQtText.h"

#include <QApplication>

void TDLHostQt::Ukazatel_Zobrazit(int32_t max, int32_t pozice, const std::string& titulek) {
  TFUkazatel* u = Get_FUkazatel();
  u->setWindowTitle(AnsiToQString(titulek));
  u->SetMax(max);
  u->SetPosition(pozice);
  u->show();
  // Lets the window appear before the caller's loop goes on; other pending events are handled here
  // too, so their handlers run before this returns.
  QCoreApplication::processEvents();
}

// Handles no events itself; a loop that needs them handled calls ProcessMessages.
void TDLHostQt::Ukazatel_Pozice(int32_t pozice) { Get_FUkazatel()->SetPosition(pozice); }

void TDLHostQt::Ukazatel_Zavrit() { Get_FUkazatel()->close(); }

void TDLHostQt::ProcessMessages() { QCoreApplication::processEvents(); }

bool TDLHostQt::Zastavit() { return On_Zastavit && On_Zastavit(); }

void TDLHostQt::UlohyDokonceny() {
  if (On_UlohyDokonceny) On_UlohyDokonceny();
}

void TDLHostQt::Post_Message(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (MainWindow != 0) PostMessage(MainWindow, msg, wParam, lParam);
}

void TDLHostQt::Show_StatusText(const std::string& text) {
  if (On_StatusText) On_StatusText(text);
}

void TDLHostQt::Show_SmartMessage(const std::string& title, const std::string& text,
                                  int32_t marginX, int32_t marginY, int32_t minSeconds,
                                  int32_t maxSeconds) {
  if (On_SmartMessage) On_SmartMessage(title, text, marginX, marginY, minSeconds, maxSeconds);
}

void TDLHostQt::Chyba(const std::string& title, const std::string& text) {
  if (DMApp != nullptr) DMApp->Dialog_Chyba(title, text);
}

bool TDLHostQt::Dotaz(const std::string& title, const std::string& text) {
  // Without DMApp the answer is no, although yes is the dialog's default button.
  return DMApp != nullptr && DMApp->Dialog_Dotaz(title, text, dbYes | dbNo, ddYes) == mrYes;
}

bool TDLHostQt::Vybrat(const std::string& caption, const TDLVyber& list, int32_t preselect,
                       int32_t& code) {
  TStringList items;
  for (const auto& [text, kod] : list)
    items.AddObject(text, reinterpret_cast<void*>(static_cast<intptr_t>(kod)));
  std::string text;
  // Goes in as the preselected code and comes back as the chosen one; when the pick is refused,
  // the caller's code stays untouched.
  intptr_t id = preselect;
  if (!VybratZaznam(&items, caption, text, id)) return false;
  code = static_cast<int32_t>(id);
  return true;
}

bool TDLHostQt::DialogPruchod(TDochList& dl, int32_t den, int32_t pole, int32_t& klic) {
  return On_DialogPruchod && On_DialogPruchod(dl, den, pole, klic);
}

bool TDLHostQt::DialogUsek(TDochList& dl, int32_t den, int32_t pole, int32_t& klicOd,
                           int32_t& klicDo, int32_t navrhOd, int32_t uvazek) {
  return On_DialogUsek && On_DialogUsek(dl, den, pole, klicOd, klicDo, navrhOd, uvazek);
}

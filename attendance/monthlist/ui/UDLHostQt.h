#pragma once
// The month list's operations on the screen: the progress window, pending
// events, the question dialog, the pick list and messages to the main
// window. What only the window knows (its status line, its transient
// messages, the passage and interval dialogs) it hands on to the window's
// callbacks; an empty one does nothing.

#include "MessageBus.h"
#include "UDLHost.h"

#include <functional>

class TDLHostQt : public TDLHost {
 public:
  // The main window's handle for the posted messages (0: none).
  THandle MainWindow = 0;
  std::function<void(const std::string&)> On_StatusText;
  std::function<void(const std::string&, const std::string&, int32_t, int32_t, int32_t, int32_t)>
      On_SmartMessage;
  std::function<bool(TDochList&, int32_t, int32_t, int32_t&)> On_DialogPruchod;
  std::function<bool(TDochList&, int32_t, int32_t, int32_t&, int32_t&, int32_t, int32_t)>
      On_DialogUsek;
  // Whether a long loop stops at its next item; empty: never.
  std::function<bool()> On_Zastavit;
  // The last month task has returned (UlohyDokonceny); empty: nothing.
  std::function<void()> On_UlohyDokonceny;

  void Ukazatel_Zobrazit(int32_t max, int32_t pozice, const std::string& titulek) override;
  void Ukazatel_Pozice(int32_t pozice) override;
  void Ukazatel_Zavrit() override;
  void ProcessMessages() override;
  bool Zastavit() override;
  void UlohyDokonceny() override;
  void Post_Message(uint32_t msg, intptr_t wParam, intptr_t lParam) override;
  void Show_StatusText(const std::string& text) override;
  void Show_SmartMessage(const std::string& title, const std::string& text, int32_t marginX,
                         int32_t marginY, int32_t minSeconds, int32_t maxSeconds) override;
  void Chyba(const std::string& title, const std::string& text) override;
  bool Dotaz(const std::string& title, const std::string& text) override;
  bool Vybrat(const std::string& caption, const TDLVyber& list, int32_t preselect,
              int32_t& code) override;
  bool DialogPruchod(TDochList& dl, int32_t den, int32_t pole, int32_t& klic) override;
  bool DialogUsek(TDochList& dl, int32_t den, int32_t pole, int32_t& klicOd, int32_t& klicDo,
                  int32_t navrhOd, int32_t uvazek) override;
};

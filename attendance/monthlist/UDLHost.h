#pragma once
// What the month list's operations need from the window that runs them: the
// progress window, the status line, transient messages, errors, questions, pick
// lists and the passage and interval dialogs, messages to the main window,
// and letting pending window messages run during a long loop. Each has a
// neutral default, so a test overrides only what it looks at and the
// operations run headless.

#include "UDLSeznamModel.h"

#include <cstdint>
#include <string>

class TDochList;

// The messages the month list posts to the main window.
constexpr uint32_t WM_DL_ZMENA_TABULKY = 1524;  // (table id, 4): a stored change of a table
constexpr uint32_t WM_DL_POSTUP = 1530;         // (maximum, position): the progress of a long loop

class TDLHost {
 public:
  virtual ~TDLHost() = default;

  // The progress window: shown with its maximum, position and caption, moved, closed.
  virtual void Ukazatel_Zobrazit(int32_t /*max*/, int32_t /*pozice*/,
                                 const std::string& /*titulek*/) {}
  virtual void Ukazatel_Pozice(int32_t /*pozice*/) {}
  virtual void Ukazatel_Zavrit() {}
  virtual void ProcessMessages() {}
  // Asked after ProcessMessages: a long loop stops at its next item (the
  // program is asked to end). What it stored stays stored.
  virtual bool Zastavit() { return false; }
  virtual void Post_Message(uint32_t /*msg*/, intptr_t /*wParam*/, intptr_t /*lParam*/) {}
  virtual void Show_StatusText(const std::string& /*text*/) {}
  // A transient message of the main window; location 2 is the top centre.
  virtual void Show_SmartMessage(const std::string& /*title*/, const std::string& /*text*/,
                                 int32_t /*marginX*/, int32_t /*marginY*/, int32_t /*minSeconds*/,
                                 int32_t /*maxSeconds*/) {}
  // An error with OK: what the user asked for did not happen.
  virtual void Chyba(const std::string& /*title*/, const std::string& /*text*/) {}
  // A question with Yes and No: true for Yes.
  virtual bool Dotaz(const std::string& /*title*/, const std::string& /*text*/) { return false; }
  // A pick from the list with the item of that code preselected: the chosen
  // item's code, or false when cancelled.
  virtual bool Vybrat(const std::string& /*caption*/, const TDLVyber& /*list*/,
                      int32_t /*preselect*/, int32_t& /*code*/) {
    return false;
  }
  // The passage dialog (field 1 time, 2 code, 3 kind); the key in and out
  // (0, or a key without a passage: a new passage). True on OK.
  virtual bool DialogPruchod(TDochList& /*dl*/, int32_t /*den*/, int32_t /*pole*/,
                             int32_t& /*klic*/) {
    return false;
  }
  // The interval dialog (field 1 start, 2 end, 3 length, 4 kind); the keys
  // in and out, the proposed start and the workload. True on OK.
  virtual bool DialogUsek(TDochList& /*dl*/, int32_t /*den*/, int32_t /*pole*/, int32_t& /*klicOd*/,
                          int32_t& /*klicDo*/, int32_t /*navrhOd*/, int32_t /*uvazek*/) {
    return false;
  }

  // A month task runs: one of the operations that let events run while
  // they use the engine, the month cache or a batch's transaction (the
  // recomputation of all persons, the month cache's loading and the page's
  // filling, the backup check, a correction's dialog, the print) is on the
  // stack, marked by a TDLUloha. What the events bring meanwhile (a
  // start-up slice, a refresh, another task) finds the mark and waits until
  // the task has returned, so that nothing loads, evaluates or stores into
  // what a task on the stack is using, or inside its transaction.
  bool UlohaBezi() const { return ulohy_ > 0; }
  // The last marked task has returned: what waited for it may run now.
  virtual void UlohyDokonceny() {}

 private:
  friend class TDLUloha;
  int32_t ulohy_ = 0;
};

// The notice of a user's act refused while a month task runs (Windows-1250).
std::string DLUlohaBeziText();

// The mark of a month task for its scope (see TDLHost::UlohaBezi); none
// without a host. Main thread only.
class TDLUloha {
 public:
  explicit TDLUloha(TDLHost* host);
  ~TDLUloha();
  TDLUloha(const TDLUloha&) = delete;
  TDLUloha& operator=(const TDLUloha&) = delete;

 private:
  TDLHost* host_;
};

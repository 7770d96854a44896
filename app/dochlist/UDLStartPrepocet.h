#pragma once
// The month list's start-up recomputation run in slices, so the main window
// answers while it goes on: the backup check in the first slice, then the
// active attendance persons of the shown month, as many a slice as its time
// allows. Each slice stores its persons in one transaction of its own and
// commits it before it returns, so between slices no transaction is open
// and the user's own edits are stored as they come. It evaluates with an
// engine of its own (the form's settings and caches), so the month list the
// user looks at or edits is never touched; a person the user saved is
// evaluated from what was saved.
//
// A slice whose commit fails was rolled back: none of its persons count as
// stored, and at the end the status line says how many were not.
//
// A slice that finds a month task of the form running (the host's
// UlohaBezi: the slice came from the task's events) does nothing and waits
// for a later call: it neither evaluates nor stores inside the task, nor
// joins its transaction. The form's month cache gets the evaluated persons
// only while it holds the run's month.
//
// Main thread only, like the form whose caches it reads. Destroying it
// between slices stops the run; nothing is left half stored.

#include "UDLHost.h"
#include "UDLPrepocet.h"
#include "UTDochList.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class TDLStartPrepocet {
 public:
  // The form's engine lends its database, caches and clock; the form's host
  // gets the messages (1524, 1530) and the status text; the persons are
  // the form's OSOBA rows. All lent, and must outlive this.
  TDLStartPrepocet(const TDochList& vzor, TDLHost* host, TrvStringTable& osoby, int32_t rok,
                   int32_t mesic);
  ~TDLStartPrepocet();
  TDLStartPrepocet(const TDLStartPrepocet&) = delete;
  TDLStartPrepocet& operator=(const TDLStartPrepocet&) = delete;

  // One slice; at least one person when any is left. False once all are
  // done. True without a person while a month task runs (Ceka).
  bool Krok(std::chrono::milliseconds slice);
  bool Hotovo() const { return stav_ == kHotovo; }
  // The last slice waited for a month task: the next may come later.
  bool Ceka() const { return ceka_; }

  // The form's rows at the start, those evaluated and stored so far, and
  // those evaluated whose slice's commit failed.
  int32_t Celkem() const { return celkem_; }
  int32_t Prepocteno() const { return prepocteno_; }
  int32_t Neulozeno() const { return neulozeno_; }
  int32_t Pozice() const { return static_cast<int32_t>(pozice_); }
  int32_t Osob() const { return static_cast<int32_t>(osoby_.size()); }

 private:
  // Passes the messages and the status text on; no progress window and no
  // nested event loop: the slices already let the window run.
  class THost : public TDLHost {
   public:
    explicit THost(TDLHost* cil) : cil_(cil) {}
    void Post_Message(uint32_t msg, intptr_t wParam, intptr_t lParam) override {
      if (cil_ != nullptr) cil_->Post_Message(msg, wParam, lParam);
    }
    void Show_StatusText(const std::string& text) override {
      if (cil_ != nullptr) cil_->Show_StatusText(text);
    }

   private:
    TDLHost* cil_;
  };
  void Konec();

  enum { kZaloha, kOsoby, kHotovo } stav_ = kZaloha;
  // The form's host (whose month tasks the slices wait for) and month cache.
  TDLHost* okno_;
  TDochazka* mesicOkna_;
  bool ceka_ = false;
  THost host_;
  TDochList dl_;
  TDLPrepocet prepocet_;
  std::vector<int32_t> osoby_;
  size_t pozice_ = 0;
  int32_t celkem_ = 0;
  int32_t prepocteno_ = 0;
  int32_t neulozeno_ = 0;
};

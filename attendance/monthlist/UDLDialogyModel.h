#pragma once
// The passage dialog and the interval dialog without their windows: what
// each control shows, which button each side offers, and what the user's
// acts change. A side is one passage of the open month list: the passage of
// the passage dialog, the start or the end passage of the interval dialog.
// A side remembers the passage's row as it was when the dialog opened; only
// OK sends the differences to the engine (corrections of existing passages,
// new user passages for new sides), while the side buttons (ignore, drop the
// user's changes, delete) act at once after a question and stay also after
// Cancel. Questions and warnings go through the host's two callbacks.
//
// Passage authors: 0 a passage not created yet, 1 the reader, 2 the system
// (cannot be edited), 3 the user.

#include "UDLSeznamModel.h"
#include "rvTypy.h"
#include "rvWinUtil.h"

#include <cstdint>
#include <functional>
#include <string>

class TDochList;

struct TDLStrana {
  int32_t Klic = 0;
  TrvIntegerArray Radek;  // the 40 values when the dialog opened
  bool Existuje = false;
  int32_t Autor = 0;
  int32_t Cas = 0;   // minute-of-day code, 0 none
  int32_t Kod = -1;  // -1 not chosen
  int32_t AutorCas = 0;
  int32_t AutorKod = 0;
  // After ignore or delete: no passage shown, but it still counts as one
  // that existed.
  void Vyprazdnit();
};

enum class TDLAkceStrany { Zadna, Ignorovat, ZrusitZmeny, Smazat };

struct TDLTlacitkoStrany {
  bool Viditelne = false;
  std::string Caption;
  std::string Hint;
  TDLAkceStrany Akce = TDLAkceStrany::Zadna;
};

// Colours of an edit or a combo.
struct TDLVzhled {
  TColor Pozadi = 0xFFFFFF;
  TColor Pismo = 0x000000;
  bool Tucne = false;
};

struct TDLDialogHost {
  // (instruction, content) -> true for Yes.
  std::function<bool(const std::string&, const std::string&)> Dotaz;
  // The same with Cancel (Esc): Yes, No or Cancel.
  std::function<TDLOdpoved(const std::string&, const std::string&)> DotazStorno;
  std::function<void(const std::string&, const std::string&)> Varovani;
};

// The time edits take digits only; ":" comes from the dialog itself.
inline bool DLZnakCasu(char c) { return c >= '0' && c <= '9'; }

class TDLDialogModel {
 public:
  TDLDialogHost Host;
  std::string Caption;
  // The field to focus when shown (the dialog's own numbering).
  int32_t Fokus = 1;
  // What went wrong at OK (the engine refused a correction or a new
  // passage); empty when everything was applied.
  std::string Chyba;
  const TDLVyber& Druhy() const { return druhy_; }

 protected:
  bool Priprava(TDochList* dl, int32_t den, TColor prace, TColor preruseni, const TDLVyber* druhy);
  void Nacist(TDLStrana& s, int32_t klic);
  TDLTlacitkoStrany Tlacitko(const TDLStrana& s) const;
  // The side button's question and engine call; true when it acted.
  bool Akce(TDLStrana& s, bool usek);
  // The OK step of one side; true when it called the engine.
  bool Potvrdit(TDLStrana& s, int32_t kodNevybrany);
  // Reads a typed time as a side's new time; false when the text is empty
  // or no time.
  static bool CteniCasu(const std::string& text, int32_t& kod);
  int32_t IndexKodu(int32_t kod) const;
  bool JeKod(int32_t kod) const { return IndexKodu(kod) >= 0; }
  TColor PozadiKodu(int32_t kod) const;
  static void Pismo(TDLVzhled& v, int32_t autor);
  std::string Datum() const;

  TDochList* dl_ = nullptr;
  int32_t den_ = 0;
  TColor prace_ = 0;
  TColor preruseni_ = 0;
  TDLVyber druhy_;
};

// The passage dialog: time (1), code (2) and kind (3).
class TDLPruchodModel : public TDLDialogModel {
 public:
  // False (and nothing to show) without an engine or a kind list, or for a
  // day outside the month. Key 0 is a new passage.
  bool Upravit(TDochList* dl, int32_t den, int32_t pole, TColor prace, TColor preruseni,
               const TDLVyber* druhy, int32_t klic);

  TDLStrana Strana;
  std::string CasText;
  std::string KodText;
  int32_t DruhIndex = -1;
  TDLVzhled VzhledCas;
  TDLVzhled VzhledKod;
  TDLVzhled VzhledDruh;
  bool CasJenCteni = false;
  TDLTlacitkoStrany TlacitkoCas;

  void CasExit(const std::string& text);
  void KodExit(const std::string& text);
  void DruhZmena(int32_t index);
  void btnCasClick();
  // Applies the side; true when the engine was called. Klic is the side's key after it.
  bool OK();
  int32_t Klic() const { return Strana.Klic; }

 private:
  void Obnovit();
};

// The interval dialog: start (1), end (2), length (3), start kind (4), end kind (5).
class TDLUsekModel : public TDLDialogModel {
 public:
  bool Upravit(TDochList* dl, int32_t den, int32_t pole, TColor prace, TColor preruseni,
               const TDLVyber* druhy, int32_t klicOd, int32_t klicDo, int32_t navrhOd,
               int32_t uvazek);

  TDLStrana Od;
  TDLStrana Do;
  int32_t NavrhOd = 0;
  int32_t Uvazek = 0;
  std::string OdText;
  std::string DoText;
  std::string DelkaText;
  int32_t DruhIndex = -1;
  int32_t DruhDalsiIndex = -1;
  TDLVzhled VzhledOd;
  TDLVzhled VzhledDo;
  TDLVzhled VzhledDelka;
  TDLVzhled VzhledDruh;
  TDLVzhled VzhledDruhDalsi;
  bool OdJenCteni = false;
  bool DoJenCteni = false;
  bool DelkaTlacitka = false;
  TDLTlacitkoStrany TlacitkoOd;
  TDLTlacitkoStrany TlacitkoDo;

  void OdExit(const std::string& text);
  void DoExit(const std::string& text);
  void DelkaExit(const std::string& text);
  void DruhZmena(int32_t index);
  void DruhDalsiZmena(int32_t index);
  void btnDelkaFPDClick();
  void btnDelkaFPDPolovinaClick();
  void btnOdClick();
  void btnDoClick();
  bool OK();

 private:
  void Obnovit();
  void ZmenaCasu(TDLStrana& s, std::string& text, const std::string& novy);
  void KontrolaPoradi();
  void NastavitDelku(int32_t delka);
};

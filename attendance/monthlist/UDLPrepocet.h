#pragma once
// Recomputing month lists in bulk and writing a person's balance.
//
// The month list evaluates and stores persons' months with its engine: at
// start-up once (the backup check, then every active attendance person of
// the current month), on request for all persons or for one. After every
// evaluation UlozitSaldo writes the balance up to yesterday and the texts of
// the readers' displays into the person's row, but only for the current
// calendar month and only when a derived text changes; it then tells the
// main window (1524 with the table id of OSOBA and 4), which queues a card
// upload that carries the texts to the readers.
//
// The run over all persons keeps the one engine and its database interface
// (which also takes the balance and the batches' transactions), and stores
// about a hundred persons in one transaction: a commit waits for the journal
// to reach the disk, and once a person it would bound the run by the disk's
// latency.

#include "rvTypy.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TDLHost;
class TDMAppData;
class TDochList;

// The status line's and the error box's text after a recomputation whose
// stores were in part rolled back: how many persons were not stored, and
// how many were.
std::string PrepocetNeulozenText(int32_t neulozeno, int32_t ulozeno);

class TDLPrepocet {
 public:
  // Both lent; the host may be none. The engine's database interface
  // stores the months, the batches' transactions and the balance.
  TDLPrepocet(TDochList& dl, TDLHost* host);
  TDLPrepocet(const TDLPrepocet&) = delete;
  TDLPrepocet& operator=(const TDLPrepocet&) = delete;

  // The form's persons (OSOBA rows with attendance, Booleans "A"/"N"), in its order.
  TrvStringTable* DBOsoby = nullptr;
  // The display texts' routine; the run's DMAppData when none.
  const TDMAppData* App = nullptr;
  // The shown month.
  int32_t Rok = 0;
  int32_t Mesic = 0;
  // Set when the form is made; the first DoCompute_Start clears it.
  bool StartPrepocet = true;
  // The table id of OSOBA; looked up in the table map when 0.
  int32_t TabulkaOsoba = 0;
  // Persons stored in one transaction.
  int32_t Davka = 100;
  // The form's question before a changed list is left, and its forced
  // refresh after a recomputation (the navigation's reload and GridObnovit).
  std::function<void()> DotazUlozitZmeny;
  std::function<void()> Obnovit;
  // The last run's counts: the form's rows, and the persons evaluated and
  // stored (a batch whose commit failed counts none of its persons).
  int32_t Celkem = 0;
  int32_t Prepocteno = 0;
  // The last run over all persons stopped before its end, as the host
  // asked (the program is to end); what it stored stays stored.
  bool Zastaveno = false;

  // Once per run: the backup check, then DoCompute_Osoby.
  void DoCompute_Start();
  // Evaluates and stores every active attendance person of the shown month.
  // When a batch's commit or a person's store fails the status line and an
  // error box say how many persons were not stored, the box also why the
  // first store failed; the log says why. Changes of the held month list
  // that the question could not store stop it: none is loaded over them.
  // Stops at the next person when the host asks it to (Zastaveno), and the
  // logs say where. A month task (TDLUloha) past the question: what the
  // events between persons bring waits for it.
  void DoCompute_Osoby();
  // DotazUlozitZmeny, DoCompute_Osoby and, unless it stopped, the forced refresh.
  void PrepocitatOsoby();
  // The person mode's current person (the month the engine holds), or in
  // the list mode the person of that personal number in the shown month;
  // then the forced refresh. True when it was evaluated and stored (its
  // transaction, when it began one, committed).
  bool PrepocitatOsobu(bool rezimOsoba, int32_t osCislo);
  // The engine's balance and display texts into its person's row; true when
  // the row was written (1524 is then posted whatever the statement did).
  bool UlozitSaldo(TDochList* dl);

 private:
  // Load (unless it holds the month already), evaluate, store, balance;
  // chyba (when given) says why a month evaluated was not stored.
  bool Prepocitat(int32_t osCislo, bool nacist, std::string* chyba);
  int32_t IdTabulkyOsoba() const;
  TDochList& dl_;
  TDLHost* host_;
  // The row of DBOsoby the run is at, looked at first by UlozitSaldo.
  int32_t radekOsoby_ = -1;
};

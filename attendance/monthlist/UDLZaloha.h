#pragma once
// The passage check against the reader backup file, through the
// evaluation's database interface: every passage the
// scheduler accepted is appended to a backup text file before it is stored
// in PRUCHOD. At start-up the month list reads the lines of the last 30 days
// back and stores each passage PRUCHOD lacks, so that a failed insert or a
// database restored from an older copy loses nothing. It uses the same
// lookups of readers, cards and absence codes as the scheduler, but never
// adds a reader or a card; the file is only read.
//
// A line is ten TAB-separated fields: reader IP address, reader address,
// order, card as hexadecimal digits, "d.m.yyyy hh:mm:ss", code, scan code,
// departure "1"/"0", reason, packed time. A passage's key is reader id, TAB,
// packed time, TAB, card in decimal, as the scheduler keys it.
//
// A line that cannot be read (a card that is not hexadecimal, an address
// that is not a number) is logged and skipped: the lines after it are still
// checked. Nothing raises out of the check.

#include "rvSortList.h"
#include "rvTypy.h"

#include <cstdint>
#include <functional>
#include <string>

class TDLHost;
class TDochListDB;

class TDLZaloha {
 public:
  // Both are lent; the host may be none.
  TDLZaloha(TDochListDB& db, TDLHost* host);

  // Today; the local date by default.
  std::function<double()> Ted;

  // The kept lines, ten trimmed fields each.
  TrvStringTable FPruchodyZaloha;
  TrvSortStringStringList FDBKartaIDCislo;
  TrvSortStringStringList FDBKartaOsoba;
  TrvSortStringList FDBNeaktivniKarty;
  TrvSortStringStringList FDBAdresaSnimac;
  TrvSortStringStringList FDBKodPreruseni;
  TrvSortStringList FDBPruchody;
  // Passages stored by the last check.
  int32_t Vlozeno = 0;

  // The whole check; never raises. Stops when the host asks it to (the
  // program is to end): the lines left wait for the next start's check.
  void KontrolaPruchoduDleZalohy();
  // The six lookup lists; false when a load failed.
  bool NacistKontrolniSeznamy();
  // The file's lines dated today - 30 or later into the table; the number of rows.
  int32_t NacistZalohu(const std::string& soubor, TrvStringTable& tabulka);
  // The setting SouborZaloha of [Pruchody] in Ini/TorvaneKM.ini when it
  // names a file that exists, else Data/Pruchody.txt of the program folder.
  static std::string SouborZalohy();

 private:
  // Checks one kept line; raises on a line that cannot be read.
  void KontrolaRadku(int32_t radek);
  TDochListDB& db_;
  TDLHost* host_;
};

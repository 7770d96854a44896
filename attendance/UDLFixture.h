#pragma once
// Evaluation fixtures: one person's month as a JSON file, run through the
// evaluation step by step, with the result as one JSON object. The tests
// keep their golden cases this way; a tool runs the same fixtures against a
// real database.
//
// Fixture: "year", "month", optional "today" ("yyyy-mm-dd"); "person" (the
// OSOBA row: OSOBA, OS_CISLO, JE_AKTIVNI, DOCHAZKA, PLATNOST_OD, PLATNOST_DO
// as "d.m.yyyy" or ""; null for no row) and optional "os_cislo" asked for;
// "closed" (the month's UZAVRENO; absent: no OSOBA_DL row); "parameters" and
// "person_parameters" (CAS0..CAS2, whole minutes or "h:mm"); "absence_codes"
// (KOD, NAZEV, ZAPOCITAT); "holidays" (DEN, MESIC, ROK or null, NAZEV,
// JE_AKTIVNI); "passages" ("date" "yyyy-mm-dd", "time" "hh:mm:ss", "code",
// "reader", "allowed"); "steps" (default one compute). Booleans are true/false
// or "A"/"N". Steps: compute; add (author 3, day, time "h:mm", code, order
// 0); correct (ref and any of time, order, code); ignore (ref, flag);
// delete (ref); restore (ref); set_value (day, column, value, author 3,
// remove); text_to_time (text, negative); mark_saved (the list counts as
// unchanged); save (SaveToDB); load (LoadFromDB again); set_today (date).
// A ref is {"key": n} or {"author": a, "day": d, "time": "hh:mm:ss"} (the
// order is the time's second for author 1, else 0). "caches": false runs
// without the lent caches (the engine then reads the database itself).
//
// Result: "load" {"result", "LastError", "LastErrorText"}, "steps" (per step
// "op", "result", "Zmeneno", for text_to_time "code" and "text", for add and
// correct the passage "key", for save "LastError"), and "raw" with the
// integer-table texts of "MS", "DS", "DLHodnoty", "Pruchody" and "Useky".

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TDochListDB;

struct TJsonClen;

// A JSON value; texts are UTF-8.
class TJson {
 public:
  enum TTyp { jNull, jBool, jCislo, jText, jPole, jObjekt };

  // Raises Exception with the position for text that is not JSON.
  static TJson Parse(const std::string& text);

  TTyp Typ = jNull;
  bool Bool = false;
  double Cislo = 0;
  std::string Text;
  std::vector<TJson> Pole;
  // The members in their order (a pair would need TJson complete here,
  // which Clang's library insists on).
  std::vector<TJsonClen> Objekt;

  bool Ma(const std::string& key) const;
  // The member, or a null value.
  const TJson& operator[](const std::string& key) const;
  int32_t Int(int32_t vychozi = 0) const;
  // true/false, "A"/"N"; the default otherwise.
  bool Flag(bool vychozi) const;
  // A text as it stands, a number as a whole number's text, else "".
  std::string Str() const;
};

// One member of a JSON object.
struct TJsonClen {
  std::string first;
  TJson second;
};

// JSON text of a UTF-8 string, quoted and escaped.
std::string JsonText(const std::string& utf8);

// The fixture's rows per table (texts in Windows-1250, "" for NULL), in the
// order they are inserted: OSOBA, OSOBA_DL, PARAMETR, PRERUSENI, SVATEK, PRUCHOD.
struct TDLFixtureRadek {
  std::string Tabulka;
  std::vector<std::pair<std::string, std::string>> Hodnoty;
};
std::vector<TDLFixtureRadek> DLFixture_Radky(const TJson& fixture);

// Runs the fixture against a database already holding its rows; the backup
// files go to slozkaDL. Raises only for a malformed fixture.
std::string DLFixture_Spustit(const TJson& fixture, TDochListDB& db, const std::string& slozkaDL);

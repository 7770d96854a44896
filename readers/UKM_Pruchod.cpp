/*
 * Binds one passage to the named parameters of a single INSERT. NastavitPruchod expects a query
 * that already holds kInsertPruchod and leaves running it to the caller. It sets all the
 * statement's parameters on each call, so a reused query keeps nothing from the row before.
 */
#include "UKM_Pruchod.h"

#include "ADBQuery.h"
#include "DBFields.h"

const char kInsertPruchod[] =
    " INSERT INTO PRUCHOD (ADRESA_IP,ADRESA,PORADI,DATUM,CAS,TS_DATUMCAS,KARTA,ID_CISLO,KOD,"
    "OSOBA,SNIMAC,JE_POVOLENO,DUVOD,JE_ODCHOD,PRERUSENI,SCAN_KOD)  VALUES (:ADRESA_IP,:ADRESA,"
    ":PORADI,:DATUM,:CAS,:TS_DATUMCAS,:KARTA,:ID_CISLO,:KOD,:OSOBA,:SNIMAC,:JE_POVOLENO,:DUVOD,"
    ":JE_ODCHOD,:PRERUSENI,:SCAN_KOD) ";

namespace {

void CisloNeboNull(TParam& param, int32_t value) {
  if (value != 0) {
    param.SetAsInteger(value);
  } else {
    // A null has no value to show its type, so the parameter is marked as an integer explicitly.
    param.DataType = ftInteger;
    param.Clear();
  }
}

}  // namespace

void NastavitPruchod(TADBQuery& insert, const TPruchodRadek& r) {
  insert.ParamByName("ADRESA_IP").SetAsString(r.AdresaIP);
  insert.ParamByName("ADRESA").SetAsInteger(r.Adresa);
  insert.ParamByName("PORADI").SetAsInteger(r.Poradi);
  insert.ParamByName("DATUM").SetAsDate(r.Datum);
  insert.ParamByName("CAS").SetAsTime(r.Cas);
  insert.ParamByName("TS_DATUMCAS").SetAsInteger(r.TsDatumCas);
  insert.ParamByName("KARTA").SetAsLargeInt(r.Karta);
  insert.ParamByName("ID_CISLO").SetAsInteger(r.IdCislo);
  insert.ParamByName("KOD").SetAsInteger(r.Kod);
  CisloNeboNull(insert.ParamByName("OSOBA"), r.Osoba);
  CisloNeboNull(insert.ParamByName("SNIMAC"), r.Snimac);
  // Derived from the reason, so the two columns cannot disagree: Duvod 0 stores true, Duvod 3
  // stores false.
  insert.ParamByName("JE_POVOLENO").SetAsBoolean(r.Duvod == 0);
  insert.ParamByName("DUVOD").SetAsInteger(r.Duvod);
  insert.ParamByName("JE_ODCHOD").SetAsBoolean(r.JeOdchod);
  CisloNeboNull(insert.ParamByName("PRERUSENI"), r.Preruseni);
  insert.ParamByName("SCAN_KOD").SetAsInteger(r.ScanKod);
}

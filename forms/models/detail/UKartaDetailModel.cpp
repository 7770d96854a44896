/*
 * Binds the columns of three detail forms to their editors when a form is shown, and checks the
 * record just before it is stored. Each show handler runs the inherited one first and binds
 * columns only if there is a detail to bind. The checks run from the before-post hook and stop the
 * post there, so a refused record stays pending and can be corrected. A card's person is also
 * changed in the pending record, so a cancel undoes it.
 */
#include "UKartaDetailModel.h"

#include "AnsiText.h"
#include "DataSet.h"
#include "StringList.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "SysUtils.h"
#include "UDMData.h"
#include "rvCzech.h"

namespace {

void OnePage(TDetailModel& model) {
  // One page of editors and no tabs.
  model.SetControlVisible("pgZalozky.tabs", false);
}

}  // namespace

// ---- card -------------------------------------------------------------------

void TKartaDetailModel::OnForm_Show() {
  TDetailModel::OnForm_Show();
  OnePage(*this);
  if (!HasDetail()) return;
  Set_EditPolozka("ID_CISLO", "edtIDCislo");
  Set_CheckBoxPolozka("JE_AKTIVNI", "cboxJeAktivni");
  Set_EditPolozka("KARTA", "edtKarta");
  Set_CheckBoxPolozka("JE_BLOKOVANO", "cboxJeBlokovano");
  Set_LookupPolozka("OSOBA__OS_CISLO", "edtOsCislo");
  Set_LookupPolozka("OSOBA__PLNE_JMENO", "edtJmeno");
  Set_EditPolozka("POZNAMKA", "edtPoznamka");
  Set_CheckBoxPolozka("DOCHAZKA", "cboxDochazka");
  Set_CheckBoxPolozka("PRISTUPY", "cboxPristupy");
}

// The left join keeps active persons with no row in KARTA, and one of them is enough to open the
// picker. A person's inactive card counts as a card too, because the join does not look at the
// card's state. Without a connection the click does nothing.
void TKartaDetailModel::btnKartaEditClick() {
  if (DMData == nullptr) return;
  TStringList persons;
  DMData->Torvane_GetFieldValuesFromSQL(
      "SELECT A.OSOBA FROM OSOBA A LEFT JOIN KARTA B ON A.OSOBA = B.OSOBA "
      "WHERE A.JE_AKTIVNI = TRUE AND B.KARTA IS NULL",
      "OSOBA", persons);
  if (persons.Count() > 0) {
    Editor_ButtonClick("OSOBA__OS_CISLO");
    return;
  }
  Host().Informace(Cz("Není osoba bez karty"),
                   Cz("Nebyla nalezena žádná aktivní osoba bez přidělené karty.") + "\r\n" +
                       Cz("Kartu je možné přidělit pouze osobě, která kartu ještě nemá.") + "\r\n" +
                       Cz("Pro více informací stiskněte F1."),
                   22);
}

// Empties the person in the pending record; KARTA itself changes when the record is posted.
void TKartaDetailModel::btnKartaDeleteClick() { Editor_Clear("OSOBA__OS_CISLO"); }

// ---- reader -----------------------------------------------------------------

void Test_Nazev(TDetailModel& model) {
  // A missing column, a null and a text of blanks are all refused: "   " is not null, but Trim
  // leaves nothing of it.
  const TField* nazev = model.DetailDataSet()->FindField("NAZEV");
  if (nazev != nullptr && !nazev->IsNull() && !Trim(nazev->AsString()).empty()) return;
  const std::string label = model.ColumnLabel("NAZEV");
  model.Host().Chyba(Cz("Položka") + ": " + label,
                     Cz("Hodnota položky \"") + label +
                         Cz("\" musí být zadána a musí být neprázdná.") + "\r\n\r\n" +
                         Cz("Opravte prosím hodnotu položky tak, aby vyhověla uvedené podmínce."));
  // Abort raises a silent exception, so the post ends here with no second message after the
  // dialog.
  Abort();
}

void TSnimacDetailModel::OnForm_Show() {
  TDetailModel::OnForm_Show();
  if (HasDetail()) {
    Set_EditPolozka("ADRESA_IP", "edtAdresaIP");
    Set_CheckBoxPolozka("JE_AKTIVNI", "cboxJeAktivni");
    Set_EditPolozka("ADRESA", "edtAdresa");
    Set_CheckBoxPolozka("BLOKOVAT_PRISTUP", "cboxBlokovat");
    Set_EditPolozka("NAZEV", "edtNazev");
    Set_EditPolozka("DOBA_RELE", "edtDobaRele");
    Set_EditPolozka("DOBA_RESET", "edtDobaReset");
    Set_SpinEditPolozka("VYCHOZI_KOD_PRICHOD", "edtKodPrichod");
    Set_SpinEditPolozka("VYCHOZI_KOD_ODCHOD", "edtKodOdchod");
  }
  // Stands outside the condition so that the tabs are hidden even when there is no detail.
  OnePage(*this);
}

void TSnimacDetailModel::OnDataSet_BeforePost() { Test_Nazev(*this); }

// ---- holiday ----------------------------------------------------------------

TSvatekDetailModel::TSvatekDetailModel(TDetailHost* host) : TDetailModel(host) {
  // A replaceable function rather than a stored year: it is asked at each post, so a form left
  // open over New Year judges by the new year.
  CurrentYear = [] { return static_cast<int32_t>(YearOf(Date())); };
}

void TSvatekDetailModel::OnForm_Show() {
  TDetailModel::OnForm_Show();
  OnePage(*this);
  FUpdating = true;
  if (HasDetail()) {
    Set_SpinEditPolozka("DEN", "edtDen");
    Set_SpinEditPolozka("MESIC", "edtMesic");
    Set_SpinEditPolozka("ROK", "edtRok");
    Set_EditPolozka("NAZEV", "edtNazev");
    Set_EditPolozka("ZKRATKA", "edtZkratka");
    Set_CheckBoxPolozka("JE_AKTIVNI", "cboxJeAktivni");
  }
  FUpdating = false;
}

// The name is checked first, and its Abort skips the date check, so a record with both faults
// shows one dialog.
void TSvatekDetailModel::OnDataSet_BeforePost() {
  Test_Nazev(*this);
  TDataSet* ds = DetailDataSet();
  // A missing or null column gives the fallback. For the day and month that is 0, which the range
  // test refuses; for the year it is the current one.
  const auto value = [&](const char* column, int32_t empty) {
    const TField* field = ds->FindField(column);
    return field == nullptr || field->IsNull() ? empty : field->AsInteger();
  };
  const int32_t day = value("DEN", 0);
  const int32_t month = value("MESIC", 0);
  const int32_t year = value("ROK", CurrentYear ? CurrentYear() : 0);
  TDateTime date = 0;
  // The ranges must be tested before the casts: as a 16-bit number the year 67560 would wrap to
  // 2024 and pass. TryEncodeDate then decides on the length of the month, so 29 February with an
  // empty ROK passes in 2024 and fails in 2023.
  const bool valid = day > 0 && day <= 31 && month > 0 && month <= 12 && year > 0 && year <= 9999 &&
                     TryEncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month),
                                   static_cast<uint16_t>(day), date);
  if (valid) return;
  const std::string labels =
      ColumnLabel("DEN") + "," + ColumnLabel("MESIC") + "," + ColumnLabel("ROK");
  RuleBroken(Cz("Položky") + ": " + labels,
             Cz("Hodnota položek \"") + labels + Cz("\" musí určovat platné datum.") + "\r\n\r\n" +
                 Cz("Opravte prosím hodnoty položek tak, aby vyhověly uvedené podmínce."));
}

// A new holiday starts as a yearly one, with ROK empty. Copying has its own empty hook, so a copy
// keeps its year.
void TSvatekDetailModel::OnAkce_Zaznam_Novy() {
  TField* rok = DetailDataSet()->FindField("ROK");
  if (rok != nullptr) rok->Clear();
}

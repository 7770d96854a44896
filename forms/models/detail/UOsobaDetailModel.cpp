/*
 * Fills and checks a person's record as it is posted, numbers new and copied persons, and assigns
 * cards by updating KARTA directly. A post first derives the text columns and then applies the
 * rules to the record. Cards need a stored person, so the card buttons are hidden from the start
 * of an insert until its post or cancel, and the key lookup gives 0 in that time. A card change
 * bypasses the record's post, so it rereads the lookups and runs the after-post hook itself.
 */
#include "UOsobaDetailModel.h"

#include "AnsiText.h"
#include "DataSet.h"
#include "SysConvert.h"
#include "UDMAppData.h"
#include "UDMData.h"
#include "rvCzech.h"
#include "rvSysUtil.h"

namespace {

const std::string kOpravteHodnotu() {
  return Cz("Opravte prosím hodnotu položky tak, aby vyhověla uvedené podmínce.");
}

}  // namespace

TOsobaDetailModel::TOsobaDetailModel(TDetailHost* host) : TDetailModel(host) {}

void TOsobaDetailModel::OnForm_Show() {
  TDetailModel::OnForm_Show();
  HelpContext = 22;
  SetPageCaptions({"Parametry", Cz("Docházka"), Cz("Přístupy")});
  // The pages are hidden before the check for a detail, so this holds for a form without one too.
  SetControlVisible("pgZalozka2", false);
  SetControlVisible("pgZalozka3", false);
  if (!HasDetail()) return;
  Set_EditPolozka("OS_CISLO", "edtOsCislo");
  Set_EditPolozka("TITUL_PRED", "edtTitulPred");
  Set_EditPolozka("JMENO", "edtJmeno");
  Set_EditPolozka("PRIJMENI", "edtPrijmeni");
  Set_EditPolozka("TITUL_ZA", "edtTitulZa");
  Set_LookupPolozka("KARTA__KARTA", "edtKarta");
  Set_EditBtnPolozka("DATUM_NAROZENI", "edtDatumNarozeni");
  Set_EditBtnPolozka("PLATNOST_OD", "edtPlatnostOd");
  Set_EditBtnPolozka("PLATNOST_DO", "edtPlatnostDo");
  Set_EditPolozka("DOKLAD", "edtDoklad");
  Set_CheckBoxPolozka("JE_AKTIVNI", "cboxJeAktivni");
  Set_CheckBoxPolozka("DOCHAZKA", "cboxDochazka");
  Set_CheckBoxPolozka("PRISTUPY", "cboxPristupy");
  // Column and control share the number: for 2, POZNAMKA2 is bound to edtPoznamka2. The three
  // loops below do the same for their columns.
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    Set_EditPolozka("POZNAMKA" + n, "edtPoznamka" + n);
  }
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    Set_EditPolozka("CISLO" + n, "edtCislo" + n);
  }
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    Set_EditBtnPolozka("DATUM" + n, "edtDatum" + n);
  }
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    Set_CheckBoxPolozka("PRIZNAK" + n, "cboxPriznak" + n);
  }
}

// Copies the record into a list of names and texts, lets the data module work on a second list,
// and writes six columns back from that one. It needs a record in edit or insert, since the fields
// are assigned directly.
void TOsobaDetailModel::OdvozeneTexty() {
  TDataSet* ds = DetailDataSet();
  if (ds == nullptr || (ds->State() != dsEdit && ds->State() != dsInsert)) return;
  TrvSortStringStringList row;
  for (int32_t i = 0; i < ds->FieldCount(); ++i) {
    const TField* field = ds->Fields()[i];
    const TFieldType type = field->DataType();
    // Nulls are left out of the list, and so are blobs, binary and structured columns, which have
    // no plain text to pass on.
    if (field->IsNull() || field->IsBlob() || type == ftBytes || type == ftVarBytes ||
        type == ftADT || type == ftArray)
      continue;
    // Booleans go in as "A" or "N", not in the field's own text form.
    row.SetValues(field->FieldName(),
                  type == ftBoolean ? (field->AsBoolean() ? "A" : "N") : field->AsString());
  }
  // Two lists with the same content at first: the call gets both, and the results are read from
  // the second.
  TrvSortStringStringList copy;
  copy.Assign(row);
  // When the call returns false, the record keeps its present texts.
  if (DMAppData == nullptr || !DMAppData->Osoba_Test_Zmena_SnimacText(&row, &copy)) return;
  // A length of 0 means no limit; otherwise the text is cut to that many bytes, so 23 become the
  // first 20. An empty result is stored as null, not as an empty text.
  const auto set = [&](const char* column, size_t length) {
    TField* field = ds->FindField(column);
    if (field == nullptr) return;
    std::string value = copy.ValueOf(column);
    if (length > 0 && value.size() > length) value.resize(length);
    if (value.empty()) {
      field->Clear();
    } else {
      field->SetAsString(value);
    }
  };
  set("PLNE_JMENO", 0);
  for (const char* column : {"SNIMAC_TEXT1", "SNIMAC_TEXT2", "SNIMAC_TEXT3", "SNIMAC_TEXT4"})
    set(column, 20);
  set("SNIMAC_TEXT_INFO", 80);
}

void TOsobaDetailModel::OnDataSet_BeforePost() {
  // The derived columns change before the rules: a refused post keeps them.
  OdvozeneTexty();
  TDataSet* ds = DetailDataSet();
  const TField* od = ds->FindField("PLATNOST_OD");
  const TField* doo = ds->FindField("PLATNOST_DO");
  // The rule applies only when both ends are given; an open period passes. The casts drop the time
  // of day, so a period from 45000.75 to 45000.25 lies within one day and is accepted.
  if (od != nullptr && doo != nullptr && !od->IsNull() && !doo->IsNull() &&
      static_cast<int64_t>(doo->AsDateTime()) < static_cast<int64_t>(od->AsDateTime())) {
    const std::string labelOd = ColumnLabel("PLATNOST_OD");
    const std::string labelDo = ColumnLabel("PLATNOST_DO");
    RuleBroken(Cz("Položky") + ": " + labelOd + ", " + labelDo,
               Cz("Hodnota položky \"") + labelDo +
                   Cz("\" nesmí být menší než hodnota položky \"") + labelOd + "\"." + "\r\n\r\n" +
                   Cz("Opravte prosím hodnoty položek tak, aby vyhověly uvedené podmínce."));
  }
  const TField* cislo = ds->FindField("OS_CISLO");
  // The null test must come before the value is read. A 0 counts as not given.
  if (cislo == nullptr || cislo->IsNull() || cislo->AsInteger() == 0) {
    const std::string label = ColumnLabel("OS_CISLO");
    RuleBroken(Cz("Položka") + ": " + label, Cz("Hodnota položky \"") + label +
                                                 Cz("\" musí být zadána a musí být nenulová.") +
                                                 "\r\n\r\n" + kOpravteHodnotu());
  }
  const TField* prijmeni = ds->FindField("PRIJMENI");
  // A surname of blanks alone is refused like a missing one.
  if (prijmeni == nullptr || prijmeni->IsNull() || Trim(prijmeni->AsString()).empty()) {
    const std::string label = ColumnLabel("PRIJMENI");
    RuleBroken(Cz("Položka") + ": " + label, Cz("Hodnota položky \"") + label +
                                                 Cz("\" musí být zadána a musí být neprázdná.") +
                                                 "\r\n\r\n" + kOpravteHodnotu());
  }
}

// Hides or shows both card buttons together, as neither can do anything while the person has no
// stored key.
void TOsobaDetailModel::KartyButtons(bool visible) {
  SetControlVisible("btnKartaEdit", visible);
  SetControlVisible("btnKartaDelete", visible);
}

void TOsobaDetailModel::OnDataSet_AfterPost() {
  TDetailModel::OnDataSet_AfterPost();
  KartyButtons(true);
}

// A cancel ends an insert just as a post does, so both hooks must bring the buttons back.
void TOsobaDetailModel::OnDataSet_AfterCancel() {
  TDetailModel::OnDataSet_AfterCancel();
  KartyButtons(true);
}

// With no persons MAX gives null, which reads as an empty text, falls back to 0 and yields 1. Gaps
// are not filled: after 1, 2 and 7 comes 8. The number is just a proposal in the record until the
// post.
int32_t TOsobaDetailModel::NoveOsobniCislo() {
  if (DMData == nullptr) return 1;
  const std::string max = DMData->Torvane_GetFieldFromSQLAsString(
      "SELECT MAX(OS_CISLO) AS \"CISLO\" FROM OSOBA", "CISLO");
  return StrToIntSafeDef(Trim(max), 0) + 1;
}

void TOsobaDetailModel::OnAkce_Zaznam_Novy() {
  TField* cislo = DetailDataSet()->FindField("OS_CISLO");
  if (cislo != nullptr) cislo->SetAsInteger(NoveOsobniCislo());
  KartyButtons(false);
}

// The copied record carries the source's number, so it is replaced with a new one. The surname
// "Novák" becomes "Kopie_Novák", which marks the copy until the user changes it.
void TOsobaDetailModel::OnAkce_Zaznam_Kopie() {
  TDataSet* ds = DetailDataSet();
  TField* prijmeni = ds->FindField("PRIJMENI");
  if (prijmeni != nullptr) prijmeni->SetAsString("Kopie_" + prijmeni->AsString());
  TField* cislo = ds->FindField("OS_CISLO");
  if (cislo != nullptr) cislo->SetAsInteger(NoveOsobniCislo());
  KartyButtons(false);
}

// Gives 0 for a closed or empty dataset, an unsaved person or a null key; both card buttons take 0
// as a reason to do nothing.
int32_t TOsobaDetailModel::OsobaKey() const {
  const TDataSet* ds = DetailDataSet();
  if (ds == nullptr || !ds->Active() || ds->IsEmpty()) return 0;
  // The engine numbers a new row at once, but until it is stored no card may
  // point to it: a cancelled person would leave its card held.
  if (ds->State() == dsInsert) return 0;
  const TField* osoba = ds->FindField("OSOBA");
  return osoba == nullptr || osoba->IsNull() ? 0 : osoba->AsInteger();
}

// The lookups are reread first, so that the new card is in place when the change is announced. The
// after-post hook is called by hand because no post took place; edits still pending in the record
// stay pending.
void TOsobaDetailModel::CardChanged() {
  NacistLookupHodnoty();
  OnDataSet_AfterPost();
  Changed(chEditors | chExtra);
}

void TOsobaDetailModel::btnKartaEditClick() {
  const int32_t osoba = OsobaKey();
  if (!HasDetail() || osoba == 0 || DMData == nullptr) return;
  // Counts active cards that nobody holds. With none there is nothing to offer, so the user gets
  // an explanation instead of an empty picker.
  if (DMData->Torvane_GetRecordCount("KARTA", "JE_AKTIVNI = TRUE AND OSOBA IS NULL") == 0) {
    Host().Informace(Cz("Není volná karta"),
                     Cz("Nebyla nalezena žádná volná karta. Osobě je možné přidělit pouze volnou "
                        "kartu.") +
                         "\r\n" + Cz("Pro více informací stiskněte F1."),
                     22);
    return;
  }
  // The host returns the chosen key as text, and the record is not used to store it. An empty
  // answer fails the number test below, which leaves the person's present card alone.
  const std::string chosen =
      Host().GetLookup(DetailDataSet(), GridParams(), "KARTA__KARTA", "KARTA");
  int64_t karta = 0;
  // Only a card number goes into the statement, written from the number itself.
  if (!TryStrToInt64(Trim(chosen), karta)) return;
  const std::string key = std::to_string(osoba);
  // The release must come first. If person 7 holds 111 and picks 222, this frees 111 and the next
  // statement assigns 222; in the reverse order this one would free 222 as well.
  DMData->Torvane_Exec_SQL("UPDATE KARTA SET OSOBA = NULL WHERE OSOBA = " + key);
  DMData->Torvane_Exec_SQL("UPDATE KARTA SET OSOBA = " + key +
                           " WHERE KARTA = " + std::to_string(karta));
  CardChanged();
}

void TOsobaDetailModel::btnKartaDeleteClick() {
  const int32_t osoba = OsobaKey();
  if (!HasDetail() || osoba == 0 || DMData == nullptr) return;
  const TField* jmeno = DetailDataSet()->FindField("PLNE_JMENO");
  const std::string name = jmeno != nullptr ? jmeno->AsString() : std::string();
  if (!Host().Dotaz(Cz("Smazání karty u osoby"),
                    Cz("Chcete aktuální osobě \"") + name + Cz("\" odebrat přidělenou kartu ?")))
    return;
  // Selects by person rather than by card number, so every card row that points to this person is
  // released.
  DMData->Torvane_Exec_SQL("UPDATE KARTA SET OSOBA = NULL WHERE OSOBA = " + std::to_string(osoba));
  CardChanged();
}

/*
 * Keeps a picture of the reader's keypad and display in step with the absence code being shown. A
 * scroll, a post or a show leads to Update_Displej, which centres the reader name and has the
 * keypad rebuilt: all keys are reset, those used by stored codes are marked as taken, and the
 * current record's key is framed last. A click goes the other way, through btnClick and
 * Set_ScanKod into SCAN_KOD, and then rebuilds the keypad. The picture is held in klavesy_ and
 * displej_, and Changed announces that it is new.
 */
#include "UPreruseniDetailModel.h"

#include "AnsiText.h"
#include "DataSet.h"
#include "SysConvert.h"
#include "UDMData.h"
#include "rvCzech.h"
#include "rvSysUtil.h"
#include "rvTypy.h"

TPreruseniDetailModel::TPreruseniDetailModel(TDetailHost* host) : TDetailModel(host) {
  // The codes are given once, here; ResetKlavesy changes only the state and hint of a key. Index 0
  // is code 65 and index 13 is code 78, which is what Klavesa relies on when it subtracts kPrvni.
  for (int32_t i = 0; i < kPocet; ++i) klavesy_[i].Kod = kPrvni + i;
  ResetKlavesy();
}

const TKlavesa* TPreruseniDetailModel::Klavesa(int32_t kod) const {
  if (kod < kPrvni || kod >= kPrvni + kPocet) return nullptr;
  return &klavesy_[kod - kPrvni];
}

TKlavesa* TPreruseniDetailModel::KlavesaOf(int32_t kod) {
  // The array is not const and neither is this object, so casting the const away is valid and the
  // range check stays in one place.
  return const_cast<TKlavesa*>(Klavesa(kod));
}

void TPreruseniDetailModel::OnForm_Show() {
  TDetailModel::OnForm_Show();
  if (HasDetail()) {
    Set_EditPolozka("SCAN_KOD", "edtScanKod");
    Set_EditPolozka("KOD", "edtKod");
    Set_EditPolozka("NAZEV", "edtNazev");
    Set_EditPolozka("S_NAZEV", "edtSNazev");
    Set_EditPolozka("ZKRATKA", "edtZkratka");
    Set_EditPolozka("EXPORT", "edtExport");
    Set_CheckBoxPolozka("S_POVOLENO", "cboxSPovoleno");
    Set_CheckBoxPolozka("S_ZOBRAZIT", "cboxSZobrazit");
    Set_CheckBoxPolozka("NASTAVIT_PRITOMNOST", "cboxNastavitPritomnost");
    Set_CheckBoxPolozka("PRITOMNOST", "cboxPritomnost");
    Set_CheckBoxPolozka("PRITOMNOST_PO", "cboxPritomnostPo");
    Set_CheckBoxPolozka("ZPRACOVAT", "cboxZpracovat");
    Set_CheckBoxPolozka("POVOLENO", "cboxPovoleno");
    Set_CheckBoxPolozka("ZOBRAZIT", "cboxZobrazit");
    Set_CheckBoxPolozka("ZAPOCITAT", "cboxZapocitat");
    Set_CheckBoxPolozka("PRENASET_DEN", "cboxPrenasetDen");
    Set_CheckBoxPolozka("PRENASET_TYDEN", "cboxPrenasetTyden");
    Set_CheckBoxPolozka("PRENASET_SOBOTA", "cboxPrenasetSobota");
    Set_CheckBoxPolozka("PRENASET_NEDELE", "cboxPrenasetNedele");
    Set_CheckBoxPolozka("PRENASET_SVATEK", "cboxPrenasetSvatek");
  }
  SetPageCaptions({"Parametry", Cz("Docházka"), Cz("Přístupy")});
  SetControlVisible("pgZalozka3", false);
  // The editors must be bound and filled first, because Update_Displej takes the reader name from
  // the S_NAZEV editor.
  ReadEditors();
  Update_Displej();
}

void TPreruseniDetailModel::OnDataSet_AfterScroll() { Update_Displej(); }

void TPreruseniDetailModel::OnDataSet_AfterPost() { Update_Displej(); }

void TPreruseniDetailModel::OnAkce_Zaznam_Kopie() {
  for (const char* column : {"KOD", "SCAN_KOD"}) {
    TField* field = DetailDataSet()->FindField(column);
    if (field != nullptr) field->Clear();
  }
}

int32_t TPreruseniDetailModel::ScanKod() const {
  const TDataSet* ds = DetailDataSet();
  const TField* field = ds != nullptr && ds->Active() ? ds->FindField("SCAN_KOD") : nullptr;
  // A null or missing key counts as 0, which lies outside 65 to 78 and so frames nothing.
  return field == nullptr || field->IsNull() ? 0 : field->AsInteger();
}

void TPreruseniDetailModel::Update_Displej() {
  displej_ = {};
  if (HasList() && HasDetail()) {
    try {
      const TDetailEditor* nazev = Editor("S_NAZEV");
      // Taken from the editor and not the field, so text being typed can be previewed. LEKAR has 5
      // characters, so the 11 spaces fall as 5 before and 6 after; a name longer than 16 is left
      // whole.
      displej_[1] = PadCenter(nazev != nullptr ? nazev->Text : std::string(), 16);
      Update_Klavesnice(ScanKod());
    } catch (...) {
      // A keypad that cannot be read shows blank.
      displej_ = {};
    }
  }
  Changed(chExtra);
}

void TPreruseniDetailModel::Update_Klavesnice(int32_t kod) {
  NacistKlavesy();
  if (TKlavesa* klavesa = KlavesaOf(kod)) {
    // NacistKlavesy has just marked this record's own stored key as taken, so it is freed and
    // framed afterwards. In the opposite order the frame would be lost.
    klavesa->Enabled = true;
    klavesa->Framed = true;
  }
  Changed(chExtra);
}

void TPreruseniDetailModel::ResetKlavesy() {
  for (TKlavesa& klavesa : klavesy_) {
    klavesa.Enabled = true;
    klavesa.Framed = false;
    klavesa.Hint.clear();
  }
  for (int32_t kod : {76, 77, 78}) KlavesaOf(kod)->Enabled = false;
}

// Works from stored rows only. A key chosen in an unposted edit is not seen here, and the one it
// replaces stays taken until the post.
void TPreruseniDetailModel::NacistKlavesy() {
  if (!HasList() || !HasDetail()) return;
  ResetKlavesy();
  if (DMData == nullptr) return;
  TrvStringTable table;
  DMData->Torvane_LoadStringTable("SELECT PRERUSENI,KOD,SCAN_KOD,NAZEV FROM PRERUSENI", table);
  const int32_t kodColumn = table.IndexOfColName("KOD");
  const int32_t scanColumn = table.IndexOfColName("SCAN_KOD");
  const int32_t nazevColumn = table.IndexOfColName("NAZEV");
  if (scanColumn < 0) return;
  for (int32_t row = 0; row < table.Count(); ++row) {
    // An empty or unreadable SCAN_KOD becomes 0, and like any code off the keypad it finds no key,
    // so the row is skipped.
    TKlavesa* klavesa = KlavesaOf(StrToIntSafeDef(Trim(table.GetCell(scanColumn, row)), 0));
    if (klavesa == nullptr) continue;
    klavesa->Enabled = false;
    klavesa->Framed = false;
    klavesa->Hint = (kodColumn >= 0 ? table.GetCell(kodColumn, row) : std::string()) + " - " +
                    (nazevColumn >= 0 ? table.GetCell(nazevColumn, row) : std::string());
  }
}

void TPreruseniDetailModel::Set_ScanKod(int32_t kod) {
  if (!HasList() || !HasDetail()) return;
  try {
    // Choosing the key the record already has ends here, before any question is asked.
    if (kod == ScanKod()) return;
    TDataSet* ds = DetailDataSet();
    const TField* nazev = ds->FindField("NAZEV");
    if (!Host().Dotaz(Cz("Nastavení kódu klávesy"),
                      Cz("Chcete nastavit nový kód klávesy pro přerušení:") + " " +
                          (nazev != nullptr ? nazev->AsString() : std::string())))
      return;
    // In browse the key is a complete change of its own, edited and posted at once. During an edit
    // only the field is set, and the user's later post or cancel decides about it.
    if (ds->State() == dsBrowse) {
      ds->Edit();
      ds->FieldByName("SCAN_KOD")->SetAsInteger(kod);
      Post();
    } else {
      ds->FieldByName("SCAN_KOD")->SetAsInteger(kod);
    }
    // The new code is passed on explicitly, since in an open edit the stored rows still hold the
    // old one.
    Update_Klavesnice(kod);
  } catch (...) {
    LogFailure("Set_ScanKod: the key code was not stored");
  }
}

void TPreruseniDetailModel::btnClick(int32_t kod) {
  if (kod == 77 || kod == 78) return;
  const TKlavesa* klavesa = Klavesa(kod);
  // Keys taken by other codes are stopped here. The record's own key is enabled and passes, but
  // Set_ScanKod then finds nothing to change.
  if (klavesa == nullptr || !klavesa->Enabled) return;
  Set_ScanKod(kod);
}

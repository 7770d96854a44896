/*
 * Edits the settings record and carries it over into the running program. Showing the page binds
 * the editors and moves to row 0; a language button only changes lokalizace_ and starts an edit,
 * and the value reaches CISLO0 just before the post. After the post the record is copied into
 * ParamsList and the language is switched. Update_Texty then sets the button again from the host's
 * language, which is also how a cancel takes back an unposted choice. FUpdating marks the times
 * when the page itself is changing the controls, and language clicks are ignored meanwhile.
 */
#include "UParametryModel.h"

#include "AnsiText.h"
#include "DataSet.h"
#include "SysConvert.h"
#include "UDMAppData.h"
#include "USplashStatus.h"
#include "rvCzech.h"

namespace {

// The first page's caption, and the record's name for the user.
const char* const kParametry = "Parametry";

}  // namespace

TParametryModel::TParametryModel(TDetailHost* host) : TDetailModel(host) {
  Docked = true;
  Update_Texty();
}

std::string TParametryModel::NazevZaznamu() const { return kParametry; }

void TParametryModel::OnForm_Show() {
  TDetailModel::OnForm_Show();
  HelpContext = 87;
  SetControlVisible("pgZalozka2", true);
  SetControlVisible("pgZalozka3", true);
  // Blocks btnLokalizaceClick while the controls are being set up, so that showing the page cannot
  // put the record into edit.
  FUpdating = true;
  try {
    SetControlVisible("gboxAktualizace", !UpdaterMissing);
    if (HasDetail()) {
      Set_GroupBoxPolozka("PRIZNAK0", "gboxAktualizace");
      Set_CheckBoxPolozka("PRIZNAK0", "cboxPriznak0");
      Set_SpinEditPolozka("CAS0", "edtUvazek");
      Set_SpinEditPolozka("CAS1", "edtMaxDelkaEU");
      Set_SpinEditPolozka("CAS2", "edtZacatekCelyDen");
      SetControlVisible("cboxPriznak1", false);
      Set_GroupBoxPolozka("CISLO0", "gboxLokalizace");
      TDataSet* ds = DetailDataSet();
      // Reopening fetches the stored values and loses the position, hence the search for row 0. A
      // record in edit is left alone, since closing its dataset would drop the typed values.
      if (ds->State() != dsEdit && ds->State() != dsInsert) {
        ds->Close();
        ds->Open();
        ds->Locate("PARAMETR", Variant(0), TLocateOptions());
      }
    }
  } catch (const std::exception& e) {
    // The failure is logged and not passed on, so the line below still clears FUpdating. Left set,
    // it would make the language buttons dead.
    Log(std::string("OnForm_Show: ") + e.what());
  }
  FUpdating = false;
  Update_Texty();
}

void TParametryModel::Form_Refresh() {
  TDetailModel::Form_Refresh();
  Update_Texty();
}

void TParametryModel::Update_Texty() {
  // The former value is put back at the end instead of false, so a call made while the guard is
  // already set does not lift it early.
  const bool updating = FUpdating;
  FUpdating = true;
  SetPageCaptions({kParametry, Cz("Docházka"), Cz("Přístupy")});
  // The captions are fixed; only the hints come from the metadata.
  SetGroupBoxCaption("gboxAktualizace", " " + Cz("Aktualizace aplikace") + " ");
  SetGroupBoxCaption("gboxLokalizace", " Lokalizace ");
  // Language 1 is the fallback: a host language of 2 selects 2, while 0 or 4 leaves 1.
  lokalizace_ = 1;
  const int32_t language = Host().DictionaryLanguage();
  if (language >= 1 && language <= 3) lokalizace_ = language;
  verzeImage_ = Host().InternetConnected() ? 6 : 7;
  FUpdating = updating;
  Changed(chExtra);
}

void TParametryModel::btnLokalizaceClick(int32_t language) {
  if (FUpdating || !HasDetail()) return;
  lokalizace_ = language;
  TDataSet* ds = DetailDataSet();
  try {
    // Only a record being browsed needs the edit started. A second click within the same edit just
    // replaces lokalizace_.
    if (ds->Active() && ds->State() != dsEdit && ds->State() != dsInsert) ds->Edit();
  } catch (const std::exception& e) {
    Log(std::string("btnLokalizaceClick: ") + e.what());
  }
  Changed(chExtra);
}

void TParametryModel::OnDataSet_BeforePost() {
  TField* cislo = DetailDataSet()->FindField("CISLO0");
  // Runs at each post, even when no language button was touched, so CISLO0 then receives the
  // language currently selected. A value outside 1 to 3 is stored as 1.
  if (cislo != nullptr) cislo->SetAsInteger(lokalizace_ >= 1 && lokalizace_ <= 3 ? lokalizace_ : 1);
}

void TParametryModel::OnDataSet_AfterPost() {
  if (DMAppData != nullptr) {
    const TField* priznak = DetailDataSet()->FindField("PRIZNAK0");
    const bool check = priznak != nullptr && !priznak->IsNull() && priznak->AsBoolean();
    // The meaning is reversed between the two: a ticked PRIZNAK0 stores "0", and an unticked, null
    // or missing one stores "1".
    DMAppData->ParamsList.SetValues("NoAutoUpdate", check ? "0" : "1");
    const TField* cislo = DetailDataSet()->FindField("CISLO0");
    if (cislo != nullptr && !cislo->IsNull())
      DMAppData->ParamsList.SetValues("AppLocale", cislo->AsString());
    // Reads the value back from ParamsList, so a null CISLO0 keeps the language set before. It has
    // to precede Update_Texty, which builds the captions and picks the button.
    DMAppData->SetAppLocale(DMAppData->ParamsList.ValueOf("AppLocale"));
  }
  Update_Texty();
  Update_Akce();
}

void TParametryModel::OnDataSet_AfterCancel() { Update_Texty(); }

void TParametryModel::btnJeNovaVerzeClick() {
  if (!Host().InternetConnected()) {
    Host().Informace(Cz("Není připojení k internetu"),
                     Cz("Nelze zjistit novou verzi aplikace, neboť nebylo nalezeno připojení k "
                        "internetu.") +
                         "\r\n" +
                         Cz("Zkuste prosím najít aktualizaci přímo na webových stránkách této "
                            "aplikace."));
    return;
  }
  if (!Host().Dotaz(Cz("Zjištění nové verze aplikace"),
                    Cz("Chcete zjistit dostupnost nové verze aplikace ?")))
    return;
  std::string notes, date, version;
  const bool newer = DMAppData != nullptr && DMAppData->JeNovaVerze(notes, date, version);
  if (newer) {
    if (Host().Dotaz(Cz("Byla nalezena nová verze aplikace"),
                     Cz("Aktualizace je ze dne") + ": " + date + " " + Cz("pro verzi") + ": " +
                         version + "\r\n\r\n" + notes + "\r\n\r\n" +
                         Cz("Chcete stáhnout a nainstalovat tuto aktualizaci ?"))) {
      // Set before the close is requested, so that the flag is already there when the close is
      // handled.
      UpdateRequested = true;
      DoCloseRequest();
    }
    return;
  }
  std::string text = Cz("Nebyla nalezena nová verze aplikace.") + "\r\n";
  // The check can fill in the date, version and notes even when it finds nothing newer; they are
  // then shown as the latest release available.
  if (!date.empty())
    text += Cz("Poslední dostupná aktualizace je ze dne") + ": " + date + " " + Cz("pro verzi") +
            ": " + version + "\r\n\r\n" + notes;
  Host().Informace(Cz("Není nová verze aplikace"), text);
}

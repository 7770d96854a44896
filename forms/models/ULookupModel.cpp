/*
 * Lets a value for a detail form's item be picked from a lookup table. Prepare reads the item's
 * definition and loads the rows, LocateCurrent moves to the row the record refers to, then
 * WritePicked stores the chosen key in the record or PickedText returns it as text. The source and
 * its parameters are held as bare pointers from Prepare on, so both must outlive the pick.
 */
#include "ULookupModel.h"

#include "ADBTable.h"
#include "AnsiText.h"
#include "Logger.h"
#include "SysConvert.h"
#include "rvWinUtil.h"

namespace {

const TLogSession& Log() {
  static const TLogSession session("ULookup", HsvToRgb(150, 50, 240));
  return session;
}

// Edit is called only when needed, so a record being inserted stays an insert and keeps the values
// already entered.
void EnsureEditing(TDataSet& dataSet) {
  if (dataSet.State() != dsEdit && dataSet.State() != dsInsert) dataSet.Edit();
}

}  // namespace

TLookupModel::TLookupModel() { Seznam.SaveSettings = false; }

bool TLookupModel::Prepare(TDataSet* source, TGridParams* sourceParams, const std::string& item,
                           bool setMode, const std::string& keyField) {
  // Cleared before the checks, so a Prepare that returns false leaves no definition from the
  // previous pick.
  definition_.clear();
  if (source == nullptr || sourceParams == nullptr || item.empty()) return false;
  setMode_ = setMode;
  definition_ = sourceParams->GetSloupecParametry(item);
  if (definition_.empty()) return false;
  Log().Debug("AGridZdroj-Params: " + definition_);
  source_ = source;
  sourceParams_ = sourceParams;
  const auto value = [&](const char* name) {
    return Trim(sourceParams->GetSloupecParametr(item, name));
  };
  // A key field given by the caller counts only in get mode: with keyField "KOD" the answer comes
  // from KOD, while set mode ignores it and uses LOOKUP_KLIC.
  lookupKey_ = !setMode && !keyField.empty() ? keyField : value("LOOKUP_KLIC");
  item_ = item;
  sourceKey_ = value("LOOKUP_ZDROJ_KLIC");
  caption_ = Utf8ToAnsi("Výběr hodnoty pro položku") + ": " +
             sourceParams->GetSloupecParametr(item, "NAZEV_DETAIL");
  // The picker locates and answers by these, shown or not.
  Seznam.LoadLookup(value("LOOKUP_TABULKA"), value("LOOKUP_FILTR"), value("LOOKUP_SLOUPCE"),
                    value("LOOKUP_KLIC") + "|" + lookupKey_);
  return true;
}

void TLookupModel::LocateCurrent() {
  TADBTable& rows = Seznam.DataSet_Seznam();
  if (!rows.Active()) return;
  try {
    const TField* current = source_ != nullptr ? source_->FindField(sourceKey_) : nullptr;
    // Read from the definition instead of taken from lookupKey_, which in get mode may name a
    // column that does not hold the record's key.
    const std::string column = Trim(sourceParams_->GetSloupecParametr(item_, "LOOKUP_KLIC"));
    if (current == nullptr || current->IsNull() ||
        !rows.Locate(column, Variant(current->AsInteger()), TLocateOptions()))
      rows.First();
  } catch (...) {
    // A value that cannot be found again leaves the picker on its first row,
    // or where it stands when even that fails.
    try {
      rows.First();
    } catch (...) {
      LogCaught(Log(), "LocateCurrent");
    }
  }
}

bool TLookupModel::WritePicked() {
  try {
    TADBTable& rows = Seznam.DataSet_Seznam();
    // Tested before the source is touched, so an empty list does not put the record into edit.
    if (source_ == nullptr || !rows.Active() || rows.IsEmpty()) return false;
    const TField* picked = rows.FieldByName(lookupKey_);
    EnsureEditing(*source_);
    // The key only enters the record being edited; nothing here posts it, so saving or cancelling
    // is left to the caller.
    source_->FieldByName(sourceKey_)->SetAsVariant(picked->AsVariant());
    return true;
  } catch (const std::exception& e) {
    Log().Error(std::string("Set_Polozku_Lookup: ") + e.what());
    return false;
  }
}

std::string TLookupModel::PickedText() {
  try {
    TADBTable& rows = Seznam.DataSet_Seznam();
    if (!rows.Active() || rows.IsEmpty()) return std::string();
    return rows.FieldByName(lookupKey_)->AsString();
  } catch (const std::exception& e) {
    Log().Error(std::string("Get_Polozku_Lookup: ") + e.what());
    return std::string();
  }
}

void TLookupModel::Smazat() {
  if (!setMode_ || source_ == nullptr) return;
  try {
    EnsureEditing(*source_);
    // Leaves the key null, so a later LocateCurrent starts on the first row.
    source_->FieldByName(sourceKey_)->Clear();
  } catch (...) {
    LogCaught(Log(), "Smazat: the picked value could not be cleared");
  }
}

// The pointers, keys, caption and mode keep their values, so only an empty definition shows that
// the pick has ended.
void TLookupModel::Finish() { definition_.clear(); }

std::string TLookupModel::HelpText() const {
  std::string text = Utf8ToAnsi(
      "V horní části vyberte požadovaný řádek a stiskněte jedno z níže uvedených "
      "tlačítek.<BR><BR>Výběr je nutné potvrdit tlačítkem <B>OK</B> nebo stornovat "
      "tlačítkem <B>Storno</B>");
  if (SmazatVisible())
    text += Utf8ToAnsi("<BR>Tlačítkem <B>Smazat</B> je možné vymazat aktuální hodnotu.");
  return text;
}

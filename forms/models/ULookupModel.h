#pragma once
// The record picker's state and rules, without any window: which lookup
// table and rows a detail form's lookup column offers (its POLOZKA row:
// LOOKUP_TABULKA, LOOKUP_FILTR, LOOKUP_SLOUPCE, LOOKUP_KLIC,
// LOOKUP_ZDROJ_KLIC), the row the edited record refers to now, and writing
// the picked key back into the edited record or clearing it. TFLookup shows
// it modally.
//
// The row preselected is the one whose LOOKUP_KLIC holds the edited record's
// LOOKUP_ZDROJ_KLIC value: the record has that field; it has no field named
// like the lookup column.

#include "USeznamModel.h"

#include <string>

class TDataSet;

class TLookupModel {
 public:
  TLookupModel();
  TSeznamModel Seznam;

  // Reads the column's definition and loads the lookup rows; false (nothing
  // to show) without a source, parameters, item or definition.
  bool Prepare(TDataSet* source, TGridParams* sourceParams, const std::string& item, bool setMode,
               const std::string& keyField = std::string());
  // Puts the lookup rows on the row the edited record refers to; the first
  // row when it has none or it cannot be read.
  void LocateCurrent();
  // OK in set mode: the edited record goes into edit (unless it already
  // edits or inserts) and its key field takes the picked row's key. False
  // when that fails.
  bool WritePicked();
  // The picked row's key as text (get mode); empty when it cannot be read.
  std::string PickedText();
  // "Smazat": in set mode the edited record's key field is cleared (in edit).
  void Smazat();
  // Both operations forget the definition when they end.
  void Finish();

  const std::string& Caption() const { return caption_; }
  bool SetMode() const { return setMode_; }
  // "Smazat" is offered only in set mode, where it clears the edited
  // record's key; the help names it only there.
  bool SmazatVisible() const { return setMode_; }
  // The help under the rows (HTML, Windows-1250) for the current mode.
  std::string HelpText() const;
  const std::string& LookupKey() const { return lookupKey_; }
  const std::string& SourceKey() const { return sourceKey_; }
  const std::string& Definition() const { return definition_; }

 private:
  TDataSet* source_ = nullptr;
  TGridParams* sourceParams_ = nullptr;
  std::string definition_, lookupKey_, item_, sourceKey_, caption_;
  bool setMode_ = false;
};

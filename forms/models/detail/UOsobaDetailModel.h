#pragma once
// The person detail's rules: before each post the full name and the reader
// display texts are derived from the record, then the validity period, the
// personal number (given, not 0) and the surname (given) are checked in this
// order; a new or copied person gets the highest personal number + 1, a copy
// "Kopie_" before its surname. The person's card is assigned and released at
// once in KARTA (not through the pending record) and reported as a post.

#include "UDetailModel.h"

class TOsobaDetailModel : public TDetailModel {
 public:
  explicit TOsobaDetailModel(TDetailHost* host = nullptr);

  void OnForm_Show() override;
  void OnDataSet_BeforePost() override;
  void OnDataSet_AfterPost() override;
  void OnDataSet_AfterCancel() override;
  void OnAkce_Zaznam_Novy() override;
  void OnAkce_Zaznam_Kopie() override;

  void btnKartaEditClick();
  void btnKartaDeleteClick();

  // MAX(OS_CISLO) + 1; 1 without persons or a connection.
  static int32_t NoveOsobniCislo();
  // The derived columns from the record being edited.
  void OdvozeneTexty();

 private:
  void KartyButtons(bool visible);
  void CardChanged();
  // The person's key; 0 when the record has none yet.
  int32_t OsobaKey() const;
};

#pragma once
// The card, reader and holiday details' rules. The card's person is chosen
// through the pending record (confirmed with OK), only while some active
// person has no card. A reader and a holiday need a name; a holiday's day,
// month and year (the current year for a yearly one, ROK empty) must make a
// calendar date. Posting a holiday reports nothing to the main window.

#include "UDetailModel.h"

#include <functional>

class TKartaDetailModel : public TDetailModel {
 public:
  explicit TKartaDetailModel(TDetailHost* host = nullptr) : TDetailModel(host) {}
  void OnForm_Show() override;
  void btnKartaEditClick();
  void btnKartaDeleteClick();
};

class TSnimacDetailModel : public TDetailModel {
 public:
  explicit TSnimacDetailModel(TDetailHost* host = nullptr) : TDetailModel(host) {}
  void OnForm_Show() override;
  void OnDataSet_BeforePost() override;
};

class TSvatekDetailModel : public TDetailModel {
 public:
  explicit TSvatekDetailModel(TDetailHost* host = nullptr);
  void OnForm_Show() override;
  void OnDataSet_BeforePost() override;
  void OnDataSet_AfterPost() override {}
  void OnAkce_Zaznam_Novy() override;
  void OnAkce_Zaznam_Kopie() override {}
  // The year standing for an empty ROK.
  std::function<int32_t()> CurrentYear;
};

// The name rule of readers and holidays: NAZEV given and not empty.
void Test_Nazev(TDetailModel& model);

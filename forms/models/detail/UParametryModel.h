#pragma once
// The parameters page's rules: row 0 of PARAMETR edited without a list,
// docked into the settings window. Besides the bound editors it holds the
// interface language (three radio buttons written into CISLO0 before a
// post) and the automatic update check; a post writes the user settings
// NoAutoUpdate and AppLocale and switches the language at once. Neither a
// post nor a cancel reports anything to the main window.

#include "UDetailModel.h"

#include <array>

class TParametryModel : public TDetailModel {
 public:
  explicit TParametryModel(TDetailHost* host = nullptr);

  void OnForm_Show() override;
  void Form_Refresh() override;
  void OnDataSet_BeforePost() override;
  void OnDataSet_AfterPost() override;
  void OnDataSet_AfterCancel() override;
  // One row of settings, known to the user by its page: its caption names
  // the row's key ("Oprava parametrů: 0 (PARAMETR: 0)").
  std::string NazevZaznamu() const override;

  void Update_Texty();
  // A radio button chosen by the user: 1 Czech, 2 Slovak, 3 Polish.
  void btnLokalizaceClick(int32_t language);
  void btnJeNovaVerzeClick();

  // The selected radio button; 0 none.
  int32_t Lokalizace() const { return lokalizace_; }
  // The image of btnJeNovaVerze: 6 with an internet connection, else 7.
  int32_t VerzeImage() const { return verzeImage_; }

 private:
  int32_t lokalizace_ = 0;
  int32_t verzeImage_ = 7;
};

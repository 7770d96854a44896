#pragma once
// The absence code detail's rules: the reader keypad picture (fourteen keys
// with the codes 65 to 78; 76 to 78 are the reader's own keys and never
// free), recomputed from every stored absence code on each show, scroll,
// post and key assignment, and the reader display preview of the code's
// reader name centred in 16 characters. Posting reports nothing to the main
// window; a copy clears KOD and SCAN_KOD so that it collides with nothing.

#include "UDetailModel.h"

#include <array>

struct TKlavesa {
  int32_t Kod = 0;
  bool Enabled = true;
  bool Framed = false;
  std::string Hint;
};

class TPreruseniDetailModel : public TDetailModel {
 public:
  static constexpr int32_t kPrvni = 65;
  static constexpr int32_t kPocet = 14;

  explicit TPreruseniDetailModel(TDetailHost* host = nullptr);

  void OnForm_Show() override;
  void OnDataSet_AfterScroll() override;
  void OnDataSet_AfterPost() override;
  void OnAkce_Zaznam_Kopie() override;

  void Update_Displej();
  void Update_Klavesnice(int32_t kod);
  void NacistKlavesy();
  void ResetKlavesy();
  void Set_ScanKod(int32_t kod);
  // A key button's click (none for 77 and 78).
  void btnClick(int32_t kod);

  const std::array<TKlavesa, kPocet>& Klavesy() const { return klavesy_; }
  // The key of a code; nullptr outside 65..78.
  const TKlavesa* Klavesa(int32_t kod) const;
  // The four display lines.
  const std::array<std::string, 4>& Displej() const { return displej_; }

 private:
  TKlavesa* KlavesaOf(int32_t kod);
  int32_t ScanKod() const;
  std::array<TKlavesa, kPocet> klavesy_;
  std::array<std::string, 4> displej_;
};

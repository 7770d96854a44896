/*
 * Decides how the main window opens, restores, resizes and labels itself, without touching a
 * window. The functions take plain values or the stored settings and return a result for the
 * caller to apply; they keep no state between calls. Sizes are computed in whole numbers, so
 * tenths and halves are cut.
 */
#include "UPelmarVivaOkno.h"

#include "rvSortList.h"
#include "rvSysUtil.h"

#include <algorithm>

std::string PelmarVivaTitulek(bool test, const std::string& version3) {
  return test ? "Pelmar Viva" : "Pelmar Viva " + version3;
}

// The posts are handled in the order they are added, so the sequence here is part of the result.
// Without the databases the servis flag has no effect.
TFormShowPlan FormShowPlan(bool firstStart, bool justUpdated, bool databasesConnected,
                           bool servis) {
  TFormShowPlan plan;
  plan.Posts.push_back({MSG_FORMSIZE, 0, 0});
  if (firstStart) plan.Posts.push_back({MSG_SHOWINFO, 0, 1});
  if (justUpdated) plan.Posts.push_back({MSG_SHOWINFO, 0, 2});
  plan.ShowStartTab = firstStart || justUpdated;
  plan.Posts.push_back({MSG_FORMREFRESH, 0, 0});
  if (databasesConnected) {
    plan.Posts.push_back({MSG_COMPUTEOSOBY, 0, 0});
    plan.Posts.push_back({MSG_KOMUNIKACEPRIKAZ, 100, 0});
    plan.Posts.push_back({MSG_KOMUNIKACEPRIKAZ, 1, 0});
    if (servis) plan.Posts.push_back({MSG_SERVIS, 0, 0});
  } else {
    plan.ConnectionWarning = true;
  }
  return plan;
}

int32_t AktivniZalozka(int32_t index, const std::vector<bool>& visible) {
  const int32_t count = static_cast<int32_t>(visible.size());
  int32_t tab = index >= 0 && index < count ? index : 0;
  // The comparison with count guards the empty list, where tab is 0 but there is no entry to read.
  if (tab < count && visible[tab]) return tab;
  for (int32_t i = 0; i < count; ++i)
    if (visible[i]) return i;
  return -1;
}

bool PlatnaPoziceZalozek(int32_t code) { return code >= 1 && code <= 4; }

int32_t VyskaZalozek(int32_t code) { return code == 2 || code == 3 ? 120 : 40; }

// The number itself is not checked against 1 to 4 here; PlatnaPoziceZalozek does that.
int32_t UlozenaPoziceZalozek(const TrvSortStringStringList& params) {
  return StrToIntSafeDef(params.ValueOf("PagerPosition"), 1);
}

int32_t UlozenaZalozka(const TrvSortStringStringList& params) {
  return StrToIntSafe(params.ValueOf("PagerPage"));
}

// Moving the corner by half the growth keeps the middle: 100, 100, 800 x 600 grows by 80 and 60 to
// 60, 70, 880 x 660.
TOkno ZvetsitOkno(const TOkno& w) {
  const int32_t dw = w.Width / 10, dh = w.Height / 10;
  return {w.Left - dw / 2, w.Top - dh / 2, w.Width + dw, w.Height + dh};
}

bool ZmensitOkno(const TOkno& w, TOkno& smaller) {
  // One side at its limit is enough to refuse. The least accepted size, 661 x 441, shrinks to 595
  // x 397, which ObnoveniOkna still restores.
  if (w.Height <= 440 || w.Width <= 660) return false;
  const int32_t dw = w.Width / 10, dh = w.Height / 10;
  smaller = {w.Left + dw / 2, w.Top + dh / 2, w.Width - dw, w.Height - dh};
  return true;
}

TOkno VychoziOkno(const TOkno& area) {
  const int32_t width = std::min(1280, area.Width), height = std::min(994, area.Height);
  // Adding the area's own corner matters when it does not start at 0, 0. For 1920 x 1050 at 0, 0
  // the window lands at 320, 28.
  return {area.Left + (area.Width - width) / 2, area.Top + (area.Height - height) / 2, width,
          height};
}

TObnoveniOkna ObnoveniOkna(const TrvSortStringStringList& params, const TOkno& area) {
  const std::string prefix = "FPelmarViva.";
  const std::string stav = params.ValueOf(prefix + "State");
  TObnoveniOkna obnoveni;
  if (stav.empty()) return obnoveni;
  // Any other stored word counts as normal; only an empty one leaves the state at -1.
  obnoveni.Stav = stav == "1" ? 1 : stav == "2" ? 2 : 0;
  const auto value = [&](const char* key) { return StrToIntSafe(params.ValueOf(prefix + key)); };
  // The values go in by position, in the order TOkno declares its fields. Text that is not a
  // number gives 0, which fails the size test below.
  obnoveni.Okno = {value("Left"), value("Top"), value("Width"), value("Height")};
  // A window stored before it had its size (or while it had none) is no
  // size to come back to.
  obnoveni.Ulozene = obnoveni.Okno.Width >= std::min(MinimalniSirkaOkna, area.Width) &&
                     obnoveni.Okno.Height >= std::min(MinimalniVyskaOkna, area.Height);
  return obnoveni;
}

TOkno SirkaOkna700(const TOkno& window, const TOkno& area) {
  const int32_t width = std::min(700, area.Width), height = std::min(window.Height, area.Height);
  return {area.Left + (area.Width - width) / 2, area.Top + (area.Height - height) / 2, width,
          height};
}

int32_t ObrazekJazyka(int32_t language) {
  return language >= 1 && language <= 3 ? 48 + language : 78;
}

std::string VelikostOknaText(int32_t width, int32_t height) {
  return "Aktu\xe1ln\xed velikost je: " + std::to_string(width) + " x " + std::to_string(height);
}

#pragma once
// The main window's rules without the screen: its title, the messages it
// posts to itself when it is first shown, the tab chosen from the settings,
// the tab positions, the state and bounds it is restored to, the window
// placing keys and the status-bar texts.

#include "UPelmarVivaZpravy.h"

#include <cstdint>
#include <string>
#include <vector>

class TrvSortStringStringList;

// "Pelmar Viva" and, without the switch test, " " + "a.b.c".
std::string PelmarVivaTitulek(bool test, const std::string& version3);

struct TPostedMessage {
  uint32_t Msg;
  intptr_t WParam, LParam;
  bool operator==(const TPostedMessage&) const = default;
};

// What the first show decides: the messages posted to the window in order
// (1225, 1224 for a first start and for a just-finished update, 1226, then
// with both databases 1227, 1526 (100), 1526 (1) and with servis 1228),
// whether the start tab is to be shown, and whether the connection warning
// is due instead of the recompute and the communication.
struct TFormShowPlan {
  std::vector<TPostedMessage> Posts;
  bool ShowStartTab = false;
  bool ConnectionWarning = false;
};
TFormShowPlan FormShowPlan(bool firstStart, bool justUpdated, bool databasesConnected, bool servis);

// The tab to activate for a stored index: the index when it is below the
// count, else 0; a hidden one gives way to the first visible tab (-1 with none).
int32_t AktivniZalozka(int32_t index, const std::vector<bool>& visible);

// Tab positions: 1 top, 2 left, 3 right, 4 bottom; anything else changes nothing.
bool PlatnaPoziceZalozek(int32_t code);
// The tab height of a position: 40 on top and at the bottom, 120 at the sides.
int32_t VyskaZalozek(int32_t code);
// The stored position, 1 when empty or not a number.
int32_t UlozenaPoziceZalozek(const TrvSortStringStringList& params);
// The stored tab index, 0 when empty or not a number.
int32_t UlozenaZalozka(const TrvSortStringStringList& params);

struct TOkno {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TOkno&) const = default;
};
// Ctrl+Alt+numeric-pad +: a tenth bigger each way, centred on the same middle.
TOkno ZvetsitOkno(const TOkno& window);
// Ctrl+Alt+numeric-pad -: a tenth smaller, only above 660 x 440; false leaves it.
bool ZmensitOkno(const TOkno& window, TOkno& smaller);
// The first size without stored bounds: 1280 x 994, each clamped to the work
// area, centred in it.
TOkno VychoziOkno(const TOkno& workArea);

// What the stored settings ("FPelmarViva." followed by State, Left, Top,
// Width and Height) bring the window back to: the state (-1 nothing stored,
// 1 minimised, 2 maximised, else 0 normal) and, with Ulozene, the stored
// normal bounds (the client rectangle), which a minimised or maximised
// window comes back to as well. Without them (nothing stored, or a side
// below the smallest window that is restored, MinimalniOkno, cut to the
// work area) the window takes its first size (VychoziOkno).
struct TObnoveniOkna {
  int32_t Stav = -1;
  bool Ulozene = false;
  TOkno Okno;
};
// The smallest window restored: what the window's own keys make it at least
// (ZmensitOkno, a tenth below 660 x 440).
constexpr int32_t MinimalniSirkaOkna = 594, MinimalniVyskaOkna = 396;
TObnoveniOkna ObnoveniOkna(const TrvSortStringStringList& params, const TOkno& workArea);

// A double click on the progress panel: 700 wide at the window's height,
// each clamped to the work area, centred in it.
TOkno SirkaOkna700(const TOkno& window, const TOkno& workArea);

// The image of the language panel: 49, 50, 51 for the languages 1..3, else 78.
int32_t ObrazekJazyka(int32_t language);
// The second note of the position panel's hint.
std::string VelikostOknaText(int32_t width, int32_t height);

#pragma once
// Cells of the month-list grids: the code every value cell carries, the hint
// shown over a passage cell, and the text forms of engine minutes. The header
// code of a column tells what its cells hold; the cell code tells which item:
//   1010, 1012, 1014  a day's workload, worked time, balance: KodBunky(DS column, day)
//   200..203          interval start, end, length, kind: the passage key
//                     (start; end; end; start)
//   100..103          passage time, code, kind, ignore flag: the passage key

#include <cstdint>
#include <string>
#include <vector>

struct TDLBunka;

constexpr int32_t dlHlavickaUvazek = 1010;
constexpr int32_t dlHlavickaOdpracovano = 1012;
constexpr int32_t dlHlavickaSaldo = 1014;
constexpr int32_t dlHlavickaUsekOd = 200;
constexpr int32_t dlHlavickaUsekDo = 201;
constexpr int32_t dlHlavickaUsekDelka = 202;
constexpr int32_t dlHlavickaUsekDruh = 203;
constexpr int32_t dlHlavickaPruchodCas = 100;
constexpr int32_t dlHlavickaPruchodKod = 101;
constexpr int32_t dlHlavickaPruchodDruh = 102;
constexpr int32_t dlHlavickaPruchodIgnorovat = 103;

// column + 1 * 65536 + day * 16777216: the cell form DS_Opravit takes.
constexpr int32_t KodBunky(int32_t sloupec, int32_t den) {
  return static_cast<int32_t>(static_cast<uint32_t>(sloupec) + (1u << 16) +
                              (static_cast<uint32_t>(den) << 24));
}

// Column sloupec of a row of the engine's tables; 0 where the row is shorter.
int32_t DLHodnota(const std::vector<int32_t>& radek, int32_t sloupec);
// A cell's look by who entered its value, the same in every grid: the
// user's blue and bold, the reader's or the evaluation's black and normal.
void DLVzhledAutora(TDLBunka& bunka, bool uzivatel);

// Over a passage time or an interval start or end: the passage's time of day
// with its order as seconds ("7:58:05"); empty for a key without a minute and
// for every other header code.
std::string HintBunky(int32_t kodBunky, int32_t kodHlavicky);

// Minutes as "h:mm", "-" in front when negative (-35 gives "-0:35").
std::string MinutyText(int32_t minuty);
// As MinutyText, but empty for 0: the value cells show only values.
std::string MinutyNeNulaText(int32_t minuty);
// A minute-of-day code as "h:mm" (code 1 is "0:00"); empty for 0.
std::string CasKodText(int32_t casKod);
// Minutes as hours with one decimal and a decimal comma, trailing zeros and
// a trailing comma dropped: 480 gives "8", 490 "8,2", -30 "-0,5", 0 "0"; a
// value that rounds to 0 has no sign (-2 gives "0").
std::string HodinyText(int32_t minuty);

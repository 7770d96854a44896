#pragma once
// The month list's exports into Data/Export of the program folder (created
// when missing): the grid's cells as "DLExport.csv" (comma-separated) and
// as "DLExport.htm" (one HTML table with the cells' colours, bold, merges and
// images), the engine's month list as "<Osoba>_<yyyymm>.stb" (the typed-table
// file of the stored month list), and the names and texts of the picture
// export and of the export wizard. Every file is written under a temporary
// name and renamed over the target only when complete, so a failed export
// leaves an older file as it was. Nothing raises: a failure gives "".

#include "UDLMrizka.h"
#include "UGridExport.h"

#include <cstdint>
#include <functional>
#include <string>

class TDochList;

// The export folder, created when missing, with a trailing "/".
std::string DLExportSlozka();

// Comma-separated: a field holding a comma, a quote or a line break in
// double quotes with inner quotes doubled; Windows-1250, CR LF. The full
// name of the written file, or "".
std::string DLExport_CSV(const TDLMrizka& mrizka);

// A picture of the application's image list as PNG bytes; empty when there is none.
using TDLObrazekPNG = std::function<std::string(int32_t index)>;
// An HTML table in UTF-8; an image of a cell is written once as a PNG file
// into the folder "DLExport_soubory" beside the page, when the source gives it.
std::string DLExport_HTM(const TDLMrizka& mrizka, const TDLObrazekPNG& obrazky = {});

// The engine's month list as its typed-table file "<Osoba>_<yyyymm>.stb";
// "" when the engine holds no person or the save failed.
std::string DLExport_STB(TDochList& dl);

// The picture's file: "DL" + the personal number last shown + ".jpg".
std::string DLExport_JPGSoubor(int32_t osCislo);
// Writes the picture (rows of RGB bytes, top first) as a JPEG file of that
// quality (1..100) through libjpeg; false when it could not be written.
bool DLZapsatJPEG(const uint8_t* rgb, int32_t sirka, int32_t vyska, int32_t kvalita,
                  const std::string& soubor);
// The picture's size, landscape.
constexpr int32_t dlObrazekSirka = 1500;
constexpr int32_t dlObrazekVyska = 1000;

// The export wizard's source: the grid's texts with its caption rows (2 for
// the month overview, else 1), and its header and footer lines.
struct TDLPruvodce {
  TExportStringGrid Grid;
  std::string BaseName = "DL";
  std::string Header;
  std::string Footer;
};
// rezimOsoba, else the overview (dlPrehledDen or dlPrehledMesic); dnes is today.
TDLPruvodce DLExport_Pruvodce(const TDLMrizka& mrizka, bool rezimOsoba, int32_t prehled,
                              double dnes);

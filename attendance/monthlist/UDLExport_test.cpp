/*
 * Writes the month list's exports from the fixture's grid and engine and reads the files back by
 * another route than the one that wrote them. The CSV and HTML pages go through a Python script in
 * a separate process, whose printed lines are compared with the expected text, while the typed
 * table is loaded again and compared with the engine's data. The fixture computes and stores March
 * 2010 before each test, and the files land in its temporary program folder, which goes away with
 * it.
 */
#include "UDLExport.h"

#include "AnsiText.h"
#include "SysDateTime.h"
#include "UDLMesicTestSupport.h"
#include "UDLNavigace.h"
#include "UDLSeznamMrizka.h"
#include "UTDochList.h"
#include "rvAppInfo.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// What the independent reader printed.
std::string Python(const std::string& skript, const std::string& soubor) {
  // The script lies beside the exported file, so it is removed with the fixture's folder. The
  // temporary stream closes at the end of its statement, which puts the whole script on disk
  // before the interpreter opens it.
  const std::string cesta = soubor + ".py";
  std::ofstream(cesta) << skript;
  std::string vystup;
  // Only standard output is captured: a script that fails shows up as missing text in the
  // comparison, not as an error here.
  FILE* p = popen(("/usr/bin/python3 '" + cesta + "' '" + soubor + "'").c_str(), "r");
  if (p == nullptr) return vystup;
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) vystup.append(buf.data(), n);
  pclose(p);
  return vystup;
}

// Takes the fixture's defaults, person 12 with personal number 70, on which the expected file
// names rest.
class DLExport : public DLMesicTest {};

TEST_F(DLExport, CsvReadBackCellForCellByAnotherProcess) {
  // A copy, so that the awkward texts don't reach the fixture's own grid.
  TDLMrizka m = g.Mrizka;
  m.Bunka(0, 0).Text = "3/2010, \"x\"";
  m.Bunka(1, 2).Text = "a\r\nb";
  const std::string soubor = DLExport_CSV(m);
  ASSERT_EQ(soubor, dir_ + "/Data/Export/DLExport.csv");
  // The cells are addressed row first here but column first in Bunka, so Bunka(1, 2) comes back as
  // rows[2][1]. The empty newline argument keeps Python from turning the CR LF inside that cell
  // into a bare LF.
  const std::string vystup = Python(
      "import csv, sys\n"
      "rows = list(csv.reader(open(sys.argv[1], encoding='cp1250', newline='')))\n"
      "print(len(rows), len(rows[0]))\n"
      "for r, c in ((0, 0), (1, 6), (1, 8), (2, 0), (2, 1), (2, 6), (2, 7), (2, 9), (2, 13)):\n"
      "    print(repr(rows[r][c]))\n",
      soubor);
  EXPECT_EQ(vystup,
            "33 18\n'3/2010, \"x\"'\n'Od'\n'Délka'\n'1'\n'a\\r\\nb'\n'7:30'\n'12:00'\n"
            "'[práce]'\n'Lékař'\n");
}

TEST_F(DLExport, HtmlReadBackByAnotherProcessWithMergesColoursAndImages) {
  int32_t dotazu = 0;
  const std::string soubor = DLExport_HTM(g.Mrizka, [&](int32_t index) -> std::string {
    ++dotazu;
    return index == 0 ? "\x89PNG-test" : "";
  });
  ASSERT_EQ(soubor, dir_ + "/Data/Export/DLExport.htm");
  // A merged range is a single td, so positions count written cells and not grid columns: cell 0
  // of the first row already spans two columns.
  const std::string vystup = Python(
      "import sys\n"
      "from html.parser import HTMLParser\n"
      "class P(HTMLParser):\n"
      "    def __init__(s):\n"
      "        super().__init__(); s.rows = []; s.cell = None\n"
      "    def handle_starttag(s, tag, a):\n"
      "        a = dict(a)\n"
      "        if tag == 'tr': s.rows.append([])\n"
      "        if tag in ('td', 'th'):\n"
      "            s.cell = [a.get('colspan', '1'), a.get('bgcolor', ''), '', '']\n"
      "            s.rows[-1].append(s.cell)\n"
      "        if tag == 'img': s.cell[3] = a['src']\n"
      "        if tag == 'b': s.cell[2] += '*'\n"
      "    def handle_data(s, d):\n"
      "        if s.cell is not None: s.cell[2] += d\n"
      "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
      "print(len(p.rows))\n"
      "print(p.rows[0][0][:3], p.rows[0][5])\n"
      "print(p.rows[1][0][3], [c[2] for c in p.rows[1][:6]])\n"
      "print(p.rows[2][6][1:3], p.rows[2][13][1:3])\n",
      soubor);
  char barva[8];
  // The platform's colour has red in its low byte while HTML wants red first, so 0x0000FF must
  // come out as "#FF0000".
  std::snprintf(barva, sizeof barva, "#%02X%02X%02X", g.Barvy.Prace & 0xFF,
                (g.Barvy.Prace >> 8) & 0xFF, (g.Barvy.Prace >> 16) & 0xFF);
  char barva2[8];
  std::snprintf(barva2, sizeof barva2, "#%02X%02X%02X", g.Barvy.Preruseni & 0xFF,
                (g.Barvy.Preruseni >> 8) & 0xFF, (g.Barvy.Preruseni >> 16) & 0xFF);
  EXPECT_EQ(vystup, std::string("33\n['2', '', '3/2010'] ['4', '', '1. úsek', '']\n") +
                        "DLExport_soubory/0.png ['', '', 'FPD', 'Odpr.', 'Saldo', '']\n" + "['" +
                        barva + "', '7:30'] ['" + barva2 + "', 'Lékař']\n");
  // Each image once, as a file beside the page.
  EXPECT_EQ(dotazu, 2);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/Data/Export/DLExport_soubory/0.png"));
}

TEST_F(DLExport, StbOfThePersonsMonthIsTheStoredMonthList) {
  const std::string soubor = DLExport_STB(*dl);
  // The name carries the person's id, 12, whereas the picture's name below carries the personal
  // number, 70.
  ASSERT_EQ(soubor, dir_ + "/Data/Export/12_201003.stb");
  TrvStringTable zpet;
  ASSERT_TRUE(zpet.LoadFromFile(soubor));
  // Without this, two empty tables would compare as equal.
  ASSERT_GT(zpet.Count(), 0);
  EXPECT_EQ(zpet.GetText("\t", true), dl->DLData.GetText("\t", true));

  TDochList prazdny(dir_ + "/DL/");
  EXPECT_EQ(DLExport_STB(prazdny), "");
  EXPECT_EQ(DLExport_JPGSoubor(70), dir_ + "/Data/Export/DL70.jpg");
}

TEST_F(DLExport, WizardTextsByMode) {
  const double dnes = EncodeDate(2010, 5, 20);
  // The same grid serves each mode, so the caption rows and the header can differ only through the
  // mode arguments.
  const TDLPruvodce osoba = DLExport_Pruvodce(g.Mrizka, true, dlPrehledDen, dnes);
  EXPECT_EQ(AnsiToUtf8(osoba.Header), "Docházkový list");
  EXPECT_EQ(osoba.Footer, "Datum: 20.5.2010");
  EXPECT_EQ(osoba.BaseName, "DL");
  EXPECT_EQ(osoba.Grid.CaptionRows, 1);
  ASSERT_EQ(osoba.Grid.Cells.size(), 33u);
  EXPECT_EQ(osoba.Grid.Cells[2][6], "7:30");
  const TDLPruvodce mesic = DLExport_Pruvodce(g.Mrizka, false, dlPrehledMesic, dnes);
  EXPECT_EQ(AnsiToUtf8(mesic.Header), "Měsíční přehled docházky");
  EXPECT_EQ(mesic.Grid.CaptionRows, 2);
  EXPECT_EQ(AnsiToUtf8(DLExport_Pruvodce(g.Mrizka, false, dlPrehledDen, dnes).Header),
            "Denní přehled docházky");
}

}  // namespace

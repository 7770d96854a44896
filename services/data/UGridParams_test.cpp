#include "UGridParams.h"

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

struct Col {
  const char* nazev;
  const char* typ;
  const char* zobrazit;  // POVOLENO_ZOBRAZIT
  const char* vychozi;   // VYCHOZI_ZOBRAZENI
  const char* poradi;
  const char* seznam;
  const char* lookup = "";  // "TABLE.SHOWN.SOURCE_KEY.KEY"
};

// Column rows as the metadata query delivers them.
void SetColumns(TGridParams& params, std::initializer_list<Col> rows) {
  TrvStringTable& t = params.Columns;
  for (const char* name :
       {"NAZEV", "TYP", "POVOLENO_ZOBRAZIT", "VYCHOZI_ZOBRAZENI", "ZOBRAZENI_PORADI",
        "NAZEV_SEZNAM", "LOOKUP_TABULKA", "LOOKUP_POLOZKA", "LOOKUP_ZDROJ_KLIC", "LOOKUP_KLIC"})
    t.AddColumn(name);
  for (const Col& row : rows) {
    t.Append();
    t.SetValueByName("NAZEV", row.nazev);
    t.SetValueByName("TYP", row.typ);
    t.SetValueByName("POVOLENO_ZOBRAZIT", row.zobrazit);
    t.SetValueByName("VYCHOZI_ZOBRAZENI", row.vychozi);
    t.SetValueByName("ZOBRAZENI_PORADI", row.poradi);
    t.SetValueByName("NAZEV_SEZNAM", row.seznam);
    const std::vector<std::string> parts = SplitBar(row.lookup, '.');
    const char* names[] = {"LOOKUP_TABULKA", "LOOKUP_POLOZKA", "LOOKUP_ZDROJ_KLIC", "LOOKUP_KLIC"};
    for (size_t i = 0; i < parts.size() && i < 4; ++i) t.SetValueByName(names[i], parts[i]);
  }
}

// The person list: the key is not displayable itself, the card comes from KARTA.
void Osoba(TGridParams& params) {
  params.Clear("Grid_OSOBA");
  params.TableName = "OSOBA";
  params.KeyField = "OSOBA";
  SetColumns(params, {
                         {"OSOBA", "1", "N", "N", "0", "ID osoby"},
                         {"OS_CISLO", "1", "A", "A", "10", "Cislo"},
                         {"PRIJMENI", "1", "A", "A", "2", "Prijmeni"},
                         {"KARTA__KARTA", "4", "A", "A", "1", "Karta", "KARTA.KARTA.OSOBA.OSOBA"},
                     });
}

}  // namespace

TEST(GridParams, ClearKeepsOnlyTheName) {
  TGridParams params;
  Osoba(params);
  params.TableId = 3;
  params.MaxRecords = 500;
  params.RecordCount = 7;
  params.Filter = "X = 1";
  params.UserSettings.SetValues("ZS", "A|B");
  params.TableRow.SetValues("NAZEV", "OSOBA");
  params.Clear("Grid_KARTA");
  EXPECT_EQ(params.Name, "Grid_KARTA");
  EXPECT_EQ(params.TableId, 0);
  EXPECT_EQ(params.MaxRecords, 0);
  EXPECT_EQ(params.RecordCount, 0);
  EXPECT_EQ(params.TableName + params.KeyField + params.Filter, "");
  EXPECT_EQ(params.Columns.ColCount(), 0);
  EXPECT_EQ(params.UserSettings.Count() + params.TableRow.Count(), 0);
  params.Clear();
  EXPECT_EQ(params.Name, "");
}

TEST(GridParams, ColumnQueries) {
  TGridParams params;
  Osoba(params);
  // ZOBRAZENI_PORADI 10, 2, 1 sorts as numbers, not as texts.
  EXPECT_EQ(params.GetVychoziSloupce("|"), "KARTA__KARTA|PRIJMENI|OS_CISLO");
  EXPECT_EQ(params.GetVychoziSloupce(",", true), "PRIJMENI,OS_CISLO");
  EXPECT_EQ(params.GetSloupceDleParametru("POVOLENO_ZOBRAZIT", "A", "|", "NAZEV_SEZNAM"),
            "OS_CISLO|KARTA__KARTA|PRIJMENI");
  EXPECT_EQ(params.GetSloupceDleParametru(Names{"TYP", "POVOLENO_ZOBRAZIT"}, Names{"1", "A"}, ";"),
            "OS_CISLO;PRIJMENI");
  // A value per column or nothing; an unknown column gives nothing.
  EXPECT_EQ(params.GetSloupceDleParametru(Names{"TYP", "POVOLENO_ZOBRAZIT"}, Names{"1"}, ";"), "");
  EXPECT_EQ(params.GetSloupceDleParametru("NESNIMA", "A", ";"), "");
  EXPECT_EQ(params.GetSloupecParametr("karta__karta", "LOOKUP_TABULKA"), "KARTA");
  EXPECT_EQ(params.GetSloupecParametr("NIC", "TYP"), "");
  const std::string row = params.GetSloupecParametry("PRIJMENI");
  EXPECT_EQ(row.substr(0, 33), "NAZEV=PRIJMENI\r\nTYP=1\r\nPOVOLENO_Z");
  EXPECT_EQ(params.GetSloupecParametry("NIC"), "");
}

TEST(GridParams, ListSelect) {
  TGridParams params;
  Osoba(params);
  params.UserSettings.SetValues("ZS", "OS_CISLO|PRIJMENI|KARTA__KARTA");
  EXPECT_EQ(params.ListSelect(),
            "SELECT OS_CISLO,PRIJMENI,B.KARTA AS KARTA__KARTA,OSOBA FROM OSOBA A "
            "LEFT JOIN KARTA B ON (A.OSOBA = B.OSOBA)");

  // A user's column that may no longer be shown is dropped; the hidden ones
  // are not fetched, so a lookup column hidden needs no join.
  params.UserSettings.SetValues("ZS", "PRIJMENI|OSOBA|ZRUSENO");
  EXPECT_EQ(params.ListSelect(), "SELECT PRIJMENI,OSOBA FROM OSOBA");
  // The column of the user's sort and the form's own columns are fetched too.
  params.UserSettings.SetValues("TS", "KARTA__KARTA=D|OS_CISLO=A");
  params.FixedColumns = "OS_CISLO| JMENO |PRIJMENI";
  EXPECT_EQ(params.ListSelect(),
            "SELECT PRIJMENI,B.KARTA AS KARTA__KARTA,OS_CISLO,JMENO,OSOBA FROM OSOBA A "
            "LEFT JOIN KARTA B ON (A.OSOBA = B.OSOBA)");
  params.UserSettings.SetValues("TS", "ZRUSENO=D");
  params.FixedColumns.clear();
  EXPECT_EQ(params.ListSelect(), "SELECT PRIJMENI,OSOBA FROM OSOBA");

  // The row limit, each word followed by one blank, and both conditions.
  params.MaxRecords = 500;
  params.Filter = "JE_AKTIVNI = TRUE";
  params.FixedFilter = "DOCHAZKA = TRUE";
  EXPECT_EQ(params.ListSelect(true),
            "SELECT  TOP 500 PRIJMENI,OS_CISLO,OSOBA FROM OSOBA"
            " WHERE JE_AKTIVNI = TRUE AND DOCHAZKA = TRUE");
  params.Filter.clear();
  EXPECT_EQ(params.ListCondition(), "DOCHAZKA = TRUE");
  params.FixedFilter.clear();
  params.Filter = "X = 1";
  EXPECT_EQ(params.ListCondition(), "X = 1");

  // Without user columns: the default ones.
  params.MaxRecords = 0;
  params.Filter.clear();
  params.UserSettings.Clear();
  EXPECT_EQ(params.ListSelect(),
            "SELECT B.KARTA AS KARTA__KARTA,PRIJMENI,OS_CISLO,OSOBA FROM OSOBA A "
            "LEFT JOIN KARTA B ON (A.OSOBA = B.OSOBA)");

  // No metadata at all still lists the key.
  TGridParams bare;
  bare.TableName = bare.KeyField = "SVATEK";
  EXPECT_EQ(bare.ListSelect(), "SELECT SVATEK FROM SVATEK");
}

TEST(GridParams, LookupsShareOneJoinPerTable) {
  TGridParams params;
  params.TableName = "PRUCHOD";
  params.KeyField = "PRUCHOD";
  SetColumns(params,
             {
                 {"DATUM", "1", "A", "A", "1", "Datum"},
                 {"OSOBA__OS_CISLO", "4", "A", "A", "2", "Os. cislo", "OSOBA.OS_CISLO.OSOBA.OSOBA"},
                 {"SNIMAC__NAZEV", "4", "A", "A", "3", "Snimac", "SNIMAC.NAZEV.SNIMAC.SNIMAC"},
                 // The second column on OSOBA uses the first join, whatever its keys.
                 {"OSOBA__PLNE_JMENO", "4", "A", "A", "4", "Osoba", "OSOBA.PLNE_JMENO.JINY.KLIC"},
                 // Not displayable: no join for it.
                 {"KARTA__POZNAMKA", "4", "N", "A", "5", "Pozn", "KARTA.POZNAMKA.KARTA.KARTA"},
             });
  EXPECT_EQ(params.ListSelect(),
            "SELECT DATUM,B.OS_CISLO AS OSOBA__OS_CISLO,C.NAZEV AS SNIMAC__NAZEV,"
            "B.PLNE_JMENO AS OSOBA__PLNE_JMENO,PRUCHOD FROM PRUCHOD A "
            "LEFT JOIN OSOBA B ON (A.OSOBA = B.OSOBA) LEFT JOIN SNIMAC C ON (A.SNIMAC = C.SNIMAC)");
  EXPECT_EQ(params.ListSelect(true), "SELECT DATUM,PRUCHOD FROM PRUCHOD");
}

TEST(GridParams, UserColumnsOnTheGridAndBack) {
  TGridParams params;
  Osoba(params);
  auto grid = [] {
    return std::vector<TGridColumnState>{{"OS_CISLO", true, 0, 0, false},
                                         {"PRIJMENI", true, 0, 0, true},
                                         {"JMENO", true, 0, 0, true},
                                         {"DATUM", true, 0, 0, false},
                                         {"OSOBA", true, 0, 0, false}};
  };
  auto shown = [](const std::vector<TGridColumnState>& columns) {
    std::string out;
    for (const auto& c : columns)
      if (c.Visible)
        out += c.FieldName + "=" + std::to_string(c.Width) + "/" + std::to_string(c.Sort) + " ";
    return out;
  };

  // Exactly the user's columns; a width of 0 or none takes the default.
  params.UserSettings.SetValues("ZS", "prijmeni|JMENO");
  params.UserSettings.SetValues("SS", "PRIJMENI=0|JMENO=95");
  params.UserSettings.SetValues("TS", "JMENO=D|PRIJMENI=X");
  std::vector<TGridColumnState> columns = grid();
  params.ApplyToGrid(columns);
  EXPECT_EQ(shown(columns), "PRIJMENI=140/0 JMENO=95/2 ");

  // Without ZS the default columns; without SS every column its default width.
  params.UserSettings.Clear();
  params.UserSettings.SetValues("TS", "DATUM=A");
  columns = grid();
  params.ApplyToGrid(columns);
  EXPECT_EQ(shown(columns), "OS_CISLO=70/0 PRIJMENI=140/0 ");
  EXPECT_EQ(columns[3].Sort, 1);

  // Back into the settings: the visible columns in grid order.
  columns[0].Width = 55;
  columns[3].Visible = true;
  columns[3].Sort = 2;
  columns[1].Sort = 1;
  params.TakeFromGrid(columns);
  EXPECT_EQ(params.UserSettings.ValueOf("ZS"), "OS_CISLO|PRIJMENI|DATUM");
  EXPECT_EQ(params.UserSettings.ValueOf("SS"), "OS_CISLO=55|PRIJMENI=140|DATUM=70");
  EXPECT_EQ(params.UserSettings.ValueOf("TS"), "PRIJMENI=A|DATUM=D");
  // Read back, the same state.
  std::vector<TGridColumnState> again = grid();
  params.ApplyToGrid(again);
  EXPECT_EQ(shown(again), shown(columns));

  // A grid showing nothing stores the default columns.
  for (auto& c : columns) c.Visible = false;
  params.TakeFromGrid(columns);
  EXPECT_EQ(params.UserSettings.ValueOf("ZS"), "KARTA__KARTA|PRIJMENI|OS_CISLO");
  EXPECT_EQ(params.UserSettings.ValueOf("SS"), "");
}

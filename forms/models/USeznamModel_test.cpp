/*
 * Drives the list model without a window and checks what it would show: captions, notices, cell
 * texts, sort marks and the generated SELECT. The usual path is to put rows into the test
 * database, open a model with Form_Init, act on it, and read the result back through the grid
 * methods. Rows added to the database after Form_Init stay unseen until a reload such as
 * GridObnovit or Msg_DoFormRefresh. A recording host and a recording detail form keep what the
 * model asks of its surroundings, so the tests can also check questions, status texts and the
 * order of calls.
 */
#include "USeznamModel.h"

#include "ADBTable.h"
#include "AnsiText.h"
#include "USeznamTestSupport.h"
#include "rvFileUtil.h"

#include <fstream>
#include <map>

namespace {

// Records what the model asks of its window.
class THost : public TSeznamHost {
 public:
  // Both answers start as refusals: a question is answered No, and a file does not open, so a test
  // has to opt in to a deletion or to a successful opening.
  bool answer = false, opens = false;
  // Questions and messages are kept as title and text joined by "|", so one string comparison
  // checks both.
  std::vector<std::string> questions, statuses, messages, opened;
  bool Dotaz(const std::string& title, const std::string& text) override {
    questions.push_back(title + "|" + text);
    return answer;
  }
  void StatusText(const std::string& text) override { statuses.push_back(text); }
  void Informace(const std::string& title, const std::string& text) override {
    messages.push_back(title + "|" + text);
  }
  bool OpenFile(const std::string& fileName) override {
    opened.push_back(fileName);
    return opens;
  }
};

// Logs the record operations by name in the order they arrive. Seznam_Init keeps its empty
// default, so nothing here copies posts between the detail and list datasets. A test sets showing
// itself to put the list in the state where its detail form is open.
class TDetail : public TSeznamDetail {
 public:
  std::vector<std::string> calls;
  bool showing = false;
  bool IsShowing() const override { return showing; }
  void Zaznam_Detail() override { calls.push_back("Detail"); }
  void Zaznam_Novy() override { calls.push_back("Novy"); }
  void Zaznam_Kopie() override { calls.push_back("Kopie"); }
  void Zaznam_Opravit() override { calls.push_back("Opravit"); }
};

// The host belongs to the fixture, so it outlives the models created in a test body, and models
// opened one after another in a test add to the same records. Each test gets a new fixture and
// starts with empty ones.
class SeznamModelTest : public FormsTest {
 protected:
  // The shown column of a field; -1 when it is not shown.
  static int32_t ColumnOf(TSeznamModel& m, const std::string& field) {
    // The loop counts visible columns, while Columns() also holds the hidden ones, so the number
    // goes through the model's ColumnOf before it can index that vector.
    for (int32_t c = 0; c < m.GridColumnCount(); ++c)
      if (m.Columns()[m.ColumnOf(c)].FieldName == field) return c;
    return -1;
  }
  // Reads the texts through GridCellText, as the grid does, in the current row order. The field
  // has to be a shown one, because the column number is passed on as found.
  static std::vector<std::string> Column(TSeznamModel& m, const std::string& field) {
    std::vector<std::string> values;
    const int32_t c = ColumnOf(m, field);
    for (int32_t r = 0; r < m.GridRowCount(); ++r) values.push_back(m.GridCellText(r, c));
    return values;
  }
  THost host_;
};

}  // namespace

TEST_F(SeznamModelTest, CaptionAndNoticesFollowTheRowsAndTheLimit) {
  Persons({"Novák", "Adam", "Černý"});
  TSeznamModel m(&host_);
  m.Form_Init("OSOBA", nullptr);
  EXPECT_EQ(m.Caption(), "Osoby (Celkem: 3)");
  EXPECT_EQ(m.TopInfo(), "");
  EXPECT_FALSE(m.FiltrZrusitEnabled());
  ASSERT_FALSE(host_.statuses.empty());
  // The measured time differs from run to run, so the check covers the fixed beginning and the
  // last five characters, " [ms]". A result of 0 from rfind with start 0 means that the text
  // begins with the prefix.
  EXPECT_EQ(host_.statuses.back().rfind(A("Doba obnovení dat:  "), 0), 0u) << host_.statuses.back();
  EXPECT_EQ(host_.statuses.back().substr(host_.statuses.back().size() - 5), " [ms]");

  // Exactly the limit: some rows may be missing; one row fewer is all of them.
  m.Params.MaxRecords = 3;
  m.GridObnovit();
  EXPECT_EQ(m.TopInfo(), "&nbsp;<IMG src=\"idx:0\" align=\"middle\"> <b>Pozor:</b> " +
                             A("Nemusí být zobrazeny všechny záznamy, upravte filtrování "
                               "záznamů "));
  m.Params.MaxRecords = 4;
  m.GridObnovit();
  EXPECT_EQ(m.TopInfo(), "");
  // The caption counts the two loaded rows, not the three persons in the table. With a FixedFilter
  // set, the notice about the limit sends the user to the date filter instead of the general
  // filtering advice.
  m.Params.MaxRecords = 2;
  m.Params.FixedFilter = "OS_CISLO > 0";
  m.GridObnovit();
  EXPECT_EQ(m.Caption(), "Osoby (Celkem: 2)");
  EXPECT_NE(m.TopInfo().find(A("upravte datumový filtr")), std::string::npos);

  // No rows: with and without a basic filter.
  m.Params.MaxRecords = 0;
  m.Params.FixedFilter = "OS_CISLO > 100";
  m.GridObnovit();
  EXPECT_EQ(m.TopInfo(),
            "&nbsp;<IMG src=\"idx:0\" align=\"middle\"> " + A("Nebyl nalezen žádný záznam "));
  // No person has a number above 100 with or without this condition, so the list stays empty. What
  // changes is the advice in the notice and that the filter can now be cancelled.
  m.Params.Filter = "JE_AKTIVNI = TRUE";
  m.GridObnovit();
  EXPECT_NE(m.TopInfo().find(A("Nebyl nalezen žádný záznam, upravte základní filtr ")),
            std::string::npos);
  EXPECT_TRUE(m.FiltrZrusitEnabled());
}

TEST_F(SeznamModelTest, ATableWithoutListNameIsCaptionedAsGiven) {
  // With no list name stored, the caption falls back to the name passed to Form_Init in its own
  // letter case, "Svatek" and not "SVATEK". The row count is left open, so the caption is compared
  // by its beginning.
  SqlDalvorin("UPDATE TABULKA SET NAZEV_SEZNAM = NULL WHERE NAZEV = 'SVATEK'");
  TSeznamModel m(&host_);
  m.Form_Init("Svatek", nullptr);
  EXPECT_EQ(m.BaseCaption(), "Svatek");
  EXPECT_EQ(m.Caption().rfind("Svatek (Celkem: ", 0), 0u) << m.Caption();
}

TEST_F(SeznamModelTest, BasicFilterMenuReloadsWithTheConditionAndCancels) {
  Persons({"Novák", "Adam"});
  // The false makes this person inactive: the single row that the second menu line's condition
  // lets through.
  Persons({"Bývalý"}, false);
  TSeznamModel m(&host_);
  m.Form_Init("OSOBA", nullptr);
  ASSERT_EQ(m.FiltrMenu().size(), 3u);
  EXPECT_EQ(m.FiltrMenu()[1].Caption, A("2. Neaktivní osoby"));
  m.GridFiltrZaklad(m.FiltrMenu()[1].Index);
  EXPECT_NE(m.Params.SQL.find(" WHERE JE_AKTIVNI = FALSE"), std::string::npos) << m.Params.SQL;
  EXPECT_EQ(m.GridRowCount(), 1);
  EXPECT_EQ(m.TopInfo(), "&nbsp;<IMG src=\"idx:34\" align=\"middle\"> " +
                             A("Je nastaven základní filtr: <b>Neaktivní osoby</b>"));
  // The filter's status text is the last but one, because the reload that follows it reports its
  // own duration. The size test keeps the index from wrapping below zero.
  EXPECT_EQ(host_.statuses.size() >= 2 ? host_.statuses[host_.statuses.size() - 2] : "",
            A("Základní filtr: Zobrazit jen neaktivní osoby"));
  EXPECT_TRUE(m.FiltrZrusitEnabled());
  m.GridFiltrZaklad(99);  // a tag outside the lines does nothing
  EXPECT_EQ(m.GridRowCount(), 1);

  // Cancelling reloads as well as clearing the condition: the two active persons come back beside
  // the inactive one.
  m.GridFiltrZrusit();
  EXPECT_EQ(m.Params.Filter, "");
  EXPECT_EQ(m.GridRowCount(), 3);
  EXPECT_EQ(m.TopInfo(), "");
  EXPECT_FALSE(m.FiltrZrusitEnabled());
}

TEST_F(SeznamModelTest, FilterBarNarrowsTheLoadedRowsAndEveryColumnMustAccept) {
  Persons({"Novák", "Nováková", "Adam", "Nosek"});
  Sql("UPDATE OSOBA SET JMENO = 'Eva' WHERE PRIJMENI = 'Nováková'");
  TSeznamModel m(&host_);
  m.Form_Init("OSOBA", nullptr);
  const int32_t prijmeni = ColumnOf(m, "PRIJMENI"), jmeno = ColumnOf(m, "JMENO");
  ASSERT_GE(prijmeni, 0);
  ASSERT_GE(jmeno, 0);
  // "no" matches without regard to case: Novák, Nováková and Nosek stay, Adam goes. The caption
  // changes from the total to the filtered count.
  m.SetColumnFilter(prijmeni, "no");
  EXPECT_EQ(m.GridRowCount(), 3);
  EXPECT_EQ(m.Caption(), A("Osoby (Filtrováno: 3)"));
  EXPECT_TRUE(m.FiltrZrusitEnabled());
  // The persons have the first name Jan except Nováková, who was renamed Eva above. Of the three
  // rows left by the surname filter, "j" therefore drops one.
  m.SetColumnFilter(jmeno, "j");
  EXPECT_EQ(m.GridRowCount(), 2);
  auto names = Column(m, "PRIJMENI");
  // Sorted here so that the check does not depend on the row order of the list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Nosek", A("Novák")}));

  // A refresh keeps the filter texts on the new rows.
  Persons({"Nový"});
  // Nový passes both filters, "no" by surname and "j" by the first name Jan, so the count goes
  // from 2 to 3.
  m.GridObnovit();
  EXPECT_EQ(m.GridRowCount(), 3);
  EXPECT_EQ(m.GridFilterText(prijmeni), "no");

  // Clears the texts of both columns at once: the four first persons and Nový are shown again.
  m.GridFiltrZrusit();
  EXPECT_EQ(m.GridRowCount(), 5);
  EXPECT_EQ(m.Caption(), "Osoby (Celkem: 5)");
}

TEST_F(SeznamModelTest, TitleClicksSortDescendingAscendingDescendingAndADragOnlySaves) {
  Persons({"Bárta", "adam", "Cibulka"});
  TSeznamModel m(&host_);
  m.Form_Init("OSOBA", nullptr);
  const int32_t c = ColumnOf(m, "PRIJMENI");
  EXPECT_EQ(m.GridSortMark(c), 0) << m.Params.UserSettings.ValueOf("TS");
  m.TitleClick(c);
  EXPECT_EQ(m.GridSortMark(c), 2);
  // The order ignores case and is not by character code: adam comes below Bárta, whereas by code
  // the small "a" (97) would stand above "C" (67) and put adam first in a descending list.
  EXPECT_EQ(Column(m, "PRIJMENI"), (std::vector<std::string>{"Cibulka", A("Bárta"), "adam"}));
  EXPECT_EQ(m.Params.UserSettings.ValueOf("TS"), "PRIJMENI=D");
  m.TitleClick(c);
  EXPECT_EQ(m.GridSortMark(c), 1);
  EXPECT_EQ(Column(m, "PRIJMENI"), (std::vector<std::string>{"adam", A("Bárta"), "Cibulka"}));
  m.TitleClick(c);
  EXPECT_EQ(m.GridSortMark(c), 2);

  // Another column takes the mark alone.
  const int32_t cislo = ColumnOf(m, "OS_CISLO");
  m.TitleClick(cislo);
  EXPECT_EQ(m.GridSortMark(c), 0);
  EXPECT_EQ(m.GridSortMark(cislo), 2);

  // A drag moves the column; the click that ends it saves and sorts nothing.
  m.GridColumnMoved(c, 0);
  EXPECT_TRUE(m.ColumnMovedFlag());
  // PRIJMENI now stands at place 0, so this click falls on the moved column itself. The flag makes
  // the model swallow it once and is cleared by it; otherwise the column would take the sort mark
  // from OS_CISLO.
  m.TitleClick(0);
  EXPECT_FALSE(m.ColumnMovedFlag());
  EXPECT_EQ(m.GridSortMark(0), 0);
  EXPECT_EQ(m.GridSortMark(ColumnOf(m, "OS_CISLO")), 2);
  EXPECT_EQ(m.Params.UserSettings.ValueOf("ZS").rfind("PRIJMENI|", 0), 0u);
}

TEST_F(SeznamModelTest, RowsAreReadWhereTheyStandAndTheCurrentRowSurvivesARefresh) {
  std::vector<std::string> many;
  // Four digits in each name, P1000 to P1149, keep the text order the same as the number order.
  for (int i = 0; i < 150; ++i) many.push_back("P" + std::to_string(1000 + i));
  Persons(many);
  TSeznamModel m(&host_);
  m.Form_Init("OSOBA", nullptr);
  ASSERT_EQ(m.GridRowCount(), 150);
  const int32_t c = ColumnOf(m, "OS_CISLO");
  // A plain walk through the dataset gives the reference for the cell texts. It moves the current
  // record, so the current row is set after it.
  std::vector<std::string> walked;
  TADBTable& rows = m.DataSet_Seznam();
  for (rows.First(); !rows.Eof(); rows.Next())
    walked.push_back(rows.FieldByName("OS_CISLO")->AsString());
  ASSERT_EQ(walked.size(), 150u);
  // Reading far rows, then near ones, never moves the current row.
  m.GridSetCurrentRow(10);
  const std::string key = m.CurrentKey();
  // The model holds one block of 64 rows at a time, so jumps such as 149 to 0 force another read.
  // Rows 63, 64 and 65 check the step across a block's length. Each read moves the dataset and has
  // to put it back on row 10.
  for (int32_t row : {149, 0, 70, 63, 64, 65, 10, 120})
    EXPECT_EQ(m.GridCellText(row, c), walked[row]) << row;
  EXPECT_EQ(m.GridCurrentRow(), 10);
  EXPECT_EQ(m.CurrentKey(), key);
  // Row 150 is one past the end and gives an empty text.
  EXPECT_EQ(m.GridCellText(150, c), "");

  // A row sorted in before it: the same person stays current.
  m.TitleClick(ColumnOf(m, "PRIJMENI"));
  m.TitleClick(ColumnOf(m, "PRIJMENI"));  // ascending
  const int32_t before = m.GridCurrentRow();
  Persons({"A0"});
  m.GridObnovit();
  EXPECT_EQ(m.CurrentKey(), key);
  // A0 sorts before all the P names and pushes them down by one. The reload finds the current row
  // again by its key, so its number grows while the person stays the same.
  EXPECT_EQ(m.GridCurrentRow(), before + 1);
}

TEST_F(SeznamModelTest, GridSettingsPersistAndTheChooserDecidesTheColumns) {
  Persons({"Novák"});
  {
    // The inner scope ends this model before the next one opens. Its destructor saves the settings
    // too, and must not run after the second model has begun to change them.
    TSeznamModel m(&host_);
    m.Form_Init("OSOBA", nullptr);
    const int32_t c = ColumnOf(m, "JMENO");
    m.GridColumnResized(c, 133);
    // Only two columns, surname first.
    for (size_t i = 0; i < m.Columns().size(); ++i)
      m.SetColumnVisible(static_cast<int32_t>(i), m.Columns()[i].FieldName == "PRIJMENI" ||
                                                      m.Columns()[i].FieldName == "JMENO");
    int32_t from = -1;
    for (size_t i = 0; i < m.Columns().size(); ++i)
      if (m.Columns()[i].FieldName == "PRIJMENI") from = static_cast<int32_t>(i);
    // MoveColumn counts hidden columns as well, so the place is looked up in Columns() and not
    // among the shown ones.
    m.MoveColumn(from, 0);
    m.GridSloupce();
    EXPECT_EQ(m.GridColumnCount(), 2);
    EXPECT_EQ(m.Params.SQL.rfind("SELECT PRIJMENI,JMENO,", 0), 0u) << m.Params.SQL;
  }
  // Kept for the next opening of the list.
  TrvSortStringStringList saved;
  ASSERT_TRUE(DMAppData->CopyUserParamsList("Grid_OSOBA", &saved));
  EXPECT_EQ(saved.ValueOf("ZS"), "PRIJMENI|JMENO");
  // JMENO carries the width set by the resize; PRIJMENI was not resized and is stored with the 140
  // of a text column.
  EXPECT_EQ(saved.ValueOf("SS"), "PRIJMENI=140|JMENO=133");
  TSeznamModel again(&host_);
  again.Form_Init("OSOBA", nullptr);
  ASSERT_EQ(again.GridColumnCount(), 2);
  EXPECT_EQ(again.GridTitle(0), A("Příjmení"));
  EXPECT_EQ(again.GridWidth(1), 133);

  // Every column unchecked: the defaults are stored and shown.
  for (size_t i = 0; i < again.Columns().size(); ++i)
    again.SetColumnVisible(static_cast<int32_t>(i), false);
  again.GridSloupce();
  EXPECT_EQ(again.Params.UserSettings.ValueOf("ZS"), again.Params.GetVychoziSloupce("|"));
  EXPECT_GT(again.GridColumnCount(), 2);
}

TEST_F(SeznamModelTest, TheRowsHoldOnlyTheShownColumnsAndTheChooserStillOffersTheRest) {
  Persons({"Novák", "Dvořák"});
  TSeznamModel m(&host_);
  m.Form_Init("OSOBA", nullptr);
  const size_t offered = m.Columns().size();
  // Finds a field among all columns, hidden ones included, which the fixture's ColumnOf cannot do.
  // It reads the model anew at each call, so it stays right after a reload.
  const auto place = [&](const std::string& field) {
    for (size_t i = 0; i < m.Columns().size(); ++i)
      if (m.Columns()[i].FieldName == field) return static_cast<int32_t>(i);
    return -1;
  };
  // A filter on a column that is then hidden no longer narrows the rows.
  m.SetColumnFilter(ColumnOf(m, "JMENO"), "*x");
  ASSERT_EQ(m.GridRowCount(), 0);
  m.TitleClick(ColumnOf(m, "OS_CISLO"));  // sorted descending
  for (size_t i = 0; i < m.Columns().size(); ++i)
    m.SetColumnVisible(static_cast<int32_t>(i), m.Columns()[i].FieldName == "PRIJMENI");
  m.GridSloupce();
  // The shown column, the sort's column and the key; nothing else is fetched.
  EXPECT_EQ(m.Params.SQL, "SELECT PRIJMENI,OS_CISLO,OSOBA FROM OSOBA");
  TADBTable& rows = m.DataSet_Seznam();
  EXPECT_EQ(rows.FieldCount(), 3);
  EXPECT_EQ(rows.FindField("JMENO"), nullptr);
  // Both rows are back although the JMENO filter accepted none. The order comes from the hidden
  // OS_CISLO, still sorted descending: Dvořák was added second and has the higher number.
  EXPECT_EQ(Column(m, "PRIJMENI"), (std::vector<std::string>{A("Dvořák"), A("Novák")}));
  // The chooser offers every column still, the hidden ones by their captions.
  ASSERT_EQ(m.Columns().size(), offered);
  // The reference points into the model's own vector, so it is used before the next change of
  // columns and not after it.
  const TSeznamColumn& jmeno = m.Columns()[place("JMENO")];
  EXPECT_FALSE(jmeno.Visible);
  EXPECT_FALSE(jmeno.Fetched);
  EXPECT_EQ(jmeno.Title, A("Jméno"));

  // Shown again: fetched, at the width of a text column, with its values.
  m.SetColumnVisible(place("JMENO"), true);
  m.GridSloupce();
  EXPECT_EQ(m.Params.SQL.rfind("SELECT PRIJMENI,JMENO,", 0), 0u) << m.Params.SQL;
  EXPECT_EQ(Column(m, "JMENO"), (std::vector<std::string>{"Jan", "Jan"}));
  EXPECT_EQ(m.GridWidth(ColumnOf(m, "JMENO")), 140);
  EXPECT_EQ(m.Params.UserSettings.ValueOf("ZS"), "PRIJMENI|JMENO");

  // The form's own columns come whether shown or not.
  m.FixedColumns = "JE_AKTIVNI";
  m.GridObnovit();
  EXPECT_NE(rows.FindField("JE_AKTIVNI"), nullptr);
  EXPECT_EQ(ColumnOf(m, "JE_AKTIVNI"), -1);
}

TEST_F(SeznamModelTest, RecordActionsNeedADetailFormAndDeleteAsksFirst) {
  Persons({"Novák", "Adam"});
  {
    TSeznamModel m(&host_);
    m.Form_Init("OSOBA", nullptr);
    m.ZaznamDetail();
    m.ZaznamNovy();
    // Without a detail form the deletion stops before the question, so the user is not asked about
    // something that will not happen.
    m.ZaznamSmazat();
    EXPECT_TRUE(host_.questions.empty());
    EXPECT_EQ(m.GridRowCount(), 2);
  }
  TDetail detail;
  TSeznamModel m(&host_);
  m.Form_Init("OSOBA", &detail);
  ASSERT_TRUE(m.DataSet_Detail().Active());
  const int32_t c = ColumnOf(m, "PRIJMENI");
  int32_t novak = -1;
  // The row is looked up by its text, so the test does not rely on the order in which the list
  // loads the persons.
  for (int32_t r = 0; r < m.GridRowCount(); ++r)
    if (m.GridCellText(r, c) == A("Novák")) novak = r;
  m.GridSetCurrentRow(novak);
  // Moving the list moves the detail table to the same person.
  EXPECT_EQ(m.DataSet_Detail().FieldByName("PRIJMENI")->AsString(), A("Novák"));
  m.ZaznamDetail();
  m.ZaznamOpravit();
  m.ZaznamKopie();
  m.ZaznamNovy();
  EXPECT_EQ(detail.calls, (std::vector<std::string>{"Detail", "Opravit", "Kopie", "Novy"}));

  host_.answer = false;
  m.ZaznamSmazat();
  ASSERT_EQ(host_.questions.size(), 1u);
  // The record is named by its personal number, 1 for Novák, who was inserted first.
  EXPECT_EQ(host_.questions[0],
            A("Smazat záznam|Chcete skutečně vymazat záznam \"\",Osobní číslo \"") + "1" + "\" ?");
  EXPECT_EQ(m.GridRowCount(), 2);
  host_.answer = true;
  m.ZaznamSmazat();
  EXPECT_EQ(m.GridRowCount(), 1);
  // Asks the database itself, which shows that the person was deleted there and not just dropped
  // from the loaded rows.
  EXPECT_EQ(DMData->Torvane_GetRecordCount("OSOBA", ""), 1);
}

TEST_F(SeznamModelTest, FindGoesToTheFirstMatchThenTheNextAndTurnsRedWhenNone) {
  Persons({"Adam", "Novák", "Bárta", "Nováková"});
  TSeznamModel m(&host_);
  m.Form_Init("OSOBA", nullptr);
  const int32_t c = ColumnOf(m, "PRIJMENI");
  // The search runs in the selected column, so the selection comes before the panel is opened and
  // its caption is made.
  m.SetSelectedColumn(c);
  m.GridHledat();
  ASSERT_TRUE(m.HledatOpen());
  EXPECT_EQ(m.HledatCaption(), A("Hledání ve sloupci: Příjmení"));
  m.Hledat_Prvni("nov");
  EXPECT_FALSE(m.HledatNenalezeno());
  EXPECT_EQ(m.GridCellText(m.GridCurrentRow(), c), A("Novák"));
  m.Hledat_Dalsi();
  EXPECT_EQ(m.GridCellText(m.GridCurrentRow(), c), A("Nováková"));
  const int32_t row = m.GridCurrentRow();
  // Nováková is the last match and the search does not wrap round to Novák. A failed search leaves
  // the current row where it was and reports through the caption and the red mark.
  m.Hledat_Dalsi();
  EXPECT_TRUE(m.HledatNenalezeno());
  EXPECT_EQ(m.HledatCaption(), A("Hledaný text nebyl ve sloupci \"Příjmení\" nalezen"));
  EXPECT_EQ(m.GridCurrentRow(), row);
  m.Hledat_Prvni("zzz");
  EXPECT_TRUE(m.HledatNenalezeno());
  EXPECT_EQ(m.GridCurrentRow(), row);
  // An empty search text goes back to the first row.
  m.Hledat_Prvni("");
  EXPECT_EQ(m.GridCurrentRow(), 0);
  m.GridHledat();
  EXPECT_FALSE(m.HledatOpen());
}

TEST_F(SeznamModelTest, MessageRefreshReloadsTheRows) {
  Persons({"Novák"});
  TSeznamModel m(&host_);
  m.Form_Init("OSOBA", nullptr);
  Persons({"Adam"});
  EXPECT_EQ(m.GridRowCount(), 1);
  m.Msg_DoFormRefresh();
  EXPECT_EQ(m.GridRowCount(), 2);
  // Reading a cell fills the row block, so the next reload starts with rows already read.
  m.GridCellText(1, 1);
  Persons({"Dvořák"});
  m.Msg_DoFormRefresh();
  EXPECT_EQ(m.GridRowCount(), 3);
  EXPECT_EQ(m.Params.RecordCount, 3);
}

// Rows another form changed: the lists that show the table, or look their
// columns up from it, reload when next refreshed; the others stay. A list
// whose detail is open on its rows leaves them to the reload after it, also
// when its owner asks it to refresh.
TEST_F(SeznamModelTest, ListsOfAChangedTableReloadWhenNextRefreshed) {
  Persons({"Novák"});
  // The card has no person yet, so its looked-up column OSOBA__OS_CISLO is empty in the first
  // load.
  Sql("INSERT INTO KARTA (KARTA) VALUES (1000)");
  TDetail detail;
  TSeznamModel karty(&host_), snimace(&host_);
  karty.Form_Init("KARTA", &detail);
  snimace.Form_Init("SNIMAC", nullptr);
  int notices = 0;
  karty.On_Zastaraly = [&notices] { ++notices; };
  ASSERT_EQ(Column(karty, "OSOBA__OS_CISLO"), (std::vector<std::string>{""}));
  // The person form gives the card by SQL and reports its own table.
  Sql("UPDATE KARTA SET OSOBA = " + OsobaOf("Novák"));
  Seznam_ZmenaTabulky("OSOBA");
  EXPECT_TRUE(karty.Zastaraly());
  EXPECT_FALSE(snimace.Zastaraly());
  EXPECT_EQ(notices, 1);
  // The detail open on a new card: neither the change nor the owner's
  // refresh message reopens the table under it.
  detail.showing = true;
  // The insert is a pending edit that reopening the table would discard; the dsInsert state
  // checked below shows that no reload took place. The list also has to stay marked as out of
  // date, or the later refresh would have nothing to do.
  karty.DataSet_Detail().Insert();
  karty.ObnovitZastaraly();
  karty.Msg_DoFormRefresh();
  EXPECT_EQ(karty.DataSet_Detail().State(), dsInsert);
  EXPECT_TRUE(karty.Zastaraly());
  EXPECT_EQ(Column(karty, "OSOBA__OS_CISLO"), (std::vector<std::string>{""}));
  karty.DataSet_Detail().Cancel();
  detail.showing = false;
  karty.ObnovitZastaraly();
  EXPECT_FALSE(karty.Zastaraly());
  EXPECT_EQ(Column(karty, "OSOBA__OS_CISLO"), (std::vector<std::string>{"1"}));
  // A table it neither shows nor looks up from leaves it.
  Seznam_ZmenaTabulky("PRUCHOD");
  // The table name matches in small letters too. The two notices are the one for OSOBA and this
  // one; PRUCHOD gave none.
  Seznam_ZmenaTabulky("karta");
  EXPECT_EQ(notices, 2);
  EXPECT_FALSE(snimace.Zastaraly());
  // An ordinary refresh also clears the out-of-date mark, not just ObnovitZastaraly.
  karty.GridObnovit();
  EXPECT_FALSE(karty.Zastaraly());
}

// An export names its file in the status bar, and in a message when no
// program opens it; a failed export says nothing.
TEST_F(SeznamModelTest, ExportTellsWhereTheFileWent) {
  Persons({"Novák"});
  // Returns the preset file name whatever export is asked for; an empty name means that the export
  // failed.
  struct TZapis : TSeznamExporter {
    std::string file;
    std::string Export(TSeznamExport, TDataSet&, TGridParams&,
                       const std::vector<TSeznamColumn>&) override {
      return file;
    }
  } zapis;
  zapis.file = AppDir + "Data/Export/Osoby.csv";
  // The model opens the written file when it exists, so the directory and the file have to be on
  // disk before the export.
  ASSERT_TRUE(CheckDirectory(AppDir + "Data/Export", true));
  { std::ofstream(AnsiToUtf8(zapis.file)) << "x"; }
  TSeznamModel m(&host_);
  m.Exporter = &zapis;
  m.Form_Init("OSOBA", nullptr);
  const std::string hlaseni = A("Export byl uložen do souboru: ") + zapis.file;
  host_.opens = true;
  m.Export(TSeznamExport::CSV);
  EXPECT_EQ(host_.opened, std::vector<std::string>{zapis.file});
  EXPECT_EQ(host_.statuses.back(), hlaseni);
  EXPECT_TRUE(host_.messages.empty());
  host_.opens = false;
  m.Export(TSeznamExport::CSV);
  EXPECT_EQ(host_.messages, std::vector<std::string>{A("Export záznamů|") + hlaseni});
  // Emptied so that the check below sees just the failed export, which must leave no status text.
  host_.statuses.clear();
  zapis.file.clear();
  m.Export(TSeznamExport::CSV);
  EXPECT_TRUE(host_.statuses.empty());
  // Still the two openings of the successful exports: the failed one did not try to open a file.
  EXPECT_EQ(host_.opened.size(), 2u);
}

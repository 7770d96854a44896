/*
 * Exports rows of a small test database into files and checks what a separate reader gets back
 * from them: Python scripts for the text, HTML and spreadsheet formats, TrvStringTable for STB.
 * The fixture opens a database in a temporary program folder, fills one table and describes a grid
 * over a query on it; a test then adjusts the grid or its parameters, exports and compares.
 * Database texts go in as Windows-1250, while the Python readers answer UTF-8, so the expectations
 * exist in both encodings. Some tests skip the grid and feed WriteExportFile from a lambda, to
 * control row counts, NULs and failures.
 */
#include "UGridExport.h"

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "Files.h"
#include "GridExportReaders.h"
#include "ServicesTestSupport.h"
#include "UGridParams.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

// Czech text in the program's Windows-1250, and the same in UTF-8 as the
// readers give it back.
const std::string kNovak = "Nov\xe1k";
const std::string kNovakUtf8 = "Nov\xc3\xa1k";
// A hex escape takes in as many hex digits as follow it, so the literal is split where the next
// letter is one: "\x9d" directly before "astn" would swallow the "a".
const std::string kZofie =
    "\x8e"
    "ofie \x8a\x9d"
    "astn\xe1";
const std::string kZofieUtf8 =
    "\xc5\xbd"
    "ofie \xc5\xa0\xc5\xa5"
    "astn\xc3\xa1";
const std::string kPrijmeni = "P\xf8\xedjmen\xed";
const std::string kPrijmeniUtf8 = "P\xc5\x99\xc3\xadjmen\xc3\xad";

// Holds the database, the open queries and the grid that the tests share. The grid has only plain
// pointers to the dataset and the database, so both must be alive whenever an exporter is called.
class GridExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TADBDatabase>(nullptr);
    db_->SetDatabaseName("GridExportTest");
    db_->SetDatabaseFileName(app_.Dir() + "/Test.adb");
    db_->CreateDatabase();
    db_->SetConnected(true);
    // The BLOB column is there for the STB test, which expects it to be missing from the file.
    Exec(
        "CREATE TABLE OSOBA (OSOBA INTEGER, PRIJMENI VARCHAR(40), JMENO VARCHAR(40), "
        "SALDO FLOAT, NAROZEN DATE, FOTO BLOB)");
    // The values are pasted between single quotes without escaping, so a text used here must not
    // hold a single quote.
    Exec("INSERT INTO OSOBA (OSOBA, PRIJMENI, JMENO, SALDO, NAROZEN) VALUES (1, '" + kNovak +
         "', 'Jan', 1.5, '24.12.1980')");
    // This row has no NAROZEN, which gives the date export an empty cell, and its JMENO holds both
    // the CSV separator and quotes.
    Exec("INSERT INTO OSOBA (OSOBA, PRIJMENI, JMENO, SALDO) VALUES (2, '" + kZofie +
         "', 'a;b \"c\"', -2)");
    Exec("INSERT INTO OSOBA (OSOBA, PRIJMENI, JMENO) VALUES (3, 'Skryt\xfd', 'Filtr')");
    // Row 3 is in the table but outside this query: the grid exports must not show it, the STB
    // export must.
    grid_.DataSet = Query("SELECT * FROM OSOBA WHERE OSOBA < 3 ORDER BY OSOBA");
    grid_.Database = db_.get();
    // JMENO has no caption and no width, so the exporter has to take the header from the field and
    // the width from its default.
    grid_.Columns = {{"PRIJMENI", kPrijmeni, 120}, {"JMENO", "", 0}, {"SALDO", "Saldo", 60}};
    params_.TableName = "OSOBA";
  }
  void TearDown() override {
    // The queries go first, while the database they were opened on still exists.
    queries_.clear();
    db_.reset();
  }
  // The query finds its database by the name set in SetUp, not by a pointer, so the two names must
  // stay the same.
  void Exec(const std::string& sql) {
    TADBQuery q(nullptr);
    q.SetDatabaseName("GridExportTest");
    q.SetSQLText(sql);
    q.ExecSQL();
  }
  // The returned pointer is owned by queries_ and valid until that is cleared. Adding more queries
  // does not move the earlier ones, because the vector holds pointers to them.
  TADBQuery* Query(const std::string& sql) {
    auto q = std::make_unique<TADBQuery>(nullptr);
    q->SetDatabaseName("GridExportTest");
    q->SetSQLText(sql);
    q->Open();
    queries_.push_back(std::move(q));
    return queries_.back().get();
  }
  // Runs a reader script with the file as its first argument, ahead of any extra ones, and splits
  // its output into rows and cells. A failing script is reported with its output, but the test
  // goes on: ASSERT cannot be used in a function that returns a value.
  std::vector<std::vector<std::string>> Read(const char* script, const std::string& file,
                                             std::vector<std::string> args = {}) {
    // Starts as a failure, so a status that is never set does not pass for success.
    int status = -1;
    args.insert(args.begin(), file);
    const std::string out = RunPython(app_.Dir(), script, args, &status);
    EXPECT_EQ(status, 0) << out;
    return SplitRows(out);
  }
  std::string ExportDir() const { return app_.Dir() + "/Data/Export/"; }

  TServicesTempApp app_;
  std::unique_ptr<TADBDatabase> db_;
  std::vector<std::unique_ptr<TADBQuery>> queries_;
  TExportGrid grid_;
  TGridParams params_;
};

using Rows = std::vector<std::vector<std::string>>;

TEST_F(GridExportTest, TextFormatsHoldEveryShownRowAndColumnWithCzechTextIntact) {
  params_.TableRow.SetValues("NAZEV_SEZNAM", "Osoby");
  // SALDO 1.5 is expected as "1,5", with the decimal comma, and JMENO stands under its field name.
  // One expectation serves all the formats here, since the readers undo each format's own quoting.
  const Rows expected = {{kPrijmeniUtf8, "JMENO", "Saldo"},
                         {kNovakUtf8, "Jan", "1,5"},
                         {kZofieUtf8, "a;b \"c\"", "-2"}};
  struct Case {
    std::string (*exporter)(const TExportGrid*, const TGridParams*);
    const char* extension;
    const char* reader;
  } cases[] = {{Grid_ExportCSV, ".csv", kReadCsv},
               {Grid_ExportTXT, ".txt", kReadTxt},
               {Grid_ExportRTF, ".rtf", kReadRtf}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string file = c.exporter(&grid_, &params_);
    EXPECT_EQ(file, ExportDir() + "Osoby" + c.extension);
    EXPECT_EQ(Read(c.reader, file), expected);
  }
  // The grid's row is where it was before the export.
  EXPECT_EQ(grid_.DataSet->RecNo(), 1);

  const std::string html = Grid_ExportHTM(&grid_, &params_);
  EXPECT_EQ(html, ExportDir() + "Osoby.htm");
  Rows htmlRows = Read(kReadHtml, html);
  // Stops the test here, because front() and begin() + 1 below need at least one row.
  ASSERT_FALSE(htmlRows.empty());
  // The reader gives the page's charset as a first row of its own; the table's rows follow it.
  EXPECT_EQ(htmlRows.front(), std::vector<std::string>{"charset=utf-8"});
  EXPECT_EQ(Rows(htmlRows.begin() + 1, htmlRows.end()), expected);
}

TEST_F(GridExportTest, CsvQuotesSeparatorsQuotesAndLineBreaks) {
  Exec(
      "UPDATE OSOBA SET JMENO = 'dva\r\nr\xe1"
      "dky' WHERE OSOBA = 1");
  // This destroys the query that grid_.DataSet points to, so a new one is assigned before the
  // export; opened after the update, it sees the changed text.
  queries_.clear();
  grid_.DataSet = Query("SELECT * FROM OSOBA WHERE OSOBA < 3 ORDER BY OSOBA");
  const std::string file = Grid_ExportCSV(&grid_, &params_);
  ASSERT_EQ(file, ExportDir() + "OSOBA.csv");
  const Rows rows = Read(kReadCsv, file);
  ASSERT_EQ(rows.size(), 3u);
  // The reader writes CR and LF as the visible characters \r and \n, so a cell with a line break
  // still fits on one output line.
  EXPECT_EQ(rows[1][1],
            "dva\\r\\nr\xc3\xa1"
            "dky");
  EXPECT_EQ(rows[2][1], "a;b \"c\"");
  // Checks the raw bytes as well, as the reader has already undone the quoting: a;b "c" must stand
  // in the file as "a;b ""c""".
  EXPECT_NE(ReadWholeFile(file).find("\"a;b \"\"c\"\"\""), std::string::npos);
}

TEST_F(GridExportTest, SpreadsheetHasTypedCellsAndCaptions) {
  const std::string file = Grid_ExportXLS(&grid_, &params_);
  ASSERT_EQ(file, ExportDir() + "OSOBA.xlsx");
  const Rows rows = Read(kReadXlsx, file);
  // The number is read as 1.5 with a point, so the cell holds a value and not the text "1,5". The
  // 3 rows are the caption and two data rows.
  const Rows expected = {{"sheet=Sheet 1 rows=3"},
                         {kPrijmeniUtf8, "JMENO", "Saldo"},
                         {kNovakUtf8, "Jan", "1.5"},
                         {kZofieUtf8, "a;b \"c\"", "-2"}};
  EXPECT_EQ(rows, expected);

  // A date column goes as a date value.
  grid_.Columns = {{"NAROZEN", "", 0}};
  const Rows dates = Read(kReadXlsx, Grid_ExportXLS(&grid_, &params_));
  // The row without a date has no cell, so a reader ends before it.
  ASSERT_EQ(dates.size(), 3u);
  EXPECT_EQ(dates[2], std::vector<std::string>{"1980-12-24T00:00:00"});
}

TEST_F(GridExportTest, SpreadsheetTypesTimestampsBooleansAndDatesOfEarly1900) {
  Exec("CREATE TABLE UDALOST (ID INTEGER, KDY TIMESTAMP, DEN DATE, PLATI BOOLEAN)");
  // The format's calendar holds a 29 February 1900 that never was and no day
  // before 1900: a date before it goes as its text.
  struct Case {
    // The strings are pieces of SQL with their own quotes, so that NULL and TRUE can go in
    // unquoted.
    const char* kdy;
    const char* den;
    const char* plati;
    std::vector<std::string> expected;
  } cases[] = {
      {"'24.12.1980 13:45:10'",
       "'1.1.1900'",
       "TRUE",
       {"1980-12-24T13:45:10", "1900-01-01T00:00:00", "bool:True"}},
      {"NULL", "'15.1.1900'", "FALSE", {"", "1900-01-15T00:00:00", "bool:False"}},
      {"NULL", "'28.2.1900'", "NULL", {"", "1900-02-28T00:00:00", ""}},
      {"NULL", "'1.3.1900'", "NULL", {"", "1900-03-01T00:00:00", ""}},
      {"NULL", "'31.12.1899'", "NULL", {"", "31.12.1899", ""}},
      {"'2.1.1900 6:00:00'", "'5.5.1850'", "NULL", {"1900-01-02T06:00:00", "5.5.1850", ""}},
  };
  // Six cases and the caption row give rows=7.
  Rows expected = {{"sheet=Sheet 1 rows=" + std::to_string(std::size(cases) + 1)},
                   {"KDY", "DEN", "PLATI"}};
  int id = 0;
  for (const Case& c : cases) {
    // The ids rise with the cases, so ORDER BY ID returns the rows in the order of expected.
    Exec("INSERT INTO UDALOST (ID, KDY, DEN, PLATI) VALUES (" + std::to_string(++id) + ", " +
         c.kdy + ", " + c.den + ", " + c.plati + ")");
    expected.push_back(c.expected);
  }
  grid_.DataSet = Query("SELECT * FROM UDALOST ORDER BY ID");
  grid_.Columns = {{"KDY", "", 0}, {"DEN", "", 0}, {"PLATI", "", 0}};
  params_.TableName = "UDALOST";
  // The sheet line has a single cell and is left alone below; the other rows are brought to three
  // cells, so that an empty PLATI at the end compares as "".
  Rows rows = Read(kReadXlsx, Grid_ExportXLS(&grid_, &params_));
  // A reader gives the cells of a row up to its last one only.
  for (auto& row : rows)
    if (row.size() > 1) row.resize(3);
  EXPECT_EQ(rows, expected);
}

TEST_F(GridExportTest, SpreadsheetTextBeyondTheFormatsLimitIsCutAndSaidSo) {
  std::vector<std::string> told;
  // Puts the file name and its warnings into one flat list: a size of 2 means one call with one
  // warning.
  SetExportWarningHandler([&](const std::string& file, const std::vector<std::string>& warnings) {
    told.push_back(file);
    told.insert(told.end(), warnings.begin(), warnings.end());
  });
  // A memo reaches the format's 32,767 characters; a Czech letter sits at the limit.
  const std::string memo = std::string(32766, 'a') + "\xe8" + std::string(7000, 'b');
  Exec("CREATE TABLE POZNAMKA (ID INTEGER, POZN MEMO)");
  Exec("INSERT INTO POZNAMKA (ID, POZN) VALUES (1, 'kr\xe1tk\xe1')");
  Exec("INSERT INTO POZNAMKA (ID, POZN) VALUES (2, '" + memo + "')");
  grid_.DataSet = Query("SELECT * FROM POZNAMKA ORDER BY ID");
  grid_.Columns = {{"ID", "", 0}, {"POZN", "", 0}};
  params_.TableName = "POZNAMKA";
  const std::string file = Grid_ExportXLS(&grid_, &params_);
  ASSERT_EQ(file, ExportDir() + "POZNAMKA.xlsx");
  const Rows rows = Read(kReadXlsx, file);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2], (std::vector<std::string>{"1", "kr\xc3\xa1tk\xc3\xa1"}));
  ASSERT_EQ(rows[3].size(), 2u);
  // Compared without printing 32 KB on failure.
  EXPECT_TRUE(rows[3][1] == std::string(32766, 'a') + "\xc4\x8d")
      << rows[3][1].size() << " bytes ending in \""
      << rows[3][1].substr(rows[3][1].size() - std::min<size_t>(rows[3][1].size(), 8)) << "\"";
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], file);
  // The long text is in the second column, and in sheet row 3 below the caption and the short
  // memo, hence B3.
  EXPECT_EQ(told[1],
            "Texty del\x9a\xed ne\x9e 32767 znak\xf9 byly zkr\xe1"
            "ceny na 32767 znak\xf9 (po\xe8"
            "et: 1, prvn\xed bu\xf2ka B3 listu \"Sheet 1\").");

  // A NUL cannot stand in the sheet: the text around it is kept.
  told.clear();
  TExportLayout layout;
  layout.Captions = {{"A", "B"}};
  int next = 0;
  std::string error;
  ASSERT_TRUE(WriteExportFile(
      TExportFormat::XLSX, ExportDir() + "nul.xlsx", layout,
      [&](std::vector<TExportCell>& row) {
        // The length 5 is given explicitly, because a string built from the bare literal would end
        // at the first NUL. The source returns true twice, so two rows are written; what the third
        // call fills in is ignored.
        row = {TExportCell{"x"}, TExportCell{std::string("p\0\0ed", 5)}};
        return next++ < 2;
      },
      error))
      << error;
  EXPECT_EQ(Read(kReadXlsx, ExportDir() + "nul.xlsx"),
            (Rows{{"sheet=Sheet 1 rows=3"}, {"A", "B"}, {"x", "ped"}, {"x", "ped"}}));
  ASSERT_EQ(told.size(), 2u);
  // The count is of texts, not of NUL characters: two cells with two NULs each give 2.
  EXPECT_EQ(told[1],
            "Znaky NUL v textech byly vynech\xe1ny (po\xe8"
            "et text\xf9: 2, prvn\xed bu\xf2ka B2 listu \"Sheet 1\").");

  // Nothing to say, nothing said.
  told.clear();
  // The same long memo goes to CSV, which has no such limit.
  EXPECT_FALSE(Grid_ExportCSV(&grid_, &params_).empty());
  EXPECT_TRUE(told.empty());
  // The handler refers to the local list told, so it must not stay set once the test is over.
  SetExportWarningHandler(nullptr);
}

TEST_F(GridExportTest, SpreadsheetRowsBeyondASheetGoOnToTheNextSheet) {
  // Ten rows more than one sheet holds: the first gets 65535 and its caption, 65536 in all, the
  // second 10 and its own caption, 11 in all.
  const int total = 65535 + 10;
  int next = 0;
  TExportLayout layout;
  layout.Captions = {{"N"}};
  std::string error;
  const std::string file = ExportDir() + "big.xlsx";
  // WriteExportFile fails when the target folder does not exist, so the folder is made first.
  ForceDirectories(ExportDir());
  ASSERT_TRUE(WriteExportFile(
      TExportFormat::XLSX, file, layout,
      [&](std::vector<TExportCell>& row) {
        if (next == total) return false;
        row.assign(
            1, TExportCell{std::to_string(next), TExportCell::ckNumber, static_cast<double>(next)});
        ++next;
        return true;
      },
      error))
      << error;
  // With the argument "0" the reader is expected to give only the line about each sheet, not the
  // 65,545 rows.
  const Rows rows = Read(kReadXlsx, file, {"0"});
  const Rows expected = {{"sheet=Sheet 1 rows=65536"}, {"sheet=Sheet 2 rows=11"}};
  EXPECT_EQ(rows, expected);
}

TEST_F(GridExportTest, StbHoldsTheWholeTableWithoutBlobsWhateverTheGridShows) {
  params_.TableRow.SetValues("NAZEV_SEZNAM", "Seznam osob");
  const std::string file = Grid_ExportSTB(&grid_, &params_);
  ASSERT_EQ(file, ExportDir() + "Seznam osob.stb");
  TrvStringTable table;
  ASSERT_TRUE(table.LoadFromFile(file));
  // All three people, including the one the grid's query leaves out.
  EXPECT_EQ(table.Count(), 3);
  std::vector<std::string> names;
  for (int32_t i = 0; i < table.ColCount(); ++i) names.push_back(table.GetColName(i));
  EXPECT_EQ(names, (std::vector<std::string>{"OSOBA", "PRIJMENI", "JMENO", "SALDO", "NAROZEN"}));
  ASSERT_TRUE(table.LocateByNames({"OSOBA"}, {"3"}));
  // This file is read by the program's own class and not by a script, so the text is compared in
  // Windows-1250.
  EXPECT_EQ(table.GetValueByName("PRIJMENI"), "Skryt\xfd");
  ASSERT_TRUE(table.LocateByNames({"OSOBA"}, {"2"}));
  EXPECT_EQ(table.GetValueByName("PRIJMENI"), kZofie);

  // An unknown table: nothing written, the statement in the error log.
  params_.TableName = "NENI";
  // Without NAZEV_SEZNAM the file name would come from the table name, which is the NENI.stb
  // looked for below.
  params_.TableRow.Clear();
  EXPECT_EQ(Grid_ExportSTB(&grid_, &params_), "");
  EXPECT_FALSE(std::filesystem::exists(ExportDir() + "NENI.stb"));
  EXPECT_NE(ReadWholeFile(AppErrorLogFile).find("SQL Error: "), std::string::npos);
  EXPECT_NE(ReadWholeFile(AppErrorLogFile).find("SELECT * FROM NENI"), std::string::npos);
}

TEST_F(GridExportTest, AClosedDatasetOrMissingParametersGiveNoNameAndNoFile) {
  grid_.DataSet->Close();
  for (auto exporter : {Grid_ExportCSV, Grid_ExportTXT, Grid_ExportXLS, Grid_ExportHTM,
                        Grid_ExportRTF, Grid_ExportSTB})
    EXPECT_EQ(exporter(&grid_, &params_), "");
  // Opened again, so that the empty answers that follow can only come from the missing pointers.
  grid_.DataSet->Open();
  EXPECT_EQ(Grid_ExportCSV(&grid_, nullptr), "");
  EXPECT_EQ(Grid_ExportCSV(nullptr, &params_), "");
  std::error_code ignored;
  // The error code keeps a missing folder from raising an exception; a folder never made is as
  // good as an empty one.
  EXPECT_TRUE(std::filesystem::is_empty(ExportDir(), ignored) ||
              !std::filesystem::exists(ExportDir()));
}

TEST_F(GridExportTest, AFailedExportLeavesTheOlderFileAsItWas) {
  ForceDirectories(ExportDir());
  const std::string file = ExportDir() + "old.csv";
  WriteWholeFile(file, "older export\r\n");
  TExportLayout layout;
  layout.Captions = {{"A"}};
  std::string error;
  // Both formats write to the same name, since the format argument decides what is written, not
  // the extension.
  for (TExportFormat format : {TExportFormat::CSV, TExportFormat::XLSX}) {
    int rows = 0;
    EXPECT_FALSE(WriteExportFile(
        format, file, layout,
        [&](std::vector<TExportCell>& row) -> bool {
          // Two rows are delivered before the third call throws, so the failure comes in the
          // middle of the table. The exception must come back as the error text and not leave
          // WriteExportFile.
          if (++rows == 3) throw std::runtime_error("row lost");
          row.assign(1, TExportCell{"x"});
          return true;
        },
        error));
    EXPECT_EQ(error, "row lost");
  }
  EXPECT_EQ(ReadWholeFile(file), "older export\r\n");
  // Nothing half-written stays beside it.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ExportDir())) {
    (void)entry;
    ++files;
  }
  // Only old.csv itself may be there, so the temporary files of both failed exports must be gone.
  EXPECT_EQ(files, 1);
  // A complete export replaces it.
  int rows = 0;
  ASSERT_TRUE(WriteExportFile(
      TExportFormat::CSV, file, layout,
      [&](std::vector<TExportCell>& row) {
        row.assign(1, TExportCell{"new"});
        // True for the first row and false on the second call, whose cells are therefore not
        // written: the file has the caption and one "new".
        return ++rows < 2;
      },
      error));
  EXPECT_EQ(ReadWholeFile(file), "A\r\nnew\r\n");
  // A folder that cannot be written into.
  EXPECT_FALSE(WriteExportFile(
      TExportFormat::CSV, app_.Dir() + "/missing/x.csv", layout,
      [](std::vector<TExportCell>&) { return false; }, error));
  EXPECT_FALSE(error.empty());
}

TEST_F(GridExportTest, StringGridKeepsCaptionRowsHeaderAndFooter) {
  TExportStringGrid grid;
  // The first two rows of Cells are captions, leaving two rows of data.
  grid.CaptionRows = 2;
  grid.Cells = {{"Den",
                 "P\xf8\xed"
                 "chod"},
                {"", "hh:mm"},
                {"1", "7:55"},
                {"2", "8:01"}};
  const std::string base = StringGridExportBaseName("");
  EXPECT_EQ(base, ExportDir() + "export_grid");
  EXPECT_EQ(StringGridExportBaseName("DL"), ExportDir() + "DL");
  const std::string file = StringGrid_ExportTo(&grid, TExportFormat::CSV, base + ".csv",
                                               {"Doch\xe1zkov\xfd list"}, {"Datum: 1.1.2025"});
  ASSERT_EQ(file, base + ".csv");
  // The header line comes before the captions and the footer line after the last row, each as a
  // row of one cell.
  const Rows expected = {{"Doch\xc3\xa1zkov\xc3\xbd list"},
                         {"Den",
                          "P\xc5\x99\xc3\xad"
                          "chod"},
                         {"", "hh:mm"},
                         {"1", "7:55"},
                         {"2", "8:01"},
                         {"Datum: 1.1.2025"}};
  EXPECT_EQ(Read(kReadCsv, file), expected);
  const Rows sheet =
      Read(kReadXlsx, StringGrid_ExportTo(&grid, TExportFormat::XLSX, base + ".xlsx", {}, {}));
  // The sheet line, two caption rows and two data rows; no header or footer lines were given this
  // time.
  EXPECT_EQ(sheet.size(), 5u);
  EXPECT_EQ(StringGrid_ExportTo(nullptr, TExportFormat::CSV, base + ".csv", {}, {}), "");
}

}  // namespace

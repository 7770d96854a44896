#include "USeznamExport.h"

#include "ADBTable.h"
#include "GridExportReaders.h"
#include "ServicesTestSupport.h"
#include "UExportWizard.h"
#include "UGridExport.h"
#include "USeznam.h"
#include "USeznamTestSupport.h"
#include "USeznamViewTestSupport.h"
#include "rvModal.h"
#include "rvTypy.h"
#include "rvWinUtil.h"

#include <QAction>
#include <QListWidget>
#include <QPushButton>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The files the list hands to the desktop, instead of opening them.
class OpenedFiles {
 public:
  OpenedFiles() {
    previous_ =
        SetShellExecuteHandler([this](const std::string& file, const std::string&, int32_t) {
          files_.push_back(file);
          return 0;
        });
  }
  ~OpenedFiles() { SetShellExecuteHandler(std::move(previous_)); }
  std::vector<std::string> Take() { return std::exchange(files_, {}); }

 private:
  TShellExecuteHandler previous_;
  std::vector<std::string> files_;
};

class SeznamExportTest : public TWithQtApp<FormsTest> {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    Persons({"Novák", "Šťastná", "Černý", "Dvořák"});
    Sql("INSERT INTO OSOBA (OS_CISLO, PRIJMENI, JMENO) VALUES (5, 'Bez; \"středníku\"', 'Eva')");
    form_ = std::make_unique<TFSeznam>();
    form_->Form_Init("OSOBA", nullptr, 0);
    // The grid shows fewer rows than the table: the filter bar keeps those
    // with an "á" in the surname.
    TSeznamModel& m = form_->Model();
    int32_t prijmeni = -1;
    for (int32_t c = 0; c < m.GridColumnCount(); ++c)
      if (m.Columns()[m.ColumnOf(c)].FieldName == "PRIJMENI") prijmeni = c;
    ASSERT_GE(prijmeni, 0);
    m.SetColumnFilter(prijmeni, A("*á"));
    ASSERT_EQ(m.GridRowCount(), 3);
  }
  void TearDown() override {
    form_.reset();
    FormsTest::TearDown();
  }
  // What the grid shows, in UTF-8 as the readers give it back: the titles,
  // then each row; a Boolean column's cells (check boxes) as "?".
  Rows Shown() {
    TSeznamModel& m = form_->Model();
    Rows rows(1);
    for (int32_t c = 0; c < m.GridColumnCount(); ++c) rows[0].push_back(AnsiToUtf8(m.GridTitle(c)));
    for (int32_t r = 0; r < m.GridRowCount(); ++r) {
      rows.emplace_back();
      for (int32_t c = 0; c < m.GridColumnCount(); ++c)
        rows.back().push_back(m.GridCellCheck(r, c) >= 0 ? "?" : AnsiToUtf8(m.GridCellText(r, c)));
    }
    return rows;
  }
  static Rows WithoutChecks(Rows read, const Rows& shown) {
    for (size_t r = 0; r < read.size() && r < shown.size(); ++r)
      for (size_t c = 0; c < read[r].size() && c < shown[r].size(); ++c)
        if (shown[r][c] == "?") read[r][c] = "?";
    return read;
  }
  Rows Read(const char* script, const std::string& file) {
    int status = -1;
    const std::string out = RunPython(AppDir + "Log", script, {AnsiToUtf8(file)}, &status);
    EXPECT_EQ(status, 0) << out;
    return SplitRows(out);
  }
  std::string Base() const { return ExportBaseName(&form_->Model().Params); }

  std::unique_ptr<TFSeznam> form_;
  OpenedFiles opened_;
};

}  // namespace

TEST_F(SeznamExportTest, EveryMenuEntryWritesTheShownRowsAndOpensTheFile) {
  const Rows shown = Shown();
  ASSERT_EQ(shown.size(), 4u);
  // Czech text reaches every file whole.
  ASSERT_NE(std::find(shown[2].begin(), shown[2].end(), "Šťastná"), shown[2].end());
  struct Case {
    const char* action;
    const char* extension;
    const char* reader;
    int skip;  // lines the reader prints before the rows
  } cases[] = {{"acExportCSV", ".csv", kReadCsv, 0},
               {"acExportTXT", ".txt", kReadTxt, 0},
               {"acExportHTM", ".htm", kReadHtml, 1},
               {"acExportRTF", ".rtf", kReadRtf, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    form_->Actions.at(c.action)->trigger();
    const std::vector<std::string> files = opened_.Take();
    ASSERT_EQ(files, std::vector<std::string>{Base() + c.extension});
    Rows read = Read(c.reader, files[0]);
    ASSERT_GE(read.size(), static_cast<size_t>(c.skip));
    read.erase(read.begin(), read.begin() + c.skip);
    EXPECT_EQ(WithoutChecks(read, shown), shown);
  }

  // The spreadsheet: the same cells, numbers as values.
  form_->Actions.at("acExportXLS")->trigger();
  std::vector<std::string> files = opened_.Take();
  ASSERT_EQ(files, std::vector<std::string>{Base() + ".xlsx"});
  Rows sheet = Read(kReadXlsx, files[0]);
  ASSERT_FALSE(sheet.empty());
  EXPECT_EQ(sheet[0], std::vector<std::string>{"sheet=Sheet 1 rows=4"});
  sheet.erase(sheet.begin());
  EXPECT_EQ(WithoutChecks(sheet, shown), shown);

  // The whole table, every row and column, whatever the grid shows.
  form_->Actions.at("acExportSTB")->trigger();
  files = opened_.Take();
  ASSERT_EQ(files, std::vector<std::string>{Base() + ".stb"});
  TrvStringTable table;
  ASSERT_TRUE(table.LoadFromFile(files[0]));
  EXPECT_EQ(table.Count(), 5);
  EXPECT_GT(table.ColCount(), form_->Model().GridColumnCount());
  ASSERT_TRUE(table.LocateByNames({"OS_CISLO"}, {"3"}));
  EXPECT_EQ(table.GetValueByName("PRIJMENI"), A("Černý"));

  // The grid's row stays where it was; the list still shows its three rows.
  EXPECT_EQ(form_->Model().GridRowCount(), 3);
}

TEST_F(SeznamExportTest, TheWizardWritesTheChosenFormatAndColumns) {
  const Rows shown = Shown();
  ASSERT_GE(shown[0].size(), 2u);
  TScriptedDialogs dialogs;
  dialogs.Push([](QDialog& dialog) {
    auto& wizard = dynamic_cast<TExportWizard&>(dialog);
    wizard.SetFormat(TExportFormat::CSV);
    // The first column stays out of the file.
    wizard.lstSloupce->item(0)->setCheckState(Qt::Unchecked);
    wizard.btnExport->click();
  });
  form_->Actions.at("acExportDialog")->trigger();
  EXPECT_EQ(dialogs.Unexpected(), 0);
  const std::vector<std::string> files = opened_.Take();
  ASSERT_EQ(files, std::vector<std::string>{Base() + ".csv"});
  Rows expected = shown;
  for (auto& row : expected) row.erase(row.begin());
  EXPECT_EQ(WithoutChecks(Read(kReadCsv, files[0]), expected), expected);

  // Cancelled: nothing written, nothing opened.
  TScriptedDialogs cancel;
  cancel.ClickButton("Storno");
  form_->Actions.at("acExportDialog")->trigger();
  EXPECT_TRUE(opened_.Take().empty());
}

TEST_F(SeznamExportTest, AClosedListExportsNothing) {
  form_->Model().DataSet_Seznam().Close();
  for (const char* action : {"acExportCSV", "acExportXLS", "acExportSTB", "acExportDialog"})
    form_->Actions.at(action)->trigger();
  EXPECT_TRUE(opened_.Take().empty());
  EXPECT_FALSE(FileExists(AnsiToUtf8(Base() + ".csv")));
}

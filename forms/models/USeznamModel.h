#pragma once
// The list form's state and rules, without any window: what a list of one
// application table shows (its rows, its columns in the user's order with
// widths, sort marks and filter texts), its caption and notice line, the
// basic-filter menu, sorting, searching, which actions are enabled, and the
// record operations handed to the table's detail form. TFSeznam (the Qt
// view) shows this and forwards the user's acts; tests drive it directly.
//
// Rows. The list dataset is the in-memory table that TDMData::DataSet_Refresh
// fills; the model reads it where it stands, a block of rows at a time as the
// grid asks for them, and never copies the result. The dataset's current
// record is the grid's current row: moving it locates the same key in the
// detail table (DataSet_AfterScroll). A refresh keeps the row of the same key
// where it still exists.
//
// The filter bar works on the loaded rows through the dataset's filter: a row
// is shown when every column with a filter text accepts it (FiltrBar_Accepts).
// The basic filter is the grid parameters' Filter, an SQL condition that the
// next refresh puts into the SELECT.
//
// The user's grid settings (visible columns and their order, widths, sort
// mark, side panel width) are saved into the grid parameters and the user
// settings at every refresh, after the column chooser and at destruction; the
// column choice decides which columns the next SELECT fetches.

#include "MessageBus.h"
#include "UGridParams.h"
#include "USeznamFiltr.h"
#include "rvGridSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TADBTable;
class TDataSet;
class TField;
class TLogSession;

// The log session of the list forms, their models and their views.
const TLogSession& SeznamLog();

// Message the hosting window posts to the form of its active page: reload.
constexpr uint32_t WM_SEZNAM_REFRESH = 1529;

// Another form of the program changed rows of the table (the main window
// passes on every change a form reports): each list that shows the table or
// looks its columns up from it is out of date, and reloads when it is next
// refreshed or shown, at once when it is in sight.
void Seznam_ZmenaTabulky(const std::string& table);

// What the model needs from the application and its window; each has a
// neutral default, so a test overrides only what it looks at.
class TSeznamHost {
 public:
  virtual ~TSeznamHost() = default;
  // The interface language's digit, "1" to "3".
  virtual std::string LanguageText() { return "1"; }
  // A question with Yes and No: true for Yes.
  virtual bool Dotaz(const std::string& /*title*/, const std::string& /*text*/) { return false; }
  virtual void Informace(const std::string& /*title*/, const std::string& /*text*/) {}
  virtual void StatusText(const std::string& /*text*/) {}
  // The help page of the table's list, or empty.
  virtual std::string HelpFile(const std::string& /*table*/) { return std::string(); }
  virtual bool OpenFile(const std::string& /*fileName*/) { return false; }
  // Lets pending window messages run during a long step.
  virtual void ProcessMessages() {}
};

// The table's detail form as far as the list uses it.
class TSeznamDetail {
 public:
  virtual ~TSeznamDetail() = default;
  virtual bool IsShowing() const = 0;
  virtual void Zaznam_Detail() = 0;
  virtual void Zaznam_Novy() = 0;
  virtual void Zaznam_Kopie() = 0;
  virtual void Zaznam_Opravit() = 0;
  // After the list's own initialisation: the detail edits the list's detail
  // dataset, copies its posts into the list dataset and reports its changes
  // to the main window.
  virtual void Seznam_Init(TDataSet* /*seznam*/, TDataSet* /*detail*/, TGridParams* /*params*/,
                           THandle /*mainWindow*/) {}
};

struct TSeznamColumn {
  std::string FieldName;
  std::string Title;
  TFieldType Type = ftUnknown;
  bool Visible = true;
  int32_t Width = 0;
  // 0 none, 1 ascending, 2 descending.
  int32_t Sort = 0;
  std::string Filter;
  // False for a column the user may show but hides: the rows do not hold it
  // until the list is reloaded with it shown.
  bool Fetched = true;
};

// The list exports; the file written, or empty. The columns are the grid's,
// all of them in its order.
enum class TSeznamExport { Dialog, CSV, TXT, HTM, XLS, RTF, STB };
class TSeznamExporter {
 public:
  virtual ~TSeznamExporter() = default;
  virtual std::string Export(TSeznamExport kind, TDataSet& list, TGridParams& params,
                             const std::vector<TSeznamColumn>& columns) = 0;
};

class TSeznamModel : public TGridSource {
 public:
  // What changed, for the view to show again.
  enum TChange { chRows = 1, chColumns = 2, chCaption = 4, chCurrent = 8, chHledat = 16 };

  explicit TSeznamModel(TSeznamHost* host = nullptr);
  ~TSeznamModel() override;
  TSeznamModel(const TSeznamModel&) = delete;
  TSeznamModel& operator=(const TSeznamModel&) = delete;

  TGridParams Params;
  TADBTable& DataSet_Seznam() { return *seznam_; }
  TADBTable& DataSet_Detail() { return *detail_; }
  std::function<void(int changes)> OnChanged;
  std::function<void(TSeznamModel&)> On_BeforeRefresh, On_AfterRefresh;
  // A list's row colour: the dataset stands on the row; false leaves the grid's.
  std::function<bool(TDataSet& row, TColor& color)> On_GetCellParams;
  // Columns the form reads from its rows (such as those of its colours), "|"
  // between them: the list fetches them whether the user shows them or not.
  std::string FixedColumns;
  // A row was deleted from the list, before the list is reloaded.
  std::function<void()> On_AfterDelete;
  TSeznamExporter* Exporter = nullptr;
  // The record picker's lists store no settings of theirs.
  bool SaveSettings = true;

  // ---- life ----
  void Form_Init(const std::string& table, TSeznamDetail* detail);
  void GridObnovit();
  void GridSaveParams();
  // The picker's rows: the lookup table's list under a condition, showing the
  // given columns ("," between them; empty: the user's or the default ones)
  // and holding the keys ("|" between them) whether shown or not.
  void LoadLookup(const std::string& table, const std::string& filter, const std::string& columns,
                  const std::string& keys = std::string());
  // Message 1529: reload (the view re-applies its colours first). While the
  // list's detail form is open on its rows the reload waits for it to
  // return: it would reopen the table under the record being edited.
  void Msg_DoFormRefresh();
  // Rows of the list's table, or of one it looks up from, were changed by
  // another form since the last reload.
  bool Zastaraly() const { return zastaraly_; }
  // Whether the list shows rows of the table or looks columns up from it.
  bool ZobrazujeTabulku(const std::string& table) const;
  // The change notice for this list: out of date when it shows the table.
  void OznacitZastaraly(const std::string& table);
  // Reloads a list out of date, unless its detail form is open on its rows
  // (the list reloads when that returns).
  void ObnovitZastaraly();
  // The list became out of date: the view reloads it now when it is in sight.
  std::function<void()> On_Zastaraly;
  bool Initialising() const { return initialising_; }
  bool HasDetailForm() const { return detailForm_ != nullptr; }

  // ---- what the view shows ----
  const std::string& BaseCaption() const { return baseCaption_; }
  const std::string& Caption() const { return caption_; }
  // The notice line (HTML); empty: hidden.
  const std::string& TopInfo() const { return topInfo_; }
  const std::string& HelpFileName() const { return helpFile_; }
  const std::string& StatusText() const { return statusText_; }
  bool FiltrZrusitEnabled() const { return filtrZrusit_; }
  bool Filtered() const;
  int32_t FilteredCount() const { return rowCount_; }
  const std::vector<TFiltrVybratItem>& FiltrMenu() const { return filtrMenu_; }
  const std::vector<TSeznamColumn>& Columns() const { return columns_; }
  // The side panel's stored width (RPW): -1 when missing or not a number.
  int32_t RPW() const;
  void SetRPW(int32_t width);

  // ---- update ----
  void Update_Caption();
  void ZmenaLokalizace();

  // ---- filter, sort, find, columns ----
  void GridFiltrZaklad(int32_t tag);
  void GridFiltrZrusit();
  void SetColumnFilter(int32_t column, const std::string& text);
  // column: the visible column's number.
  void TitleClick(int32_t column);
  void ColumnMoved();
  bool ColumnMovedFlag() const { return columnMoved_; }
  // Moves a column (all columns counted) to another place; the view's chooser
  // and drags use it.
  void MoveColumn(int32_t from, int32_t to);
  void SetColumnVisible(int32_t column, bool visible);
  // After the column chooser: save, then reload with only the chosen columns.
  void GridSloupce();
  // The selected (visible) column; -1 when none.
  int32_t SelectedColumn() const { return selectedColumn_; }
  void SetSelectedColumn(int32_t column) { selectedColumn_ = column; }
  std::string SelectedFieldName() const;
  std::string SelectedDisplayLabel() const;
  // Status text for the column: its hint, else its display label.
  std::string ColumnHint(int32_t column) const;
  // The space key's information text about the selected column.
  std::string ColumnInfoText() const;

  // Search in the selected column: the first row whose text begins with the
  // text, ignoring case. Caption and colour of the search panel follow.
  bool HledatOpen() const { return hledatOpen_; }
  void GridHledat();
  void Hledat_Prvni(const std::string& text);
  void Hledat_Dalsi();
  const std::string& HledatCaption() const { return hledatCaption_; }
  bool HledatNenalezeno() const { return hledatRed_; }

  // ---- records ----
  void DataSet_AfterScroll();
  void ZaznamDetail();
  void ZaznamNovy();
  void ZaznamKopie();
  void ZaznamOpravit();
  void ZaznamSmazat();
  // The export; the written file is opened when it exists.
  void Export(TSeznamExport kind);
  // The key field's value of the current row as text; empty when none.
  std::string CurrentKey() const;

  // ---- TGridSource ----
  int32_t GridRowCount() override { return rowCount_; }
  int32_t GridColumnCount() override { return static_cast<int32_t>(visible_.size()); }
  const std::string& GridCellText(int32_t row, int32_t column) override;
  int32_t GridCellCheck(int32_t row, int32_t column) override;
  std::string GridTitle(int32_t column) override;
  std::string GridHint(int32_t column) override { return ColumnHint(column); }
  int32_t GridWidth(int32_t column) override;
  int32_t GridSortMark(int32_t column) override;
  std::string GridFilterText(int32_t column) override;
  bool GridAlignRight(int32_t column) override;
  int32_t GridCurrentRow() override;
  bool GridCellColor(int32_t row, int32_t column, TColor& color) override;
  void GridSetCurrentRow(int32_t row) override;
  void GridSetFilterText(int32_t column, const std::string& text) override {
    SetColumnFilter(column, text);
  }
  void GridTitleClick(int32_t column) override { TitleClick(column); }
  void GridColumnMoved(int32_t from, int32_t to) override;
  void GridColumnResized(int32_t column, int32_t width) override;

  // The columns as the grid-parameter helpers see them.
  std::vector<TGridColumnState> GridState() const;
  // The visible column's place among all columns; -1 when out of range.
  int32_t ColumnOf(int32_t visibleColumn) const;

 private:
  void Changed(int changes);
  void LoadColumns();
  void RebuildVisible();
  void ApplyFilterBar();
  void CountRows();
  void ForgetRows();
  void FetchBlock(int32_t row);
  void SortBy(const std::string& field, bool descending);
  void BuildFiltrMenu(const std::string& text);
  bool FilterAccepts(TDataSet& dataSet);
  bool DatasetOpen() const;
  // Runs a move of the list dataset that is not the user's: no scroll events.
  template <typename Move>
  void Quietly(Move move);
  bool RecordOperationAllowed() const;

  TSeznamHost* host_;
  TSeznamHost defaultHost_;
  std::unique_ptr<TADBTable> seznam_;
  std::unique_ptr<TADBTable> detail_;
  TSeznamDetail* detailForm_ = nullptr;
  std::string baseCaption_, caption_, topInfo_, helpFile_, statusText_;
  bool filtrZrusit_ = false;
  bool initialising_ = false;
  bool columnMoved_ = false;
  bool deleted_ = false;
  bool zastaraly_ = false;
  std::vector<TFiltrVybratItem> filtrMenu_;
  std::vector<TSeznamColumn> columns_;
  // The visible columns' places in columns_, in order.
  std::vector<int32_t> visible_;
  int32_t selectedColumn_ = 0;
  int32_t rowCount_ = 0;
  bool hledatOpen_ = false;
  bool hledatRed_ = false;
  std::string hledatText_, hledatCaption_;

  // The block of rows last read: display texts and check states of every
  // column, row by row.
  static constexpr int32_t kBlockRows = 64;
  int32_t blockStart_ = -1;
  int32_t blockRows_ = 0;
  std::vector<std::string> blockText_;
  std::vector<int8_t> blockCheck_;
  // Each row's colour from On_GetCellParams; -1 none.
  std::vector<int64_t> blockColor_;
  std::string empty_;
};

/*
 * Keeps the state behind a table list: it loads the table's parameters, fills a dataset from them,
 * describes its columns and hands the rows to a grid by index. GridObnovit is the main path: it
 * saves the grid's settings, refills the dataset, rebuilds the columns, puts the filter bar back,
 * hooks up the detail table and reports the change. Cells are read through a cached block of rows,
 * which must be forgotten when the rows, their order or the visible columns change. Record
 * commands go to a detail form and are followed by a refresh. Lists register themselves while
 * alive, so that a change in a table can mark them stale.
 */
#include "USeznamModel.h"

#include "ADBTable.h"
#include "AnsiText.h"
#include "Files.h"
#include "Logger.h"
#include "ScopeGuard.h"
#include "SysConvert.h"
#include "SysUtils.h"
#include "UDMData.h"
#include "UGridExport.h"
#include "rvCzech.h"
#include "rvSysUtil.h"
#include "rvWinUtil.h"

#include <algorithm>

// Built on first use and shared by the lists.
const TLogSession& SeznamLog() {
  static const TLogSession session("USeznam", HsvToRgb(180, 50, 240));
  return session;
}

namespace {

bool IsTextType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString || type == ftGuid ||
         type == ftFixedWideChar || type == ftMemo || type == ftWideMemo;
}

bool IsNumberType(TFieldType type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftFloat ||
         type == ftCurrency || type == ftAutoInc || type == ftLargeint;
}

// The lists alive, for the change notices (main thread only).
std::vector<TSeznamModel*>& Seznamy() {
  // Local to the function, so it exists before the first list registers, whatever the order of
  // static initialisation.
  static std::vector<TSeznamModel*> lists;
  return lists;
}

}  // namespace

void Seznam_ZmenaTabulky(const std::string& table) {
  if (Trim(table).empty()) return;
  // A copy: a list's reaction may create or free another list.
  const std::vector<TSeznamModel*> lists = Seznamy();
  // Each pointer is looked up again in the live registry before its call, because a list freed by
  // an earlier reaction would dangle in the copy. A list created meanwhile is not in the copy and
  // is not told.
  for (TSeznamModel* list : lists)
    if (std::find(Seznamy().begin(), Seznamy().end(), list) != Seznamy().end())
      list->OznacitZastaraly(table);
}

// A null host is replaced by the list's own default one, so host_ is used below without a check.
TSeznamModel::TSeznamModel(TSeznamHost* host)
    : host_(host != nullptr ? host : &defaultHost_),
      seznam_(std::make_unique<TADBTable>(nullptr)),
      detail_(std::make_unique<TADBTable>(nullptr)) {
  detail_->SetDatabaseName("Torvane");
  detail_->SetFilterOptions(FilterOptions({foCaseInsensitive}));
  Seznamy().push_back(this);
}

// The list leaves the registry first, so a change notice raised during the teardown no longer
// reaches it.
TSeznamModel::~TSeznamModel() {
  Seznamy().erase(std::remove(Seznamy().begin(), Seznamy().end(), this), Seznamy().end());
  try {
    if (!initialising_ && !Params.TableName.empty())
      GridSaveParams();  // settings kept for the next run
    // The handlers capture this. They are dropped before the tables close, so nothing the closing
    // sets off calls back into the dying list.
    seznam_->AfterScroll = nullptr;
    detail_->BeforeDelete = nullptr;
    detail_->AfterDelete = nullptr;
    seznam_->Close();
    detail_->Close();
    // The table behind the list goes away with it. It has to be closed by now, and Exists covers
    // the case that it was not created.
    if (!seznam_->TableName().empty() && seznam_->Exists()) seznam_->DeleteTable();
  } catch (const std::exception& e) {
    SeznamLog().Error(std::string("~TSeznamModel: ") + e.what());
  }
}

// The argument is a set of ch flags joined by or, so one call can report several parts.
void TSeznamModel::Changed(int changes) {
  if (OnChanged) OnChanged(changes);
}

bool TSeznamModel::DatasetOpen() const { return TDMData::Grid_IsActive(seznam_.get()); }

// Looks at the filter texts, not at the dataset's own Filtered flag. A text of blanks counts as no
// filter.
bool TSeznamModel::Filtered() const {
  return std::any_of(columns_.begin(), columns_.end(),
                     [](const TSeznamColumn& c) { return !Trim(c.Filter).empty(); });
}

// Answers -1 when the setting is blank or not a whole number; callers test for zero or more.
int32_t TSeznamModel::RPW() const {
  int32_t width = -1;
  const std::string text = Trim(Params.UserSettings.ValueOf("RPW"));
  if (text.empty() || !TryStrToInt(text, width)) return -1;
  return width;
}

// Ignored while a list is loading, so a resize during that time does not overwrite the stored
// width.
void TSeznamModel::SetRPW(int32_t width) {
  if (initialising_ || Params.Name.empty()) return;
  Params.UserSettings.SetValues("RPW", std::to_string(width));
  SeznamLog().Debug("pnlRightResize - RPW = " + std::to_string(width));
}

// ---- life -------------------------------------------------------------------

void TSeznamModel::Form_Init(const std::string& table, TSeznamDetail* detail) {
  SeznamLog().Debug("Form_Init " + table);
  // Stays set until the refresh below is over. GridObnovit then skips saving the grid, whose
  // columns do not yet belong to the parameters just loaded.
  initialising_ = true;
  columnMoved_ = false;
  detailForm_ = detail;
  if (DMData != nullptr) DMData->LoadGridParams(table, &Params);
  const std::string language = host_->LanguageText();
  // The caption is tried in the user's language, then without a language, and in the end is the
  // table's name.
  baseCaption_ = Params.TableRow.ValueOf("NAZEV_SEZNAM" + language);
  if (baseCaption_.empty()) baseCaption_ = Params.TableRow.ValueOf("NAZEV_SEZNAM");
  if (baseCaption_.empty()) baseCaption_ = table;
  caption_ = baseCaption_;
  try {
    helpFile_ = host_->HelpFile(table);
  } catch (...) {
    // A list whose help cannot be found shows no help page.
    helpFile_.clear();
  }
  BuildFiltrMenu(Trim(Params.TableRow.ValueOf("FILTR_VYBRAT")));
  const int32_t rpw = RPW();
  if (rpw >= 0) SeznamLog().Debug("Form_Init - RPW = " + std::to_string(rpw));
  GridObnovit();
  initialising_ = false;
}

void TSeznamModel::BuildFiltrMenu(const std::string& text) { filtrMenu_ = FiltrVybrat_Items(text); }

void TSeznamModel::GridSaveParams() {
  if (!SaveSettings) return;
  const std::vector<TGridColumnState> state = GridState();
  // No columns means nothing was loaded, and such a state is not stored over the user's settings.
  if (state.empty()) return;
  if (DMData != nullptr) {
    DMData->SetParamsFromSMGrid(&state, &Params);
  } else {
    Params.TakeFromGrid(state);
  }
}

// Reloads the list from its parameters. A standard exception in the reload is logged and the views
// are still told to redraw, but On_AfterRefresh is then left out. Both hooks run outside the try
// block, so what they throw reaches the caller.
void TSeznamModel::GridObnovit() {
  SeznamLog().Debug("GridObnovit " + Params.TableName);
  // Cleared before the work starts: a change notice that arrives while messages are processed
  // below marks the list stale again.
  zastaraly_ = false;
  if (On_BeforeRefresh) On_BeforeRefresh(*this);
  uint32_t tick = TickCount();
  bool failed = false;
  try {
    // Keeps the detail table from following the cursor through the refill. The handler comes back
    // further down, for a list with a detail form.
    seznam_->AfterScroll = nullptr;
    host_->ProcessMessages();
    // Saved before the refill, because LoadColumns takes visibility, widths and sorting back from
    // Params.
    if (!initialising_) GridSaveParams();
    host_->ProcessMessages();
    // Has to be read while the old row is still current.
    const std::string key = CurrentKey();
    // The filter bar is put back on the new rows below.
    Quietly([&] {
      if (seznam_->Filtered()) seznam_->SetFiltered(false);
    });
    Params.FixedColumns = FixedColumns;
    if (DMData != nullptr)
      DMData->DataSet_Refresh(seznam_.get(), detailForm_ != nullptr ? detail_.get() : nullptr,
                              &Params);
    // The order matters: LoadColumns carries the filter texts over to the new fields, and
    // ApplyFilterBar builds the row filter from them.
    LoadColumns();
    ApplyFilterBar();
    // The old row is sought here only when the filter bar narrows the list. Otherwise the position
    // is the one the refill left.
    if (!key.empty() && Filtered() && DatasetOpen()) {
      Quietly([&] {
        try {
          seznam_->Locate(Params.KeyField, Variant(key), TLocateOptions());
        } catch (...) {
          // The row is gone or filtered out: the list stays where it stands.
        }
      });
    }
    if (detailForm_ != nullptr) {
      // Asks before a delete. A refusal raises Abort out of the handler, which stops the delete
      // and ends in the catch of ZaznamSmazat. With info Alfa, label Kód and ID 12 the question
      // ends in: "Alfa",Kód "12" ?
      detail_->BeforeDelete = [this](TDataSet& dataSet) {
        if (!dataSet.Active()) return;
        std::string text = Cz("Chcete skutečně vymazat záznam") + " \"";
        const TField* info = dataSet.FindField(Params.InfoField);
        const TField* id = dataSet.FindField(Params.IDField);
        // The label the user sees over the column in the list.
        std::string label = Params.IDField;
        for (const TSeznamColumn& column : columns_)
          if (AnsiSameText(column.FieldName, Params.IDField)) label = column.Title;
        text += (info != nullptr ? info->AsString() : std::string()) + "\",";
        text += label + " \"";
        text += (id != nullptr ? id->AsString() : std::string()) + "\" ?";
        if (!host_->Dotaz(Cz("Smazat záznam"), text)) Abort();
      };
      // The reload waits until the delete has returned: it reopens the table.
      detail_->AfterDelete = [this](TDataSet&) { deleted_ = true; };
      // Set after the refill and the search above, so the detail follows just the moves made from
      // here on.
      seznam_->AfterScroll = [this](TDataSet&) { DataSet_AfterScroll(); };
    } else {
      detail_->BeforeDelete = nullptr;
      detail_->AfterDelete = nullptr;
    }
    // Uses rowCount_, which ApplyFilterBar has brought up to date.
    Update_Caption();
  } catch (const std::exception& e) {
    failed = true;
    SeznamLog().Error(std::string("GridObnovit: ") + e.what());
  }
  // ElapsedText leads with its own blank: two follow the colon.
  statusText_ = Cz("Doba obnovení dat") + ": " + ElapsedText(tick, false);
  host_->StatusText(statusText_);
  // The hook may set the fields' display texts: it runs before the views
  // read the rows, and rows read before it are read again.
  if (!failed && On_AfterRefresh) {
    On_AfterRefresh(*this);
    ForgetRows();
  }
  Changed(chRows | chColumns | chCaption | chCurrent);
}

// Fills the list as a picker, without a detail table and without calling the refresh hooks. The
// keys become the fixed columns. The columns may be separated by commas or bars: "KOD,NAZEV" is
// stored as "KOD|NAZEV", while an empty text leaves the stored choice alone.
void TSeznamModel::LoadLookup(const std::string& table, const std::string& filter,
                              const std::string& columns, const std::string& keys) {
  initialising_ = true;
  try {
    if (DMData != nullptr) DMData->LoadGridParams(table, &Params);
    baseCaption_ = Params.TableRow.ValueOf("NAZEV_SEZNAM");
    if (baseCaption_.empty()) baseCaption_ = AnsiUpperCase(table);
    caption_ = baseCaption_;
    Params.Filter = Trim(filter);
    Params.FixedColumns = keys;
    // LoadColumns would otherwise carry the old filter texts to fields of the same name in the new
    // table.
    for (TSeznamColumn& column : columns_) column.Filter.clear();
    if (seznam_->Filtered()) Quietly([&] { seznam_->SetFiltered(false); });
    // The list fetches the columns it shows: the picker's before the refill.
    std::string shown = Trim(columns);
    std::replace(shown.begin(), shown.end(), ',', '|');
    if (!shown.empty()) Params.UserSettings.SetValues("ZS", shown);
    if (DMData != nullptr) DMData->DataSet_Refresh(seznam_.get(), nullptr, &Params);
    LoadColumns();
    ApplyFilterBar();
  } catch (const std::exception& e) {
    SeznamLog().Error(std::string("LoadLookup: ") + e.what());
  }
  initialising_ = false;
  Changed(chRows | chColumns | chCaption | chCurrent);
}

// Besides the list's own table this covers the tables its columns look up, since a change there
// can alter what the list shows. Without a LOOKUP_TABULKA column in the metadata only the own
// table counts.
bool TSeznamModel::ZobrazujeTabulku(const std::string& table) const {
  if (Params.TableName.empty()) return false;
  if (AnsiSameText(Params.TableName, Trim(table))) return true;
  const int32_t lookup = Params.Columns.IndexOfColName("LOOKUP_TABULKA");
  if (lookup < 0) return false;
  for (int32_t row = 0; row < Params.Columns.Count(); ++row)
    if (AnsiSameText(Trim(Params.Columns.GetCell(lookup, row)), Trim(table))) return true;
  return false;
}

void TSeznamModel::OznacitZastaraly(const std::string& table) {
  if (!ZobrazujeTabulku(table)) return;
  zastaraly_ = true;
  // Called after the mark is set, so the hook may go straight on to ObnovitZastaraly.
  if (On_Zastaraly) On_Zastaraly();
}

void TSeznamModel::ObnovitZastaraly() {
  if (!zastaraly_ || initialising_) return;
  // The mark stays set while the detail form is showing, so a later call still does the reload.
  if (detailForm_ != nullptr && detailForm_->IsShowing()) return;
  GridObnovit();
}

void TSeznamModel::Msg_DoFormRefresh() {
  if (detailForm_ != nullptr && detailForm_->IsShowing()) {
    // The reload is put off, not lost: ObnovitZastaraly makes up for it once the detail form is
    // gone.
    zastaraly_ = true;
    return;
  }
  // GridObnovit logs failures of the reload itself; this catches what its hooks throw.
  try {
    GridObnovit();
  } catch (const std::exception& e) {
    SeznamLog().Error(std::string("Msg_DoFormRefresh: ") + e.what());
  }
}

// Rebuilds columns_ in three steps: the fetched fields in dataset order, the columns allowed but
// not fetched, then visibility, width and sorting from Params. A closed dataset leaves no columns.
void TSeznamModel::LoadColumns() {
  // The previous widths and filters stay with their fields: the grid keeps
  // them across a refresh.
  std::vector<TSeznamColumn> old;
  old.swap(columns_);
  if (DatasetOpen()) {
    for (int32_t i = 0; i < seznam_->FieldCount(); ++i) {
      const TField* field = seznam_->Fields()[i];
      TSeznamColumn column;
      column.FieldName = field->FieldName();
      column.Title = field->DisplayLabel();
      column.Type = field->DataType();
      // The filter text is matched by field name, as the new dataset may have other fields or
      // another order.
      for (const TSeznamColumn& was : old)
        if (AnsiSameText(was.FieldName, column.FieldName)) column.Filter = was.Filter;
      columns_.push_back(column);
    }
    // The columns the user may show but hides are not fetched; they are
    // offered all the same, in the order of their list captions.
    const std::string language = host_->LanguageText();
    for (const std::string& name : SplitBar(
             Params.GetSloupceDleParametru("POVOLENO_ZOBRAZIT", "A", "|", "NAZEV_SEZNAM"), '|')) {
      // A name the dataset does have was already added by the loop above.
      if (Trim(name).empty() || seznam_->FindField(Trim(name)) != nullptr) continue;
      TSeznamColumn column;
      column.FieldName = Trim(name);
      column.Title = Params.GetSloupecParametr(column.FieldName, "NAZEV_SEZNAM" + language);
      if (column.Title.empty())
        column.Title = Params.GetSloupecParametr(column.FieldName, "NAZEV_SEZNAM");
      if (column.Title.empty()) column.Title = column.FieldName;
      column.Fetched = false;
      columns_.push_back(column);
    }
  }
  // Runs parallel to columns_, one entry for each column. The loop below pairs them by index, so
  // the calls in between must keep the number and order of entries.
  std::vector<TGridColumnState> state = GridState();
  if (DMData != nullptr) {
    DMData->SetSMGridFromParams(&state, &Params);
  } else {
    Params.ApplyToGrid(state);
  }
  for (size_t i = 0; i < columns_.size(); ++i) {
    columns_[i].Visible = state[i].Visible && columns_[i].Fetched;
    // A column not fetched takes its width by its kind once it is.
    columns_[i].Width = columns_[i].Fetched ? state[i].Width : 0;
    columns_[i].Sort = state[i].Sort;
  }
  RebuildVisible();
}

// visible_ maps a grid column to its place in columns_: with the second of four columns hidden it
// holds 0, 2, 3. Run this after a change of order or visibility. selectedColumn_ counts visible
// columns and is pulled back into range, so 3 becomes 2 when three remain. With none visible it is
// -1, and it returns to 0 once a column appears.
void TSeznamModel::RebuildVisible() {
  visible_.clear();
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].Visible) visible_.push_back(static_cast<int32_t>(i));
  if (selectedColumn_ >= static_cast<int32_t>(visible_.size()))
    selectedColumn_ = static_cast<int32_t>(visible_.size()) - 1;
  if (selectedColumn_ < 0 && !visible_.empty()) selectedColumn_ = 0;
  ForgetRows();
}

std::vector<TGridColumnState> TSeznamModel::GridState() const {
  std::vector<TGridColumnState> state;
  for (const TSeznamColumn& c : columns_) {
    TGridColumnState s;
    s.FieldName = c.FieldName;
    s.Visible = c.Visible;
    s.Width = c.Width;
    s.Sort = c.Sort;
    // IsTextType counts memos as text; the grid's state does not.
    s.IsText = IsTextType(c.Type) && c.Type != ftMemo && c.Type != ftWideMemo;
    state.push_back(s);
  }
  return state;
}

// Answers -1 for a number outside the visible columns, which the callers test instead of checking
// the range themselves.
int32_t TSeznamModel::ColumnOf(int32_t visibleColumn) const {
  if (visibleColumn < 0 || visibleColumn >= static_cast<int32_t>(visible_.size())) return -1;
  return visible_[visibleColumn];
}

// ---- rows -------------------------------------------------------------------

template <typename Move>
void TSeznamModel::Quietly(Move move) {
  // The guard holds the scroll handlers and puts them back on leaving, even when move throws.
  // Calls may nest, as in SortBy through ApplyFilterBar: the inner call saves and restores empty
  // handlers, the outer one the real ones. A handler set inside move would be overwritten on the
  // way out.
  const TScopeGuard restore([this, before = std::move(seznam_->BeforeScroll),
                             after = std::move(seznam_->AfterScroll)]() mutable {
    seznam_->BeforeScroll = std::move(before);
    seznam_->AfterScroll = std::move(after);
  });
  seznam_->BeforeScroll = nullptr;
  seznam_->AfterScroll = nullptr;
  move();
}

// With -1 as the start the next cell read fetches a new block, and with no rows the old texts can
// no longer be reached.
void TSeznamModel::ForgetRows() {
  blockStart_ = -1;
  blockRows_ = 0;
}

void TSeznamModel::CountRows() {
  rowCount_ = 0;
  if (!DatasetOpen()) return;
  try {
    if (seznam_->Filtered()) {
      // Run quietly, so the detail does not follow if the counting moves the cursor.
      Quietly([&] { rowCount_ = TDMData::DataSet_RecordCount(seznam_.get()); });
    } else {
      // A dataset may answer -1 when it does not know its count; the list then has no rows.
      rowCount_ = std::max<int32_t>(0, seznam_->RecordCount());
    }
  } catch (...) {
    // A dataset that cannot count its rows shows none.
    rowCount_ = 0;
  }
}

// The columns are joined by "and", so the first one that rejects decides. A filter on a field the
// dataset lacks rejects the row, while a column not fetched is passed over.
bool TSeznamModel::FilterAccepts(TDataSet& dataSet) {
  for (const TSeznamColumn& column : columns_) {
    if (Trim(column.Filter).empty() || !column.Fetched) continue;
    const TField* field = dataSet.FindField(column.FieldName);
    if (field == nullptr) return false;
    bool accepted = false;
    try {
      accepted =
          FiltrBar_Accepts(field->DataType(), field->IsNull(), field->AsString(), column.Filter);
    } catch (...) {
      // A value the pattern cannot judge does not pass.
      accepted = false;
    }
    if (!accepted) return false;
  }
  return true;
}

// Switches the row filter off and, when a filter text is left, on again, so the dataset judges its
// rows anew even if just a text changed. On return rowCount_ fits the new filter and the cached
// rows are forgotten.
void TSeznamModel::ApplyFilterBar() {
  if (DatasetOpen()) {
    Quietly([&] {
      if (seznam_->Filtered()) seznam_->SetFiltered(false);
      if (Filtered()) {
        seznam_->SetOnFilterRecord(
            [this](TDataSet& dataSet, bool& accept) { accept = FilterAccepts(dataSet); });
        seznam_->SetFiltered(true);
      } else {
        seznam_->SetOnFilterRecord(nullptr);
      }
    });
  }
  CountRows();
  ForgetRows();
}

// Reads up to kBlockRows rows, starting a quarter of a block above the wanted one, so a short
// scroll upwards stays inside the block. If kBlockRows were 200, row 500 would give a block of
// rows 450 to 649.
void TSeznamModel::FetchBlock(int32_t row) {
  const int32_t columns = static_cast<int32_t>(visible_.size());
  blockStart_ = std::max(0, row - kBlockRows / 4);
  blockRows_ = 0;
  // Cells lie row after row: with 5 visible columns, column 1 of the block's third row is at 2 * 5
  // + 1 = 11. The starting values stand for an empty text, no check box and no colour of its own.
  blockText_.assign(static_cast<size_t>(kBlockRows * columns), std::string());
  blockCheck_.assign(static_cast<size_t>(kBlockRows * columns), -1);
  blockColor_.assign(static_cast<size_t>(kBlockRows), -1);
  // blockRows_ is still 0 here, so the readers answer with empty cells.
  if (!DatasetOpen() || seznam_->IsEmpty()) return;
  std::vector<TField*> fields;
  // Looked up once for the whole block, in the order of visible_. A column without a field gives a
  // null entry and blank cells.
  for (int32_t place : visible_) fields.push_back(seznam_->FindField(columns_[place].FieldName));
  seznam_->DisableControls();
  try {
    Quietly([&] {
      // The walk moves the dataset's one cursor, so the current row is remembered and put back
      // afterwards.
      const TBookmark back = seznam_->GetBookmark();
      // Record numbers start at 1, the grid's rows at 0.
      seznam_->SetRecNo(blockStart_ + 1);
      while (blockRows_ < kBlockRows && !seznam_->Eof()) {
        const size_t base = static_cast<size_t>(blockRows_ * columns);
        for (int32_t c = 0; c < columns; ++c) {
          const TField* field = fields[c];
          if (field == nullptr) continue;
          if (field->DataType() == ftBoolean) {
            // A null Boolean shows as unchecked; -1 remains for cells that are not Boolean.
            blockCheck_[base + c] = field->IsNull() ? 0 : (field->AsBoolean() ? 1 : 0);
          } else {
            blockText_[base + c] = field->DisplayText();
          }
        }
        // Asked while the cursor stands on the row, because the hook reads the values from the
        // dataset itself.
        if (On_GetCellParams) {
          TColor color = 0;
          try {
            if (On_GetCellParams(*seznam_, color)) blockColor_[blockRows_] = color;
          } catch (...) {
            // A row that cannot be judged keeps the grid's colour.
          }
        }
        // Counted after the row is complete. If reading a later row throws, the rows before it
        // stay usable.
        ++blockRows_;
        seznam_->Next();
      }
      if (!back.empty()) seznam_->GotoBookmark(back);
    });
  } catch (const std::exception& e) {
    SeznamLog().Error(std::string("FetchBlock: ") + e.what());
  }
  seznam_->EnableControls();
}

// The reference points into the block and holds only until the block is filled again, so a caller
// that needs the text longer must copy it.
const std::string& TSeznamModel::GridCellText(int32_t row, int32_t column) {
  if (row < 0 || row >= rowCount_ || column < 0 || column >= GridColumnCount()) return empty_;
  if (blockStart_ < 0 || row < blockStart_ || row >= blockStart_ + blockRows_) FetchBlock(row);
  // Tested again because the fetch may have ended before this row, at the end of the data or on an
  // error.
  if (row < blockStart_ || row >= blockStart_ + blockRows_) return empty_;
  return blockText_[static_cast<size_t>((row - blockStart_) * GridColumnCount() + column)];
}

int32_t TSeznamModel::GridCellCheck(int32_t row, int32_t column) {
  const int32_t place = ColumnOf(column);
  if (place < 0 || columns_[place].Type != ftBoolean) return -1;
  // Called for its side effect: it brings the row into the block.
  GridCellText(row, column);
  if (row < blockStart_ || row >= blockStart_ + blockRows_) return -1;
  return blockCheck_[static_cast<size_t>((row - blockStart_) * GridColumnCount() + column)];
}

// The colour belongs to the whole row; the column serves just the range check in GridCellText.
bool TSeznamModel::GridCellColor(int32_t row, int32_t column, TColor& color) {
  if (!On_GetCellParams) return false;
  GridCellText(row, column);
  if (row < blockStart_ || row >= blockStart_ + blockRows_) return false;
  const int64_t stored = blockColor_[static_cast<size_t>(row - blockStart_)];
  if (stored < 0) return false;
  color = static_cast<TColor>(stored);
  return true;
}

// Like the column getters below, this answers with an empty, zero or false value for a column that
// is not visible.
std::string TSeznamModel::GridTitle(int32_t column) {
  const int32_t place = ColumnOf(column);
  return place < 0 ? std::string() : columns_[place].Title;
}

int32_t TSeznamModel::GridWidth(int32_t column) {
  const int32_t place = ColumnOf(column);
  return place < 0 ? 0 : columns_[place].Width;
}

// 0 is unsorted, 1 ascending and 2 descending.
int32_t TSeznamModel::GridSortMark(int32_t column) {
  const int32_t place = ColumnOf(column);
  return place < 0 ? 0 : columns_[place].Sort;
}

std::string TSeznamModel::GridFilterText(int32_t column) {
  const int32_t place = ColumnOf(column);
  return place < 0 ? std::string() : columns_[place].Filter;
}

bool TSeznamModel::GridAlignRight(int32_t column) {
  const int32_t place = ColumnOf(column);
  return place >= 0 && IsNumberType(columns_[place].Type);
}

int32_t TSeznamModel::GridCurrentRow() {
  if (!DatasetOpen() || seznam_->IsEmpty() || rowCount_ == 0) return -1;
  const int32_t recNo = seznam_->RecNo();
  // A record number below 1 is no known position.
  return recNo >= 1 ? recNo - 1 : -1;
}

void TSeznamModel::GridSetCurrentRow(int32_t row) {
  if (!DatasetOpen() || row < 0 || row >= rowCount_) return;
  // Setting the same record again could run the scroll handlers for nothing. A real move is not
  // made quietly, so the detail follows it.
  if (row == GridCurrentRow()) return;
  try {
    seznam_->SetRecNo(row + 1);
  } catch (const std::exception& e) {
    SeznamLog().Error(std::string("GridSetCurrentRow: ") + e.what());
  }
}

void TSeznamModel::GridColumnMoved(int32_t from, int32_t to) {
  const int32_t source = ColumnOf(from), target = ColumnOf(to);
  if (source < 0 || target < 0) return;
  // Makes the next TitleClick save the layout instead of sorting, so a dragged title does not also
  // sort the list.
  columnMoved_ = true;
  MoveColumn(source, target);
}

void TSeznamModel::GridColumnResized(int32_t column, int32_t width) {
  const int32_t place = ColumnOf(column);
  if (place >= 0 && width > 0) columns_[place].Width = width;
}

// Both numbers count places in columns_, hidden columns included, and to is the place the column
// has afterwards. Moving 0 to 2 in A, B, C, D gives B, C, A, D: the erase shifts B and C to the
// left, so to needs no correction.
void TSeznamModel::MoveColumn(int32_t from, int32_t to) {
  const int32_t count = static_cast<int32_t>(columns_.size());
  if (from < 0 || from >= count || to < 0 || to >= count || from == to) return;
  TSeznamColumn column = columns_[from];
  columns_.erase(columns_.begin() + from);
  columns_.insert(columns_.begin() + to, column);
  RebuildVisible();
  Changed(chColumns | chRows);
}

// The column counts all places, hidden ones too, unlike the Grid methods. One not yet fetched
// shows blank cells until the list is refilled, as GridSloupce does.
void TSeznamModel::SetColumnVisible(int32_t column, bool visible) {
  if (column < 0 || column >= static_cast<int32_t>(columns_.size())) return;
  columns_[column].Visible = visible;
  RebuildVisible();
  Changed(chColumns | chRows);
}

void TSeznamModel::GridSloupce() {
  GridSaveParams();
  GridObnovit();
}

// An empty answer means there is no row to return to: the dataset is closed or empty, or the key
// field is missing or null. Callers then skip the search.
std::string TSeznamModel::CurrentKey() const {
  if (!DatasetOpen() || seznam_->IsEmpty()) return std::string();
  const TField* field = seznam_->FindField(Params.KeyField);
  return field == nullptr || field->IsNull() ? std::string() : field->AsString();
}

// ---- caption ----------------------------------------------------------------

void TSeznamModel::Update_Caption() {
  try {
    std::string caption = baseCaption_;
    if (DatasetOpen()) {
      // With the filter bar in use the caption gives the rows that pass, such as "Osoby
      // (Filtrováno: 12)"; otherwise it gives the rows loaded, such as "Osoby (Celkem: 340)".
      const bool filtered = Filtered();
      if (filtered) {
        caption += " (" + Cz("Filtrováno") + ": " + std::to_string(rowCount_) + ")";
      } else {
        caption += " (" + Cz("Celkem") + ": " + std::to_string(Params.RecordCount) + ")";
      }
      const std::string icon0 = "&nbsp;<IMG src=\"idx:0\" align=\"middle\"> ";
      // A load that reached the limit may have left rows out: with a limit of 1000, 1000 rows
      // bring the warning and 999 do not. The advice names the date filter first, then the basic
      // one.
      if (Params.MaxRecords > 0 && Params.MaxRecords == Params.RecordCount) {
        std::string warning;
        if (!Params.FixedFilter.empty()) {
          warning = Cz("Nemusí být zobrazeny všechny záznamy, upravte datumový filtr");
        } else if (!Params.Filter.empty()) {
          warning = Cz("Nemusí být zobrazeny všechny záznamy, upravte základní filtr");
        } else {
          warning = Cz("Nemusí být zobrazeny všechny záznamy, upravte filtrování záznamů");
        }
        topInfo_ = icon0 + "<b>" + Cz("Pozor") + ":</b> " + warning + " ";
      } else if (filtered || Params.RecordCount != 0) {
        // An active filter bar counts like loaded rows here, so the "nothing found" texts below
        // appear only for an empty load without one.
        if (!Params.Filter.empty()) {
          topInfo_ =
              "&nbsp;<IMG src=\"idx:34\" align=\"middle\"> " + Cz("Je nastaven základní filtr");
          if (!Params.FilterText.empty()) topInfo_ += ": <b>" + Params.FilterText + "</b>";
        } else {
          topInfo_.clear();
        }
      } else if (!Params.Filter.empty()) {
        topInfo_ = icon0 + Cz("Nebyl nalezen žádný záznam, upravte základní filtr") + " ";
      } else {
        topInfo_ = icon0 + Cz("Nebyl nalezen žádný záznam") + " ";
      }
    }
    // True while GridFiltrZrusit has something to clear, a filter bar text or a basic filter.
    filtrZrusit_ = Filtered() || !Params.Filter.empty();
    caption_ = caption;
  } catch (...) {
    // Without its counts the caption is the table's own.
    caption_ = baseCaption_;
  }
  Changed(chCaption);
}

// Reads the caption and the filter menu again from parameters already loaded, without refilling
// the rows. Each text falls back to the one without a language.
void TSeznamModel::ZmenaLokalizace() {
  const std::string language = host_->LanguageText();
  baseCaption_ = Params.TableRow.ValueOf("NAZEV_SEZNAM" + language);
  if (baseCaption_.empty()) baseCaption_ = Params.TableRow.ValueOf("NAZEV_SEZNAM");
  Update_Caption();
  std::string filtr = Params.TableRow.ValueOf("FILTR_VYBRAT" + language);
  if (filtr.empty()) filtr = Params.TableRow.ValueOf("FILTR_VYBRAT");
  BuildFiltrMenu(Trim(filtr));
  Changed(chCaption);
}

// ---- filters ----------------------------------------------------------------

void TSeznamModel::SetColumnFilter(int32_t column, const std::string& text) {
  const int32_t place = ColumnOf(column);
  // An unchanged text stops here, sparing a new filter pass and count.
  if (place < 0 || columns_[place].Filter == text) return;
  columns_[place].Filter = text;
  ApplyFilterBar();
  if (DatasetOpen()) Update_Caption();
  Changed(chRows | chColumns | chCurrent);
}

void TSeznamModel::GridFiltrZaklad(int32_t tag) {
  try {
    // The tag is the line's place in the metadata, not in filtrMenu_; after dropped lines the
    // second item may carry tag 3.
    const auto item = std::find_if(filtrMenu_.begin(), filtrMenu_.end(),
                                   [&](const TFiltrVybratItem& i) { return i.Index == tag; });
    if (item == filtrMenu_.end() || item->Condition.empty()) return;
    Params.Filter = item->Condition;
    Params.FilterText = item->Name;
    statusText_ = Cz("Základní filtr") + ": " + item->Hint;
    host_->StatusText(statusText_);
    // Cleared before the reload, because LoadColumns would carry the texts on and narrow the new
    // selection.
    for (TSeznamColumn& column : columns_) column.Filter.clear();
    ApplyFilterBar();
    GridObnovit();
    if (DatasetOpen()) Update_Caption();
  } catch (const std::exception& e) {
    SeznamLog().Error(std::string("GridFiltrZaklad: ") + e.what());
  }
}

void TSeznamModel::GridFiltrZrusit() {
  for (TSeznamColumn& column : columns_) column.Filter.clear();
  ApplyFilterBar();
  // The filter bar narrows rows already loaded, so lifting it needs no reload. The basic filter
  // takes effect in the refill, so dropping it does.
  if (!Params.Filter.empty()) {
    Params.Filter.clear();
    GridObnovit();
  } else {
    Update_Caption();
    Changed(chRows | chColumns | chCurrent);
  }
}

// ---- sorting ----------------------------------------------------------------

void TSeznamModel::ColumnMoved() { columnMoved_ = true; }

void TSeznamModel::TitleClick(int32_t column) {
  // Sorting closes and reopens the dataset, so it is refused outside browse state.
  if (!TDMData::Grid_IsBrowse(seznam_.get())) return;
  try {
    if (columnMoved_) {
      columnMoved_ = false;
      GridSaveParams();
      return;
    }
    const int32_t place = ColumnOf(column);
    if (place < 0) return;
    const int32_t was = columns_[place].Sort;
    for (TSeznamColumn& c : columns_) c.Sort = 0;
    // The other columns lose their mark, and the clicked one goes from 0 to 2, then to 1, then
    // back to 2: the first click sorts descending.
    columns_[place].Sort = was == 2 ? 1 : 2;
    SortBy(columns_[place].FieldName, columns_[place].Sort == 2);
    GridSaveParams();
  } catch (const std::exception& e) {
    SeznamLog().Error(std::string("grdSeznamTitleClick: ") + e.what());
  }
  Changed(chRows | chColumns | chCurrent);
}

void TSeznamModel::SortBy(const std::string& field, bool descending) {
  const std::string key = CurrentKey();
  // Each field and direction has its own index, such as SEZNAM_S_NAZEV_D for NAZEV descending, so
  // a repeated sort can use the one already there.
  const std::string index = "SEZNAM_S_" + field + (descending ? "_D" : "_A");
  Quietly([&] {
    // Noted before the table is closed, to decide whether the filter bar is put back after the
    // reopening.
    const bool filtered = seznam_->Filtered();
    seznam_->Close();
    try {
      seznam_->AddIndex(index, field,
                        descending ? IndexOptions({ixCaseInsensitive, ixDescending})
                                   : IndexOptions({ixCaseInsensitive}),
                        descending ? field : std::string(), field);
    } catch (...) {
      // Sorted by this field before: the index is there.
    }
    seznam_->Open();
    seznam_->SetIndexName(index);
    if (filtered) ApplyFilterBar();
    if (!key.empty()) {
      try {
        seznam_->Locate(Params.KeyField, Variant(key), TLocateOptions());
      } catch (...) {
        // The row is gone or filtered out: the list stays where it stands.
      }
    }
  });
  // Needed when no filter was on, as ApplyFilterBar did not count then.
  CountRows();
  ForgetRows();
}

// ---- columns ----------------------------------------------------------------

std::string TSeznamModel::SelectedFieldName() const {
  const int32_t place = ColumnOf(selectedColumn_);
  return place < 0 ? std::string() : columns_[place].FieldName;
}

std::string TSeznamModel::SelectedDisplayLabel() const {
  const int32_t place = ColumnOf(selectedColumn_);
  return place < 0 ? std::string() : columns_[place].Title;
}

// Tries the detail hint in the user's language, then without one, then the list's hint, then the
// title. A hint of mere blanks ends the search early but still gives way to the title.
std::string TSeznamModel::ColumnHint(int32_t column) const {
  const int32_t place = ColumnOf(column);
  if (place < 0) return std::string();
  const std::string& name = columns_[place].FieldName;
  const std::string language = host_->LanguageText();
  std::string hint = Params.GetSloupecParametr(name, "NAZEV_DETAIL_HINT" + language);
  if (hint.empty()) hint = Params.GetSloupecParametr(name, "NAZEV_DETAIL_HINT");
  if (hint.empty()) hint = Params.GetSloupecParametr(name, "NAZEV_SEZNAM_HINT");
  if (Trim(hint).empty()) hint = columns_[place].Title;
  return hint;
}

std::string TSeznamModel::ColumnInfoText() const {
  const int32_t place = ColumnOf(selectedColumn_);
  if (place < 0) return std::string();
  return "Editace polozky \"" + columns_[place].Title + "\" typu \"" +
         FieldTypeName(columns_[place].Type) + "\"";
}

// ---- find -------------------------------------------------------------------

void TSeznamModel::GridHledat() {
  // A second call closes the search again. The text is cleared either way, so Hledat_Dalsi has
  // nothing to repeat until Hledat_Prvni has run.
  hledatOpen_ = !hledatOpen_;
  hledatRed_ = false;
  hledatText_.clear();
  hledatCaption_ = hledatOpen_ ? Cz("Hledání ve sloupci") + ": " + SelectedDisplayLabel() : "";
  Changed(chHledat);
}

void TSeznamModel::Hledat_Prvni(const std::string& text) {
  if (!hledatOpen_ || !DatasetOpen()) return;
  hledatText_ = text;
  hledatRed_ = false;
  hledatCaption_ = Cz("Hledání ve sloupci") + ": " + SelectedDisplayLabel();
  // An emptied search text takes the list back to its first row.
  if (text.empty()) {
    if (rowCount_ > 0) GridSetCurrentRow(0);
  } else {
    const std::string field = SelectedFieldName();
    bool found = false;
    try {
      // Matches the beginning of the field in either case, so "nov" finds "Novák". This is not run
      // quietly, so the detail follows to the row found.
      found = !field.empty() && seznam_->Locate(field, Variant(text),
                                                LocateOptions({loCaseInsensitive, loPartialKey}));
    } catch (...) {
      // A text the column cannot hold is not found: the search turns red.
      found = false;
    }
    if (!found) {
      hledatRed_ = true;
      hledatCaption_ =
          Cz("Hledaný text nebyl ve sloupci \"") + SelectedDisplayLabel() + Cz("\" nalezen");
    }
  }
  Changed(chHledat | chCurrent);
}

// Walks on from the row after the current one, since Locate would find the first match again. The
// search does not wrap round: at the end it turns red and the current row stays.
void TSeznamModel::Hledat_Dalsi() {
  if (!hledatOpen_ || !DatasetOpen()) return;
  hledatRed_ = false;
  hledatCaption_ = Cz("Hledání ve sloupci") + ": " + SelectedDisplayLabel();
  if (hledatText_.empty()) {
    Changed(chHledat);
    return;
  }
  const int32_t start = GridCurrentRow();
  const int32_t place = ColumnOf(selectedColumn_);
  int32_t foundRow = -1;
  if (place >= 0) {
    const std::string wanted = AnsiUpperCase(hledatText_);
    TField* field = seznam_->FindField(columns_[place].FieldName);
    if (field != nullptr) {
      seznam_->DisableControls();
      try {
        Quietly([&] {
          const TBookmark back = seznam_->GetBookmark();
          // Counted along with the cursor: from row 4 the first Next stands on row 5.
          int32_t row = start;
          seznam_->Next();
          while (!seznam_->Eof()) {
            ++row;
            // Compares just the first wanted.size() characters; a shorter text does not match.
            if (AnsiUpperCase(field->AsString()).compare(0, wanted.size(), wanted) == 0) {
              foundRow = row;
              break;
            }
            seznam_->Next();
          }
          // The cursor goes back first, so GridSetCurrentRow below makes a single ordinary move
          // that the detail follows.
          if (!back.empty()) seznam_->GotoBookmark(back);
        });
      } catch (...) {
        // A row that cannot be read ends the search as not found.
      }
      seznam_->EnableControls();
    }
  }
  if (foundRow >= 0) {
    GridSetCurrentRow(foundRow);
  } else {
    hledatRed_ = true;
    hledatCaption_ =
        Cz("Hledaný text nebyl ve sloupci \"") + SelectedDisplayLabel() + Cz("\" nalezen");
  }
  Changed(chHledat | chCurrent);
}

// ---- records ----------------------------------------------------------------

void TSeznamModel::DataSet_AfterScroll() {
  try {
    if (Params.KeyField.empty() || !seznam_->Active() || !detail_->Active()) return;
    const TField* key = seznam_->FindField(Params.KeyField);
    if (key == nullptr || key->IsNull()) return;
    detail_->Locate(Params.KeyField, Variant(key->AsInteger()), TLocateOptions());
  } catch (...) {
    // Logged and not passed on, as an exception here would reach whatever moved the cursor.
    LogCaught(SeznamLog(), "DataSet_AfterScroll: the detail did not follow the list");
  }
}

// Refuses a second operation while the detail form is showing, and any at all when the list has no
// such form.
bool TSeznamModel::RecordOperationAllowed() const {
  return detailForm_ != nullptr && !detailForm_->IsShowing();
}

void TSeznamModel::ZaznamDetail() {
  if (!RecordOperationAllowed()) return;
  // Moves made quietly, as after a refresh or a sort, leave the detail table behind. The form is
  // given no key, so the detail must stand on the list's row before it opens.
  DataSet_AfterScroll();
  // Work on an existing record starts in the column selected in the list; a new or copied one
  // starts in the default field.
  Params.FocusField = SelectedFieldName();
  detailForm_->Zaznam_Detail();
  GridObnovit();
}

// The detail is not moved to the list's row here, as a new record does not depend on it.
void TSeznamModel::ZaznamNovy() {
  if (!RecordOperationAllowed()) return;
  Params.FocusField = Params.FocusFieldDefault;
  detailForm_->Zaznam_Novy();
  GridObnovit();
}

void TSeznamModel::ZaznamKopie() {
  if (!RecordOperationAllowed()) return;
  DataSet_AfterScroll();
  Params.FocusField = Params.FocusFieldDefault;
  detailForm_->Zaznam_Kopie();
  GridObnovit();
}

void TSeznamModel::ZaznamOpravit() {
  if (!RecordOperationAllowed()) return;
  DataSet_AfterScroll();
  Params.FocusField = SelectedFieldName();
  detailForm_->Zaznam_Opravit();
  GridObnovit();
}

void TSeznamModel::ZaznamSmazat() {
  if (!RecordOperationAllowed() || !detail_->Active() || detail_->State() != dsBrowse) return;
  // Only the AfterDelete handler sets this, so it tells a finished delete from one refused or
  // failed, and just the finished one goes on to the reload.
  deleted_ = false;
  try {
    DataSet_AfterScroll();
    detail_->Delete();
  } catch (...) {
    // A refused confirmation aborts the delete; nothing more to say.
  }
  if (!deleted_) return;
  // Runs before the reload, and a failure in it is logged so that the reload still takes place.
  if (On_AfterDelete) {
    try {
      On_AfterDelete();
    } catch (...) {
      LogCaught(SeznamLog(), "On_AfterDelete");
    }
  }
  GridObnovit();
}

void TSeznamModel::Export(TSeznamExport kind) {
  if (Exporter == nullptr || !DatasetOpen()) return;
  try {
    std::string file;
    // The export walks the rows: the detail table must not follow each one.
    Quietly([&] { file = Exporter->Export(kind, *seznam_, Params, columns_); });
    // With no name, or no file under it, the export ends without a word to the user. The name is
    // ANSI and is converted for the check.
    if (file.empty() || !FileExists(AnsiToUtf8(file))) return;
    // The names are fixed: the user is told where the file is, and told
    // again in a message when no program opens it.
    host_->StatusText(ExportHlaseni(file));
    if (!host_->OpenFile(file)) host_->Informace(Cz("Export záznamů"), ExportHlaseni(file));
  } catch (...) {
    LogCaught(SeznamLog(), "Export");
  }
}

/*
 * Drives a record's detail form without a view: it binds columns to editor descriptions, checks
 * and writes their texts, and runs the insert, edit, copy, delete and post commands on the detail
 * dataset. Form_Init sets the datasets and the column metadata, FormShow hooks the detail's events
 * and fills the editors, and FormClose gives the events back. Typed text waits in the editor until
 * it is left or the record is posted; field changes return through the data link. Posted and
 * deleted records are then repeated in the list dataset, and a change mask tells the view what to
 * redraw.
 */
#include "UDetailModel.h"

#include "AnsiText.h"
#include "DataSet.h"
#include "DataSource.h"
#include "Logger.h"
#include "ScopeGuard.h"
#include "SysConvert.h"
#include "SysUtils.h"
#include "UDMAppData.h"
#include "UDMData.h"
#include "rvAppInfo.h"
#include "rvCzech.h"
#include "rvSysUtil.h"

#include <algorithm>
#include <climits>

namespace {

// The session is a function-local static, so it is built at the first log call and does not depend
// on the initialization order of other globals.
const TLogSession& LogSession() {
  static const TLogSession session("UDetail", HsvToRgb(60, 50, 240));
  return session;
}

// Removes CR LF pairs without putting a space in their place, so "a\r\nb" becomes "ab"; a lone
// line feed stays.
std::string NoLineBreaks(const std::string& text) { return ReplaceSub(text, "\r\n", ""); }

// Shared by the number validator and the uniqueness check: these types are parsed as 64-bit
// integers and go into SQL without quotes.
bool IsWholeType(TFieldType type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc ||
         type == ftLargeint;
}

}  // namespace

// Returns a reference to the one process-wide handler, so assigning to the result installs a new
// one. Whoever installs a handler that captures an object must put the old one back before that
// object goes.
THintHandler& Application_OnHint() {
  static THintHandler handler;
  return handler;
}

// Calls a copy, because the handler may replace or clear the shared one while it runs, which would
// destroy the function being executed.
void Application_ShowHint(const std::string& hint) {
  const THintHandler handler = Application_OnHint();
  if (handler) handler(hint);
}

// This text is appended to parameter names when a caption or hint is looked up: with "1",
// NAZEV_DETAIL is first sought as NAZEV_DETAIL1. Without an application module the language falls
// back to 1, here and in DictionaryLanguage.
std::string TDetailHost::LanguageText() {
  return DMAppData != nullptr ? DMAppData->AppLanguageText : std::string("1");
}

int32_t TDetailHost::DictionaryLanguage() {
  return DMAppData != nullptr ? DMAppData->AppLanguage : 1;
}

// The base host offers no colour of its own; Update_Colors spreads whatever a host returns here
// over the form, pager, splitter and panel.
TColor TDetailHost::PagerTabColor() { return clDetailNone; }

// ---- validators -------------------------------------------------------------

bool Editor_TextValid(const std::string& text) { return !Trim(text).empty(); }

// hasPrompt doubles as the "value required" mark: an empty text passes without a prompt and fails
// with one. Text of blanks alone is not empty, is trimmed to nothing and fails as a number. Types
// that are not numeric pass whatever they hold.
bool Editor_NumberValid(TFieldType type, const std::string& text, bool hasPrompt) {
  if (text.empty()) return !hasPrompt;
  if (type == ftFloat || type == ftCurrency || type == ftBCD) {
    double value = 0;
    return TryStrToFloat(Trim(text), value);
  }
  if (!IsWholeType(type)) return true;
  int64_t value = 0;
  if (!TryStrToInt64(Trim(text), value)) return false;
  // The text has parsed as 64 bits; now it must also fit the field. For ftWord 65535 passes and
  // 65536 fails, while ftLargeint and ftAutoInc have no narrower limit here.
  switch (type) {
    case ftSmallint:
      return value >= -32768 && value <= 32767;
    case ftInteger:
      return value >= INT32_MIN && value <= INT32_MAX;
    case ftWord:
      return value >= 0 && value <= 65535;
    default:
      return true;
  }
}

// Follows the same rule for empty text as the number check. The text goes to the parser untrimmed,
// unlike numbers.
bool Editor_DateValid(const std::string& text, bool hasPrompt) {
  if (text.empty()) return !hasPrompt;
  TDateTime value = 0;
  return TryStrToDate(text, value);
}

bool Editor_TimeValid(const std::string& text, bool hasPrompt) {
  if (text.empty()) return !hasPrompt;
  TDateTime value = 0;
  return TryStrToTime(text, value);
}

namespace {

// A space stands for the separator, so with '.' the keys 5, space, 3 give "5.3". Digits, backspace
// and the separator itself pass; other keys come back as 0, meaning no character.
char FilterKey(char key, char separator) {
  if (key == ' ') return separator;
  if ((key >= '0' && key <= '9') || key == '\b' || key == separator) return key;
  return 0;
}

}  // namespace

char Editor_DateKeyPress(char key) { return FilterKey(key, FormatSettings()->DateSeparator); }
char Editor_TimeKeyPress(char key) { return FilterKey(key, FormatSettings()->TimeSeparator); }

// Turns an editor's optional limits into a closed whole-number range plus one value outside it
// that stands for "no value". With no limits set it gives Min 0, Max 2147483647 and Null -1.
TSpinRange Editor_SpinRange(const TDetailEditor& editor) {
  // The limits are doubles, and converting one beyond 32 bits to int32_t would be undefined, so
  // the value is clamped first. A fraction is cut off: 2.9 becomes 2.
  const auto whole = [](double value) {
    return static_cast<int32_t>(std::clamp<double>(value, INT32_MIN, INT32_MAX));
  };
  TSpinRange range;
  range.Min = editor.HasMin ? whole(editor.Min) : 0;
  range.Max = editor.HasMax ? whole(editor.Max) : INT32_MAX;
  // Null is Min - 1, so Min must leave one value below it. For a full integer range Min moves up
  // to -2147483647 and Null takes -2147483648; without this step the subtraction would overflow.
  if (range.Min == INT32_MIN) range.Min = INT32_MIN + 1;
  // Reversed limits collapse to one value: Min 5 with Max 3 gives Max 5 and Null 4.
  range.Max = std::max(range.Max, range.Min);
  range.Null = range.Min - 1;
  return range;
}

// Text that is no whole number, or one outside the range, becomes the null value instead of the
// nearest limit: in 1..12 the text "13" gives 0, which is Null there.
int32_t Editor_SpinValue(const TSpinRange& range, const std::string& text) {
  int64_t value = 0;
  if (!TryStrToInt64(Trim(text), value) || value < range.Min || value > range.Max)
    return range.Null;
  return static_cast<int32_t>(value);
}

std::string Editor_SpinText(const TSpinRange& range, int32_t value) {
  return value == range.Null ? std::string() : std::to_string(value);
}

// The order of the tests is the priority: an invalid value outranks read-only, and read-only
// outranks required or unique. A required field that is also locked is therefore shown as
// read-only.
TColor Editor_TagColor(uint32_t tag) {
  if (tag & tagInvalid) return clEditorInvalid;
  if (tag & tagReadOnly) return clEditorReadOnly;
  if (tag & (tagUnique | tagRequired)) return clEditorRequired;
  return clEditorWindow;
}

// Cuts the hint at its last " (" before adding the shortcut, so repeated calls do not pile
// shortcuts up: "Uložit (Ctrl+S)" given Ctrl+S again stays the same. Parentheses that belong to
// the hint's own text are cut in the same way.
std::string AddShortcutToHint(const std::string& hint, const std::string& shortcut) {
  std::string text = hint;
  const size_t cut = text.rfind(" (");
  if (cut != std::string::npos) text.erase(cut);
  return text + " (" + shortcut + ")";
}

// ---- the model's link to the detail dataset ---------------------------------

class TDetailModel::TLink : public TDataLink {
 public:
  // Keeps a plain reference to the model, which owns the link and detaches it in its destructor.
  explicit TLink(TDetailModel& model) : model_(model) {}

 protected:
  // A null field means the whole record: the editors and the lookup texts are then read again, as
  // when a dataset opens or closes.
  void ActiveChanged() override { model_.RecordChanged(nullptr); }
  void RecordChanged(TField* field) override { model_.RecordChanged(field); }

 private:
  TDetailModel& model_;
};

// Holds the detail dataset's handlers as they were before HookDataSet replaced them. They are not
// called while the model is hooked; UnhookDataSet moves them back.
struct TDetailModel::TSavedEvents {
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit, BeforePost, AfterPost,
      AfterCancel, BeforeDelete, AfterDelete, AfterScroll;
};

// A null host is replaced by the model's own default one, so host_ can be used without a check. A
// host passed in is not owned and must outlive the model.
TDetailModel::TDetailModel(TDetailHost* host)
    : host_(host != nullptr ? host : &defaultHost_),
      source_(std::make_unique<TDataSource>(nullptr)),
      link_(std::make_unique<TLink>(*this)),
      saved_(std::make_unique<TSavedEvents>()) {
  source_->AutoEdit = true;
  link_->SetDataSource(source_.get());
  source_->OnStateChange = [this](TComponent&) { DataSet_OnStateChange(); };
  // The names are registered here because Button answers an unknown name with a default button
  // instead of creating an entry.
  for (const char* name :
       {"btnOK", "btnStorno", "btnFirst", "btnPrior", "btnNext", "btnLast", "btnNovy", "btnKopie",
        "btnOpravit", "btnSmazat", "btnHelp", "btnZavrit"})
    buttons_[name] = TDetailButton();
  buttons_["btnOK"].Caption = "OK";
  buttons_["btnStorno"].Caption = "Storno";
  buttons_["btnHelp"].Caption = Cz("Nápověda");
  buttons_["btnZavrit"].Caption = Cz("Zavřít");
  buttons_["btnOK"].Hint = Cz("Uložit změny záznamu");
  buttons_["btnStorno"].Hint = Cz("Zrušit změny záznamu");
  buttons_["btnHelp"].Hint = Cz("Zobrazit nápovědu");
  buttons_["btnZavrit"].Hint = Cz("Zavřít okno");
  // Pictures by what each button does, in the image list of this program:
  // a tick, a no-entry sign, the four arrows, a plus, a page, a pencil, a
  // minus, a question mark and a cross.
  const std::pair<const char*, int32_t> images[] = {
      {"btnOK", 1},       {"btnStorno", 10}, {"btnFirst", 30}, {"btnPrior", 31},
      {"btnNext", 32},    {"btnLast", 33},   {"btnNovy", 5},   {"btnKopie", 46},
      {"btnOpravit", 55}, {"btnSmazat", 24}, {"btnHelp", 4},   {"btnZavrit", 3}};
  for (const auto& [name, image] : images) buttons_[name].Image = image;
  pages_ = {Cz("Základní údaje"), Cz("Docházka"), Cz("Přístupy")};
  // With no dataset set yet this yields the general caption "Detail záznamu".
  Update_Caption();
}

// OnChanged is dropped first so the view is not called back by a model that is going, and the
// editors next so late link events have none to update. A form still showing gets its hooks
// removed, as they capture this object. Nothing may leave a destructor, so failures are logged.
TDetailModel::~TDetailModel() {
  OnChanged = nullptr;
  editors_.clear();
  try {
    if (showing_) UnhookDataSet();
    link_->SetDataSource(nullptr);
    source_->SetDataSet(nullptr);
  } catch (...) {
    LogFailure("~TDetailModel: the datasets could not be let go");
  }
}

void TDetailModel::Log(const std::string& text) const { LogSession().Debug(text); }

// Called from catch blocks, the destructor's among them. It is noexcept, so a failure while
// logging cannot leave the handler as a new exception.
void TDetailModel::LogFailure(const std::string& what) const noexcept {
  LogCaught(LogSession(), what);
}

// The argument is a mask of ch flags, so one call can report several changed parts. Without a
// listener the model works on silently.
void TDetailModel::Changed(int changes) {
  if (OnChanged) OnChanged(changes);
}

// A dataset that went (its list with it) leaves its data source: the form
// then has neither.
bool TDetailModel::HasDetail() const { return detail_ != nullptr && source_->DataSet() == detail_; }
bool TDetailModel::HasList() const { return seznam_ != nullptr && HasDetail(); }

// A detail that is gone reads as inactive, so callers can compare states without checking the
// pointer first.
TDataSetState TDetailModel::DetailState() const {
  return HasDetail() ? detail_->State() : dsInactive;
}

// Uses find and not operator[], which would add an entry for an unknown name and could not be used
// in a const method. The default returned is shared, so treat it as a constant.
const TDetailButton& TDetailModel::Button(const std::string& name) const {
  static const TDetailButton none;
  const auto found = buttons_.find(name);
  return found == buttons_.end() ? none : found->second;
}

// Returns null when the detail is gone or closed, when the column name is empty and when the
// dataset lacks the column. Callers treat these alike, as an editor without a field.
TField* TDetailModel::DetailField(const std::string& column) const {
  if (!HasDetail() || !detail_->Active() || column.empty()) return nullptr;
  return detail_->FindField(column);
}

// Reads a column's parameter with the language suffix first and without it second: in language 2,
// NAZEV_DETAIL2 is tried before NAZEV_DETAIL. An empty result covers both an empty value and no
// metadata.
std::string TDetailModel::PolozkaText(const std::string& column, const std::string& name) const {
  if (FGridParams == nullptr) return std::string();
  std::string text = FGridParams->GetSloupecParametr(column, name + host_->LanguageText());
  if (text.empty()) text = FGridParams->GetSloupecParametr(column, name);
  return text;
}

// The same two-step lookup in the table's own row, with a built-in text as the last resort.
std::string TDetailModel::TabulkaText(const std::string& name, const std::string& fallback) const {
  if (FGridParams == nullptr) return fallback;
  std::string text = FGridParams->TableRow.ValueOf(name + host_->LanguageText());
  if (text.empty()) text = FGridParams->TableRow.ValueOf(name);
  return text.empty() ? fallback : text;
}

// ---- life -------------------------------------------------------------------

void TDetailModel::Form_Init(TDataSet* seznam, TDataSet* detail, TGridParams* params) {
  Log("Form_Init");
  // Must come before detail_ changes: the saved handlers belong to the old dataset and are written
  // back through that pointer.
  UnhookDataSet();
  seznam_ = seznam;
  detail_ = detail;
  FGridParams = params;
  // HasDetail compares the source's dataset with detail_, so the button visibility below is right
  // only once both are set. Neither dataset is owned by the model.
  source_->SetDataSet(detail);
  editors_.clear();
  // Without a list: no navigation, record or close buttons.
  for (const char* name : {"btnFirst", "btnPrior", "btnNext", "btnLast", "btnNovy", "btnKopie",
                           "btnOpravit", "btnSmazat", "btnZavrit"})
    buttons_[name].Visible = HasList();
  Changed(chButtons | chEditors | chStatus);
}

// The order matters. OnForm_Show binds the editors, the lookup caches are loaded for the editors
// bound, and Form_Refresh then runs OnForm_Show again through Update_Akce and rebuilds them. The
// caches survive that because they are kept by column outside the editors. ReadEditors comes last,
// to fill the final set.
void TDetailModel::FormShow() {
  // Set before the steps that may throw, so the destructor will still take the hooks off.
  showing_ = true;
  OnForm_Show();
  NacistLookupHodnoty();
  Form_FocusField();
  Form_Refresh();
  ReadEditors();
  Changed(chState | chCaption | chEditors | chHelp | chButtons | chStatus | chExtra);
}

// The OK button is visible exactly while the record is in edit or insert, so it serves as the test
// here. The user must end the edit with OK or Storno before the window may close.
bool TDetailModel::FormCloseQuery() {
  if (!Button("btnOK").Visible) return true;
  host_->Informace("Informace",
                   Cz("Před uzavřením okna je nutné ukončit editaci tlačítkem OK nebo Storno"));
  return false;
}

// Settles an unsaved record when the program ends. Returns false if no edit was open and true if
// one was, whether it was saved or dropped.
bool TDetailModel::Form_KonecAplikace(const std::string& formular, TNeulozenaPrace& ukonceni) {
  const TDataSetState state = DetailState();
  if (state != dsEdit && state != dsInsert) return false;
  const std::string nazev = NazevZaznamu();
  const std::string co = Cz("formulář ") + formular + " (" + nazev + ")";
  // Captures nazev by reference, so it may be called only during this method and must not be kept
  // by ukonceni.
  const auto dotaz = [this, &nazev] {
    return host_->Dotaz(Cz("Ukončení aplikace"),
                        Cz("Záznam \"") + nazev +
                            Cz("\" není uložen, chcete ho před ukončením aplikace uložit ?") +
                            "\r\n\r\n" + Cz("Pozor: Pokud se záznam neuloží, tak bude ztracen !"),
                        HelpContext);
  };
  // The post's refusal was shown; the program still ends.
  if (ukonceni.Neulozene(co, dotaz) && !Post()) ukonceni.NelzeUlozit(co, Cz("uložení odmítnuto"));
  // After a successful post the dataset is out of edit and this does nothing; after a refused post
  // or a declined save it drops the changes, so no edit is left open.
  Cancel();
  return true;
}

// Undoes what OnForm_Show set up: the hint handler, the dataset hooks and the highlighter.
void TDetailModel::FormClose() {
  highlighter_ = false;
  // The flag guards against a second close, which would otherwise install the already emptied
  // FOldOnHint as the application's handler.
  if (hintSaved_) {
    Application_OnHint() = FOldOnHint;
    FOldOnHint = nullptr;
    hintSaved_ = false;
  }
  // A failure to give the handlers back must not stop the caches from being cleared and the form
  // from being marked as closed.
  try {
    UnhookDataSet();
  } catch (...) {
    LogFailure("FormClose: the dataset's handlers could not be given back");
  }
  ClearLookupHodnoty();
  showing_ = false;
}

void TDetailModel::DoCloseRequest() {
  if (OnCloseRequest) OnCloseRequest(*this);
}

// Puts the model's handlers in place of the dataset's own. OnForm_Show runs more than once per
// showing, so the hooked_ test is essential: a second pass would save the model's handlers as the
// originals and the real ones would be lost.
void TDetailModel::HookDataSet() {
  if (hooked_ || !HasDetail()) return;
  TSavedEvents& s = *saved_;
  s.BeforeInsert = detail_->BeforeInsert;
  s.AfterInsert = detail_->AfterInsert;
  s.BeforeEdit = detail_->BeforeEdit;
  s.AfterEdit = detail_->AfterEdit;
  s.BeforePost = detail_->BeforePost;
  s.AfterPost = detail_->AfterPost;
  s.AfterCancel = detail_->AfterCancel;
  s.BeforeDelete = detail_->BeforeDelete;
  s.AfterDelete = detail_->AfterDelete;
  s.AfterScroll = detail_->AfterScroll;
  // Copied into the handlers below. A step that throws, such as a refused delete, skips the "stop"
  // line, so a start without a stop in the log marks an aborted operation.
  const auto logged = [this](const char* name, const std::function<void()>& step) {
    Log(std::string(name) + " - start");
    step();
    Log(std::string(name) + " - stop");
  };
  detail_->BeforeInsert = [this, logged](TDataSet&) {
    logged("DataSet_BeforeInsert", [this] { OnDataSet_BeforeInsert(); });
  };
  detail_->AfterInsert = [this, logged](TDataSet&) {
    logged("DataSet_AfterInsert", [this] { OnDataSet_AfterInsert(); });
  };
  detail_->BeforeEdit = [this, logged](TDataSet&) {
    logged("DataSet_BeforeEdit", [this] { OnDataSet_BeforeEdit(); });
  };
  detail_->AfterEdit = [this, logged](TDataSet&) {
    logged("DataSet_AfterEdit", [this] { OnDataSet_AfterEdit(); });
  };
  detail_->BeforePost = [this, logged](TDataSet&) {
    logged("DataSet_BeforePost", [this] { DataSet_BeforePost(); });
  };
  detail_->AfterPost = [this, logged](TDataSet&) {
    logged("DataSet_AfterPost", [this] { DataSet_AfterPost(); });
  };
  detail_->AfterCancel = [this](TDataSet&) { DataSet_AfterCancel(); };
  detail_->BeforeDelete = [this, logged](TDataSet&) {
    logged("DataSet_BeforeDelete", [this] { DataSet_BeforeDelete(); });
  };
  detail_->AfterDelete = [this, logged](TDataSet&) {
    logged("DataSet_AfterDelete", [this] { DataSet_AfterDelete(); });
  };
  detail_->AfterScroll = [this](TDataSet&) { DataSet_AfterScroll(); };
  hooked_ = true;
}

// Can be called repeatedly, since it does nothing unless hooked. It must run before detail_ is
// replaced and before the model dies, because the handlers capture this object.
void TDetailModel::UnhookDataSet() {
  if (!hooked_) return;
  if (!HasDetail()) {
    // The dataset is gone, and its handlers with it.
    *saved_ = TSavedEvents();
    hooked_ = false;
    return;
  }
  // The list's own handlers come back, so a hidden detail leaves the
  // datasets as the list set them.
  TSavedEvents& s = *saved_;
  detail_->BeforeInsert = std::move(s.BeforeInsert);
  detail_->AfterInsert = std::move(s.AfterInsert);
  detail_->BeforeEdit = std::move(s.BeforeEdit);
  detail_->AfterEdit = std::move(s.AfterEdit);
  detail_->BeforePost = std::move(s.BeforePost);
  detail_->AfterPost = std::move(s.AfterPost);
  detail_->AfterCancel = std::move(s.AfterCancel);
  detail_->BeforeDelete = std::move(s.BeforeDelete);
  detail_->AfterDelete = std::move(s.AfterDelete);
  detail_->AfterScroll = std::move(s.AfterScroll);
  // A function object that was moved from has an unspecified content, so the saved set is emptied
  // explicitly for the next hook.
  s = TSavedEvents();
  hooked_ = false;
}

// ---- virtual steps ----------------------------------------------------------

void TDetailModel::OnForm_Show() {
  if (!hintSaved_) {
    // A repeated show keeps the handler that was there before the first one.
    FOldOnHint = Application_OnHint();
    // Marks that FOldOnHint is filled, even when the previous handler was empty. Testing the
    // handler itself could not tell that case from "not saved yet".
    hintSaved_ = true;
  }
  // Captures this object; FormClose puts the former handler back.
  Application_OnHint() = [this](const std::string& hint) { App_OnHint(hint); };
  highlighter_ = true;
  if (HasDetail()) {
    HookDataSet();
    // The dataset may have been open before the hooks were set and would send no event now, so the
    // state and scroll steps are run by hand to bring buttons, help and caption up to date.
    DataSet_OnStateChange();
    DataSet_AfterScroll();
  }
  // Bindings start afresh at each call, so an overriding step has to bind its editors after this
  // base step, not before it.
  editors_.clear();
  groupBoxes_.clear();
}

// Update_Akce rebuilds the editors, so the lookup texts are filled after it.
void TDetailModel::Form_Refresh() {
  Update_Napoveda();
  Update_Colors();
  Update_Caption();
  Update_Akce();
  Update_LookupHodnoty();
}

void TDetailModel::Update_Colors() {
  const TColor tab = host_->PagerTabColor();
  colors_ = TDetailColors();
  colors_.Form = colors_.Pager = colors_.Splitter = colors_.Panel = tab;
  Changed(chExtra);
}

// The lookup texts are derived from the record's key fields and have to be worked out again for
// the new record.
void TDetailModel::OnDataSet_AfterScroll() { Update_LookupHodnoty(); }

void TDetailModel::OnDataSet_AfterPost() {
  Update_LookupHodnoty();
  Post_Message(4);
}

void TDetailModel::OnDataSet_AfterCancel() {
  Update_LookupHodnoty();
  Post_Message(5);
}

void TDetailModel::OnDataSet_AfterInsert() { Post_Message(1); }
void TDetailModel::OnDataSet_AfterEdit() { Post_Message(2); }
void TDetailModel::OnDataSet_AfterDelete() { Post_Message(3); }

// Tells the main window of a change in this table. The codes sent from here are 1 insert begun, 2
// edit begun, 3 deleted, 4 posted and 5 cancelled. Without metadata, or with table number 0, the
// message is logged but not sent.
void TDetailModel::Post_Message(int32_t code) {
  const int32_t tableId = FGridParams != nullptr ? FGridParams->TableId : 0;
  Log("Post_Message TableID=" + std::to_string(tableId) + " AParametr=" + std::to_string(code) +
      " FMsgHandleMain=" + std::to_string(FMsgHandleMain));
  if (tableId == 0) return;
  // The dataset operation has already happened when this runs, so a failed notification is logged
  // and not passed back into the dataset's event.
  try {
    PostMessage(FMsgHandleMain, WM_DETAIL_CHANGE, tableId, code);
  } catch (...) {
    LogFailure("Post_Message: the lists were not told of the change");
  }
}

// ---- dataset handlers -------------------------------------------------------

void TDetailModel::DataSet_OnStateChange() {
  // Read once at the start. The buttons are updated before the later steps, since closing and the
  // keyboard shortcuts judge the state by button visibility.
  const TDataSetState state = DetailState();
  Log(std::string("DataSource.State = ") + DataSetStateName(state));
  UpdateButtons();
  Update_Napoveda();
  Update_Caption();
  OnDataSet_StateChange();
  Changed(chState | chButtons);
}

void TDetailModel::UpdateButtons() {
  // A closed or vanished dataset counts as browse too, so OK and Storno stay hidden then.
  const bool browse = DetailState() != dsEdit && DetailState() != dsInsert;
  buttons_["btnOK"].Visible = !browse;
  buttons_["btnStorno"].Visible = !browse;
  for (const char* name : {"btnFirst", "btnPrior", "btnNext", "btnLast", "btnNovy", "btnKopie",
                           "btnOpravit", "btnSmazat", "btnZavrit"})
    buttons_[name].Visible = HasList() && browse;
  // Both ends are assumed at first, which disables the four arrows when there is no list, or when
  // it is closed or empty.
  bool atFirst = true, atLast = true;
  if (HasList() && seznam_->Active() && !seznam_->IsEmpty()) {
    const int32_t recNo = seznam_->RecNo();
    const int32_t count = seznam_->RecordCount();
    // With a known position and count the ends follow from the numbers: row 1 of 5 disables First
    // and Prior, row 5 of 5 disables Next and Last. Otherwise the dataset's Bof and Eof decide.
    if (recNo > 0 && count > 0) {
      atFirst = recNo <= 1;
      atLast = recNo >= count;
    } else {
      atFirst = seznam_->Bof();
      atLast = seznam_->Eof();
    }
  }
  buttons_["btnFirst"].Enabled = browse && !atFirst;
  buttons_["btnPrior"].Enabled = browse && !atFirst;
  buttons_["btnNext"].Enabled = browse && !atLast;
  buttons_["btnLast"].Enabled = browse && !atLast;
}

void TDetailModel::DataSet_BeforePost() {
  try {
    // Remembered because the dataset has left edit or insert by the time MirrorPost runs, which
    // needs to know whether to change a list row or add one.
    FPostState = detail_->State();
  } catch (...) {
    // A dataset that cannot tell its state posts nothing to copy into the list.
    FPostState = dsInactive;
  }
  FKeyValue = 0;
  if (HasMetadata() && detail_->Active() &&
      (detail_->State() == dsEdit || detail_->State() == dsInsert)) {
    try {
      const TField* key = detail_->FindField(FGridParams->KeyField);
      if (key != nullptr && !key->IsNull()) FKeyValue = key->AsInteger();
    } catch (...) {
      // A key that is no number is none: the uniqueness check then counts every row.
      FKeyValue = 0;
    }
    // Runs before the uniqueness check, so values that this step fills in are checked as well.
    OnDataSet_BeforePost();
    Test_Jedinecnost();
  }
}

// A column marked unique may not repeat a value another row holds: two cards
// of one number would both reach the readers and a swipe be booked to either.
void TDetailModel::Test_Jedinecnost() {
  // The table name goes into the count query; without it, the metadata or the data module the
  // check is left out.
  if (!HasMetadata() || DMData == nullptr || FGridParams->TableName.empty()) return;
  const TField* key = detail_->FindField(FGridParams->KeyField);
  // The columns come as one text divided by bars, and the first duplicate found ends the loop
  // because RuleBroken does not return.
  for (const std::string& name :
       SplitBar(FGridParams->GetSloupceDleParametru("DB_UNIQUE", "A", "|"))) {
    const std::string column = Trim(name);
    const TField* field = column.empty() ? nullptr : detail_->FindField(column);
    // Null values are not compared, so several rows may leave a unique column empty.
    if (field == nullptr || field->IsNull()) continue;
    std::string value;
    if (IsWholeType(field->DataType())) {
      // Whole numbers go in bare and strings through QuoteSql; columns of other types are not
      // checked.
      value = std::to_string(field->AsLargeInt());
    } else if (field->DataType() == ftString || field->DataType() == ftFixedChar) {
      value = QuoteSql(field->AsString());
    } else {
      continue;
    }
    // For column C holding 15 in the record with key K = 7 the condition becomes "C = 15 AND K <>
    // 7". A new record whose key is still null is tested against the whole table.
    std::string condition = column + " = " + value;
    // The record itself holds its value already when it is edited.
    if (key != nullptr && !key->IsNull())
      condition += " AND " + FGridParams->KeyField + " <> " + std::to_string(key->AsLargeInt());
    if (DMData->Torvane_GetRecordCount(FGridParams->TableName, condition) <= 0) continue;
    const std::string label = ColumnLabel(column);
    RuleBroken(Cz("Položka") + ": " + label,
               Cz("Hodnotu \"") + field->AsString() + Cz("\" položky \"") + label +
                   Cz("\" již má jiný záznam, hodnota položky musí být jedinečná.") + "\r\n\r\n" +
                   Cz("Opravte prosím hodnotu položky tak, aby vyhověla uvedené podmínce."));
  }
}

void TDetailModel::DataSet_AfterPost() {
  FKopie = false;
  // The list's row is brought up to date before the message about the post goes out in the next
  // step.
  MirrorPost();
  OnDataSet_AfterPost();
  Changed(chEditors | chExtra);
}

// Brings the editors back to the stored values after the dataset has dropped its changes.
void TDetailModel::DataSet_AfterCancel() {
  FPostState = dsInactive;
  FKopie = false;
  // The marks must fall before ReadEditors, which skips modified editors to protect typing;
  // otherwise the cancelled text would stay on screen.
  for (TDetailEditor& editor : editors_) editor.Modified = false;
  ReadEditors();
  OnDataSet_AfterCancel();
  Changed(chEditors | chExtra);
}

// Remembers the key and asks the user. The key has to be taken now, as the row is gone when
// MirrorDelete looks for it in the list.
void TDetailModel::DataSet_BeforeDelete() {
  try {
    const TField* key = detail_->FindField(FGridParams != nullptr ? FGridParams->KeyField : "");
    FKeyValue = key != nullptr && !key->IsNull() ? key->AsInteger() : 0;
  } catch (...) {
    // A key that is no number is none, as for a row without one.
    FKeyValue = 0;
  }
  OnDataSet_BeforeDelete();
  if (HasMetadata() && detail_->Active()) {
    const TField* info = detail_->FindField(FGridParams->InfoField);
    const TField* id = detail_->FindField(FGridParams->IDField);
    // With the info value Novák and an ID labelled Číslo of 12, the question ends in:
    // "Novák",Číslo "12" ?
    std::string text = Cz("Chcete skutečně vymazat záznam") + " \"";
    text += (info != nullptr ? info->AsString() : std::string()) + "\",";
    text += (id != nullptr ? id->DisplayLabel() : FGridParams->IDField) + " \"";
    text += (id != nullptr ? id->AsString() : std::string()) + "\" ?";
    // A refusal throws out of the dataset's Delete, so the row stays; Akce_Zaznam_Smazat catches
    // that silently.
    if (!host_->Dotaz(Cz("Smazat záznam"), text)) Abort();
  }
}

void TDetailModel::DataSet_AfterDelete() {
  MirrorDelete();
  OnDataSet_AfterDelete();
}

void TDetailModel::DataSet_AfterScroll() {
  Update_Caption();
  OnDataSet_AfterScroll();
  UpdateButtons();
  Changed(chButtons | chExtra);
}

// Repeats the posted record in the list dataset, so the list shows it without being reloaded. The
// record itself is already stored, so failures here are logged and the post still counts as done.
void TDetailModel::MirrorPost() {
  if (!HasMetadata() || !HasList() || !HasDetail()) return;
  try {
    if (!seznam_->Active()) return;
    const TField* detailKey = detail_->FieldByName(FGridParams->KeyField);
    // Copies by field name: list columns the detail lacks keep their content, and nulls are
    // cleared rather than copied as values.
    const auto fill = [&] {
      for (int32_t i = 0; i < seznam_->FieldCount(); ++i) {
        TField* field = seznam_->Fields()[i];
        const TField* from = detail_->FindField(field->FieldName());
        if (from == nullptr) continue;
        if (from->IsNull()) {
          field->Clear();
        } else {
          field->SetAsVariant(from->AsVariant());
        }
      }
    };
    const auto store = [&](bool insert) {
      try {
        if (insert) {
          seznam_->Append();
        } else {
          seznam_->Edit();
        }
        fill();
        seznam_->Post();
      } catch (...) {
        // The record is stored; only the list's copy of it is behind.
        LogFailure("DataSet_AfterPost: the posted row was not copied into the list");
        // Takes the list out of the edit or insert it was left in, so it can be browsed again.
        seznam_->Cancel();
      }
    };
    // An edited row is copied only if the list stands on the same key. Without this test an edit
    // of record 7 could overwrite the list's current record 8.
    if (FPostState == dsEdit) {
      const TField* listKey = seznam_->FindField(FGridParams->KeyField);
      if (listKey != nullptr && !listKey->IsNull() && !seznam_->IsEmpty() &&
          listKey->AsInteger() == detailKey->AsInteger())
        store(false);
    } else if (FPostState == dsInsert) {
      store(true);
    }
  } catch (const std::exception& e) {
    LogSession().Error(std::string("DataSet_AfterPost: ") + e.what());
    WriteErrorLog(std::string("DataSet_AfterPost: ") + e.what());
  }
}

// Removes the list's current row if its key equals the one DataSet_BeforeDelete remembered. When
// the list stands elsewhere its rows are left alone.
void TDetailModel::MirrorDelete() {
  if (!HasMetadata() || !HasList() || !HasDetail()) return;
  try {
    if (!seznam_->Active() || seznam_->IsEmpty()) return;
    const TField* listKey = seznam_->FindField(FGridParams->KeyField);
    if (listKey != nullptr && !listKey->IsNull() && listKey->AsInteger() == FKeyValue)
      seznam_->Delete();
  } catch (const std::exception& e) {
    LogSession().Error(std::string("DataSet_AfterDelete: ") + e.what());
    WriteErrorLog(std::string("DataSet_AfterDelete: ") + e.what());
  }
}

// ---- record commands --------------------------------------------------------

void TDetailModel::Akce_Zaznam_Novy() {
  Log("Akce_Zaznam_Novy");
  if (!Test_Zaznam_Novy() || !HasDetail()) return;
  // Cleared before the insert, because the state change it causes writes the caption and would
  // otherwise call the new record a copy.
  FKopie = false;
  try {
    detail_->Insert();
  } catch (...) {
    // A refused question or an insert the dataset refused: nothing changed.
    return;
  }
  // Guarded separately from the insert: the record is open by now, so a failure in the additional
  // step is logged and the user can go on with the record.
  try {
    OnAkce_Zaznam_Novy();
  } catch (...) {
    LogFailure("OnAkce_Zaznam_Novy");
  }
  Changed(chEditors | chExtra);
}

void TDetailModel::Akce_Zaznam_Opravit() {
  Log("Akce_Zaznam_Opravit");
  if (!Test_Zaznam_Opravit() || !HasDetail()) return;
  try {
    detail_->Edit();
  } catch (...) {
    // A refused question or a record the dataset cannot edit: nothing changed.
    return;
  }
  // The edit has begun, so a failing additional step is logged without ending it.
  try {
    OnAkce_Zaznam_Opravit();
  } catch (...) {
    LogFailure("OnAkce_Zaznam_Opravit");
  }
  Changed(chEditors | chExtra);
}

void TDetailModel::Akce_Zaznam_Smazat() {
  Log("Akce_Zaznam_Smazat");
  if (!Test_Zaznam_Smazat() || !HasDetail()) return;
  try {
    // Fires DataSet_BeforeDelete, where the user is asked, and then DataSet_AfterDelete, which
    // removes the list's row.
    detail_->Delete();
  } catch (...) {
    // A refused question or a delete the database refused: nothing changed.
    return;
  }
  try {
    OnAkce_Zaznam_Smazat();
  } catch (...) {
    LogFailure("OnAkce_Zaznam_Smazat");
  }
  Changed(chEditors | chExtra);
}

// Copies the current record into a new one that stays in insert, so nothing is stored until it is
// posted.
void TDetailModel::Akce_Zaznam_Kopie() {
  Log("Akce_Zaznam_Kopie");
  if (!Test_Zaznam_Kopie() || !HasDetail() || !HasList()) return;
  // Both datasets must be in browse, so a copy does not start over an unfinished edit.
  if (!detail_->Active() || detail_->State() != dsBrowse || !seznam_->Active() ||
      seznam_->State() != dsBrowse)
    return;
  try {
    // The values are collected before the append, which leaves the current record for a new one.
    std::vector<std::pair<std::string, Variant>> copy;
    if (!detail_->IsEmpty()) {
      for (int32_t i = 0; i < detail_->FieldCount(); ++i) {
        const TField* field = detail_->Fields()[i];
        // An auto-increment value belongs to its own row and must not be repeated; blobs are not
        // copied either.
        if (field->DataType() == ftAutoInc || field->IsBlob()) continue;
        copy.emplace_back(field->FieldName(), field->AsVariant());
      }
    }
    if (!copy.empty()) {
      // Set before the append, whose state change captions the copy.
      FKopie = true;
      detail_->Append();
      for (const auto& value : copy) {
        TField* field = detail_->FindField(value.first);
        if (field != nullptr) field->SetAsVariant(value.second);
      }
      OnAkce_Zaznam_Kopie();
      // The state change captioned the record while its fields were still unfilled; now the copied
      // name and ID can be shown.
      Update_Caption();
    }
  } catch (const std::exception& e) {
    LogSession().Error(std::string("Zaznam_Kopie: ") + e.what());
    WriteErrorLog(std::string("Zaznam_Kopie: ") + e.what());
  }
  if (host_->FormVisible()) Form_FocusField();
  Changed(chEditors | chExtra | chCaption);
}

// Writes the pending texts into the fields. It stops at the first that is refused and shows its
// label with the reason; that editor and those after it stay modified, so another post tries them
// again.
bool TDetailModel::UpdateRecord() {
  for (TDetailEditor& editor : editors_) {
    if (!editor.Modified) continue;
    try {
      WriteEditor(editor);
    } catch (const std::exception& e) {
      host_->Chyba(Cz("Položka") + ": " + editor.Label, e.what());
      return false;
    }
  }
  return true;
}

// Returns true only when the record was stored. With no edit open it returns false and shows no
// message.
bool TDetailModel::Post() {
  if (!HasDetail() || (detail_->State() != dsEdit && detail_->State() != dsInsert)) return false;
  if (!UpdateRecord()) return false;
  try {
    // Runs the hooked checks as well. An abort is taken quietly, since RuleBroken has shown its
    // message before aborting; other errors are shown here.
    detail_->Post();
  } catch (const EAbort&) {
    Changed(chEditors);
    return false;
  } catch (const std::exception& e) {
    // The database's refusal (a constraint): the record stays in edit.
    host_->Chyba("Chyba", e.what());
    Changed(chEditors);
    return false;
  }
  return true;
}

// Does nothing outside edit and insert, so it can follow a post without checking how that ended.
void TDetailModel::Cancel() {
  if (!HasDetail() || (detail_->State() != dsEdit && detail_->State() != dsInsert)) return;
  try {
    detail_->Cancel();
  } catch (const std::exception& e) {
    LogSession().Error(std::string("Cancel: ") + e.what());
  }
}

// Moves in the list, not in the detail: 0 first, 1 prior, 2 next, anything else last.
void TDetailModel::ListMove(int how) {
  if (!HasList() || !seznam_->Active()) return;
  try {
    switch (how) {
      case 0:
        seznam_->First();
        break;
      case 1:
        seznam_->Prior();
        break;
      case 2:
        seznam_->Next();
        break;
      default:
        seznam_->Last();
        break;
    }
  } catch (const std::exception& e) {
    LogSession().Error(std::string("ListMove: ") + e.what());
  }
  // The model's hooks sit on the detail dataset, so after a move in the list the buttons and
  // caption are refreshed directly.
  UpdateButtons();
  Update_Caption();
  Changed(chButtons | chCaption | chEditors | chExtra);
}

void TDetailModel::First() { ListMove(0); }
void TDetailModel::Prior() { ListMove(1); }
void TDetailModel::Next() { ListMove(2); }
void TDetailModel::Last() { ListMove(3); }

// ---- presentation -----------------------------------------------------------

void TDetailModel::Update_Caption() {
  // Builds the caption from the state's title and the record's words, for example "Opravit záznam:
  // Novák (Číslo: 12)". The state chooses the title, and FKopie tells a copy from a new record, as
  // both are in insert.
  std::string base = Cz("Detail záznamu");
  const TDataSetState state = DetailState();
  if (HasMetadata() && HasDetail()) {
    if (state == dsBrowse) {
      base = TabulkaText("NAZEV_DETAIL", Cz("Detail záznamu"));
    } else if (state == dsInsert) {
      base = FKopie ? TabulkaText("NAZEV_KOPIE", Cz("Kopie záznamu"))
                    : TabulkaText("NAZEV_NOVY", Cz("Nový záznam"));
    } else if (state == dsEdit) {
      base = TabulkaText("NAZEV_OPRAVIT", Cz("Opravit záznam"));
    }
  }
  std::string info;
  // Reading values may fail, and the caption is also rebuilt from inside dataset events, so an
  // error here must not disturb the operation in progress.
  try {
    if (HasMetadata() && HasDetail() && detail_->Active()) {
      if (!FGridParams->InfoField.empty()) {
        const TField* field = detail_->FindField(FGridParams->InfoField);
        if (field != nullptr && !field->IsNull()) info = field->AsString();
      }
      if (!FGridParams->IDField.empty()) {
        const TField* field = detail_->FindField(FGridParams->IDField);
        if (field != nullptr && !field->IsNull())
          info += " (" + field->DisplayLabel() + ": " + field->AsString() + ")";
      }
    }
  } catch (...) {
    // A value that cannot be shown leaves the caption without the record's words.
  }
  caption_ = info.empty() ? base : base + ": " + info;
  Changed(chCaption);
}

// Sets the record buttons' texts from the metadata, then rebuilds and refills the editors.
void TDetailModel::Update_Akce() {
  struct TRecordButton {
    const char* name;
    const char* key;
    const char* caption;
    const char* hint;
  };
  const TRecordButton record[] = {
      {"btnNovy", "NAZEV_NOVY", "Nový záznam", "Vytvořit nový záznam"},
      {"btnKopie", "NAZEV_KOPIE", "Kopie záznamu", "Vytvořit kopii aktuálního záznamu"},
      {"btnOpravit", "NAZEV_OPRAVIT", "Opravit záznam", "Opravit zobrazený záznam"},
      {"btnSmazat", "NAZEV_SMAZAT", "Smazat záznam", "Smazat aktuální záznam"},
  };
  for (const TRecordButton& b : record) {
    TDetailButton& button = buttons_[b.name];
    if (HasMetadata()) {
      button.Caption = TabulkaText(b.key, Cz(b.caption));
      // A hint without its own metadata falls back to the caption just set: NAZEV_NOVY_HINT is
      // looked up first, then the button's caption is used.
      button.Hint = TabulkaText(std::string(b.key) + "_HINT", button.Caption);
    } else {
      button.Caption = Cz(b.caption);
      button.Hint = Cz(b.hint);
    }
  }
  buttons_["btnFirst"].Hint = Cz("Zobrazit první záznam");
  buttons_["btnPrior"].Hint = Cz("Zobrazit předchozí záznam");
  buttons_["btnNext"].Hint = Cz("Zobrazit následující záznam");
  buttons_["btnLast"].Hint = Cz("Zobrazit poslední záznam");
  buttons_["btnOK"].Caption = "OK";
  buttons_["btnStorno"].Caption = "Storno";
  buttons_["btnHelp"].Caption = Cz("Nápověda");
  buttons_["btnZavrit"].Caption = Cz("Zavřít");
  // These texts name the keys FormKeyDown recognizes, so the two must be changed together. The OK
  // and close hints are not set again above and may already carry a shortcut, which
  // AddShortcutToHint replaces.
  const std::pair<const char*, const char*> shortcuts[] = {
      {"btnFirst", "Ctrl+PageUp"},  {"btnNext", "PageDown"}, {"btnPrior", "PageUp"},
      {"btnLast", "Ctrl+PageDown"}, {"btnOK", "Ctrl+S"},     {"btnZavrit", "Esc"}};
  for (const auto& s : shortcuts)
    buttons_[s.first].Hint = AddShortcutToHint(buttons_[s.first].Hint, s.second);
  Changed(chButtons);
  // Clears and binds the editors again, so their texts have to be read back right after.
  OnForm_Show();
  ReadEditors();
  Changed(chEditors);
}

// Chooses between the general help and the column's own, which wins if it has any text. While
// editing, the editing help comes first and the hint second; in browse, the description comes
// first and the editing help second. An empty column gives the general help.
void TDetailModel::Update_Napoveda(const std::string& column) {
  if (!HasMetadata() || !HasDetail()) return;
  const TDataSetState state = DetailState();
  std::string general, text;
  if (state == dsEdit || state == dsInsert) {
    if (DMAppData != nullptr) general = DMAppData->GetText("App", "DETAIL-NAPOVEDA-OPRAVIT", "");
    if (!column.empty()) {
      text = PolozkaText(column, "NAPOVEDA_EDITACE");
      if (text.empty()) text = PolozkaText(column, "NAZEV_DETAIL_HINT");
    }
  } else {
    if (HasList() && DMAppData != nullptr)
      general = DMAppData->GetText("App", "DETAIL-NAPOVEDA-DETAIL", "");
    if (!column.empty()) {
      text = PolozkaText(column, "NAPOVEDA_POPIS");
      if (text.empty()) text = PolozkaText(column, "NAPOVEDA_EDITACE");
    }
  }
  helpHtml_ = NoLineBreaks(text.empty() ? general : text);
  Changed(chHelp);
}

void TDetailModel::App_OnHint(const std::string& hint) { Show_StatusHint(hint); }

void TDetailModel::Show_StatusHint(const std::string& text) {
  // Line breaks are taken out to keep the status text on one line.
  statusText_ = NoLineBreaks(text);
  Changed(chStatus);
}

// Only decides what a key means; RunKeyAction carries it out. Paging needs a button both visible
// and enabled, so it is off during an edit, when those buttons are hidden. Escape closes just in
// browse and undocked, so it cannot throw away an open edit.
TDetailKeyAction TDetailModel::FormKeyDown(int32_t key, bool ctrl, bool shift, bool alt) {
  const auto usable = [&](const char* name) {
    const TDetailButton& button = Button(name);
    return button.Visible && button.Enabled;
  };
  if (!ctrl && !shift && !alt) {
    if (key == vkEscape && HasDetail() && DetailState() == dsBrowse && !Docked)
      return TDetailKeyAction::Close;
    if (key == vkPrior && usable("btnPrior")) return TDetailKeyAction::Prior;
    if (key == vkNext && usable("btnNext")) return TDetailKeyAction::Next;
  } else if (ctrl && !shift && !alt) {
    if (key == vkPrior && usable("btnFirst")) return TDetailKeyAction::First;
    if (key == vkNext && usable("btnLast")) return TDetailKeyAction::Last;
    // Only S: F4's key code with Ctrl is not a save.
    if (key == vkS && Button("btnOK").Visible) return TDetailKeyAction::Save;
  }
  return TDetailKeyAction::None;
}

void TDetailModel::RunKeyAction(TDetailKeyAction action) {
  switch (action) {
    case TDetailKeyAction::First:
      First();
      break;
    case TDetailKeyAction::Prior:
      Prior();
      break;
    case TDetailKeyAction::Next:
      Next();
      break;
    case TDetailKeyAction::Last:
      Last();
      break;
    case TDetailKeyAction::Save:
      // The editor left gets its exit handling (trim, validation) first.
      host_->FocusControl("btnOK");
      host_->ProcessMessages();
      // Gives the focus change time to take effect before the post reads the editors.
      host_->Sleep(100);
      Post();
      break;
    // Close is not handled here; it is left to the caller, as is None.
    default:
      break;
  }
}

void TDetailModel::btnHelpClick() {
  Log("btnHelpClick HelpContext=" + std::to_string(HelpContext));
  // A negative help context is passed on as 0.
  host_->ShowHelp(HelpContext > 0 ? HelpContext : 0);
}

// ---- editors ----------------------------------------------------------------

TDetailEditor* TDetailModel::Editor(const std::string& column) {
  // Finds the first editor bound to the column; a column may be bound to several controls. The
  // pointer goes into the vector, so it is valid until editors are next bound or cleared.
  for (TDetailEditor& editor : editors_)
    if (editor.Column == column) return &editor;
  return nullptr;
}

// A control has at most one editor, because Bind removes an earlier binding of it.
const TDetailEditor* TDetailModel::EditorOfControl(const std::string& control) const {
  for (const TDetailEditor& editor : editors_)
    if (editor.Control == control) return &editor;
  return nullptr;
}

void TDetailModel::SetControlVisible(const std::string& control, bool visible) {
  controls_[control] = visible;
  Changed(chExtra);
}

void TDetailModel::SetPageCaptions(const std::array<std::string, 3>& captions) {
  pages_ = captions;
  Changed(chExtra);
}

// A control that was not set explicitly counts as visible.
bool TDetailModel::ControlVisible(const std::string& control) const {
  const auto found = controls_.find(control);
  return found == controls_.end() || found->second;
}

// Prefers the field's label, then an editor's, and falls back to the column name, so messages have
// something to call the column by.
std::string TDetailModel::ColumnLabel(const std::string& column) const {
  const TField* field = detail_ != nullptr ? detail_->FindField(column) : nullptr;
  if (field != nullptr) return field->DisplayLabel();
  for (const TDetailEditor& editor : editors_)
    if (editor.Column == column && !editor.Label.empty()) return editor.Label;
  return column;
}

// Adds the editor and returns a reference to it in the vector. The next Bind may move the
// elements, so finish with the reference first.
TDetailEditor& TDetailModel::Bind(const std::string& column, const std::string& control,
                                  TEditorKind kind) {
  // A second binding of the same control replaces the first.
  editors_.erase(std::remove_if(editors_.begin(), editors_.end(),
                                [&](const TDetailEditor& e) { return e.Control == control; }),
                 editors_.end());
  TDetailEditor editor;
  editor.Column = column;
  editor.Control = control;
  editor.Kind = kind;
  const std::string show = Trim(PolozkaText(column, "POVOLENO_ZOBRAZIT"));
  const std::string edit = Trim(PolozkaText(column, "POVOLENO_EDITOVAT"));
  // An "A" in either parameter shows the editor, so an editable column appears even when display
  // was not allowed separately. With neither, it stays hidden.
  editor.Visible = show == "A" || edit == "A";
  editors_.push_back(editor);
  return editors_.back();
}

// Describes a text editor from the column's metadata and field type. Does nothing without
// metadata, a detail or a control name.
void TDetailModel::Set_EditPolozka(const std::string& column, const std::string& control) {
  if (!HasMetadata() || !HasDetail() || control.empty()) return;
  TDetailEditor& e = Bind(column, control, TEditorKind::Edit);
  // A hidden editor stays registered but gets no label, rule or colour.
  if (!e.Visible) return;
  e.Label = PolozkaText(column, "NAZEV_DETAIL");
  e.Hint = PolozkaText(column, "NAZEV_DETAIL_HINT");
  if (e.Hint.empty()) e.Hint = FGridParams->GetSloupecParametr(column, "NAZEV_SEZNAM_HINT");
  e.ReadOnly = Trim(PolozkaText(column, "POVOLENO_EDITOVAT")) == "N";
  if (Trim(PolozkaText(column, "DB_NOT_NULL")) == "A") {
    e.Prompt = Cz("Zadejte hodnotu");
    e.Validator = TEditorValidator::Text;
    e.ErrorDisplay = true;
    e.Tag |= tagRequired;
  }
  // Comes after the not-null rule, so a column that is both gets the prompt for a unique value
  // while keeping both tags.
  if (Trim(PolozkaText(column, "DB_UNIQUE")) == "A") {
    e.Prompt = Cz("Zadejte jedinečnou hodnotu");
    e.Validator = TEditorValidator::Text;
    e.ErrorDisplay = true;
    e.Tag |= tagUnique;
  }
  if (e.ReadOnly) e.Tag |= tagReadOnly;
  if (Trim(PolozkaText(column, "LOOKUP_EDITACE")) == "A") e.Tag |= tagLookupEdit;
  TField* field = DetailField(column);
  if (field != nullptr) {
    e.FieldType = field->DataType();
    // The type's validator replaces the text one set above. A required number still refuses an
    // empty text, because its prompt stays and Validate reads the prompt as "required".
    switch (e.FieldType) {
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftAutoInc:
        e.Input = TEditorInput::Numeric;
        e.Validator = TEditorValidator::Number;
        break;
      case ftFloat:
      case ftCurrency:
        e.Input = TEditorInput::Decimal;
        e.Validator = TEditorValidator::Number;
        break;
      case ftLargeint:
        e.Validator = TEditorValidator::Number;
        break;
      case ftDate:
        e.KeyFilter = TEditorKeyFilter::Date;
        e.Validator = TEditorValidator::Date;
        break;
      case ftTime:
        e.KeyFilter = TEditorKeyFilter::Time;
        e.Validator = TEditorValidator::Time;
        break;
      default:
        break;
    }
    try {
      if (!e.Label.empty()) field->SetDisplayLabel(e.Label);
    } catch (...) {
      // The label only names the field in messages: a refused one keeps the field's own.
    }
  }
  // Computed last, once all the tags are known.
  e.Color = Editor_TagColor(e.Tag);
}

void TDetailModel::Set_EditBtnPolozka(const std::string& column, const std::string& control) {
  Set_EditPolozka(column, control);
  TDetailEditor* e = Editor(column);
  // The control is compared too: with the column bound to several controls, Editor may return
  // another one, whose kind must not change.
  if (e != nullptr && e->Control == control) e->Kind = TEditorKind::EditBtn;
}

// Starts from the plain editor's settings, then replaces its checking with limits. These come from
// the field type first and are overridden by DB_MIN and DB_MAX.
void TDetailModel::Set_SpinEditPolozka(const std::string& column, const std::string& control) {
  if (!HasMetadata() || !HasDetail() || control.empty()) return;
  Set_EditPolozka(column, control);
  TDetailEditor* e = Editor(column);
  if (e == nullptr || e->Control != control) return;
  e->Kind = TEditorKind::Spin;
  // A spin editor is held to its range and has an own value for "empty", so the prompt and the
  // text checks inherited from the plain editor are taken off.
  e->Prompt.clear();
  e->Validator = TEditorValidator::None;
  e->KeyFilter = TEditorKeyFilter::None;
  e->ErrorDisplay = false;
  const std::string min = Trim(PolozkaText(column, "DB_MIN"));
  const std::string max = Trim(PolozkaText(column, "DB_MAX"));
  // A limit that cannot be read counts as 0, here and in the date version below.
  const auto number = [](const std::string& text) {
    double value = 0;
    return TryStrToFloat(text, value) ? value : 0.0;
  };
  const auto date = [](const std::string& text) {
    TDateTime value = 0;
    return TryStrToDate(text, value) ? value : 0.0;
  };
  switch (e->FieldType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      e->Spin = TSpinKind::Whole;
      // For example a smallint column starts with -32768 to 32767, and DB_MIN 1 with DB_MAX 12
      // narrows it to 1..12. ftAutoInc gets no limits here, which Editor_SpinRange later reads as
      // 0 up to the 32-bit maximum.
      if (e->FieldType == ftSmallint) {
        e->HasMin = e->HasMax = true;
        e->Min = -32768;
        e->Max = 32767;
      } else if (e->FieldType == ftInteger) {
        e->HasMin = e->HasMax = true;
        e->Min = INT32_MIN;
        e->Max = INT32_MAX;
      } else if (e->FieldType == ftWord) {
        e->HasMin = e->HasMax = true;
        e->Min = 0;
        e->Max = 65535;
      } else if (e->FieldType == ftLargeint) {
        // The editor holds 32-bit values: no upper limit beyond that.
        e->HasMin = true;
        e->Min = 0;
      }
      if (!min.empty()) {
        e->HasMin = true;
        e->Min = StrToIntSafeDef(min, 0);
      }
      if (!max.empty()) {
        e->HasMax = true;
        e->Max = StrToIntSafeDef(max, 0);
      }
      break;
    case ftFloat:
    case ftCurrency:
      e->Spin = TSpinKind::Decimal;
      if (!min.empty()) e->HasMin = true, e->Min = number(min);
      if (!max.empty()) e->HasMax = true, e->Max = number(max);
      break;
    case ftDate:
      e->Spin = TSpinKind::Date;
      if (!min.empty()) e->HasMin = true, e->Min = date(min);
      if (!max.empty()) e->HasMax = true, e->Max = date(max);
      break;
    case ftTime:
      e->Spin = TSpinKind::Time;
      // Time limits are given in minutes after midnight and stored as fractions of a day: 480 /
      // 1440 = 0.333, that is 08:00.
      if (!min.empty()) e->HasMin = true, e->Min = StrToIntSafeDef(min, 0) / 1440.0;
      if (!max.empty()) e->HasMax = true, e->Max = StrToIntSafeDef(max, 0) / 1440.0;
      break;
    default:
      break;
  }
  e->Color = Editor_TagColor(e->Tag);
}

void TDetailModel::Set_CheckBoxPolozka(const std::string& column, const std::string& control) {
  if (!HasMetadata() || !HasDetail() || control.empty()) return;
  TDetailEditor& e = Bind(column, control, TEditorKind::Check);
  if (!e.Visible) return;
  e.Label = PolozkaText(column, "NAZEV_DETAIL");
  // A check box is named by its label, so an empty one is replaced by the column name.
  if (e.Label.empty()) e.Label = column;
  e.Hint = PolozkaText(column, "NAZEV_DETAIL_HINT");
  if (e.Hint.empty()) e.Hint = FGridParams->GetSloupecParametr(column, "NAZEV_SEZNAM_HINT");
  e.ReadOnly = Trim(PolozkaText(column, "POVOLENO_EDITOVAT")) == "N";
  TField* field = DetailField(column);
  if (field != nullptr) {
    e.FieldType = field->DataType();
    try {
      field->SetDisplayLabel(e.Label);
    } catch (...) {
      // The label only names the field in messages: a refused one keeps the field's own.
    }
  }
}

// A lookup shows text belonging to a key held in another field. Its own column names the metadata
// and the cache, and HelpKeyword names the field with the key.
void TDetailModel::Set_LookupPolozka(const std::string& column, const std::string& control) {
  if (!HasMetadata() || !HasDetail() || control.empty()) return;
  TDetailEditor& e = Bind(column, control, TEditorKind::Lookup);
  if (!e.Visible) return;
  e.Label = PolozkaText(column, "NAZEV_DETAIL");
  e.Hint = PolozkaText(column, "NAZEV_DETAIL_HINT");
  if (e.Hint.empty()) e.Hint = FGridParams->GetSloupecParametr(column, "NAZEV_SEZNAM_HINT");
  e.HelpKeyword = Trim(FGridParams->GetSloupecParametr(column, "LOOKUP_ZDROJ_KLIC"));
  e.Tag |= tagLookup;
  e.ReadOnly = Trim(PolozkaText(column, "POVOLENO_EDITOVAT")) == "N";
  if (e.ReadOnly) e.Tag |= tagReadOnly;
  if (Trim(PolozkaText(column, "LOOKUP_EDITACE")) == "A") e.Tag |= tagLookupEdit;
  e.Color = Editor_TagColor(e.Tag);
}

// Titles a box from the column's list name, with the detail name second, the reverse of what the
// editors do. No detail dataset is needed, as just metadata is read.
void TDetailModel::Set_GroupBoxPolozka(const std::string& column, const std::string& box) {
  if (!HasMetadata() || box.empty()) return;
  std::string caption = PolozkaText(column, "NAZEV_SEZNAM");
  if (caption.empty()) caption = PolozkaText(column, "NAZEV_DETAIL");
  std::string hint = PolozkaText(column, "NAZEV_SEZNAM_HINT");
  if (hint.empty()) hint = PolozkaText(column, "NAZEV_DETAIL_HINT");
  groupBoxes_[box] = TGroupBox{QuoteText(caption, ' '), hint};
  Changed(chExtra);
}

bool TDetailModel::Validate(const TDetailEditor& editor) const {
  // The prompt is set for required and unique columns and cleared for spin editors, so its
  // presence tells whether an empty value is refused.
  const bool prompt = !editor.Prompt.empty();
  switch (editor.Validator) {
    case TEditorValidator::Text:
      return Editor_TextValid(editor.Text);
    case TEditorValidator::Number:
      // Only plain edits are judged as numbers.
      if (editor.Kind == TEditorKind::EditBtn || !HasDetail()) return true;
      return Editor_NumberValid(editor.FieldType, editor.Text, prompt);
    case TEditorValidator::Date:
      return Editor_DateValid(editor.Text, prompt);
    case TEditorValidator::Time:
      return Editor_TimeValid(editor.Text, prompt);
    default:
      return true;
  }
}

// Checks the text again and recolours the editor. Check boxes and spin editors have no invalid
// colour and are left out; an editor without a validator just gets the colour of its tags.
void TDetailModel::Editor_UpdateColor(const std::string& column) {
  TDetailEditor* e = Editor(column);
  if (e == nullptr || e->Kind == TEditorKind::Check || e->Kind == TEditorKind::Spin) return;
  if (e->Validator != TEditorValidator::None) {
    e->Error = !Validate(*e);
    if (e->Error) {
      e->Tag |= tagInvalid;
    } else {
      e->Tag &= ~tagInvalid;
    }
  }
  e->Color = Editor_TagColor(e->Tag);
  Changed(chEditors);
}

// Copies field values into the editors, for one field or, when given null, for the whole record.
// It is called by the data link and by ReadEditors.
void TDetailModel::RecordChanged(TField* field) {
  if (readingEditors_ > 0) return;
  for (TDetailEditor& editor : editors_) {
    // Text still being typed is kept, not overwritten by the field's old value. Lookup texts are
    // worked out separately in Update_LookupHodnoty.
    if (editor.Kind == TEditorKind::Lookup || editor.Modified) continue;
    if (field != nullptr && field->FieldName() != editor.Column) continue;
    const TField* f = DetailField(editor.Column);
    if (editor.Kind == TEditorKind::Check) {
      editor.Checked = f != nullptr && !f->IsNull() && f->AsBoolean();
    } else {
      editor.Text = f == nullptr || f->IsNull() ? std::string() : f->Text();
    }
  }
  // Checks the stored values too, so a record opened with a required column empty is marked before
  // the user touches it.
  for (TDetailEditor& editor : editors_) {
    if (editor.Kind != TEditorKind::Check && editor.Kind != TEditorKind::Spin &&
        editor.Kind != TEditorKind::Lookup && editor.Validator != TEditorValidator::None) {
      editor.Error = !Validate(editor);
      editor.Tag = editor.Error ? editor.Tag | tagInvalid : editor.Tag & ~tagInvalid;
      editor.Color = Editor_TagColor(editor.Tag);
    }
  }
  if (field == nullptr) Update_LookupHodnoty();
  Changed(chEditors);
}

void TDetailModel::ReadEditors() { RecordChanged(nullptr); }

void TDetailModel::WriteEditor(TDetailEditor& editor) {
  // Cleared before the field is set, so that a change reported back through the link refreshes
  // this editor instead of skipping it as modified. If the field refuses the text, the mark is put
  // back and the error passed on.
  editor.Modified = false;
  TField* field = DetailField(editor.Column);
  if (field == nullptr || editor.Kind == TEditorKind::Lookup) return;
  if (detail_->State() != dsEdit && detail_->State() != dsInsert) return;
  // String values keep their blanks here; numbers, which have another input kind, are trimmed
  // before conversion.
  const std::string text = editor.Input == TEditorInput::String ? editor.Text : Trim(editor.Text);
  if (text.empty()) {
    // Empty text is stored as null, not as an empty string.
    field->Clear();
  } else {
    try {
      field->SetText(text);
    } catch (...) {
      editor.Modified = true;
      throw;
    }
  }
}

// Takes each change of text from the view. The first one on a browsed record opens the edit; the
// text itself is written to the field later, except for spin editors.
void TDetailModel::Editor_Change(const std::string& column, const std::string& text) {
  TDetailEditor* e = Editor(column);
  if (e == nullptr || e->ReadOnly || e->Kind == TEditorKind::Lookup) return;
  // An unchanged text in an unmodified editor is just the view repeating what the model gave it,
  // and must not open an edit.
  if (e->Text == text && !e->Modified) return;
  e->Text = text;
  // Marked before the edit opens, so events raised by opening it do not replace the typed text
  // with the field's value.
  e->Modified = true;
  if (HasDetail() && detail_->Active() && detail_->State() == dsBrowse) {
    try {
      source_->Edit();
    } catch (const std::exception& err) {
      LogSession().Error(std::string("Editor_Change: ") + err.what());
      // If the record cannot be edited, the mark is dropped so that ReadEditors puts the stored
      // value back.
      e->Modified = false;
      ReadEditors();
      return;
    }
  }
  // A spin editor's value counts at once, as its arrows change the record.
  if (e->Kind == TEditorKind::Spin) {
    try {
      WriteEditor(*e);
    } catch (...) {
      // The editor stays modified and is written, or refused aloud, when the record is posted.
      LogFailure("Editor_Change: " + e->Column + " could not be written");
    }
  }
  Editor_UpdateColor(column);
}

void TDetailModel::Editor_SetChecked(const std::string& column, bool checked) {
  TDetailEditor* e = Editor(column);
  if (e == nullptr || e->ReadOnly || e->Kind != TEditorKind::Check || e->Checked == checked) return;
  TField* field = DetailField(column);
  if (field == nullptr) return;
  try {
    // A check box writes straight to its field without waiting for an exit, so the edit is opened
    // first and Checked follows once the field has taken the value.
    if (detail_->State() == dsBrowse) source_->Edit();
    field->SetAsBoolean(checked);
    e->Checked = checked;
  } catch (const std::exception& err) {
    LogSession().Error(std::string("Editor_SetChecked: ") + err.what());
  }
  Changed(chEditors);
}

void TDetailModel::Editor_Enter(const std::string& column) {
  Editor_UpdateColor(column);
  Update_Napoveda(column);
}

void TDetailModel::Editor_Exit(const std::string& column) {
  TDetailEditor* e = Editor(column);
  if (e == nullptr) return;
  // Only string edits are trimmed here, as WriteEditor trims the other inputs. "Jan " becomes
  // "Jan" and is marked modified, so the shortened text is the one written.
  if ((e->Kind == TEditorKind::Edit || e->Kind == TEditorKind::EditBtn) &&
      e->Input == TEditorInput::String && e->Text != Trim(e->Text)) {
    e->Text = Trim(e->Text);
    e->Modified = true;
  }
  if (e->Modified) {
    try {
      WriteEditor(*e);
    } catch (const std::exception& err) {
      // The text stays for the user to mend; the post reports it.
      LogSession().Debug(std::string("Editor_Exit: ") + err.what());
    }
  }
  Editor_UpdateColor(column);
  Update_Napoveda();
}

// Handles keys with Ctrl alone: Enter, Up and Down act as the editor's button and Delete clears
// the value. Returns true when the key was used up.
bool TDetailModel::Editor_KeyDown(const std::string& column, int32_t key, bool ctrl, bool shift,
                                  bool alt) {
  const TDetailEditor* e = Editor(column);
  if (e == nullptr || !ctrl || shift || alt) return false;
  if (e->Kind != TEditorKind::Edit && e->Kind != TEditorKind::EditBtn &&
      e->Kind != TEditorKind::Lookup)
    return false;
  if (key == vkReturn || key == vkUp || key == vkDown) {
    Editor_ButtonClick(column);
    return true;
  }
  if (key == vkDelete) {
    Editor_Clear(column);
    return true;
  }
  return false;
}

void TDetailModel::Editor_KeyUp(const std::string& column) { Editor_UpdateColor(column); }

char TDetailModel::Editor_KeyPress(const std::string& column, char key) {
  const TDetailEditor* e = Editor(column);
  if (e == nullptr) return key;
  switch (e->KeyFilter) {
    case TEditorKeyFilter::Date:
      return Editor_DateKeyPress(key);
    case TEditorKeyFilter::Time:
      return Editor_TimeKeyPress(key);
    default:
      return key;
  }
}

void TDetailModel::Editor_ButtonClick(const std::string& column) {
  TDetailEditor* e = Editor(column);
  if (e == nullptr || !HasDetail()) return;
  // Decides in Picker between the lookup picker and the date dialog.
  const bool lookup = Trim(FGridParams->GetSloupecParametr(column, "TYP")) == "4";
  // The highlighter rests while a picker or dialog is open, and comes back
  // however it ended.
  {
    const TScopeGuard rest([this, was = highlighter_] { highlighter_ = was; });
    highlighter_ = false;
    Picker(column, e, lookup);
  }
  Editor_UpdateColor(column);
  Changed(chEditors);
}

// The picker or the date dialog behind an editor's button.
void TDetailModel::Picker(const std::string& column, TDetailEditor* e, bool lookup) {
  try {
    if (e->Kind == TEditorKind::Lookup || e->Kind == TEditorKind::EditBtn) {
      // The picker opens only for a column marked as an editable lookup; its choice goes into the
      // dataset, so the shown texts are looked up again afterwards.
      if (lookup && (e->Tag & tagLookupEdit)) {
        host_->PickLookup(detail_, FGridParams, column);
        Update_LookupHodnoty();
      } else if (e->Kind == TEditorKind::EditBtn) {
        TField* field = DetailField(column);
        if (field != nullptr && field->DataType() == ftDate && !e->ReadOnly) {
          // Typed text is stored first so the dialog starts from it. Text that is no date throws
          // here, and the dialog does not open.
          if (e->Modified) WriteEditor(*e);
          // An empty field offers today's date with noDate set, so accepting it unchanged keeps
          // the field empty.
          TDateTime date = field->IsNull() ? Date() : field->AsDateTime();
          bool noDate = field->IsNull();
          if (host_->EditDate(e->Label, date, noDate)) {
            // The edit is opened after the dialog was accepted; cancelling it leaves a browsed
            // record untouched.
            if (detail_->State() != dsEdit && detail_->State() != dsInsert) source_->Edit();
            if (noDate) {
              field->Clear();
            } else {
              field->SetAsDateTime(date);
            }
          }
        }
      }
    }
  } catch (const std::exception& err) {
    LogSession().Error(std::string("Editor_ButtonClick: ") + err.what());
  }
}

// For a lookup the field emptied is the one with the key, and only if its tag allows editing;
// otherwise the target stays empty and no field is found. Other editors clear their own column.
void TDetailModel::Editor_Clear(const std::string& column) {
  TDetailEditor* e = Editor(column);
  if (e == nullptr) return;
  std::string target;
  if (e->Kind == TEditorKind::Lookup) {
    if (e->Tag & tagLookupEdit) target = e->HelpKeyword;
  } else {
    target = e->Column;
  }
  TField* field = DetailField(target);
  if (HasDetail() && field != nullptr) {
    try {
      if (detail_->State() != dsEdit && detail_->State() != dsInsert) source_->Edit();
      field->Clear();
      // Drops typed text that was not written yet, which the post would otherwise store over the
      // cleared value.
      e->Modified = false;
    } catch (...) {
      LogFailure("Editor_Clear: " + target + " could not be cleared");
    }
  } else if (e->Kind != TEditorKind::Lookup) {
    e->Text.clear();
  }
  Editor_UpdateColor(column);
  Update_LookupHodnoty();
}

// Loads a key-to-text table for each bound lookup column, so showing a record needs no query. The
// editors must be bound by now.
void TDetailModel::NacistLookupHodnoty() {
  lookups_.clear();
  if (!HasMetadata() || DMData == nullptr) return;
  for (const TDetailEditor& editor : editors_) {
    // A column bound to two controls is loaded once.
    if (editor.Kind != TEditorKind::Lookup || lookups_.count(editor.Column) != 0) continue;
    // The entry is made before the parameters are checked, so a lookup with incomplete metadata
    // has an empty cache and shows no text.
    TrvSortStringStringList& cache = lookups_[editor.Column];
    const std::string table =
        Trim(FGridParams->GetSloupecParametr(editor.Column, "LOOKUP_TABULKA"));
    const std::string key = Trim(FGridParams->GetSloupecParametr(editor.Column, "LOOKUP_KLIC"));
    const std::string text = Trim(FGridParams->GetSloupecParametr(editor.Column, "LOOKUP_POLOZKA"));
    if (table.empty() || key.empty() || text.empty()) continue;
    const int32_t count = DMData->Torvane_GetSortStringStringListFromSQL(
        "SELECT " + key + "," + text + " FROM " + table, key, text, cache);
    Log("NacistLookupHodnoty, Pocet " + editor.Column + " = " + std::to_string(count));
  }
}

// Looks up each text by the key in the HelpKeyword field: if that field holds 7, the cache entry
// "7" supplies the text. A null key or one not in the cache leaves the editor empty.
void TDetailModel::Update_LookupHodnoty() {
  for (TDetailEditor& editor : editors_) {
    if (editor.Kind != TEditorKind::Lookup) continue;
    editor.Text.clear();
    try {
      const auto cache = lookups_.find(editor.Column);
      const TField* source = DetailField(editor.HelpKeyword);
      if (cache != lookups_.end() && source != nullptr && !source->IsNull())
        editor.Text = cache->second.ValueOf(source->AsString());
    } catch (...) {
      // A key that cannot be read shows no text, as a key the cache lacks.
      editor.Text.clear();
    }
  }
  Changed(chEditors);
}

// Empties the caches but keeps their map entries; the next load drops those.
void TDetailModel::ClearLookupHodnoty() {
  for (auto& cache : lookups_) cache.second.Clear();
}

void TDetailModel::Form_FocusField() {
  // Focus goes to the pages first, so it has a place there even when no editor can take it.
  host_->FocusControl("pgZalozky");
  if (!HasMetadata()) return;
  std::string column;
  // A configured column counts only if it has a visible editor. The table's FocusField is tried
  // first, then FocusFieldDefault.
  const auto registered = [&](const std::string& name) {
    const TDetailEditor* e = name.empty() ? nullptr : Editor(name);
    return e != nullptr && e->Visible;
  };
  if (registered(FGridParams->FocusField)) {
    column = FGridParams->FocusField;
  } else if (registered(FGridParams->FocusFieldDefault)) {
    column = FGridParams->FocusFieldDefault;
  }
  if (!column.empty()) {
    if (host_->FocusControl(Editor(column)->Control)) {
      Log("FocusField: " + column);
    } else {
      Show_StatusHint(std::string());
    }
  }
  // Shows the chosen column's help, or the general one when no column was found.
  Update_Napoveda(column);
}

// Shows the message and then aborts, so it does not return to its caller. Used in the steps before
// a post, it keeps the record in edit, and Post reports failure without a second message.
void TDetailModel::RuleBroken(const std::string& instruction, const std::string& text) {
  host_->Chyba(instruction, text);
  Abort();
}

#pragma once
// The detail form's state and rules, without any window: one record of one
// application table edited through the detail dataset (a live table), while
// the owning list shows the same table in its in-memory list dataset.
//
// States follow the detail dataset: browse shows the navigation and record
// buttons, edit and insert show OK and Storno and refuse closing. Every
// posted row is copied into the list dataset, a deleted one removed there,
// and every change is posted (never sent) to the main window as message 1524
// with the table id and a code: 1 insert begun, 2 edit begun, 3 deleted,
// 4 posted, 5 cancelled. Nothing is posted for table id 0.
//
// Editors come from the column metadata (POLOZKA): each binder makes one
// TDetailEditor that the view shows (visibility, label, hint, prompt,
// colour, read-only, validity); the view hands typed text and keys back.
// An editor's flags are the bits of its tag: 1 required, 2 unique,
// 3 read-only, 4 lookup text, 5 current value invalid, 6 lookup may be
// picked and cleared; its colour follows the first set bit of 5, 3, 2, 1.
//
// Entity forms derive from TDetailModel and override the virtual steps
// (OnForm_Show binds their editors, OnDataSet_BeforePost checks their rules
// and stops a post with Abort after an error dialog).

#include "DBCommon.h"
#include "MessageBus.h"
#include "SysDateTime.h"
#include "UGridParams.h"
#include "UnsavedWork.h"
#include "rvSortList.h"
#include "rvWinUtil.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TDataSet;
class TDataSource;
class TField;

constexpr uint32_t WM_DETAIL_CHANGE = 1524;

// The application's hint handler: what the window under the mouse wants the
// status bar to say. A detail form takes it over while it is shown.
using THintHandler = std::function<void(const std::string& hint)>;
THintHandler& Application_OnHint();
// Passes a hint to whatever handler is installed.
void Application_ShowHint(const std::string& hint);

// What the model needs from the application and its windows; each has a
// neutral default, so a test overrides only what it looks at.
class TDetailHost {
 public:
  virtual ~TDetailHost() = default;
  virtual std::string LanguageText();
  // Yes/No question: true for Yes.
  virtual bool Dotaz(const std::string& /*instruction*/, const std::string& /*text*/,
                     int32_t /*helpContext*/ = 0) {
    return false;
  }
  virtual void Informace(const std::string& /*instruction*/, const std::string& /*text*/,
                         int32_t /*helpContext*/ = 0) {}
  virtual void Chyba(const std::string& /*instruction*/, const std::string& /*text*/) {}
  // The record picker writing the picked key into the record (set mode).
  virtual bool PickLookup(TDataSet* /*source*/, TGridParams* /*params*/,
                          const std::string& /*item*/) {
    return false;
  }
  // The record picker answering the picked row's keyField (get mode); "" for none.
  virtual std::string GetLookup(TDataSet* /*source*/, TGridParams* /*params*/,
                                const std::string& /*item*/, const std::string& /*keyField*/) {
    return std::string();
  }
  // The date dialog: true on OK, then noDate or date.
  virtual bool EditDate(const std::string& /*what*/, TDateTime& /*date*/, bool& /*noDate*/) {
    return false;
  }
  virtual void ProcessMessages() {}
  virtual void Sleep(uint32_t /*ms*/) {}
  virtual void ShowHelp(int32_t /*helpContext*/) {}
  // Puts the focus on the editor's control; false when it cannot take it.
  virtual bool FocusControl(const std::string& /*control*/) { return true; }
  virtual bool FormVisible() { return false; }
  // The language the form translator shows (1 Czech, 2 Slovak, 3 Polish).
  virtual int32_t DictionaryLanguage();
  virtual bool InternetConnected() { return false; }
  // The tab colour of the pager's colour style; clDetailNone without one.
  virtual TColor PagerTabColor();
};

enum class TEditorKind { Edit, EditBtn, Spin, Check, Lookup };
enum class TEditorInput { String, Numeric, Decimal };
enum class TEditorValidator { None, Text, Number, Date, Time };
enum class TEditorKeyFilter { None, Date, Time };
enum class TSpinKind { Whole, Decimal, Date, Time };

constexpr uint32_t tagRequired = 1u << 0;
constexpr uint32_t tagUnique = 1u << 1;
constexpr uint32_t tagReadOnly = 1u << 2;
constexpr uint32_t tagLookup = 1u << 3;
constexpr uint32_t tagInvalid = 1u << 4;
constexpr uint32_t tagLookupEdit = 1u << 5;

// Colours of the editors (0x00BBGGRR).
constexpr TColor RGBColor(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(r) | static_cast<TColor>(g) << 8 | static_cast<TColor>(b) << 16;
}
constexpr TColor clEditorRequired = RGBColor(255, 255, 213);
constexpr TColor clEditorReadOnly = RGBColor(231, 231, 247);
constexpr TColor clEditorInvalid = RGBColor(255, 170, 170);
// The system window colour.
constexpr TColor clEditorWindow = 0x80000000u | 5;
constexpr TColor clQuickHelp = RGBColor(255, 255, 213);
// No colour: the view keeps what its style gives.
constexpr TColor clDetailNone = 0x1FFFFFFF;

// The form's colours: the pager's tab colour on the form, the pager's
// background, the splitter and the action panel, that panel flat (no
// gradient) with a caption 22 high; the quick help light yellow, black text.
struct TDetailColors {
  TColor Form = clDetailNone;
  TColor Pager = clDetailNone;
  TColor Splitter = clDetailNone;
  TColor Panel = clDetailNone;
  TColor PanelGradient = clDetailNone;
  int32_t PanelCaptionHeight = 22;
  TColor Help = clQuickHelp;
  TColor HelpText = RGBColor(0, 0, 0);
};

struct TDetailEditor {
  std::string Column;
  std::string Control;
  TEditorKind Kind = TEditorKind::Edit;
  bool Visible = true;
  bool ReadOnly = false;
  std::string Label;
  std::string Hint;
  std::string Prompt;
  uint32_t Tag = 0;
  TColor Color = clEditorWindow;
  TEditorInput Input = TEditorInput::String;
  TEditorValidator Validator = TEditorValidator::None;
  TEditorKeyFilter KeyFilter = TEditorKeyFilter::None;
  bool ErrorDisplay = false;
  bool Error = false;
  // The lookup editor's LOOKUP_ZDROJ_KLIC.
  std::string HelpKeyword;
  TFieldType FieldType = ftUnknown;
  // What the editor shows; Modified while typed text waits to be written.
  std::string Text;
  bool Modified = false;
  bool Checked = false;
  TSpinKind Spin = TSpinKind::Whole;
  bool HasMin = false, HasMax = false;
  double Min = 0, Max = 0;
};

// What a whole-number spin editor offers: its range, and the value just below
// it that stands for an empty field and shows blank. The range gives up its
// lowest value when it starts at the type's lowest, so no empty field ever
// shows a number.
struct TSpinRange {
  int32_t Min = 0, Max = 0, Null = -1;
};
TSpinRange Editor_SpinRange(const TDetailEditor& editor);
// The spin's value of an editor text (Null for an empty or unreadable one)
// and the editor text of a spin's value ("" for Null).
int32_t Editor_SpinValue(const TSpinRange& range, const std::string& text);
std::string Editor_SpinText(const TSpinRange& range, int32_t value);

// The validators and key filters, as the editors use them.
bool Editor_TextValid(const std::string& text);
// hasPrompt: the editor asks for a value, so an empty text is invalid.
// Float and currency columns are judged as decimal numbers.
bool Editor_NumberValid(TFieldType type, const std::string& text, bool hasPrompt);
bool Editor_DateValid(const std::string& text, bool hasPrompt);
bool Editor_TimeValid(const std::string& text, bool hasPrompt);
// The character that reaches the editor; 0 drops it.
char Editor_DateKeyPress(char key);
char Editor_TimeKeyPress(char key);
// The colour of a tag: the first set bit of 5, 3, 2, 1, else the window colour.
TColor Editor_TagColor(uint32_t tag);
// Cuts the hint before its last " (" and appends " (" + shortcut + ")".
std::string AddShortcutToHint(const std::string& hint, const std::string& shortcut);

// Key codes the form understands (the platform's virtual keys).
constexpr int32_t vkReturn = 13, vkEscape = 27, vkPrior = 33, vkNext = 34, vkUp = 38, vkDown = 40,
                  vkDelete = 46, vkS = 83, vkF4 = 115;
enum class TDetailKeyAction { None, Close, First, Prior, Next, Last, Save };

// A button of the form as the view shows it.
struct TDetailButton {
  std::string Caption;
  std::string Hint;
  bool Visible = true;
  bool Enabled = true;
  // In the application's 16-pixel image list; -1 none.
  int32_t Image = -1;
};

class TDetailModel {
 public:
  enum TChange {
    chState = 1,
    chCaption = 2,
    chEditors = 4,
    chHelp = 8,
    chButtons = 16,
    chStatus = 32,
    chExtra = 64
  };

  explicit TDetailModel(TDetailHost* host = nullptr);
  virtual ~TDetailModel();
  TDetailModel(const TDetailModel&) = delete;
  TDetailModel& operator=(const TDetailModel&) = delete;

  std::function<void(int changes)> OnChanged;
  std::function<void(TDetailModel& sender)> OnCloseRequest;

  // Receives message 1524; 0 = none.
  THandle FMsgHandleMain = 0;
  bool FKopie = false;
  TDataSetState FPostState = dsInactive;
  int32_t FKeyValue = 0;
  bool FUpdating = true;
  int32_t HelpContext = 0;
  // Docked into another window (the parameters page): Esc does not close.
  bool Docked = false;

  // ---- life ----
  void Form_Init(TDataSet* seznam, TDataSet* detail, TGridParams* params);
  // FormShow: OnForm_Show, NacistLookupHodnoty, Form_FocusField, Form_Refresh.
  void FormShow();
  // FormCloseQuery; shows the refusal.
  bool FormCloseQuery();
  // The program is ending while the form holds a record in edit or insert:
  // the record is settled instead of the close being refused. The close gets
  // the form named for the log and the question about the record, asks it or
  // not, and answers whether to save; the record is then posted, else (or
  // when the post is refused, which the close hears of) cancelled. False
  // when no record was in edit.
  bool Form_KonecAplikace(const std::string& formular, TNeulozenaPrace& ukonceni);
  void FormClose();
  bool Showing() const { return showing_; }
  void DoCloseRequest();

  bool HasDetail() const;
  bool HasList() const;
  bool HasMetadata() const { return FGridParams != nullptr; }
  TDataSet* DetailDataSet() const { return detail_; }
  TDataSet* ListDataSet() const { return seznam_; }
  TGridParams* GridParams() const { return FGridParams; }
  TDataSetState DetailState() const;

  // ---- virtual steps ----
  virtual void OnForm_Show();
  virtual void Form_Refresh();
  virtual void OnDataSet_AfterScroll();
  virtual void OnDataSet_BeforePost() {}
  virtual void OnDataSet_AfterPost();
  virtual void OnDataSet_AfterCancel();
  virtual void OnDataSet_BeforeInsert() {}
  virtual void OnDataSet_BeforeEdit() {}
  virtual void OnDataSet_BeforeDelete() {}
  virtual void OnDataSet_AfterInsert();
  virtual void OnDataSet_AfterEdit();
  virtual void OnDataSet_AfterDelete();
  virtual void OnDataSet_StateChange() {}
  // The record as the user knows it, in the close's question and log: the caption.
  virtual std::string NazevZaznamu() const { return caption_; }
  virtual bool Test_Zaznam_Novy() { return true; }
  virtual bool Test_Zaznam_Kopie() { return true; }
  virtual bool Test_Zaznam_Opravit() { return true; }
  virtual bool Test_Zaznam_Smazat() { return true; }
  virtual void OnAkce_Zaznam_Novy() {}
  virtual void OnAkce_Zaznam_Kopie() {}
  virtual void OnAkce_Zaznam_Opravit() {}
  virtual void OnAkce_Zaznam_Smazat() {}

  // ---- record commands and buttons ----
  void Akce_Zaznam_Novy();
  void Akce_Zaznam_Kopie();
  void Akce_Zaznam_Opravit();
  void Akce_Zaznam_Smazat();
  // btnOK: the editors' pending texts are written, then the record posted.
  // False when the post was refused (the record stays in edit).
  bool Post();
  void Cancel();
  void First();
  void Prior();
  void Next();
  void Last();
  void Post_Message(int32_t code);

  // ---- presentation ----
  void Update_Caption();
  void Update_Akce();
  void Update_Napoveda(const std::string& column = std::string());
  void App_OnHint(const std::string& hint);
  void Show_StatusHint(const std::string& text);
  const std::string& Caption() const { return caption_; }
  const std::string& HelpHtml() const { return helpHtml_; }
  const std::string& StatusText() const { return statusText_; }
  bool StatusBarVisible() const { return HasList(); }
  // btnHelp moves down by this much without a list.
  int32_t HelpButtonShift() const { return HasList() ? 0 : 35; }
  // btnOK, btnStorno, btnFirst, btnPrior, btnNext, btnLast, btnNovy,
  // btnKopie, btnOpravit, btnSmazat, btnHelp, btnZavrit.
  const TDetailButton& Button(const std::string& name) const;
  const std::map<std::string, TDetailButton>& Buttons() const { return buttons_; }
  // Update_Colors: the colours from the pager's style, run by Form_Refresh
  // and when the application's colours change.
  void Update_Colors();
  const TDetailColors& Colors() const { return colors_; }
  // The focus highlighter: on while the form is shown, off while a picker or
  // dialog of an editor's button is open.
  bool FocusHighlighter() const { return highlighter_; }
  TDetailKeyAction FormKeyDown(int32_t key, bool ctrl, bool shift, bool alt);
  // Runs what FormKeyDown decided; Save waits for the editor's exit first.
  void RunKeyAction(TDetailKeyAction action);
  void btnHelpClick();

  // ---- editors ----
  void Set_EditPolozka(const std::string& column, const std::string& control);
  void Set_EditBtnPolozka(const std::string& column, const std::string& control);
  void Set_SpinEditPolozka(const std::string& column, const std::string& control);
  void Set_CheckBoxPolozka(const std::string& column, const std::string& control);
  void Set_LookupPolozka(const std::string& column, const std::string& control);
  void Set_GroupBoxPolozka(const std::string& column, const std::string& box);
  // A control the form hides or shows itself (not bound to a column).
  void SetControlVisible(const std::string& control, bool visible);
  bool ControlVisible(const std::string& control) const;
  const std::map<std::string, bool>& ControlVisibility() const { return controls_; }
  // The captions of the three pages.
  const std::string& PageCaption(int32_t page) const { return pages_.at(page - 1); }
  void SetPageCaptions(const std::array<std::string, 3>& captions);
  struct TGroupBox {
    std::string Caption, Hint;
  };
  const std::map<std::string, TGroupBox>& GroupBoxes() const { return groupBoxes_; }
  void SetGroupBoxCaption(const std::string& box, const std::string& caption) {
    groupBoxes_[box].Caption = caption;
  }

  const std::vector<TDetailEditor>& Editors() const { return editors_; }
  TDetailEditor* Editor(const std::string& column);
  const TDetailEditor* EditorOfControl(const std::string& control) const;
  // The user typed into the editor: the record goes into edit, the text waits.
  void Editor_Change(const std::string& column, const std::string& text);
  void Editor_SetChecked(const std::string& column, bool checked);
  void Editor_Enter(const std::string& column);
  void Editor_Exit(const std::string& column);
  // Ctrl alone: Enter, Up, Down open the picker, Delete clears. True when used.
  bool Editor_KeyDown(const std::string& column, int32_t key, bool ctrl, bool shift, bool alt);
  void Editor_KeyUp(const std::string& column);
  char Editor_KeyPress(const std::string& column, char key);
  void Editor_UpdateColor(const std::string& column);
  void Editor_ButtonClick(const std::string& column);
  void Editor_Clear(const std::string& column);
  void NacistLookupHodnoty();
  void Update_LookupHodnoty();
  void ClearLookupHodnoty();
  void Form_FocusField();
  // The label of a column as the editors show it (its field's display label).
  std::string ColumnLabel(const std::string& column) const;

  // The column's POLOZKA value in the current language, then the plain one.
  std::string PolozkaText(const std::string& column, const std::string& name) const;
  // The TABULKA value in the current language, then the plain one, then the default.
  std::string TabulkaText(const std::string& name, const std::string& fallback) const;
  TDetailHost& Host() { return *host_; }

 protected:
  void Changed(int changes);
  // Writes pending editor texts into the record; false (after an error
  // dialog) when one cannot be written.
  bool UpdateRecord();
  // The editor texts follow the record.
  void ReadEditors();
  TField* DetailField(const std::string& column) const;
  // The entity forms' error dialog for a broken rule, then Abort.
  [[noreturn]] void RuleBroken(const std::string& instruction, const std::string& text);
  void Log(const std::string& text) const;
  // Inside a catch that goes on: logs what failed with the exception's message.
  void LogFailure(const std::string& what) const noexcept;

  TGridParams* FGridParams = nullptr;

 private:
  class TLink;
  friend class TLink;
  void HookDataSet();
  void UnhookDataSet();
  void DataSet_OnStateChange();
  void DataSet_BeforePost();
  // Refuses the post when a unique column's value is another row's already.
  void Test_Jedinecnost();
  void DataSet_AfterPost();
  void DataSet_AfterCancel();
  void DataSet_BeforeDelete();
  void DataSet_AfterDelete();
  void DataSet_AfterScroll();
  void MirrorPost();
  void MirrorDelete();
  void UpdateButtons();
  TDetailEditor& Bind(const std::string& column, const std::string& control, TEditorKind kind);
  bool Validate(const TDetailEditor& editor) const;
  void Picker(const std::string& column, TDetailEditor* e, bool lookup);
  void RecordChanged(TField* field);
  void WriteEditor(TDetailEditor& editor);
  void ListMove(int how);

  TDetailHost* host_;
  TDetailHost defaultHost_;
  TDataSet* seznam_ = nullptr;
  TDataSet* detail_ = nullptr;
  std::unique_ptr<TDataSource> source_;
  std::unique_ptr<TLink> link_;
  bool showing_ = false;
  bool highlighter_ = false;
  TDetailColors colors_;
  bool hooked_ = false;
  bool hintSaved_ = false;
  THintHandler FOldOnHint;
  // The handlers the dataset had before the form hooked it.
  struct TSavedEvents;
  std::unique_ptr<TSavedEvents> saved_;
  std::string caption_, helpHtml_, statusText_;
  std::map<std::string, TDetailButton> buttons_;
  std::map<std::string, bool> controls_;
  std::array<std::string, 3> pages_;
  std::map<std::string, TGroupBox> groupBoxes_;
  std::vector<TDetailEditor> editors_;
  // FLookupHodnoty: lookup column -> key -> text.
  std::map<std::string, TrvSortStringStringList> lookups_;
  int32_t readingEditors_ = 0;
};

#pragma once
// The detail form: the modal window (or, for the parameters, a docked page)
// that shows a TDetailModel: the pager with the entity's editors, the quick
// help, the command buttons on the right and the status bar. It builds the
// editors the entity form lays out, shows what the model says of each
// (visibility, label, hint, prompt, colour, text) and hands every typed
// text, key and click back to the model. The form previews all keys.

#include "UDetailModel.h"
#include "USeznamModel.h"
#include "rvMergeForm.h"
#include "rvModal.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <string>

class QCheckBox;
class TFocusFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QToolButton;
class QWidget;

class TFDetail : public TMergeForm,
                 public TSeznamDetail,
                 public TKonecAplikace,
                 protected TDetailHost {
  Q_OBJECT
 public:
  explicit TFDetail(QWidget* parent = nullptr);
  ~TFDetail() override;

  TDetailModel& Model() { return *model_; }

  // Binds the form to the list's datasets and metadata (no list: nullptr)
  // and the window that receives message 1524.
  void Form_Init(TDataSet* seznam, TDataSet* detail, TGridParams* params, THandle mainWindow);
  // The settings window's steps for the docked form.
  void OnForm_Show();
  void Form_FocusField();
  void Form_Refresh() override;

  // The program is ending: a record in edit is saved or discarded as ulozit
  // says, and the window, when it is one of its own, closes.
  void KonecAplikace(TNeulozenaPrace& ukonceni) override;

  // ---- TSeznamDetail ----
  bool IsShowing() const override;
  void Zaznam_Detail() override;
  void Zaznam_Novy() override;
  void Zaznam_Kopie() override;
  void Zaznam_Opravit() override;
  void Seznam_Init(TDataSet* seznam, TDataSet* detail, TGridParams* params,
                   THandle mainWindow) override {
    Form_Init(seznam, detail, params, mainWindow);
  }

  // Components, named as the rest of the system knows them.
  QGroupBox* pnlAkce;
  QPushButton *btnOK, *btnStorno, *btnFirst, *btnPrior, *btnNext, *btnLast;
  QPushButton *btnNovy, *btnKopie, *btnOpravit, *btnSmazat, *btnHelp, *btnZavrit;
  QTabWidget* pgZalozky;
  QWidget *pgZalozka1, *pgZalozka2, *pgZalozka3;
  QWidget* pnlHelp;
  QLabel* lblHelp;
  QStatusBar* sbarNapoveda;

 protected:
  // The entity form gives its model (with this form as its host).
  void SetModel(std::unique_ptr<TDetailModel> model);
  TDetailHost* AsHost() { return this; }
  // Editors the entity forms lay out: a label in column 2*col, the control
  // in 2*col+1 (a check box takes both).
  QLineEdit* AddEdit(QGridLayout* grid, int row, int col, const char* control);
  QLineEdit* AddEditBtn(QGridLayout* grid, int row, int col, const char* control);
  QLineEdit* AddLookup(QGridLayout* grid, int row, int col, const char* control);
  QSpinBox* AddSpin(QGridLayout* grid, int row, int col, const char* control);
  QCheckBox* AddCheck(QGridLayout* grid, int row, int col, const char* control);
  static QGridLayout* Grid(QWidget* parent);
  // A form's editors as a table: what each is, where, and its control.
  struct TEditorPlace {
    TEditorKind Kind;
    int Row, Col;
    const char* Control;
  };
  void AddEditors(QGridLayout* grid, std::initializer_list<TEditorPlace> places);
  // A page of one grid of editors at the top, the free space below it.
  static QGridLayout* TopGrid(QWidget* page);
  // Re-shows everything the model holds; the entity forms add their extras.
  virtual void ShowModel(int changes);

  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  // ---- TDetailHost ----
  bool Dotaz(const std::string& instruction, const std::string& text, int32_t helpContext) override;
  void Informace(const std::string& instruction, const std::string& text,
                 int32_t helpContext) override;
  void Chyba(const std::string& instruction, const std::string& text) override;
  bool PickLookup(TDataSet* source, TGridParams* params, const std::string& item) override;
  std::string GetLookup(TDataSet* source, TGridParams* params, const std::string& item,
                        const std::string& keyField) override;
  bool EditDate(const std::string& what, TDateTime& date, bool& noDate) override;
  void ProcessMessages() override;
  void Sleep(uint32_t ms) override;
  void ShowHelp(int32_t helpContext) override;
  bool FocusControl(const std::string& control) override;
  bool FormVisible() override { return isVisible(); }
  int32_t DictionaryLanguage() override;
  bool InternetConnected() override;
  TColor PagerTabColor() override;

 private:
  struct TViewEditor {
    QLabel* label = nullptr;
    QWidget* box = nullptr;
    QLineEdit* line = nullptr;
    QToolButton* button = nullptr;
    QSpinBox* spin = nullptr;
    QCheckBox* check = nullptr;
  };
  TViewEditor& Register(const char* control, QLabel* label, QWidget* box);
  void ShowEditors();
  void ShowButtons();
  void ShowColors();
  void PlaceHelp();
  void ShowFocus(QObject* editor, bool in);
  bool KeyPreview(QKeyEvent* event);
  bool EditorKey(const std::string& control, QKeyEvent* event);
  std::string ColumnOf(const std::string& control) const;
  // The editor's text to the model; a character Windows-1250 cannot store
  // is taken out of the editor, with a message, and the rest kept.
  void EditorTextChanged(const std::string& control, QLineEdit* line);
  bool AllowClose();

  std::unique_ptr<TDetailModel> model_;
  std::map<std::string, TViewEditor> editors_;
  std::map<QObject*, std::string> controlOf_;
  TFocusFrame* focusFrame_ = nullptr;
  // Holds btnHelp and btnZavrit at fixed places, so btnHelp can drop.
  QWidget* helpBox_ = nullptr;
  bool updating_ = false;
  bool filtering_ = false;
};

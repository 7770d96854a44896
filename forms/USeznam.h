#pragma once
// The list form: the view of TSeznamModel. It shows the model's caption,
// notice line, tool bars, grid with its filter bar, search panel and the side
// panel of HTML help, and forwards every act of the user to the model. It is
// merged into a page of the main window or of the settings window.

#include "USeznamExport.h"
#include "USeznamModel.h"
#include "rvMergeForm.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPrinter;
class QPushButton;
class QSplitter;
class QTextBrowser;
class QToolBar;
class QToolButton;
class TDBGrid;

class TFSeznam : public TMergeForm, private TSeznamHost {
  Q_OBJECT
 public:
  explicit TFSeznam(QWidget* parent = nullptr);
  ~TFSeznam() override;

  TSeznamModel& Model() { return *model_; }

  // ---- TMergeForm ----
  void Form_Activate() override;
  void Form_Deactivate() override;
  void Form_Refresh() override;
  virtual void Form_Init(const std::string& table, TSeznamDetail* detail, THandle mainWindow);
  virtual void Update_Colors();
  virtual void Update_Caption();
  void ZmenaLokalizace();
  void GridObnovit();

  // Callbacks of the hosting window; an empty one is skipped.
  std::function<void(const std::string& title, const std::string& text)> On_DialogMessage;
  std::function<void(const std::string& title, const std::string& text, int location, int marginX,
                     int marginY, int offsetX, int offsetY, int minSeconds, int maxSeconds)>
      On_SmartMessage;
  std::function<void(const std::string& text)> On_StatusText;
  void Post_Message(uint32_t message, intptr_t wParam, intptr_t lParam);
  void Show_SmartMessage(const std::string& title, const std::string& text);
  void Show_StatusText(const std::string& text);
  void Show_TopInfo(const std::string& html);

  // The list printed: the shown rows and columns as a table.
  void PrintTo(QPrinter& printer);
  // Asks, then shows the print preview.
  void GridTisk();
  // The column chooser, then a reload with only the chosen columns.
  void GridSloupce();
  void GridHledat();
  void GridFiltrNastavit();
  void GridSetridit();
  // The side panel: its width and the toggle.
  void btnPanelRightClick(bool down);
  int PanelRightWidth() const;
  bool PanelRightDown() const;

  // Components, named as the rest of the system knows them.
  QWidget* pnlSeznam;
  QLabel* lblCaption;
  QLabel* lblTopInfo;
  QLabel* lblZrusitFiltr;
  QToolBar* tbarZaznam;
  QToolBar* tbarGrid;
  QToolBar* tbarPrikazy;
  QToolBar* tbarNapoveda;
  TDBGrid* grdSeznam;
  QWidget* pnlHledat;
  QLabel* lblHledat;
  QLineEdit* edtHledat;
  QPushButton* btnHledatPrvni;
  QPushButton* btnHledatDalsi;
  QPushButton* btnHledatZavrit;
  QSplitter* splPanelRight;
  QWidget* pnlRight;
  QTextBrowser* pnlHelp;
  QToolButton* btnPanelRight;
  QMenu* mnuSeznam;
  QMenu* mnuFiltr;
  QMenu* mnuExport;
  std::map<std::string, QAction*> Actions;

 protected:
  void WndMessage(const TMessage& message) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Lets the derived lists add their own buttons to tbarPrikazy.
  QAction* AddAction(const std::string& name, const std::string& caption, const std::string& hint,
                     std::function<void()> run);

 private:
  // ---- TSeznamHost ----
  std::string LanguageText() override;
  bool Dotaz(const std::string& title, const std::string& text) override;
  void Informace(const std::string& title, const std::string& text) override;
  void StatusText(const std::string& text) override;
  std::string HelpFile(const std::string& table) override;
  bool OpenFile(const std::string& fileName) override;
  void ProcessMessages() override;

  void ModelChanged(int changes);
  void BuildMenus();
  void UpdateActions();
  bool GridKey(int key, Qt::KeyboardModifiers modifiers);
  void On_AfterMerge();
  void SetPanelRightWidth(int width);
  QString Html(const std::string& ansiHtml) const;

  TSeznamGridExporter exporter_;
  std::unique_ptr<TSeznamModel> model_;
  THandle FMsgHandleMain = 0;
  bool panelRightDown_ = true;
  int panelRightWidth_ = 250;
};

/*
 * Builds the list window and ties its widgets to a TSeznamModel, which holds the rows, the filter,
 * the search and the captions. Actions, keys and clicks call the model; it answers through
 * OnChanged, and ModelChanged refreshes the parts named by the change bits. The host methods give
 * the model questions, messages and files through DMApp, with a fallback when DMApp is null. The
 * constructor registers the actions before it gives them texts, and Form_Init repeats the texts
 * and menus once the table is loaded. The width of the help pane is shared by the splitter, its
 * button and the model's RPW.
 */
#include "USeznam.h"

#include "ADBTable.h"
#include "AnsiText.h"
#include "Files.h"
#include "Logger.h"
#include "SysConvert.h"
#include "UDBSloupce.h"
#include "UDMApp.h"
#include "rvAppInfo.h"
#include "rvApplication.h"
#include "rvCzech.h"
#include "rvDBGrid.h"
#include "rvModal.h"
#include "rvQtText.h"
#include "rvTisk.h"
#include "rvWinForms.h"

#include <QAction>
#include <QBoxLayout>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

namespace {

// The texts of the actions: caption, hint and the key shown in the hint.
struct TActionText {
  const char* name;
  const char* caption;
  const char* hint;
  // For display only. The presses themselves are matched in GridKey and in eventFilter, so a
  // changed shortcut has to be changed there as well.
  const char* key;
};
// ZmenaLokalizace walks this table and looks each name up in Actions, so a new row also needs its
// AddAction call in the constructor; without one there is no action to put the texts on.
const TActionText kActions[] = {
    {"acDetail", "Detail záznamu", "Zobrazit detail záznamu", "Enter"},
    {"acNovy", "Nový záznam", "Přidat nový záznam", "Insert"},
    {"acKopie", "Kopie záznamu", "Přidat kopii záznamu", "Shift+Insert"},
    {"acOpravit", "Opravit záznam", "Opravit záznam", "Shift+Enter"},
    {"acSmazat", "Smazat záznam", "Smazat záznam", "Delete"},
    {"acSloupce", "Výběr sloupců", "Vybrat sloupce pro zobrazení", ""},
    {"acSetridit", "Setřídit záznamy", "Setřídit záznamy podle aktuálního sloupce", "Ctrl+Enter"},
    {"acHledat", "Hledat záznam", "Hledat záznam podle zadané hodnoty", "Ctrl+E"},
    {"acFiltrZrusit", "Zrušit filtr", "Zrušit aktuální filtrování záznamů", ""},
    {"acFiltrNastavit", "Nastavit filtr", "Nastavit filtrování záznamů", "Ctrl+F"},
    {"acObnovit", "Obnovit záznamy", "Provést nové načtení seznamu záznamů", ""},
    {"acFiltrZaklad", "Základní filtr", "Nastavit základní filtrování záznamů", ""},
    {"acExport", "Export záznamů", "Exportovat zobrazený seznam záznamů do souboru", ""},
    {"acTisk", "Tisk záznamů", "Vytisknout seznam záznamů", ""},
    {"acNapoveda", "Nápověda", "Zobrazit nápovědu pro tuto část aplikace", "F1"},
};
const TActionText kExports[] = {
    {"acExportDialog", "Průvodce exportem", "Exportovat záznamy pomocí průvodce exportem", ""},
    {"acExportCSV", "Export do CSV", "Exportovat zobrazený seznam záznamů do CSV souboru", ""},
    {"acExportTXT", "Export do TXT", "Exportovat zobrazený seznam záznamů do TXT souboru", ""},
    {"acExportHTM", "Export do HTML", "Exportovat zobrazený seznam záznamů do HTML souboru", ""},
    {"acExportXLS", "Export do XLS", "Exportovat zobrazený seznam záznamů do XLS souboru", ""},
    {"acExportRTF", "Export do RTF", "Exportovat zobrazený seznam záznamů do RTF souboru", ""},
    {"acExportSTB", "Export do STB", "Exportovat všechny záznamy do STB souboru", ""},
};
const char* const kRecordActions[] = {"acDetail", "acNovy", "acKopie", "acOpravit", "acSmazat"};

// The TABULKA texts of the record actions.
const char* TabulkaKey(const std::string& action) {
  if (action == "acDetail") return "NAZEV_DETAIL";
  if (action == "acNovy") return "NAZEV_NOVY";
  if (action == "acKopie") return "NAZEV_KOPIE";
  if (action == "acOpravit") return "NAZEV_OPRAVIT";
  if (action == "acSmazat") return "NAZEV_SMAZAT";
  return nullptr;
}

// The tool-bar dock: tool bars side by side, wrapping onto another line when
// the list is narrower than all of them, and leaving no gap for a hidden one.
class TFlowLayout : public QLayout {
 public:
  explicit TFlowLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(2, 0, 2, 0); }
  // A QLayout subclass has to delete its own items. This frees the layout items, not the tool
  // bars, which belong to their parent widget.
  ~TFlowLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override {
    // Qt walks a layout until it gets null, so an index past the end must give null and not fail.
    return index >= 0 && index < count() ? items_[index] : nullptr;
  }
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[index];
    items_.erase(items_.begin() + index);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // Measures with the same walk that places the bars, so the height reported for a width is the
  // height the bars then take.
  int heightForWidth(int width) const override { return Arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
  }
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override {
    QSize size;
    // The widest single item decides, not the sum, so the window may be made narrower than all the
    // bars together and they wrap. The added 4 covers the left and right margins of 2.
    for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    return size + QSize(4, 0);
  }

 private:
  int Arrange(const QRect& rect, bool place) const {
    // Places the items from left to right and returns the height used. For a width of 300 and bars
    // 120, 120 and 100 wide, each 24 high, the first starts at 2 and the second at 126. The third
    // would run from 250 to 350, past the limit of 297, so it moves to y = 26 and the result is
    // 50.
    int x = rect.x() + 2, y = rect.y(), line = 0;
    for (QLayoutItem* item : items_) {
      // isHidden tells of an explicit hide. isVisible would be false for all the bars until the
      // window is shown, and the first measurement would come out as zero.
      if (item->widget() != nullptr && item->widget()->isHidden()) continue;
      const QSize hint = item->sizeHint();
      // The height of the line is still 0 at its first item, so a bar that is too wide stays there
      // instead of wrapping again and leaving an empty line above it.
      if (x + hint.width() > rect.right() - 2 && line > 0) {
        x = rect.x() + 2;
        y += line + 2;
        line = 0;
      }
      // A bar wider than the whole line gets the line: its buttons that do
      // not fit go under its extension button instead of being cut.
      int width = hint.width();
      const int room = rect.right() - 1 - x;
      // Only the first bar of a line can be wider than the room, as a later one has already
      // wrapped. With a width of 100 the room is 96, so a bar of 150 gets 96, or its minimum width
      // if that is larger.
      if (width > room) width = std::max(item->minimumSize().width(), room);
      if (place) item->setGeometry(QRect(QPoint(x, y), QSize(width, hint.height())));
      x += width + 4;
      line = std::max(line, hint.height());
    }
    return y + line - rect.y();
  }
  std::vector<QLayoutItem*> items_;
};

// Returns the bar and hands its label back through the reference. The object name is how
// Update_Colors finds the bars, and the background must be filled for their palette to show. The
// label stretches, so a widget added later, such as the help button, sits at the right edge.
QWidget* CaptionBar(QLabel*& label, QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setObjectName("captionBar");
  bar->setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(6, 3, 6, 3);
  label = new QLabel(bar);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  layout->addWidget(label, 1);
  bar->setMinimumHeight(24);
  return bar;
}

}  // namespace

TFSeznam::TFSeznam(QWidget* parent) : TMergeForm(parent) {
  setObjectName("FSeznam");
  model_ = std::make_unique<TSeznamModel>(static_cast<TSeznamHost*>(this));
  model_->Exporter = &exporter_;
  model_->OnChanged = [this](int changes) { ModelChanged(changes); };
  // Rows another form changed: a list in sight reloads once the change is
  // done; a hidden one when it is next refreshed or shown.
  model_->On_Zastaraly = [this] {
    if (isVisible())
      QTimer::singleShot(0, this, [this] {
        // Visibility is checked again because the list may be hidden before the timer fires. With
        // the form as its context, the timer is dropped if the form is destroyed first.
        if (isVisible()) model_->ObnovitZastaraly();
      });
  };

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  splPanelRight = new QSplitter(Qt::Horizontal, this);
  outer->addWidget(splPanelRight);

  pnlSeznam = new QWidget(splPanelRight);
  auto* list = new QVBoxLayout(pnlSeznam);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(0);
  QWidget* caption = CaptionBar(lblCaption, pnlSeznam);
  btnPanelRight = new QToolButton(caption);
  btnPanelRight->setCheckable(true);
  // Set before the toggled signal is connected further down, so it does not yet run
  // btnPanelRightClick.
  btnPanelRight->setChecked(true);
  btnPanelRight->setText(QUtf8("Nápověda"));
  btnPanelRight->setAutoRaise(true);
  caption->layout()->addWidget(btnPanelRight);
  list->addWidget(caption);

  lblTopInfo = new QLabel(pnlSeznam);
  lblTopInfo->setTextFormat(Qt::RichText);
  lblTopInfo->setContentsMargins(4, 2, 4, 2);
  lblTopInfo->hide();
  list->addWidget(lblTopInfo);

  auto* bars = new QWidget(pnlSeznam);
  auto* barsLayout = new TFlowLayout(bars);
  tbarZaznam = new QToolBar(bars);
  tbarGrid = new QToolBar(bars);
  tbarPrikazy = new QToolBar(bars);
  tbarNapoveda = new QToolBar(bars);
  for (QToolBar* bar : {tbarZaznam, tbarGrid, tbarPrikazy, tbarNapoveda}) {
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->setIconSize(QSize(16, 16));
    barsLayout->addWidget(bar);
  }
  lblZrusitFiltr = new QLabel(bars);
  lblZrusitFiltr->setStyleSheet(
      "QLabel { color: red; font-weight: bold; }"
      "QLabel:hover { text-decoration: underline; }");
  lblZrusitFiltr->setCursor(Qt::PointingHandCursor);
  lblZrusitFiltr->hide();
  barsLayout->addWidget(lblZrusitFiltr);
  list->addWidget(bars);

  pnlHledat = new QWidget(pnlSeznam);
  auto* find = new QHBoxLayout(pnlHledat);
  find->setContentsMargins(4, 2, 4, 2);
  lblHledat = new QLabel(pnlHledat);
  edtHledat = new QLineEdit(pnlHledat);
  btnHledatPrvni = new QPushButton(QUtf8("Hledat"), pnlHledat);
  btnHledatDalsi = new QPushButton(QUtf8("Další"), pnlHledat);
  btnHledatZavrit = new QPushButton(QUtf8("Zavřít"), pnlHledat);
  find->addWidget(lblHledat);
  find->addWidget(edtHledat, 1);
  find->addWidget(btnHledatPrvni);
  find->addWidget(btnHledatDalsi);
  find->addWidget(btnHledatZavrit);
  pnlHledat->hide();
  list->addWidget(pnlHledat);

  grdSeznam = new TDBGrid(pnlSeznam);
  list->addWidget(grdSeznam, 1);

  pnlRight = new QWidget(splPanelRight);
  auto* right = new QVBoxLayout(pnlRight);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  QLabel* helpCaption = nullptr;
  right->addWidget(CaptionBar(helpCaption, pnlRight));
  helpCaption->setText(QUtf8("Rychlá nápověda"));
  pnlHelp = new QTextBrowser(pnlRight);
  pnlHelp->setOpenExternalLinks(true);
  right->addWidget(pnlHelp, 1);
  // Extra width goes to the list while the help pane keeps its own, and the list cannot be dragged
  // shut.
  splPanelRight->setStretchFactor(0, 1);
  splPanelRight->setStretchFactor(1, 0);
  splPanelRight->setCollapsible(0, false);

  mnuFiltr = new QMenu(this);
  mnuExport = new QMenu(this);
  mnuSeznam = new QMenu(this);

  // The captions and hints stay empty here; ZmenaLokalizace fills them in once all the actions
  // exist.
  AddAction("acDetail", "", "", [this] { model_->ZaznamDetail(); });
  AddAction("acNovy", "", "", [this] { model_->ZaznamNovy(); });
  AddAction("acKopie", "", "", [this] { model_->ZaznamKopie(); });
  AddAction("acOpravit", "", "", [this] { model_->ZaznamOpravit(); });
  AddAction("acSmazat", "", "", [this] { model_->ZaznamSmazat(); });
  AddAction("acSloupce", "", "", [this] { GridSloupce(); });
  AddAction("acSetridit", "", "", [this] { GridSetridit(); });
  AddAction("acHledat", "", "", [this] { GridHledat(); });
  AddAction("acFiltrZrusit", "", "", [this] { model_->GridFiltrZrusit(); });
  AddAction("acFiltrNastavit", "", "", [this] { GridFiltrNastavit(); });
  AddAction("acObnovit", "", "", [this] { GridObnovit(); });
  AddAction("acFiltrZaklad", "", "", [this] {
    // The menu opens under the lower left corner of the button. An action without a button on this
    // bar gives null, and then the menu opens at the mouse.
    QWidget* button = tbarGrid->widgetForAction(Actions["acFiltrZaklad"]);
    mnuFiltr->popup(button != nullptr ? button->mapToGlobal(QPoint(0, button->height()))
                                      : QCursor::pos());
  });
  AddAction("acExport", "", "", [this] {
    QWidget* button = tbarPrikazy->widgetForAction(Actions["acExport"]);
    mnuExport->popup(button != nullptr ? button->mapToGlobal(QPoint(0, button->height()))
                                       : QCursor::pos());
  });
  AddAction("acTisk", "", "", [this] { GridTisk(); });
  AddAction("acNapoveda", "", "", [] {
    if (DMApp != nullptr) DMApp->ShowHelpContext(0);
  });
  // Paired with kExports by index, so both must keep the same order and length: entry 1,
  // acExportCSV, runs TSeznamExport::CSV. Entry 0, the wizard, is set apart in the menu by a
  // separator.
  const TSeznamExport kinds[] = {TSeznamExport::Dialog, TSeznamExport::CSV, TSeznamExport::TXT,
                                 TSeznamExport::HTM,    TSeznamExport::XLS, TSeznamExport::RTF,
                                 TSeznamExport::STB};
  for (size_t i = 0; i < std::size(kExports); ++i) {
    const TSeznamExport kind = kinds[i];
    QAction* action = AddAction(kExports[i].name, "", "", [this, kind] { model_->Export(kind); });
    mnuExport->addAction(action);
    if (i == 0) mnuExport->addSeparator();
  }
  // A click flips the check by itself; ModelChanged then sets it from HledatOpen, so the button
  // follows the model even when the search was opened or closed by a key.
  Actions["acHledat"]->setCheckable(true);
  for (const char* name : kRecordActions) tbarZaznam->addAction(Actions[name]);
  for (const char* name : {"acSloupce", "acSetridit", "acHledat", "acFiltrZrusit",
                           "acFiltrNastavit", "acObnovit", "acFiltrZaklad"})
    tbarGrid->addAction(Actions[name]);
  for (const char* name : {"acExport", "acTisk"}) tbarPrikazy->addAction(Actions[name]);
  tbarNapoveda->addAction(Actions["acNapoveda"]);
  Actions["acFiltrZrusit"]->setEnabled(false);
  // Needs the actions, the bars and the menus made above, since it sets the texts and then
  // rebuilds the menus from what is on the bars.
  ZmenaLokalizace();

  grdSeznam->SetSource(model_.get());
  grdSeznam->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(grdSeznam, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { mnuSeznam->popup(grdSeznam->viewport()->mapToGlobal(at)); });
  grdSeznam->OnKey = [this](int key, Qt::KeyboardModifiers modifiers) {
    return GridKey(key, modifiers);
  };
  grdSeznam->OnDoubleClick = [this] { model_->ZaznamDetail(); };
  // The model has to know the column the user stands on: the filter editor opens there, and Space
  // shows the information of that column.
  grdSeznam->OnColumnEnter = [this](int column) {
    model_->SetSelectedColumn(column);
    Show_StatusText(model_->ColumnHint(column));
  };

  // textEdited comes from typing and not from clear(), so emptying the box in GridHledat starts no
  // search from here.
  connect(edtHledat, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_->Hledat_Prvni(QStringToAnsi(text)); });
  connect(btnHledatPrvni, &QPushButton::clicked, this, [this] { GridHledat(); });
  connect(btnHledatZavrit, &QPushButton::clicked, this, [this] { GridHledat(); });
  connect(btnHledatDalsi, &QPushButton::clicked, this, [this] { model_->Hledat_Dalsi(); });
  edtHledat->installEventFilter(this);
  lblZrusitFiltr->installEventFilter(this);
  connect(btnPanelRight, &QToolButton::toggled, this,
          [this](bool down) { btnPanelRightClick(down); });
  // Follows a drag of the handle. Below 50 pixels the pane snaps shut, so 49 becomes 0 and the
  // button goes up, while 50 is kept as the new width. The signals of the button are blocked,
  // because its toggled handler would set a width of its own over the dragged one.
  connect(splPanelRight, &QSplitter::splitterMoved, this, [this] {
    const int width = splPanelRight->sizes().value(1);
    if (width < 50) {
      SetPanelRightWidth(0);
      const QSignalBlocker block(btnPanelRight);
      btnPanelRight->setChecked(false);
      panelRightDown_ = false;
    } else {
      panelRightWidth_ = width;
      const QSignalBlocker block(btnPanelRight);
      btnPanelRight->setChecked(true);
      panelRightDown_ = true;
    }
    // The width is handed to the model only once the form is merged; a closed pane is handed over
    // as 0.
    if (Merged()) model_->SetRPW(panelRightWidth_);
  });
  SetOnMerged([this](TMergeForm*) { On_AfterMerge(); });
  // The size comes first, since SetPanelRightWidth divides the current width: 1000 becomes 750 for
  // the list and 250 for the help.
  resize(1000, 600);
  SetPanelRightWidth(250);
}

TFSeznam::~TFSeznam() {
  // Both callbacks capture this form, so they are cut before its members start to go.
  model_->OnChanged = nullptr;
  model_->On_Zastaraly = nullptr;
  // The grid outlives the model by a moment: a list closed while shown would
  // otherwise be painted from a model already gone.
  grdSeznam->SetSource(nullptr);
}

QAction* TFSeznam::AddAction(const std::string& name, const std::string& caption,
                             const std::string& hint, std::function<void()> run) {
  // The form owns the action as its Qt parent, and Actions finds it by name. The lambda around run
  // drops the checked flag that triggered passes.
  auto* action = new QAction(AnsiToQString(caption), this);
  action->setObjectName(QString::fromStdString(name));
  action->setToolTip(AnsiToQString(hint));
  connect(action, &QAction::triggered, this, [run] { run(); });
  Actions[name] = action;
  return action;
}

// ---- host -------------------------------------------------------------------

std::string TFSeznam::LanguageText() {
  // The text is appended to the TABULKA keys, so without DMApp the lookup tries for instance
  // NAZEV_DETAIL1 first.
  return DMApp != nullptr ? DMApp->AppLanguageText : std::string("1");
}

bool TFSeznam::Dotaz(const std::string& title, const std::string& text) {
  // Without DMApp nobody can be asked and the answer counts as No, so an act that needs consent,
  // such as printing, does not start.
  return DMApp != nullptr && DMApp->Dialog_Dotaz(title, text, dbYes | dbNo, ddYes, 0) == mrYes;
}

void TFSeznam::Informace(const std::string& title, const std::string& text) {
  if (DMApp != nullptr) DMApp->Dialog_Informace(title, text, dbOK, ddOK, 0);
}

void TFSeznam::StatusText(const std::string& text) { Show_StatusText(text); }

std::string TFSeznam::HelpFile(const std::string& table) {
  return DMApp != nullptr ? DMApp->GetHelpFile(table, "help", "seznam") : std::string();
}

bool TFSeznam::OpenFile(const std::string& fileName) {
  return DMApp != nullptr && DMApp->Open_File(fileName, std::string());
}

// The leading colons reach the global function; without them the method would call itself without
// end.
void TFSeznam::ProcessMessages() { ::ProcessMessages(); }

// ---- life -------------------------------------------------------------------

void TFSeznam::Form_Activate() {
  SeznamLog().Debug("TFSeznam.Form_Activate");
  // Catches up on changes reported while the list was hidden, for which On_Zastaraly starts no
  // reload.
  model_->ObnovitZastaraly();
}
void TFSeznam::Form_Deactivate() { SeznamLog().Debug("TFSeznam.Form_Deactivate"); }

void TFSeznam::Form_Refresh() {
  Update_Colors();
  Update_Caption();
  // Only rows another form changed are read again.
  model_->ObnovitZastaraly();
}

void TFSeznam::Form_Init(const std::string& table, TSeznamDetail* detail, THandle mainWindow) {
  // Stored before the model loads, because Post_Message drops its messages while the handle is 0.
  FMsgHandleMain = mainWindow;
  WaitCursorOn();
  model_->Form_Init(table, detail);
  // The detail form gets pointers into this form's model, so they are good only as long as the
  // list lives. They are passed after the model's own Form_Init, when the table is already known.
  if (detail != nullptr)
    detail->Seznam_Init(&model_->DataSet_Seznam(), &model_->DataSet_Detail(), &model_->Params,
                        mainWindow);
  WaitCursorOff();
  const std::string help = model_->HelpFileName();
  if (!help.empty()) {
    try {
      pnlHelp->setSource(QUrl::fromLocalFile(QString::fromStdString(AnsiToUtf8(help))));
    } catch (...) {
      // A help page that cannot be read leaves the side panel empty.
    }
  }
  lblZrusitFiltr->setText(Actions["acFiltrZrusit"]->text());
  lblZrusitFiltr->setToolTip(Actions["acFiltrZrusit"]->toolTip());
  tbarZaznam->setVisible(model_->HasDetailForm());
  BuildMenus();
  // A negative RPW means that no width is set, and the constructor's 250 stays. Zero means a
  // closed pane and a positive number its width. The button is set with its signals blocked, so
  // that restoring the state is not taken for a click.
  const int rpw = model_->RPW();
  if (rpw >= 0) {
    panelRightDown_ = rpw > 0;
    if (rpw > 0) panelRightWidth_ = rpw;
    const QSignalBlocker block(btnPanelRight);
    btnPanelRight->setChecked(panelRightDown_);
    SetPanelRightWidth(rpw);
  }
  // Repeated here because the model's TableRow can now supply the table's own names for the record
  // actions, which it could not do when the constructor ran.
  ZmenaLokalizace();
  Update_Colors();
}

void TFSeznam::On_AfterMerge() {
  // The width is applied again because a merge can change the size of the form. Without a set
  // width, an open pane gets 250 on a form up to 900 wide and 300 from 901.
  const int rpw = model_->RPW();
  if (rpw >= 0) {
    SeznamLog().Debug("On_AfterMerge - RPW = " + std::to_string(rpw));
    panelRightDown_ = rpw > 0;
    const QSignalBlocker block(btnPanelRight);
    btnPanelRight->setChecked(panelRightDown_);
    SetPanelRightWidth(rpw);
  } else if (btnPanelRight->isChecked()) {
    SetPanelRightWidth(width() < 901 ? 250 : 300);
  }
}

void TFSeznam::btnPanelRightClick(bool down) {
  panelRightDown_ = down;
  if (down) {
    // An RPW below 1 gives no width to open with, so the form's own width decides: 1000 gives 250
    // and 1001 gives 300.
    const int rpw = model_->RPW();
    SetPanelRightWidth(rpw >= 1 ? rpw : (width() < 1001 ? 250 : 300));
  } else {
    SetPanelRightWidth(0);
  }
  // SetPanelRightWidth has just updated the member, so opening hands over the new width and
  // closing hands over 0.
  if (Merged()) model_->SetRPW(panelRightWidth_);
}

void TFSeznam::SetPanelRightWidth(int width) {
  panelRightWidth_ = width;
  // The splitter may not have been laid out yet and may still be smaller than the form, so the
  // larger of the two is divided. At a width of 0 the pane is also hidden, which takes the
  // splitter handle away with it.
  const int total = std::max(splPanelRight->width(), this->width());
  splPanelRight->setSizes({std::max(0, total - width), width});
  pnlRight->setVisible(width > 0);
}

// isVisible is also false while the whole form is hidden, so this gives 0 then even for an open
// pane. PanelRightDown reads the button and does not depend on that.
int TFSeznam::PanelRightWidth() const { return pnlRight->isVisible() ? panelRightWidth_ : 0; }
bool TFSeznam::PanelRightDown() const { return btnPanelRight->isChecked(); }

void TFSeznam::resizeEvent(QResizeEvent* event) {
  TMergeForm::resizeEvent(event);
  // Keeps the help pane at its width in pixels and lets the list take the difference: with a pane
  // of 250, a splitter of 1200 leaves 950. On a very narrow form the list part stops at 0 instead
  // of going negative.
  if (pnlRight->isVisible()) {
    const int total = splPanelRight->width();
    splPanelRight->setSizes({std::max(0, total - panelRightWidth_), panelRightWidth_});
  }
}

void TFSeznam::GridObnovit() {
  WaitCursorOn();
  model_->GridObnovit();
  WaitCursorOff();
}

void TFSeznam::WndMessage(const TMessage& message) {
  // The refresh ends here and is not passed on to the base. A std::exception from the reload is
  // logged and does not leave the message handler.
  if (message.Msg == WM_SEZNAM_REFRESH) {
    try {
      Update_Colors();
      WaitCursorOn();
      model_->Msg_DoFormRefresh();
      WaitCursorOff();
    } catch (const std::exception& e) {
      SeznamLog().Error(std::string("Msg_DoFormRefresh: ") + e.what());
    }
    return;
  }
  TMergeForm::WndMessage(message);
}

void TFSeznam::Post_Message(uint32_t message, intptr_t wParam, intptr_t lParam) {
  // Until Form_Init has set the main window there is nobody to post to, and the message is dropped
  // without a log entry.
  if (FMsgHandleMain == 0) return;
  try {
    PostMessage(FMsgHandleMain, message, wParam, lParam);
  } catch (...) {
    LogCaught(SeznamLog(), "Post_Message: message " + std::to_string(message) + " was not posted");
  }
}

void TFSeznam::Show_SmartMessage(const std::string& title, const std::string& text) {
  if (On_SmartMessage) On_SmartMessage(title, text, 9, 50, 30, 0, 0, 3, 10);
}

void TFSeznam::Show_StatusText(const std::string& text) {
  if (On_StatusText) On_StatusText(text);
}

QString TFSeznam::Html(const std::string& ansiHtml) const {
  // The notices name images of the application's 16-pixel list by index.
  QString html = AnsiToQString(ansiHtml);
  static const QRegularExpression image("src=\"idx:(\\d+)\"");
  QRegularExpressionMatch match;
  // Each pass replaces the first image left and searches again from the start, since the
  // replacement moves the later positions. The new src no longer matches the pattern, so the loop
  // ends. Index 7 becomes png16x16_007.png, and a file that does not exist leaves an empty src.
  while ((match = image.match(html)).hasMatch()) {
    const QString file =
        QString::fromStdString(AnsiToUtf8(AppDir)) +
        QString("Doc/png/png16x16_%1.png").arg(match.captured(1).toInt(), 3, 10, QChar('0'));
    html.replace(match.capturedStart(), match.capturedLength(),
                 QFile::exists(file) ? "src=\"" + file + "\"" : QString("src=\"\""));
  }
  return html;
}

void TFSeznam::Show_TopInfo(const std::string& html) {
  if (html.empty()) {
    lblTopInfo->hide();
    return;
  }
  lblTopInfo->setText(Html(html));
  lblTopInfo->show();
  // Paints the notice at once instead of waiting for the event loop, so it is seen even if long
  // work follows.
  lblTopInfo->repaint();
}

void TFSeznam::Update_Caption() { model_->Update_Caption(); }

void TFSeznam::Update_Colors() {
  if (DMApp == nullptr) return;
  const TStyleColors panel = DMApp->stylerApp.Colors();
  // Finds both bars made by CaptionBar, over the list and over the help. Their labels get the
  // palette directly, so the caption text takes the caption colour.
  for (QWidget* bar : findChildren<QWidget*>("captionBar")) {
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, panel.CaptionTo);
    palette.setColor(QPalette::WindowText, panel.CaptionText);
    bar->setPalette(palette);
    for (QLabel* label : bar->findChildren<QLabel*>()) label->setPalette(palette);
  }
  QPalette form = palette();
  form.setColor(QPalette::Window, panel.PanelTo);
  setPalette(form);
  QPalette header = grdSeznam->horizontalHeader()->palette();
  header.setColor(QPalette::Button, panel.PanelFrom);
  header.setColor(QPalette::ButtonText, Qt::black);
  grdSeznam->horizontalHeader()->setPalette(header);
  QPalette help = pnlHelp->palette();
  help.setColor(QPalette::Base, ToQColor(0xD5FFFF));
  help.setColor(QPalette::Text, Qt::black);
  pnlHelp->setPalette(help);
}

void TFSeznam::ZmenaLokalizace() {
  const TrvSortStringStringList& row = model_->Params.TableRow;
  const std::string language = LanguageText();
  for (const TActionText& text : kActions) {
    QAction* action = Actions[text.name];
    std::string caption = Cz(text.caption);
    if (const char* key = TabulkaKey(text.name)) {
      // The name is looked up from the most specific to the most general: for language 1
      // NAZEV_NOVY1, then NAZEV_NOVY, and if both are empty the built-in "Nový záznam" stays.
      std::string own = row.ValueOf(std::string(key) + language);
      if (own.empty()) own = row.ValueOf(key);
      if (!own.empty()) caption = own;
    }
    action->setText(AnsiToQString(caption));
    std::string hint = TabulkaKey(text.name) != nullptr && !QStringToAnsi(action->toolTip()).empty()
                           ? QStringToAnsi(action->toolTip())
                           : Cz(text.hint);
    // A key added by an earlier switch goes first, so it is never doubled.
    const size_t at = hint.find(" (");
    if (at != std::string::npos) hint.erase(at);
    if (*text.key != 0) hint += std::string(" (") + text.key + ")";
    action->setToolTip(AnsiToQString(hint));
  }
  for (const TActionText& text : kExports) {
    Actions[text.name]->setText(QUtf8(text.caption));
    Actions[text.name]->setToolTip(QUtf8(text.hint));
  }
  // The model goes first, because BuildMenus takes the filter captions from its FiltrMenu.
  model_->ZmenaLokalizace();
  BuildMenus();
}

void TFSeznam::BuildMenus() {
  // Clearing deletes the entries this menu owns together with their connections, so a rebuild does
  // not double them. The actions in mnuSeznam belong to the form and survive its clearing.
  mnuFiltr->clear();
  for (const TFiltrVybratItem& item : model_->FiltrMenu()) {
    QAction* action = mnuFiltr->addAction(AnsiToQString(item.Caption));
    action->setToolTip(AnsiToQString(item.Hint));
    action->setData(item.Index);
    // Copied, because the lambda outlives the loop item. The filter is chosen by its Index and not
    // by its position in the menu.
    const int32_t tag = item.Index;
    connect(action, &QAction::triggered, this, [this, tag] { model_->GridFiltrZaklad(tag); });
  }
  // Must come before the context menu is filled below, since that copies only the visible actions
  // of the bar: without basic filters the entry disappears from both places.
  Actions["acFiltrZaklad"]->setVisible(!model_->FiltrMenu().empty());
  Actions["acFiltrZaklad"]->setMenu(mnuFiltr);
  Actions["acExport"]->setMenu(mnuExport);

  mnuSeznam->clear();
  if (model_->HasDetailForm()) {
    for (const char* name : kRecordActions) mnuSeznam->addAction(Actions[name]);
    mnuSeznam->addSeparator();
  }
  for (QAction* action : tbarGrid->actions())
    if (action->isVisible()) mnuSeznam->addAction(action);
  mnuSeznam->addSeparator();
  for (QAction* action : tbarPrikazy->actions())
    if (action->isVisible()) mnuSeznam->addAction(action);
  UpdateActions();
}

void TFSeznam::UpdateActions() {
  for (const char* name : kRecordActions) Actions[name]->setEnabled(model_->HasDetailForm());
  Actions["acFiltrZrusit"]->setEnabled(model_->FiltrZrusitEnabled());
  lblZrusitFiltr->setVisible(model_->FiltrZrusitEnabled());
}

void TFSeznam::ModelChanged(int changes) {
  // The changes are bits and several may come at once. A reload takes precedence over the move to
  // the current row, which is done on its own only when neither rows nor columns changed.
  if (changes & (TSeznamModel::chRows | TSeznamModel::chColumns)) {
    grdSeznam->Reload();
  } else if (changes & TSeznamModel::chCurrent) {
    grdSeznam->ShowCurrentRow();
  }
  // The filter cancel action and its red label are refreshed here as well, so a change of the
  // filter has to carry this bit for them to follow.
  if (changes & TSeznamModel::chCaption) {
    lblCaption->setText(AnsiToQString(model_->Caption()));
    Show_TopInfo(model_->TopInfo());
    UpdateActions();
  }
  if (changes & TSeznamModel::chHledat) {
    pnlHledat->setVisible(model_->HledatOpen());
    Actions["acHledat"]->setChecked(model_->HledatOpen());
    lblHledat->setText(AnsiToQString(model_->HledatCaption()));
    QPalette palette = lblHledat->palette();
    palette.setColor(QPalette::WindowText,
                     model_->HledatNenalezeno() ? QColor(255, 0, 0) : QColor(Qt::black));
    lblHledat->setPalette(palette);
  }
}

// ---- acts -------------------------------------------------------------------

bool TFSeznam::GridKey(int key, Qt::KeyboardModifiers modifiers) {
  // True means that the key was used here. The comma form runs the act and then returns true.
  // Modifiers must match exactly, so Ctrl+Shift+Enter fits no branch and returns false.
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (modifiers == Qt::NoModifier) {
    if (enter) return model_->ZaznamDetail(), true;
    if (key == Qt::Key_Insert) return model_->ZaznamNovy(), true;
    if (key == Qt::Key_Delete) return model_->ZaznamSmazat(), true;
    if (key == Qt::Key_F5) return GridObnovit(), true;
    if (key == Qt::Key_Space) {
      // Without a selected column there is nothing to show, but Space still counts as handled.
      if (!model_->SelectedFieldName().empty()) Informace("Informace", model_->ColumnInfoText());
      return true;
    }
  } else if (modifiers == Qt::ShiftModifier) {
    if (enter) return model_->ZaznamOpravit(), true;
    if (key == Qt::Key_Insert) return model_->ZaznamKopie(), true;
  } else if (modifiers == Qt::ControlModifier) {
    if (enter) return GridSetridit(), true;
    if (key == Qt::Key_E) return GridHledat(), true;
    if (key == Qt::Key_F) return GridFiltrNastavit(), true;
    if (key == Qt::Key_L) return model_->Hledat_Dalsi(), true;
  }
  return false;
}

void TFSeznam::GridSetridit() {
  // Does the same as a click on the column title; a negative column means there is none, and
  // nothing is sorted.
  const int column = grdSeznam->CurrentColumn();
  if (column >= 0) model_->TitleClick(column);
}

void TFSeznam::GridFiltrNastavit() {
  grdSeznam->setFocus();
  // SelectedColumn may be negative before a column is entered; the editor then opens on the first
  // one.
  grdSeznam->EditFilter(std::max(0, model_->SelectedColumn()));
}

void TFSeznam::GridHledat() {
  // The model opens or closes the search, and HledatOpen tells which it was. The box is cleared
  // before it gets the focus, because eventFilter starts a search from its text on FocusIn and
  // would otherwise use the old value.
  model_->GridHledat();
  if (model_->HledatOpen()) {
    edtHledat->clear();
    edtHledat->setFocus();
  } else {
    edtHledat->clear();
    grdSeznam->setFocus();
  }
}

void TFSeznam::GridSloupce() {
  // The chooser works directly on the model. GridSloupce follows it whatever the user did there.
  VybratDBSloupce(*model_, this);
  model_->GridSloupce();
}

bool TFSeznam::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edtHledat && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is removed so that Enter on the numeric keypad closes the search like the
    // main one.
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if ((enter && modifiers == Qt::NoModifier) ||
        (key->key() == Qt::Key_E && modifiers == Qt::ControlModifier)) {
      GridHledat();
      return true;
    }
    if (key->key() == Qt::Key_L && modifiers == Qt::ControlModifier) {
      model_->Hledat_Dalsi();
      return true;
    }
  }
  // Does not return, so the line edit still gets the event and can show its caret. The search
  // starts from the text in the box at that moment.
  if (watched == edtHledat && event->type() == QEvent::FocusIn)
    model_->Hledat_Prvni(QStringToAnsi(edtHledat->text()));
  // The label acts as a link: releasing the mouse on it cancels the filter, just like
  // acFiltrZrusit.
  if (watched == lblZrusitFiltr && event->type() == QEvent::MouseButtonRelease) {
    model_->GridFiltrZrusit();
    return true;
  }
  return TMergeForm::eventFilter(watched, event);
}

// ---- printing ---------------------------------------------------------------

void TFSeznam::PrintTo(QPrinter& printer) {
  // The grid is turned into an HTML table, with the caption, titles and cell texts escaped so that
  // a value such as "a<b" prints as text and not as markup.
  QString html = "<html><body><h3>" + AnsiToQString(model_->Caption()).toHtmlEscaped() +
                 "</h3><table border=\"1\" cellspacing=\"0\" cellpadding=\"2\"><tr>";
  TSeznamModel& m = *model_;
  for (int c = 0; c < m.GridColumnCount(); ++c)
    html += "<th align=\"left\">" + AnsiToQString(m.GridTitle(c)).toHtmlEscaped() + "</th>";
  html += "</tr>";
  for (int r = 0; r < m.GridRowCount(); ++r) {
    // Shades rows 0, 2, 4 and so on, starting with the first.
    html += r % 2 == 0 ? "<tr bgcolor=\"" + ToQColor(clGridOdd).name() + "\">" : QString("<tr>");
    for (int c = 0; c < m.GridColumnCount(); ++c) {
      // A negative value means an ordinary text cell. Otherwise it is a check box, printed as a
      // word: 0 gives "Ne" and anything else "Ano".
      const int check = m.GridCellCheck(r, c);
      const QString text = check >= 0 ? (check != 0 ? QUtf8("Ano") : QUtf8("Ne"))
                                      : AnsiToQString(m.GridCellText(r, c)).toHtmlEscaped();
      html += QString(m.GridAlignRight(c) ? "<td align=\"right\">" : "<td>") + text + "</td>";
    }
    html += "</tr>";
  }
  html += "</table></body></html>";
  QTextDocument document;
  document.setHtml(html);
  document.print(&printer);
}

void TFSeznam::GridTisk() {
  const std::string text = Cz("Chcete provést tisk zobrazených dat ?") + "\r\n\r\n" +
                           Cz("Před tiskem vyberte požadované sloupce a nastavte jejich šířku.");
  if (!Dotaz(Cz("Tisk záznamů"), text)) return;
  try {
    // The orientation is set before the preview opens. PrintTo builds its document anew from the
    // model on each call, so it can be run again for the same printer.
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    NahledTisku(printer, this, AnsiToQString(model_->Caption()), QUtf8("Náhled tisku"),
                [this](QPrinter& p) { PrintTo(p); });
  } catch (...) {
    // A failure in the preview or the printing is logged and goes no further, so the list stays
    // open.
    LogCaught(SeznamLog(), "GridTisk");
  }
}

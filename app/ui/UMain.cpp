/*
 * Builds the main window and runs it from set-up to close: tabs that take docked lists, a menu, a
 * status bar and the scheduler for the readers. Most work arrives as messages: one posted to
 * Handle() reaches OnMessage, which gives it to zpravy_, and the callbacks set in the constructor
 * lead back into this class. The constructor makes the empty frame; FormShow then restores the
 * bounds and docks the pages. An end is requested through ukonceni_, which decides when Close may
 * run. Close hands RunClose the steps that free the forms first, then the scheduler, then the
 * database connections the forms rely on.
 */
#include "UMain.h"

#include "ADBDatabase.h"
#include "AnsiText.h"
#include "Files.h"
#include "Logger.h"
#include "ScopeGuard.h"
#include "SysDateTime.h"
#include "UDLHostQt.h"
#include "UDLOkno.h"
#include "UDLPrepocet.h"
#include "UDLSeznam.h"
#include "UDLStartPrepocet.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "UDMDochListDB.h"
#include "UKM_MainThread.h"
#include "UNastaveni.h"
#include "UNastaveniModel.h"
#include "UOsobaSeznam.h"
#include "UPelmarStart.h"
#include "UPelmarVivaOkno.h"
#include "UPoziceOkna.h"
#include "UPruchodSeznam.h"
#include "UServis.h"
#include "UServisEmail.h"
#include "USeznamModel.h"
#include "USeznamy.h"
#include "USmartMessage.h"
#include "USplash.h"
#include "USplashStatus.h"
#include "UUkonceni.h"
#include "rvAppInfo.h"
#include "rvCzech.h"
#include "rvMergeForm.h"
#include "rvMessageWindow.h"
#include "rvModal.h"
#include "rvParams.h"
#include "rvQtText.h"
#include "rvSortList.h"
#include "rvSysUtil.h"
#include "rvWinForms.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// The session is created at the first call and not at program load, so it does not depend on the
// order in which static objects are set up.
const TLogSession& Log() {
  static const TLogSession session("UMain");
  return session;
}

// Goes before the window's own keys, as in FPelmarViva.Top. The tab settings, PagerPosition and
// PagerPage, are stored without it.
const char* const kKeyPrefix = "FPelmarViva.";

// Single-byte Czech text, converted by AnsiToQString before Qt sees it. A literal is split where
// the letter after an escape is itself a hex digit: without the break the c of "chody" would be
// read as part of \xf9.
const char* const kTabs[] = {"Start", "Osoby",
                             ("Pr\xf9"
                              "chody"),
                             "Doch\xe1zka", "P\xf8\xedstupy"};

// The position gives the scheme number less one: "Silver" at index 3 is scheme 4. The menu loop
// and Update_MenuBarvy both count on eleven entries.
const char* const kBarvy[] = {"Blue",    "Classic", "Olive", "Silver", "Luna",    "Obsidian",
                              "Whidbey", "XP",      "Vista", "Seven",  "Terminal"};

// A window without a screen falls back to the primary one, and with no screen at all to a fixed
// rectangle, so callers get an area with a real size to divide and fit into.
QRect WorkArea(const QWidget* window) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
}

QRect ToRect(const TOkno& okno) { return {okno.Left, okno.Top, okno.Width, okno.Height}; }
// Takes width and height, not right and bottom: QRect's right() is one less than x plus width, so
// a size worked out from it would shrink by a pixel at each round trip.
TOkno ToOkno(const QRect& rect) { return {rect.x(), rect.y(), rect.width(), rect.height()}; }

// Gives the window the normal bounds it is to come back to (the stored
// ones, else its first size) and answers the stored state.
int32_t ObnovitOkno(QWidget* window) {
  // Stands in for the parameters when DMApp is null, so nothing is found as stored and the
  // first-size branch can serve.
  static const TrvSortStringStringList none;
  const TOkno area = ToOkno(WorkArea(window));
  const TObnoveniOkna obnoveni = ObnoveniOkna(DMApp ? DMApp->ParamsList : none, area);
  // Only the first size is reduced by the frame margins. The stored bounds come from geometry() or
  // normalGeometry(), which leave the frame out already; taking it off again would make the window
  // smaller at each start.
  SetFormGeometry(window, obnoveni.Ulozene
                              ? ToRect(obnoveni.Okno)
                              : ToRect(VychoziOkno(area)).marginsRemoved(FormFrameMargins(window)));
  // 0 is normal, 1 minimised, 2 maximised, as StoreWindowSettings writes them. FormSize acts on
  // the state; the constructor and FormShowSteps want just the bounds and drop it.
  return obnoveni.Stav;
}

// Places a window by the numeric pad's layout within the work area: 1..3 bottom,
// 4..6 middle, 7..9 top; left, centre, right; 5 the middle.
QRect PlaceByCode(const QRect& window, const QRect& area, int32_t code) {
  // Code 6 gives column 2 and row 1. In an area 1920 wide a window of 800 then gets x = 2 * 1120 /
  // 2 = 1120 from the left, flush with the right edge, and the middle height. The code must be 1
  // to 9; 0 has its own meaning in keyPressEvent.
  const int32_t column = (code - 1) % 3, row = (code - 1) / 3;
  const int32_t x = area.x() + column * (area.width() - window.width()) / 2;
  // Rows count from the bottom as on the keypad while y grows downwards, hence 2 - row: code 8 has
  // row 2 and lands at the top, code 2 has row 0 and gets the whole spare height above it.
  const int32_t y = area.y() + (2 - row) * (area.height() - window.height()) / 2;
  return {x, y, window.width(), window.height()};
}

// The position panel's picture: a window with its title bar and a corner
// that moves.
QPixmap ObrazekPoziceOkna() {
  QPixmap pixmap(16, 16);
  // A new pixmap has undefined content, so it is cleared before the antialiased edges are blended
  // into it.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(40, 70, 120), 1));
  p.setBrush(QColor(250, 250, 250));
  // Half-pixel coordinates centre the one-pixel pen on whole pixels; on whole numbers antialiasing
  // would smear the line over two.
  p.drawRect(QRectF(1.5, 2.5, 11, 9));
  p.fillRect(QRectF(2, 3, 10, 2.5), QColor(60, 110, 190));
  p.setPen(QPen(QColor(200, 90, 20), 1.5));
  p.drawLine(QPointF(9, 9), QPointF(14.5, 14.5));
  p.drawLine(QPointF(14.5, 14.5), QPointF(11, 14.5));
  p.drawLine(QPointF(14.5, 14.5), QPointF(14.5, 11));
  return pixmap;
}

}  // namespace

// Leaves the pages empty; NastavitZalozky fills them once the window is shown. The order in the
// body counts: the receiver before Handle() is used, the actions and the status bar before the
// bounds are set, the callbacks of zpravy_ before the scheduler that can send messages.
TFPelmarViva::TFPelmarViva(TStranky stranky)
    : stranky_(std::move(stranky)),
      ukonceni_(
          *this, [this] { Close(); },
          [this] {
            // Without DMApp nobody can be asked, and the question counts as answered No.
            return DMApp && DMApp->Dialog_Dotaz(
                                "Ukon\xe8"
                                "en\xed aplikace",
                                "Chcete ukon\xe8it aplikaci " + QStringToAnsi(windowTitle()) +
                                    " ?") == mrYes;
          }) {
  setObjectName("FPelmarViva");
  KeepFormsInWorkArea();
  ShowSplashStatus("Vytv\xe1\xf8\xedm hlavn\xed okno aplikace ...", 35, 0);
  // Must exist before the first call of Handle(), which reads it without a test; CreateScheduler
  // passes that handle on at the end of this constructor.
  receiver_ = new TMessageReceiver([this](const TMessage& message) { OnMessage(message); }, this);

  pagerPelmar_ = new QTabWidget(this);
  pagerPelmar_->setObjectName("pagerPelmar");
  for (const char* title : kTabs) {
    auto* page = new QWidget(pagerPelmar_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    pagerPelmar_->addTab(page, AnsiToQString(title));
  }
  setCentralWidget(pagerPelmar_);
  ConnectMergePager(pagerPelmar_);
  // Connected after the pages are added, so the index change caused by the first page is not
  // heard. During set-up a switch just records the tab; later it also posts a refresh, which runs
  // from the loop and not inside the switch.
  connect(pagerPelmar_, &QTabWidget::currentChanged, this, [this](int) {
    zpravy_.ActiveTab = pagerPelmar_->currentIndex();
    if (!inicializace_) PostMessage(Handle(), MSG_FORMREFRESH, 0, 0);
  });
  pagerPelmar_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pagerPelmar_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(AnsiToQString("Pozice z\xe1lo\x9e"
                             "ek"),
               this);
    // In the order of the codes used by NastavitPoziceZalozek: 1 top, 2 left, 3 right, 4 bottom.
    const char* const names[] = {("Naho\xf8"
                                  "e"),
                                 "Vlevo", "Vpravo", "Dole"};
    for (int32_t code = 1; code <= 4; ++code)
      menu.addAction(AnsiToQString(names[code - 1]), this,
                     [this, code] { NastavitPoziceZalozek(code); });
    menu.exec(pagerPelmar_->mapToGlobal(at));
  });

  CreateActions();
  CreateStatusBar();
  // Shown at its bounds from the first: one shown at the size of its empty
  // pages, resized a moment later, can come up at that size under a window
  // manager that is slow to follow.
  ObnovitOkno(this);

  zpravy_.Post = [this](uint32_t msg, intptr_t w, intptr_t l) { PostMessage(Handle(), msg, w, l); };
  zpravy_.ProcessMessages = [] { QCoreApplication::processEvents(); };
  zpravy_.ShowInfo = [this](int32_t kind) {
    // Kind 1 is the welcome at a first start, kind 2 the notice after an update; another kind, or
    // no DMApp, shows nothing and leaves the tab alone.
    if (!DMApp || (kind != 1 && kind != 2)) return;
    if (kind == 1)
      DMApp->Dialog_Informace(
          "V\xedtejte v Pelmar Viva",
          "V\xedtejte v syst\xe9mu Pelmar Viva, pokud je pro V\xe1s tato aplikace nov\xe1,tak "
          "doporu\xe8ujeme zobrazen\xed n\xe1pov\xec"
          "dy, ve kter\xe9 se nejrychleji dozv\xed"
          "te,jak postupovat d\xe1le - jednodu\x9a"
          "e stiskn\xec"
          "te kl\xe1vesu F1.",
          dbOK, ddOK, 1);
    else
      DMApp->Dialog_Informace("V\xedtejte v nov\xe9 verzi Pelmar Viva",
                              "Aplikace byla pr\xe1v\xec aktualizov\xe1na na novou verzi, v\xed"
                              "ce "
                              "informac\xed se dozv\xed"
                              "te na z\xe1lo\x9e"
                              "ce Start.");
    ZalozkaPelmar(1);
    Get_FPelmarStart()->ZobrazitStranku(kind == 1 ? "start" : "update");
  };
  zpravy_.FormSize = [this] { FormSize(); };
  zpravy_.Zalozka = [this](int32_t tab) { ZalozkaPelmar(tab); };
  zpravy_.DialogNastaveni = [this](int32_t page) { DialogNastaveni(page); };
  // Refreshes the forms on the current page alone; a hidden page gets its refresh when a switch to
  // it posts MSG_FORMREFRESH.
  zpravy_.RefreshDockedForms = [this] {
    if (QWidget* page = pagerPelmar_->currentWidget()) PostRefreshToMergedForms(page);
  };
  // The session's end.
  zpravy_.KonecRelace = [this] { ukonceni_.Model().KonecRelace(); };
  // Requested in the system's name, so the close is a forced one with a deadline for answers,
  // unlike the user's own, which waits for them.
  zpravy_.CloseWindow = [this] { ForcedClose(TKdoUkoncuje::System); };
  zpravy_.Servis = [this] { OdeslatServis(); };
  zpravy_.TableName = [](int32_t id) {
    return DMApp ? DMApp->TabulkaMap.ValueOf(std::to_string(id)) : std::string();
  };
  zpravy_.ZmenaTabulky = [](const std::string& table) { Seznam_ZmenaTabulky(table); };

  CreateScheduler();
}

// After a finished Close these members are already empty and the calls do nothing. Otherwise the
// order matters: the run in slices uses the list's objects, the list holds a plain pointer to
// prepocet_, and komunikace_ was made from the scheduler, so each goes before what it uses.
TFPelmarViva::~TFPelmarViva() {
  ZastavitPrepocet();
  delete dlSeznam_;
  prepocet_.reset();
  komunikace_.reset();
  mainThread_.reset();
}

// The receiver's handle, not the one of the Qt window: messages posted to it end in OnMessage.
THandle TFPelmarViva::Handle() const { return receiver_->Handle(); }

void TFPelmarViva::CreateActions() {
  auto* toolbar = addToolBar("topbarAplikace");
  toolbar->setMovable(false);
  btnAppMenu_ = new QToolButton(toolbar);
  btnAppMenu_->setText("Pelmar Viva");
  btnAppMenu_->setToolTip(
      AnsiToQString("Hlavn\xed nab\xed"
                    "dka p\xf8\xedkaz\xf9 (F10)"));
  btnAppMenu_->setPopupMode(QToolButton::InstantPopup);
  mnuMainMenu_ = new QMenu(btnAppMenu_);
  btnAppMenu_->setMenu(mnuMainMenu_);
  toolbar->addWidget(btnAppMenu_);

  // The same tabs in the same order as kTabs, but with the ampersands that Qt turns into access
  // keys. The status tips use kTabs, where an ampersand would show as text.
  const char* const tabCaptions[] = {"&Start", "Osoby",
                                     ("Pr\xf9"
                                      "chody"),
                                     "&Doch\xe1zka", "P\xf8\xedstupy"};
  // Tab numbers start at 1, as ZalozkaPelmar expects, while the arrays and the tab widget count
  // from 0.
  for (int32_t tab = 1; tab <= 5; ++tab) {
    QAction* action = mnuMainMenu_->addAction(AnsiToQString(tabCaptions[tab - 1]), this,
                                              [this, tab] { ZalozkaPelmar(tab); });
    action->setStatusTip(AnsiToQString(std::string("Zobrazit z\xe1lo\x9eku ") + kTabs[tab - 1]));
  }
  mnuMainMenu_->addSeparator();
  QAction* nastaveni =
      mnuMainMenu_->addAction(AnsiToQString("&Nastaven\xed"), this, [this] { DialogNastaveni(0); });
  nastaveni->setObjectName("acNastaveni");
  nastaveni->setToolTip(AnsiToQString("Zobrazit parametry syst\xe9mu"));
  nastaveni->setStatusTip(nastaveni->toolTip());
  QMenu* barvy = mnuMainMenu_->addMenu(AnsiToQString("&Barvy"));
  // An action group is exclusive by default, so checking one scheme unchecks the one before;
  // Update_MenuBarvy relies on that.
  auto* group = new QActionGroup(this);
  for (int32_t scheme = 1; scheme <= 11; ++scheme) {
    // The check mark is set again from the stored AppColors value, so it follows the scheme in
    // force and not merely the click.
    QAction* action = barvy->addAction(kBarvy[scheme - 1], this, [this, scheme] {
      if (DMApp) DMApp->SetAppColors(scheme);
      Update_MenuBarvy();
    });
    action->setCheckable(true);
    group->addAction(action);
    acBarvy_.push_back(action);
  }
  QAction* konfigurace = mnuMainMenu_->addAction(AnsiToQString("Konfigurace"), this, [this] {
    ZalozkaPelmar(1);
    Get_FPelmarStart()->ZobrazitStranku("config");
  });
  konfigurace->setToolTip(AnsiToQString("Zobrazit konfiguraci syst\xe9mu"));
  toolbar->addAction(nastaveni);
  toolbar->addAction(konfigurace);
  // The program-wide import, export and print are not in this version: the
  // actions are there, hidden, and say so when something triggers them.
  const struct {
    const char* name;
    const char* caption;
    const char* hint;
  } kNeimplementovane[] = {{"acImport", "&Import", "Import z\xe1znam\xf9"},
                           {"acExport", "&Export", "Export z\xe1znam\xf9"},
                           {"acTisk", "&Tisk", "Tisk z\xe1znam\xf9"}};
  for (const auto& a : kNeimplementovane) {
    QAction* action = mnuMainMenu_->addAction(AnsiToQString(a.caption), this, [] {
      if (DMApp)
        DMApp->Dialog_Informace("Informace",
                                "Tato funkce nen\xed v t\xe9to verzi programu implementov\xe1na");
    });
    action->setObjectName(a.name);
    action->setToolTip(AnsiToQString(a.hint));
    action->setStatusTip(action->toolTip());
    action->setVisible(false);
  }
  mnuMainMenu_->addSeparator();
  QAction* napoveda = mnuMainMenu_->addAction(AnsiToQString("N\xe1po&v\xec"
                                                            "da"),
                                              this, [this] { Help_ShowTopic("torvane_vitejte"); });
  napoveda->setObjectName("acNapoveda");
  napoveda->setToolTip(
      AnsiToQString("Zobrazit n\xe1pov\xec"
                    "du"));
  napoveda->setStatusTip(napoveda->toolTip());
  QAction* servis =
      mnuMainMenu_->addAction(AnsiToQString("Servis"), this, [this] { VytvoritServis(); });
  servis->setObjectName("acServis");
  // Qt's close(), which passes through closeEvent and may be refused. Close() with a capital
  // letter is the tear-down itself and must not be called from here.
  mnuMainMenu_->addAction(AnsiToQString("&Konec"), this, [this] { close(); });

  mnuKomunikace_ = new QMenu(this);
  // Posts the command instead of running it, so a menu entry takes the same way through zpravy_ as
  // a message from elsewhere.
  auto komunikace = [this](const char* caption, uint32_t msg, intptr_t w) {
    return mnuKomunikace_->addAction(AnsiToQString(caption), this,
                                     [this, msg, w] { PostMessage(Handle(), msg, w, 0); });
  };
  // The first five actions are kept in members because ShowKomunikace enables and disables them by
  // the state of the communication; the entries below the separator are plain links to pages and
  // need no such handling.
  acKomunikaceStart_ = komunikace("Spustit komunikaci", MSG_KOMUNIKACEPRIKAZ, 100);
  acKomunikaceStop_ = komunikace("Zastavit komunikaci", MSG_KOMUNIKACEPRIKAZ, 101);
  acKomunikaceHledat_ = komunikace(
      "Hledat sn\xedma\xe8"
      "e",
      MSG_KOMUNIKACEPRIKAZ, 1);
  acKomunikaceExport_ = komunikace(
      "P\xf8"
      "enos dat do sn\xedma\xe8\xf9",
      MSG_KOMUNIKACEPRIKAZ, 2);
  acKomunikaceImport_ = komunikace(
      "P\xf8"
      "enos dat ze sn\xedma\xe8\xf9",
      MSG_KOMUNIKACEPRIKAZ, 3);
  mnuKomunikace_->addSeparator();
  komunikace("Seznam sn\xedma\xe8\xf9", MSG_DIALOGNASTAVENI, 2);
  komunikace("Seznam karet", MSG_DIALOGNASTAVENI, 8);
  komunikace("Seznam osob", MSG_ZALOZKAPELMAR, 2);
  komunikace(
      "Seznam pr\xf9"
      "chod\xf9",
      MSG_ZALOZKAPELMAR, 3);
}

void TFPelmarViva::Help_ShowTopic(const std::string& topic) {
  const std::string status = DMApp ? DMApp->Help_ShowTopic(topic)
                                   : "Soubor n\xe1pov\xec"
                                     "dy nebyl nalezen.";
  // An empty answer means there is nothing to report, and the text already in the status bar
  // stays.
  if (!status.empty()) statusText_->setText(AnsiToQString(status));
}

void TFPelmarViva::CreateStatusBar() {
  auto* bar = statusBar();
  bar->setObjectName("sbarNapoveda");
  panelPozice_ = new QLabel(bar);
  panelPozice_->setToolTip(AnsiToQString("Pozice a velikost okna"));
  panelPozice_->setPixmap(ObrazekPoziceOkna());
  panelPozice_->setAlignment(Qt::AlignCenter);
  // A label has no clicked signal, so eventFilter picks the mouse events of the panels and of the
  // progress bar.
  panelPozice_->installEventFilter(this);
  panelKomunikace_ = new QLabel(bar);
  panelKomunikace_->setContextMenuPolicy(Qt::CustomContextMenu);
  panelKomunikace_->installEventFilter(this);
  connect(panelKomunikace_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { mnuKomunikace_->exec(panelKomunikace_->mapToGlobal(at)); });
  panelJazyk_ = new QLabel(bar);
  panelJazyk_->installEventFilter(this);
  progress_ = new QProgressBar(bar);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setMaximumWidth(200);
  progress_->setTextVisible(false);
  progress_->installEventFilter(this);
  statusText_ = new QLabel(bar);
  for (QLabel* panel : {panelPozice_, panelKomunikace_, panelJazyk_}) {
    panel->setFixedWidth(24);
    bar->addWidget(panel);
  }
  bar->addWidget(progress_);
  bar->addWidget(statusText_, 1);
}

// Needs the receiver and the callbacks of zpravy_ in place. On failure zpravy_.Scheduler stays
// unset, and the start page is later given whatever komunikace_ holds, possibly null.
void TFPelmarViva::CreateScheduler() {
  const std::string settingsFile = ChangeFileParts(AppIniFile, "TorvaneKM", "", "");
  // Paths are kept in the ANSI code page and converted for the stream. A file that cannot be
  // opened is no error: the scheduler is then created from an empty text.
  std::ifstream in(AnsiToUtf8(settingsFile), std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  try {
    mainThread_ = std::make_unique<TKM_MainThread>(text.str());
    mainThread_->WindowHandle = Handle();
    komunikace_ = KomunikaceOf(*mainThread_);
    // A borrowed pointer. The StopScheduler step clears it before komunikace_ is freed, and a new
    // owner of either has to keep that order.
    zpravy_.Scheduler = komunikace_.get();
  } catch (const std::exception& e) {
    // Without a scheduler the reader messages are ignored; the rest works.
    Log().Error(std::string("CreateScheduler: ") + e.what());
    WriteErrorLog(std::string("CreateScheduler: ") + e.what());
  }
}

// The panel is redrawn after each message whatever its kind, since handling it may have changed
// the state, the progress or the status text.
void TFPelmarViva::OnMessage(const TMessage& message) {
  zpravy_.Handle(message.Msg, message.WParam, message.LParam);
  ShowKomunikace();
}

void TFPelmarViva::ShowKomunikace() {
  const TStavKomunikace& k = zpravy_.Komunikace();
  // An index below zero or past the loaded pictures gives an empty panel instead of a read outside
  // the vector.
  const bool image =
      DMApp && k.Image >= 0 && k.Image < static_cast<int32_t>(DMApp->png16x16.size());
  panelKomunikace_->setPixmap(image ? DMApp->png16x16[k.Image] : QPixmap());
  panelKomunikace_->setToolTip(AnsiToQString(k.HintTitle));
  acKomunikaceStart_->setEnabled(k.Start);
  acKomunikaceStop_->setEnabled(k.Stop);
  acKomunikaceHledat_->setEnabled(k.Hledat);
  acKomunikaceExport_->setEnabled(k.Export);
  acKomunikaceImport_->setEnabled(k.Import);
  // With a maximum of 0 on top of the minimum of 0 Qt would show an endless busy bar, so an unset
  // maximum becomes 100.
  progress_->setMaximum(zpravy_.ProgressMax() > 0 ? zpravy_.ProgressMax() : 100);
  progress_->setValue(zpravy_.ProgressPosition());
  // An empty text leaves the line alone, which lets texts written directly, such as the help's
  // answer, stay until zpravy_ has one of its own.
  if (!zpravy_.StatusText().empty()) statusText_->setText(AnsiToQString(zpravy_.StatusText()));
}

void TFPelmarViva::FormShow() {
  // A forced close that comes while the window is set up runs from the
  // loop once the set-up is done.
  ukonceni_.ZacatekNastaveni();
  // A method of its own because it returns early in two places, and KonecNastaveni has to follow
  // each of them; otherwise a close waiting for the set-up would go on waiting.
  FormShowSteps();
  ukonceni_.KonecNastaveni();
}

void TFPelmarViva::FormShowSteps() {
  progress_->setRange(0, 100);
  progress_->setValue(0);
  // Leaves before any page is docked or message posted. The splash window is closed here because
  // the usual place further down is not reached, and the close itself waits until FormShow has
  // ended the set-up.
  if (ExitForUpdate) {
    ShowSplashStatus("Aplikace bude z d\xf9vodu aktualizace restartov\xe1na ...", 100, 0);
    if (FSplash) PostMessage(FSplash->Handle(), Msg_SplashClose, 0, 0);
    ForcedClose();
    return;
  }
  Log().Message("----------------------------------------");
  statusText_->clear();
  ShowSplashStatus("Prob\xedh\xe1 inicializace aplikace ...", 40, 0);
  // A failure is logged and the window still comes up. NastavitZalozky catches its own exceptions,
  // so the ones met here come from restoring the bounds or the language.
  try {
    ObnovitOkno(this);
    ZmenaLokalizace();
    NastavitZalozky();
  } catch (const std::exception& e) {
    Log().Error(std::string("Inicializace: ") + e.what());
    WriteErrorLog(std::string("Inicializace: ") + e.what());
  }
  if (DMApp) DMApp->SetAppColors(StrToIntSafe(DMApp->ParamsList.ValueOf("AppColors")));
  Update_MenuBarvy();
  ZmenaLokalizace();
  // Cleared only after NastavitZalozky, whose choice of the stored tab would otherwise queue a
  // refresh for pages not yet filled.
  inicializace_ = false;
  ShowSplashStatus(
      "Inicializace aplikace byla dokon\xe8"
      "ena ...",
      100, 0);
  if (FSplash) PostMessage(FSplash->Handle(), Msg_SplashClose, 0, 0);
  // Both databases have to be open; one missing is enough to count as not connected.
  const bool connected = DMData && DMData->TorvaneConnected() && DMData->DalvorinConnected();
  const TFormShowPlan plan =
      FormShowPlan(DMApp && DMApp->FirstStart, JustUpdated, connected, HasParam("servis"));
  // Closed meanwhile: the databases are gone, and neither the first
  // messages nor the warning may run.
  if (ukonceni_.Model().CekaNaNastaveni()) return;
  if (plan.ShowStartTab) ZalozkaPelmar(1);
  for (const TPostedMessage& post : plan.Posts)
    PostMessage(Handle(), post.Msg, post.WParam, post.LParam);
  if (plan.ConnectionWarning && DMApp)
    DMApp->Dialog_Varovani("Chyba p\xf8ipojen\xed datab\xe1ze",
                           std::string("Nepoda\xf8ilo se p\xf8ipojit v\x9a"
                                       "echny pot\xf8"
                                       "ebn\xe9 "
                                       "datab\xe1ze, v\xed"
                                       "ce informac\xed se dozv\xed"
                                       "te v logovac\xed"
                                       "ch souborech.") +
                               (connectionDetail_.empty() ? "" : "\r\n\r\n" + connectionDetail_));
}

void TFPelmarViva::DockDochazka(QWidget* page) {
  // The page then stays empty and ComputeOsoby unset, which is why other methods test dlSeznam_
  // and prepocet_ before using them.
  if (!DMData) return;
  dochListDB_ = std::make_unique<TDMDochListDB>(*DMData);
  dlSeznam_ = new TFDLSeznam();
  dlSeznam_->Form_Init(dochListDB_.get());
  dlSeznam_->Host()->MainWindow = Handle();
  // Its long runs over every person stop at the next one once the program
  // is to end: the close waits for them to return to the loop.
  dlSeznam_->Host()->On_Zastavit = [this] { return ukonceni_.Model().Probiha(); };
  // The capture copies the list's own question before the assignment replaces it. Read later,
  // inside the call, it would be this same wrapper and call itself without end.
  dlSeznam_->Okno().Dotaz = [this, dotaz = dlSeznam_->Okno().Dotaz](const std::string& titulek,
                                                                    const std::string& text) {
    return DotazDochazkovyList(dotaz, titulek, text);
  };
  dlSeznam_->On_StatusText = [this](const std::string& text) {
    statusText_->setText(AnsiToQString(text));
  };
  // The list's notices (a refused value, a correction it cannot make) over
  // the middle of the window, as the window's own, in their own markup.
  dlSeznam_->Host()->On_SmartMessage = [this](const std::string& title, const std::string& text,
                                              int32_t marginX, int32_t marginY, int32_t minSeconds,
                                              int32_t maxSeconds) {
    Show_SmartMessage(title, text, 5, marginX, marginY, 0, 0, minSeconds, maxSeconds, true);
  };
  // List and recomputation refer to each other: this object takes the list's data and host by
  // reference, and Set_Prepocet gives the list a plain pointer back. Neither may be used once the
  // other is gone, so Close drops both in one step.
  prepocet_ = std::make_unique<TDLPrepocet>(*dlSeznam_->Okno().DL(), dlSeznam_->Host());
  prepocet_->DotazUlozitZmeny = [this] { dlSeznam_->DotazUlozitZmeny(); };
  prepocet_->Obnovit = [this] { dlSeznam_->Form_Refresh(); };
  dlSeznam_->UlozitSaldo = [this] { prepocet_->UlozitSaldo(dlSeznam_->Okno().DL()); };
  dlSeznam_->Set_Prepocet(prepocet_.get());
  dlSeznam_->MergeInto(page, TAlign::Client, true);
  // Comes after the callbacks and the docking, so a question or a notice raised by the first load
  // already goes through this window.
  dlSeznam_->Form_Refresh();
  zpravy_.ComputeOsoby = [this] { SpustitPrepocet(); };
}

// Starts the recomputation over all persons and returns at once; the timer does the work. It can
// be called by a message at odd moments, so a missing list, a freed prepocet_ or an unset
// StartPrepocet flag ends it quietly.
void TFPelmarViva::SpustitPrepocet() {
  if (!dlSeznam_ || !prepocet_ || !prepocet_->StartPrepocet || !DMData) return;
  // Cleared before the start, so a second message does not begin the run anew until something sets
  // the flag again.
  prepocet_->StartPrepocet = false;
  // The run walks the cached persons. If the list has not loaded them yet, they are read now, or
  // there would be nobody to compute.
  if (dlSeznam_->Okno().Cache().Osoby.Count() == 0) dlSeznam_->NacistDBData();
  prepocet_->DBOsoby = &dlSeznam_->Okno().Cache().Osoby;
  // The window answers while it runs: a slice at a time from the loop, the
  // progress in the status bar.
  startPrepocet_ = std::make_unique<TDLStartPrepocet>(
      *dlSeznam_->Okno().DL(), dlSeznam_->Host(), dlSeznam_->Okno().Cache().Osoby,
      dlSeznam_->Okno().Nav().Rok, dlSeznam_->Okno().Nav().Mesic);
  // Made once and used by later runs too: its handler looks at startPrepocet_ at each tick, not at
  // the run it was created for.
  if (!prepocetTimer_) {
    prepocetTimer_ = new QTimer(this);
    connect(prepocetTimer_, &QTimer::timeout, this, [this] {
      // Krok answers true while work is left. Slices of 50 ms with an interval of 0 let waiting
      // events in between two of them without losing time.
      if (startPrepocet_ && startPrepocet_->Krok(std::chrono::milliseconds(50))) {
        // A slice waiting for a month task of the list looks again a little
        // later: the task may hold a dialog open for long.
        prepocetTimer_->setInterval(startPrepocet_->Ceka() ? 50 : 0);
        return;
      }
      prepocetTimer_->stop();
      startPrepocet_.reset();
    });
  }
  // Also puts the interval back to 0 if the last run ended while it was set to 50.
  prepocetTimer_->start(0);
}

// May be called with no run in progress, as the destructor and Close do. It has to come before the
// list is freed, because the run holds references into it.
void TFPelmarViva::ZastavitPrepocet() {
  if (prepocetTimer_) prepocetTimer_->stop();
  startPrepocet_.reset();
}

void TFPelmarViva::ZmenaLokalizace() {
  setWindowTitle(AnsiToQString(PelmarVivaTitulek(HasParam("test"), AppVersion3)));
  const int32_t language = DMApp ? DMApp->AppLanguage : 1;
  const int32_t image = ObrazekJazyka(language);
  if (DMApp && image < static_cast<int32_t>(DMApp->png16x16.size()))
    panelJazyk_->setPixmap(DMApp->png16x16[image]);
  Log().Debug("ActiveLanguage = " + std::to_string(language));
}

// Restores the tab layout and docks a form on each of the first four pages; the fifth tab gets
// none here. An exception leaves the pages after the failing one empty, and the program goes on
// with those it has.
void TFPelmarViva::NastavitZalozky() {
  try {
    const TrvSortStringStringList* params = DMApp ? &DMApp->ParamsList : nullptr;
    if (params) {
      NastavitPoziceZalozek(UlozenaPoziceZalozek(*params));
      // All tabs count as available here. A negative answer means that none is to be chosen, and
      // the current one stays.
      const int32_t tab =
          AktivniZalozka(UlozenaZalozka(*params), std::vector<bool>(pagerPelmar_->count(), true));
      if (tab >= 0) pagerPelmar_->setCurrentIndex(tab);
    }
    const struct {
      const char* status;
      int32_t percent;
      // Points to the function the program may have supplied for the page. An empty one selects
      // the window's own form.
      const std::function<bool(QWidget*)>* dock;
    } pages[] = {
        {"Vytv\xe1\xf8\xedm komponenty u\x9eivatelsk\xe9ho rozhran\xed ...", 50, &stranky_.Start},
        {"Vytv\xe1\xf8\xedm a na\xe8\xedt\xe1m seznam osob ...", 60, &stranky_.Osoby},
        {"Vytv\xe1\xf8\xedm a na\xe8\xedt\xe1m seznam pr\xf9"
         "chod\xf9 ...",
         70, &stranky_.Pruchody},
        {"Vytv\xe1\xf8\xedm a na\xe8\xedt\xe1m doch\xe1zku osob ...", 80, &stranky_.Dochazka},
    };
    for (int32_t i = 0; i < 4; ++i) {
      ShowSplashStatus(pages[i].status, pages[i].percent, 0);
      if (i == 0 && !*pages[i].dock) {
        TFPelmarStart* start = Get_FPelmarStart();
        // The model gets its way to post messages and the scheduler before Form_Init, so the form
        // can use them from its first step. The scheduler pointer is borrowed: Close frees the
        // start form before the scheduler.
        start->Model.Post_Message = [this](uint32_t msg, intptr_t w, intptr_t l) {
          PostMessage(Handle(), msg, w, l);
        };
        start->Model.Scheduler = komunikace_.get();
        start->Form_Init();
        start->MergeInto(pagerPelmar_->widget(0), TAlign::Client, true);
        continue;
      }
      if (*pages[i].dock) {
        (*pages[i].dock)(pagerPelmar_->widget(i));
      } else if (i == 3) {
        DockDochazka(pagerPelmar_->widget(i));
      } else if (i == 1 || i == 2) {
        // The window's own lists: persons with their detail form, passages without.
        TFSeznam* list = i == 1 ? static_cast<TFSeznam*>(Get_FOsobaSeznam())
                                : static_cast<TFSeznam*>(Get_FPruchodSeznam());
        const std::string table = i == 1 ? "OSOBA" : "PRUCHOD";
        list->Form_Init(table, i == 1 ? Seznam_Detail(table) : nullptr, Handle());
        list->MergeInto(pagerPelmar_->widget(i), TAlign::Client, true);
        list->Form_Refresh();
      }
    }
    // Set by hand because Qt reports only real changes: when the stored tab is the first, which is
    // current already, no signal comes and ActiveTab would not be set.
    zpravy_.ActiveTab = pagerPelmar_->currentIndex();
  } catch (const std::exception& e) {
    Log().Error(std::string("NastavitZalozky: ") + e.what());
    WriteErrorLog(std::string("NastavitZalozky: ") + e.what());
  }
}

void TFPelmarViva::ZalozkaPelmar(int32_t tab) {
  // Tab 3 is index 2. A number outside the pages is ignored, so a message with a bad parameter
  // does no harm to the current tab.
  if (tab >= 1 && tab <= pagerPelmar_->count()) pagerPelmar_->setCurrentIndex(tab - 1);
}

void TFPelmarViva::NastavitPoziceZalozek(int32_t code) {
  // The test guards the array below, which is read at code - 1. A refused code is not stored
  // either.
  if (!PlatnaPoziceZalozek(code)) return;
  if (DMApp) DMApp->ParamsList.SetValues("PagerPosition", std::to_string(code));
  static const QTabWidget::TabPosition positions[] = {QTabWidget::North, QTabWidget::West,
                                                      QTabWidget::East, QTabWidget::South};
  pagerPelmar_->setTabPosition(positions[code - 1]);
}

void TFPelmarViva::Update_MenuBarvy() {
  const int32_t scheme = DMApp ? StrToIntSafe(DMApp->ParamsList.ValueOf("AppColors")) : 0;
  // setChecked does not fire triggered, so marking the scheme does not set the colours a second
  // time. The range test covers an absent or unusable stored value.
  if (scheme >= 1 && scheme <= 11) acBarvy_[scheme - 1]->setChecked(true);
}

void TFPelmarViva::FormSize() {
  // A minimised or maximised window comes back to its stored bounds too;
  // bounds kept from a larger screen are fitted into this one.
  const int32_t state = ObnovitOkno(this);
  if (state == 1) {
    showMinimized();
  } else {
    showNormal();
    if (state == 2) {
      // Lets the normal bounds take effect first, so they are what the maximised window returns
      // to.
      QCoreApplication::processEvents();
      showMaximized();
    }
  }
  QCoreApplication::processEvents();
}

void TFPelmarViva::StoreWindowSettings() {
  if (!DMApp) return;
  TrvSortStringStringList& params = DMApp->ParamsList;
  const std::string prefix = kKeyPrefix;
  // Minimised is tested first because Qt can report a window as minimised and maximised at once;
  // such a window is stored as 1.
  const int32_t state = isMinimized() ? 1 : isMaximized() ? 2 : 0;
  // In the other two states geometry() need not be the size to come back to, so the normal bounds
  // are stored instead.
  const QRect bounds = state == 0 ? geometry() : normalGeometry();
  params.SetValues(prefix + "State", std::to_string(state));
  params.SetValues(prefix + "Top", std::to_string(bounds.y()));
  params.SetValues(prefix + "Left", std::to_string(bounds.x()));
  params.SetValues(prefix + "Height", std::to_string(bounds.height()));
  params.SetValues(prefix + "Width", std::to_string(bounds.width()));
  // Indexed by Qt's enumeration, which runs North, South, West, East, whereas the codes run top,
  // left, right, bottom. South is 1 in Qt and gives code 4. It must stay the inverse of the table
  // in NastavitPoziceZalozek.
  static const int32_t codes[] = {1, 4, 2, 3};  // North, South, West, East
  params.SetValues("PagerPosition", std::to_string(codes[pagerPelmar_->tabPosition()]));
  // Counted from 0, unlike the tab numbers of ZalozkaPelmar.
  params.SetValues("PagerPage", std::to_string(pagerPelmar_->currentIndex()));
}

void TFPelmarViva::ForcedClose() { ForcedClose(TKdoUkoncuje::System); }

// A request, not the close itself: the window goes when the program's own loop is waiting, so that
// nothing is freed under a handler still on the stack.
void TFPelmarViva::ForcedClose(TKdoUkoncuje kdo) { ukonceni_.Pozadavek(kdo); }

// Stands between the list and its question about unsaved changes. With no end requested the answer
// goes straight back and the list acts on it. Once an end is requested, a Yes is carried out here
// and the list hears No, so the changes are not stored twice.
bool TFPelmarViva::DotazDochazkovyList(
    const std::function<bool(const std::string&, const std::string&)>& dotaz,
    const std::string& titulek, const std::string& text) {
  TDLOkno& okno = dlSeznam_->Okno();
  // The name under which the close logs the list and remembers that it has been asked about;
  // another text would make it a different piece of work and bring a second question.
  const std::string co = okno.NazevListu();
  TUkonceni& ukonceni = ukonceni_.Model();
  // The end may be requested while the question is open, so Probiha is read after it and not
  // before. A list without a question of its own counts as No.
  const bool ulozit = ukonceni.Otazka(co, [&] { return dotaz && dotaz(titulek, text); });
  // Answered before anyone asked the program to end: the list saves it.
  if (!ukonceni.Probiha()) return ulozit;
  // The close's question: the close saves the list and hears whether it
  // could; the list is left with nothing to save either way.
  // The list has told the user why it could not store them.
  if (ulozit && !okno.UlozitZmeny()) ukonceni.NelzeUlozit(co, okno.ChybaUlozeni());
  return false;
}

void TFPelmarViva::closeEvent(QCloseEvent* event) {
  // An ignored event keeps the window open; the close can then go on from the loop and let a later
  // event through.
  if (ukonceni_.ZavreniOkna())
    event->accept();
  else
    event->ignore();
}

void TFPelmarViva::DokoncitUkonceni() { ukonceni_.Dokoncit(); }

// Only describes the steps; RunClose runs them. Forms go before the scheduler, then come the drain
// and the disconnect. A step that throws does not keep the later ones from running, so each step
// has to cope with what an earlier one left undone.
void TFPelmarViva::Close() {
  TCloseSteps steps;
  steps.StoreSettings = [this] {
    statusText_->setText(
        AnsiToQString("Ukl\xe1"
                      "d\xe1m parametry aplikace ..."));
    StoreWindowSettings();
  };
  steps.CloseForms = [this] {
    statusText_->setText(AnsiToQString("Ukon\xe8uji okna aplikace ..."));
    // A form left with a record in edit (the settings window's parameters
    // page) is settled before its window goes.
    ukonceni_.UkoncitFormulare(nullptr);
    Free_FPelmarStart();
    // Its docked lists hold data sets of the databases about to disconnect.
    Free_FNastaveni();
    if (stranky_.ZavritFormulare) stranky_.ZavritFormulare();
    // Stopped between two slices: what it stored is committed, the rest is
    // left for the next start.
    ZastavitPrepocet();
    // A changed month list is offered for saving before the readers stop
    // (its question goes through DotazDochazkovyList).
    if (dlSeznam_) {
      dlSeznam_->Form_BeforeClose();
      // The list goes before prepocet_, to which it holds a plain pointer. The null matters:
      // events are still handled during the later steps, SpustitPrepocet tests the pointer, and
      // the destructor deletes it again.
      delete dlSeznam_;
      dlSeznam_ = nullptr;
      prepocet_.reset();
    }
  };
  steps.StopScheduler = [this] {
    if (!mainThread_) return;
    mainThread_->Akce_Stop();
    // Lets the messages sent while stopping be handled while the scheduler still exists. After
    // that the borrowed pointer is cleared before the objects go, so messages met in the drain
    // find no scheduler.
    QCoreApplication::processEvents();
    zpravy_.Scheduler = nullptr;
    komunikace_.reset();
    mainThread_.reset();
  };
  steps.Drain = [] {
    // Waits at least 26 * 20 = 520 ms in short pieces, handling events after each, so that late
    // messages are worked off before the databases close.
    for (int i = 0; i < 26; ++i) {
      QThread::msleep(20);
      QCoreApplication::processEvents();
    }
  };
  steps.DatabaseFiles = [] {
    if (!DMData) return std::vector<std::string>();
    return std::vector<std::string>{DMData->adbTorvane->DatabaseFileName(),
                                    DMData->adbDalvorin->DatabaseFileName()};
  };
  steps.Disconnect = [this] {
    statusText_->setText(AnsiToQString("Ukon\xe8uji p\xf8ipojen\xed k datab\xe1z\xedm ..."));
    // With no data module nothing is connected, which counts as a successful disconnect.
    if (!DMData) return true;
    DMData->DataModuleDestroy();
    QCoreApplication::processEvents();
    // One database still open makes this false, and RunClose then makes no backup, as the files
    // could still be in use.
    return !DMData->TorvaneConnected() && !DMData->DalvorinConnected();
  };
  // The date chooses the weekday folder of the backup, 1 for Monday to 7 for Sunday; the folder
  // for the last run is written as well.
  RunClose(steps, Date());
  statusText_->clear();
}

void TFPelmarViva::keyPressEvent(QKeyEvent* event) {
  const auto mods = event->modifiers();
  // Accepts no modifier except the keypad flag, so combinations such as Alt+F10 fall through to
  // the base class.
  if (event->key() == Qt::Key_F10 && !(mods & ~Qt::KeypadModifier)) {
    btnAppMenu_->setFocus();
    btnAppMenu_->showMenu();
    return;
  }
  if (event->key() == Qt::Key_F12 && !(mods & ~Qt::KeypadModifier)) {
    DialogNastaveni(0);
    return;
  }
  // The keypad flag is required too: Ctrl+Alt with a digit of the main row is left alone.
  const bool ctrlAlt =
      (mods & Qt::ControlModifier) && (mods & Qt::AltModifier) && (mods & Qt::KeypadModifier);
  if (ctrlAlt) {
    const QRect area = WorkArea(this);
    if (event->key() >= Qt::Key_0 && event->key() <= Qt::Key_9) {
      // 0 switches between maximised and normal, 1 to 9 place the window. The frame's rectangle is
      // used because move() sets the position of the frame, so the borders stay within the area as
      // well.
      const int32_t code = event->key() - Qt::Key_0;
      if (code == 0)
        isMaximized() ? showNormal() : showMaximized();
      else
        move(PlaceByCode(frameGeometry(), area, code).topLeft());
      return;
    }
    if (event->key() == Qt::Key_Plus) {
      SetFormGeometry(this, ToRect(ZvetsitOkno(ToOkno(geometry()))));
      return;
    }
    TOkno smaller;
    if (event->key() == Qt::Key_Minus) {
      // A refusal to shrink further leaves the window as it is, but the key still counts as used.
      if (ZmensitOkno(ToOkno(geometry()), smaller)) SetFormGeometry(this, ToRect(smaller));
      return;
    }
  }
  QMainWindow::keyPressEvent(event);
}

void TFPelmarViva::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Runs on each resize, so the panel must exist before the window gets its first bounds; the
  // constructor creates the status bar ahead of them for that reason.
  panelPozice_->setToolTip(
      AnsiToQString("Pozice a velikost okna\n" + VelikostOknaText(width(), height())));
}

bool TFPelmarViva::eventFilter(QObject* watched, QEvent* event) {
  // The type is tested before the cast, as just a mouse event has a button to ask for. Acting on
  // the release, not the press, avoids reacting twice to one click.
  const bool click = event->type() == QEvent::MouseButtonRelease &&
                     static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
  if (click && watched == panelKomunikace_) {
    ZalozkaPelmar(1);
    Get_FPelmarStart()->ZobrazitStranku("komunikace");
    return true;
  }
  if (click && watched == panelPozice_) {
    PoziceVelikostOkna();
    return true;
  }
  if (click && watched == panelJazyk_) {
    DialogNastaveni(1);
    return true;
  }
  if (event->type() == QEvent::MouseButtonDblClick && watched == progress_) {
    SetFormGeometry(this, ToRect(SirkaOkna700(ToOkno(geometry()), ToOkno(WorkArea(this)))));
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TFPelmarViva::DialogNastaveni(int32_t page) {
  Log().Debug("DialogNastaveni " + std::to_string(page));
  // Asked again while it is open (a link of a docked form): only the page.
  if (TFNastaveni* open = FNastaveni(); open && open->isVisible()) {
    open->Zalozky()->setCurrentIndex(NastaveniStranka(page, open->Zalozky()->currentIndex()));
    return;
  }
  // Carries the window's side of the dialog as callbacks; Run decides which are called and when.
  // Those that read or set the page, or show the window, use FNastaveni() without a test, so it
  // has to exist by then, which Exists and Create provide for.
  TDialogNastaveni dialog;
  dialog.Exists = [] { return FNastaveni() != nullptr; };
  dialog.ShowSmartMessage = [this](const std::string& title, const std::string& text,
                                   int32_t location, int32_t marginX, int32_t marginY,
                                   int32_t offsetX, int32_t offsetY, int32_t minSeconds,
                                   int32_t maxSeconds) {
    Show_SmartMessage(title, text, location, marginX, marginY, offsetX, offsetY, minSeconds,
                      maxSeconds);
  };
  dialog.HideSmartMessage = [this] { Hide_SmartMessage(); };
  dialog.CursorOn = [] { WaitCursorOn(); };
  dialog.CursorOff = [] { WaitCursorOff(); };
  dialog.Create = [this] { Get_FNastaveni(stranky_.Nastaveni)->Form_Init(Handle()); };
  dialog.CurrentPage = [] { return FNastaveni()->Zalozky()->currentIndex(); };
  dialog.SetPage = [](int32_t index) { FNastaveni()->Zalozky()->setCurrentIndex(index); };
  dialog.ShowModal = [] { ExecModal(*FNastaveni()); };
  dialog.StartUpdate = [] {
    if (DMApp) DMApp->DownloadUpdate();
  };
  // Posted, so the refresh runs from the loop and not within the dialog's own call.
  dialog.RefreshActiveTab = [this] { PostMessage(Handle(), MSG_FORMREFRESH, 0, 0); };
  try {
    dialog.Run(page);
  } catch (const std::exception& e) {
    Log().Error(std::string("DialogNastaveni: ") + e.what());
    WriteErrorLog(std::string("DialogNastaveni: ") + e.what());
  }
}

// The leading colons reach the free function; inside the class the method of the same name would
// hide it.
void TFPelmarViva::PoziceVelikostOkna() { ::PoziceVelikostOkna(this, VyberPoziceOkna(this)); }

void TFPelmarViva::Show_SmartMessage(const std::string& title, const std::string& text,
                                     int32_t location, int32_t marginX, int32_t marginY,
                                     int32_t offsetX, int32_t offsetY, int32_t /*minSeconds*/,
                                     int32_t maxSeconds, bool markup) {
  // An empty text does nothing at all, so a message already on show stays.
  if (text.empty()) return;
  // One message at a time: the old one is closed before smartMessage_ takes the new one. Text
  // counts as plain unless the caller passes markup as true.
  Hide_SmartMessage();
  smartMessage_ =
      ShowSmartMessage(this, title, markup ? SmartMessageMarkup(text) : SmartMessagePlain(text),
                       location, marginX, marginY, offsetX, offsetY, maxSeconds);
}

void TFPelmarViva::Hide_SmartMessage() {
  if (smartMessage_ != nullptr) smartMessage_->close();
}

// Puts together a new set of callbacks for one service action. It borrows the mailer, so the
// result must not be used after SetMailer has replaced it. Without DMApp questions are answered No
// and notices are dropped.
TServisEmail TFPelmarViva::ServisEmail() {
  TServisEmail servis;
  servis.Dotaz = [](const std::string& instruction, const std::string& content) {
    return DMApp && DMApp->Dialog_Dotaz(instruction, content) == mrYes;
  };
  servis.Chyba = [](const std::string& instruction, const std::string& content) {
    if (DMApp) DMApp->Dialog_Chyba(instruction, content);
  };
  servis.Informace = [](const std::string& instruction, const std::string& content) {
    if (DMApp) DMApp->Dialog_Informace(instruction, content);
  };
  servis.Schranka = [](const std::string& text) {
    QGuiApplication::clipboard()->setText(AnsiToQString(text));
  };
  servis.ProcessMessages = [] { QCoreApplication::processEvents(); };
  servis.Sleep = [](int32_t ms) { QThread::msleep(ms); };
  servis.Restart = [] { return RestartServis(); };
  // Created at first use, and only if SetMailer has not supplied one; it is then kept for later
  // actions.
  if (!mailer_) mailer_ = std::make_unique<TCommandMailer>(ServisEmailProgram());
  servis.Mailer = mailer_.get();
  servis.Adresa = ServisEmailAdresa();
  return servis;
}

void TFPelmarViva::VytvoritServis() {
  Log().Message("VytvoritServis");
  ServisEmail().VytvoritServis();
}

// Reached through the Servis callback of zpravy_, whereas the menu entry calls VytvoritServis.
void TFPelmarViva::OdeslatServis() {
  Log().Message("OdeslatServis");
  ServisEmail().OdeslatServis();
}

// Takes ownership and frees the mailer held before. Given null, the next service action creates
// the usual one again.
void TFPelmarViva::SetMailer(std::unique_ptr<TMailer> mailer) { mailer_ = std::move(mailer); }

/*
 * Builds a tabbed settings window with empty pages and later fills them by docking child forms.
 * Form_Init wraps each step in a callback of TNastaveniInit, and the single call of Run turns
 * those callbacks into the list of docked pages. From then on a tab change deactivates the forms
 * of the page left and activates those of the page entered, and each show refreshes the docked
 * forms. Until Form_Init has ended, the flag inicializace_ reduces a tab change to recording its
 * index. Hints from docked forms and from status tip events end in one label.
 */
#include "UNastaveni.h"

#include "ADBTable.h"
#include "Logger.h"
#include "ScopeGuard.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "UDetailForms.h"
#include "UKartaSeznam.h"
#include "UPreruseniSeznam.h"
#include "USeznamy.h"
#include "USnimacSeznam.h"
#include "USvatekSeznam.h"
#include "rvApplication.h"
#include "rvQtText.h"

#include <QEvent>
#include <QLabel>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

TLogSession& Log() {
  static TLogSession session("UNastaveni");
  return session;
}

const char* const kHint =
    "Zde se zobrazuje n\xe1pov\xec"
    "da pro aktu\xe1ln\xed edita\xe8n\xed prvek";

// The one window of the process. The handler on QObject::destroyed sets it back to nullptr, so it
// stays right whoever deletes the window.
TFNastaveni* window = nullptr;

// The docked forms of a page, in the order they were docked.
std::vector<TMergeForm*> Formulare(QWidget* page) {
  // The forms are copied out first, so a caller can refresh them without walking the page's live
  // child list. Only direct children count, and a null page gives an empty list.
  std::vector<TMergeForm*> forms;
  if (!page) return forms;
  for (QObject* child : page->children())
    if (auto* form = qobject_cast<TMergeForm*>(child)) forms.push_back(form);
  return forms;
}

}  // namespace

TFNastaveni::TFNastaveni(TStranky stranky, QWidget* parent)
    : TMergeForm(parent), stranky_(std::move(stranky)) {
  setObjectName("FNastaveni");
  setWindowTitle(AnsiToQString("Nastaven\xed"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 0);
  pgZalozky_ = new QTabWidget(this);
  pgZalozky_->setObjectName("pgZalozky");
  static const char* const names[] = {"pgParametry", "pgKarty", "pgSnimace", "pgSvatky",
                                      "pgPreruseni", "pgSmeny", "pgSablony", "pgSkupiny"};
  // The position of a name here is the page index that Stranka gets through the NST_ constants, so
  // the two orders must agree. The tabs start without text; ZmenaLokalizace fills it in.
  for (const char* name : names) {
    auto* page = new QWidget(pgZalozky_);
    page->setObjectName(name);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pgZalozky_->addTab(page, QString());
  }
  layout->addWidget(pgZalozky_, 1);
  auto* bar = new QStatusBar(this);
  bar->setObjectName("sbarNapoveda");
  bar->setSizeGripEnabled(false);
  sbarNapoveda_ = new QLabel(bar);
  sbarNapoveda_->setToolTip(AnsiToQString(kHint));
  bar->addWidget(sbarNapoveda_, 1);
  layout->addWidget(bar);
  // Connected after the pages are added, because adding the first tab makes it current and would
  // already call ZalozkaZmena.
  connect(pgZalozky_, &QTabWidget::currentChanged, this, &TFNastaveni::ZalozkaZmena);
  ZmenaLokalizace();
  resize(900, 640);
}

QWidget* TFNastaveni::Stranka(int32_t index) const { return pgZalozky_->widget(index); }

// Works without DMApp too: the built-in titles then stand untranslated. The constructor calls it
// once, and Form_Init hands it on as a step, so the texts can be set again once DMApp exists.
void TFNastaveni::ZmenaLokalizace() {
  const std::vector<std::string>& titulky = NastaveniTitulky();
  for (int32_t i = 0; i < NST_STRANEK; ++i) {
    std::string text = titulky[i];
    if (DMApp) text = DMApp->GetText("UNastaveni", titulky[i], titulky[i]);
    pgZalozky_->setTabText(i, AnsiToQString(text));
  }
}

void TFNastaveni::Form_Init(THandle mainWindow) {
  if (DMApp) Log().SetColor(static_cast<uint32_t>(DMApp->HsvToColor(150, 50, 240)));
  Log().Debug("Form_Init");
  inicializace_ = true;
  // The guard lowers the flag on every way out, an exception included; otherwise later tab changes
  // would never activate a form.
  const TScopeGuard konec([this] { inicializace_ = false; });
  mainWindow_ = mainWindow;

  TNastaveniInit init;
  init.ZmenaLokalizace = [this] { ZmenaLokalizace(); };
  init.LoadGridParams = [] {
    if (DMData && DMApp) DMData->LoadGridParams("PARAMETR", &DMApp->ParametrParams);
  };
  init.OpenParametr = [] {
    if (!DMData || !DMData->tabPARAMETR || !DMData->TorvaneConnected()) return false;
    if (!DMData->tabPARAMETR->Active()) DMData->tabPARAMETR->Open();
    return DMData->tabPARAMETR->Active();
  };
  // Uses the table without checking it, so it may run only after OpenParametr has answered true.
  // The same holds for InsertRow0.
  init.HasRow0 = [] {
    return DMData->tabPARAMETR->Locate("PARAMETR", Variant(int32_t(0)), TLocateOptions());
  };
  init.InsertRow0 = [] {
    TADBTable& table = *DMData->tabPARAMETR;
    table.Append();
    try {
      table.FieldByName("PARAMETR")->SetAsInteger(0);
      table.Post();
    } catch (...) {
      // Drops the half-made record so that the table does not stay in insert state, then passes
      // the error on.
      table.Cancel();
      throw;
    }
  };
  // The hook is captured by reference; it is a member of stranky_ and lives as long as the window.
  // A page without a hook gets an empty callback.
  const auto dok = [this](const TDokovat& hook, int32_t index) -> TNastaveniDock {
    if (!hook) return {};
    return [this, &hook, index] {
      // This object ends with the call, but a hook may copy its functions and call them later,
      // since they hold only the window.
      TDok dok{Stranka(index), mainWindow_, [this] { accept(); },
               [this](const std::string& text) { Show_Hint(text); }};
      return hook(dok);
    };
  };
  // Without a hook a list page gets the program's own list of that table.
  auto seznam = [this, &dok](const TDokovat& hook, int32_t index, const char* table,
                             TFSeznam* (*get)()) -> TNastaveniDock {
    if (hook) return dok(hook, index);
    return [this, index, table, get] {
      // The list is fetched when the callback runs, not while the steps are being put together. It
      // gets its table and detail form before it is merged into the page.
      TFSeznam* list = get();
      list->Form_Init(table, Seznam_Detail(table), mainWindow_);
      list->On_StatusText = [this](const std::string& text) { Show_Hint(text); };
      list->MergeInto(Stranka(index), TAlign::Client, true);
      return true;
    };
  };
  if (stranky_.Parametry) {
    init.Parametry = dok(stranky_.Parametry, NST_PARAMETRY);
  } else {
    // The program's own parameters form over the table PARAMETR, without a list.
    init.Parametry = [this] {
      // Answering false reports that no form was docked when the data or the table is not there.
      if (!DMData || !DMApp || !DMData->tabPARAMETR) return false;
      TFParametry* form = Get_FParametry();
      form->Form_Init(nullptr, DMData->tabPARAMETR.get(), &DMApp->ParametrParams, mainWindow_);
      form->Model().OnCloseRequest = [this](TDetailModel&) { accept(); };
      form->MergeInto(Stranka(NST_PARAMETRY), TAlign::Client, true);
      form->OnForm_Show();
      form->Form_FocusField();
      form->Form_Refresh();
      return true;
    };
  }
  // The lambda captures nothing, so it converts to the plain function pointer that seznam takes;
  // the cast gives it the common return type.
  init.Karty = seznam(stranky_.Karty, NST_KARTY, "KARTA",
                      [] { return static_cast<TFSeznam*>(Get_FKartaSeznam()); });
  init.Snimace = seznam(stranky_.Snimace, NST_SNIMACE, "SNIMAC",
                        [] { return static_cast<TFSeznam*>(Get_FSnimacSeznam()); });
  init.Svatky = seznam(stranky_.Svatky, NST_SVATKY, "SVATEK",
                       [] { return static_cast<TFSeznam*>(Get_FSvatekSeznam()); });
  init.Preruseni = seznam(stranky_.Preruseni, NST_PRERUSENI, "PRERUSENI",
                          [] { return static_cast<TFSeznam*>(Get_FPreruseniSeznam()); });
  init.ActivateParametry = [this] { pgZalozky_->setCurrentIndex(NST_PARAMETRY); };
  init.Error = [](const std::string& step, const std::string& error) {
    Log().Error("Form_Init " + step + ": " + error);
  };
  dokovane_ = init.Run();
  // Makes the page now showing the one to be left, so the first change by the user deactivates the
  // right forms.
  predchozi_ = pgZalozky_->currentIndex();
}

void TFNastaveni::Form_Refresh() {
  // The colours follow the application's scheme (SetAppColors) by themselves.
  sbarNapoveda_->clear();
  // Parameters, cards, readers, then absence codes and holidays.
  for (int32_t index : {NST_PARAMETRY, NST_KARTY, NST_SNIMACE, NST_PRERUSENI, NST_SVATKY})
    for (TMergeForm* form : Formulare(Stranka(index))) form->Form_Refresh();
}

void TFNastaveni::Show_Hint(const std::string& text) {
  Log().Debug("Show_Hint: " + text);
  sbarNapoveda_->setText(AnsiToQString(text));
}

// Each show, not only the first, clears the hint and refreshes the docked forms, so a window kept
// between uses does not reopen with old contents.
void TFNastaveni::showEvent(QShowEvent* event) {
  TMergeForm::showEvent(event);
  Form_Refresh();
}

bool TFNastaveni::event(QEvent* event) {
  // The hints of the controls under the pointer reach the window as status
  // tips; they go to its own status bar instead of the main window's.
  if (event->type() == QEvent::StatusTip) {
    Show_Hint(QStringToAnsi(static_cast<QStatusTipEvent*>(event)->tip()));
    return true;
  }
  return TMergeForm::event(event);
}

// Going from page 0 to page 1 deactivates the forms of 0, activates those of 1 and stores 1 for
// the next change. The signal brings only the new index, which is why the old one is kept in
// predchozi_.
void TFNastaveni::ZalozkaZmena(int index) {
  if (inicializace_) {
    predchozi_ = index;
    return;
  }
  QWidget* left = Stranka(predchozi_);
  QWidget* entered = pgZalozky_->widget(index);
  if (left != entered) {
    DeactivateMergedForms(left);
    ActivateMergedForms(entered);
  }
  predchozi_ = index;
  PostRefreshToMergedForms(entered);
}

TFNastaveni* Get_FNastaveni(const TFNastaveni::TStranky& stranky) {
  if (!window) {
    window = new TFNastaveni(stranky);
    OwnByApplication(window);
    QObject::connect(window, &QObject::destroyed, [] { window = nullptr; });
  }
  return window;
}

TFNastaveni* FNastaveni() { return window; }

// Deleting nullptr does nothing, so this may be called before the first use. A later
// Get_FNastaveni builds a new window with the hooks it is given then.
void Free_FNastaveni() { delete window; }

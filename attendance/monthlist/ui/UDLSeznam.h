#pragma once
// The attendance page ("Docházka"): the month list of one person, or the day
// or month overview of all persons, with the day detail panel beside it. The
// form is embeddable (TMergeForm); the window's state and rules are its
// model's (TDLOkno of the folder above: navigation, the grid's content, the
// detail panel, the cached tables, recomputing and storing); this class lays
// them out, paints them and forwards the user's acts.
//
// The owner lends the database interface of the evaluation (and, when it
// has one open, the table on OSOBA_DL), sets the callbacks and calls
// Form_Init, then Form_Refresh. Opening a person's month evaluates and
// stores it again only when its last evaluation is from another day or more
// than half an hour old.

#include "UDLOkno.h"
#include "USeznamFiltr.h"
#include "rvMergeForm.h"
#include "rvTypy.h"

#include <QSize>

#include <array>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QButtonGroup;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPainter;
class QPrinter;
class QSplitter;
class QStyleOptionViewItem;
class QModelIndex;
class QTabWidget;
class QToolBar;
class QToolButton;
class QPushButton;
class TDataSet;
class TDochListDB;
class TDLHostQt;
class TDLMrizkaView;
class TDLPrepocet;
class TDLRozvrzeniTisku;
class TDLUdajPanel;
class TFDLTisk;

class TFDLSeznam : public TMergeForm {
  Q_OBJECT
 public:
  explicit TFDLSeznam(QWidget* parent = nullptr);
  ~TFDLSeznam() override;

  // The database and the optional table on OSOBA_DL are lent and must
  // outlive the form. The backup folder of the month lists is the program's
  // unless given.
  void Form_Init(TDochListDB* db, TDataSet* tabOsobaDL = nullptr,
                 const std::string& slozkaDL = std::string());
  void Form_Activate() override;
  void Form_Deactivate() override;
  void Form_Refresh() override;
  void Form_BeforeClose();
  // The window side of the page's operations (progress, questions, posts to
  // the main window); made by Form_Init.
  TDLHostQt* Host() const { return host_.get(); }

  // The window's state and rules.
  TDLOkno& Okno() { return okno_; }

  // The persons and cached tables loaded again, and the page shown anew
  // (the month cache, the grid, the day panel). Asked for while a month
  // task runs (the host's UlohaBezi: its events brought them), neither is
  // done under it: they come from the loop once it has returned.
  void NacistDBData();
  void GridObnovit();
  void Update_Caption();
  // Lays the detail grids out empty (and shows them so unless told not to).
  void Update_DetailGrid(bool zobrazit = true);
  // day 0: the current cell's; column and row -1: the current cell. True
  // when the grids were filled.
  bool Update_DetailDne(int32_t den, int32_t sloupec, int32_t radek);
  void DotazUlozitZmeny();
  void Set_Rezim(bool osoba);
  // The basic filter (a condition over OSOBA) and its caption.
  void NastavitFiltr(const std::string& filtr, const std::string& text);
  // The basic-filter menu from the FILTR_VYBRAT lines of the model's GridParams; the
  // menu's button shows only when there is an item.
  void NaplnitMenuFiltr();
  // The filter of that menu item (its line's index); any other tag drops
  // the menu down.
  void GridFiltrZaklad(int32_t tag);
  void GridFiltrZrusit();

  // The export menu's items, in its order.
  enum class TDLExportDruh { Pruvodce, CSV, HTM, JPG, STB };
  void Export(TDLExportDruh druh);
  // Opens a written file with its program (the application's by default).
  std::function<void(const std::string& soubor)> OtevritSoubor;
  // The file the last export wrote; "" when it wrote none.
  std::string PosledniExport;

  // The run over all persons is lent by the owner, with the database it
  // stores through; without it the page offers no recomputation of all.
  void Set_Prepocet(TDLPrepocet* prepocet);
  void PrepocitatOsoby();
  // The current person (person mode) or the person of the current row.
  void PrepocitatOsobu();

  // What acTisk prints in the current mode, into the printer.
  void TiskDochazky(QPrinter& printer);
  // "Tisk docházky": the print form of the person's month list in the
  // person mode, the grid's print preview in the list mode. A changed
  // month list is asked about first (TDLOkno::DotazPredTiskem): the sheet
  // shows the stored month, and is not opened when storing failed.
  void acTiskExecute();
  // The print form, made on first use and kept.
  TFDLTisk* Get_FDLTisk();
  // Page strana (from 1) of what acTisk prints in the current mode (the
  // person's month list, or the overview's grid) drawn onto a paper of
  // pxNaMm device units a millimetre; returns the number of pages. The
  // pages of one print share its layout.
  int32_t KreslitTisk(QPainter& painter, const QRectF& papir, double pxNaMm,
                      const TDLTiskNastaveni& nastaveni, int32_t strana = 1,
                      TDLRozvrzeniTisku* rozvrzeni = nullptr);
  // The print-settings dialog ("Nastavení tisku") over the model's
  // settings (Okno().TiskNastaveni), which keeps them.
  void acTiskNastavitExecute();

  // The clock (local time by default): the navigation's today and the
  // engine's time stamps.
  std::function<double()> Ted;
  // Hooks of the parts that live elsewhere: after a month list was stored
  // (the person's balance), a correction asked for on a grid cell.
  std::function<void()> UlozitSaldo;
  // A correction of a grid's cell (double click, Enter, Space): the month
  // list's editing with its edit panel, pick list and the two dialogs.
  void DLUdaj_Otevrit(TDLMrizkaView* grid, int sloupec, int radek);
  // Callbacks of the hosting window; an empty one is skipped.
  std::function<void(const std::string& text)> On_StatusText;
  // (maximum, position, caption): the month cache's loading.
  std::function<void(int32_t, int32_t, const std::string&)> On_Postup;
  // The question before a changed month list is left: (title, text) -> Yes.
  // The application's question dialog by default.
  std::function<bool(const std::string&, const std::string&)> Dotaz;
  // The question before a changed month list is printed, with Cancel (Esc):
  // (title, text) -> Yes, No or Cancel. The application's question dialog by default.
  std::function<TDLOdpoved(const std::string&, const std::string&)> DotazStorno;

  // The basic filters of the model's metadata of OSOBA (Okno().GridParams,
  // loaded by Form_Init with the print settings).
  std::vector<TFiltrVybratItem> FiltrMenu;

  // Components, named as the rest of the system knows them.
  QTabWidget* pgRezimOsoba;
  QWidget* pgOsoba;
  QWidget* pgOsoby;
  QComboBox* cboxOsobaOsCislo;
  QComboBox* cboxOsobaJmeno;
  QComboBox* cboxOsobaMesic;
  QLineEdit* edtOsobaRok;
  QToolButton* btnOsobaOsCisloPrior;
  QToolButton* btnOsobaOsCisloNext;
  QToolButton* btnOsobaJmenoPrior;
  QToolButton* btnOsobaJmenoNext;
  QToolButton* btnOsobaMesicPrior;
  QToolButton* btnOsobaMesicNext;
  QToolButton* btnOsobaRokPrior;
  QToolButton* btnOsobaRokNext;
  QDateEdit* edtDatum;
  QToolButton* btnDatum;
  QToolButton* btnDatumPrior;
  QToolButton* btnDatumNext;
  QPushButton* btnDatumDnes;
  QButtonGroup* grpDatum;
  QLabel* pnlSeznam;
  QLabel* lblTopInfo;
  // Links: a click cancels the filter, stores the changes. "Uložit změny"
  // stands in the caption band (pnlSeznam), so that showing it moves nothing.
  QLabel* lblZrusitFiltr;
  QLabel* lblUlozitZmeny;
  QToolBar* tbarPrikazy;
  TDLMrizkaView* grdSeznam;
  QSplitter* splPanelRight;
  QWidget* pnlRight;
  QToolButton* btnPanelRight;
  TDLMrizkaView* grdDetail;
  TDLMrizkaView* grdDetailUseky;
  TDLMrizkaView* grdDetailPruchody;
  TDLUdajPanel* pnlDLUdaj = nullptr;
  QToolButton* btnFiltrZaklad;
  QToolButton* btnExport;
  QMenu* mnuFiltr;
  QMenu* mnuExport;
  QMenu* mnuSeznam;
  QAction* acObnovit;
  QAction* acOsobaPrepocitat;
  QAction* acOsobyPrepocitat;
  QAction* acFiltrZaklad;
  QAction* acOpravitUdaj;
  QAction* acExport;
  QAction* acTiskNastavit;
  QAction* acUlozitZmeny;
  QAction* acTisk;
  QAction* acFiltrZrusit;

 protected:
  void WndMessage(const TMessage& message) override;

 private:
  // The page's parts, each laid out and wired by its builder, in this order:
  // the two mode pages (one person, the list of persons), the tool bar with
  // its menus, the caption band with the notices, the main grid, the day
  // panel beside it; then the page's layout.
  void PostavitOsobu();
  void PostavitOsoby();
  void PostavitPrikazy();
  void PostavitTitulek();
  void PostavitSeznam();
  void PostavitDetail();
  void Rozlozit();

  void GridNacistData();
  void ZobrazitNavigaci();
  void ZobrazitStav();
  void SirkaCasoveOsy();
  // The day overview shows each person's day on a timeline (column 5).
  bool CasovaOsa() const;
  bool KreslitCasovouOsu(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index);
  void Status(const std::string& text);
  void VybranaBunka(int sloupec, int radek);
  void KlavesaGridu(int key, Qt::KeyboardModifiers modifiers);
  void UlozitZmeny();
  void UlozitTiskNastaveni();
  void PanelRight(bool zobrazit);

  void ObnovitMrizky();
  // Shows the day detail's grids as filled, the statistics in the panel's width.
  void ZobrazitDetail();
  // The same, with the lists as high as their rows.
  void UkazatDetail();
  // The grid and the day panel's lists; their columns' and rows' lengths.
  std::array<TDLMrizkaView*, 4> Mrizky() const;
  std::array<QSize, 4> DelkyMrizek() const;
  // Lays out what the refresh resized before the page is painted; the
  // lengths are the grids' before the refresh.
  void RozlozitStranku(const std::array<QSize, 4>& delky);
  // After a recomputation: the month cache loaded again and the grid shown anew.
  void ObnovitVynucene();
  // The refresh (and the loading of the persons) asked for while a month
  // task ran, once none runs.
  void ObnovitOdlozene();
  void RozbalitMenu(QToolButton* tlacitko, QMenu* menu);

  TDLOkno okno_;
  // The model's parts the page lays out and paints, by their names.
  TDLNavigace& Nav = okno_.Nav();
  const TDLSeznamMrizka& Seznam = okno_.Seznam();
  const TDLDetailDne& Detail = okno_.Detail();
  TDochazka& Dochazka = okno_.Dochazka();
  const TrvKalendar& Kalendar = okno_.Kalendar();

  std::unique_ptr<TDLHostQt> host_;
  TFDLTisk* fdlTisk_ = nullptr;
  // The grid the popup menu was last opened on.
  TDLMrizkaView* popupGrid_ = nullptr;
  QMetaObject::Connection fokus_;
  bool zobrazuje_ = false;
  // A refresh, and a loading of the persons, waiting for a month task.
  bool obnovitPozdeji_ = false;
  bool nacistPozdeji_ = false;
  int naplneneOsoby_ = -1;
  int panelRightWidth_ = 250;
};

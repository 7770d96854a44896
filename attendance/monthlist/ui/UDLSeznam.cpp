#include "UDLSeznam.h"

#include "AnsiText.h"
#include "Logger.h"
#include "StringList.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "UDLBunky.h"
#include "UDLCasovaOsa.h"
#include "UDLDialogy.h"
#include "UDLEditace.h"
#include "UDLExport.h"
#include "UDLExportObrazek.h"
#include "UDLHostQt.h"
#include "UDLMrizkaView.h"
#include "UDLPrehledHint.h"
#include "UDLPrepocet.h"
#include "UDLTisk.h"
#include "UDLTiskModel.h"
#include "UDLUdajPanel.h"
#include "UDMApp.h"
#include "UEditDatum2.h"
#include "UExportWizard.h"
#include "UGridExport.h"
#include "UImages.h"
#include "UUkazatel.h"
#include "rvAppInfo.h"
#include "rvApplication.h"
#include "rvCzech.h"
#include "rvMinutes.h"
#include "rvModal.h"
#include "rvQtText.h"
#include "rvTisk.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

const TLogSession& Log() {
  static const TLogSession session("UDLSeznam", HsvToRgb(95, 50, 240));
  return session;
}

// A load over every person stopped at its next person, as the host asked
// (the program is to end): the close waits for the load to return.
class TNacitaniZastaveno : public std::runtime_error {
 public:
  TNacitaniZastaveno(int32_t pozice, int32_t max)
      : std::runtime_error(Cz("Načítání docházky všech osob zastaveno ukončením aplikace po ") +
                           std::to_string(pozice) + Cz(" z ") + std::to_string(max) + Cz(" osob")) {
  }
};

QToolButton* Sipka(Qt::ArrowType smer, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setArrowType(smer);
  b->setToolTip(smer == Qt::LeftArrow ? QStringLiteral("Predchozi") : QStringLiteral("Dalsi"));
  b->setAutoRaise(true);
  return b;
}

// The caption over the grid: one line whose height does not depend on its
// text. A rich-text label measures a new text by laying out a document, and
// every person opened gave the caption a new text and the whole page a new
// layout; its size is measured once instead (again when font or style change).
class TTitulekPanelu : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override { return Velikost(); }
  QSize minimumSizeHint() const override { return Velikost(); }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
      velikost_ = QSize();
    QLabel::changeEvent(event);
  }

 private:
  QSize Velikost() const {
    if (!velikost_.isValid()) velikost_ = QLabel::sizeHint();
    return velikost_;
  }

  mutable QSize velikost_;
};

// A widget's place in the page, for a widget whose contents change at every
// person opened while the size it asks for does not. A label given a new
// text, or a panel whose lists take new heights, asks its parent's layout to
// lay out again: placed in the page's layout, the caption had the whole page
// (and the window) laid out at every person, and so had the day panel when
// another day's lists changed its least height. Held alone in a widget
// without a layout, the request stops here, and only a change of the size it
// asks for (its font, style, limits) is passed on.
class TMisto : public QWidget {
 public:
  // A part of the held widget whose height follows the data shown (the day
  // panel's lists), with the height it grows to at most: the room for it is
  // kept, so that its growing needs no other room and the window's least
  // size does not follow the day.
  struct TRostouci {
    QWidget* Cast;
    std::function<int()> Nejvyssi;
  };
  TMisto(QWidget* obsah, QWidget* parent, std::vector<TRostouci> rostouci = {})
      : QWidget(parent), obsah_(obsah), rostouci_(std::move(rostouci)) {
    obsah_->setParent(this);
    Prevzit();
  }
  QSize sizeHint() const override { return Velikost().Navrh; }
  QSize minimumSizeHint() const override { return Velikost().Nejmensi; }

 protected:
  bool event(QEvent* udalost) override {
    if (udalost->type() == QEvent::LayoutRequest && Velikost() != velikost_) {
      Prevzit();
      updateGeometry();
    }
    return QWidget::event(udalost);
  }
  void resizeEvent(QResizeEvent*) override { obsah_->setGeometry(rect()); }

 private:
  struct TVelikost {
    QSize Navrh, Nejmensi, Nejvetsi;
    QSizePolicy Zasady;
    bool operator!=(const TVelikost& o) const {
      return Navrh != o.Navrh || Nejmensi != o.Nejmensi || Nejvetsi != o.Nejvetsi ||
             Zasady != o.Zasady;
    }
  };
  TVelikost Velikost() const {
    const QWidgetItem polozka(obsah_);
    TVelikost v{polozka.sizeHint(), polozka.minimumSize(), obsah_->maximumSize(),
                obsah_->sizePolicy()};
    for (const TRostouci& r : rostouci_) {
      const int nejvyssi = r.Nejvyssi();
      // A fixed height is what the layout reads of the part; asking a list
      // for its hints would measure its scroll bars.
      const int pevna = r.Cast->minimumHeight();
      const bool pevne = pevna > 0 && pevna == r.Cast->maximumHeight();
      const QWidgetItem cast(r.Cast);
      v.Navrh.rheight() += std::max(0, nejvyssi - (pevne ? pevna : cast.sizeHint().height()));
      v.Nejmensi.rheight() += std::max(0, nejvyssi - (pevne ? pevna : cast.minimumSize().height()));
    }
    return v;
  }
  void Prevzit() {
    velikost_ = Velikost();
    setSizePolicy(velikost_.Zasady);
    setMaximumSize(velikost_.Nejvetsi);
  }
  QWidget* obsah_;
  std::vector<TRostouci> rostouci_;
  TVelikost velikost_;
};

// A notice that acts when clicked, as a link does.
class TOdkaz : public QLabel {
 public:
  TOdkaz(const QString& text, QWidget* parent, std::function<void()> klik)
      : QLabel(text, parent), klik_(std::move(klik)) {
    setStyleSheet(QStringLiteral("QLabel { color: red; font-weight: bold; }"));
    setCursor(Qt::PointingHandCursor);
    hide();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* udalost) override {
    QLabel::mouseReleaseEvent(udalost);
    if (udalost->button() == Qt::LeftButton && rect().contains(udalost->position().toPoint()) &&
        klik_)
      klik_();
  }

 private:
  std::function<void()> klik_;
};

// A caption band: bold on a light blue-grey ground. Set by palette and font,
// not by a style sheet, which would make each of its paints several times dearer.
void Pruh(QLabel* label) {
  QPalette paleta = label->palette();
  paleta.setColor(QPalette::Window, QColor(0xE4, 0xE8, 0xF0));
  label->setPalette(paleta);
  label->setAutoFillBackground(true);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  label->setMargin(3);
  // The indent the style sheet's band gave its text.
  label->setIndent(QFontMetrics(font).horizontalAdvance(QLatin1Char('x')) / 2);
}

// The page is painted once, when it is whole again: the messages let run
// while it is refreshed would otherwise paint what is about to change.
// Opening a person's month holds the window's paints back while this lives:
// what changed stays marked, and only that is painted after. Loading an
// overview disables the page's updates instead (the rest of the window, its
// status line, keeps painting while the progress moves) and has the whole
// page painted after.
class TKresleniPoObnove : public QObject {
 public:
  TKresleniPoObnove(QWidget* stranka, bool zadrzet)
      : stranka_(stranka), okno_(stranka->window()), zadrzet_(zadrzet) {
    kreslit_ = stranka->updatesEnabled();
    if (zadrzet_)
      okno_->installEventFilter(this);
    else
      stranka->setUpdatesEnabled(false);
  }
  ~TKresleniPoObnove() override {
    if (!zadrzet_ && !stranka_.isNull()) stranka_->setUpdatesEnabled(kreslit_);
    if (okno_.isNull()) return;
    if (zadrzet_) okno_->removeEventFilter(this);
    // Asked for whether or not one was held back: the repaint manager counts
    // a request it posted as sent and does not ask again until it is handled.
    QCoreApplication::postEvent(okno_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
  }
  bool eventFilter(QObject* objekt, QEvent* udalost) override {
    return objekt == okno_ && udalost->type() == QEvent::UpdateRequest;
  }

 private:
  QPointer<QWidget> stranka_;
  QPointer<QWidget> okno_;
  bool zadrzet_;
  bool kreslit_ = true;
};

// Reaches a view's layout of its rows put off to a later paint.
struct TOdlozeneRozvrzeni : QAbstractItemView {
  using QAbstractItemView::executeDelayedItemsLayout;
};

// A grid's columns and rows laid end to end.
QSize DelkaMrizky(const TDLMrizkaView* g) {
  return QSize(g->horizontalHeader()->length(), g->verticalHeader()->length());
}

QLabel* Popisek(const char* text, QWidget* parent) {
  auto* l = new QLabel(QUtf8(text), parent);
  l->setContentsMargins(8, 0, 2, 0);
  return l;
}

}  // namespace

TFDLSeznam::TFDLSeznam(QWidget* parent) : TMergeForm(parent), Ted([] { return Now(); }) {
  setWindowTitle(QUtf8("Docházka"));
  const TDLDialogHost dialogy = DLDialogHost(this);
  Dotaz = dialogy.Dotaz;
  DotazStorno = dialogy.DotazStorno;
  OtevritSoubor = [](const std::string& soubor) {
    // Where no program opens the file, the user is told where it is.
    if (DMApp != nullptr && !DMApp->Open_File(soubor, std::string()))
      DMApp->Dialog_Informace("Export", ExportHlaseni(soubor));
  };
  okno_.Ted = [this] { return Ted(); };
  okno_.UlozitSaldo = [this] {
    if (UlozitSaldo) UlozitSaldo();
  };
  okno_.Dotaz = [this](const std::string& titulek, const std::string& text) {
    return Dotaz && Dotaz(titulek, text);
  };
  okno_.DotazStorno = [this](const std::string& titulek, const std::string& text) {
    return DotazStorno ? DotazStorno(titulek, text) : TDLOdpoved::Storno;
  };
  okno_.ObnovitVynucene = [this] { ObnovitVynucene(); };
  Nav.GridObnovit = [this] { GridObnovit(); };
  Nav.DotazUlozitZmeny = [this] {
    const bool dal = okno_.OpustitList();
    ZobrazitStav();
    return dal;
  };

  PostavitOsobu();
  PostavitOsoby();
  PostavitPrikazy();
  PostavitTitulek();
  PostavitSeznam();
  PostavitDetail();
  Rozlozit();
}

void TFDLSeznam::PostavitOsobu() {
  pgRezimOsoba = new QTabWidget(this);
  pgOsoba = new QWidget();
  pgRezimOsoba->addTab(pgOsoba, QUtf8("Jedna osoba"));
  pgRezimOsoba->setTabToolTip(0, QUtf8("Jedna osoba"));
  pgRezimOsoba->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

  auto* osoba = new QHBoxLayout(pgOsoba);
  osoba->setContentsMargins(4, 4, 4, 4);
  cboxOsobaOsCislo = new QComboBox(pgOsoba);
  cboxOsobaJmeno = new QComboBox(pgOsoba);
  cboxOsobaMesic = new QComboBox(pgOsoba);
  edtOsobaRok = new QLineEdit(pgOsoba);
  cboxOsobaOsCislo->setMinimumWidth(80);
  cboxOsobaJmeno->setMinimumWidth(200);
  cboxOsobaMesic->setMinimumWidth(100);
  edtOsobaRok->setFixedWidth(56);
  edtOsobaRok->setAlignment(Qt::AlignCenter);
  btnOsobaOsCisloPrior = Sipka(Qt::LeftArrow, pgOsoba);
  btnOsobaOsCisloNext = Sipka(Qt::RightArrow, pgOsoba);
  btnOsobaJmenoPrior = Sipka(Qt::LeftArrow, pgOsoba);
  btnOsobaJmenoNext = Sipka(Qt::RightArrow, pgOsoba);
  btnOsobaMesicPrior = Sipka(Qt::LeftArrow, pgOsoba);
  btnOsobaMesicNext = Sipka(Qt::RightArrow, pgOsoba);
  btnOsobaRokPrior = Sipka(Qt::LeftArrow, pgOsoba);
  btnOsobaRokNext = Sipka(Qt::RightArrow, pgOsoba);
  // Each choice between its two arrows, after its label.
  const struct {
    const char* popisek;
    QWidget* pred;
    QWidget* volba;
    QWidget* dalsi;
  } volby[] = {{"Os. číslo", btnOsobaOsCisloPrior, cboxOsobaOsCislo, btnOsobaOsCisloNext},
               {"Jméno", btnOsobaJmenoPrior, cboxOsobaJmeno, btnOsobaJmenoNext},
               {"Měsíc", btnOsobaMesicPrior, cboxOsobaMesic, btnOsobaMesicNext},
               {"Rok", btnOsobaRokPrior, edtOsobaRok, btnOsobaRokNext}};
  for (const auto& v : volby) {
    osoba->addWidget(Popisek(v.popisek, pgOsoba));
    for (QWidget* w : {v.pred, v.volba, v.dalsi}) osoba->addWidget(w);
  }
  osoba->addStretch();

  // The user's choices, forwarded to the navigation.
  const auto krokOsoba = [this](bool zpet, bool dleJmena) {
    return [this, zpet, dleJmena] {
      Nav.Set_OsobaOsCislo(0, !dleJmena, zpet, dleJmena);
      ZobrazitNavigaci();
    };
  };
  connect(btnOsobaOsCisloPrior, &QToolButton::clicked, this, krokOsoba(true, false));
  connect(btnOsobaOsCisloNext, &QToolButton::clicked, this, krokOsoba(false, false));
  connect(btnOsobaJmenoPrior, &QToolButton::clicked, this, krokOsoba(true, true));
  connect(btnOsobaJmenoNext, &QToolButton::clicked, this, krokOsoba(false, true));
  connect(cboxOsobaOsCislo, &QComboBox::activated, this, [this](int i) {
    if (zobrazuje_ || i < 0 || i >= static_cast<int>(Nav.OsobyDleCisla().size())) return;
    Nav.Set_OsobaOsCislo(Nav.OsobyDleCisla()[static_cast<size_t>(i)].OsCislo, false, false, false);
    ZobrazitNavigaci();
  });
  connect(cboxOsobaJmeno, &QComboBox::activated, this, [this](int i) {
    if (zobrazuje_ || i < 0 || i >= static_cast<int>(Nav.OsobyDleJmena().size())) return;
    Nav.Set_OsobaOsCislo(Nav.OsobyDleJmena()[static_cast<size_t>(i)].OsCislo, false, false, false);
    ZobrazitNavigaci();
  });
  const auto krokDatum = [this](bool mesic, bool rok, bool zpet) {
    return [this, mesic, rok, zpet] {
      Nav.RokText = QStringToAnsi(edtOsobaRok->text());
      Nav.Set_OsobaDatum(mesic, rok, zpet);
      ZobrazitNavigaci();
    };
  };
  connect(btnOsobaMesicPrior, &QToolButton::clicked, this, krokDatum(true, false, true));
  connect(btnOsobaMesicNext, &QToolButton::clicked, this, krokDatum(true, false, false));
  connect(btnOsobaRokPrior, &QToolButton::clicked, this, krokDatum(false, true, true));
  connect(btnOsobaRokNext, &QToolButton::clicked, this, krokDatum(false, true, false));
  connect(cboxOsobaMesic, &QComboBox::activated, this, [this](int i) {
    if (zobrazuje_) return;
    Nav.IndexMesic = i;
    Nav.RokText = QStringToAnsi(edtOsobaRok->text());
    Nav.Set_OsobaDatum(false, false, false);
    ZobrazitNavigaci();
  });
}

void TFDLSeznam::PostavitOsoby() {
  pgOsoby = new QWidget();
  pgRezimOsoba->addTab(pgOsoby, QUtf8("Seznam osob"));
  pgRezimOsoba->setTabToolTip(1, QUtf8("Seznam osob"));

  auto* osoby = new QHBoxLayout(pgOsoby);
  osoby->setContentsMargins(4, 4, 4, 4);
  btnDatumPrior = Sipka(Qt::LeftArrow, pgOsoby);
  btnDatumNext = Sipka(Qt::RightArrow, pgOsoby);
  edtDatum = new QDateEdit(pgOsoby);
  edtDatum->setCalendarPopup(true);
  edtDatum->setDisplayFormat(QStringLiteral("d.M.yyyy"));
  edtDatum->setDateRange(QDate(dlRokMin, 1, 1), QDate(dlRokMax, 10, 16));
  btnDatum = new QToolButton(pgOsoby);
  btnDatum->setText(QStringLiteral("..."));
  btnDatum->setToolTip(QUtf8("Vybrat datum"));
  btnDatumDnes = new QPushButton(QUtf8("Dnes"), pgOsoby);
  grpDatum = new QButtonGroup(pgOsoby);
  auto* den = new QRadioButton(QUtf8("Den"), pgOsoby);
  auto* mesic = new QRadioButton(QUtf8("Měsíc"), pgOsoby);
  grpDatum->addButton(den, 0);
  grpDatum->addButton(mesic, 1);
  den->setChecked(true);
  osoby->addWidget(Popisek("Datum", pgOsoby));
  for (QWidget* w : {static_cast<QWidget*>(btnDatumPrior), static_cast<QWidget*>(edtDatum),
                     static_cast<QWidget*>(btnDatumNext), static_cast<QWidget*>(btnDatum),
                     static_cast<QWidget*>(btnDatumDnes)})
    osoby->addWidget(w);
  osoby->addSpacing(16);
  osoby->addWidget(den);
  osoby->addWidget(mesic);
  osoby->addStretch();

  const auto krokSeznam = [this](int32_t akce) {
    return [this, akce] {
      Nav.Set_DatumRezim(Nav.DruhPrehledu(), akce);
      ZobrazitNavigaci();
    };
  };
  connect(btnDatumPrior, &QToolButton::clicked, this, krokSeznam(dlAkceZpet));
  connect(btnDatumNext, &QToolButton::clicked, this, krokSeznam(dlAkceVpred));
  connect(btnDatumDnes, &QPushButton::clicked, this, krokSeznam(dlAkceDnes));
  connect(grpDatum, &QButtonGroup::idClicked, this, [this](int id) {
    if (zobrazuje_) return;
    Nav.IndexPrehled = id;
    Nav.NacistZnovu = true;
    Nav.Set_DatumRezim(Nav.DruhPrehledu(), Nav.DruhPrehledu());
    ZobrazitNavigaci();
  });
  connect(edtDatum, &QDateEdit::dateChanged, this, [this](const QDate& d) {
    if (zobrazuje_) return;
    Log().Debug("edtDatumChange: DatumOd");
    Nav.VybratDatum(QDateToDateTime(d));
    ZobrazitNavigaci();
  });
  connect(btnDatum, &QToolButton::clicked, this, [this] {
    TDateTime datum = Nav.DatumOd;
    bool zadne = false;
    if (EditDatum2(std::string(), datum, zadne) && !zadne) {
      Nav.VybratDatum(datum);
      ZobrazitNavigaci();
    }
  });
  // The mode follows the page shown.
  connect(pgRezimOsoba, &QTabWidget::currentChanged, this, [this](int i) {
    if (zobrazuje_) return;
    if (i == 0) {
      Nav.Set_Rezim(true);
    } else {
      Nav.ZobrazitSeznam();
    }
    ZobrazitNavigaci();
  });
}

void TFDLSeznam::PostavitPrikazy() {
  tbarPrikazy = new QToolBar(this);
  tbarPrikazy->setIconSize(QSize(16, 16));
  tbarPrikazy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  const auto akce = [this](const char* text, const char* hint, int obrazek,
                           std::function<void()> beh) {
    QAction* a = tbarPrikazy->addAction(QUtf8(text));
    a->setToolTip(QUtf8(hint));
    a->setIcon(QIcon(DrawIcon(obrazek, 16)));
    connect(a, &QAction::triggered, this, std::move(beh));
    return a;
  };
  acObnovit =
      akce("Obnovit zobrazení", "Obnovit zobrazení docházky", 22, [this] { GridObnovit(); });
  acFiltrZaklad =
      akce("Základní filtr", "Nastavit základní filtr", 34, [this] { GridFiltrZaklad(-1); });
  acFiltrZrusit =
      akce("Zrušit filtr", "Zrušit aktuální filtrování záznamů", 37, [this] { GridFiltrZrusit(); });
  tbarPrikazy->addSeparator();
  acOpravitUdaj = akce("Opravit údaj", "Opravit vybraný údaj", 28, [this] {
    TDLMrizkaView* g = popupGrid_ != nullptr ? popupGrid_ : grdSeznam;
    DLUdaj_Otevrit(g, g->AktualniSloupec(), g->AktualniRadek());
  });
  acUlozitZmeny =
      akce("Uložit změny", "Uložit ruční změny (Ctrl+S)", 53, [this] { UlozitZmeny(); });
  tbarPrikazy->addSeparator();
  acOsobaPrepocitat =
      akce("Přepočítat osobu", "Přepočítat aktuální osobu", 84, [this] { PrepocitatOsobu(); });
  acOsobyPrepocitat =
      akce("Přepočítat osoby", "Přepočítat všechny osoby", 85, [this] { PrepocitatOsoby(); });
  acExport = akce("Export docházky", "Export docházky do souboru", 17,
                  [this] { RozbalitMenu(btnExport, mnuExport); });
  acTisk = akce("Tisk docházky", "Vytisknout docházku", 4, [this] { acTiskExecute(); });
  acTiskNastavit =
      akce("Nastavení tisku", "Nastavit tisk docházky", 75, [this] { acTiskNastavitExecute(); });
  acFiltrZrusit->setEnabled(false);
  acOsobyPrepocitat->setVisible(false);

  mnuFiltr = new QMenu(this);
  acFiltrZaklad->setMenu(mnuFiltr);
  acFiltrZaklad->setVisible(false);
  mnuExport = new QMenu(this);
  const struct {
    const char* text;
    TDLExportDruh druh;
  } exporty[] = {{"Průvodce exportem", TDLExportDruh::Pruvodce},
                 {"Export do CSV", TDLExportDruh::CSV},
                 {"Export do HTML", TDLExportDruh::HTM},
                 {"Export do JPG", TDLExportDruh::JPG},
                 {"Export do STB", TDLExportDruh::STB}};
  for (const auto& e : exporty) {
    const TDLExportDruh druh = e.druh;
    mnuExport->addAction(QUtf8(e.text), this, [this, druh] { Export(druh); });
    if (druh == TDLExportDruh::Pruvodce) mnuExport->addSeparator();
  }
  acExport->setMenu(mnuExport);
  btnFiltrZaklad = qobject_cast<QToolButton*>(tbarPrikazy->widgetForAction(acFiltrZaklad));
  btnExport = qobject_cast<QToolButton*>(tbarPrikazy->widgetForAction(acExport));
  for (QToolButton* b : {btnFiltrZaklad, btnExport})
    if (b != nullptr) b->setPopupMode(QToolButton::InstantPopup);

  // The grids' popup menu: the tool bar's actions, the basic filters and
  // the exports as sub-menus of their actions.
  mnuSeznam = new QMenu(this);
  for (QAction* a : tbarPrikazy->actions())
    if (a->isSeparator() || a->text().size() > 0) mnuSeznam->addAction(a);
  auto* mezera = new QWidget(tbarPrikazy);
  mezera->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  tbarPrikazy->addWidget(mezera);
  btnPanelRight = new QToolButton(tbarPrikazy);
  btnPanelRight->setText(QUtf8("Detail dne"));
  btnPanelRight->setCheckable(true);
  btnPanelRight->setChecked(true);
  tbarPrikazy->addWidget(btnPanelRight);
  connect(btnPanelRight, &QToolButton::toggled, this, [this](bool down) { PanelRight(down); });
}

void TFDLSeznam::PostavitTitulek() {
  pnlSeznam = new TTitulekPanelu(this);
  pnlSeznam->setAlignment(Qt::AlignCenter);
  pnlSeznam->setTextFormat(Qt::RichText);
  pnlSeznam->setMinimumHeight(24);
  Pruh(pnlSeznam);
  lblTopInfo = new QLabel(this);
  lblTopInfo->setTextFormat(Qt::RichText);
  lblTopInfo->hide();
  lblZrusitFiltr = new TOdkaz(QUtf8("Zrušit filtr"), this, [this] { GridFiltrZrusit(); });
  lblZrusitFiltr->setToolTip(QUtf8("Zrušit aktuální filtrování záznamů"));
  // "Uložit změny" shows at the caption band's right end, in the band's
  // height: the first correction brings it, and standing above the grid it
  // moved the grid down under the user's next click.
  lblUlozitZmeny = new TOdkaz(QUtf8("Uložit změny"), pnlSeznam, [this] { UlozitZmeny(); });
  lblUlozitZmeny->setToolTip(QUtf8("Uložit ruční změny (Ctrl+S)"));
  auto* vPasu = new QHBoxLayout(pnlSeznam);
  vPasu->setContentsMargins(0, 0, 6, 0);
  vPasu->addStretch();
  vPasu->addWidget(lblUlozitZmeny);
}

void TFDLSeznam::PostavitSeznam() {
  grdSeznam = new TDLMrizkaView(Seznam.Mrizka, this);
  grdSeznam->Model()->Hint = [this](int c, int r) { return okno_.HintSeznam(c, r); };
  grdSeznam->Model()->Zarovnani = [this](int c, int r) -> Qt::Alignment {
    if (Nav.RezimOsoba || r == 0) return Qt::AlignCenter;
    if (Nav.DatumRezim == dlPrehledDen ? c <= 1 : c == 1) return Qt::AlignLeft | Qt::AlignVCenter;
    return Qt::AlignCenter;
  };
  grdSeznam->Delegate()->Kreslit = [this](QPainter* p, const QStyleOptionViewItem& o,
                                          const QModelIndex& i) {
    return KreslitCasovouOsu(p, o, i);
  };
  // The timeline paints the persons' days from the month cache, not from the cells.
  grdSeznam->KresbaZBunek = [this] { return !CasovaOsa(); };
  grdSeznam->HakKresli = [this] { return CasovaOsa(); };

  connect(grdSeznam, &TDLMrizkaView::BunkaVybrana, this,
          [this](int c, int r) { VybranaBunka(c, r); });
  connect(grdSeznam, &TDLMrizkaView::BunkaOtevrit, this,
          [this](int c, int r) { DLUdaj_Otevrit(grdSeznam, c, r); });
  connect(grdSeznam, &TDLMrizkaView::SirkaZmenena, this, [this] { SirkaCasoveOsy(); });
  connect(grdSeznam, &TDLMrizkaView::KlavesaGridu, this,
          [this](int key, Qt::KeyboardModifiers m) { KlavesaGridu(key, m); });
}

void TFDLSeznam::PostavitDetail() {
  grdDetail = new TDLMrizkaView(Detail.Detail, this);
  grdDetailUseky = new TDLMrizkaView(Detail.DetailUseky, this);
  grdDetailPruchody = new TDLMrizkaView(Detail.DetailPruchody, this);
  grdDetail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grdDetail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grdDetailUseky->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A bold time is a few pixels wider than its 40-pixel column: refilled at
  // every day and person shown, the lists would widen and narrow such a
  // column back and forth, laying out and repainting the columns after it.
  grdDetailUseky->DrzetSirky = true;
  grdDetailPruchody->DrzetSirky = true;
  grdDetail->Model()->Zarovnani = [](int c, int r) -> Qt::Alignment {
    return c == 0 && r >= 1 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignCenter;
  };
  grdDetail->Model()->Hint = [this](int c, int r) {
    const TDLMrizka& m = Detail.Detail;
    return c >= 1 && r >= 1 ? HintBunky(m.Kod(c, r), m.Kod(0, r)) : std::string();
  };
  for (TDLMrizkaView* g : {grdDetailUseky, grdDetailPruchody}) {
    g->Model()->Hint = [g](int c, int r) {
      const TDLMrizka& m = g->Model()->Mrizka();
      if (r == 1 && c == 3 && m.Kod(3, 1) == dlHlavickaPruchodIgnorovat)
        return Cz("Ignorování průchodu");
      return r >= 2 ? HintBunky(m.Kod(c, r), m.Kod(c, 1)) : std::string();
    };
  }

  // The panel lays its own ground: a list that shrinks or moves with
  // another day's rows bares a strip of it, which otherwise had the page,
  // the splitter and the panel's holder painted under it too.
  auto* panel = new QWidget(this);
  panel->setAutoFillBackground(true);
  auto* detail = new QVBoxLayout(panel);
  detail->setContentsMargins(2, 0, 0, 0);
  detail->setSpacing(4);
  auto* titulek = new QLabel(QUtf8("Detail dne"), panel);
  Pruh(titulek);
  detail->addWidget(titulek);
  detail->addWidget(grdDetail);
  detail->addWidget(grdDetailUseky);
  detail->addWidget(grdDetailPruchody, 1);
  // The statistics and the intervals are as high as their rows (the
  // intervals up to a number of rows, then they scroll).
  pnlRight =
      new TMisto(panel, this,
                 {{grdDetail, [this] { return grdDetail->VyskaRadku(Detail.Detail.Radku()); }},
                  {grdDetailUseky,
                   [this] { return grdDetailUseky->VyskaRadku(TDLDetailDne::NejvyssiUseky); }}});
  splPanelRight = new QSplitter(Qt::Horizontal, this);
  splPanelRight->addWidget(grdSeznam);
  splPanelRight->addWidget(pnlRight);
  splPanelRight->setStretchFactor(0, 1);
  splPanelRight->setStretchFactor(1, 0);
  splPanelRight->setSizes({800, panelRightWidth_});

  connect(splPanelRight, &QSplitter::splitterMoved, this, [this] {
    const int sirka = splPanelRight->sizes().value(1);
    if (sirka < 50) {
      QSignalBlocker ticho(btnPanelRight);
      btnPanelRight->setChecked(false);
      PanelRight(false);
    } else if (!btnPanelRight->isChecked()) {
      QSignalBlocker ticho(btnPanelRight);
      btnPanelRight->setChecked(true);
      okno_.NastavitDetailViditelny(true);
      Update_DetailDne(0, -1, -1);
    }
  });
  // "Opravit údaj" corrects the cell of the grid the user worked in last:
  // the one its menu was opened over, or the one that took the focus.
  fokus_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* ted) {
    for (TDLMrizkaView* g : Mrizky())
      if (ted == g) popupGrid_ = g;
  });
  for (TDLMrizkaView* g : Mrizky()) {
    g->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(g, &QWidget::customContextMenuRequested, this, [this, g](const QPoint& bod) {
      popupGrid_ = g;
      mnuSeznam->popup(g->viewport()->mapToGlobal(bod));
    });
  }
  for (TDLMrizkaView* g : {grdDetail, grdDetailUseky, grdDetailPruchody}) {
    connect(g, &TDLMrizkaView::BunkaOtevrit, this,
            [this, g](int c, int r) { DLUdaj_Otevrit(g, c, r); });
    connect(g, &TDLMrizkaView::KlavesaGridu, this, [this, g](int key, Qt::KeyboardModifiers m) {
      if (key == Qt::Key_S && (m & Qt::ControlModifier)) {
        UlozitZmeny();
      } else if (!(m & Qt::ControlModifier) &&
                 (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        DLUdaj_Otevrit(g, g->AktualniSloupec(), g->AktualniRadek());
      }
    });
  }
}

void TFDLSeznam::Rozlozit() {
  auto* upozorneni = new QHBoxLayout();
  upozorneni->addWidget(lblTopInfo, 1);
  upozorneni->addWidget(lblZrusitFiltr);
  auto* hlavni = new QVBoxLayout(this);
  hlavni->setContentsMargins(4, 4, 4, 4);
  hlavni->setSpacing(3);
  hlavni->addWidget(pgRezimOsoba);
  hlavni->addWidget(tbarPrikazy);
  hlavni->addWidget(new TMisto(pnlSeznam, this));
  hlavni->addLayout(upozorneni);
  hlavni->addWidget(splPanelRight, 1);
}

TFDLSeznam::~TFDLSeznam() {
  // The grids' focus leaves as they go, after this form is gone.
  disconnect(fokus_);
}

void TFDLSeznam::Form_Init(TDochListDB* db, TDataSet* tabOsobaDL, const std::string& slozkaDL) {
  Log().Debug("Form_Init");
  // The corrections in the grids, with the dialogs and the edit panel of this page.
  host_ = std::make_unique<TDLHostQt>();
  host_->On_StatusText = [this](const std::string& text) { Status(text); };
  // A refresh that waited for a month task comes from the loop, after
  // whatever called the task has finished too.
  host_->On_UlohyDokonceny = [this] {
    if (obnovitPozdeji_ || nacistPozdeji_)
      QMetaObject::invokeMethod(
          this, [this] { ObnovitOdlozene(); }, Qt::QueuedConnection);
  };
  host_->On_DialogPruchod = [this](TDochList& dl, int32_t den, int32_t pole, int32_t& klic) {
    return Get_FDLPruchod()->Upravit(&dl, den, pole, Seznam.Barvy.Prace, Seznam.Barvy.Preruseni,
                                     &okno_.DruhyPruchodu(), klic);
  };
  host_->On_DialogUsek = [this](TDochList& dl, int32_t den, int32_t pole, int32_t& klicOd,
                                int32_t& klicDo, int32_t navrhOd, int32_t uvazek) {
    return Get_FDLUsek()->Upravit(&dl, den, pole, Seznam.Barvy.Prace, Seznam.Barvy.Preruseni,
                                  &okno_.DruhyUseku(), klicOd, klicDo, navrhOd, uvazek);
  };
  delete pnlDLUdaj;
  pnlDLUdaj = nullptr;
  okno_.Init(db, tabOsobaDL, slozkaDL, host_.get());
  pnlDLUdaj = new TDLUdajPanel(*okno_.Editace(), this);
  pnlDLUdaj->hide();
  pnlDLUdaj->OnZavreno = [this] { ObnovitMrizky(); };
  okno_.NacistNastaveni();
  NaplnitMenuFiltr();
  Nav.Init();
  okno_.NacistKalendar(YearOf(Ted()));
  {
    zobrazuje_ = true;
    const auto& fs = *FormatSettings();
    cboxOsobaMesic->clear();
    for (const std::string& m : fs.LongMonthNames) cboxOsobaMesic->addItem(AnsiToQString(m));
    zobrazuje_ = false;
  }
  ZobrazitNavigaci();
}

void TFDLSeznam::Form_Activate() { NacistDBData(); }

void TFDLSeznam::Form_Deactivate() { DotazUlozitZmeny(); }

void TFDLSeznam::Form_BeforeClose() { DotazUlozitZmeny(); }

void TFDLSeznam::Form_Refresh() {
  ProcessMessages();
  // The program is to end meanwhile: nothing is loaded for it.
  if (host_ != nullptr && host_->Zastavit()) return;
  NacistDBData();
  bool zmena;
  if (Nav.RezimOsoba) {
    zmena = Nav.Set_OsobaDatum(false, false, false);
  } else {
    zmena = Nav.Set_DatumRezim(Nav.DruhPrehledu(), Nav.DruhPrehledu());
  }
  if (!zmena) GridObnovit();
  ZobrazitNavigaci();
}

void TFDLSeznam::WndMessage(const TMessage& message) {
  if (message.Msg == WM_FORM_REFRESH) {
    GridObnovit();
    return;
  }
  TMergeForm::WndMessage(message);
}

void TFDLSeznam::NacistDBData() {
  // A month task reads the persons by row: they are loaded again once it has returned.
  if (host_ != nullptr && host_->UlohaBezi()) {
    nacistPozdeji_ = true;
    return;
  }
  nacistPozdeji_ = false;
  if (okno_.NacistDBData()) ZobrazitNavigaci();
}

void TFDLSeznam::ObnovitOdlozene() {
  // Another task began meanwhile (its end asks again), or the program is
  // to end: nothing is loaded for it.
  if (host_->UlohaBezi() || host_->Zastavit()) return;
  if (nacistPozdeji_) {
    Form_Refresh();
  } else if (obnovitPozdeji_) {
    GridObnovit();
  }
}

void TFDLSeznam::NastavitFiltr(const std::string& filtr, const std::string& text) {
  okno_.NastavitFiltr(filtr, text);
  NacistDBData();
  GridObnovit();
}

void TFDLSeznam::NaplnitMenuFiltr() {
  mnuFiltr->clear();
  FiltrMenu = FiltrVybrat_Items(Trim(okno_.GridParams.TableRow.ValueOf("FILTR_VYBRAT")));
  for (const TFiltrVybratItem& polozka : FiltrMenu) {
    QAction* a = mnuFiltr->addAction(AnsiToQString(polozka.Caption));
    a->setToolTip(AnsiToQString(polozka.Hint));
    const int32_t tag = polozka.Index;
    connect(a, &QAction::triggered, this, [this, tag] { GridFiltrZaklad(tag); });
  }
  acFiltrZaklad->setVisible(!FiltrMenu.empty());
}

void TFDLSeznam::GridFiltrZaklad(int32_t tag) {
  try {
    for (const TFiltrVybratItem& polozka : FiltrMenu) {
      if (polozka.Index != tag || polozka.Condition.empty()) continue;
      Status(polozka.Hint);
      NastavitFiltr(polozka.Condition, polozka.Name);
      return;
    }
    if (!FiltrMenu.empty()) RozbalitMenu(btnFiltrZaklad, mnuFiltr);
  } catch (const std::exception& e) {
    Log().Error(std::string("GridFiltrZaklad: ") + e.what());
  }
}

void TFDLSeznam::GridFiltrZrusit() {
  if (!okno_.Filtr().empty()) NastavitFiltr(std::string(), std::string());
}

void TFDLSeznam::RozbalitMenu(QToolButton* tlacitko, QMenu* menu) {
  if (tlacitko != nullptr && tlacitko->isVisible()) {
    menu->popup(tlacitko->mapToGlobal(QPoint(0, tlacitko->height())));
  } else {
    menu->popup(grdSeznam->viewport()->mapToGlobal(QPoint(0, 0)));
  }
}

void TFDLSeznam::Export(TDLExportDruh druh) {
  PosledniExport.clear();
  if (okno_.DL() == nullptr) return;
  // The grid's rows are walked: the detail panel must not follow them.
  okno_.ZakazatDetail(true);
  const bool cekat = druh != TDLExportDruh::Pruvodce;
  if (cekat) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  std::string soubor;
  try {
    switch (druh) {
      case TDLExportDruh::Pruvodce: {
        const TDLPruvodce p =
            DLExport_Pruvodce(Seznam.Mrizka, Nav.RezimOsoba, Nav.DatumRezim, Ted());
        soubor =
            StringGrid_ExportDialog(&p.Grid, p.BaseName, p.Grid.CaptionRows, p.Header, p.Footer);
        break;
      }
      case TDLExportDruh::CSV:
        soubor = DLExport_CSV(Seznam.Mrizka);
        break;
      case TDLExportDruh::HTM:
        soubor = DLExport_HTM(Seznam.Mrizka, [](int32_t i) { return DLObrazekPNG(i); });
        break;
      case TDLExportDruh::JPG:
        soubor = DLExport_JPG(Seznam.Mrizka, Nav.OsCislo);
        break;
      case TDLExportDruh::STB:
        if (Nav.RezimOsoba) soubor = DLExport_STB(*okno_.DL());
        break;
    }
  } catch (const std::exception& e) {
    Log().Error(std::string("Export: ") + e.what());
    soubor.clear();
  }
  if (cekat) QGuiApplication::restoreOverrideCursor();
  okno_.ZakazatDetail(false);
  std::error_code chyba;
  if (soubor.empty() || !std::filesystem::exists(AnsiToUtf8(soubor), chyba)) return;
  PosledniExport = soubor;
  Status(ExportHlaseni(soubor));
  if (OtevritSoubor) OtevritSoubor(soubor);
}

void TFDLSeznam::Set_Prepocet(TDLPrepocet* prepocet) {
  okno_.NastavitPrepocet(prepocet);
  acOsobyPrepocitat->setVisible(prepocet != nullptr);
  if (prepocet == nullptr) return;
  prepocet->DotazUlozitZmeny = [this] { DotazUlozitZmeny(); };
  prepocet->Obnovit = [this] { ObnovitVynucene(); };
}

void TFDLSeznam::PrepocitatOsoby() { okno_.PrepocitatOsoby(); }

void TFDLSeznam::PrepocitatOsobu() {
  if (okno_.DL() == nullptr) return;
  okno_.PrepocitatOsobu(grdSeznam->AktualniRadek());
  ProcessMessages();
  grdSeznam->viewport()->update();
}

void TFDLSeznam::ObnovitVynucene() {
  Nav.NacistZnovu = true;
  const bool zmena = Nav.RezimOsoba ? Nav.Set_OsobaDatum(false, false, false)
                                    : Nav.Set_DatumRezim(Nav.DruhPrehledu(), Nav.DruhPrehledu());
  if (!zmena) GridObnovit();
  ZobrazitNavigaci();
  ProcessMessages();
  grdSeznam->viewport()->update();
}

void TFDLSeznam::DotazUlozitZmeny() {
  okno_.DotazUlozitZmeny();
  ZobrazitStav();
}

void TFDLSeznam::UlozitZmeny() { okno_.UlozitZmeny(); }

void TFDLSeznam::GridObnovit() {
  if (okno_.DL() == nullptr) return;
  // Asked for by the events of a month task (a recomputation, this page's
  // own loading, a correction's dialog, the print): the page is shown anew
  // once the task has returned, not under it.
  if (host_->UlohaBezi()) {
    obnovitPozdeji_ = true;
    return;
  }
  // Changes that could not be stored keep the page on them (asked before
  // the wait cursor: the user answers the question).
  const bool dal = okno_.OpustitList();
  ZobrazitStav();
  if (!dal) {
    ZobrazitNavigaci();
    return;
  }
  // This refresh shows the page as it is now. The month cache and the
  // engine are loaded while the events run: another refresh they bring
  // (the user moved to another month) waits, and fills the page instead.
  obnovitPozdeji_ = false;
  const TDLUloha uloha(host_.get());
  const std::array<QSize, 4> delky = DelkyMrizek();
  QElapsedTimer hodiny;
  hodiny.start();
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  std::optional<TKresleniPoObnove> kresleni;
  kresleni.emplace(this, Nav.RezimOsoba);
  try {
    TFUkazatel* ukazatel = nullptr;
    okno_.NacistMesic([this, &ukazatel](int32_t max, int32_t pozice, const std::string& text) {
      if (On_Postup) On_Postup(max, pozice, text);
      if (text == " ") {
        if (ukazatel != nullptr) ukazatel->close();
        Status(" ");
        return;
      }
      if (ukazatel == nullptr) {
        ukazatel = Get_FUkazatel();
        ukazatel->setWindowTitle(AnsiToQString(text));
        ukazatel->SetMax(max);
        ukazatel->SetPosition(0);
        ukazatel->show();
        Status(text);
        Log().Debug("NacistVse");
      }
      ukazatel->SetPosition(pozice);
      ProcessMessages();
      if (pozice < max && host_->Zastavit()) throw TNacitaniZastaveno(pozice, max);
    });
    if (!obnovitPozdeji_) {
      Update_Caption();
      GridNacistData();
    }
  } catch (const TNacitaniZastaveno& e) {
    // The month is loaded again at the next refresh.
    Log().Warning(e.what());
    WriteAppLog(e.what());
  } catch (const std::exception& e) {
    Log().Error(std::string("GridObnovit: ") + e.what());
  }
  // Persons shown one after another keep the columns a text widened, as
  // the day's lists do: a column fitted to each person's texts anew jumped
  // back and forth (an interruption's name in one month, none in the next),
  // moving and repainting every column after it. The grid fits them anew
  // when its columns change and in the overviews.
  grdSeznam->DrzetSirky = Nav.RezimOsoba;
  grdSeznam->Zobrazit();
  SirkaCasoveOsy();
  Status(Cz("Doba obnovení dat") + ":" + " " + std::to_string(hodiny.elapsed()) + " [ms]");
  QGuiApplication::restoreOverrideCursor();
  // Emptied and filled again at once: the views show only the filled grids.
  Update_DetailGrid(false);
  if (!Update_DetailDne(0, -1, -1)) ZobrazitDetail();
  ZobrazitNavigaci();
  RozlozitStranku(delky);
  // Over the page painted with the month it shows.
  kresleni.reset();
  okno_.OznamitChybuPrepoctu();
}

std::array<TDLMrizkaView*, 4> TFDLSeznam::Mrizky() const {
  return {grdSeznam, grdDetail, grdDetailUseky, grdDetailPruchody};
}

std::array<QSize, 4> TFDLSeznam::DelkyMrizek() const {
  const std::array<TDLMrizkaView*, 4> mrizky = Mrizky();
  std::array<QSize, 4> delky;
  for (size_t i = 0; i < delky.size(); ++i) delky[i] = DelkaMrizky(mrizky[i]);
  return delky;
}

void TFDLSeznam::RozlozitStranku(const std::array<QSize, 4>& delky) {
  // The day panel's lists took their new heights: laid out now, while the
  // page's paints are held, they are painted once in their new places.
  // Painted first and laid out after, they would be painted again whole.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // The scroll bars of grids whose columns or rows grew or shrank follow
  // them now too: a view fits its bars to rows added or taken only when it
  // lays them out at its paint, and shows or hides a bar in a queued call,
  // so a bar the new person's day needs or no longer needs came a paint late
  // (and stayed one person late while persons were opened one after
  // another). A grid fits them to resized columns itself.
  const std::array<TDLMrizkaView*, 4> mrizky = Mrizky();
  for (size_t i = 0; i < mrizky.size(); ++i) {
    TDLMrizkaView* g = mrizky[i];
    QCoreApplication::sendPostedEvents(g, QEvent::MetaCall);
    if (DelkaMrizky(g) == delky[i] || g->GeometrieSedi()) continue;
    const int x = g->horizontalHeader()->offset(), y = g->verticalHeader()->offset();
    QMetaObject::invokeMethod(g, "updateGeometries");
    QCoreApplication::sendPostedEvents(g, QEvent::MetaCall);
    // Scrolled by it, the cells marked as changed stood elsewhere.
    if (g->horizontalHeader()->offset() != x || g->verticalHeader()->offset() != y)
      g->viewport()->update();
  }
  // The rows' layout a grid put off to its paint is done now too: with both
  // bars shown it places them again, which marks the list to be painted, and
  // marked while it is being painted, the list and its bars were painted twice.
  for (TDLMrizkaView* g : mrizky) {
    (g->*&TOdlozeneRozvrzeni::executeDelayedItemsLayout)();
    QCoreApplication::sendPostedEvents(g, QEvent::MetaCall);
  }
  // A bar shown or hidden asks its list to place its parts again.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // A widget shown (a scroll bar) asks to be painted again after its first
  // paint: asked now, it is painted once with the rest.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
}

void TFDLSeznam::GridNacistData() {
  if (Nav.RezimOsoba) ProcessMessages();
  // The navigation moved meanwhile: the refresh that waits loads its month.
  if (obnovitPozdeji_) return;
  okno_.NaplnitMrizku();
  if (Nav.RezimOsoba) ZobrazitStav();
}

void TFDLSeznam::Update_Caption() {
  const std::string text = TextTitulku(Nav.RezimOsoba, Nav.Osoba, Nav.OsCislo, Nav.OsobaJmeno,
                                       Nav.DatumOd, Nav.DatumRezim);
  pnlSeznam->setText(AnsiToQString(TitulekPanelu(text)));
  const std::string info = InfoFiltru(okno_.Filtr(), okno_.FiltrText());
  lblTopInfo->setVisible(!info.empty());
  lblTopInfo->setText(AnsiToQString(info));
  acFiltrZrusit->setEnabled(!okno_.Filtr().empty());
  lblZrusitFiltr->setVisible(!okno_.Filtr().empty());
}

void TFDLSeznam::ZobrazitStav() {
  const bool zmeneno = okno_.UlozitPovoleno();
  lblUlozitZmeny->setVisible(zmeneno);
  acUlozitZmeny->setEnabled(zmeneno);
}

void TFDLSeznam::ZobrazitNavigaci() {
  zobrazuje_ = true;
  // The person combos are filled again only after the persons were loaded:
  // with a thousand persons, refilling them at every refresh would cost more
  // than the month shown.
  if (naplneneOsoby_ != okno_.PocetNacteniOsob()) {
    naplneneOsoby_ = okno_.PocetNacteniOsob();
    cboxOsobaOsCislo->clear();
    cboxOsobaJmeno->clear();
    QStringList cisla, jmena;
    for (const TDLOsobaPolozka& o : Nav.OsobyDleCisla()) cisla << QString::number(o.OsCislo);
    for (const TDLOsobaPolozka& o : Nav.OsobyDleJmena()) jmena << AnsiToQString(o.Jmeno);
    cboxOsobaOsCislo->addItems(cisla);
    cboxOsobaJmeno->addItems(jmena);
  }
  cboxOsobaOsCislo->setCurrentIndex(Nav.IndexCislo);
  cboxOsobaJmeno->setCurrentIndex(Nav.IndexJmeno);
  cboxOsobaMesic->setCurrentIndex(Nav.IndexMesic);
  // An edit given its own value again formats and lays out its text anew:
  // every person opened would pay for the year and the overview's date. A
  // date edit being typed in may show a text that is not its date yet: it is
  // set as before.
  const QString rok = AnsiToQString(Nav.RokText);
  if (edtOsobaRok->text() != rok) edtOsobaRok->setText(rok);
  if (Nav.DatumOd > 0) {
    const QDate datum = DateTimeToQDate(Nav.DatumOd);
    if (edtDatum->date() != datum || edtDatum->hasFocus()) edtDatum->setDate(datum);
  }
  if (QAbstractButton* b = grpDatum->button(Nav.IndexPrehled)) b->setChecked(true);
  btnDatumDnes->setEnabled(Nav.DnesPovoleno);
  const int stranka = Nav.RezimOsoba ? 0 : 1;
  if (pgRezimOsoba->currentIndex() != stranka) pgRezimOsoba->setCurrentIndex(stranka);
  zobrazuje_ = false;
}

void TFDLSeznam::Set_Rezim(bool osoba) {
  if (osoba) {
    Nav.Set_Rezim(true);
  } else {
    Nav.ZobrazitSeznam();
  }
  ZobrazitNavigaci();
}

void TFDLSeznam::Status(const std::string& text) {
  if (On_StatusText) On_StatusText(text);
}

void TFDLSeznam::SirkaCasoveOsy() {
  if (Nav.RezimOsoba || Nav.DatumRezim != dlPrehledDen || Seznam.Mrizka.Sloupcu() <= 5) return;
  grdSeznam->setColumnWidth(5, ::SirkaCasoveOsy(grdSeznam->width()));
}

bool TFDLSeznam::CasovaOsa() const { return !Nav.RezimOsoba && Nav.DatumRezim == dlPrehledDen; }

bool TFDLSeznam::KreslitCasovouOsu(QPainter* p, const QStyleOptionViewItem& o,
                                   const QModelIndex& i) {
  if (!CasovaOsa() || i.column() != 5 || i.row() < 1) return false;
  const QRect r = o.rect;
  const int meritko = MeritkoCasoveOsy(r.width());
  // Its right and bottom edges are the cell's last pixels.
  const QRectF bunka(r.left(), r.top(), r.width() - 1, r.height() - 1);
  if (i.row() == 1) {
    p->fillRect(r, QColor(0xF0, 0xF0, 0xF0));
    QFont f = p->font();
    f.setPointSize(8);
    DLKreslitHlavickuOsy(*p, bunka, meritko, 1, f);
  } else {
    const bool vybrana = o.state & QStyle::State_Selected;
    p->fillRect(r, vybrana ? o.palette.highlight().color() : QColor(Qt::white));
    const int32_t osoba = Seznam.Mrizka.Kod(0, i.row());
    DLKreslitUsekyOsy(*p, bunka, meritko, 1,
                      UsekyCasoveOsy(Dochazka, osoba, Nav.DatumOd, Seznam.Barvy));
  }
  p->save();
  p->setPen(DLBarvaMrizky());
  p->drawLine(r.right(), r.top(), r.right(), r.bottom());
  p->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  p->restore();
  return true;
}

void TFDLSeznam::VybranaBunka(int sloupec, int radek) {
  if (okno_.BunkaMaDen(sloupec)) Update_DetailDne(okno_.DenBunky(sloupec, radek), sloupec, radek);
}

void TFDLSeznam::Update_DetailGrid(bool zobrazit) {
  okno_.NastavitDetailViditelny(btnPanelRight->isChecked());
  okno_.Update_DetailGrid();
  if (zobrazit) ZobrazitDetail();
}

bool TFDLSeznam::Update_DetailDne(int32_t den, int32_t sloupec, int32_t radek) {
  okno_.NastavitDetailViditelny(btnPanelRight->isChecked());
  if (sloupec < 0 || radek < 0) {
    sloupec = grdSeznam->AktualniSloupec();
    radek = grdSeznam->AktualniRadek();
  }
  if (!okno_.Update_DetailDne(den, sloupec, radek)) return false;
  Log().Debug("Update_DetailDne");
  UkazatDetail();
  return true;
}

void TFDLSeznam::UkazatDetail() {
  ZobrazitDetail();
  grdDetail->setFixedHeight(grdDetail->VyskaRadku(Detail.Detail.Radku()));
  grdDetailUseky->setFixedHeight(grdDetailUseky->VyskaRadku(Detail.VyskaUseku));
}

void TFDLSeznam::ZobrazitDetail() {
  // The grid is given the panel's widths before it is shown: taking its
  // own and being set back after, the columns would be repainted whole at
  // every day shown, and left as the grid has them after a correction.
  okno_.NastavitSirkuDetailu(grdDetail->viewport()->width());
  for (TDLMrizkaView* g : {grdDetail, grdDetailUseky, grdDetailPruchody}) g->Zobrazit();
  // A text wider than its column widened it: the panel holds the columns.
  const TDLMrizka& d = Detail.Detail;
  if (d.Sloupcu() == 3)
    for (int c = 0; c < 3; ++c) grdDetail->setColumnWidth(c, d.Sirka(c));
}

void TFDLSeznam::PanelRight(bool zobrazit) {
  pnlRight->setVisible(zobrazit);
  if (zobrazit)
    splPanelRight->setSizes({std::max(200, width() - panelRightWidth_), panelRightWidth_});
  okno_.NastavitDetailViditelny(zobrazit);
  if (zobrazit) {
    Update_DetailGrid();
    Update_DetailDne(0, -1, -1);
  }
}

void TFDLSeznam::KlavesaGridu(int key, Qt::KeyboardModifiers modifiers) {
  const bool ctrl = modifiers & Qt::ControlModifier;
  if (key == Qt::Key_F5) {
    GridObnovit();
  } else if (key == Qt::Key_F8) {
    PrepocitatOsobu();
  } else if (ctrl && key == Qt::Key_F) {
    GridFiltrZaklad(-1);
  } else if (ctrl && key == Qt::Key_S) {
    UlozitZmeny();
  } else if (!ctrl && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
    DLUdaj_Otevrit(grdSeznam, grdSeznam->AktualniSloupec(), grdSeznam->AktualniRadek());
  }
}

void TFDLSeznam::DLUdaj_Otevrit(TDLMrizkaView* grid, int sloupec, int radek) {
  if (grid == nullptr) return;
  const TDLGrid druh = grid == grdDetail           ? TDLGrid::Detail
                       : grid == grdDetailUseky    ? TDLGrid::DetailUseky
                       : grid == grdDetailPruchody ? TDLGrid::DetailPruchody
                                                   : TDLGrid::Seznam;
  const TDLUdajAkce akce = okno_.OtevritUdaj(druh, sloupec, radek);
  if (akce == TDLUdajAkce::Panel) {
    const QRect bunka = grid->visualRect(grid->Model()->index(radek, sloupec));
    pnlDLUdaj->Otevrit(grid->viewport()->mapTo(this, bunka.topLeft()), bunka.height(), grid);
    return;
  }
  if (akce != TDLUdajAkce::Nic) ObnovitMrizky();
}

void TFDLSeznam::ObnovitMrizky() {
  // The corrected cells were rewritten in the grids' content, and the day
  // panel shows its day anew: its lists may have taken other heights.
  grdSeznam->Zobrazit();
  UkazatDetail();
  ZobrazitStav();
}

int32_t TFDLSeznam::KreslitTisk(QPainter& painter, const QRectF& papir, double pxNaMm,
                                const TDLTiskNastaveni& nastaveni, int32_t strana,
                                TDLRozvrzeniTisku* rozvrzeni) {
  const double dnes = std::floor(Ted());
  if (!Nav.RezimOsoba) {
    TDLTiskSloupec osa;
    if (Nav.DatumRezim == dlPrehledDen && Seznam.Mrizka.Sloupcu() > 5) {
      osa.Sloupec = 5;
      // On paper the timeline is twice as wide as on the screen.
      osa.Sirka = 2.0 * grdSeznam->columnWidth(5);
      osa.Kreslit = [this](QPainter& p, const QRectF& r, double bod, const QFont& pismo,
                           int radek) {
        if (radek < 1) return false;
        const double meritko = 1440.0 / r.width();
        if (radek == 1) {
          DLKreslitHlavickuOsy(p, r, meritko, bod, pismo);
        } else {
          DLKreslitUsekyOsy(
              p, r, meritko, bod,
              UsekyCasoveOsy(Dochazka, Seznam.Mrizka.Kod(0, radek), Nav.DatumOd, Seznam.Barvy));
        }
        return true;
      };
    }
    return DLKreslitStranku(painter, papir, pxNaMm, Seznam.Mrizka, grdSeznam->Model()->Zarovnani,
                            nastaveni, dnes, &osa, strana, false, rozvrzeni);
  }
  TDLTiskModel tisk;
  if (!tisk.Otevrit(&Dochazka, &okno_.Cache().Osoby, Nav.Mesic, Nav.Rok, Nav.OsCislo, &Kalendar,
                    &okno_.Cache().Preruseni))
    return 1;
  tisk.NaplnitMrizku(dnes);
  return DLKreslitStranku(painter, papir, pxNaMm, tisk.Mrizka, DLZarovnaniListu(tisk), nastaveni,
                          dnes, nullptr, 1, true);
}

void TFDLSeznam::TiskDochazky(QPrinter& printer) {
  TDLRozvrzeniTisku rozvrzeni;
  DLTisknoutStrany(
      printer, okno_.TiskNastaveni.NaSirku,
      [this, &rozvrzeni](QPainter& p, const QRectF& papir, double pxNaMm, int32_t strana) {
        return KreslitTisk(p, papir, pxNaMm, okno_.TiskNastaveni, strana, &rozvrzeni);
      });
}

TFDLTisk* TFDLSeznam::Get_FDLTisk() {
  if (fdlTisk_ == nullptr) {
    fdlTisk_ = new TFDLTisk(this);
    fdlTisk_->Nastaveni = &okno_.TiskNastaveni;
    fdlTisk_->NastaveniZmenena = [this] { UlozitTiskNastaveni(); };
    fdlTisk_->Ted = [this] { return Ted(); };
  }
  return fdlTisk_;
}

void TFDLSeznam::acTiskExecute() {
  if (Nav.RezimOsoba) {
    // The sheet is printed from the stored month and signed: unsaved
    // corrections are stored first or dropped, as when the person is left.
    const bool tisknout = okno_.DotazPredTiskem();
    ZobrazitStav();
    if (!tisknout) return;
    // The sheet and the preview read the month cache while their windows run.
    const TDLUloha uloha(host_.get());
    Get_FDLTisk()->Otevrit(&Dochazka, &okno_.Cache().Osoby, Nav.Mesic, Nav.Rok, Nav.OsCislo,
                           &Kalendar, &okno_.Cache().Preruseni);
    return;
  }
  const TDLUloha uloha(host_.get());
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(okno_.TiskNastaveni.NaSirku ? QPageLayout::Landscape
                                                         : QPageLayout::Portrait);
  NahledTisku(printer, this,
              AnsiToQString(TextTitulku(Nav.RezimOsoba, Nav.Osoba, Nav.OsCislo, Nav.OsobaJmeno,
                                        Nav.DatumOd, Nav.DatumRezim)),
              QUtf8("Náhled tisku"), [this](QPrinter& p) { TiskDochazky(p); });
}

void TFDLSeznam::acTiskNastavitExecute() {
  // Its sample page reads the grid and the month cache.
  const TDLUloha uloha(host_.get());
  TFDLTiskNastaveni dialog([this](QPainter& p, const QRectF& papir, double pxNaMm,
                                  const TDLTiskNastaveni& n) { KreslitTisk(p, papir, pxNaMm, n); },
                           this);
  if (dialog.Upravit(okno_.TiskNastaveni)) UlozitTiskNastaveni();
}

void TFDLSeznam::UlozitTiskNastaveni() { okno_.UlozitTiskNastaveni(); }

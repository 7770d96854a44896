#include "UDLSeznam.h"

#include "AnsiText.h"
#include "Logger.h"
#include "SysDateTime.h"
#include "UDLDialogy.h"
#include "UDLHostQt.h"
#include "UDLMemoryDB.h"
#include "UDLMrizkaView.h"
#include "UDLPrepocet.h"
#include "UDLSeznamModel.h"
#include "UDLTisk.h"
#include "UDLUdajPanel.h"
#include "UDLUkazka.h"
#include "UTDochList.h"
#include "UTDochazka.h"
#include "rvAppInfo.h"
#include "rvCzech.h"
#include "rvMinutes.h"
#include "rvModal.h"
#include "rvQtText.h"
#include "rvSysUtil.h"
#include "rvTisk.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>

namespace {

// The attendance page over a sample month of four persons, or as many as
// asked (July 2010; the 5th and 6th are holidays), with the rows given
// besides, today being 20 August 2010 at noon.
class Stranka {
 public:
  explicit Stranka(bool vyhodnotit = true, int32_t osob = 4,
                   const std::vector<TDLFixtureRadek>& navic = {}) {
    db.VytvoritSchema();
    for (const TDLFixtureRadek& r : DLUkazkovyMesic(osob, 2010, 7))
      db.PridatRadek(r.Tabulka, r.Hodnoty);
    for (const TDLFixtureRadek& r : navic) db.PridatRadek(r.Tabulka, r.Hodnoty);
    form.Ted = [this] { return ted; };
    form.Dotaz = [this](const std::string& titulek, const std::string& text) {
      otazky.push_back(AnsiToUtf8(titulek) + ": " + AnsiToUtf8(text));
      return odpoved;
    };
    form.DotazStorno = [this](const std::string& titulek, const std::string& text) {
      return form.Dotaz(titulek, text) ? TDLOdpoved::Ano : TDLOdpoved::Ne;
    };
    form.Form_Init(&db, nullptr, dir.path().toStdString() + "/DL/");
    form.resize(1100, 700);
    form.Form_Activate();
    form.Form_Refresh();
    if (vyhodnotit) {
      // Every person's month evaluated once, so the overviews have figures.
      for (int32_t cislo = 100 + osob - 1; cislo >= 100; --cislo) Osoba(cislo);
    }
  }
  void Mesic(int32_t rok, int32_t mesic) {
    form.Okno().Nav().IndexMesic = mesic - 1;
    form.Okno().Nav().RokText = std::to_string(rok);
    form.Okno().Nav().Set_OsobaDatum(false, false, false);
  }
  void Osoba(int32_t cislo) {
    Mesic(2010, 7);
    form.Okno().Nav().Set_OsobaOsCislo(cislo, false, false, false);
  }
  // The person's month in the window shown and active; false when it did not become active.
  bool Aktivni(int32_t cislo) {
    Osoba(cislo);
    form.show();
    form.activateWindow();
    return QTest::qWaitForWindowActive(&form);
  }
  // The day overview of that day, shown.
  void PrehledDne(double datum) {
    form.pgRezimOsoba->setCurrentIndex(1);
    form.Okno().Nav().VybratDatum(datum);
    form.show();
    QApplication::processEvents();
  }
  // The month overview of the shown month.
  void PrehledMesice() {
    form.Set_Rezim(false);
    form.Okno().Nav().IndexPrehled = 1;
    form.Okno().Nav().NacistZnovu = true;
    form.Okno().Nav().Set_DatumRezim(form.Okno().Nav().DruhPrehledu(),
                                     form.Okno().Nav().DruhPrehledu());
  }
  void Vybrat(int sloupec, int radek) {
    form.grdSeznam->setCurrentIndex(form.grdSeznam->Model()->index(radek, sloupec));
  }
  // The page shown with the person's cell chosen, painted as on screen; false
  // when the window was not shown.
  bool Ukazat(int32_t cislo, int sloupec, int radek);

  QTemporaryDir dir;
  TDLMemoryDB db;
  double ted = EncodeDate(2010, 8, 20) + 0.5;
  TFDLSeznam form;
  std::vector<std::string> otazky;
  bool odpoved = false;
};

// What a shown window holds on screen: its backing store, where the repaint
// manager painted only what was marked as changed.
QImage NaObrazovce(QWidget& okno) {
  // A resized column marks itself on a zero timer: a few rounds.
  for (int i = 0; i < 3; ++i) {
    QApplication::processEvents();
    QEvent pozadavek(QEvent::UpdateRequest);
    QApplication::sendEvent(&okno, &pozadavek);
  }
  const auto* obraz = dynamic_cast<const QImage*>(okno.backingStore()->paintDevice());
  return obraz == nullptr
             ? QImage()
             : obraz->copy(QRect(QPoint(), okno.size())).convertToFormat(QImage::Format_RGB32);
}

// The same window painted whole, now.
QImage Cele(QWidget& okno) { return okno.grab().toImage().convertToFormat(QImage::Format_RGB32); }

bool Stranka::Ukazat(int32_t cislo, int sloupec, int radek) {
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return false;
  Osoba(cislo);
  Vybrat(sloupec, radek);
  NaObrazovce(form);
  return true;
}

TEST(DLSeznam, OpeningAMonthEvaluatesItOnlyWhenItsEvaluationIsOld) {
  Stranka s(false);
  // The start shows the first person's current month; each month opened
  // for the first time is evaluated.
  EXPECT_EQ(s.form.Okno().PocetNacteni(), 1);
  s.Osoba(101);
  EXPECT_EQ(s.form.Okno().PocetNacteni(), 3);
  EXPECT_EQ(s.form.Okno().Seznam().Mrizka.Text(0, 0), "7/2010");
  EXPECT_TRUE(s.form.pnlSeznam->text().contains(QString::fromUtf8("101 - Svobodová Eva - 7/2010")));
  struct {
    double minut;
    int32_t nacteni;
  } const kroky[] = {{10, 3}, {29, 3}, {24 * 60, 4}, {24 * 60 + 10, 4}};
  const double zacatek = s.ted;
  for (const auto& k : kroky) {
    s.ted = zacatek + k.minut / 1440;
    s.form.GridObnovit();
    EXPECT_EQ(s.form.Okno().PocetNacteni(), k.nacteni) << k.minut;
  }
}

TEST(DLSeznam, TheShownPersonIsNamedInTheCaptionAndTheDayPanel) {
  // Opened as the program opens it, no person was chosen yet: the first one
  // is shown. A filter that leaves that person out shows the next one.
  Stranka s(false);
  struct {
    const char* filtr;
    int32_t cislo;
    const char* jmeno;
  } const kroky[] = {{"", 100, "Novák Jan"}, {"OS_CISLO >= 101", 101, "Svobodová Eva"}};
  for (const auto& k : kroky) {
    SCOPED_TRACE(k.cislo);
    if (*k.filtr != '\0') s.form.NastavitFiltr(k.filtr, "x");
    EXPECT_EQ(s.form.Okno().Nav().OsCislo, k.cislo);
    EXPECT_EQ(s.form.Okno().Nav().Osoba, k.cislo - 99);
    EXPECT_TRUE(s.form.pnlSeznam->text().contains(
        QString::fromUtf8(k.jmeno).prepend(QString::number(k.cislo) + " - ") + " - 8/2010"));
    const TDLMrizka& d = s.form.Okno().Detail().Detail;
    EXPECT_EQ(AnsiToUtf8(d.Text(0, 0)), "Statistika: 1.8.2010 neděle");
    EXPECT_EQ(d.Text(1, 1), std::to_string(k.cislo));
    EXPECT_EQ(AnsiToUtf8(d.Text(1, 2)), k.jmeno);
    // A working day's figures come from the month shown.
    s.Vybrat(2, 2 + 1);
    EXPECT_EQ(s.form.Okno().Detail().DetailOsoba, k.cislo - 99);
    EXPECT_EQ(d.Text(1, 3), "7:30");
    EXPECT_EQ(AnsiToUtf8(d.Text(1, 2)), k.jmeno);
    s.Vybrat(2, 2);
  }
}

TEST(DLSeznam, TheDayPanelNamesTheShownPersonAsThePersonsStandNow) {
  // The panel finds the person's row by key: after the persons are loaded
  // again, or changed in place, it must name the person from the row it
  // would find by going through them all (the last of a repeated person).
  Stranka s(false);
  TrvStringTable& db = s.db.Tabulka("OSOBA");
  TrvStringTable& page = s.form.Okno().Cache().Osoby;
  const auto radek = [](TrvStringTable& t, const char* osoba) {  // the last one
    int32_t nalezeny = -1;
    for (int32_t r = 0; r < t.Count(); ++r)
      if (t.GetCell(t.IndexOfColName("OSOBA"), r) == osoba) nalezeny = r;
    return nalezeny;
  };
  const auto prohodit = [](TrvStringTable& t, int32_t a, int32_t b) {
    for (int32_t c = 0; c < t.ColCount(); ++c) {
      const std::string x = t.GetCell(c, a);
      t.SetCell(c, a, t.GetCell(c, b));
      t.SetCell(c, b, x);
    }
  };
  const auto jmeno = [](TrvStringTable& t, int32_t r, const std::string& text) {
    t.SetCell(t.IndexOfColName("PLNE_JMENO"), r, Cz(text.c_str()));
  };
  struct {
    const char* krok;
    std::function<void()> zmena;
    const char* jmeno;
  } const kroky[] = {
      {"as opened", [] {}, "Novák Jan"},
      {"renamed, loaded again",
       [&] {
         jmeno(db, radek(db, "1"), "Nový Jan");
         s.form.NacistDBData();
       },
       "Nový Jan"},
      {"rows swapped, loaded again",
       [&] {
         prohodit(db, radek(db, "1"), db.Count() - 2);
         s.form.NacistDBData();
       },
       "Nový Jan"},
      {"repeated in a later row of the same count, loaded again",
       [&] {
         const int32_t z = radek(db, "1");
         for (int32_t c = 0; c < db.ColCount(); ++c)
           db.SetCell(c, db.Count() - 1, db.GetCell(c, z));
         jmeno(db, db.Count() - 1, "Druhý Jan");
         s.form.NacistDBData();
       },
       "Druhý Jan"},
      // The repeated row moved first: the other one is the last now.
      {"rows swapped in place", [&] { prohodit(page, 0, page.Count() - 1); }, "Nový Jan"},
      {"renamed in place", [&] { jmeno(page, radek(page, "1"), "Třetí Jan"); }, "Třetí Jan"},
  };
  const TDLMrizka& d = s.form.Okno().Detail().Detail;
  for (const auto& k : kroky) {
    SCOPED_TRACE(k.krok);
    k.zmena();
    s.Vybrat(2, 2 + 1);
    s.Vybrat(2, 2);
    EXPECT_EQ(s.form.Okno().Detail().DetailOsoba, 1);
    EXPECT_EQ(d.Text(1, 1), "100");
    EXPECT_EQ(AnsiToUtf8(d.Text(1, 2)), k.jmeno);
  }
}

TEST(DLSeznam, AnUnsavedChangeAsksOnceBeforeThePageIsLeft) {
  Stranka s;
  s.Osoba(101);
  int32_t id = 0;
  ASSERT_TRUE(s.form.Okno().DL()->Pruchod_Novy(3, 12, 18 * 60 + 1, 0, 1, id));
  s.form.Form_Deactivate();
  ASSERT_EQ(s.otazky.size(), 1u);
  EXPECT_EQ(s.otazky[0],
            "Změna docházkového listu: Došlo ke změně docházkového listu, chcete uložit změny "
            "?\r\n\r\nPozor: Pokud se změny neuloží, tak budou všechny ztraceny !");
  // No: asked no more, and the change stays in the engine until the list is loaded again.
  s.form.Form_Deactivate();
  s.form.Form_BeforeClose();
  EXPECT_EQ(s.otazky.size(), 1u);
  EXPECT_TRUE(s.form.Okno().DL()->Pruchod_Existuje(id));
  EXPECT_FALSE(s.form.lblUlozitZmeny->isVisibleTo(&s.form));
  // Yes stores the list and shows it again.
  ASSERT_TRUE(s.form.Okno().DL()->Pruchod_Novy(3, 13, 18 * 60 + 1, 0, 1, id));
  s.odpoved = true;
  s.form.Form_Deactivate();
  EXPECT_EQ(s.otazky.size(), 2u);
  EXPECT_FALSE(s.form.Okno().DL()->Zmeneno);
  s.ted += 0.01;
  s.form.GridObnovit();
  EXPECT_TRUE(s.form.Okno().DL()->Pruchod_Existuje(id));
  EXPECT_EQ(s.otazky.size(), 2u);
}

TEST(DLSeznam, AnotherPersonsMonthOnScreenIsWhatAWholePaintShows) {
  // The page repaints only what changed from one person to the next (and
  // nothing while it is refreshed): what is on screen then must be what
  // painting the whole page shows, with no cell of the person before.
  Stranka s;
  s.form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.form));
  s.Osoba(100);
  s.Vybrat(3, 5);
  NaObrazovce(s.form);
  // The screen first: the events it lets run may still lay the page out.
  const auto stejne = [&s](const std::string& co) {
    const QImage obrazovka = NaObrazovce(s.form);
    ASSERT_FALSE(obrazovka.isNull());
    EXPECT_EQ(obrazovka, Cele(s.form)) << co;
  };
  for (int32_t cislo : {101, 102, 100, 103}) {
    s.Osoba(cislo);
    stejne("person " + std::to_string(cislo));
  }
  // Into another month, the day overview and another day.
  s.Mesic(2010, 8);
  stejne("August");
  s.PrehledDne(EncodeDate(2010, 7, 7));
  stejne("7 July");
  s.form.Okno().Nav().VybratDatum(EncodeDate(2010, 7, 8));
  stejne("8 July");
}

// The first person leaves for a while and comes back eight times on that
// day of July: more intervals than the day panel shows at once.
std::vector<TDLFixtureRadek> OsmOdchodu(int32_t den = 21) {
  std::vector<TDLFixtureRadek> pruchody;
  for (int32_t i = 0; i < 16; ++i) {
    const int32_t minuta = 12 * 60 + 10 * i;
    pruchody.push_back(
        {"PRUCHOD",
         {{"PRUCHOD", std::to_string(900000 + i)},
          {"OSOBA", "1"},
          {"DATUM", std::to_string(den) + ".7.2010"},
          {"CAS", std::to_string(minuta / 60) + ":" + std::to_string(minuta % 60 / 10) + "0:00"},
          {"KOD", i % 2 == 0 ? "12" : "0"},
          {"SNIMAC", "1"},
          {"JE_POVOLENO", "A"}}});
  }
  return pruchody;
}

TEST(DLSeznam, TheDayPanelOnScreenIsWhatAWholePaintShows) {
  // The day panel's lists change their row count from day to day and from
  // person to person: more than their visible rows, fewer, none. What is on
  // screen after each must be what painting the whole page shows.
  Stranka s(true, 4, OsmOdchodu());
  ASSERT_TRUE(s.Ukazat(100, 2, 7 + 1));
  const auto dolu = [&s] {
    s.form.grdDetailUseky->scrollToBottom();
    s.form.grdDetailPruchody->scrollToBottom();
    NaObrazovce(s.form);
  };
  const struct {
    const char* co;
    std::function<void()> krok;
  } kroky[] = {
      {"a weekend day", [&s] { s.Vybrat(2, 10 + 1); }},
      {"a working day", [&s] { s.Vybrat(2, 8 + 1); }},
      {"the day of many passages", [&s] { s.Vybrat(2, 21 + 1); }},
      {"scrolled down, a working day",
       [&] {
         dolu();
         s.Vybrat(2, 9 + 1);
       }},
      {"the day of many passages again", [&s] { s.Vybrat(2, 21 + 1); }},
      {"scrolled down, another person's day",
       [&] {
         dolu();
         s.Osoba(101);
       }},
      {"a holiday", [&s] { s.Vybrat(2, 5 + 1); }},
      {"back to the first person's day of many passages",
       [&s] {
         s.Osoba(100);
         s.Vybrat(2, 21 + 1);
       }},
  };
  for (const auto& k : kroky) {
    k.krok();
    const QImage obrazovka = NaObrazovce(s.form);
    ASSERT_FALSE(obrazovka.isNull());
    EXPECT_EQ(obrazovka, Cele(s.form)) << k.co;
  }
  EXPECT_GT(s.form.Okno().Detail().DetailPruchody.Radku(), 2 + 16);
}

// Counts the events of one kind the objects it watches receive.
struct TUdalosti : QObject {
  explicit TUdalosti(QEvent::Type druh) : Druh(druh) {}
  QEvent::Type Druh;
  int32_t Pocet = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == Druh) ++Pocet;
    return false;
  }
};

TEST(DLSeznam, TheDayPanelIsLaidOutWhenAnotherPersonIsOpened) {
  // Another person's day gives the panel's lists other heights, and other
  // columns may need a scroll bar or no longer need it. The page must be laid
  // out with its bars when its refresh ends: painted before, the lists would
  // be painted where they stood and again after the layout moved them, and a
  // bar would come or go a paint late.
  Stranka s(true, 6);
  ASSERT_TRUE(s.Ukazat(100, 2, 7 + 1));
  const std::vector<TDLMrizkaView*> seznamy = {s.form.grdDetail, s.form.grdDetailUseky,
                                               s.form.grdDetailPruchody};
  const auto mista = [&seznamy] {
    std::vector<QRect> m;
    for (TDLMrizkaView* g : seznamy) {
      m.push_back(g->geometry());
      m.push_back(g->viewport()->geometry());
      for (QScrollBar* b : {g->horizontalScrollBar(), g->verticalScrollBar()})
        m.push_back(b->isVisible() ? b->geometry() : QRect());
    }
    return m;
  };
  TUdalosti pruhy(QEvent::Paint);
  for (TDLMrizkaView* g : seznamy)
    for (QScrollBar* b : {g->horizontalScrollBar(), g->verticalScrollBar()})
      b->installEventFilter(&pruhy);
  std::set<int> vysky;
  bool pruh = false;
  for (int32_t cislo : {101, 102, 103, 100, 104, 105, 100}) {
    s.Osoba(cislo);
    const std::vector<QRect> poObnove = mista();
    vysky.insert(s.form.grdDetailUseky->height());
    pruh = pruh || s.form.grdDetailPruchody->horizontalScrollBar()->isVisible();
    // Painted at once, before any other event, then as the events go on.
    QEvent pozadavek(QEvent::UpdateRequest);
    QApplication::sendEvent(&s.form, &pozadavek);
    pruhy.Pocet = 0;
    NaObrazovce(s.form);
    EXPECT_EQ(poObnove, mista()) << cislo;
    EXPECT_EQ(pruhy.Pocet, 0) << cislo << ": a bar painted again";
  }
  // The persons' days did change the lists' heights and bring a bar.
  EXPECT_GT(vysky.size(), 1u);
  EXPECT_TRUE(pruh);
}

TEST(DLSeznam, TheDayPanelsListsLayNothingElseOut) {
  // The day panel's statistics and intervals are as high as their rows (the
  // intervals up to seven, then they scroll). Another day's rows must not
  // lay the page out nor change the window's least size, and at that least
  // size the panel must still show every list whole, for any day. A bigger
  // font or another style of the lists does need more room.
  const std::unique_ptr<QStyle> styl(QStyleFactory::create("Windows"));
  ASSERT_NE(styl, nullptr);
  // A day the grid shows at the least size: choosing it scrolls nothing.
  Stranka s(true, 6, OsmOdchodu(9));
  ASSERT_TRUE(s.Ukazat(100, 2, 7 + 1));
  s.form.resize(s.form.minimumSize());
  NaObrazovce(s.form);
  TUdalosti rozvrzeni(QEvent::LayoutRequest);
  s.form.installEventFilter(&rozvrzeni);
  const std::vector<TDLMrizkaView*> seznamy = {s.form.grdDetail, s.form.grdDetailUseky,
                                               s.form.grdDetailPruchody};
  const auto jinyStyl = [&s, &seznamy, &styl] {
    const int ramecek = s.form.grdDetailUseky->frameWidth();
    for (TDLMrizkaView* g : seznamy) g->setStyle(styl.get());
    ASSERT_NE(s.form.grdDetailUseky->frameWidth(), ramecek);
  };
  const struct {
    const char* co;
    std::function<void()> krok;
    bool vetsi;
  } kroky[] = {
      {"a weekend day", [&s] { s.Vybrat(2, 10 + 1); }, false},
      {"the day of many intervals", [&s] { s.Vybrat(2, 9 + 1); }, false},
      {"a working day", [&s] { s.Vybrat(2, 8 + 1); }, false},
      {"other persons' days",
       [&s] {
         for (int32_t cislo : {101, 102, 103, 104, 105}) s.Osoba(cislo);
       },
       false},
      {"the day of many intervals again",
       [&s] {
         s.Osoba(100);
         s.Vybrat(2, 9 + 1);
       },
       false},
      {"a bigger font",
       [&s] {
         QFont font = s.form.font();
         font.setPointSizeF(font.pointSizeF() * 1.5);
         s.form.setFont(font);
       },
       true},
      // The lists take heights for their new frames with the next day shown.
      {"the lists in another style, another day",
       [&] {
         jinyStyl();
         s.Vybrat(2, 11 + 1);
       },
       true},
      {"a working day after", [&s] { s.Vybrat(2, 12 + 1); }, false},
      {"the day of many intervals after", [&s] { s.Vybrat(2, 9 + 1); }, false},
  };
  std::set<int> vysky;
  for (const auto& k : kroky) {
    const QSize nejmensi = s.form.minimumSize();
    rozvrzeni.Pocet = 0;
    k.krok();
    // A request to lay out climbs a level a round: list, panel, splitter, page.
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
    const QImage obrazovka = NaObrazovce(s.form);
    ASSERT_FALSE(obrazovka.isNull());
    EXPECT_EQ(obrazovka, Cele(s.form)) << k.co;
    EXPECT_EQ(rozvrzeni.Pocet > 0, k.vetsi) << k.co;
    EXPECT_EQ(s.form.minimumSize().height() > nejmensi.height(), k.vetsi) << k.co;
    if (!k.vetsi) {
      EXPECT_EQ(s.form.minimumSize(), nejmensi) << k.co;
    }
    // At the least size, each list whole below the one before: the first two
    // as high as their rows, the passages at least as high as they ask.
    ASSERT_EQ(s.form.size(), s.form.minimumSize()) << k.co;
    const QWidget* panel = s.form.pnlRight;
    int dole = -1;
    for (TDLMrizkaView* g : seznamy) {
      const QRect misto(g->mapTo(panel, QPoint()), g->size());
      EXPECT_TRUE(panel->rect().contains(misto)) << k.co;
      EXPECT_GT(misto.top(), dole) << k.co;
      dole = misto.bottom();
    }
    EXPECT_GE(s.form.grdDetailPruchody->height(),
              s.form.grdDetailPruchody->minimumSizeHint().height())
        << k.co;
    const TDLMrizka& useky = s.form.Okno().Detail().DetailUseky;
    EXPECT_EQ(s.form.grdDetailUseky->height(),
              s.form.grdDetailUseky->VyskaRadku(std::min(useky.Radku(), 7)))
        << k.co;
    EXPECT_EQ(s.form.grdDetail->height(),
              s.form.grdDetail->VyskaRadku(s.form.Okno().Detail().Detail.Radku()))
        << k.co;
    vysky.insert(useky.Radku());
  }
  // Days of fewer and of more intervals than the list shows at once.
  EXPECT_LT(*vysky.begin(), 7);
  EXPECT_GT(*vysky.rbegin(), 7);
}

TEST(DLSeznam, TheDayStatisticsKeepThePanelsColumnsWhenShownAgain) {
  // The value column takes what the label and icon columns leave; the grids
  // shown again after a correction or emptied must keep that.
  Stranka s;
  s.form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.form));
  s.Osoba(100);
  s.Vybrat(2, 7 + 1);
  QApplication::processEvents();
  TDLMrizkaView& g = *s.form.grdDetail;
  const std::vector<int> sirky = {g.columnWidth(0), g.columnWidth(1), g.columnWidth(2)};
  const struct {
    const char* co;
    std::function<void()> krok;
  } kroky[] = {
      {"a correction shown", [&s] { s.form.pnlDLUdaj->OnZavreno(); }},
      {"the panel emptied", [&s] { s.form.Update_DetailGrid(); }},
      {"another day", [&s] { s.Vybrat(2, 8 + 1); }},
  };
  for (const auto& k : kroky) {
    k.krok();
    QApplication::processEvents();
    EXPECT_EQ(std::vector<int>({g.columnWidth(0), g.columnWidth(1), g.columnWidth(2)}), sirky)
        << k.co;
  }
}

TEST(DLSeznam, TheCaptionShowsANameAsTyped) {
  for (const char* jmeno : {"Novák Jan", "A<b> & C", "x > y &amp;"}) {
    QTextDocument dokument;
    dokument.setHtml(AnsiToQString(
        TitulekPanelu(TextTitulku(true, 7, 70, Cz(jmeno), EncodeDate(2010, 3, 1), dlPrehledDen))));
    EXPECT_EQ(dokument.toPlainText().toStdString(), std::string("70 - ") + jmeno + " - 3/2010");
  }
}

TEST(DLSeznam, PersonsShownOneAfterAnotherKeepTheColumnsATextWidened) {
  // A column a person's text widened stays as wide for the next persons of
  // the same columns (the grid does not jump back and forth, nor repaint
  // every column after it); an overview in between fits the columns anew.
  // Person 102 has no interruption with a long name; the others have.
  Stranka s(true, 8);
  s.form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.form));
  const TDLMrizkaView& g = *s.form.grdSeznam;
  const auto sirky = [&g] {
    std::vector<int> v;
    for (int c = 0; c < g.Model()->columnCount(); ++c) v.push_back(g.columnWidth(c));
    return v;
  };
  s.Osoba(102);
  s.PrehledMesice();
  s.form.Set_Rezim(true);
  ASSERT_EQ(s.form.Okno().Nav().OsCislo, 102);
  const std::vector<int> vlastni = sirky();
  s.Osoba(103);
  const std::vector<int> sirsi = sirky();
  ASSERT_EQ(sirsi.size(), vlastni.size());
  EXPECT_NE(sirsi, vlastni);
  for (size_t c = 0; c < sirsi.size(); ++c) EXPECT_GE(sirsi[c], vlastni[c]) << c;
  NaObrazovce(s.form);
  s.Osoba(102);
  EXPECT_EQ(sirky(), sirsi);
  // Painted over what 103 showed, in the kept columns, as a whole paint.
  EXPECT_EQ(NaObrazovce(s.form), Cele(s.form));
  s.PrehledMesice();
  s.form.Set_Rezim(true);
  EXPECT_EQ(sirky(), vlastni);
}

TEST(DLSeznam, TheCaptionLaysThePageOutOnlyWhenItsSizeChanges) {
  // Every person opened gives the caption a new text, and its size does not
  // follow its text: the page is not laid out again for it. A caption asking
  // for another size (another font, a greater least height) must get it, the
  // page laid out around it.
  Stranka s;
  s.form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.form));
  NaObrazovce(s.form);
  QLabel* titulek = s.form.pnlSeznam;
  TUdalosti rozvrzeni(QEvent::LayoutRequest);
  s.form.installEventFilter(&rozvrzeni);
  const struct {
    const char* co;
    std::function<void()> zmena;
    bool rozlozit;
  } pripady[] = {
      {"another person's caption",
       [titulek] {
         titulek->setText(AnsiToQString(TitulekPanelu(
             TextTitulku(true, 7, 70, Cz("Žluťoučký Kůň"), EncodeDate(2010, 3, 1), dlPrehledDen))));
       },
       false},
      {"a caption in mark-up", [titulek] { titulek->setText("Jan <b>Novák</b>"); }, false},
      {"a bigger font",
       [titulek] {
         QFont font = titulek->font();
         font.setPointSizeF(font.pointSizeF() * 2);
         titulek->setFont(font);
       },
       true},
      {"a greater least height", [titulek] { titulek->setMinimumHeight(titulek->height() + 20); },
       true},
  };
  for (const auto& p : pripady) {
    const int vyska = titulek->height();
    rozvrzeni.Pocet = 0;
    p.zmena();
    const QImage obrazovka = NaObrazovce(s.form);
    ASSERT_FALSE(obrazovka.isNull());
    EXPECT_EQ(obrazovka, Cele(s.form)) << p.co;
    EXPECT_EQ(rozvrzeni.Pocet > 0, p.rozlozit) << p.co;
    // The caption as high as it asks, across the page, above the grids.
    const QRect misto(titulek->mapTo(&s.form, QPoint()), titulek->size());
    EXPECT_EQ(misto.height(),
              std::max(titulek->sizeHint().height(), titulek->minimumSize().height()))
        << p.co;
    EXPECT_EQ(misto.height() != vyska, p.rozlozit) << p.co;
    EXPECT_EQ(misto.left(), s.form.splPanelRight->x()) << p.co;
    EXPECT_EQ(misto.width(), s.form.splPanelRight->width()) << p.co;
    EXPECT_GT(s.form.splPanelRight->y(), misto.bottom()) << p.co;
  }
}

TEST(DLSeznam, NavigationControls) {
  Stranka s;
  // Back from January 2010 is December 2009.
  s.Mesic(2010, 1);
  s.form.btnOsobaMesicPrior->click();
  EXPECT_EQ(s.form.cboxOsobaMesic->currentIndex(), 11);
  EXPECT_EQ(s.form.edtOsobaRok->text(), "2009");
  EXPECT_TRUE(s.form.pnlSeznam->text().contains("12/2009"));
  // A name chosen selects its number.
  s.form.cboxOsobaJmeno->setCurrentIndex(0);
  emit s.form.cboxOsobaJmeno->activated(0);
  EXPECT_EQ(s.form.Okno().Nav().OsobyDleJmena()[0].OsCislo,
            s.form.cboxOsobaOsCislo->currentText().toInt());

  // The list mode loads every person with a progress that moves.
  std::vector<std::string> postup;
  s.form.On_Postup = [&postup](int32_t max, int32_t pozice, const std::string& text) {
    postup.push_back(std::to_string(pozice) + "/" + std::to_string(max) + " " + AnsiToUtf8(text));
  };
  s.form.pgRezimOsoba->setCurrentIndex(1);
  ASSERT_FALSE(s.form.Okno().Nav().RezimOsoba);
  ASSERT_EQ(postup.size(), 6u);
  EXPECT_EQ(postup.front(), "0/4 Načítám docházku všech osob ...");
  EXPECT_EQ(postup[4], "4/4 Načítám docházku všech osob ...");
  EXPECT_EQ(postup.back(), "0/4  ");
  // "Dnes" is disabled on today in the day overview, and in the month of today in the month
  // overview.
  s.form.Okno().Nav().VybratDatum(EncodeDate(2010, 8, 20));
  EXPECT_FALSE(s.form.btnDatumDnes->isEnabled());
  s.form.btnDatumPrior->click();
  EXPECT_EQ(s.form.Okno().Nav().DatumOd, EncodeDate(2010, 8, 19));
  EXPECT_TRUE(s.form.btnDatumDnes->isEnabled());
  EXPECT_EQ(s.form.edtDatum->date(), QDate(2010, 8, 19));
  s.form.grpDatum->button(1)->click();
  EXPECT_EQ(s.form.Okno().Nav().DatumRezim, dlPrehledMesic);
  EXPECT_FALSE(s.form.btnDatumDnes->isEnabled());
  s.form.btnDatumPrior->click();
  EXPECT_TRUE(s.form.btnDatumDnes->isEnabled());
  EXPECT_TRUE(s.form.Okno().Seznam().Mrizka.Text(3, 0).ends_with("7/2010"));
  // Back to the day overview: the first day of the month.
  s.form.grpDatum->button(0)->click();
  EXPECT_EQ(s.form.Okno().Nav().DatumOd, EncodeDate(2010, 7, 1));
}

TEST(DLSeznam, BasicFilterKeepsToPersonsWithAttendance) {
  Stranka s(false);
  // One more person, without attendance, and one that is not active.
  s.db.PridatRadek("OSOBA", {{"OSOBA", "50"},
                             {"OS_CISLO", "50"},
                             {"PLNE_JMENO", "Bez"},
                             {"JE_AKTIVNI", "A"},
                             {"DOCHAZKA", "N"}});
  s.db.PridatRadek("OSOBA", {{"OSOBA", "51"},
                             {"OS_CISLO", "51"},
                             {"PLNE_JMENO", "Pryc"},
                             {"JE_AKTIVNI", "N"},
                             {"DOCHAZKA", "A"}});
  s.form.NacistDBData();
  EXPECT_EQ(s.form.cboxOsobaOsCislo->count(), 5);
  EXPECT_FALSE(s.form.lblTopInfo->isVisibleTo(&s.form));
  EXPECT_FALSE(s.form.acFiltrZrusit->isEnabled());
  s.form.NastavitFiltr("JE_AKTIVNI = TRUE", Cz("Aktivní"));
  bool dotaz = false;
  for (const std::string& p : s.db.Prikazy)
    dotaz = dotaz || p == "SELECT * FROM OSOBA WHERE (JE_AKTIVNI = TRUE) AND DOCHAZKA = TRUE ";
  EXPECT_TRUE(dotaz);
  EXPECT_EQ(s.form.cboxOsobaOsCislo->count(), 4);
  EXPECT_TRUE(s.form.lblTopInfo->isVisibleTo(&s.form));
  EXPECT_TRUE(s.form.lblTopInfo->text().contains(
      QString::fromUtf8("Je nastaven základní filtr: <b>Aktivní</b>")));
  EXPECT_TRUE(s.form.acFiltrZrusit->isEnabled());
  s.form.acFiltrZrusit->trigger();
  EXPECT_EQ(s.form.cboxOsobaOsCislo->count(), 5);
  EXPECT_FALSE(s.form.lblTopInfo->isVisibleTo(&s.form));
}

TEST(DLSeznam, DayDetailPanelFollowsTheSelection) {
  Stranka s;
  s.Osoba(102);
  s.Vybrat(6, 7 + 1);
  EXPECT_EQ(s.form.Okno().Detail().DetailDen, 7);
  EXPECT_EQ(s.form.Okno().Detail().DetailOsoba, 3);
  // Along the same day nothing is filled again: a mark written into the
  // panel's content behind the model's back stays.
  const_cast<TDLMrizka&>(s.form.Okno().Detail().Detail).Bunka(1, 8).Text = "mark";
  s.Vybrat(9, 7 + 1);
  s.Vybrat(2, 7 + 1);
  EXPECT_EQ(s.form.Okno().Detail().Detail.Text(1, 8), "mark");
  s.Vybrat(2, 8 + 1);
  EXPECT_EQ(s.form.Okno().Detail().DetailDen, 8);
  EXPECT_EQ(s.form.Okno().Detail().Detail.Text(1, 8), "");
  // A hidden panel is not filled; shown again it fills for the current cell.
  s.form.btnPanelRight->setChecked(false);
  s.Vybrat(2, 12 + 1);
  EXPECT_EQ(s.form.Okno().Detail().DetailDen, 8);
  s.form.btnPanelRight->setChecked(true);
  EXPECT_EQ(s.form.Okno().Detail().DetailDen, 12);

  // Month overview: the "Parametr" column does nothing, the sum column asks
  // for the day after the month and shows empty grids.
  s.form.pgRezimOsoba->setCurrentIndex(1);
  s.form.grpDatum->button(1)->click();
  s.Vybrat(3 + 6, 3 + 3);  // the second person, the 7th
  EXPECT_EQ(s.form.Okno().Detail().DetailDen, 7);
  EXPECT_EQ(s.form.Okno().Detail().DetailOsoba, 2);
  EXPECT_FALSE(s.form.Okno().Detail().Detail.Text(1, 4).empty());
  s.Vybrat(2, 3 + 3);
  EXPECT_EQ(s.form.Okno().Detail().DetailDen, 7);
  s.Vybrat(3 + 31, 3 + 3);
  EXPECT_EQ(s.form.Okno().Detail().DetailDen, 32);
  EXPECT_EQ(s.form.Okno().Detail().Detail.Text(1, 4), "");
  EXPECT_EQ(s.form.Okno().Detail().DetailPruchody.Radku(), 4);
}

// The pixel colour in the middle of a cell's timeline at a minute code.
QColor Bod(TDLMrizkaView& g, const QImage& obraz, int radek, int32_t casKod) {
  const QRect r = g.visualRect(g.Model()->index(radek, 5));
  const int meritko = MeritkoCasoveOsy(r.width());
  return obraz.pixelColor(XCasoveOsy(r.left(), casKod, meritko), r.center().y());
}

TEST(DLSeznam, DayOverviewTimeline) {
  Stranka s;
  s.PrehledDne(EncodeDate(2010, 7, 7));
  TDLMrizkaView& g = *s.form.grdSeznam;
  EXPECT_EQ(g.columnWidth(5), g.width() <= 650 ? 288 : 480);
  // The icon column keeps the model's width, narrower than a header's least.
  EXPECT_EQ(g.columnWidth(6), 22);
  s.Vybrat(0, 3);
  const QImage obraz = g.viewport()->grab().toImage();
  const TDLBarvy barvy;
  // Person 100 on the 7th: work from about 8:00 to past 16:00 with a lunch (see the sample).
  TDochazka& cache = s.form.Okno().Dochazka();
  const std::vector<TDLUsekOsy> useky = UsekyCasoveOsy(cache, 1, EncodeDate(2010, 7, 7), barvy);
  ASSERT_FALSE(useky.empty());
  for (const TDLUsekOsy& u : useky) {
    const int32_t stred = (u.Od + u.Do) / 2;
    if (std::abs(stred - (8 * 60 + 1)) < 10 || std::abs(stred - (16 * 60 + 1)) < 10) continue;
    EXPECT_EQ(Bod(g, obraz, 2, stred), ToQColor(u.Barva)) << u.Od << "-" << u.Do;
  }
  EXPECT_EQ(Bod(g, obraz, 2, 3 * 60), QColor(Qt::white));
  EXPECT_EQ(Bod(g, obraz, 2, 8 * 60 + 1), QColor(0x80, 0x80, 0x80));
  EXPECT_EQ(Bod(g, obraz, 2, 16 * 60 + 1), QColor(0x80, 0x80, 0x80));
  // The header's ticks every two hours, grey, at the bottom of row 1.
  const QRect h = g.visualRect(g.Model()->index(1, 5));
  const int meritko = MeritkoCasoveOsy(h.width());
  EXPECT_EQ(obraz.pixelColor(XCasoveOsy(h.left(), 2 * 60 + 1, meritko) + 1, h.bottom() - 1),
            QColor(0x80, 0x80, 0x80));
}

TEST(DLSeznam, AnIntervalCorrectedInItsDialogMarksTheListChanged) {
  Stranka s;
  s.Osoba(102);
  const int32_t od = s.form.Okno().Seznam().Mrizka.Kod(6, 7 + 1);
  ASSERT_NE(od, 0);
  TScriptedDialogs skript;
  skript.Push([](QDialog& d) {
    auto& u = static_cast<TFDLUsek&>(d);
    u.edtDo->setText("");
    QTest::keyClicks(u.edtDo, "1130");
    QTest::keyClick(u.edtDo, Qt::Key_Return);
  });
  // The length cell opens the interval dialog (a start or end cell the edit panel).
  emit s.form.grdSeznam->BunkaOtevrit(8, 7 + 1);
  ASSERT_EQ(skript.Titles().size(), 1u);
  EXPECT_EQ(skript.Titles()[0], QString::fromUtf8("Opravit časový úsek - 7.7.2010"));
  EXPECT_TRUE(s.form.Okno().DL()->Zmeneno);
  EXPECT_TRUE(s.form.lblUlozitZmeny->isVisibleTo(&s.form));
  EXPECT_TRUE(s.form.acUlozitZmeny->isEnabled());
  // Saving evaluates the change: the first interval of the 7th ends at 11:30.
  s.form.acUlozitZmeny->trigger();
  EXPECT_FALSE(s.form.Okno().DL()->Zmeneno);
  EXPECT_EQ(s.form.Okno().Seznam().Mrizka.Text(7, 7 + 1), "11:30");
  EXPECT_EQ(skript.Unexpected(), 0);
}

// "Nový časový úsek" -> OK: "Uložit změny" shows in the caption band and
// the grid stays where it was, so that the next click lands on the row it
// was aimed at; the day panel shows the new interval at once, its list as
// high as its rows; a click on the notice stores the change.
TEST(DLSeznam, ACorrectionsNoticeMovesNothingAndTheDayPanelFollows) {
  Stranka s;
  ASSERT_TRUE(s.Aktivni(102));
  TDLMrizkaView& g = *s.form.grdSeznam;
  s.Vybrat(6, 3 + 1);  // 3 July: no passages
  QApplication::processEvents();
  ASSERT_EQ(s.form.Okno().Detail().DetailDen, 3);
  const QRect mrizka(g.mapTo(&s.form, QPoint(0, 0)), g.size());
  const QRect radek = g.visualRect(g.Model()->index(12, 0));
  ASSERT_FALSE(s.form.lblUlozitZmeny->isVisibleTo(&s.form));

  TScriptedDialogs skript;
  skript.Push([](QDialog& d) {
    // The start as leaving its edit hands it over, the end typed and Enter.
    auto& u = static_cast<TFDLUsek&>(d);
    u.Model.OdExit("800");
    u.Zobrazit();
    u.edtDo->setText("");
    QTest::keyClicks(u.edtDo, "1200");
    QTest::keyClick(u.edtDo, Qt::Key_Return);
  });
  emit g.BunkaOtevrit(6, 3 + 1);
  ASSERT_EQ(skript.Titles(),
            std::vector<QString>{QString::fromUtf8("Nový časový úsek - 3.7.2010")});
  QApplication::processEvents();
  ASSERT_TRUE(s.form.Okno().DL()->Zmeneno);
  EXPECT_TRUE(s.form.lblUlozitZmeny->isVisibleTo(&s.form));
  EXPECT_EQ(QRect(g.mapTo(&s.form, QPoint(0, 0)), g.size()), mrizka);
  EXPECT_EQ(g.visualRect(g.Model()->index(12, 0)), radek);
  const auto naStrance = [&s](QWidget* w) {
    return QRect(w->mapTo(&s.form, QPoint(0, 0)), w->size());
  };
  EXPECT_TRUE(naStrance(s.form.pnlSeznam).contains(naStrance(s.form.lblUlozitZmeny)));

  TDLMrizkaView& useky = *s.form.grdDetailUseky;
  ASSERT_EQ(useky.Model()->rowCount(), 2 + 1 + 2);
  EXPECT_EQ(useky.Model()->data(useky.Model()->index(2, 0), Qt::DisplayRole).toString(), "8:00");
  EXPECT_EQ(useky.Model()->data(useky.Model()->index(2, 1), Qt::DisplayRole).toString(), "12:00");
  EXPECT_EQ(useky.height(), useky.VyskaRadku(2 + 1 + 2));

  QTest::mouseClick(s.form.lblUlozitZmeny, Qt::LeftButton);
  EXPECT_FALSE(s.form.Okno().DL()->Zmeneno);
  EXPECT_FALSE(s.form.lblUlozitZmeny->isVisibleTo(&s.form));
  EXPECT_EQ(s.form.Okno().Seznam().Mrizka.Text(6, 3 + 1), "8:00");
  EXPECT_EQ(skript.Unexpected(), 0);
}

// The text of a grid view's cell as the view shows it.
QString VMrizce(TDLMrizkaView& g, int sloupec, int radek) {
  return g.Model()->data(g.Model()->index(radek, sloupec), Qt::DisplayRole).toString();
}

// The end of the 7th's first interval typed into the grid's edit panel: the
// day's row and the month's totals show at once what the day panel beside
// them shows, still marked as unsaved.
TEST(DLSeznam, ACorrectedDaysRowShowsWhatItsDayPanelShows) {
  Stranka s;
  ASSERT_TRUE(s.Aktivni(102));
  TDLMrizkaView& g = *s.form.grdSeznam;
  TDLMrizkaView& panel = *s.form.grdDetail;
  s.Vybrat(7, 7 + 1);
  QApplication::processEvents();
  ASSERT_EQ(s.form.Okno().Detail().DetailDen, 7);
  const QString odpracovano = VMrizce(g, 3, 7 + 1), soucet = VMrizce(g, 3, 0);
  emit g.BunkaOtevrit(7, 7 + 1);
  ASSERT_TRUE(s.form.pnlDLUdaj->isVisible());
  s.form.pnlDLUdaj->edtDLUdaj->setText("1137");
  s.form.pnlDLUdaj->Potvrdit();
  QApplication::processEvents();
  EXPECT_EQ(VMrizce(g, 7, 7 + 1), "11:37");
  EXPECT_NE(VMrizce(g, 3, 7 + 1), odpracovano);
  EXPECT_NE(VMrizce(g, 3, 0), soucet);
  EXPECT_EQ(VMrizce(g, 3, 7 + 1), VMrizce(panel, 1, 4));
  EXPECT_EQ(VMrizce(g, 4, 7 + 1), VMrizce(panel, 1, 5));
  EXPECT_TRUE(s.form.lblUlozitZmeny->isVisibleTo(&s.form));
  EXPECT_EQ(s.form.Okno().Seznam().Mrizka.Bunka(1, 1).Obrazek, dlObrazekZmeneno);
}

// The end of the 7th's first interval set in its dialog (opened from the length cell).
void Oprava(Stranka& s, const char* konec) {
  TScriptedDialogs skript;
  skript.Push([konec](QDialog& d) {
    auto& u = static_cast<TFDLUsek&>(d);
    u.edtDo->setText("");
    QTest::keyClicks(u.edtDo, konec);
    QTest::keyClick(u.edtDo, Qt::Key_Return);
  });
  emit s.form.grdSeznam->BunkaOtevrit(8, 7 + 1);
  EXPECT_EQ(skript.Unexpected(), 0);
  ASSERT_TRUE(s.form.Okno().DL()->Zmeneno);
}

// "Uložit změny" whose write fails keeps the corrections on the page and
// offered, asks nothing (the page is not shown anew over them), and leaves
// the reason for the caller; stored when it can be.
TEST(DLSeznam, AFailedSaveKeepsTheCorrectionsOnThePageAndAsksNothing) {
  Stranka s;
  s.Osoba(102);
  Oprava(s, "1137");
  s.db.ChybaUlozeniBlobu = true;
  s.form.acUlozitZmeny->trigger();
  EXPECT_TRUE(s.otazky.empty());
  EXPECT_TRUE(s.form.Okno().DL()->Zmeneno);
  EXPECT_TRUE(s.form.lblUlozitZmeny->isVisibleTo(&s.form));
  EXPECT_EQ(s.form.Okno().Seznam().Mrizka.Text(7, 7 + 1), "11:37");
  EXPECT_EQ(AnsiToUtf8(s.form.Okno().ChybaUlozeni()),
            "Docházkový list nelze uložit: BLOB1 nebyl zapsán");

  s.db.ChybaUlozeniBlobu = false;
  s.form.acUlozitZmeny->trigger();
  EXPECT_FALSE(s.form.Okno().DL()->Zmeneno);
  EXPECT_FALSE(s.form.lblUlozitZmeny->isVisibleTo(&s.form));
  EXPECT_EQ(s.form.Okno().Seznam().Mrizka.Text(7, 7 + 1), "11:37");
  EXPECT_TRUE(s.otazky.empty());
}

// A person's sheet is printed from the stored month: a changed list is asked
// about first, as before the person is left. No drops the changes and the
// page shows the stored month it prints; Yes stores them and the sheet
// shows them; a list that cannot be stored prints nothing and keeps them.
TEST(DLSeznam, PrintingAChangedListAsksFirstAndPrintsWhatThePageThenShows) {
  Stranka s;
  s.Osoba(102);
  TFDLTisk& f = *s.form.Get_FDLTisk();
  const auto naListu = [&f](const std::string& text) {
    const TDLMrizka& m = f.Model.Mrizka;
    for (int32_t r = 0; r < m.Radku(); ++r)
      for (int32_t c = 0; c < m.Sloupcu(); ++c)
        if (m.Text(c, r) == text) return true;
    return false;
  };
  const TDLMrizka& seznam = s.form.Okno().Seznam().Mrizka;
  // Times no day of the person's month has.
  const struct {
    const char* nazev;
    const char* konec;
    std::string text;
    bool odpoved;
    bool chyba;
    bool tisk;
    bool naListu;
  } pripady[] = {
      {"No", "1103", "11:03", false, false, true, false},
      {"Yes", "1107", "11:07", true, false, true, true},
      {"Yes, and storing fails", "1113", "11:13", true, true, false, false},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.nazev);
    Oprava(s, p.konec);
    ASSERT_EQ(seznam.Text(7, 7 + 1), p.text);
    s.otazky.clear();
    s.odpoved = p.odpoved;
    s.db.ChybaUlozeniBlobu = p.chyba;
    TScriptedDialogs skript;
    bool tisk = false;
    if (p.tisk) {
      skript.Push([&](QDialog& d) {
        tisk = true;
        EXPECT_EQ(naListu(p.text), p.naListu);
        d.reject();
      });
    }
    s.form.acTisk->trigger();
    EXPECT_EQ(skript.Unexpected(), 0);
    EXPECT_EQ(tisk, p.tisk);
    ASSERT_EQ(s.otazky.size(), 1u);
    EXPECT_EQ(s.otazky[0].rfind("Změna docházkového listu: ", 0), 0u);
    // The page shows what was printed, or keeps the corrections that could not be stored.
    EXPECT_EQ(seznam.Text(7, 7 + 1) == p.text, p.naListu || p.chyba);
    EXPECT_EQ(s.form.Okno().DL()->Zmeneno, p.chyba);
    EXPECT_EQ(s.form.lblUlozitZmeny->isVisibleTo(&s.form), p.chyba);
  }
}

// Esc on the question before a changed list is printed cancels: its
// third button is "Storno", and nothing is stored, dropped or printed; the
// corrections stay on the page, offered for storing.
TEST(DLSeznam, EscOnThePrintsQuestionCancelsThePrint) {
  Stranka s;
  s.Osoba(102);
  s.form.DotazStorno = DLDialogHost(&s.form).DotazStorno;
  Oprava(s, "1137");
  const std::string ulozeny = s.db.Tabulka("OSOBA_DL").GetText("\t", false);
  TScriptedDialogs skript;
  QStringList tlacitka;
  skript.Push([&](QDialog& d) {
    for (QAbstractButton* b : d.findChildren<QAbstractButton*>()) tlacitka << b->text();
    QTest::keyClick(&d, Qt::Key_Escape);
  });
  s.form.acTisk->trigger();
  EXPECT_EQ(skript.Titles(), std::vector<QString>{QString::fromUtf8("Dotaz")});
  EXPECT_EQ(skript.Unexpected(), 0);
  EXPECT_TRUE(tlacitka.contains(QString::fromUtf8("Storno"))) << tlacitka.join(",").toStdString();
  EXPECT_TRUE(s.form.Okno().DL()->Zmeneno);
  EXPECT_TRUE(s.form.lblUlozitZmeny->isVisibleTo(&s.form));
  EXPECT_TRUE(s.form.acUlozitZmeny->isEnabled());
  EXPECT_EQ(s.form.Okno().Seznam().Mrizka.Text(7, 7 + 1), "11:37");
  EXPECT_EQ(s.db.Tabulka("OSOBA_DL").GetText("\t", false), ulozeny);
}

// Another person, month or the overview chosen while the changes cannot be
// stored (Yes fails): the page stays on the person's month, its controls
// show it again, and the corrections stay offered.
TEST(DLSeznam, AChangedListThatCannotBeStoredKeepsThePage) {
  const struct {
    const char* nazev;
    std::function<void(Stranka&)> odejit;
  } pripady[] = {
      {"the number's combo", [](Stranka& s) { emit s.form.cboxOsobaOsCislo->activated(3); }},
      {"the next month", [](Stranka& s) { s.form.btnOsobaMesicNext->click(); }},
      {"the list's tab", [](Stranka& s) { s.form.pgRezimOsoba->setCurrentIndex(1); }},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.nazev);
    Stranka s;
    s.Osoba(102);
    Oprava(s, "1137");
    s.db.ChybaUlozeniBlobu = true;
    s.odpoved = true;
    p.odejit(s);
    EXPECT_EQ(s.otazky.size(), 1u);
    EXPECT_EQ(s.form.pgRezimOsoba->currentIndex(), 0);
    EXPECT_EQ(s.form.cboxOsobaOsCislo->currentText(), "102");
    EXPECT_EQ(s.form.cboxOsobaMesic->currentIndex(), 6);
    EXPECT_TRUE(s.form.pnlSeznam->text().contains("102 - "))
        << s.form.pnlSeznam->text().toStdString();
    EXPECT_TRUE(s.form.lblUlozitZmeny->isVisibleTo(&s.form));
    EXPECT_EQ(s.form.Okno().Seznam().Mrizka.Text(7, 7 + 1), "11:37");
  }
}

// The red "Zrušit filtr" acts when clicked, as the link it looks like.
TEST(DLSeznam, TheFiltersNoticeCancelsTheFilterWhenClicked) {
  Stranka s(false);
  s.form.show();
  s.form.NastavitFiltr("JE_AKTIVNI = TRUE", Cz("Aktivní"));
  ASSERT_TRUE(s.form.lblZrusitFiltr->isVisibleTo(&s.form));
  QTest::mouseClick(s.form.lblZrusitFiltr, Qt::LeftButton);
  EXPECT_TRUE(s.form.Okno().Filtr().empty());
  EXPECT_FALSE(s.form.lblZrusitFiltr->isVisibleTo(&s.form));
}

TEST(DLSeznam, PassageDialogTakesDigitsAndEnter) {
  Stranka s;
  s.Osoba(101);
  TScriptedDialogs skript;
  skript.Push([](QDialog& d) {
    auto& p = static_cast<TFDLPruchod&>(d);
    QTest::keyClicks(p.edtCas, "a7:30");
    EXPECT_EQ(p.edtCas->text(), "730");
    QTest::keyClick(p.edtCas, Qt::Key_Return);
  });
  int32_t klic = 0;
  EXPECT_TRUE(Get_FDLPruchod()->Upravit(s.form.Okno().DL(), 3, 1, 0, 0,
                                        &s.form.Okno().DruhyPruchodu(), klic));
  EXPECT_EQ(klic, Pruchod_ID(3, 3, 0, 7 * 60 + 31));
  EXPECT_EQ(Get_FDLPruchod()->windowTitle(), QString::fromUtf8("Nový průchod - 3.7.2010"));
  // The interval dialog: Esc cancels.
  skript.Push([](QDialog& d) {
    auto& u = static_cast<TFDLUsek&>(d);
    EXPECT_TRUE(u.btnDelkaFPD->isVisibleTo(&u));
    QTest::keyClicks(u.edtOd, "800");
    QTest::mouseClick(u.btnDelkaFPD, Qt::LeftButton);
    EXPECT_EQ(u.edtDo->text(), "15:30");
    QTest::keyClick(u.edtDelka, Qt::Key_Escape);
  });
  int32_t od = 0, konec = 0;
  EXPECT_FALSE(Get_FDLUsek()->Upravit(s.form.Okno().DL(), 3, 1, 0, 0, &s.form.Okno().DruhyUseku(),
                                      od, konec, 6 * 60 + 1, 450));
  EXPECT_EQ(skript.Unexpected(), 0);
  EXPECT_EQ(skript.Remaining(), 0);
}

// The main grid shows a day's intervals, whose cells are the passages at
// their ends: Enter and a double click there open what the day panel's
// lists open (the edit panel over a passage's time, the dialog otherwise).
TEST(DLSeznam, TheMainGridsPassageCellsOpenByEnterAndDoubleClick) {
  Stranka s;
  ASSERT_TRUE(s.Aktivni(102));
  TDLMrizkaView& g = *s.form.grdSeznam;
  const auto otevrit = [&](int sloupec, int radek, bool dvojklik) {
    const QModelIndex bunka = g.Model()->index(radek, sloupec);
    g.setFocus();
    g.setCurrentIndex(bunka);
    if (dvojklik) {
      const QPoint bod = g.visualRect(bunka).center();
      QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, bod);
      QTest::mouseDClick(g.viewport(), Qt::LeftButton, {}, bod);
    } else {
      QTest::keyClick(&g, Qt::Key_Return);
    }
  };
  for (const bool dvojklik : {false, true}) {
    SCOPED_TRACE(dvojklik ? "double click" : "Enter");
    // The start and end of an interval of the 7th: the edit panel with the time.
    for (const int sloupec : {6, 7}) {
      otevrit(sloupec, 7 + 1, dvojklik);
      ASSERT_TRUE(s.form.pnlDLUdaj->isVisible()) << sloupec;
      EXPECT_EQ(s.form.pnlDLUdaj->edtDLUdaj->text().toStdString(),
                DeleteChars(':', s.form.Okno().Seznam().Mrizka.Text(sloupec, 7 + 1)));
      QTest::keyClick(s.form.pnlDLUdaj->edtDLUdaj, Qt::Key_Escape);
      EXPECT_FALSE(s.form.pnlDLUdaj->isVisible());
    }
    // Its length and kind, and a day without passages: the interval dialog.
    TScriptedDialogs skript;
    for (int i = 0; i < 3; ++i) skript.Push([](QDialog& d) { d.reject(); });
    otevrit(8, 7 + 1, dvojklik);
    otevrit(9, 7 + 1, dvojklik);
    otevrit(6, 3 + 1, dvojklik);
    EXPECT_EQ(skript.Titles(),
              (std::vector<QString>{QString::fromUtf8("Opravit časový úsek - 7.7.2010"),
                                    QString::fromUtf8("Opravit časový úsek - 7.7.2010"),
                                    QString::fromUtf8("Nový časový úsek - 3.7.2010")}));
    EXPECT_EQ(skript.Unexpected(), 0);
    EXPECT_FALSE(s.form.Okno().DL()->Zmeneno);
  }
  // The day panel's intervals end in empty rows: there a new interval of the day.
  s.Vybrat(6, 7 + 1);
  TDLMrizkaView& useky = *s.form.grdDetailUseky;
  const int radku = s.form.Okno().Detail().DetailUseky.Radku();
  ASSERT_EQ(radku, 2 + 3 + 2);
  TScriptedDialogs skript;
  skript.Push([](QDialog& d) { d.reject(); });
  useky.setFocus();
  useky.setCurrentIndex(useky.Model()->index(radku - 1, 0));
  QTest::keyClick(&useky, Qt::Key_Return);
  EXPECT_EQ(skript.Titles(),
            std::vector<QString>{QString::fromUtf8("Nový časový úsek - 7.7.2010")});
}

// The corrections open in the grid the user works in, by its keys and
// mouse, and the grid keeps its own keys after an edit in the panel.
TEST(DLSeznam, CorrectionsOpenWhereTheUserWorksAndTheGridKeepsItsKeys) {
  Stranka s;
  ASSERT_TRUE(s.Aktivni(102));
  // An interval's start edited in the panel, then F8 straight away.
  s.Vybrat(6, 7 + 1);
  s.form.grdSeznam->setFocus();
  QTest::keyClick(s.form.grdSeznam, Qt::Key_Return);
  ASSERT_TRUE(s.form.pnlDLUdaj->isVisible());
  QTest::keyClick(s.form.pnlDLUdaj->edtDLUdaj, Qt::Key_Return);
  EXPECT_FALSE(s.form.pnlDLUdaj->isVisible());
  ASSERT_EQ(QApplication::focusWidget(), s.form.grdSeznam);
  s.ted += 5.0 / 1440;
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F8);
  EXPECT_EQ(s.form.Okno().DL()->CasVypoctu, DateTimeToPacked(s.ted));

  // The day panel's passages end in empty rows: Enter and a double click
  // there open the passage dialog for a new passage of the day.
  ASSERT_EQ(s.form.Okno().Detail().DetailDen, 7);
  TDLMrizkaView& pruchody = *s.form.grdDetailPruchody;
  const int radku = s.form.Okno().Detail().DetailPruchody.Radku();
  ASSERT_GT(radku, 4);
  const QModelIndex prazdny = pruchody.Model()->index(radku - 1, 0);
  pruchody.setFocus();
  pruchody.setCurrentIndex(prazdny);
  TScriptedDialogs skript;
  skript.Push([](QDialog& d) { d.reject(); });
  skript.Push([](QDialog& d) { d.reject(); });
  QTest::keyClick(&pruchody, Qt::Key_Return);
  const QPoint bod = pruchody.visualRect(prazdny).center();
  QTest::mouseClick(pruchody.viewport(), Qt::LeftButton, {}, bod);
  QTest::mouseDClick(pruchody.viewport(), Qt::LeftButton, {}, bod);
  EXPECT_EQ(skript.Titles(), std::vector<QString>(2, QString::fromUtf8("Nový průchod - 7.7.2010")));
  EXPECT_EQ(skript.Unexpected(), 0);

  // "Opravit údaj" with a passage of the day panel chosen edits that passage,
  // not the main grid's cell.
  const QModelIndex pruchod = pruchody.Model()->index(2, 0);
  pruchody.setFocus();
  pruchody.setCurrentIndex(pruchod);
  s.form.acOpravitUdaj->trigger();
  ASSERT_TRUE(s.form.pnlDLUdaj->isVisible());
  EXPECT_EQ(s.form.pnlDLUdaj->pos(),
            pruchody.viewport()->mapTo(&s.form, pruchody.visualRect(pruchod).topLeft()));
  EXPECT_EQ(s.form.pnlDLUdaj->edtDLUdaj->text().toStdString(),
            DeleteChars(':', s.form.Okno().Detail().DetailPruchody.Text(0, 2)));
  QTest::keyClick(s.form.pnlDLUdaj->edtDLUdaj, Qt::Key_Escape);
  EXPECT_EQ(QApplication::focusWidget(), &pruchody);
}

TEST(DLSeznam, BasicFilterMenuFromTheTableRow) {
  Stranka s(false);
  EXPECT_FALSE(s.form.acFiltrZaklad->isVisible());
  s.form.Okno().GridParams.TableRow.AddOrSet("FILTR_VYBRAT",
                                             Cz("  Aktivní|Jen aktivní osoby|JE_AKTIVNI = TRUE\r\n"
                                                "Bez podmínky|nic|\r\n"
                                                "Neaktivní|Jen neaktivní|JE_AKTIVNI = FALSE\r\n"));
  s.form.NaplnitMenuFiltr();
  const QList<QAction*> polozky = s.form.mnuFiltr->actions();
  ASSERT_EQ(polozky.size(), 2);
  EXPECT_EQ(polozky[0]->text(), QString::fromUtf8("1. Aktivní"));
  EXPECT_EQ(polozky[1]->text(), QString::fromUtf8("2. Neaktivní"));
  EXPECT_EQ(s.form.acFiltrZaklad->menu(), s.form.mnuFiltr);
  // The grids' popup menu offers the same items under the action.
  EXPECT_TRUE(s.form.mnuSeznam->actions().contains(s.form.acFiltrZaklad));
  std::vector<std::string> stavy;
  s.form.On_StatusText = [&stavy](const std::string& t) { stavy.push_back(AnsiToUtf8(t)); };
  s.db.Prikazy.clear();
  polozky[1]->trigger();
  bool dotaz = false;
  for (const std::string& p : s.db.Prikazy)
    dotaz = dotaz || p == "SELECT * FROM OSOBA WHERE (JE_AKTIVNI = FALSE) AND DOCHAZKA = TRUE ";
  EXPECT_TRUE(dotaz);
  EXPECT_EQ(s.form.Okno().FiltrText(), Cz("Neaktivní"));
  ASSERT_FALSE(stavy.empty());
  EXPECT_EQ(stavy.front(), "Jen neaktivní");
  EXPECT_TRUE(s.form.lblTopInfo->text().contains(QString::fromUtf8("<b>Neaktivní</b>")));
  // A tag of no item (the key Ctrl+F, the action) filters nothing.
  s.form.GridFiltrZaklad(1);
  EXPECT_EQ(s.form.Okno().FiltrText(), Cz("Neaktivní"));
  s.form.GridFiltrZrusit();
  EXPECT_TRUE(s.form.Okno().Filtr().empty());
}

// The program folder in a temporary folder, for the export folder under it.
class ProgramFolder {
 public:
  ProgramFolder() : stara_(AppDir) { AppDir = dir_.path().toStdString() + "/"; }
  ~ProgramFolder() { AppDir = stara_; }
  std::string Export(const std::string& soubor) const { return AppDir + "Data/Export/" + soubor; }

 private:
  QTemporaryDir dir_;
  std::string stara_;
};

TEST(DLSeznam, ExportMenuWritesIntoTheExportFolderAndOpensTheFile) {
  ProgramFolder program;
  Stranka s;
  s.Osoba(101);
  std::vector<std::string> otevrene, stav;
  s.form.OtevritSoubor = [&otevrene](const std::string& f) { otevrene.push_back(f); };
  s.form.On_StatusText = [&stav](const std::string& text) { stav.push_back(text); };
  QStringList texty;
  for (QAction* a : s.form.mnuExport->actions()) texty << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(texty.join('|'), QString::fromUtf8("Průvodce exportem|-|Export do CSV|Export do "
                                               "HTML|Export do JPG|Export do STB"));
  const auto exportovat = [&s](int i) {
    s.form.mnuExport->actions()[i]->trigger();
    return s.form.PosledniExport;
  };
  const std::string stb =
      std::to_string(s.form.Okno().DL()->Osoba) + "_201007.stb";  // the engine's person id
  EXPECT_EQ(exportovat(5), program.Export(stb));
  EXPECT_EQ(exportovat(2), program.Export("DLExport.csv"));
  EXPECT_EQ(exportovat(3), program.Export("DLExport.htm"));
  EXPECT_EQ(exportovat(4), program.Export("DL101.jpg"));
  // The status bar says where the file went.
  ASSERT_FALSE(stav.empty());
  EXPECT_EQ(AnsiToUtf8(stav.back()),
            "Export byl uložen do souboru: " + program.Export("DL101.jpg"));
  for (const std::string& f : otevrene) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  EXPECT_EQ(otevrene.size(), 4u);
  EXPECT_FALSE(s.form.Okno().Detail().ZakazDetail);

  // The list mode writes no month list, and the picture keeps the number
  // last shown in the person mode.
  s.form.Set_Rezim(false);
  std::filesystem::remove(program.Export(stb));
  EXPECT_EQ(exportovat(5), "");
  EXPECT_FALSE(std::filesystem::exists(program.Export(stb)));
  EXPECT_EQ(exportovat(4), program.Export("DL101.jpg"));
  EXPECT_EQ(otevrene.size(), 5u);
}

TEST(DLSeznam, RecomputingThePersonAndAllPersons) {
  Stranka s;
  s.Osoba(102);
  // Five minutes on: opening would not evaluate again, F8 does.
  s.ted += 5.0 / 1440;
  const int32_t ted = DateTimeToPacked(s.ted);
  ASSERT_NE(s.form.Okno().DL()->CasVypoctu, ted);
  QTest::keyClick(s.form.grdSeznam, Qt::Key_F8);
  EXPECT_EQ(s.form.Okno().DL()->CasVypoctu, ted);
  EXPECT_EQ(s.form.Okno().Nav().OsCislo, 102);

  // The month overview: any of a person's three rows names the person.
  s.PrehledMesice();
  ASSERT_EQ(s.form.Okno().Seznam().Mrizka.Text(0, 3 + 3), "101");
  s.Vybrat(5, 3 + 3 + 2);
  s.ted += 5.0 / 1440;
  s.form.acOsobaPrepocitat->trigger();
  // The overview loads every person again through the engine: read the stored list.
  ASSERT_TRUE(s.form.Okno().DL()->LoadFromDB(101, 2010, 7, true));
  EXPECT_EQ(s.form.Okno().DL()->CasVypoctu, DateTimeToPacked(s.ted));
  ASSERT_TRUE(s.form.Okno().DL()->LoadFromDB(103, 2010, 7, true));
  EXPECT_NE(s.form.Okno().DL()->CasVypoctu, DateTimeToPacked(s.ted));

  // All persons, through the run the owner lends.
  EXPECT_FALSE(s.form.acOsobyPrepocitat->isVisible());
  TDLPrepocet prepocet(*s.form.Okno().DL(), s.form.Host());
  s.form.Set_Prepocet(&prepocet);
  EXPECT_TRUE(s.form.acOsobyPrepocitat->isVisible());
  s.form.acOsobyPrepocitat->trigger();
  EXPECT_EQ(prepocet.Celkem, 4);
  EXPECT_EQ(prepocet.Prepocteno, 4);
  s.form.Set_Prepocet(nullptr);
}

// The user moves the page a month back while "Přepočítat osoby" runs over
// July (the click comes with the events the run lets run): the run goes on
// over July undisturbed, its engine and the month cache its own, and the
// page shows June once the run has returned. Nothing is logged as an error
// of the month cache, and every person's July is stored by the run.
TEST(DLSeznam, ThePageMovedDuringTheRecomputationShowsItsMonthOnceTheRunHasReturned) {
  Stranka s;
  s.Osoba(100);
  s.ted += 5.0 / 1440;
  TDLPrepocet prepocet(*s.form.Okno().DL(), s.form.Host());
  s.form.Set_Prepocet(&prepocet);
  TLogger::SetGlobalLevel(llDebug);
  TLogger::ClearEntries();
  bool kliknuto = false;
  QMetaObject::invokeMethod(
      &s.form,
      [&] {
        EXPECT_TRUE(s.form.Host()->UlohaBezi());
        s.form.btnOsobaMesicPrior->click();
        kliknuto = true;
      },
      Qt::QueuedConnection);
  s.form.acOsobyPrepocitat->trigger();
  QApplication::processEvents();
  s.form.Set_Prepocet(nullptr);
  EXPECT_TRUE(kliknuto);
  EXPECT_EQ(prepocet.Prepocteno, 4);
  for (const TLogEntry& e : TLogger::Entries())
    EXPECT_EQ(e.Text.find("CHYBA"), std::string::npos) << e.Text;
  EXPECT_EQ(s.form.Okno().Nav().Mesic, 6);
  EXPECT_EQ(s.form.Okno().DL()->Mesic, 6);
  EXPECT_EQ(s.form.Okno().Dochazka().DatumMesic, 6);
  EXPECT_EQ(s.form.Okno().Seznam().Mrizka.Radku(), 2 + 30);
  for (int32_t cislo = 100; cislo <= 103; ++cislo) {
    TDochList ulozeny(s.dir.path().toStdString() + "/DL/");
    ulozeny.DB = &s.db;
    ASSERT_TRUE(ulozeny.LoadFromDB(cislo, 2010, 7, false));
    EXPECT_EQ(ulozeny.CasVypoctu, DateTimeToPacked(s.ted)) << cislo;
  }
}

// A refresh, and a loading of the persons, asked for while a month task
// runs wait for it, and come from the loop once it has returned.
TEST(DLSeznam, ARefreshAskedForDuringAMonthTaskComesAfterIt) {
  Stranka s;
  s.Osoba(100);
  {
    const TDLUloha uloha(s.form.Host());
    s.form.btnOsobaMesicPrior->click();
    s.db.PridatRadek("OSOBA", {{"OSOBA", "50"},
                               {"OS_CISLO", "50"},
                               {"PLNE_JMENO", "Nova"},
                               {"JE_AKTIVNI", "A"},
                               {"DOCHAZKA", "A"}});
    s.form.NacistDBData();
    QApplication::processEvents();
    EXPECT_EQ(s.form.Okno().Nav().Mesic, 6);
    EXPECT_EQ(s.form.Okno().DL()->Mesic, 7);
    EXPECT_EQ(s.form.Okno().Dochazka().DatumMesic, 7);
    EXPECT_EQ(s.form.cboxOsobaOsCislo->count(), 4);
  }
  QApplication::processEvents();
  EXPECT_EQ(s.form.Okno().DL()->Mesic, 6);
  EXPECT_EQ(s.form.Okno().Dochazka().DatumMesic, 6);
  EXPECT_EQ(s.form.cboxOsobaOsCislo->count(), 5);
}

TEST(DLSeznam, PrintSettingsDialogChecksTheMarginsAndPrintsWithThem) {
  Stranka s;
  s.Osoba(101);
  TScriptedDialogs skript;
  skript.Push([](QDialog& d) {
    auto& n = static_cast<TFDLTiskNastaveni&>(d);
    EXPECT_EQ(n.windowTitle(), QString::fromUtf8("Nastavení tisku"));
    EXPECT_TRUE(n.rbNaSirku->isChecked());
    // Margins that leave no room are refused with the reason.
    n.edtVlevo->setValue(150);
    n.edtVpravo->setValue(140);
    n.accept();
    EXPECT_TRUE(n.lblChyba->isVisibleTo(&n));
    EXPECT_EQ(n.result(), QDialog::Rejected);
    n.edtVlevo->setValue(20);
    n.edtVpravo->setValue(20);
    n.rbNaVysku->setChecked(true);
    n.edtTitulek->setText(QString::fromUtf8("Docházka"));
    n.accept();
  });
  s.form.acTiskNastavit->trigger();
  EXPECT_EQ(skript.Unexpected(), 0);
  EXPECT_FALSE(s.form.Okno().TiskNastaveni.NaSirku);
  EXPECT_EQ(s.form.Okno().TiskNastaveni.OkrajVlevo, 20);
  EXPECT_EQ(s.form.Okno().TiskNastaveni.Titulek, Cz("Docházka"));
  // The print follows them: a portrait page.
  QTemporaryDir dir;
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.path() + "/tisk.pdf");
  s.form.TiskDochazky(printer);
  EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
  EXPECT_GT(std::filesystem::file_size(dir.path().toStdString() + "/tisk.pdf"), 1000u);
}

// The PDF's pages as pictures (pdftoppm at 60 dots an inch), in order.
std::vector<QImage> StrankyPdf(const QString& pdf) {
  const QFileInfo soubor(pdf);
  const QString predpona = soubor.absolutePath() + "/" + soubor.completeBaseName() + "-str";
  std::vector<QImage> stranky;
  if (QProcess::execute("pdftoppm", {"-r", "60", "-png", pdf, predpona}) != 0) return stranky;
  QStringList png = QDir(soubor.absolutePath())
                        .entryList({soubor.completeBaseName() + "-str-*.png"}, QDir::Files);
  std::sort(png.begin(), png.end(), [](const QString& a, const QString& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  for (const QString& n : png) stranky.push_back(QImage(soubor.absolutePath() + "/" + n));
  return stranky;
}

bool Blizko(QRgb a, const QColor& b) {
  return std::abs(qRed(a) - b.red()) <= 3 && std::abs(qGreen(a) - b.green()) <= 3 &&
         std::abs(qBlue(a) - b.blue()) <= 3;
}

// The bands of rows one below another that hold pixels of the colour, with
// the leftmost and rightmost such pixel of the whole page.
struct TPasy {
  int Pocet = 0;
  int Vlevo = 1 << 30;
  int Vpravo = -1;
};
TPasy Pasy(const QImage& obraz, const QColor& barva) {
  TPasy p;
  bool predtim = false;
  for (int y = 0; y < obraz.height(); ++y) {
    bool tady = false;
    for (int x = 0; x < obraz.width(); ++x) {
      if (!Blizko(obraz.pixel(x, y), barva)) continue;
      tady = true;
      p.Vlevo = std::min(p.Vlevo, x);
      p.Vpravo = std::max(p.Vpravo, x);
    }
    if (tady && !predtim) ++p.Pocet;
    predtim = tady;
  }
  return p;
}

int Tmave(const QImage& obraz) {
  int n = 0;
  for (int y = 0; y < obraz.height(); ++y)
    for (int x = 0; x < obraz.width(); ++x) n += qGray(obraz.pixel(x, y)) < 128;
  return n;
}

TEST(DLSeznam, PrintFormShowsTheSheetAndItsButtonsWork) {
  Stranka s;
  s.Osoba(101);
  QTemporaryDir dir;
  TFDLTisk& f = *s.form.Get_FDLTisk();
  // No printer: "Tisk" offers the PDF file in the home folder.
  const TTiskarnyProvider tiskarny = SetTiskarnyProvider([] { return false; });
  const QByteArray home = qgetenv("HOME");
  qputenv("HOME", dir.path().toUtf8());
  std::string jmeno;
  const TrvStringTable& osoby = s.form.Okno().Cache().Osoby;
  for (int32_t r = 0; r < osoby.Count(); ++r)
    if (osoby.GetCell(osoby.IndexOfColName("OS_CISLO"), r) == "101")
      jmeno = AnsiToUtf8(osoby.GetCell(osoby.IndexOfColName("PLNE_JMENO"), r));
  ASSERT_FALSE(jmeno.empty());
  TScriptedDialogs skript;
  skript.Push([&](QDialog& d) {
    ASSERT_EQ(&d, &f);
    EXPECT_EQ(d.windowTitle().toStdString(), "Docházkový list - Tisk: " + jmeno);
    // The sheet is shown as it will print: the person's number, a figure of a worked day.
    const TDLMrizka& m = f.Model.Mrizka;
    EXPECT_EQ(f.grdTisk->Model()->rowCount(), 31 + 7);
    EXPECT_EQ(AnsiToUtf8(m.Text(0, 1)), "Os. číslo: 101");
    EXPECT_FALSE(m.Text(2, 3 + 7).empty());
    EXPECT_EQ(f.btnNahled->text(), QString::fromUtf8("Náhled"));
    EXPECT_EQ(f.btnParametry->text(), QString::fromUtf8("Parametry"));
    EXPECT_EQ(f.btnTisk->text(), QString::fromUtf8("Tisk"));
    EXPECT_EQ(f.btnZavrit->text(), QString::fromUtf8("Zavřít"));
    f.btnTisk->click();
    // A printer that cannot be opened is told, not taken for a print.
    f.PripravitTiskarnu = [&dir](QPrinter& p) {
      p.setOutputFormat(QPrinter::PdfFormat);
      p.setOutputFileName(dir.path() + "/chybi/list.pdf");
    };
    f.btnTisk->click();
    // A print dialog cancelled prints nothing and tells nothing.
    f.btnTisk->click();
    f.btnParametry->click();
    f.btnNahled->click();
    f.btnZavrit->click();
  });
  skript.Push([&](QDialog& d) {
    auto* dialog = qobject_cast<QPrintDialog*>(&d);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->printer()->outputFileName(),
              dir.path() + "/" + QString::fromUtf8("Docházkový list - ") +
                  QString::fromStdString(jmeno) + " - " +
                  QString::number(s.form.Okno().Nav().Mesic) + "." +
                  QString::number(s.form.Okno().Nav().Rok) + ".pdf");
    d.accept();
  });
  skript.Push([](QDialog& d) { d.accept(); });
  skript.Push([](QDialog& d) {
    auto* zprava = qobject_cast<QMessageBox*>(&d);
    ASSERT_NE(zprava, nullptr);
    EXPECT_EQ(zprava->text(), QString::fromUtf8("Tisk se nezdařil"));
    zprava->accept();
  });
  skript.Push([](QDialog& d) { d.reject(); });
  skript.Push([](QDialog& d) {
    auto& n = static_cast<TFDLTiskNastaveni&>(d);
    EXPECT_EQ(n.windowTitle(), QString::fromUtf8("Nastavení tisku"));
    n.rbNaVysku->setChecked(true);
    n.accept();
  });
  skript.Push([](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Náhled"));
    d.reject();
  });
  s.form.acTisk->trigger();
  EXPECT_EQ(skript.Unexpected(), 0);
  EXPECT_EQ(skript.Remaining(), 0);
  // What "Parametry" chose is the page's, kept for the next print.
  EXPECT_FALSE(s.form.Okno().TiskNastaveni.NaSirku);

  SetTiskarnyProvider(tiskarny);
  qputenv("HOME", home);
  // A long print date, merged over the last three columns, is shown whole.
  const double ted = s.ted;
  s.ted = EncodeDate(2026, 12, 16) + 0.5;
  f.NaplnitMrizku();
  s.ted = ted;
  QFont tucne = f.grdTisk->font();
  tucne.setBold(true);
  int sirka = 0;
  for (int c = 16; c < 19; ++c) sirka += f.grdTisk->columnWidth(c);
  EXPECT_EQ(AnsiToUtf8(f.Model.Mrizka.Text(16, 1)), "Vytištěno: 16.12.2026");
  EXPECT_GT(sirka,
            QFontMetrics(tucne).horizontalAdvance(AnsiToQString(f.Model.Mrizka.Text(16, 1))));
  // "Tisk" printed one landscape sheet (before the settings changed) with its grid.
  const std::vector<QImage> stranky =
      StrankyPdf(dir.path() + "/" + AnsiToQString(f.Model.Dokument()) + ".pdf");
  ASSERT_EQ(stranky.size(), 1u);
  EXPECT_GT(stranky[0].width(), stranky[0].height());
  EXPECT_GT(Tmave(stranky[0]), 2000);

  // Opened again for another person, it shows that person's sheet alone.
  s.Osoba(102);
  skript.Push([&f](QDialog& d) {
    EXPECT_EQ(AnsiToUtf8(f.Model.Mrizka.Text(0, 1)), "Os. číslo: 102");
    d.reject();
  });
  s.form.acTisk->trigger();
  EXPECT_EQ(skript.Unexpected(), 0);
}

TEST(DLSeznam, PrintedDayOverviewDrawsTheTimeline) {
  Stranka s;
  s.PrehledDne(EncodeDate(2010, 7, 7));
  const TDLBarvy barvy;
  int sPraci = 0;
  bool preruseni = false;
  for (int r = 2; r < s.form.Okno().Seznam().Mrizka.Radku(); ++r) {
    bool prace = false;
    for (const TDLUsekOsy& u :
         UsekyCasoveOsy(s.form.Okno().Dochazka(), s.form.Okno().Seznam().Mrizka.Kod(0, r),
                        EncodeDate(2010, 7, 7), barvy)) {
      prace = prace || u.Barva == barvy.Prace;
      preruseni = preruseni || u.Barva == barvy.Preruseni;
    }
    sPraci += prace;
  }
  ASSERT_GT(sPraci, 1);
  QTemporaryDir dir;
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.path() + "/den.pdf");
  s.form.TiskDochazky(printer);
  const std::vector<QImage> stranky = StrankyPdf(dir.path() + "/den.pdf");
  ASSERT_EQ(stranky.size(), 1u);
  const QImage& obraz = stranky[0];
  // Each person who worked that day has a band of work bars in a row of
  // its own, and the timeline takes the larger part of the page's width.
  const TPasy prace = Pasy(obraz, ToQColor(barvy.Prace));
  EXPECT_EQ(prace.Pocet, sPraci);
  EXPECT_GT(prace.Vpravo - prace.Vlevo, obraz.width() / 5);
  if (preruseni) {
    EXPECT_GT(Pasy(obraz, ToQColor(barvy.Preruseni)).Pocet, 0);
  }
  // The hour marks of the header stand above the bars in the same column:
  // grey ticks within the bars' horizontal reach.
  const TPasy seda = Pasy(obraz, QColor(0x80, 0x80, 0x80));
  EXPECT_GT(seda.Pocet, 0);
  EXPECT_LE(seda.Vlevo, prace.Vlevo);
  EXPECT_GE(seda.Vpravo, prace.Vpravo);
}

TEST(DLTisk, AnOverviewPagesItsRowsAndAPersonsSheetStaysOnePage) {
  // An A4 landscape page at two dots a millimetre.
  QImage papir(594, 420, QImage::Format_RGB32);
  struct {
    const char* pripad;
    int radku;
    bool prizpusobit, jednaStrana;
    int velikost;
    bool viceStran;
  } const pripady[] = {
      {"a short overview", 5, true, false, 8, false},
      {"a long narrow overview fitted to the page", 60, true, false, 8, true},
      {"a long overview not fitted", 60, false, false, 8, true},
      {"a person's sheet fitted", 60, true, true, 8, false},
      {"a person's sheet not fitted, in a large font", 60, false, true, 20, false},
  };
  for (const auto& p : pripady) {
    TDLMrizka m;
    m.Rozmer(3, p.radku);
    m.PevneRadky = 1;
    for (int r = 0; r < p.radku; ++r) m.Bunka(0, r).Text = std::to_string(r);
    TDLTiskNastaveni n;
    n.PrizpusobitStrance = p.prizpusobit;
    n.VelikostPisma = p.velikost;
    papir.fill(Qt::white);
    QPainter painter(&papir);
    const int32_t stran = DLKreslitStranku(painter, QRectF(papir.rect()), 2.0, m, nullptr, n,
                                           EncodeDate(2010, 8, 20), nullptr, 1, p.jednaStrana);
    painter.end();
    EXPECT_EQ(stran > 1, p.viceStran) << p.pripad << ": " << stran;
    // The sheet shows every row: a grid line across the page above and
    // below each.
    int car = 0;
    for (int y = 0; y < papir.height(); ++y) {
      int tmave = 0;
      for (int x = 0; x < papir.width(); ++x) tmave += qGray(papir.pixel(x, y)) < 128;
      car += tmave > papir.width() / 2;
    }
    if (p.jednaStrana) {
      EXPECT_EQ(car, p.radku + 1) << p.pripad;
    }
  }
}

// Page n of the PDF as text, laid out as printed.
std::string TextStrany(const QString& pdf, int strana) {
  QProcess p;
  const QString n = QString::number(strana);
  p.start("pdftotext", {"-layout", "-f", n, "-l", n, pdf, "-"});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return "";
  return p.readAllStandardOutput().toStdString();
}

TEST(DLSeznam, PrintedMonthOverviewRunsOverPagesUnderItsHeader) {
  constexpr int32_t kOsob = 30;
  Stranka s(true, kOsob);
  s.Mesic(2010, 7);
  s.PrehledMesice();
  ASSERT_EQ(s.form.Okno().Seznam().Mrizka.Radku(), 3 + 3 * kOsob);
  struct {
    const char* pripad;
    bool naSirku, prizpusobit;
  } const pripady[] = {
      {"landscape, fitted to the page's width", true, true},
      {"portrait, fitted to the page's width", false, true},
      {"not fitted", true, false},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.pripad);
    s.form.Okno().TiskNastaveni.NaSirku = p.naSirku;
    s.form.Okno().TiskNastaveni.PrizpusobitStrance = p.prizpusobit;
    QTemporaryDir dir;
    const QString pdf = dir.path() + "/mesic.pdf";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    s.form.TiskDochazky(printer);
    const std::vector<QImage> stranky = StrankyPdf(pdf);
    ASSERT_GE(stranky.size(), 2u);
    const int stran = static_cast<int>(stranky.size());
    // Every person once, the three rows under the person's number and name
    // on one page; each page under the overview's header, numbered of all.
    std::vector<int> strana(kOsob, 0);
    for (int n = 1; n <= stran; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(stranky[n - 1].width() > stranky[n - 1].height(), p.naSirku);
      const std::string text = TextStrany(pdf, n);
      EXPECT_NE(text.find("Měsíční přehled docházky - 7/2010"), std::string::npos);
      EXPECT_NE(text.find("Os. číslo"), std::string::npos);
      EXPECT_NE(text.find(std::to_string(n) + "/" + std::to_string(stran)), std::string::npos);
      const auto pocet = [&text](const std::string& slovo) {
        int k = 0;
        for (size_t i = text.find(slovo); i != std::string::npos; i = text.find(slovo, i + 1)) ++k;
        return k;
      };
      int osob = 0;
      for (int32_t i = 0; i < kOsob; ++i) {
        const std::string cislo = std::to_string(100 + i);
        const std::string jmeno = s.form.Okno().Seznam().Mrizka.Text(1, 3 + 3 * i);
        const std::regex radek("(^|\\n) *" + cislo + " +" + AnsiToUtf8(jmeno) + " +Odpracováno");
        if (!std::regex_search(text, radek)) continue;
        EXPECT_EQ(strana[i], 0) << cislo << " printed twice";
        strana[i] = n;
        ++osob;
      }
      EXPECT_GT(osob, 0);
      EXPECT_EQ(pocet("Úvazek"), osob);
      EXPECT_EQ(pocet("Odpracováno"), osob);
      EXPECT_EQ(pocet("Saldo"), osob);
    }
    for (int32_t i = 0; i < kOsob; ++i) EXPECT_GT(strana[i], 0) << 100 + i << " not printed";
    EXPECT_EQ(strana[kOsob - 1], stran);
    EXPECT_TRUE(std::is_sorted(strana.begin(), strana.end()));
  }
}

TEST(DLMrizkaView, PaintsBoldTextsBoldAndTheGridLines) {
  TDLMrizka m;
  m.Rozmer(3, 2);
  m.VychoziSirka = 80;
  for (int c = 0; c < 3; ++c) m.Bunka(c, 1).Text = "150:00";
  m.Bunka(1, 1).Tucne = true;
  m.Bunka(2, 1).Pozadi = 0x00C0FF;
  TDLMrizkaView view(m);
  view.resize(300, 80);
  view.Zobrazit();
  view.setCurrentIndex(view.Model()->index(0, 0));
  const QImage obraz = view.viewport()->grab().toImage();
  const auto tmave = [&obraz, &view](int c) {
    const QRect r = view.visualRect(view.Model()->index(1, c)).adjusted(1, 1, -2, -2);
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) n += qGray(obraz.pixel(x, y)) < 100;
    return n;
  };
  EXPECT_GT(tmave(0), 10);
  EXPECT_GT(tmave(1), tmave(0) + 5);
  // The background of a coloured cell, a grid line between two white ones.
  const QRect modra = view.visualRect(view.Model()->index(1, 2));
  EXPECT_EQ(obraz.pixel(modra.left() + 2, modra.top() + 2), QColor(0xFF, 0xC0, 0x00).rgb());
  const QRect bila = view.visualRect(view.Model()->index(1, 0));
  EXPECT_EQ(obraz.pixel(bila.right(), bila.center().y()), QColor(0xC8, 0xC8, 0xC8).rgb());
  EXPECT_EQ(obraz.pixel(bila.center().x(), bila.bottom()), QColor(0xC8, 0xC8, 0xC8).rgb());
}

// A small grid of what a month shows: texts with accents and descenders,
// bold, coloured cells, an image, a comment, a merged header, and a column
// a hook paints itself with its own line over the cell's bottom edge.
struct TMalaMrizka {
  TDLMrizka m;
  TDLMrizkaView view{m};
  TMalaMrizka() {
    m.Rozmer(5, 4);
    m.VychoziSirka = 60;
    m.PevneRadky = 1;
    m.Sloucit(0, 0, 2, 1);
    const char* texty[] = {"7:58", "-0:09", "Oběd", "[práce]", "Čj", "150:00", "12:05", "Lékař"};
    for (int r = 1; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m.Bunka(c, r).Text = Utf8ToAnsi(texty[(r * 4 + c) % 8]);
    m.Bunka(0, 0).Text = Utf8ToAnsi("1. úsek");
    m.Bunka(2, 0).Text = "Saldo";
    m.Bunka(1, 1).Tucne = true;
    m.Bunka(2, 2).Pozadi = 0xC8F0C8;
    m.Bunka(3, 2).Pozadi = 0xB4F0FF;
    m.Bunka(3, 2).Tucne = true;
    m.Bunka(0, 3).Obrazek = 3;
    m.Bunka(1, 3).Komentar = "opraveno";
    view.Delegate()->Kreslit = [](QPainter* p, const QStyleOptionViewItem& o,
                                  const QModelIndex& i) {
      if (i.column() != 4 || i.row() < 1) return false;
      p->fillRect(o.rect, Qt::white);
      p->fillRect(QRect(o.rect.left(), o.rect.bottom(), o.rect.width(), 1), Qt::darkGray);
      return true;
    };
    view.resize(360, 120);
    view.Zobrazit();
    view.setCurrentIndex(view.Model()->index(2, 1));
  }
};

TEST(DLMrizkaView, AGridFilledAgainInItsShapeRepaintsWhatChanged) {
  // Filled again in the same shape, the view repaints the cells that
  // changed: on screen it must then show what a whole paint shows.
  const struct {
    const char* co;
    std::function<void(TDLMrizka&)> zmena;
  } zmeny[] = {
      {"a text", [](TDLMrizka& m) { m.Bunka(2, 3).Text = "8:01"; }},
      {"a text widening its column",
       [](TDLMrizka& m) { m.Bunka(1, 2).Text = "a much longer text than before"; }},
      {"a background", [](TDLMrizka& m) { m.Bunka(0, 1).Pozadi = 0x00C0FF; }},
      {"bold and colour",
       [](TDLMrizka& m) {
         m.Bunka(3, 3).Tucne = true;
         m.Bunka(3, 3).Pismo = dlBarvaCervena;
       }},
      {"a comment and an image",
       [](TDLMrizka& m) {
         m.Bunka(3, 1).Komentar = "x";
         m.Bunka(2, 1).Obrazek = 5;
         m.Bunka(0, 3).Obrazek = -1;
       }},
      {"the merged header", [](TDLMrizka& m) { m.Bunka(0, 0).Text = "2. úsek"; }},
      {"a check box",
       [](TDLMrizka& m) {
         m.Bunka(3, 3).CheckBox = true;
         m.Bunka(3, 3).Zaskrtnuto = true;
       }},
      {"nothing", [](TDLMrizka&) {}},
  };
  for (bool zBunek : {true, false}) {
    for (const auto& z : zmeny) {
      TMalaMrizka g;
      // The hook paints from the cells alone; unset, every change repaints all.
      if (zBunek) g.view.KresbaZBunek = [] { return true; };
      g.view.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&g.view));
      NaObrazovce(g.view);
      z.zmena(g.m);
      g.view.Zobrazit();
      EXPECT_EQ(NaObrazovce(g.view), Cele(g.view)) << z.co << (zBunek ? "" : ", whole");
    }
  }
}

TEST(DLMrizkaView, ColumnsFitTheirTextsAfterAnotherFilling) {
  // Filled again, a view keeps the texts of cells that stayed as they were;
  // every column must still be as wide as a view filled once with the same
  // cells makes it.
  const std::string dlouhy = "a much longer text than before";
  const auto nic = [](TDLMrizka&) {};
  const struct {
    const char* co;
    std::function<void(TDLMrizka&)> predtim, potom;
  } zmeny[] = {
      {"a text grown wider", nic, [&](TDLMrizka& m) { m.Bunka(1, 2).Text = dlouhy; }},
      {"the same text turned bold", [&](TDLMrizka& m) { m.Bunka(2, 3).Text = dlouhy; },
       [](TDLMrizka& m) { m.Bunka(2, 3).Tucne = true; }},
      {"rows added, a kept text grown wider", nic,
       [&](TDLMrizka& m) {
         m.Rozmer(5, 6);
         m.Bunka(3, 1).Text = dlouhy;
         m.Bunka(0, 5).Text = "9:59";
       }},
  };
  for (const auto& z : zmeny) {
    SCOPED_TRACE(z.co);
    TMalaMrizka g;
    z.predtim(g.m);
    g.view.Zobrazit();
    z.potom(g.m);
    g.view.Zobrazit();
    const TDLMrizka kopie = g.m;
    TDLMrizkaView nova(kopie);
    nova.setFont(g.view.font());
    nova.Zobrazit();
    for (int c = 0; c < g.m.Sloupcu(); ++c)
      EXPECT_EQ(g.view.columnWidth(c), nova.columnWidth(c)) << c;
  }
}

TEST(DLMrizkaView, AHeldColumnKeepsTheWidthATextGaveItUntilTheGridChangesShape) {
  TMalaMrizka g;
  g.view.DrzetSirky = true;
  // Its hook paints from the cells, as the day panel's lists paint: rows
  // added keep the grid's shape.
  g.view.KresbaZBunek = [] { return true; };
  g.view.Zobrazit();
  const int uzka = g.view.columnWidth(1);
  const std::string puvodni = g.m.Bunka(1, 2).Text;
  g.m.Bunka(1, 2).Text = "a much longer text than before";
  g.view.Zobrazit();
  const int siroka = g.view.columnWidth(1);
  ASSERT_GT(siroka, uzka);
  // The wide text gone, and rows added: the column stays as wide.
  g.m.Bunka(1, 2).Text = puvodni;
  g.view.Zobrazit();
  EXPECT_EQ(g.view.columnWidth(1), siroka);
  g.m.Rozmer(5, 6);
  g.m.Sloucit(0, 0, 2, 1);
  g.view.Zobrazit();
  EXPECT_EQ(g.view.columnWidth(1), siroka);
  // Another shape lays the columns out anew.
  g.m.Rozmer(6, 6);
  g.view.Zobrazit();
  EXPECT_EQ(g.view.columnWidth(1), uzka);
}

TEST(DLMrizkaView, AHookPaintingFromOtherDataRepaintsTheWholeGrid) {
  // The day overview's timeline paints from the month cache: its cells may
  // change while the grid's do not.
  TMalaMrizka g;
  QColor barva = Qt::white;
  g.view.Delegate()->Kreslit = [&barva](QPainter* p, const QStyleOptionViewItem& o,
                                        const QModelIndex& i) {
    if (i.column() != 4 || i.row() < 1) return false;
    p->fillRect(o.rect, barva);
    return true;
  };
  g.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&g.view));
  NaObrazovce(g.view);
  barva = Qt::yellow;
  g.view.Zobrazit();
  EXPECT_EQ(NaObrazovce(g.view), Cele(g.view));
}

// A day's list as the day panel shows it, seven rows high: a merged title
// and a row of column names over a row an item, or items alone. Filled for
// another day, it has other rows and other texts.
struct TDenniMrizka {
  TDLMrizka m;
  TDLMrizkaView view{m};
  bool titulek = true;
  void Naplnit(int polozek, int den) {
    const int prvni = titulek ? 2 : 0;
    m.Rozmer(4, prvni + polozek);
    m.PevneRadky = prvni;
    if (titulek) {
      m.Bunka(0, 0).Text = Utf8ToAnsi("Průchody");
      m.Sloucit(0, 0, 4, 1);
      m.Bunka(0, 1).Text = Utf8ToAnsi("Čas");
      m.Bunka(1, 1).Text = Utf8ToAnsi("Kód");
    }
    for (int i = 0; i < polozek; ++i) {
      const int r = prvni + i;
      m.Bunka(0, r).Text = std::to_string(7 + i) + ":" + std::to_string(10 + den);
      m.Bunka(1, r).Text = std::to_string((i + den) % 3);
      m.Bunka(2, r).Pozadi = (i + den) % 2 ? dlBarvaBila : 0xC8F0C8;
      m.Bunka(3, r).CheckBox = true;
      m.Bunka(3, r).Zaskrtnuto = (i + den) % 3 == 0;
    }
  }
};

// The region a widget was asked to paint.
struct TKreslenaOblast : QObject {
  QRegion Oblast;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) Oblast += static_cast<QPaintEvent*>(e)->region();
    return false;
  }
};

TEST(DLMrizkaView, AWidenedColumnMovesTheColumnsAfterItInTheSamePaint) {
  // A text wider than its column widens it and moves the columns after it,
  // a merged cell over it included. The first paint after the filling must
  // show all of it, and nothing must be painted again after it.
  const struct {
    const char* co;
    int sloupec, radek;
  } pripady[] = {{"under the merged header", 1, 2}, {"after it", 3, 1}};
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.co);
    TMalaMrizka g;
    // The hook paints from the cells alone: only what changed is repainted.
    g.view.KresbaZBunek = [] { return true; };
    g.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g.view));
    NaObrazovce(g.view);
    // Wider by a few pixels: the grid still fits, no scroll bar comes.
    const int sirka = g.view.horizontalHeader()->length();
    g.m.Bunka(p.sloupec, p.radek).Text = "12:00 - 12:30";
    g.view.Zobrazit();
    ASSERT_GT(g.view.horizontalHeader()->length(), sirka);
    ASSERT_FALSE(g.view.horizontalScrollBar()->isVisible());
    QEvent pozadavek(QEvent::UpdateRequest);
    QApplication::sendEvent(&g.view, &pozadavek);
    const auto* zasobnik = dynamic_cast<const QImage*>(g.view.backingStore()->paintDevice());
    ASSERT_NE(zasobnik, nullptr);
    const QImage prvni =
        zasobnik->copy(QRect(QPoint(), g.view.size())).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(prvni, Cele(g.view));
    TKreslenaOblast kreslena;
    g.view.viewport()->installEventFilter(&kreslena);
    NaObrazovce(g.view);
    g.view.viewport()->removeEventFilter(&kreslena);
    EXPECT_TRUE(kreslena.Oblast.isEmpty())
        << kreslena.Oblast.boundingRect().x() << " " << kreslena.Oblast.boundingRect().width();
  }
}

TEST(DLMrizkaView, AGridFilledAgainWithOtherRowsRepaintsWhatChanged) {
  // Only the row count differs: the rows are added or taken in place. On
  // screen the grid must then show what a whole paint shows, scrolled or not,
  // with the current cell's mark where it now is; a grid that keeps to its
  // visible rows leaves its title unpainted.
  const struct {
    const char* co;
    bool titulek;
    int pred, po;
    bool dole;  // scrolled to the bottom before
    int radek;  // the current cell's row before
    int den;    // the day filled after (1 as before: the rows kept are the same)
  } pripady[] = {
      {"two rows added", true, 2, 4, false, 2, 2},
      {"two rows taken", true, 4, 2, false, 2, 2},
      {"to no items", true, 3, 0, false, 2, 2},
      {"from no items", true, 0, 3, false, 1, 2},
      {"to no rows", false, 3, 0, false, 1, 2},
      {"from no rows", false, 0, 3, false, -1, 2},
      {"the current cell's row taken", true, 5, 2, false, 6, 2},
      {"the current cell's row taken, the rows kept as they were", true, 5, 2, false, 6, 1},
      {"rows added, the rows kept as they were", true, 2, 5, false, 3, 1},
      {"beyond the visible rows", true, 3, 9, false, 3, 2},
      {"from beyond, scrolled to the bottom", true, 10, 4, true, 11, 2},
      {"more beyond, scrolled to the bottom", true, 9, 12, true, 10, 2},
      {"fewer beyond, scrolled to the bottom", true, 14, 9, true, 15, 2},
  };
  for (const auto& p : pripady) {
    TDenniMrizka g;
    g.titulek = p.titulek;
    g.Naplnit(p.pred, 1);
    g.view.Zobrazit();
    g.view.resize(262, g.view.VyskaRadku(7));
    if (p.radek >= 0) g.view.setCurrentIndex(g.view.Model()->index(p.radek, 1));
    g.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g.view));
    if (p.dole) g.view.scrollToBottom();
    NaObrazovce(g.view);
    TKreslenaOblast kreslena;
    g.view.viewport()->installEventFilter(&kreslena);
    g.Naplnit(p.po, p.den);
    g.view.Zobrazit();
    const QImage obrazovka = NaObrazovce(g.view);
    g.view.viewport()->removeEventFilter(&kreslena);
    EXPECT_EQ(obrazovka, Cele(g.view)) << p.co;
    const int prvni = p.titulek ? 2 : 0;
    if (p.titulek && std::max(p.pred, p.po) + prvni <= 7) {
      EXPECT_FALSE(kreslena.Oblast.intersects(g.view.visualRect(g.view.Model()->index(0, 0))))
          << p.co;
    }
  }
}

// A grid of four columns of texts "row:column", on screen; after the change
// it is filled again and must show what a whole paint shows. Over then
// looks at the region it repainted.
void PrekreslitPoZmene(TDLMrizka& m, const std::function<void()>& zmena,
                       const std::function<void(TDLMrizkaView&, const QRegion&)>& over) {
  m.VychoziSirka = 60;
  for (int r = 0; r < m.Radku(); ++r)
    for (int c = 0; c < 4; ++c) m.Bunka(c, r).Text = std::to_string(r) + ":" + std::to_string(c);
  TDLMrizkaView view(m);
  view.Zobrazit();
  view.resize(300, view.VyskaRadku(m.Radku()));
  view.KresbaZBunek = [] { return true; };
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  NaObrazovce(view);
  TKreslenaOblast kreslena;
  view.viewport()->installEventFilter(&kreslena);
  zmena();
  view.Zobrazit();
  const QImage obrazovka = NaObrazovce(view);
  view.viewport()->removeEventFilter(&kreslena);
  EXPECT_EQ(obrazovka, Cele(view));
  over(view, kreslena.Oblast);
}

TEST(DLMrizkaView, RowsChangedFarApartRepaintTheirBands) {
  // Filled again in its shape with changes in rows far apart (another
  // person's month changes its working days, not its weekends): on screen
  // the grid must show what a whole paint shows, and two rows or more that
  // did not change between changed ones are not painted again.
  const struct {
    const char* co;
    std::vector<int> radky;  // the rows whose cells change
    bool sloucena;           // and the merged cell over rows 5 and 6
    std::vector<int> nekreslene;
  } pripady[] = {
      {"two rows far apart", {2, 8}, false, {4, 5, 6}},
      {"one row between", {2, 4}, false, {6, 7, 8, 29}},
      {"two rows between", {2, 5}, false, {3, 4}},
      {"the first and the last row", {0, 29}, false, {2, 5, 9, 27}},
      {"four bands", {1, 4, 7, 10}, false, {2, 3, 5, 6, 8, 9}},
      {"the merged cell and a row far away", {1}, true, {3, 8, 9, 10}},
      {"more bands than are painted one by one", {0, 3, 6, 9, 12, 15, 18, 21, 24, 27}, false, {}},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.co);
    TDLMrizka m;
    m.Rozmer(4, 30);
    m.Sloucit(1, 5, 2, 2);
    PrekreslitPoZmene(
        m,
        [&] {
          for (const int r : p.radky) {
            m.Bunka(0, r).Text = "8:01";
            m.Bunka(3, r).Pozadi = 0xC8F0C8;
          }
          if (p.sloucena) m.Bunka(1, 5).Text = Utf8ToAnsi("Oběd");
        },
        [&](TDLMrizkaView& view, const QRegion& oblast) {
          for (const int r : p.nekreslene)
            EXPECT_FALSE(oblast.intersects(view.visualRect(view.Model()->index(r, 0)))) << r;
        });
  }
}

TEST(DLMrizkaView, EachBandRepaintsOnlyTheColumnsThatChangedInIt) {
  // The headings' totals change in other columns than the days: the fixed
  // rows are a band of their own, and each band spans only its own changed
  // columns. On screen the grid must still show what a whole paint shows.
  const struct {
    const char* co;
    std::vector<std::pair<int, int>> zmeny;  // the cells (column, row) that change
    std::vector<std::pair<int, int>> nekreslene;
  } pripady[] = {
      {"a heading above the days", {{0, 0}, {3, 1}, {3, 2}, {3, 6}}, {{0, 2}, {1, 4}, {2, 6}}},
      {"two bands in other columns", {{0, 2}, {3, 8}, {3, 9}}, {{3, 2}, {0, 8}, {2, 9}}},
      {"a day's row joins the days", {{3, 1}, {0, 3}}, {{0, 0}, {3, 0}}},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.co);
    TDLMrizka m;
    m.Rozmer(4, 12);
    m.PevneRadky = 1;
    PrekreslitPoZmene(
        m,
        [&] {
          for (const auto& [c, r] : p.zmeny) m.Bunka(c, r).Text = "8:01";
        },
        [&](TDLMrizkaView& view, const QRegion& oblast) {
          for (const auto& [c, r] : p.zmeny)
            EXPECT_TRUE(oblast.intersects(view.visualRect(view.Model()->index(r, c))))
                << c << "," << r;
          for (const auto& [c, r] : p.nekreslene)
            EXPECT_FALSE(oblast.intersects(view.visualRect(view.Model()->index(r, c))))
                << c << "," << r;
        });
  }
}

TEST(DLMrizkaView, ACellPaintedOverWhatItShowedLooksAsPaintedWhole) {
  // A changed cell whose old and new look are a background and a text is
  // painted over its old text alone. Filled again and again, each filling
  // painted over the last one's, the grid on screen must show what a whole
  // paint shows: texts wider, narrower, moved, gone and back, on another
  // background, bold, with a comment or an icon, the current cell.
  TDLMrizka m;
  m.Rozmer(5, 8);
  m.VychoziSirka = 80;
  const std::string texty[] = {"8:01", "1", "-12:45", "", "7,5", "Oběd", "10:00", "0:00"};
  const auto naplnit = [&](int krok) {
    for (int r = 0; r < m.Radku(); ++r)
      for (int c = 0; c < m.Sloupcu(); ++c) {
        TDLBunka& b = m.Bunka(c, r);
        const int i = (r * 3 + c * 5 + krok * (r + 1)) % 8;
        b.Text = Utf8ToAnsi(texty[i]);
        b.Pozadi = (r + krok) % 5 == 0 ? 0xC8F0C8 : dlBarvaBila;
        b.Tucne = (c + krok) % 4 == 0;
        b.Komentar = (r * c + krok) % 11 == 0 ? "pozn." : "";
        b.Obrazek = (r + c + krok) % 9 == 0 ? 1 : -1;
      }
  };
  naplnit(0);
  TDLMrizkaView view(m);
  view.Zobrazit();
  view.resize(5 * 80 + 40, view.VyskaRadku(m.Radku()));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  NaObrazovce(view);
  for (int krok = 1; krok <= 6; ++krok) {
    naplnit(krok);
    view.Zobrazit();
    if (krok == 3)
      view.selectionModel()->setCurrentIndex(view.Model()->index(2, 2),
                                             QItemSelectionModel::ClearAndSelect);
    const QImage obrazovka = NaObrazovce(view);
    ASSERT_FALSE(obrazovka.isNull());
    EXPECT_EQ(obrazovka, Cele(view)) << "filling " << krok;
  }
}

TEST(DLMrizkaView, AFillingAndAnotherChangeBeforeItsPaintShowWhatAWholePaintShows) {
  // Whatever else changes the look of a cell between a filling and its
  // paint (the current cell moved, another palette, a resized column, the
  // view hidden meanwhile) must be painted too, and so must every changed
  // cell; on screen the grid must show what a whole paint shows.
  using TBunky = std::set<std::pair<int, int>>;
  TBunky zmeny = {{0, 5}, {3, 5}};
  for (int r = 0; r < 12; ++r) zmeny.insert({1, r});
  const struct {
    const char* co;
    std::function<void(TDLMrizkaView&, QWidget&)> jinak;
  } pripady[] = {
      {"nothing else", nullptr},
      {"the current cell moved by the user",
       [](TDLMrizkaView& v, QWidget&) {
         v.selectionModel()->setCurrentIndex(v.Model()->index(3, 2),
                                             QItemSelectionModel::ClearAndSelect);
       }},
      {"the current cell moved alone",
       [](TDLMrizkaView& v, QWidget&) {
         v.selectionModel()->setCurrentIndex(v.Model()->index(3, 2), QItemSelectionModel::NoUpdate);
       }},
      {"another highlight",
       [](TDLMrizkaView& v, QWidget&) {
         QPalette paleta = v.palette();
         paleta.setColor(QPalette::Highlight, Qt::darkGreen);
         v.setPalette(paleta);
       }},
      {"the first column narrowed by its header",
       [](TDLMrizkaView& v, QWidget&) { v.horizontalHeader()->resizeSection(0, 50); }},
      {"hidden while the window was painted",
       [](TDLMrizkaView& v, QWidget& okno) {
         v.hide();
         NaObrazovce(okno);
         v.show();
       }},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.co);
    TDLMrizka m;
    m.Rozmer(4, 12);
    m.VychoziSirka = 60;
    for (int r = 0; r < m.Radku(); ++r)
      for (int c = 0; c < 4; ++c) m.Bunka(c, r).Text = std::to_string(r) + ":" + std::to_string(c);
    QWidget okno;
    okno.resize(400, 400);
    TDLMrizkaView view(m, &okno);
    view.Zobrazit();
    // The viewport as large as the grid.
    const int ram = 2 * view.frameWidth();
    view.setGeometry(0, 0, 4 * 60 + ram, m.Radku() * m.VyskaRadku + ram);
    view.KresbaZBunek = [] { return true; };
    TBunky kreslene;
    bool pocitat = false;
    view.Delegate()->Kreslit = [&](QPainter*, const QStyleOptionViewItem&, const QModelIndex& i) {
      if (pocitat) kreslene.insert({i.column(), i.row()});
      return false;
    };
    okno.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&okno));
    NaObrazovce(okno);
    for (const auto& [c, r] : zmeny) m.Bunka(c, r).Text = "8:01";
    view.Zobrazit();
    if (p.jinak) p.jinak(view, okno);
    pocitat = true;
    const QImage obrazovka = NaObrazovce(okno);
    pocitat = false;
    EXPECT_EQ(obrazovka, Cele(okno));
    for (const auto& [c, r] : zmeny) EXPECT_TRUE(kreslene.count({c, r})) << c << "," << r;
  }
}

// Each cell of the grid painted on its own by the delegate, with its own two
// lines; a merged cell once.
QImage BunkuPoBunce(TMalaMrizka& g, const QImage& obraz) {
  QImage bunky(obraz.size(), obraz.format());
  bunky.fill(Qt::white);
  QPainter p(&bunky);
  p.setFont(g.view.font());
  for (int r = 0; r < g.m.Radku(); ++r) {
    for (int c = 0; c < g.m.Sloupcu(); ++c) {
      if (r == 0 && c == 1) continue;  // under the merged header
      QStyleOptionViewItem o;
      o.initFrom(g.view.viewport());
      o.font = g.view.font();
      o.rect = g.view.visualRect(g.view.Model()->index(r, c));
      o.state = QStyle::State_Enabled;
      if (r == 2 && c == 1) o.state |= QStyle::State_Selected;
      g.view.Delegate()->paint(&p, o, g.view.Model()->index(r, c));
    }
  }
  p.end();
  return bunky;
}

// The small grid in a smaller view scrolled by pixels to the middle across
// and to the end down: its first row and column are cut.
void PosunoutPoBodech(TMalaMrizka& g) {
  g.view.resize(190, 60);
  g.view.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  g.view.horizontalScrollBar()->setValue(g.view.horizontalScrollBar()->maximum() / 2 + 7);
  g.view.verticalScrollBar()->setValue(g.view.verticalScrollBar()->maximum());
}

TEST(DLMrizkaView, TheGridLooksAsEachCellPaintedAlone) {
  // The view lays the ground itself, beyond the grid too, and paints the
  // merged cells apart; scrolled, its first row and column are cut.
  for (const bool posunuto : {false, true}) {
    SCOPED_TRACE(posunuto ? "scrolled" : "whole");
    TMalaMrizka g;
    if (posunuto) PosunoutPoBodech(g);
    const QImage obraz = g.view.viewport()->grab().toImage();
    EXPECT_EQ(obraz, BunkuPoBunce(g, obraz));
  }
}

TEST(DLMrizkaView, APartPaintedAloneShowsWhatTheWholeShowsThereAndNothingElse) {
  // Painted in parts, at an offset, on pictures of either 32-bit format, a
  // part must show what the whole shows there, and no pixel outside it may
  // change.
  for (const bool posunuto : {false, true}) {
    TMalaMrizka g;
    if (posunuto) PosunoutPoBodech(g);
    QWidget* plocha = g.view.viewport();
    const QImage kresleno = plocha->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRegion cela(plocha->rect());
    const QRegion pruh(QRect(37, 9, 61, 23));
    const QRegion dva = pruh + QRegion(QRect(101, 30, 47, 200));
    const struct {
      const char* pripad;
      QRegion oblast;
      QImage::Format format;
    } pripady[] = {
        {"whole, RGB32", cela, QImage::Format_RGB32},
        {"whole, ARGB32 premultiplied", cela, QImage::Format_ARGB32_Premultiplied},
        {"a part cutting cells", pruh, QImage::Format_RGB32},
        {"two parts", dva, QImage::Format_ARGB32_Premultiplied},
    };
    for (const auto& p : pripady) {
      SCOPED_TRACE(std::string(posunuto ? "scrolled, " : "") + p.pripad);
      // Painted at an offset on a magenta picture (the region's corner
      // there): outside the region it stays magenta.
      const QPoint posun(5, 3);
      const QRegion oblast = p.oblast & plocha->rect();
      QImage obraz(plocha->size() + QSize(10, 6), p.format);
      obraz.fill(Qt::magenta);
      plocha->render(&obraz, posun, oblast, QWidget::RenderFlags());
      int spatne = 0;
      for (int y = 0; y < obraz.height(); ++y)
        for (int x = 0; x < obraz.width(); ++x) {
          const QPoint bod = QPoint(x, y) - posun + oblast.boundingRect().topLeft();
          const QRgb ceka = oblast.contains(bod) ? kresleno.pixel(bod) : QColor(Qt::magenta).rgb();
          spatne += obraz.pixel(x, y) != ceka;
        }
      EXPECT_EQ(spatne, 0);
    }
  }
}

TEST(DLMrizkaView, AHookThatMayNotPaintIsNotAskedAndTheGridLooksAsWithoutIt) {
  // The month grid's timeline paints only in the day overview: elsewhere the
  // grid is painted without asking the hook at every cell, and looks as a
  // grid without it (its coloured cells filled once, not over a white ground).
  TMalaMrizka bez;
  bez.view.Delegate()->Kreslit = nullptr;
  const QImage vzor = bez.view.viewport()->grab().toImage();
  for (const bool muze : {false, true}) {
    SCOPED_TRACE(muze ? "it may paint" : "it may not");
    TMalaMrizka g;
    int dotazu = 0;
    const auto hak = g.view.Delegate()->Kreslit;
    g.view.Delegate()->Kreslit = [&](QPainter* p, const QStyleOptionViewItem& o,
                                     const QModelIndex& i) {
      ++dotazu;
      return hak(p, o, i);
    };
    g.view.HakKresli = [muze] { return muze; };
    const QImage obraz = g.view.viewport()->grab().toImage();
    EXPECT_EQ(dotazu > 0, muze);
    EXPECT_EQ(obraz == vzor, !muze);
  }
}

TEST(DLMrizkaView, CellsAfterAHookChangingTheFontPaintInTheGridsFont) {
  // The view paints its cells with one painter: a hook may have left it
  // with a font of its own.
  const struct {
    const char* pripad;
    bool maluje;  // the hook paints its cell itself
    int velikost;
    bool tucne;
  } pripady[] = {
      {"hook paints, larger font", true, 20, false},
      {"hook paints, bold font", true, 0, true},
      {"hook declines, larger font", false, 20, false},
      {"hook declines, larger bold font", false, 16, true},
  };
  for (const auto& p : pripady) {
    {
      SCOPED_TRACE(p.pripad);
      TMalaMrizka g;
      // Hooked on every data cell of the second column and the last.
      g.view.Delegate()->Kreslit = [&p](QPainter* malir, const QStyleOptionViewItem& o,
                                        const QModelIndex& i) {
        if ((i.column() != 4 && i.column() != 1) || i.row() < 1) return false;
        QFont f = malir->font();
        if (p.velikost > 0) f.setPointSize(p.velikost);
        f.setBold(p.tucne);
        malir->setFont(f);
        if (!p.maluje || i.column() == 1) return false;
        malir->fillRect(o.rect, Qt::white);
        return true;
      };
      const QImage obraz = g.view.viewport()->grab().toImage();
      EXPECT_EQ(obraz, BunkuPoBunce(g, obraz));
    }
  }
}

TEST(DLMrizkaView, GridsShareTheirTextsOnlyInTheSameFont) {
  // The grids' delegates keep the texts they laid out and drew in one set a
  // font. A grid in another font must not paint with another's texts, nor a
  // grid with the entries of a set another grid has cleared meanwhile: each
  // must show what it shows alone.
  QFont vetsi = QApplication::font();
  vetsi.setPointSize(vetsi.pointSize() + 3);
  const auto pripravit = [&vetsi](TMalaMrizka& g, bool velke) {
    if (!velke) return;
    g.view.setFont(vetsi);
    g.view.Zobrazit();
  };
  const auto obraz = [](TMalaMrizka& g) { return g.view.viewport()->grab().toImage(); };
  QImage samotna[2];
  for (const bool velke : {false, true}) {
    TMalaMrizka g;
    pripravit(g, velke);
    samotna[velke] = obraz(g);
  }
  ASSERT_NE(samotna[0], samotna[1]);
  TMalaMrizka mala, velka;
  pripravit(velka, true);
  for (int kolo = 0; kolo < 2; ++kolo) {
    SCOPED_TRACE(kolo);
    EXPECT_EQ(obraz(mala), samotna[0]);
    EXPECT_EQ(obraz(velka), samotna[1]);
  }
  // More texts than a set keeps, in the first grid's font: the set is
  // cleared while the first grid still points at its entries.
  TDLMrizka mnoho;
  mnoho.Rozmer(150, 140);
  for (int r = 0; r < mnoho.Radku(); ++r)
    for (int c = 0; c < mnoho.Sloupcu(); ++c) mnoho.Bunka(c, r).Text = std::to_string(r * 1000 + c);
  TDLMrizkaView prehled(mnoho);
  prehled.Zobrazit();
  EXPECT_EQ(obraz(mala), samotna[0]);
  EXPECT_EQ(obraz(velka), samotna[1]);
}

}  // namespace

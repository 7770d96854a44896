/*
 * Lays a grid of cells out on paper and paints it through QPainter, page by page, so that
 * printing, the print preview and the sample in the settings dialog share the same drawing code. A
 * print job goes from DLTisknout through DLTisknoutStrany to DLKreslitStranku, which works out the
 * layout on the first page, keeps it in a TDLRozvrzeniTisku for the later ones, and draws the
 * bands and then the grid. The settings dialog edits a copy of the settings and redraws its sample
 * through a callback. The print form owns the model with the grid, reaches its settings through a
 * pointer and has to open the model before it fills or prints anything.
 */
#include "UDLTisk.h"

#include "AnsiText.h"
#include "SysDateTime.h"
#include "UDLDialogy.h"
#include "UDLMrizkaView.h"
#include "rvModal.h"
#include "rvQtText.h"
#include "rvTisk.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFontMetricsF>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

// Turns millimetres measured from the paper's top left corner into device units. The paper's own
// offset is added, so a sheet may sit anywhere on the device: with the paper at left 50 and 2
// units a millimetre, X = 10 lands at 70.
QRectF Mm(const TDLObdelnik& o, const QRectF& papir, double pxNaMm) {
  return QRectF(papir.left() + o.X * pxNaMm, papir.top() + o.Y * pxNaMm, o.Sirka * pxNaMm,
                o.Vyska * pxNaMm);
}

}  // namespace

// The grid laid out for the paper: its columns as wide as their texts in the
// print font, the rows' height, the scale and which rows go on which page.
struct TDLTiskMrizky {
  QFont pismo;
  QFont tucne;
  // Blank space kept on the left and right of a cell's text, unscaled.
  double okraj = 0;
  double vyska = 0;  // a row, unscaled
  double bod = 1;    // device units a screen pixel, unscaled
  double s = 1;      // the scale
  // Left edges of the columns plus the right edge of the last, unscaled: widths 30 and 50 give 0,
  // 30, 80. It stays empty when there was nothing to lay out, and KreslitMrizku relies on that.
  std::vector<double> x;
  std::vector<int> kryta;  // the merge covering each cell, -1 none
  // The row range of each page and the number of header rows repeated above it.
  TDLStrankovani strany;
};

// Defined here because TDLTiskMrizky is complete only in this file, and the unique_ptr holding it
// needs the complete type to destroy it.
TDLRozvrzeniTisku::TDLRozvrzeniTisku() = default;
TDLRozvrzeniTisku::~TDLRozvrzeniTisku() = default;

namespace {

// Fitted to the page, a grid wider than the body shrinks until its columns
// fit, and its rows then run over as many pages as they need; one that fits
// both ways grows to fill the page as before. A person's sheet (jednaStrana)
// is always fitted to one page whole.
TDLTiskMrizky Rozvrhnout(const QPaintDevice* zarizeni, const TDLMrizka& m, const QRectF& telo,
                         const QFont& pismo, const TDLTiskNastaveni& n,
                         const TDLTiskSloupec* vlastni, bool jednaStrana) {
  TDLTiskMrizky t;
  t.pismo = pismo;
  t.tucne = pismo;
  t.tucne.setBold(true);
  // Without cells or without room in the body there is still one page, with no rows. The bands
  // then print as usual, and the divisions by the grid's size below are not reached.
  if (m.Sloupcu() == 0 || m.Radku() == 0 || telo.width() <= 0 || telo.height() <= 0) {
    t.strany.Strany.push_back({0, 0});
    return t;
  }
  // Measured for the target device, so the text widths match its resolution and not the screen's.
  const QFontMetricsF fm(pismo, const_cast<QPaintDevice*>(zarizeni));
  const QFontMetricsF fmTucne(t.tucne, const_cast<QPaintDevice*>(zarizeni));
  t.okraj = fm.height() * 0.35;
  std::vector<double> sirky = DLSirkySloupcu(
      m,
      [&](const std::string& text, bool b) {
        return (b ? fmTucne : fm).horizontalAdvance(AnsiToQString(text));
      },
      t.okraj);
  t.vyska = fm.height() * 1.5;
  // Ties the printed row to the screen row: a row 60 units high against 20 screen pixels gives 3.
  // The max keeps a zero row height from dividing by zero.
  t.bod = t.vyska / std::max(1, m.VyskaRadku);
  // The specially drawn column gets at least its own width, given in screen pixels: 100 at 3 units
  // a pixel asks for 300. A column already wider for its texts keeps its width, and an index
  // outside the grid is ignored.
  if (vlastni != nullptr && vlastni->Sloupec >= 0 && vlastni->Sloupec < m.Sloupcu()) {
    double& sirka = sirky[static_cast<size_t>(vlastni->Sloupec)];
    sirka = std::max(sirka, vlastni->Sirka * t.bod);
  }
  const double w = std::accumulate(sirky.begin(), sirky.end(), 0.0);
  const double h = t.vyska * m.Radku();
  // Each ratio is the scale at which the grid would just fill the body in that direction: a body
  // 1000 wide and a grid 1250 wide give 0.8.
  const double naSirku = telo.width() / w;
  const double naVysku = telo.height() / h;
  // The tighter direction decides, so the whole sheet fits. The scale may also exceed 1, which
  // enlarges a small sheet.
  if (jednaStrana) {
    t.s = std::min(naSirku, naVysku);
  } else if (n.PrizpusobitStrance) {
    // Only the width may shrink the grid. With ratios of 1.5 across and 0.6 down the scale stays 1
    // and the rows run on to further pages; with 1.5 and 1.2 it becomes 1.2.
    t.s = naSirku < 1 ? naSirku : std::max(1.0, std::min(naSirku, naVysku));
  }
  if (jednaStrana || n.PrizpusobitStrance) {
    // Width left over at the chosen scale is shared out in proportion to the columns. A body of
    // 1000 and a grid of 800 at scale 1 leave 200, of which a column 200 wide gets 50. When the
    // width set the scale, nothing noticeable is left.
    const double navic = telo.width() / t.s - w;
    if (navic > 0)
      for (double& x : sirky) x += navic * x / w;
  }
  t.x.assign(sirky.size() + 1, 0);
  for (size_t c = 0; c < sirky.size(); ++c) t.x[c + 1] = t.x[c] + sirky[c];
  t.kryta = m.Kryti();
  if (jednaStrana) {
    // One range holds all the rows, the header rows included, and no page breaks are sought.
    t.strany.Strany.push_back({0, m.Radku()});
  } else {
    // Row heights are unscaled, so the body's height is divided by the scale to match: a body of
    // 1000 at scale 0.5 takes 2000 units of rows.
    t.strany = DLRozdelitNaStrany(std::vector<double>(static_cast<size_t>(m.Radku()), t.vyska),
                                  m.PevneRadky, DLSkupinyRadku(m), telo.height() / t.s);
  }
  return t;
}

// Rows [od, po) from the height y down; a merged cell cut by the page shows
// its part on this page, with its text.
void KreslitRadky(QPainter& p, const TDLMrizka& m, const TDLTiskMrizky& t, int od, int po, double y,
                  const TDLZarovnani& zarovnani, const TDLTiskNastaveni& n,
                  const TDLTiskSloupec* vlastni) {
  for (int r = od; r < po; ++r) {
    for (int c = 0; c < m.Sloupcu(); ++c) {
      const TDLSlouceni sl = m.Rozsah(t.kryta, c, r);
      // A merged area is drawn once, from its left column and the first of its rows in this range.
      // For a merge over rows 3 to 6 and a range starting at 5, that is row 5; its other cells are
      // skipped.
      if (sl.Sloupec != c || std::max(sl.Radek, od) != r) continue;
      // The height stops at the end of the range: the same merge in the range [5, 10) gets min(7,
      // 10) - 5 = 2 rows. Text, colours and alignment are still read from radek, the merge's first
      // row, even when that row is on an earlier page.
      const int sloupcu = sl.Sloupcu, radku = std::min(sl.Radek + sl.Radku, po) - r,
                radek = sl.Radek;
      const QRectF bunka(t.x[c], y + (r - od) * t.vyska, t.x[c + sloupcu] - t.x[c],
                         radku * t.vyska);
      const TDLBunka& b = m.Bunka(c, radek);
      if (b.Pozadi != dlBarvaBila) p.fillRect(bunka, ToQColor(b.Pozadi));
      // The column's own drawing comes after the background and before the grid lines, so the
      // lines stay on top. When it returns true the cell's text is left out; when it returns false
      // the cell is drawn like the others.
      const bool sam = vlastni != nullptr && c == vlastni->Sloupec && vlastni->Kreslit &&
                       vlastni->Kreslit(p, bunka, t.bod, t.pismo, radek);
      if (n.Mrizka) {
        // A pen of width 0 is cosmetic: it stays one device pixel wide whatever scale is set on
        // the painter.
        p.setPen(QPen(Qt::black, 0));
        p.setBrush(Qt::NoBrush);
        p.drawRect(bunka);
      }
      if (sam || b.Text.empty()) continue;
      p.setFont(b.Tucne ? t.tucne : t.pismo);
      p.setPen(ToQColor(b.Pismo));
      const Qt::Alignment a = zarovnani ? zarovnani(c, radek) : Qt::AlignCenter;
      // Only the horizontal part of the alignment is used; vertically the text is centred, on a
      // single line.
      p.drawText(
          bunka.adjusted(t.okraj, 0, -t.okraj, 0),
          static_cast<int>((a & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine),
          AnsiToQString(b.Text));
    }
  }
}

// Page strana (from 0) of the grid in the body: the header rows, then the
// page's rows below them.
void KreslitMrizku(QPainter& p, const TDLMrizka& m, const TDLTiskMrizky& t, size_t strana,
                   const QRectF& telo, const TDLZarovnani& zarovnani, const TDLTiskNastaveni& n,
                   const TDLTiskSloupec* vlastni) {
  // An empty layout or a page past the last draws nothing, so the bands can still stand on an
  // empty page.
  if (t.x.empty() || strana >= t.strany.Strany.size()) return;
  const TDLRadky& radky = t.strany.Strany[strana];
  p.save();
  // A device pixel more, so that a grid filling the body keeps its right and
  // bottom lines.
  p.setClipRect(telo.adjusted(0, 0, 1, 1));
  // The clip above is in paper coordinates and so has to come before this. From here on the origin
  // is the body's corner and the units are those of the unscaled layout; translating before
  // scaling keeps the offset itself unscaled.
  p.translate(telo.topLeft());
  p.scale(t.s, t.s);
  KreslitRadky(p, m, t, 0, t.strany.Hlavicka, 0, zarovnani, n, vlastni);
  // The page's rows start below the repeated header: two header rows of 45 units put the first one
  // at 90.
  KreslitRadky(p, m, t, radky.Od, radky.Do, t.strany.Hlavicka * t.vyska, zarovnani, n, vlastni);
  p.restore();
}

// The page's font: points of the paper, whatever the device's resolution.
QFont PismoTisku(const TDLTiskNastaveni& n, double pxNaMm) {
  QFont pismo(AnsiToQString(n.Pismo));
  // A point is 25.4 / 72 mm, and the added 0.5 rounds to the nearest pixel. Ten points at 300 dpi
  // are 41.67 and become 42. The minimum of 1 is there because a font's pixel size must be
  // positive.
  pismo.setPixelSize(std::max(1, static_cast<int>(n.VelikostPisma * 25.4 / 72 * pxNaMm + 0.5)));
  return pismo;
}

// The header's title and the footer's date and "page/pages".
void KreslitPasy(QPainter& p, const TDLTiskRozvrh& r, const QRectF& papir, double pxNaMm,
                 const QFont& pismo, const TDLTiskNastaveni& n, double dnes, int32_t strana,
                 int32_t stran) {
  p.save();
  p.setPen(Qt::black);
  p.setFont(pismo);
  const QRectF zahlavi = Mm(r.Zahlavi, papir, pxNaMm);
  const QRectF zapati = Mm(r.Zapati, papir, pxNaMm);
  // Only the title is bold; the plain font is put back for the footer.
  if (!n.Titulek.empty()) {
    QFont f = pismo;
    f.setBold(true);
    p.setFont(f);
    p.drawText(zahlavi, Qt::AlignCenter | Qt::TextSingleLine, AnsiToQString(n.Titulek));
    p.setFont(pismo);
  }
  // Date and page number share the footer's whole rectangle, one aligned left and the other right.
  p.drawText(zapati, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             AnsiToQString(n.TextDatum(dnes)));
  p.drawText(zapati, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
             AnsiToQString(n.TextStrany(strana, stran)));
  p.restore();
}

// The whole sheet in the printer's pixels with its corner at 0, 0. This matches the painter's
// origin only in full page mode, which DLTisknoutStrany switches on first.
QRectF Papir(const QPrinter& printer) {
  const QRectF papir = printer.pageLayout().fullRectPixels(printer.resolution());
  return QRectF(0, 0, papir.width(), papir.height());
}

}  // namespace

// Draws one page, counted from 1, and returns how many there are. The layout is computed only
// while rozvrzeni is empty, so calls sharing one must keep the same grid, settings, paper size and
// device; after a change of any of these a fresh one is needed.
int32_t DLKreslitStranku(QPainter& p, const QRectF& papir, double pxNaMm, const TDLMrizka& m,
                         const TDLZarovnani& zarovnani, const TDLTiskNastaveni& n, double dnes,
                         const TDLTiskSloupec* vlastni, int32_t strana, bool jednaStrana,
                         TDLRozvrzeniTisku* rozvrzeni) {
  const TDLTiskRozvrh r = n.Rozvrh(papir.width() / pxNaMm, papir.height() / pxNaMm);
  const QFont pismo = PismoTisku(n, pxNaMm);
  const QRectF telo = Mm(r.Telo, papir, pxNaMm);
  // Stands in when the caller keeps no layout. It is declared at function level because t below
  // refers into it until the drawing ends.
  TDLRozvrzeniTisku jedno;
  if (rozvrzeni == nullptr) rozvrzeni = &jedno;
  if (!rozvrzeni->Mrizka)
    rozvrzeni->Mrizka = std::make_unique<TDLTiskMrizky>(
        Rozvrhnout(p.device(), m, telo, pismo, n, vlastni, jednaStrana));
  const TDLTiskMrizky& t = *rozvrzeni->Mrizka;
  const int32_t stran = static_cast<int32_t>(t.strany.Strany.size());
  // A page number outside the range is pulled to the nearest page: 0 draws the first, 9 of 3 the
  // third. The layout must have at least one page for this to hold.
  strana = std::clamp(strana, 1, stran);
  KreslitPasy(p, r, papir, pxNaMm, pismo, n, dnes, strana, stran);
  KreslitMrizku(p, m, t, static_cast<size_t>(strana - 1), telo, zarovnani, n, vlastni);
  return stran;
}

// Orientation and full page mode are set before the painter opens the job, so the first page
// already has them. Returns false when the job can't start or a new page can't be opened; the
// remaining pages are then not drawn.
bool DLTisknoutStrany(QPrinter& printer, bool naSirku, const TDLKreslitStranu& kreslit) {
  printer.setPageOrientation(naSirku ? QPageLayout::Landscape : QPageLayout::Portrait);
  printer.setFullPage(true);
  QPainter p(&printer);
  if (!p.isActive()) return false;
  const double pxNaMm = printer.resolution() / 25.4;
  const QRectF papir = Papir(printer);
  // The number of pages is known only once the first has been laid out, so page 1 is drawn ahead
  // of the loop and its result sets the loop's end.
  const int32_t stran = kreslit(p, papir, pxNaMm, 1);
  for (int32_t strana = 2; strana <= stran; ++strana) {
    if (!printer.newPage()) return false;
    kreslit(p, papir, pxNaMm, strana);
  }
  return true;
}

bool DLTisknout(QPrinter& printer, const TDLMrizka& m, const TDLZarovnani& zarovnani,
                const TDLTiskNastaveni& n, double dnes, const TDLTiskSloupec* vlastni,
                bool jednaStrana) {
  // Lives for the whole job, so that the pages after the first reuse the layout and break where
  // the first page's count assumed.
  TDLRozvrzeniTisku rozvrzeni;
  return DLTisknoutStrany(printer, n.NaSirku,
                          [&](QPainter& p, const QRectF& papir, double pxNaMm, int32_t strana) {
                            return DLKreslitStranku(p, papir, pxNaMm, m, zarovnani, n, dnes,
                                                    vlastni, strana, jednaStrana, &rozvrzeni);
                          });
}

// The returned function keeps a reference to the model, which must therefore outlive it. The row
// alone decides the alignment; the column is ignored.
TDLZarovnani DLZarovnaniListu(const TDLTiskModel& model) {
  return [&model](int, int r) -> Qt::Alignment {
    return model.ZarovnatVlevo(r) ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter;
  };
}

// ---- the settings dialog ----

TFDLTiskNastaveni::TFDLTiskNastaveni(TNahled nahled, QWidget* parent)
    : QDialog(parent), nahled_(std::move(nahled)) {
  setWindowTitle(QUtf8("Nastavení tisku"));
  // The six margin fields are alike; the Czech locale gives them a decimal comma.
  const auto mm = [this] {
    auto* e = new QDoubleSpinBox(this);
    e->setRange(0, 200);
    e->setDecimals(1);
    e->setSuffix(QUtf8(" mm"));
    e->setLocale(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    return e;
  };
  auto* stranka = new QGroupBox(QUtf8("Stránka"), this);
  // Both radio buttons have the same parent, which is what makes them exclude each other.
  rbNaVysku = new QRadioButton(QUtf8("Na výšku"), stranka);
  rbNaSirku = new QRadioButton(QUtf8("Na šířku"), stranka);
  chkPrizpusobit = new QCheckBox(QUtf8("Přizpůsobit velikosti stránky"), stranka);
  chkMrizka = new QCheckBox(QUtf8("Tisknout mřížku"), stranka);
  auto* ls = new QVBoxLayout(stranka);
  auto* orientace = new QHBoxLayout();
  orientace->addWidget(rbNaVysku);
  orientace->addWidget(rbNaSirku);
  orientace->addStretch();
  ls->addLayout(orientace);
  ls->addWidget(chkPrizpusobit);
  ls->addWidget(chkMrizka);

  auto* okraje = new QGroupBox(QUtf8("Okraje"), this);
  edtVlevo = mm();
  edtVpravo = mm();
  edtNahore = mm();
  edtDole = mm();
  edtZahlavi = mm();
  edtZapati = mm();
  auto* lo = new QFormLayout(okraje);
  lo->addRow(QUtf8("Vlevo"), edtVlevo);
  lo->addRow(QUtf8("Vpravo"), edtVpravo);
  lo->addRow(QUtf8("Nahoře"), edtNahore);
  lo->addRow(QUtf8("Dole"), edtDole);
  lo->addRow(QUtf8("Záhlaví"), edtZahlavi);
  lo->addRow(QUtf8("Zápatí"), edtZapati);

  auto* pismo = new QGroupBox(QUtf8("Písmo"), this);
  cboxPismo = new QFontComboBox(pismo);
  edtVelikost = new QSpinBox(pismo);
  edtVelikost->setRange(4, 72);
  edtVelikost->setSuffix(QUtf8(" b."));
  auto* lp = new QHBoxLayout(pismo);
  lp->addWidget(cboxPismo, 1);
  lp->addWidget(edtVelikost);

  auto* texty = new QGroupBox(QUtf8("Záhlaví a zápatí"), this);
  edtTitulek = new QLineEdit(texty);
  chkDatum = new QCheckBox(QUtf8("Datum tisku"), texty);
  edtFormatData = new QLineEdit(texty);
  chkCislaStran = new QCheckBox(QUtf8("Čísla stran"), texty);
  edtOddelovac = new QLineEdit(texty);
  edtOddelovac->setMaxLength(5);
  auto* lt = new QFormLayout(texty);
  lt->addRow(QUtf8("Titulek"), edtTitulek);
  lt->addRow(chkDatum, edtFormatData);
  lt->addRow(chkCislaStran, edtOddelovac);

  lblNahled = new QLabel(this);
  // Nahled derives its scale from the label's size, so the size is fixed here and is right even
  // before the dialog is first shown.
  lblNahled->setFixedSize(320, 320);
  lblNahled->setAlignment(Qt::AlignCenter);
  lblNahled->setStyleSheet(QStringLiteral("QLabel { background: #808080; }"));
  lblChyba = new QLabel(this);
  lblChyba->setStyleSheet(QStringLiteral("QLabel { color: red; font-weight: bold; }"));
  lblChyba->hide();

  auto* tlacitka = new QDialogButtonBox(this);
  tlacitka->addButton(QUtf8("OK"), QDialogButtonBox::AcceptRole);
  tlacitka->addButton(QUtf8("Storno"), QDialogButtonBox::RejectRole);
  // accept is virtual, so this reaches the dialog's own accept, which checks the settings before
  // closing.
  connect(tlacitka, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(tlacitka, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* vlevo = new QVBoxLayout();
  vlevo->addWidget(stranka);
  vlevo->addWidget(okraje);
  vlevo->addWidget(pismo);
  vlevo->addWidget(texty);
  vlevo->addStretch();
  auto* vpravo = new QVBoxLayout();
  vpravo->addWidget(new QLabel(QUtf8("Náhled"), this));
  vpravo->addWidget(lblNahled);
  vpravo->addStretch();
  auto* obsah = new QHBoxLayout();
  obsah->addLayout(vlevo, 1);
  obsah->addLayout(vpravo);
  auto* hlavni = new QVBoxLayout(this);
  hlavni->addLayout(obsah);
  hlavni->addWidget(lblChyba);
  hlavni->addWidget(tlacitka);

  // Any edit redraws the sample, except while Zobrazit is filling the fields.
  const auto zmena = [this] {
    if (!plni_) Nahled();
  };
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           rbNaVysku, rbNaSirku, chkPrizpusobit, chkMrizka, chkDatum, chkCislaStran})
    connect(b, &QAbstractButton::toggled, this, zmena);
  for (QDoubleSpinBox* e : {edtVlevo, edtVpravo, edtNahore, edtDole, edtZahlavi, edtZapati})
    connect(e, &QDoubleSpinBox::valueChanged, this, zmena);
  connect(edtVelikost, &QSpinBox::valueChanged, this, zmena);
  connect(cboxPismo, &QFontComboBox::currentFontChanged, this, zmena);
  for (QLineEdit* e : {edtTitulek, edtFormatData, edtOddelovac})
    connect(e, &QLineEdit::textChanged, this, zmena);
}

// Each setter below may fire a change signal. plni_ holds those back, so the sample isn't drawn
// from half-filled fields but once at the end. The number fields clamp what they are given: a
// margin of 250 shows as 200.
void TFDLTiskNastaveni::Zobrazit(const TDLTiskNastaveni& n) {
  plni_ = true;
  rbNaSirku->setChecked(n.NaSirku);
  rbNaVysku->setChecked(!n.NaSirku);
  chkPrizpusobit->setChecked(n.PrizpusobitStrance);
  chkMrizka->setChecked(n.Mrizka);
  edtVlevo->setValue(n.OkrajVlevo);
  edtVpravo->setValue(n.OkrajVpravo);
  edtNahore->setValue(n.OkrajNahore);
  edtDole->setValue(n.OkrajDole);
  edtZahlavi->setValue(n.Zahlavi);
  edtZapati->setValue(n.Zapati);
  cboxPismo->setCurrentFont(QFont(AnsiToQString(n.Pismo)));
  edtVelikost->setValue(n.VelikostPisma);
  edtTitulek->setText(AnsiToQString(n.Titulek));
  chkDatum->setChecked(n.Datum);
  edtFormatData->setText(AnsiToQString(n.FormatData));
  chkCislaStran->setChecked(n.CislaStran);
  edtOddelovac->setText(AnsiToQString(n.OddelovacStran));
  plni_ = false;
  Nahled();
}

// Builds the settings from the fields on top of a default object, so a setting added without a
// field here would come back from Upravit with its default value.
TDLTiskNastaveni TFDLTiskNastaveni::Nastaveni() const {
  TDLTiskNastaveni n;
  n.NaSirku = rbNaSirku->isChecked();
  n.PrizpusobitStrance = chkPrizpusobit->isChecked();
  n.Mrizka = chkMrizka->isChecked();
  n.OkrajVlevo = edtVlevo->value();
  n.OkrajVpravo = edtVpravo->value();
  n.OkrajNahore = edtNahore->value();
  n.OkrajDole = edtDole->value();
  n.Zahlavi = edtZahlavi->value();
  n.Zapati = edtZapati->value();
  n.Pismo = QStringToAnsi(cboxPismo->currentFont().family());
  n.VelikostPisma = edtVelikost->value();
  n.Titulek = QStringToAnsi(edtTitulek->text());
  n.Datum = chkDatum->isChecked();
  n.FormatData = QStringToAnsi(edtFormatData->text());
  n.CislaStran = chkCislaStran->isChecked();
  n.OddelovacStran = QStringToAnsi(edtOddelovac->text());
  return n;
}

void TFDLTiskNastaveni::Nahled() {
  const TDLTiskNastaveni n = Nastaveni();
  // An A4 sheet as it lies, scaled into the preview's square.
  const double sirka = n.NaSirku ? 297 : 210;
  const double vyska = n.NaSirku ? 210 : 297;
  // The longer side of the sheet gets the label's width less 8 pixels at each end: 304 / 297 is
  // about 1.02 pixels a millimetre, which makes an upright sheet about 215 by 304.
  const double pxNaMm = (lblNahled->width() - 16) / std::max(sirka, vyska);
  QPixmap obraz(lblNahled->size());
  obraz.fill(QColor(0x80, 0x80, 0x80));
  QPainter p(&obraz);
  p.setRenderHint(QPainter::Antialiasing);
  // Centred in the square, so an upright sheet has about 52 pixels of grey on either side.
  const QRectF papir((obraz.width() - sirka * pxNaMm) / 2, (obraz.height() - vyska * pxNaMm) / 2,
                     sirka * pxNaMm, vyska * pxNaMm);
  p.fillRect(papir, Qt::white);
  const std::string chyba = n.Chyba(sirka, vyska);
  // With settings that don't fit, the sheet stays blank and the message below says why. The
  // callback may also be unset.
  if (chyba.empty() && nahled_) nahled_(p, papir, pxNaMm, n);
  // The painter has to let go of the pixmap before the label takes it.
  p.end();
  lblNahled->setPixmap(obraz);
  lblChyba->setText(AnsiToQString(chyba));
  lblChyba->setVisible(!chyba.empty());
}

void TFDLTiskNastaveni::accept() {
  const TDLTiskNastaveni n = Nastaveni();
  // The paper may be either way round: the settings must fit A4 as chosen.
  const std::string chyba = n.NaSirku ? n.Chyba(297, 210) : n.Chyba(210, 297);
  // The dialog stays open with the message showing, so settings that fail the check don't reach
  // the caller.
  if (!chyba.empty()) {
    lblChyba->setText(AnsiToQString(chyba));
    lblChyba->show();
    return;
  }
  QDialog::accept();
}

// The caller's settings are overwritten only after OK; on cancel they stay untouched and the
// result is false.
bool TFDLTiskNastaveni::Upravit(TDLTiskNastaveni& nastaveni) {
  Zobrazit(nastaveni);
  if (ExecModal(*this) != QDialog::Accepted) return false;
  nastaveni = Nastaveni();
  return true;
}

// ---- the print form ----

TFDLTisk::TFDLTisk(QWidget* parent)
    : QDialog(parent), Nastaveni(&vlastni_), Ted([] { return Now(); }) {
  // Nastaveni starts out pointing at the form's own vlastni_. Printing and the settings dialog go
  // through the pointer, so whatever it points at must live as long as the form uses it.
  setWindowTitle(QUtf8("Docházkový list - Tisk"));
  // The view and the alignment function both refer to the form's Model, so it must not go away
  // before them.
  grdTisk = new TDLMrizkaView(Model.Mrizka, this);
  grdTisk->Model()->Zarovnani = DLZarovnaniListu(Model);
  grdTisk->setSelectionMode(QAbstractItemView::NoSelection);
  const auto tlacitko = [this](TDLTiskAkce akce, void (TFDLTisk::*klik)()) {
    auto* b = new QPushButton(AnsiToQString(TDLTiskModel::Popis(akce)), this);
    // Otherwise Enter in the dialog could press one of the buttons.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, klik);
    return b;
  };
  btnNahled = tlacitko(TDLTiskAkce::Nahled, &TFDLTisk::btnNahledClick);
  btnParametry = tlacitko(TDLTiskAkce::Parametry, &TFDLTisk::btnParametryClick);
  btnTisk = tlacitko(TDLTiskAkce::Tisk, &TFDLTisk::btnTiskClick);
  btnZavrit = tlacitko(TDLTiskAkce::Zavrit, &TFDLTisk::btnZavritClick);
  auto* dole = new QHBoxLayout();
  dole->addWidget(btnNahled);
  dole->addWidget(btnParametry);
  dole->addWidget(btnTisk);
  dole->addStretch();
  dole->addWidget(btnZavrit);
  auto* hlavni = new QVBoxLayout(this);
  hlavni->addWidget(grdTisk, 1);
  hlavni->addLayout(dole);
  resize(1040, 760);
  Tlacitka();
}

void TFDLTisk::Otevrit(TDochazka* dochazka, TrvStringTable* osoby, int32_t mesic, int32_t rok,
                       int32_t osCislo, const TrvKalendar* kalendar, TrvStringTable* preruseni) {
  // If the model can't be opened, the form is not shown at all. The caption and the buttons depend
  // on the opened model and so come after it; the grid is filled later, by showEvent.
  if (!Model.Otevrit(dochazka, osoby, mesic, rok, osCislo, kalendar, preruseni)) return;
  setWindowTitle(AnsiToQString(Model.Caption));
  Tlacitka();
  ExecModal(*this);
}

void TFDLTisk::NaplnitMrizku() {
  // The whole part of the date and time is the day, so the time is cut off: 45000.75 becomes
  // 45000.
  Model.NaplnitMrizku(std::floor(Ted()));
  grdTisk->Zobrazit();
  // The sheet is shown as it prints: no cell stands out as selected.
  grdTisk->selectionModel()->clearCurrentIndex();
}

void TFDLTisk::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs each time the form is shown, so the grid is filled afresh for the model opened last. A
  // form shown without an open model leaves the grid alone.
  if (Model.Otevreno()) NaplnitMrizku();
}

// Must be called again whenever the model's state changes. The handlers of the first three buttons
// repeat the same check themselves.
void TFDLTisk::Tlacitka() {
  btnNahled->setEnabled(Model.Povoleno(TDLTiskAkce::Nahled));
  btnParametry->setEnabled(Model.Povoleno(TDLTiskAkce::Parametry));
  btnTisk->setEnabled(Model.Povoleno(TDLTiskAkce::Tisk));
  btnZavrit->setEnabled(Model.Povoleno(TDLTiskAkce::Zavrit));
}

void TFDLTisk::KreslitStranku(QPainter& painter, const QRectF& papir, double pxNaMm,
                              const TDLTiskNastaveni& nastaveni) {
  // Passes no stored layout, because the settings may differ from one call to the next. The sheet
  // is fitted whole, so page 1 is the only one.
  DLKreslitStranku(painter, papir, pxNaMm, Model.Mrizka, DLZarovnaniListu(Model), nastaveni,
                   std::floor(Ted()), nullptr, 1, true);
}

bool TFDLTisk::Tisknout(QPrinter& printer) {
  return DLTisknout(printer, Model.Mrizka, DLZarovnaniListu(Model), *Nastaveni, std::floor(Ted()),
                    nullptr, true);
}

void TFDLTisk::btnNahledClick() {
  if (!Model.Povoleno(TDLTiskAkce::Nahled)) return;
  QPrinter printer(QPrinter::HighResolution);
  // Set before the preview opens, from the same setting that DLTisknoutStrany applies again when
  // it draws.
  printer.setPageOrientation(Nastaveni->NaSirku ? QPageLayout::Landscape : QPageLayout::Portrait);
  const QString titulek = AnsiToQString(TDLTiskModel::Popis(TDLTiskAkce::Nahled));
  // The preview calls this to draw, so it goes through the same path as a real print.
  const auto kreslit = [this](QPrinter& p) { Tisknout(p); };
  NahledTisku(printer, this, AnsiToQString(Model.Dokument()), titulek, kreslit);
}

void TFDLTisk::btnParametryClick() {
  if (!Model.Povoleno(TDLTiskAkce::Parametry)) return;
  TFDLTiskNastaveni dialog(
      [this](QPainter& p, const QRectF& papir, double pxNaMm, const TDLTiskNastaveni& n) {
        KreslitStranku(p, papir, pxNaMm, n);
      },
      this);
  // The callback runs only after OK, when the new settings are already in place, and only if one
  // is set.
  if (dialog.Upravit(*Nastaveni) && NastaveniZmenena) NastaveniZmenena();
}

void TFDLTisk::btnTiskClick() {
  if (!Model.Povoleno(TDLTiskAkce::Tisk)) return;
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(Nastaveni->NaSirku ? QPageLayout::Landscape : QPageLayout::Portrait);
  const QString dokument = AnsiToQString(Model.Dokument());
  printer.setDocName(dokument);
  // An optional hook that gets the printer with its orientation and document name set, before
  // PripravitTisk and before any drawing.
  if (PripravitTiskarnu) PripravitTiskarnu(printer);
  // Straight to the printer; without one the print dialog on a PDF file.
  if (!PripravitTisk(printer, this, dokument, false)) return;
  // A print that never reached a printer is not left for a finished one.
  if (!Tisknout(printer)) {
    const auto [instrukce, obsah] = TDLTiskModel::ZpravaTiskSelhal();
    DLDialogHost(this).Varovani(instrukce, obsah);
  }
}

// Otevrit ignores the dialog's result, so accepting here simply closes the form.
void TFDLTisk::btnZavritClick() { accept(); }

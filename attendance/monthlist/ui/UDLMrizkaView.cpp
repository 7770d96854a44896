#include "UDLMrizkaView.h"

#include "rvQtText.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <string>
#include <vector>

const QColor& DLBarvaMrizky() { return TDLMalirBunek::BarvaMrizky(); }

TDLMrizkaModel::TDLMrizkaModel(const TDLMrizka& mrizka, QObject* parent)
    : QAbstractTableModel(parent),
      mrizka_(mrizka),
      sloupcu_(mrizka.Sloupcu()),
      radku_(mrizka.Radku()) {}

void TDLMrizkaModel::Obnovit() {
  beginResetModel();
  sloupcu_ = mrizka_.Sloupcu();
  radku_ = mrizka_.Radku();
  endResetModel();
}

void TDLMrizkaModel::ZmenitRadky() {
  const int radku = mrizka_.Radku();
  if (radku > radku_) {
    beginInsertRows(QModelIndex(), radku_, radku - 1);
    radku_ = radku;
    endInsertRows();
  } else if (radku < radku_) {
    beginRemoveRows(QModelIndex(), radku, radku_ - 1);
    radku_ = radku;
    endRemoveRows();
  }
}

int TDLMrizkaModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : radku_;
}

int TDLMrizkaModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : sloupcu_;
}

QVariant TDLMrizkaModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  const int c = index.column(), r = index.row();
  const TDLBunka& b = mrizka_.Bunka(c, r);
  switch (role) {
    case Qt::DisplayRole:
      return AnsiToQString(b.Text);
    case Qt::BackgroundRole:
      return TDLMalirBunek::Pozadi(mrizka_, c, r);
    case Qt::ForegroundRole:
      return ToQColor(b.Pismo);
    case Qt::FontRole: {
      if (!b.Tucne) return QVariant();
      QFont f;
      f.setBold(true);
      return f;
    }
    case Qt::DecorationRole:
      return b.Obrazek >= 0 ? QVariant(TDLMalirBunek::Obrazek(b.Obrazek)) : QVariant();
    case Qt::CheckStateRole:
      return b.CheckBox ? QVariant(b.Zaskrtnuto ? Qt::Checked : Qt::Unchecked) : QVariant();
    case Qt::TextAlignmentRole:
      return static_cast<int>(Zarovnani ? Zarovnani(c, r) : Qt::AlignCenter);
    case Qt::ToolTipRole: {
      if (!b.Komentar.empty()) return AnsiToQString(b.Komentar);
      const std::string hint = Hint ? Hint(c, r) : std::string();
      return hint.empty() ? QVariant() : QVariant(AnsiToQString(hint));
    }
    case KodRole:
      return b.Kod;
    case KomentarRole:
      return AnsiToQString(b.Komentar);
    case PevnaRole:
      return TDLMalirBunek::Pevna(mrizka_, c, r);
    default:
      return QVariant();
  }
}

void TDLMrizkaDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  if (Kreslit && !BezHaku && Kreslit(painter, option, index)) return;
  const auto* model = static_cast<const TDLMrizkaModel*>(index.model());
  const int c = index.column(), r = index.row();
  const bool vybrana = Aktualni ? *Aktualni == index : (option.state & QStyle::State_Selected);
  const Qt::Alignment zarovnani = model->Zarovnani ? model->Zarovnani(c, r) : Qt::AlignCenter;
  malir_.Kreslit(*painter, {model->Mrizka(), c, r, option.rect, vybrana, zarovnani}, option.palette,
                 option.font);
}

int TDLMrizkaDelegate::SirkaTextu(const TDLMrizka& mrizka, int sloupec, int radek,
                                  const QFont& font) const {
  const TDLBunka& b = mrizka.Bunka(sloupec, radek);
  return malir_.Sirka(b.Text, b.Tucne, font);
}

TDLMrizkaView::TDLMrizkaView(const TDLMrizka& mrizka, QWidget* parent)
    : QTableView(parent),
      model_(new TDLMrizkaModel(mrizka, this)),
      delegate_(new TDLMrizkaDelegate(this)) {
  setModel(model_);
  setItemDelegate(delegate_);
  horizontalHeader()->hide();
  verticalHeader()->hide();
  // The model's widths hold, an icon column's narrower than a header's
  // least: clamped, every filling would resize that column again.
  horizontalHeader()->setMinimumSectionSize(0);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  // The delegate draws the grid lines: a style sheet for their colour
  // would slow every paint of the view down.
  setShowGrid(false);
  setWordWrap(false);
  // The paint lays the white ground itself.
  viewport()->setAutoFillBackground(false);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& i) {
            if (i.isValid()) emit BunkaVybrana(i.column(), i.row());
          });
  connect(this, &QTableView::doubleClicked, this, [this](const QModelIndex& i) {
    const TDLMrizka& m = model_->Mrizka();
    if (i.isValid() && i.column() >= m.PevneSloupce && i.row() >= m.PevneRadky)
      emit BunkaOtevrit(i.column(), i.row());
  });
}

void TDLMrizkaView::Zobrazit() {
  const TDLMrizka& m = model_->Mrizka();
  const QModelIndex stary = currentIndex();
  // A grid of the same shape (another person's month) is taken in place:
  // a reset would make the view forget its sections, spans and selection
  // and lay them all out again, and repaint every cell.
  const bool sloupce = m.Sloupcu() == sloupcu_ && m.PevneSloupce == pevneSloupce_ &&
                       m.PevneRadky == pevneRadky_ && m.Slouceni().size() == slouceni_.size() &&
                       std::equal(slouceni_.begin(), slouceni_.end(), m.Slouceni().begin(),
                                  [](const TDLSlouceni& a, const TDLSlouceni& b) {
                                    return a.Sloupec == b.Sloupec && a.Radek == b.Radek &&
                                           a.Sloupcu == b.Sloupcu && a.Radku == b.Radku;
                                  });
  const int radkuPred = radku_;
  // Only the row count differs (a day's intervals or passages): the rows
  // are added or taken at the end and the rows kept are compared as cells,
  // when the cells are kept and no merge reaches the rows that change.
  const bool radky =
      sloupce && m.Radku() != radku_ && KresbaZBunekPlati() &&
      bunky_.size() == static_cast<size_t>(sloupcu_) * static_cast<size_t>(radku_) &&
      std::all_of(m.Slouceni().begin(), m.Slouceni().end(), [&](const TDLSlouceni& s) {
        return s.Radek + s.Radku <= std::min(m.Radku(), radku_);
      });
  const bool tvar = sloupce && (m.Radku() == radku_ || radky);
  if (radky) {
    {
      // Taken rows would move the current cell and report it: it is set below.
      QSignalBlocker ticho(selectionModel());
      model_->ZmenitRadky();
    }
    radku_ = m.Radku();
    // The rows are laid out when the view is laid out next (after the
    // page's own layout, which may resize it), without repainting the
    // whole grid: what changed is marked below.
    jenRadky_ = true;
  }
  if (!tvar) {
    jenRadky_ = false;
    model_->Obnovit();
    clearSpans();
    sloupcu_ = m.Sloupcu();
    radku_ = m.Radku();
    pevneSloupce_ = m.PevneSloupce;
    pevneRadky_ = m.PevneRadky;
    slouceni_ = m.Slouceni();
  }
  // The model's widths are the least a column gets: a text wider than its
  // cell widens the column, so that nothing is cut.
  std::vector<int> sirky(static_cast<size_t>(m.Sloupcu()));
  for (int c = 0; c < m.Sloupcu(); ++c) sirky[static_cast<size_t>(c)] = m.Sirka(c);
  const std::vector<int32_t> kryti = m.Kryti();
  for (int r = 0; r < m.Radku(); ++r) {
    for (int c = 0; c < m.Sloupcu(); ++c) {
      const TDLBunka& b = m.Bunka(c, r);
      if (b.Text.empty() || m.Rozsah(kryti, c, r).Sloupcu > 1) continue;
      const int w = delegate_->SirkaTextu(m, c, r, font()) + 8 + (b.Obrazek >= 0 ? 18 : 0);
      int& sirka = sirky[static_cast<size_t>(c)];
      sirka = std::max(sirka, w);
    }
  }
  // A merged cell's text too wide for its columns widens them evenly, the
  // narrower ranges first ("Vytištěno: 16.12.2026" over a sheet's last three).
  std::vector<TDLSlouceni> siroke = m.Slouceni();
  std::stable_sort(siroke.begin(), siroke.end(), [](const TDLSlouceni& a, const TDLSlouceni& b) {
    return a.Sloupcu < b.Sloupcu;
  });
  for (const TDLSlouceni& sl : siroke) {
    const TDLBunka& b = m.Bunka(sl.Sloupec, sl.Radek);
    if (sl.Sloupcu < 2 || b.Text.empty()) continue;
    const int w =
        delegate_->SirkaTextu(m, sl.Sloupec, sl.Radek, font()) + 8 + (b.Obrazek >= 0 ? 18 : 0);
    int ma = 0;
    for (int c = sl.Sloupec; c < sl.Sloupec + sl.Sloupcu; ++c) ma += sirky[static_cast<size_t>(c)];
    for (int i = 0; w > ma && i < sl.Sloupcu; ++i)
      sirky[static_cast<size_t>(sl.Sloupec + i)] += (w - ma + i) / sl.Sloupcu;
  }
  if (DrzetSirky && tvar)
    for (int c = 0; c < m.Sloupcu(); ++c)
      sirky[static_cast<size_t>(c)] = std::max(sirky[static_cast<size_t>(c)], columnWidth(c));
  // A resized column moves the columns after it: they are marked here and
  // painted with the cells that changed. Told by its header, the view would
  // mark them on a timer, after that paint, and paint them again (the whole
  // grid where cells are merged).
  int prvniZmenena = -1;
  {
    QSignalBlocker ticho(horizontalHeader());
    for (int c = 0; c < m.Sloupcu(); ++c)
      if (columnWidth(c) != sirky[static_cast<size_t>(c)]) {
        if (prvniZmenena < 0) prvniZmenena = c;
        setColumnWidth(c, sirky[static_cast<size_t>(c)]);
      }
  }
  if (prvniZmenena >= 0) {
    // The columns after it moved: every cell there is painted.
    updateGeometries();
    QRegion posunute(QRect(QPoint(columnViewportPosition(prvniZmenena), 0),
                           QPoint(viewport()->width() - 1, viewport()->height() - 1)));
    // A merged cell reaching over the first resized column changed its width too.
    for (const TDLSlouceni& sl : m.Slouceni()) {
      if (sl.Sloupec + sl.Sloupcu > prvniZmenena)
        posunute += Obdelnik(sl.Sloupec, sl.Radek, sl.Sloupcu, sl.Radku);
    }
    viewport()->update(posunute);
  }
  if (verticalHeader()->defaultSectionSize() != m.VyskaRadku)
    verticalHeader()->setDefaultSectionSize(m.VyskaRadku);
  verticalHeader()->setMinimumSectionSize(8);
  if (tvar) {
    OznacitZmenene(radkuPred, kryti);
  } else {
    for (const TDLSlouceni& s : m.Slouceni())
      if (s.Sloupcu > 1 || s.Radku > 1) setSpan(s.Radek, s.Sloupec, s.Radku, s.Sloupcu);
    Zapamatovat();
  }
  // The selection stays where it was, else it starts on the first data cell.
  const int c = stary.isValid() && stary.column() < m.Sloupcu() ? stary.column() : m.PevneSloupce;
  const int r = stary.isValid() && stary.row() < m.Radku() ? stary.row() : m.PevneRadky;
  if (c < m.Sloupcu() && r < m.Radku()) {
    QSignalBlocker ticho(selectionModel());
    setCurrentIndex(model_->index(r, c));
  }
  // The view does not hear of a current cell moved silently: the cells
  // that lose and gain the mark are painted again.
  if (tvar && stary.isValid() && (stary.row() != r || stary.column() != c)) {
    if (stary.row() < m.Radku() && stary.column() < m.Sloupcu())
      OznacitBunku(stary.column(), stary.row());
    OznacitBunku(c, r);
  }
}

void TDLMrizkaView::updateGeometries() {
  QTableView::updateGeometries();
  delkyGeometrie_ = QSize(horizontalHeader()->length(), verticalHeader()->length());
}

bool TDLMrizkaView::GeometrieSedi() const {
  return delkyGeometrie_ == QSize(horizontalHeader()->length(), verticalHeader()->length());
}

bool TDLMrizkaView::KresbaZBunekPlati() const {
  return !delegate_->Kreslit || (KresbaZBunek && KresbaZBunek());
}

void TDLMrizkaView::doItemsLayout() {
  if (!jenRadky_) {
    QTableView::doItemsLayout();
    return;
  }
  jenRadky_ = false;
  // The rows marked as changed were placed where the view stood; scrolled
  // since (rows taken at the bottom, or an end aligned again), all of it moves.
  const int x = horizontalHeader()->offset(), y = verticalHeader()->offset();
  updateGeometries();
  if (horizontalHeader()->offset() != x || verticalHeader()->offset() != y) viewport()->update();
  // Taken rows stop the hidden row header's updates until the layout.
  if (!verticalHeader()->updatesEnabled()) verticalHeader()->setUpdatesEnabled(true);
}

namespace {

// The most cells whose copy a view keeps to tell what a filling changed.
constexpr size_t kZapamatovatBunek = 20000;

bool StejnaBunka(const TDLBunka& a, const TDLBunka& b) {
  return a.Text == b.Text && a.Pozadi == b.Pozadi && a.Pismo == b.Pismo && a.Tucne == b.Tucne &&
         a.Obrazek == b.Obrazek && a.CheckBox == b.CheckBox && a.Zaskrtnuto == b.Zaskrtnuto &&
         a.Komentar.empty() == b.Komentar.empty();
}

}  // namespace

Qt::Alignment TDLMrizkaView::Zarovnani(int sloupec, int radek) const {
  return model_->Zarovnani ? model_->Zarovnani(sloupec, radek) : Qt::AlignCenter;
}

void TDLMrizkaView::Zapamatovat() {
  const TDLMrizka& m = model_->Mrizka();
  const size_t bunek = static_cast<size_t>(m.Sloupcu()) * static_cast<size_t>(m.Radku());
  // An overview of many persons is not kept (it would be copied at every
  // filling): it is repainted whole when filled again.
  if (bunek > kZapamatovatBunek) {
    bunky_.clear();
    zarovnani_.clear();
    return;
  }
  bunky_.resize(bunek);
  zarovnani_.resize(bunky_.size());
  size_t i = 0;
  for (int r = 0; r < m.Radku(); ++r)
    for (int c = 0; c < m.Sloupcu(); ++c, ++i) {
      bunky_[i] = m.Bunka(c, r);
      zarovnani_[i] = Zarovnani(c, r);
    }
}

void TDLMrizkaView::OznacitZmenene(int radkuPred, const std::vector<int32_t>& kryta) {
  const TDLMrizka& m = model_->Mrizka();
  // A hook may paint from more than the cells: then every cell may have
  // changed; so may any of a grid whose cells were not kept.
  if (!KresbaZBunekPlati() ||
      bunky_.size() != static_cast<size_t>(m.Sloupcu()) * static_cast<size_t>(radkuPred)) {
    viewport()->update();
    Zapamatovat();
    return;
  }
  // Which cells show something else: a merged range is painted from its
  // first cell over the whole range, the cells it covers are not painted.
  // Rows added or taken are painted whole, and the ground under them.
  const int sloupcu = m.Sloupcu(), radku = std::min(m.Radku(), radkuPred);
  std::vector<char> zmena(static_cast<size_t>(sloupcu) * static_cast<size_t>(radku), 0);
  size_t i = 0;
  for (int r = 0; r < radku; ++r)
    for (int c = 0; c < sloupcu; ++c, ++i) {
      const TDLBunka& b = m.Bunka(c, r);
      const Qt::Alignment a = Zarovnani(c, r);
      if (StejnaBunka(bunky_[i], b) && zarovnani_[i] == a) continue;
      zmena[i] = 1;
      bunky_[i] = b;
      zarovnani_[i] = a;
    }
  // Rectangles around them, row bands apart: the cells between are cheaper
  // to paint again than a scattered region is to paint (every drawing
  // clipped to it), but rows that did not change part two bands where they
  // are more than one (the weekends of another person's month).
  QRegion oblast;
  // The cells come first row by row: the rows both fillings have are the map's first.
  for (const TDLSlouceni& s : m.Slouceni())
    if (s.Radek < radku && zmena[static_cast<size_t>(s.Radek * sloupcu + s.Sloupec)])
      oblast += Obdelnik(s.Sloupec, s.Radek, s.Sloupcu, std::min(s.Radku, radku - s.Radek));
  // Each changed row's first and last changed column.
  std::vector<int> prvni(static_cast<size_t>(radku), sloupcu), posledni(prvni.size(), -1);
  for (int r = 0; r < radku; ++r)
    for (int c = 0; c < sloupcu; ++c) {
      const size_t j = static_cast<size_t>(r * sloupcu + c);
      if (!zmena[j] || kryta[j] >= 0) continue;
      prvni[static_cast<size_t>(r)] = std::min(prvni[static_cast<size_t>(r)], c);
      posledni[static_cast<size_t>(r)] = c;
    }
  // Each band spans the columns that changed in its rows: the headings'
  // totals change in other columns than the days, and with one rectangle
  // for all the days' columns under them (their names) were painted again.
  // So the fixed rows are a band of their own.
  int od = -1, po = -1, c0 = sloupcu, c1 = -1;
  const auto pas = [&] {
    if (od >= 0)
      oblast += QRect(QPoint(columnViewportPosition(c0), rowViewportPosition(od)),
                      QPoint(columnViewportPosition(c1) + columnWidth(c1) - 1,
                             rowViewportPosition(po) + rowHeight(po) - 1));
    od = -1;
    c0 = sloupcu;
    c1 = -1;
  };
  for (int r = 0; r < radku; ++r) {
    if (posledni[static_cast<size_t>(r)] < 0) continue;
    if (od >= 0 && (r - po > 2 || (od < m.PevneRadky) != (r < m.PevneRadky))) pas();
    if (od < 0) od = r;
    po = r;
    c0 = std::min(c0, prvni[static_cast<size_t>(r)]);
    c1 = std::max(c1, posledni[static_cast<size_t>(r)]);
  }
  pas();
  if (m.Radku() != radkuPred) {
    const int y = radku > 0 ? rowViewportPosition(radku - 1) + rowHeight(radku - 1) : 0;
    oblast += QRect(0, y, viewport()->width(), viewport()->height() - y);
    Zapamatovat();
  }
  // Each rectangle is painted on its own: many would cost more than one.
  if (oblast.rectCount() > 8) oblast = oblast.boundingRect();
  if (!oblast.isEmpty()) viewport()->update(oblast);
}

void TDLMrizkaView::OznacitBunku(int sloupec, int radek) {
  const QModelIndex index = model_->index(radek, sloupec);
  if (index.isValid()) viewport()->update(visualRect(index));
}

int TDLMrizkaView::VyskaRadku(int radku) const {
  return radku * model_->Mrizka().VyskaRadku + 2 * frameWidth() + 1;
}

int TDLMrizkaView::AktualniSloupec() const {
  return currentIndex().isValid() ? currentIndex().column() : -1;
}

int TDLMrizkaView::AktualniRadek() const {
  return currentIndex().isValid() ? currentIndex().row() : -1;
}

void TDLMrizkaView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_F5 ||
      key == Qt::Key_F8 || key == Qt::Key_Delete ||
      ((event->modifiers() & Qt::ControlModifier) && (key == Qt::Key_S || key == Qt::Key_F))) {
    emit KlavesaGridu(key, event->modifiers());
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void TDLMrizkaView::paintEvent(QPaintEvent* event) {
  {
    // The white ground beyond the last column and under the last row, and
    // under the cells a hook paints on as it finds them.
    QPainter p(viewport());
    const QColor bila = ToQColor(dlBarvaBila);
    for (const QRect& r : event->region()) p.fillRect(r, bila);
  }
  // A hook that may not paint (the timeline outside the day overview) is
  // not asked at every cell.
  delegate_->BezHaku = HakKresli && !HakKresli();
  delegate_->Aktualni = currentIndex();
  QTableView::paintEvent(event);
  delegate_->BezHaku = false;
  delegate_->Aktualni.reset();
}

QRect TDLMrizkaView::Obdelnik(int sloupec, int radek, int sloupcu, int radku) const {
  int w = 0, h = 0;
  for (int c = sloupec; c < sloupec + sloupcu; ++c) w += columnWidth(c);
  for (int r = radek; r < radek + radku; ++r) h += rowHeight(r);
  return QRect(columnViewportPosition(sloupec), rowViewportPosition(radek), w, h);
}

void TDLMrizkaView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  emit SirkaZmenena();
}

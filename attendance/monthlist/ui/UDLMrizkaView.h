#pragma once
// A month-list grid on screen: a QTableView over the cells of a TDLMrizka,
// read where they stand. The model hands out texts, codes, colours, bold,
// images, check boxes, comments and hints; the delegate paints them, with
// the fixed rows and columns in the button face and a red corner on a cell
// with a comment. A view may take over the painting of single cells (the
// day overview's timeline). The grid's own headers stay hidden: the header
// rows are the grid's fixed rows, as the month list lays them out.

#include "UDLMalirBunek.h"
#include "UDLMrizka.h"

#include <QAbstractTableModel>
#include <QRect>
#include <QStyledItemDelegate>
#include <QTableView>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QColor;
class QPainter;

class TDLMrizkaModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TDLMrizkaModel(const TDLMrizka& mrizka, QObject* parent = nullptr);

  // The grid was filled again, in another shape.
  void Obnovit();
  // The grid was filled again in its shape but for the rows: they are added
  // at its end or taken from there.
  void ZmenitRadky();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const TDLMrizka& Mrizka() const { return mrizka_; }
  // The hint over a cell (Windows-1250); a cell with a comment shows its comment.
  std::function<std::string(int sloupec, int radek)> Hint;
  // Alignment per cell; centred when not set.
  std::function<Qt::Alignment(int sloupec, int radek)> Zarovnani;

  static constexpr int KodRole = Qt::UserRole + 1;
  static constexpr int KomentarRole = Qt::UserRole + 2;
  static constexpr int PevnaRole = Qt::UserRole + 3;

 private:
  const TDLMrizka& mrizka_;
  // The size the views were last told of: the grid itself may already be
  // another while they are.
  int sloupcu_ = 0;
  int radku_ = 0;
};

// Hands each cell of Qt's table painting to the cell painter
// (TDLMalirBunek), unless the Kreslit hook paints it.
class TDLMrizkaDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // Paints a cell itself, lines and all; false leaves it to the delegate.
  std::function<bool(QPainter*, const QStyleOptionViewItem&, const QModelIndex&)> Kreslit;
  // Set by the view while Kreslit may paint no cell: it is not asked.
  bool BezHaku = false;
  // While the view paints: its current cell, the one shown in the
  // selection's colours. Painted alone, a cell is selected by its state.
  std::optional<QModelIndex> Aktualni;
  // The width of the cell's text in the font, as the painter lays it out.
  int SirkaTextu(const TDLMrizka& mrizka, int sloupec, int radek, const QFont& font) const;

 private:
  mutable TDLMalirBunek malir_;
};

class TDLMrizkaView : public QTableView {
  Q_OBJECT
 public:
  explicit TDLMrizkaView(const TDLMrizka& mrizka, QWidget* parent = nullptr);

  TDLMrizkaModel* Model() const { return model_; }
  TDLMrizkaDelegate* Delegate() const { return delegate_; }
  // Takes the grid's new content: size, widths, spans.
  void Zobrazit();
  // Height of that many rows (with the frame).
  int VyskaRadku(int radku) const;
  int AktualniSloupec() const;
  int AktualniRadek() const;
  void doItemsLayout() override;
  // Whether the scroll bars were last fitted to the columns and rows as
  // they are now.
  bool GeometrieSedi() const;
  // With a Kreslit hook on the delegate: true while the hook paints from
  // the cells alone, so that a change repaints only the cells that changed.
  // Unset, the whole grid is repainted at every change.
  std::function<bool()> KresbaZBunek;
  // With a Kreslit hook: whether it may paint any cell now (unset: it may).
  // While it may not, the cells are painted as without it.
  std::function<bool()> HakKresli;
  // A column widened by a wider text keeps that width at the next fillings
  // while the grid keeps its shape, instead of taking the narrower one back.
  bool DrzetSirky = false;

 signals:
  void BunkaVybrana(int sloupec, int radek);
  void BunkaOtevrit(int sloupec, int radek);
  void KlavesaGridu(int key, Qt::KeyboardModifiers modifiers);
  void SirkaZmenena();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void updateGeometries() override;

 private:
  // Where sloupcu columns and radku rows from (sloupec, radek) stand in the viewport.
  QRect Obdelnik(int sloupec, int radek, int sloupcu, int radku) const;
  Qt::Alignment Zarovnani(int sloupec, int radek) const;
  // The cells as they were shown, to tell what a filling changed.
  void Zapamatovat();
  // Marks for painting the cells that changed since they were shown, when
  // they had that many rows; kryta is the grid's cover map (TDLMrizka::Kryti).
  // Another person's month changes its working days, not its weekends and
  // headings: the whole grid repainted at every person switch took 2-3 ms
  // more of the frame.
  void OznacitZmenene(int radkuPred, const std::vector<int32_t>& kryta);
  // Whether a cell's paint depends on the cell alone.
  bool KresbaZBunekPlati() const;
  // The cell shows something else (the current cell's mark).
  void OznacitBunku(int sloupec, int radek);
  TDLMrizkaModel* model_;
  TDLMrizkaDelegate* delegate_;
  // The columns' and rows' lengths when the scroll bars were last fitted.
  QSize delkyGeometrie_{-1, -1};
  // The shape the view last took: rows, columns and merges.
  int sloupcu_ = -1;
  int radku_ = -1;
  int pevneSloupce_ = -1;
  int pevneRadky_ = -1;
  std::vector<TDLSlouceni> slouceni_;
  // The cells shown, with their alignments, row by row.
  std::vector<TDLBunka> bunky_;
  std::vector<Qt::Alignment> zarovnani_;
  // While rows added or taken are laid out: the cells to paint are marked
  // by what changed, not the whole grid.
  bool jenRadky_ = false;
};

// The colour of the grid lines.
const QColor& DLBarvaMrizky();

#pragma once
// A month-list grid on screen: a QTableView over the cells of a TDLMrizka,
// read where they stand. The model hands out texts, codes, colours, bold,
// images, check boxes, comments and hints; the delegate paints them, with
// the fixed rows and columns in the button face and a red corner on a cell
// with a comment. A view may take over the painting of single cells (the
// day overview's timeline). The grid's own headers stay hidden: the header
// rows are the grid's fixed rows, as the month list lays them out.

#include "UDLMrizka.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class QColor;
class QPainter;

class TDLMrizkaModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TDLMrizkaModel(const TDLMrizka& mrizka, QObject* parent = nullptr);

  // The grid was filled again.
  void Obnovit();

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
};

class TDLMrizkaDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // Paints the cell; false when Kreslit painted it, lines and all.
  bool KreslitBunku(QPainter* painter, const QStyleOptionViewItem& option,
                    const QModelIndex& index) const;
  // Paints a cell itself; false leaves it to the delegate.
  std::function<bool(QPainter*, const QStyleOptionViewItem&, const QModelIndex&)> Kreslit;
  // While the view paints the cells in one go: the view draws the grid
  // lines itself, joined into long ones, and a white cell is not filled on
  // the white ground the view laid.
  bool VcelkuMrizky = false;
  // Texts are copied from their pictures; false draws their glyphs every
  // time (the pictures must give the same pixels).
  bool KresbyTextu = true;

 private:
  // The cells' texts laid out once in the view's font: a month's grid shows
  // the same few hundred texts at every repaint.
  struct TText {
    QStaticText Text;
    int Sirka = 0;
    int Vyska = 0;
    // Where the glyphs may ink, from the text's top-left corner, with a
    // pixel to spare for their smoothed edges.
    QRect Inkoust;
    // The text drawn on its background, by colours of text and background.
    struct TKresba {
      QRgb Pismo;
      QRgb Pozadi;
      QImage Obraz;
    };
    std::vector<TKresba> Kresby;
  };
  const TText& Text(const std::string& ansi, bool tucne, const QFont& font) const;
  // Copies the text's picture into the painter where the text would be
  // drawn; false when it cannot (a scaled painter, a text not within the rectangle).
  bool KreslitKresbu(QPainter& painter, const TText& text, bool tucne, int x, int y,
                     const QRect& obdelnik, const QColor& pismo, const QColor& pozadi) const;
  mutable QFont font_;
  mutable QFont tucny_;
  mutable bool pripraveno_ = false;
  mutable std::unordered_map<std::string, TText> texty_;
  mutable size_t kreseb_ = 0;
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

 signals:
  void BunkaVybrana(int sloupec, int radek);
  void BunkaOtevrit(int sloupec, int radek);
  void KlavesaGridu(int key, Qt::KeyboardModifiers modifiers);
  void SirkaZmenena();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  TDLMrizkaModel* model_;
  TDLMrizkaDelegate* delegate_;
  std::unordered_map<std::string, int> sirkyTextu_;
};

// The colour of the grid lines.
const QColor& DLBarvaMrizky();

// The grid's cells drawn with the painter into the rectangle, columns
// scaled to fill its width (the printed month list and the printed grid).
void KreslitMrizku(QPainter& painter, const TDLMrizka& mrizka, const QRectF& obdelnik,
                   const std::function<Qt::Alignment(int, int)>& zarovnani);

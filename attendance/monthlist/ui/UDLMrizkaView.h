#pragma once
// A month-list grid on screen: a QTableView over the cells of a TDLMrizka,
// read where they stand. The model hands out texts, codes, colours, bold,
// images, check boxes, comments and hints; the delegate paints them, with
// the fixed rows and columns in the button face and a red corner on a cell
// with a comment. A view may take over the painting of single cells (the
// day overview's timeline). The grid's own headers stay hidden: the header
// rows are the grid's fixed rows, as the month list lays them out.

#include "UDLMrizka.h"
#include "UDLRadekBezTvarovani.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QRect>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTableView>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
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
  // Set by the view while it paints in one go with Kreslit idle.
  bool BezHaku = false;
  // While the view paints the cells in one go: the view draws the grid
  // lines itself, and a cell on the ground (NaPodkladu) is not filled on
  // the white ground the view laid.
  bool VcelkuMrizky = false;
  // Whether the cell shows the white ground the view lays, unfilled.
  bool NaPodkladu(const TDLMrizka& mrizka, int sloupec, int radek) const;
  // Called by the view before it paints the cells in one go: what holds for
  // the whole paint is asked once, not at every cell.
  void ZacitMalbu(const QPainter& painter) const;
  // Texts are copied from their pictures; false draws their glyphs every
  // time (the pictures must give the same pixels).
  bool KresbyTextu = true;
  // Looks the grid's texts up in the font once, when the grid is filled:
  // the paint then takes each cell's text where it was left instead of
  // searching for it (a string key and a hash a cell at every paint).
  // Minule: the cells as they were at the last filling, row by row in the
  // same columns (or nullptr): a cell whose text stayed keeps its entry.
  void PripravitBunky(const TDLMrizka& mrizka, const QFont& font,
                      const std::vector<TDLBunka>* minule = nullptr);
  // The width of a cell's text in that font, 0 for an empty cell.
  int SirkaTextu(int sloupec, int radek) const;
  // Has the processor fetch ahead what painting the row's cells will read
  // of their texts: their entries (krok 0), their pictures' records (1),
  // the pictures themselves (2). The view asks for rows ahead of the one it
  // paints, each a step further on: after a month's evaluation none of it
  // is in the cache, and a paint waiting for each in turn waited most of
  // its time. Kreslene: which of the columns will be painted (null: all).
  void NacistDopredu(int radek, int sloupecOd, int sloupecDo, int krok,
                     const char* kreslene = nullptr) const;
  // While the view paints in one go onto a plain picture of 32-bit pixels
  // that the painter only shifts: where those pixels are, so that a text's
  // picture is copied into them without the painter, within Meze (in the
  // painter's coordinates).
  struct TPrimyCil {
    uchar* Body = nullptr;
    qsizetype Delka = 0;
    QPoint Posun;
    QRect Meze;
    // The pixel at (x, y) in the painter's coordinates.
    uchar* Bod(int x, int y) const {
      return Body + static_cast<qsizetype>(y + Posun.y()) * Delka +
             static_cast<qsizetype>(x + Posun.x()) * 4;
    }
    // An opaque colour, as the painter fills it, within Meze.
    void Vyplnit(const QRect& r, QRgb barva) const;
  };
  const TPrimyCil* PrimyCil = nullptr;
  // What painting a cell in one go onto PrimyCil left in it, when that is
  // its background with its text's picture on it and nothing else (Prosta):
  // the view keeps it for each cell, to paint a changed cell over it.
  struct TKresbaBunky {
    bool Prosta = false;
    QRgb Pozadi = 0;
    // Where the text's picture lies, in the painter's coordinates; empty
    // without a text.
    QRect Text;
  };
  // Set by KreslitBunku and Prekreslit for the cell they painted.
  mutable TKresbaBunky Nakresleno;
  // Paints the cell over what it showed (minule), in one go onto
  // PrimyCil: the new text's picture is copied and what the old one covered
  // besides is filled with the background, the rest of the cell left as it
  // is. False, with nothing painted, unless both are plain cells
  // (TKresbaBunky) on the same background and the cell is not selected.
  bool Prekreslit(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                  const TKresbaBunky& minule) const;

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
      // Its pixels and their rows, for fetching them ahead of the paint
      // without reading the picture's own record, which is what misses.
      const uchar* Body = nullptr;
      int Radku = 0;
      qsizetype Delka = 0;
      int Sirka = 0;
    };
    std::vector<TKresba> Kresby;
    // The picture drawn last: the one fetched ahead of the next paint.
    uint32_t PosledniKresba = 0;
    // Text and Inkoust are laid out at the first paint: a grid's widths
    // need only the width.
    bool Rozvrzen = false;
    // A time or a number is laid out and drawn from its characters' glyphs
    // (TSoucty); its Text is prepared only when it is drawn as glyphs.
    bool Glyfy = false;
    bool Pripraven = false;
    // Any other text whose characters are each their own glyph, kerned by
    // pairs (a new person's name): its glyphs and their places from its
    // start, as TRadekBezTvarovani lays it out; empty where it is shaped.
    QList<quint32> GlyfyRadku;
    QList<QPointF> BodyRadku;
  };
  // A text by its key (the text, a mark for bold): measured, not laid out.
  using TPolozka = std::pair<const std::string, TText>;
  // An entry with its width, which a time's gives without reading the entry.
  struct TPolozkaSirka {
    TPolozka* Polozka = nullptr;
    int Sirka = 0;
  };
  // The texts of one font, shared by every delegate painting in it: the day
  // panel's grids show the times, names and kinds the month's grid has just
  // laid out and drawn.
  struct TTexty {
    QFont Font;
    QFont Tucny;
    std::unordered_map<std::string, TText> Texty;
    size_t Kreseb = 0;
    // The advances (1/64 px) of the characters of times and numbers, in the
    // plain and the bold font, for measuring such a text by adding them up:
    // valid while no two of them kern or join.
    struct TSoucty {
      bool Zjisteno = false;
      bool Plati = false;
      std::array<int, 12> Posun{};
      // Their glyphs (valid with Plati when Glyfy), their boxes from the
      // baseline, the font's ascent and line height: such a text is laid out
      // and its picture drawn without shaping it, which is most of what a
      // new text costs (a person's month brings dozens of new times).
      bool Glyfy = false;
      QRawFont Pismo;
      std::array<quint32, 12> Glyf{};
      std::array<QRectF, 12> Obrys{};
      qreal Ascent = 0;
      int Vyska = 0;
    };
    TSoucty Soucty[2];
    // The other texts' layouts without shaping, plain and bold.
    std::unique_ptr<TRadekBezTvarovani> Radky[2];
    // Times ("h:mm", to 99:59 either way), plain and bold, by their value
    // in minutes: most of a month's texts, found without hashing and
    // searching a table that the evaluation has pushed out of the cache.
    std::vector<TPolozkaSirka> Casy[2];
    // One picture drawn on, where new pictures are drawn and copied from:
    // a painter begun on each picture of its own would cost more than the
    // drawing. The painter is declared after its image, so it ends first.
    QImage Nakres;
    std::unique_ptr<QPainter> Malir;
    QPainter::RenderHints VychoziNapovedy;
    // Changes at every clearing, unique among all the texts' sets: an entry
    // kept from another set or from before a clearing is gone.
    uint64_t Generace = 0;
  };
  static std::shared_ptr<TTexty> SdileneTexty(const QFont& font);
  // The width of the text as QFontMetrics::horizontalAdvance gives it.
  static int Sirka(TTexty& sada, const std::string& ansi, bool tucne);
  // A new text's width, and its glyphs where it is laid out without shaping.
  static TText NovyText(TTexty& sada, const std::string& ansi, bool tucne);
  // The sums of the text's characters when they hold for it, else null.
  static const TTexty::TSoucty* Soucty(TTexty& sada, const std::string& ansi, bool tucne);
  // The text prepared for drawing its glyphs.
  const QStaticText& Staticky(const TText& text, const std::string& ansi, bool tucne) const;
  TPolozka& Polozka(const std::string& ansi, bool tucne, const QFont& font) const {
    return *PolozkaSirka(ansi, tucne, font).Polozka;
  }
  TPolozkaSirka PolozkaSirka(const std::string& ansi, bool tucne, const QFont& font) const;
  // The cell's text laid out for painting.
  const TText& Text(const TDLMrizka& m, const TDLBunka& b, int sloupec, int radek,
                    const QFont& font) const;
  // Copies the text's picture into the painter where the text would be
  // drawn; false when it cannot (a scaled painter, a text not within the rectangle).
  bool KreslitKresbu(QPainter& painter, const TText& text, const std::string& ansi, bool tucne,
                     int x, int y, const QRect& obdelnik, QRgb pismo, QRgb pozadi) const;
  // Where the cell's text t is drawn within the room left for it.
  static QPoint MistoTextu(const TDLMrizkaModel& model, int sloupec, int radek, const QRect& misto,
                           const TText& t);
  // Copies the picture with its top-left corner at kam.
  void Kopirovat(QPainter& painter, const QPoint& kam, const TText::TKresba& kresba) const;
  mutable std::shared_ptr<TTexty> texty_;
  // While the view paints in one go: whether the painter's device has one
  // pixel a point, and which font the painter was last given here (0 the
  // plain, 1 the bold, -1 not known), as the painter held it then.
  mutable bool jednotkovyPomer_ = false;
  mutable int pismoMalire_ = -1;
  mutable QFont fontMalire_;
  // Each cell's entry, row by row, from the last filling, valid while the
  // texts' generation is generaceBunek_.
  std::vector<TPolozkaSirka> bunky_, minuleBunky_;
  int sloupcuBunek_ = 0;
  uint64_t generaceBunek_ = 0;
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
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void updateGeometries() override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  // Opt: the view's item options, asked for once a paint.
  void Kreslit(QPainter& p, const QRect& oblast, QStyleOptionViewItem& opt);
  // Where sloupcu columns and radku rows from (sloupec, radek) stand in the viewport.
  QRect Obdelnik(int sloupec, int radek, int sloupcu, int radku) const;
  Qt::Alignment Zarovnani(int sloupec, int radek) const;
  // The cells as they were shown, to tell what a filling changed.
  void Zapamatovat();
  // Marks for painting the cells that changed since they were shown, when
  // they had that many rows; kryta is the grid's cover map (TDLMrizka::Kryti).
  void OznacitZmenene(int radkuPred, const std::vector<int32_t>& kryta);
  // Whether a cell's paint depends on the cell alone.
  bool KresbaZBunekPlati() const;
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
  // Where and onto what the cells were last painted: the picture's identity
  // (-1 for any other device), the viewport's place on it and its size, the
  // scrolled offsets and the columns' and rows' lengths. A resize or a
  // scroll since then shows here.
  struct TStopa {
    qint64 Obraz = -1;
    QPoint Misto;
    QSize Velikost;
    QPoint Posun;
    qint64 Sloupce = 0;
    int Radky = 0;
    bool operator==(const TStopa&) const = default;
  };
  TStopa Stopa(const QPainter& p) const;
  // Which cells to paint within the paint's region, row by row (null: all).
  const std::vector<char>* kreslitJen_ = nullptr;
  // The cells that changed since the last paint, and the region asked to
  // be painted for them. A paint of just that region, onto the picture the
  // last paint left, in the same place and geometry, paints only those
  // cells: the others still show there what they show now. Anything else
  // that may change what a cell shows drops them (jenZmenene_ false).
  std::vector<char> zmenene_;
  QRegion oblastZmen_;
  bool jenZmenene_ = false;
  TStopa stopa_;
  // What each cell shows where the last paints left it, row by row, while
  // painted onto the same picture in the same geometry and shape: a changed
  // plain cell is painted over it, its old text covered alone, not the
  // whole cell.
  std::vector<TDLMrizkaDelegate::TKresbaBunky> nakresleno_;
  // The view's frame, drawn by the style once into a picture and painted
  // from it since: the style strokes it as a path, which cost a small grid
  // more than its changed cells whenever the day's lists moved or grew.
  // What the style's frame follows:
  struct TRamecek {
    QSize Velikost;
    QStyle::State Stav;
    int Tvar = 0;
    int Sirka = 0;
    int Cara = 0;
    int StredniCara = 0;
    Qt::LayoutDirection Smer = Qt::LeftToRight;
    qint64 Paleta = 0;
    const QStyle* Styl = nullptr;
    bool operator==(const TRamecek&) const = default;
  };
  struct TObrazRamecku {
    TRamecek Klic;
    // The frame's pixels as rectangles of one colour each; valid when the
    // style drew opaque pixels within the frame's width alone, which these
    // fills then paint as the style would.
    std::vector<std::pair<QRect, QRgb>> Vyplne;
    bool Plati = false;
  };
  // By size too: the day's lists take a few heights, one after another.
  std::vector<TObrazRamecku> ramecky_;
  // Paints the frame from what the style drew; false where the style paints it.
  bool KreslitRamecek(const QRegion& oblast);
  // The cell shows something else (the current cell's mark).
  void OznacitBunku(int sloupec, int radek);
  // Zmenene_, one a cell of the grid as it is now.
  std::vector<char>& ZmeneneBunky();
};

// The colour of the grid lines.
const QColor& DLBarvaMrizky();

// The grid's cells drawn with the painter into the rectangle, columns
// scaled to fill its width (the printed month list and the printed grid).
void KreslitMrizku(QPainter& painter, const TDLMrizka& mrizka, const QRectF& obdelnik,
                   const std::function<Qt::Alignment(int, int)>& zarovnani);

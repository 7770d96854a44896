/*
 * Paints one cell at a time in layers: background, grid lines, image, check box, text and comment
 * corner. Painting and measuring both take their texts from the same set, which holds each text
 * laid out for one font. The sets are found through a static list of weak pointers, and each
 * painter holds its current one, so a set lives as long as some painter uses it. The shared state
 * has no lock.
 */
#include "UDLMalirBunek.h"

#include "UImages.h"
#include "rvQtText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <vector>

namespace {

// The fixed rows and columns, as the grid's sort header shows them.
const QColor kPevna(0xF0, 0xF0, 0xF0);
const QColor kMrizka(0xC8, 0xC8, 0xC8);

void KreslitKomentar(QPainter& p, const QRect& r) {
  QPainterPath roh;
  roh.moveTo(r.right() - 5, r.top());
  roh.lineTo(r.right(), r.top());
  roh.lineTo(r.right(), r.top() + 5);
  roh.closeSubpath();
  p.fillPath(roh, QColor(Qt::red));
}

void KreslitCheckBox(QPainter& p, const QRect& r, bool zaskrtnuto) {
  // Filled, not stroked: a box a passage in the detail grid.
  const QRect box(r.center().x() - 6, r.center().y() - 6, 13, 13);
  const QColor ram(0x40, 0x40, 0x40);
  // A dark 13 x 13 square under a white 11 x 11 one leaves a frame one pixel wide.
  p.fillRect(box, ram);
  p.fillRect(box.adjusted(1, 1, -1, -1), Qt::white);
  if (zaskrtnuto) {
    p.save();
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(box.left() + 2, box.center().y(), box.center().x() - 1, box.bottom() - 2);
    p.drawLine(box.center().x() - 1, box.bottom() - 2, box.right() - 2, box.top() + 2);
    p.restore();
  }
}

// A font handed on from the same one is the same without comparing its description.
bool StejnyFont(const QFont& a, const QFont& b) { return a.isCopyOf(b) || a == b; }

// The most texts a font's set keeps: an overview of many persons brings
// new ones without end.
constexpr size_t kNejviceTextu = 20000;

}  // namespace

const QColor& TDLMalirBunek::BarvaMrizky() { return kMrizka; }

const QPixmap& TDLMalirBunek::Obrazek(int index) {
  // Built at the first call and not changed after it, so the returned references stay valid; an
  // index outside the list gives a null pixmap.
  static std::vector<QPixmap> ikony = BuildIconList(16);
  static const QPixmap prazdny;
  return index >= 0 && index < static_cast<int>(ikony.size()) ? ikony[index] : prazdny;
}

QColor TDLMalirBunek::Pozadi(const TDLMrizka& m, int sloupec, int radek) {
  const TColor pozadi = m.Bunka(sloupec, radek).Pozadi;
  if (pozadi == dlBarvaBila && Pevna(m, sloupec, radek)) return kPevna;
  return ToQColor(pozadi);
}

std::shared_ptr<TDLMalirBunek::TTexty> TDLMalirBunek::SdileneTexty(const QFont& font) {
  // Painting happens on the GUI thread only.
  static std::vector<std::weak_ptr<TTexty>> sady;
  // Dropping the expired sets first is what lets the loop below use lock() without a null check.
  std::erase_if(sady, [](const std::weak_ptr<TTexty>& s) { return s.expired(); });
  for (const std::weak_ptr<TTexty>& s : sady) {
    std::shared_ptr<TTexty> texty = s.lock();
    if (StejnyFont(font, texty->Font)) return texty;
  }
  auto texty = std::make_shared<TTexty>();
  texty->Font = font;
  texty->Tucny = font;
  texty->Tucny.setBold(true);
  texty->Vyska[0] = QFontMetrics(texty->Font).height();
  texty->Vyska[1] = QFontMetrics(texty->Tucny).height();
  sady.push_back(texty);
  return texty;
}

// The reference holds only until the next call that may empty the set or change to another font's;
// use it at once and don't store it.
const TDLMalirBunek::TText& TDLMalirBunek::Text(const std::string& ansi, bool tucne,
                                                const QFont& font) {
  if (!texty_ || !StejnyFont(font, texty_->Font)) texty_ = SdileneTexty(font);
  TTexty& sada = *texty_;
  // The mark keeps both forms of a text apart: "8:00" and "8:00" with \x01 appended are two
  // entries, each with its own width and layout.
  std::string klic = tucne ? ansi + '\x01' : ansi;
  auto it = sada.Texty.find(klic);
  if (it != sada.Texty.end()) return it->second;
  // Emptied before the new text goes in, so the entry returned survives. Other painters sharing
  // the set lose their texts as well and lay them out again when needed.
  if (sada.Texty.size() >= kNejviceTextu) sada.Texty.clear();
  const QFont& f = tucne ? sada.Tucny : sada.Font;
  const QString text = AnsiToQString(ansi);
  TText t;
  t.Sirka = QFontMetrics(f).horizontalAdvance(text);
  t.Text = QStaticText(text);
  t.Text.setTextFormat(Qt::PlainText);
  // Laid out now with the font it will be drawn in, so that the first paint doesn't have to do it.
  t.Text.prepare(QTransform(), f);
  return sada.Texty.emplace(std::move(klic), std::move(t)).first->second;
}

int TDLMalirBunek::Sirka(const std::string& text, bool tucne, const QFont& font) {
  return text.empty() ? 0 : Text(text, tucne, font).Sirka;
}

void TDLMalirBunek::Kreslit(QPainter& painter, const TBunka& bunka, const QPalette& paleta,
                            const QFont& font) {
  const TDLMrizka& m = bunka.Mrizka;
  const int c = bunka.Sloupec, radek = bunka.Radek;
  const TDLBunka& b = m.Bunka(c, radek);
  const QRect r = bunka.Obdelnik;
  // A fixed cell never shows the selection.
  const bool vybrana = bunka.Vybrana && !Pevna(m, c, radek);
  painter.fillRect(r, vybrana ? paleta.highlight().color() : Pozadi(m, c, radek));
  painter.save();
  painter.setPen(kMrizka);
  // Only the right and bottom lines are drawn; the left and top ones come from the neighbouring
  // cells.
  painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
  painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  // The room the text is placed in.
  QRect misto = r.adjusted(3, 0, -3, -1);
  if (b.Obrazek >= 0) {
    const QPixmap& pm = Obrazek(b.Obrazek);
    // An image alone is centred. Beside a text it stands 2 pixels from the left, and the text's
    // room starts at its width plus 4: 20 for a 16-pixel icon.
    const int x = b.Text.empty() ? r.center().x() - pm.width() / 2 + 1 : r.left() + 2;
    painter.drawPixmap(x, r.center().y() - pm.height() / 2 + 1, pm);
    if (!b.Text.empty()) misto.setLeft(r.left() + pm.width() + 4);
  }
  if (b.CheckBox) KreslitCheckBox(painter, r, b.Zaskrtnuto);
  if (!b.Text.empty()) {
    // Must come before texty_ is read below: this call picks the set for the font, and a new
    // painter has none until then.
    const TText& t = Text(b.Text, b.Tucne, font);
    const int vyska = texty_->Vyska[b.Tucne ? 1 : 0];
    // Centred unless an alignment bit says otherwise: a text of 40 in a room of 60 starts 10 in,
    // one of 80 starts 10 before the room and loses both ends to the clip.
    int x = misto.left() + (misto.width() - t.Sirka) / 2;
    if (bunka.Zarovnani & Qt::AlignLeft) x = misto.left();
    if (bunka.Zarovnani & Qt::AlignRight) x = misto.right() - t.Sirka;
    const int y = misto.top() + (misto.height() - vyska) / 2;
    painter.setPen(vybrana ? paleta.highlightedText().color() : ToQColor(b.Pismo));
    // The same font the text was prepared with; with another one Qt would lay it out again.
    painter.setFont(b.Tucne ? texty_->Tucny : texty_->Font);
    // A text wider than its room is clipped to the room.
    if (t.Sirka > misto.width()) painter.setClipRect(misto, Qt::IntersectClip);
    painter.drawStaticText(x, y, t.Text);
  }
  painter.restore();
  // Drawn after restore, since the clip for a wide text ends 3 pixels short of the cell's edge and
  // would cut the corner.
  if (!b.Komentar.empty()) KreslitKomentar(painter, r);
}

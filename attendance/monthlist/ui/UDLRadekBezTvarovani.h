#pragma once
// A line of text laid out and drawn from its glyphs and the kerning of each
// two neighbouring characters, without shaping it each time.

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QList>
#include <QPainter>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QTextLayout>

#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

// A run of the font's glyphs at their places, for QPainter::drawGlyphRun.
inline QGlyphRun BehGlyfu(const QRawFont& pismo, const QList<quint32>& glyfy,
                          const QList<QPointF>& body) {
  QGlyphRun beh;
  beh.setRawFont(pismo);
  beh.setGlyphIndexes(glyfy);
  beh.setPositions(body);
  return beh;
}

// A line of text in a font laid out from its characters' glyphs, their
// advances and the kerning of each two neighbours, without shaping it: where
// each two neighbouring characters shape as their two glyphs (nothing joined
// or replaced) and only the first one's advance differs, that is what shaping
// the whole line gives. Shaping a new text costs more than drawing it, and
// after an evaluation the shaper's tables are out of the processor's cache;
// each pair is shaped once, when it first comes.
class TRadekBezTvarovani {
 public:
  explicit TRadekBezTvarovani(const QFont& font)
      : font_(font),
        pismo_(QRawFont::fromFont(font)),
        ascent_(QFontMetricsF(font).ascent()),
        descent_(QFontMetricsF(font).descent()) {}
  bool Pro(const QFont& font) const { return font_ == font; }
  // From a line's top to its glyphs' base line.
  qreal Ascent() const { return ascent_; }
  // The glyphs and their positions from the line's start, the line's advance
  // and what its last glyph reaches beyond it, in 1/64 px; false where the
  // text needs shaping.
  bool Rozlozit(const QString& text, QList<quint32>& glyfy, QList<QPointF>& body, int& sirka,
                int& presah) {
    if (!pismo_.isValid() || text.isEmpty()) return false;
    glyfy.clear();
    body.clear();
    // A text bringing pairs not met yet teaches them all from one shaping.
    // Numbers would bring their digits' pairs a few at a time: the first
    // one teaches them all, from a line holding each pair of digits.
    const auto cislice = [](QChar z) { return z >= u'0' && z <= u'9'; };
    for (qsizetype i = 1; i < text.size(); ++i) {
      if (pary_.contains(Klic(text[i - 1], text[i]))) continue;
      if (!cislice_ && cislice(text[i - 1]) && cislice(text[i])) {
        cislice_ = true;
        Naucit(QStringLiteral("0010203040506070809112131415161718192232425262728293343536373839"
                              "4454647484955657585966768697787988990"));
        if (pary_.contains(Klic(text[i - 1], text[i]))) continue;
      }
      if (!Naucit(text)) return false;
      break;
    }
    int x = 0;
    const TZnak* pred = nullptr;
    QChar predZnak;
    for (const QChar z : text) {
      const TZnak* znak = Znak(z);
      if (znak == nullptr) return false;
      if (pred != nullptr) {
        const std::optional<int> krok = Krok(predZnak, *pred, z, *znak);
        if (!krok) return false;
        x += *krok;
      }
      glyfy.append(znak->Glyf);
      body.append(QPointF(x / 64.0, 0));
      pred = znak;
      predZnak = z;
    }
    sirka = x + pred->Posun;
    presah = pred->Presah;
    return true;
  }
  const QRawFont& Pismo() const { return pismo_; }

  // Draws a line of text in one colour as QPainter::drawText draws it in a
  // rectangle left aligned and centred in height: its top where the text
  // engine puts it (in 1/64 px, cut towards zero), clipped only when it does
  // not fit. False for another alignment or a text that needs shaping.
  bool KreslitVlevo(QPainter& p, const QRect& r, Qt::Alignment zarovnani, const QString& text,
                    const QColor& barva) {
    // Its characters are of scripts written left to right: so is the line
    // where the painter takes the direction from the text.
    if ((zarovnani & ~Qt::AlignAbsolute) != (Qt::AlignLeft | Qt::AlignVCenter) ||
        p.layoutDirection() == Qt::RightToLeft)
      return false;
    QList<quint32> glyfy;
    QList<QPointF> body;
    int sirka = 0, presah = 0;
    if (!Rozlozit(text, glyfy, body, sirka, presah)) return false;
    const qreal vyska = ascent_ + descent_;
    const qreal shora = (r.height() - vyska) / 2;
    const qreal y = static_cast<int>((r.y() + shora) * 64) / 64.0 + ascent_;
    for (QPointF& bod : body) bod += QPointF(r.x(), y);
    const bool orezat = !QRectF(r).contains(QRectF(r.x(), r.y() + shora, (sirka + presah) / 64.0, vyska));
    const QPen pero = p.pen();
    if (orezat) {
      p.save();
      p.setClipRect(r, Qt::IntersectClip);
    }
    p.setPen(barva);
    p.drawGlyphRun(QPointF(), BehGlyfu(pismo_, glyfy, body));
    if (orezat)
      p.restore();
    else
      p.setPen(pero);
    return true;
  }

 private:
  struct TZnak {
    bool Plati = false;
    quint32 Glyf = 0;
    int Posun = 0;
    // What the glyph reaches beyond its advance: a line ending with it is that much wider.
    int Presah = 0;
  };
  // Letters, digits, punctuation, symbols and the plain space of the scripts
  // written left to right without joining, each its own glyph in the font itself.
  const TZnak* Znak(QChar z) {
    auto it = znaky_.find(z.unicode());
    if (it == znaky_.end()) {
      TZnak znak;
      const QChar::Category druh = z.category();
      const bool druhPlati =
          z == u' ' || (druh >= QChar::Letter_Uppercase && druh <= QChar::Letter_Other) ||
          (druh >= QChar::Number_DecimalDigit && druh <= QChar::Number_Other) ||
          (druh >= QChar::Punctuation_Connector && druh <= QChar::Symbol_Other);
      if (druhPlati && !z.isSurrogate() && !z.hasMirrored() &&
          (z.script() == QChar::Script_Latin || z.script() == QChar::Script_Common) &&
          z.direction() != QChar::DirR && z.direction() != QChar::DirAL) {
        const QList<quint32> glyf = pismo_.glyphIndexesForString(QString(z));
        if (glyf.size() == 1 && glyf[0] != 0) {
          const QList<QPointF> posun = pismo_.advancesForGlyphIndexes(glyf);
          const int tvarovany =
              static_cast<int>(std::lround(QFontMetricsF(font_).horizontalAdvance(QString(z)) * 64));
          const int radek = Sirka(QString(z));
          znak = {posun.size() == 1 && std::lround(posun[0].x() * 64) == tvarovany && radek >= tvarovany,
                  glyf[0], tvarovany, radek - tvarovany};
        }
      }
      it = znaky_.emplace(z.unicode(), znak).first;
    }
    return it->second.Plati ? &it->second : nullptr;
  }
  void Omezit() {
    if (pary_.size() <= kNejvicePar) return;
    pary_.clear();
    cislice_ = false;
  }

  static uint32_t Klic(QChar a, QChar b) { return (uint32_t(a.unicode()) << 16) | b.unicode(); }

  // The pairs of a text shaped whole where each character shaped as its own
  // glyph: each pair's step is what shaping gives it there. A pair that
  // steps otherwise than where it was met before depends on more than its
  // neighbour: false, the text is shaped. Where the line is not glyph for
  // character, its pairs are left to be shaped each on its own.
  bool Naucit(const QString& text) {
    std::vector<const TZnak*> znaky;
    znaky.reserve(static_cast<size_t>(text.size()));
    for (const QChar z : text) {
      const TZnak* znak = Znak(z);
      if (znak == nullptr) return false;
      znaky.push_back(znak);
    }
    QTextLayout rozvrzeni(text, font_);
    rozvrzeni.beginLayout();
    rozvrzeni.createLine();
    rozvrzeni.endLayout();
    const QList<QGlyphRun> behy = rozvrzeni.glyphRuns();
    if (behy.size() != 1 || behy[0].rawFont().familyName() != pismo_.familyName() ||
        behy[0].rawFont().styleName() != pismo_.styleName())
      return true;
    const QList<quint32> glyfy = behy[0].glyphIndexes();
    const QList<QPointF> body = behy[0].positions();
    if (glyfy.size() != text.size() || body.size() != text.size() || body[0].x() != 0) return true;
    for (qsizetype i = 0; i < glyfy.size(); ++i)
      if (glyfy[i] != znaky[static_cast<size_t>(i)]->Glyf) return true;
    const auto x = [&body](qsizetype i) { return static_cast<int>(std::lround(body[i].x() * 64)); };
    if (std::lround(rozvrzeni.lineAt(0).naturalTextWidth() * 64) !=
        x(body.size() - 1) + znaky.back()->Posun + znaky.back()->Presah)
      return true;
    Omezit();
    for (qsizetype i = 1; i < text.size(); ++i) {
      const int krok = x(i) - x(i - 1);
      const auto [it, nova] = pary_.emplace(Klic(text[i - 1], text[i]), krok);
      if (!nova && it->second != krok) return false;
    }
    return true;
  }

  // From the first character's glyph to the second's, where the two shape
  // as their own glyphs and the second keeps its advance.
  std::optional<int> Krok(QChar a, const TZnak& za, QChar b, const TZnak& zb) {
    const uint32_t klic = Klic(a, b);
    auto it = pary_.find(klic);
    if (it == pary_.end()) {
      QTextLayout rozvrzeni(QString(a) + b, font_);
      rozvrzeni.beginLayout();
      rozvrzeni.createLine();
      rozvrzeni.endLayout();
      const QList<QGlyphRun> behy = rozvrzeni.glyphRuns();
      std::optional<int> krok;
      if (behy.size() == 1 && behy[0].rawFont().familyName() == pismo_.familyName() &&
          behy[0].rawFont().styleName() == pismo_.styleName()) {
        const QList<quint32> glyfy = behy[0].glyphIndexes();
        const QList<QPointF> body = behy[0].positions();
        if (glyfy.size() == 2 && glyfy[0] == za.Glyf && glyfy[1] == zb.Glyf && body.size() == 2 &&
            body[0].x() == 0) {
          const int k = static_cast<int>(std::lround(body[1].x() * 64));
          if (std::lround(rozvrzeni.lineAt(0).naturalTextWidth() * 64) == k + zb.Posun + zb.Presah)
            krok = k;
        }
      }
      Omezit();
      it = pary_.emplace(klic, krok).first;
    }
    return it->second;
  }

  // The width of the text as a line of it: its advances and what its last glyph reaches beyond.
  int Sirka(const QString& text) const {
    QTextLayout rozvrzeni(text, font_);
    rozvrzeni.beginLayout();
    const QTextLine radek = rozvrzeni.createLine();
    rozvrzeni.endLayout();
    return static_cast<int>(std::lround(radek.naturalTextWidth() * 64));
  }

  // Bounded: the names shown bring a few thousand pairs at the most.
  static constexpr size_t kNejvicePar = 50000;
  bool cislice_ = false;
  QFont font_;
  QRawFont pismo_;
  qreal ascent_, descent_;
  std::unordered_map<char16_t, TZnak> znaky_;
  std::unordered_map<uint32_t, std::optional<int>> pary_;
};

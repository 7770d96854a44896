#include "UDLMrizkaView.h"

#include "UImages.h"
#include "rvQtText.h"

#include <QGlyphRun>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStaticText>
#include <QStyleOptionFrame>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The fixed rows and columns, as the grid's sort header shows them.
const QColor kPevna(0xF0, 0xF0, 0xF0);
const QColor kMrizka(0xC8, 0xC8, 0xC8);
}  // namespace

const QColor& DLBarvaMrizky() { return kMrizka; }

namespace {

bool Pevna(const TDLMrizka& m, int sloupec, int radek) {
  return sloupec < m.PevneSloupce || radek < m.PevneRadky;
}

// A cell's background as its pixel: a paint asks for it at every cell.
QRgb PixelPozadi(const TDLMrizka& m, const TDLBunka& b, int sloupec, int radek) {
  if (b.Pozadi == dlBarvaBila && Pevna(m, sloupec, radek)) return kPevna.rgba();
  return ToQRgb(b.Pozadi);
}

QColor Pozadi(const TDLMrizka& m, const TDLBunka& b, int sloupec, int radek) {
  return QColor::fromRgb(PixelPozadi(m, b, sloupec, radek));
}

const QPixmap& Obrazek(int index) {
  static std::vector<QPixmap> ikony = BuildIconList(16);
  static const QPixmap prazdny;
  return index >= 0 && index < static_cast<int>(ikony.size()) ? ikony[index] : prazdny;
}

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

}  // namespace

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
      return Pozadi(mrizka_, b, c, r);
    case Qt::ForegroundRole:
      return ToQColor(b.Pismo);
    case Qt::FontRole: {
      if (!b.Tucne) return QVariant();
      QFont f;
      f.setBold(true);
      return f;
    }
    case Qt::DecorationRole:
      return b.Obrazek >= 0 ? QVariant(Obrazek(b.Obrazek)) : QVariant();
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
      return Pevna(mrizka_, c, r);
    default:
      return QVariant();
  }
}

namespace {

// Asked for every cell painted or measured: a font handed on from the same
// one is the same without comparing its description.
bool StejnyFont(const QFont& a, const QFont& b) { return a.isCopyOf(b) || a == b; }

uint64_t NovaGenerace() {
  static uint64_t generace = 0;
  return ++generace;
}

}  // namespace

std::shared_ptr<TDLMrizkaDelegate::TTexty> TDLMrizkaDelegate::SdileneTexty(const QFont& font) {
  // Painting happens on the GUI thread only.
  static std::vector<std::weak_ptr<TTexty>> sady;
  std::erase_if(sady, [](const std::weak_ptr<TTexty>& s) { return s.expired(); });
  for (const std::weak_ptr<TTexty>& s : sady) {
    std::shared_ptr<TTexty> texty = s.lock();
    if (StejnyFont(font, texty->Font)) return texty;
  }
  auto texty = std::make_shared<TTexty>();
  texty->Font = font;
  texty->Tucny = font;
  texty->Tucny.setBold(true);
  texty->Generace = NovaGenerace();
  sady.push_back(texty);
  return texty;
}

namespace {

// The characters of times and numbers, measured by adding up their advances.
constexpr char kZnakySouctu[] = "0123456789:-";

int ZnakSouctu(char z) {
  if (z >= '0' && z <= '9') return z - '0';
  return z == ':' ? 10 : z == '-' ? 11 : -1;
}

// Walks a text of those characters: f(character's index, its advance from
// the text's start in 1/64 px) for each; gives the text's whole advance.
template <typename S, typename F>
int ProjitZnaky(const S& soucty, const std::string& text, const F& f) {
  int posun = 0;
  for (const char z : text) {
    const size_t i = static_cast<size_t>(ZnakSouctu(z));
    f(i, posun);
    posun += soucty.Posun[i];
  }
  return posun;
}

}  // namespace

const TDLMrizkaDelegate::TTexty::TSoucty* TDLMrizkaDelegate::Soucty(TTexty& sada,
                                                                    const std::string& ansi,
                                                                    bool tucne) {
  if (ansi.empty() ||
      !std::all_of(ansi.begin(), ansi.end(), [](char z) { return ZnakSouctu(z) >= 0; }))
    return nullptr;
  TTexty::TSoucty& s = sada.Soucty[tucne ? 1 : 0];
  if (!s.Zjisteno) {
    s.Zjisteno = true;
    const QFont& font = tucne ? sada.Tucny : sada.Font;
    const QFontMetricsF fm(font);
    const auto posun = [&fm](const QString& text) {
      return static_cast<int>(std::lround(fm.horizontalAdvance(text) * 64));
    };
    const int znaku = static_cast<int>(s.Posun.size());
    for (int i = 0; i < znaku; ++i) s.Posun[i] = posun(QString(QChar(kZnakySouctu[i])));
    s.Plati = true;
    for (int i = 0; i < znaku && s.Plati; ++i)
      for (int j = 0; j < znaku && s.Plati; ++j)
        s.Plati = posun(QString(QChar(kZnakySouctu[i])) + QChar(kZnakySouctu[j])) ==
                  s.Posun[i] + s.Posun[j];
    // The glyphs the font shows these characters with, each its own
    // advance: then a text of them is its glyphs side by side.
    s.Pismo = QRawFont::fromFont(font);
    const QList<quint32> glyfy = s.Pismo.glyphIndexesForString(QString::fromLatin1(kZnakySouctu));
    s.Glyfy = s.Pismo.isValid() && glyfy.size() == znaku;
    if (s.Glyfy) {
      const QList<QPointF> posuny = s.Pismo.advancesForGlyphIndexes(glyfy);
      for (int i = 0; i < znaku && s.Glyfy; ++i) {
        s.Glyf[i] = glyfy[i];
        s.Obrys[i] = s.Pismo.boundingRect(glyfy[i]);
        s.Glyfy = glyfy[i] != 0 && std::lround(posuny[i].x() * 64) == s.Posun[i];
      }
    }
    s.Ascent = fm.ascent();
    s.Vyska = QFontMetrics(font).height();
  }
  return s.Plati ? &s : nullptr;
}

int TDLMrizkaDelegate::Sirka(TTexty& sada, const std::string& ansi, bool tucne) {
  // Shaping a text costs more than painting it: a person's month brings a
  // few dozen new times. Where the font neither kerns nor joins any two of
  // their characters, a time is as wide as its characters added up.
  if (const TTexty::TSoucty* s = Soucty(sada, ansi, tucne)) {
    // Rounded as the font metrics round a text's width.
    return (ProjitZnaky(*s, ansi, [](size_t, int) {}) + 32) >> 6;
  }
  return QFontMetrics(tucne ? sada.Tucny : sada.Font).horizontalAdvance(AnsiToQString(ansi));
}

TDLMrizkaDelegate::TText TDLMrizkaDelegate::NovyText(TTexty& sada, const std::string& ansi,
                                                     bool tucne) {
  TText t;
  // Times and numbers add up their characters; other texts (a new person's
  // name) are laid out from their glyphs and kerned pairs: shaped, a new
  // name was shaped to be measured, to be boxed and to be drawn.
  if (Soucty(sada, ansi, tucne) == nullptr) {
    std::unique_ptr<TRadekBezTvarovani>& radek = sada.Radky[tucne ? 1 : 0];
    if (!radek) radek = std::make_unique<TRadekBezTvarovani>(tucne ? sada.Tucny : sada.Font);
    int sirka = 0, presah = 0;
    if (radek->Rozlozit(AnsiToQString(ansi), t.GlyfyRadku, t.BodyRadku, sirka, presah)) {
      // Rounded as the font metrics round a text's width.
      t.Sirka = (sirka + 32) >> 6;
      return t;
    }
    t.GlyfyRadku.clear();
    t.BodyRadku.clear();
  }
  t.Sirka = Sirka(sada, ansi, tucne);
  return t;
}

namespace {

// A time as the month list writes it ("7:30", "-0:35", "12:05", to 99:59)
// by its index among the times' entries, -1 for any other text: one text a
// value, so that the index stands for the text.
int IndexCasu(const std::string& text) {
  constexpr int kNejvic = 99 * 60 + 59;
  size_t i = 0;
  const bool minus = !text.empty() && text[0] == '-';
  if (minus) ++i;
  const size_t hodiny = i;
  int h = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - hodiny < 2)
    h = h * 10 + (text[i++] - '0');
  const size_t cislic = i - hodiny;
  if (cislic == 0 || (cislic == 2 && text[hodiny] == '0') || i + 3 != text.size() ||
      text[i] != ':' || text[i + 1] < '0' || text[i + 1] > '5' || text[i + 2] < '0' ||
      text[i + 2] > '9')
    return -1;
  const int minut = h * 60 + (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
  // "-0:00" is another text than "0:00".
  if (minus && minut == 0) return -1;
  return (minus ? -minut : minut) + kNejvic;
}

constexpr size_t kCasu = 2 * (99 * 60 + 59) + 1;

}  // namespace

TDLMrizkaDelegate::TPolozkaSirka TDLMrizkaDelegate::PolozkaSirka(const std::string& ansi,
                                                                 bool tucne,
                                                                 const QFont& font) const {
  if (!texty_ || !StejnyFont(font, texty_->Font)) texty_ = SdileneTexty(font);
  TTexty& sada = *texty_;
  const int cas = IndexCasu(ansi);
  std::vector<TPolozkaSirka>& casy = sada.Casy[tucne ? 1 : 0];
  if (cas >= 0) {
    if (casy.empty()) casy.resize(kCasu);
    const TPolozkaSirka& c = casy[static_cast<size_t>(cas)];
    if (c.Polozka != nullptr) return {c.Polozka, c.Sirka};
  }
  std::string klic = tucne ? ansi + '\x01' : ansi;
  TPolozka* p = nullptr;
  auto it = sada.Texty.find(klic);
  if (it != sada.Texty.end()) {
    p = &*it;
  } else {
    if (sada.Texty.size() > 20000) {
      sada.Texty.clear();
      for (std::vector<TPolozkaSirka>& c : sada.Casy) c.assign(c.size(), TPolozkaSirka());
      sada.Generace = NovaGenerace();
      sada.Kreseb = 0;
    }
    p = &*sada.Texty.emplace(std::move(klic), NovyText(sada, ansi, tucne)).first;
  }
  if (cas >= 0) casy[static_cast<size_t>(cas)] = {p, p->second.Sirka};
  return {p, p->second.Sirka};
}

namespace {

// Whether the key is of that text (bold marked by a trailing \x01).
bool KlicTextu(const std::string& klic, const std::string& text, bool tucne) {
  return klic.size() == text.size() + (tucne ? 1 : 0) && klic.compare(0, text.size(), text) == 0 &&
         (!tucne || klic.back() == '\x01');
}

}  // namespace

const TDLMrizkaDelegate::TText& TDLMrizkaDelegate::Text(const TDLMrizka& m, const TDLBunka& b,
                                                        int sloupec, int radek,
                                                        const QFont& font) const {
  TPolozka* p = nullptr;
  const size_t i = static_cast<size_t>(radek) * static_cast<size_t>(sloupcuBunek_) +
                   static_cast<size_t>(sloupec);
  // The entry kept at the filling, if it is still the cell's text in this font.
  if (texty_ && generaceBunek_ == texty_->Generace && sloupec < sloupcuBunek_ &&
      m.Sloupcu() == sloupcuBunek_ && i < bunky_.size() && bunky_[i].Polozka != nullptr &&
      KlicTextu(bunky_[i].Polozka->first, b.Text, b.Tucne) && StejnyFont(font, texty_->Font))
    p = bunky_[i].Polozka;
  if (p == nullptr) p = &Polozka(b.Text, b.Tucne, font);
  TText& t = p->second;
  if (!t.Rozvrzen) {
    t.Rozvrzen = true;
    const TTexty::TSoucty* soucty = Soucty(*texty_, b.Text, b.Tucne);
    // Where the glyphs ink, from the text's top-left corner; with its
    // advance and a pixel to spare for their smoothed edges.
    const auto inkoust = [&t](const QRect& glyfy) {
      t.Inkoust = glyfy.united(QRect(0, 0, t.Sirka, t.Vyska)).adjusted(-1, -1, 1, 1);
    };
    if (soucty != nullptr && soucty->Glyfy) {
      // The glyphs' boxes where they stand, as the font metrics would
      // measure the shaped text.
      t.Glyfy = true;
      t.Vyska = soucty->Vyska;
      QRectF obrys;
      ProjitZnaky(*soucty, b.Text, [&obrys, soucty](size_t i, int posun) {
        obrys |= soucty->Obrys[i].translated(posun / 64.0, soucty->Ascent);
      });
      inkoust(obrys.toAlignedRect());
    } else if (!t.GlyfyRadku.isEmpty()) {
      const TRadekBezTvarovani& radek = *texty_->Radky[b.Tucne ? 1 : 0];
      t.Vyska = QFontMetrics(b.Tucne ? texty_->Tucny : texty_->Font).height();
      QRectF obrys;
      for (qsizetype i = 0; i < t.GlyfyRadku.size(); ++i)
        obrys |= radek.Pismo()
                     .boundingRect(t.GlyfyRadku[i])
                     .translated(t.BodyRadku[i].x(), radek.Ascent());
      inkoust(obrys.toAlignedRect());
    } else {
      const QFontMetrics fm(b.Tucne ? texty_->Tucny : texty_->Font);
      t.Vyska = fm.height();
      inkoust(fm.boundingRect(Staticky(t, b.Text, b.Tucne).text()).translated(0, fm.ascent()));
    }
  }
  return t;
}

const QStaticText& TDLMrizkaDelegate::Staticky(const TText& text, const std::string& ansi,
                                               bool tucne) const {
  if (!text.Pripraven) {
    auto& t = const_cast<TText&>(text);
    t.Pripraven = true;
    t.Text = QStaticText(AnsiToQString(ansi));
    t.Text.setTextFormat(Qt::PlainText);
    t.Text.prepare(QTransform(), tucne ? texty_->Tucny : texty_->Font);
  }
  return text.Text;
}

void TDLMrizkaDelegate::PripravitBunky(const TDLMrizka& m, const QFont& font,
                                       const std::vector<TDLBunka>* minule) {
  // Another person's month keeps most of its texts that are not times (days,
  // names, headings) where they were: compared with the last filling row by
  // row, they are not looked up again among all the texts, whose table the
  // evaluation has pushed out of the processor's cache.
  minuleBunky_.swap(bunky_);
  size_t platnych = 0;
  if (minule != nullptr && texty_ && generaceBunek_ == texty_->Generace &&
      sloupcuBunek_ == m.Sloupcu() && StejnyFont(font, texty_->Font))
    platnych = std::min(minule->size(), minuleBunky_.size());
  sloupcuBunek_ = m.Sloupcu();
  bunky_.assign(static_cast<size_t>(m.Sloupcu()) * static_cast<size_t>(m.Radku()), TPolozkaSirka());
  size_t i = 0;
  for (int r = 0; r < m.Radku(); ++r) {
    for (int c = 0; c < m.Sloupcu(); ++c, ++i) {
      const TDLBunka& b = m.Bunka(c, r);
      if (b.Text.empty()) continue;
      if (i < platnych && minuleBunky_[i].Polozka != nullptr && (*minule)[i].Tucne == b.Tucne &&
          (*minule)[i].Text == b.Text) {
        bunky_[i] = minuleBunky_[i];
        continue;
      }
      const uint64_t pred = texty_ ? texty_->Generace : 0;
      const TPolozkaSirka p = PolozkaSirka(b.Text, b.Tucne, font);
      // The texts were cleared meanwhile: the entries kept so far are gone.
      if (texty_->Generace != pred) {
        std::fill(bunky_.begin(), bunky_.begin() + static_cast<std::ptrdiff_t>(i), TPolozkaSirka());
        platnych = 0;
      }
      bunky_[i] = p;
    }
  }
  generaceBunek_ = texty_ ? texty_->Generace : 0;
}

void TDLMrizkaDelegate::NacistDopredu(int radek, int sloupecOd, int sloupecDo, int krok,
                                      const char* kreslene) const {
  if (!texty_ || generaceBunek_ != texty_->Generace || radek < 0 || sloupecOd < 0 ||
      sloupecDo >= sloupcuBunek_)
    return;
  const size_t zacatek = static_cast<size_t>(radek) * static_cast<size_t>(sloupcuBunek_);
  if (zacatek + static_cast<size_t>(sloupecDo) >= bunky_.size()) return;
  for (int c = sloupecOd; c <= sloupecDo; ++c) {
    if (kreslene != nullptr && !kreslene[c - sloupecOd]) continue;
    const TPolozka* p = bunky_[zacatek + static_cast<size_t>(c)].Polozka;
    if (p == nullptr) continue;
    if (krok == 0) {
      __builtin_prefetch(p);
      __builtin_prefetch(reinterpret_cast<const char*>(p) + 64);
      continue;
    }
    const std::vector<TText::TKresba>& kresby = p->second.Kresby;
    if (krok == 1) {
      if (!kresby.empty())
        __builtin_prefetch(kresby.data() +
                           std::min<size_t>(p->second.PosledniKresba, kresby.size() - 1));
      continue;
    }
    // Only the picture drawn last: a text's pictures in its other colours
    // (on a work day, a lunch, a weekend) would be fetched for nothing.
    if (kresby.empty()) continue;
    const TText::TKresba& k = kresby[std::min<size_t>(p->second.PosledniKresba, kresby.size() - 1)];
    __builtin_prefetch(const_cast<QImage&>(k.Obraz).data_ptr());
    if (k.Body == nullptr) continue;
    for (int y = 0; y < k.Radku; ++y) __builtin_prefetch(k.Body + y * k.Delka);
  }
}

int TDLMrizkaDelegate::SirkaTextu(int sloupec, int radek) const {
  const size_t i = static_cast<size_t>(radek) * static_cast<size_t>(sloupcuBunek_) +
                   static_cast<size_t>(sloupec);
  if (!texty_ || generaceBunek_ != texty_->Generace || sloupec >= sloupcuBunek_ ||
      i >= bunky_.size())
    return 0;
  return bunky_[i].Sirka;
}

bool TDLMrizkaDelegate::KreslitKresbu(QPainter& painter, const TText& text, const std::string& ansi,
                                      bool tucne, int x, int y, const QRect& obdelnik, QRgb pismo,
                                      QRgb pozadi) const {
  // Copying the pixels of a text drawn once on the same background gives
  // what drawing its glyphs would, at a fraction of the cost: a month's grid
  // shows the same few hundred texts for every person.
  const QRect kam = text.Inkoust.translated(x, y);
  if (!KresbyTextu || !obdelnik.contains(kam) ||
      painter.deviceTransform().type() > QTransform::TxTranslate ||
      !(VcelkuMrizky ? jednotkovyPomer_ : painter.device()->devicePixelRatio() == 1) ||
      qAlpha(pismo) != 255 || qAlpha(pozadi) != 255)
    return false;
  const QRgb p = pismo, z = pozadi;
  for (size_t i = 0; i < text.Kresby.size(); ++i) {
    const TText::TKresba& k = text.Kresby[i];
    if (k.Pismo == p && k.Pozadi == z) {
      Kopirovat(painter, kam.topLeft(), k);
      const_cast<TText&>(text).PosledniKresba = static_cast<uint32_t>(i);
      return true;
    }
  }
  // Bounded like the texts: the pictures of a grid's texts are a few hundred.
  TTexty& sada = *texty_;
  if (sada.Kreseb > 8000) {
    for (auto& [klic, t] : sada.Texty) t.Kresby.clear();
    sada.Kreseb = 0;
  }
  const QSize rozmer = text.Inkoust.size();
  if (!sada.Malir || sada.Nakres.width() < rozmer.width() ||
      sada.Nakres.height() < rozmer.height()) {
    sada.Malir.reset();
    sada.Nakres = QImage(rozmer.expandedTo(QSize(256, 64)), QImage::Format_RGB32);
    sada.Malir = std::make_unique<QPainter>(&sada.Nakres);
    sada.VychoziNapovedy = sada.Malir->renderHints();
  }
  // As a painter begun on the picture would draw it: its own hints and the
  // grid's, the text's font and colour.
  QPainter& kresba = *sada.Malir;
  const QPainter::RenderHints napovedy = sada.VychoziNapovedy | painter.renderHints();
  if (kresba.renderHints() != napovedy) {
    kresba.setRenderHints(kresba.renderHints(), false);
    kresba.setRenderHints(napovedy);
  }
  kresba.fillRect(QRect(QPoint(0, 0), rozmer), QColor::fromRgb(pozadi));
  kresba.setPen(QColor::fromRgb(pismo));
  if (text.Glyfy) {
    const TTexty::TSoucty& soucty = sada.Soucty[tucne ? 1 : 0];
    QList<quint32> glyfy;
    QList<QPointF> body;
    glyfy.reserve(static_cast<qsizetype>(ansi.size()));
    body.reserve(glyfy.capacity());
    ProjitZnaky(soucty, ansi, [&](size_t i, int posun) {
      glyfy.append(soucty.Glyf[i]);
      body.append(QPointF(posun / 64.0, 0));
    });
    kresba.drawGlyphRun(QPointF(-text.Inkoust.left(), -text.Inkoust.top() + soucty.Ascent),
                        BehGlyfu(soucty.Pismo, glyfy, body));
  } else if (!text.GlyfyRadku.isEmpty()) {
    const TRadekBezTvarovani& radek = *sada.Radky[tucne ? 1 : 0];
    kresba.drawGlyphRun(QPointF(-text.Inkoust.left(), -text.Inkoust.top() + radek.Ascent()),
                        BehGlyfu(radek.Pismo(), text.GlyfyRadku, text.BodyRadku));
  } else {
    kresba.setFont(tucne ? sada.Tucny : sada.Font);
    kresba.drawStaticText(-text.Inkoust.left(), -text.Inkoust.top(), Staticky(text, ansi, tucne));
  }
  QImage obraz = sada.Nakres.copy(QRect(QPoint(0, 0), rozmer));
  auto& kresby = const_cast<std::vector<TText::TKresba>&>(text.Kresby);
  kresby.push_back({p, z, std::move(obraz), nullptr});
  TText::TKresba& nova = kresby.back();
  nova.Body = nova.Obraz.constBits();
  nova.Radku = nova.Obraz.height();
  nova.Delka = nova.Obraz.bytesPerLine();
  nova.Sirka = nova.Obraz.width();
  ++sada.Kreseb;
  const_cast<TText&>(text).PosledniKresba = static_cast<uint32_t>(kresby.size() - 1);
  Kopirovat(painter, kam.topLeft(), nova);
  return true;
}

void TDLMrizkaDelegate::Kopirovat(QPainter& painter, const QPoint& kam,
                                  const TText::TKresba& k) const {
  // The painter would read the picture's own record, which is what a paint
  // after an evaluation misses in the cache; its rows are all it needs.
  if (PrimyCil == nullptr || !VcelkuMrizky || k.Body == nullptr) {
    painter.drawImage(kam, k.Obraz);
    return;
  }
  const TPrimyCil& cil = *PrimyCil;
  const QRect r = QRect(kam, QSize(k.Sirka, k.Radku)) & cil.Meze;
  if (r.isEmpty()) return;
  const size_t delka = static_cast<size_t>(r.width()) * sizeof(QRgb);
  for (int y = r.top(); y <= r.bottom(); ++y)
    std::memcpy(cil.Bod(r.left(), y),
                k.Body + static_cast<qsizetype>(y - kam.y()) * k.Delka +
                    static_cast<qsizetype>(r.left() - kam.x()) * 4,
                delka);
}

void TDLMrizkaDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  KreslitBunku(painter, option, index);
}

bool TDLMrizkaDelegate::NaPodkladu(const TDLMrizka& m, int sloupec, int radek) const {
  return m.Bunka(sloupec, radek).Pozadi == dlBarvaBila && !Pevna(m, sloupec, radek);
}

void TDLMrizkaDelegate::ZacitMalbu(const QPainter& painter) const {
  jednotkovyPomer_ = painter.device()->devicePixelRatio() == 1;
  pismoMalire_ = -1;
}

void TDLMrizkaDelegate::TPrimyCil::Vyplnit(const QRect& r, QRgb barva) const {
  // An intersection would turn a rectangle of negative size the right way round.
  if (r.isEmpty()) return;
  const QRect kam = r & Meze;
  for (int y = kam.top(); y <= kam.bottom(); ++y) {
    auto* radek = reinterpret_cast<QRgb*>(Bod(kam.left(), y));
    std::fill(radek, radek + kam.width(), barva);
  }
}

QPoint TDLMrizkaDelegate::MistoTextu(const TDLMrizkaModel& model, int sloupec, int radek,
                                     const QRect& misto, const TText& t) {
  const Qt::Alignment a = model.Zarovnani ? model.Zarovnani(sloupec, radek) : Qt::AlignCenter;
  int x = misto.left() + (misto.width() - t.Sirka) / 2;
  if (a & Qt::AlignLeft) x = misto.left();
  if (a & Qt::AlignRight) x = misto.right() - t.Sirka;
  return QPoint(x, misto.top() + (misto.height() - t.Vyska) / 2);
}

namespace {

// The cell shows no more than its background and its text.
bool BezOzdob(const TDLBunka& b) { return b.Obrazek < 0 && !b.CheckBox && b.Komentar.empty(); }

// The room a cell's text is placed in.
QRect MistoProText(const QRect& bunka) { return bunka.adjusted(3, 0, -3, -1); }

// The cell shows the selection's colours: the current cell, unless it is a fixed one.
bool Vybrana(const QStyleOptionViewItem& option, const TDLMrizka& m, int sloupec, int radek) {
  return (option.state & QStyle::State_Selected) && !Pevna(m, sloupec, radek);
}

}  // namespace

bool TDLMrizkaDelegate::Prekreslit(QPainter& painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index, const TKresbaBunky& minule) const {
  Nakresleno.Prosta = false;
  if (PrimyCil == nullptr || !VcelkuMrizky || !minule.Prosta) return false;
  const auto* model = static_cast<const TDLMrizkaModel*>(index.model());
  const TDLMrizka& m = model->Mrizka();
  const int c = index.column(), radek = index.row();
  const TDLBunka& b = m.Bunka(c, radek);
  if (!BezOzdob(b) || Vybrana(option, m, c, radek)) return false;
  const QRgb pozadi = PixelPozadi(m, b, c, radek);
  if (pozadi != minule.Pozadi) return false;
  QRect novy;
  if (!b.Text.empty()) {
    const TText& t = Text(m, b, c, radek, option.font);
    const QRect misto = MistoProText(option.rect);
    if (t.Sirka > misto.width()) return false;
    const QPoint xy = MistoTextu(*model, c, radek, misto, t);
    // The picture and the fill below cover apart what they cover.
    if (!KreslitKresbu(painter, t, b.Text, b.Tucne, xy.x(), xy.y(), misto, ToQRgb(b.Pismo), pozadi))
      return false;
    novy = t.Inkoust.translated(xy);
  }
  // What of the old picture the new one leaves: above and under it, then
  // beside it.
  const QRect& stary = minule.Text;
  const QRgb barva = pozadi;
  if (!stary.intersects(novy)) {
    PrimyCil->Vyplnit(stary, barva);
  } else {
    const int horni = novy.top(), dolni = novy.bottom();
    PrimyCil->Vyplnit(QRect(QPoint(stary.left(), stary.top()), QPoint(stary.right(), horni - 1)),
                      barva);
    PrimyCil->Vyplnit(QRect(QPoint(stary.left(), dolni + 1), QPoint(stary.right(), stary.bottom())),
                      barva);
    const int od = std::max(stary.top(), horni), po = std::min(stary.bottom(), dolni);
    PrimyCil->Vyplnit(QRect(QPoint(stary.left(), od), QPoint(novy.left() - 1, po)), barva);
    PrimyCil->Vyplnit(QRect(QPoint(novy.right() + 1, od), QPoint(stary.right(), po)), barva);
  }
  Nakresleno = {true, pozadi, novy};
  return true;
}

bool TDLMrizkaDelegate::KreslitBunku(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  Nakresleno.Prosta = false;
  if (Kreslit && !BezHaku && Kreslit(painter, option, index)) return false;
  // The cell is read where it stands: a month's grid repaints often, and
  // the roles' variants would cost more than the drawing.
  const auto* model = static_cast<const TDLMrizkaModel*>(index.model());
  const TDLMrizka& m = model->Mrizka();
  const int c = index.column(), radek = index.row();
  const TDLBunka& b = m.Bunka(c, radek);
  const QRect r = option.rect;
  const bool vybrana = Vybrana(option, m, c, radek);
  const QRgb pozadi =
      vybrana ? option.palette.highlight().color().rgba() : PixelPozadi(m, b, c, radek);
  if (vybrana) {
    painter->fillRect(r, QColor::fromRgba(pozadi));
  } else if (!VcelkuMrizky || !NaPodkladu(m, c, radek)) {
    // An opaque colour set directly costs the painter's setup no more.
    if (VcelkuMrizky && PrimyCil != nullptr && qAlpha(pozadi) == 255)
      PrimyCil->Vyplnit(r, pozadi);
    else
      painter->fillRect(r, QColor::fromRgba(pozadi));
  }
  if (!VcelkuMrizky) {
    painter->setPen(kMrizka);
    painter->drawLine(r.right(), r.top(), r.right(), r.bottom());
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  }
  QRect text = MistoProText(r);
  if (b.Obrazek >= 0) {
    const QPixmap& pm = Obrazek(b.Obrazek);
    const int x = b.Text.empty() ? r.center().x() - pm.width() / 2 + 1 : r.left() + 2;
    painter->drawPixmap(x, r.center().y() - pm.height() / 2 + 1, pm);
    if (!b.Text.empty()) text.setLeft(r.left() + pm.width() + 4);
  }
  if (b.CheckBox) KreslitCheckBox(*painter, r, b.Zaskrtnuto);
  // The cell is its background and its text's picture alone.
  const bool prosta = VcelkuMrizky && PrimyCil != nullptr && !vybrana && BezOzdob(b);
  if (b.Text.empty() && prosta) Nakresleno = {true, pozadi, QRect()};
  if (!b.Text.empty()) {
    const TText& t = Text(m, b, c, radek, option.font);
    const int sirka = t.Sirka;
    const QPoint xy = MistoTextu(*model, c, radek, text, t);
    const int x = xy.x(), y = xy.y();
    const QRgb barva = vybrana ? option.palette.highlightedText().color().rgba() : ToQRgb(b.Pismo);
    // A text wider than its room is drawn as glyphs, clipped to the room.
    const bool vejde = sirka <= text.width();
    // A text copied from its picture needs neither the painter's pen nor
    // its font; drawn as glyphs, it does.
    if (vejde) {
      if (KreslitKresbu(*painter, t, b.Text, b.Tucne, x, y, text, barva, pozadi)) {
        if (prosta) Nakresleno = {true, pozadi, t.Inkoust.translated(x, y)};
        if (!b.Komentar.empty()) KreslitKomentar(*painter, r);
        return true;
      }
    }
    const QColor pero = QColor::fromRgba(barva);
    if (painter->pen().color() != pero) painter->setPen(pero);
    // The painter's font is the one drawn with; a text laid out in another
    // would be laid out again. It changes only between bold and not.
    const int pismo = b.Tucne ? 1 : 0;
    // A hook may have given the painter a font of its own meanwhile.
    if (!VcelkuMrizky || pismoMalire_ != pismo || !painter->font().isCopyOf(fontMalire_)) {
      const TTexty& sada = *texty_;
      if (painter->font().bold() != b.Tucne || painter->font().family() != sada.Font.family() ||
          painter->font().pointSizeF() != sada.Font.pointSizeF())
        painter->setFont(b.Tucne ? sada.Tucny : sada.Font);
      pismoMalire_ = pismo;
      fontMalire_ = painter->font();
    }
    if (vejde) {
      painter->drawStaticText(x, y, Staticky(t, b.Text, b.Tucne));
    } else {
      painter->save();
      painter->setClipRect(text, Qt::IntersectClip);
      painter->drawStaticText(x, y, Staticky(t, b.Text, b.Tucne));
      painter->restore();
    }
  }
  if (!b.Komentar.empty()) KreslitKomentar(*painter, r);
  return true;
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
  // The paint fills the whole viewport itself.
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
    jenZmenene_ = false;
    nakresleno_.clear();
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
  // The texts are measured where the paint will find them.
  // The cells kept from the last filling stand where they stood while the columns are the same.
  delegate_->PripravitBunky(
      m, font(),
      tvar && bunky_.size() == static_cast<size_t>(sloupcu_) * static_cast<size_t>(radkuPred)
          ? &bunky_
          : nullptr);
  for (int r = 0; r < m.Radku(); ++r) {
    for (int c = 0; c < m.Sloupcu(); ++c) {
      const TDLBunka& b = m.Bunka(c, r);
      if (b.Text.empty() || m.Rozsah(kryti, c, r).Sloupcu > 1) continue;
      const int w = delegate_->SirkaTextu(c, r) + 8 + (b.Obrazek >= 0 ? 18 : 0);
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
    const int w = delegate_->SirkaTextu(sl.Sloupec, sl.Radek) + 8 + (b.Obrazek >= 0 ? 18 : 0);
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
    jenZmenene_ = false;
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
  if (verticalHeader()->defaultSectionSize() != m.VyskaRadku) {
    jenZmenene_ = false;
    verticalHeader()->setDefaultSectionSize(m.VyskaRadku);
  }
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
    jenZmenene_ = false;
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
  if (oblast.isEmpty()) return;
  if (jenZmenene_) {
    // Rows added are changed whole.
    ZmeneneBunky();
    for (size_t j = 0; j < zmena.size(); ++j) zmenene_[j] |= zmena[j];
    std::fill(zmenene_.begin() + static_cast<std::ptrdiff_t>(zmena.size()), zmenene_.end(), 1);
    oblastZmen_ += oblast & viewport()->rect();
  }
  viewport()->update(oblast);
}

std::vector<char>& TDLMrizkaView::ZmeneneBunky() {
  const TDLMrizka& m = model_->Mrizka();
  zmenene_.resize(static_cast<size_t>(m.Sloupcu()) * static_cast<size_t>(m.Radku()), 0);
  return zmenene_;
}

void TDLMrizkaView::OznacitBunku(int sloupec, int radek) {
  const QModelIndex index = model_->index(radek, sloupec);
  if (!index.isValid()) return;
  const QRect obdelnik = visualRect(index);
  if (jenZmenene_) {
    ZmeneneBunky()[static_cast<size_t>(radek) * static_cast<size_t>(model_->Mrizka().Sloupcu()) +
                   static_cast<size_t>(sloupec)] = 1;
    oblastZmen_ += obdelnik & viewport()->rect();
  }
  viewport()->update(obdelnik);
}

void TDLMrizkaView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // The cells that lose and gain the mark are painted again.
  for (const QModelIndex& i : {previous, current})
    if (i.isValid()) OznacitBunku(i.column(), i.row());
  QTableView::currentChanged(current, previous);
}

void TDLMrizkaView::selectionChanged(const QItemSelection& selected,
                                     const QItemSelection& deselected) {
  for (const QItemSelection* vyber : {&selected, &deselected})
    for (const QModelIndex& i : vyber->indexes()) OznacitBunku(i.column(), i.row());
  QTableView::selectionChanged(selected, deselected);
}

bool TDLMrizkaView::event(QEvent* udalost) {
  // Hidden, the view's place may be painted over by what lies under it.
  if (udalost->type() == QEvent::Hide || udalost->type() == QEvent::Show) jenZmenene_ = false;
  // The view's own paint is its frame (the cells are the viewport's).
  if (udalost->type() == QEvent::Paint &&
      KreslitRamecek(static_cast<QPaintEvent*>(udalost)->region()))
    return true;
  return QTableView::event(udalost);
}

void TDLMrizkaView::changeEvent(QEvent* udalost) {
  // A font, palette or style changes how every cell looks.
  jenZmenene_ = false;
  QTableView::changeEvent(udalost);
}

namespace {

// The picture a painter paints on, where it is only shifted by whole pixels
// (posun: the painter's origin on it); null on any other device.
const QImage* ObrazMalire(const QPainter& p, QPoint& posun) {
  const QPaintEngine* stroj = p.paintEngine();
  const QPaintDevice* zarizeni = stroj != nullptr ? stroj->paintDevice() : nullptr;
  if (zarizeni == nullptr || zarizeni->devType() != QInternal::Image) return nullptr;
  const QTransform t = p.deviceTransform();
  if (t.type() > QTransform::TxTranslate) return nullptr;
  posun = QPoint(static_cast<int>(t.dx()), static_cast<int>(t.dy()));
  if (posun.x() != t.dx() || posun.y() != t.dy()) return nullptr;
  return static_cast<const QImage*>(zarizeni);
}

}  // namespace

TDLMrizkaView::TStopa TDLMrizkaView::Stopa(const QPainter& p) const {
  TStopa s;
  // A picture's serial number: the same picture keeps it while painted on.
  if (const QImage* obraz = ObrazMalire(p, s.Misto)) s.Obraz = obraz->cacheKey() >> 32;
  s.Velikost = viewport()->size();
  s.Posun = QPoint(horizontalHeader()->offset(), verticalHeader()->offset());
  const int sloupcu = model_->columnCount();
  for (int c = 0; c < sloupcu; ++c) s.Sloupce += static_cast<qint64>(c + 1) * columnWidth(c);
  s.Radky = verticalHeader()->length();
  return s;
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
  // The cells are painted here, each once, merged ones over their whole
  // range: the table view's own loop asks the style for every cell's panel
  // and looks every cell up among the spans, which costs more than the cell.
  QPainter p(viewport());
  const QRegion& oblasti = event->region();
  // Asked for by the cells that changed alone, onto what the last paint
  // left where it left it: only they are painted.
  const TStopa stopa = Stopa(p);
  const TDLMrizka& m = model_->Mrizka();
  const bool jen =
      jenZmenene_ && stopa.Obraz >= 0 && stopa == stopa_ &&
      zmenene_.size() == static_cast<size_t>(m.Sloupcu()) * static_cast<size_t>(m.Radku()) &&
      oblasti == oblastZmen_;
  kreslitJen_ = jen ? &zmenene_ : nullptr;
  // Painted elsewhere or moved, the cells show nothing known; a grid whose
  // cells are not kept is never painted over.
  const size_t bunek = static_cast<size_t>(m.Sloupcu()) * static_cast<size_t>(m.Radku());
  if (!(stopa == stopa_) || stopa.Obraz < 0 || bunek > kZapamatovatBunek) nakresleno_.clear();
  if (bunek <= kZapamatovatBunek) nakresleno_.resize(bunek);
  struct TPo {
    TDLMrizkaView& v;
    const TStopa& stopa;
    ~TPo() {
      v.kreslitJen_ = nullptr;
      v.stopa_ = stopa;
      v.zmenene_.clear();
      v.oblastZmen_ = QRegion();
      v.jenZmenene_ = stopa.Obraz >= 0;
    }
  } po{*this, stopa};
  QStyleOptionViewItem opt;
  initViewItemOption(&opt);
  if (oblasti.rectCount() == 1) {
    Kreslit(p, event->rect(), opt);
    return;
  }
  // Each rectangle on its own, clipped to it (a cell reaching into two is
  // painted whole on fresh ground in each): a rectangle's clip keeps the
  // painting on its fast paths, the region's would not.
  for (const QRect& oblast : oblasti) {
    p.save();
    p.setClipRect(oblast, Qt::IntersectClip);
    Kreslit(p, oblast, opt);
    p.restore();
  }
}

namespace {

// The pixels of the picture a painter paints on, for a grid's one-pixel
// lines. The painter fills a rectangle a call for each of its pixel rows, so
// the vertical lines (one a cell, a pixel a row) cost more than the cells'
// own fills; set directly they cost a store a pixel. Only on a plain raster
// picture of 32-bit pixels that the painter shifts without scaling or
// blending; elsewhere the painter draws them.
class TPrimeBody {
 public:
  // Meze: where the paint may write, in the painter's coordinates.
  TPrimeBody(const QPainter& p, const QRect& meze) {
    const QPaintEngine* stroj = p.paintEngine();
    if (stroj == nullptr || stroj->type() != QPaintEngine::Raster) return;
    QPoint posun;
    const QImage* obraz = ObrazMalire(p, posun);
    if (obraz == nullptr) return;
    const QImage::Format f = obraz->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 &&
        f != QImage::Format_ARGB32_Premultiplied)
      return;
    if (obraz->devicePixelRatio() != 1 || p.opacity() != 1 ||
        p.compositionMode() != QPainter::CompositionMode_SourceOver)
      return;
    cil_.Posun = posun;
    cil_.Meze = meze & obraz->rect().translated(-posun);
    // The painter detached the picture when it began: these are the pixels it paints.
    cil_.Body = const_cast<uchar*>(obraz->constBits());
    cil_.Delka = obraz->bytesPerLine();
  }
  bool Plati() const { return cil_.Body != nullptr; }
  const TDLMrizkaDelegate::TPrimyCil& Cil() const { return cil_; }

 private:
  TDLMrizkaDelegate::TPrimyCil cil_;
};

// A run of pixels along a row, joined while the next one touches it.
struct TBeh {
  bool Je = false;
  int Od = 0;
  int Do = 0;
  template <typename F>
  void Pridat(int od, int po, const F& vydat) {
    if (Je && od <= Do + 1) {
      Do = po;
      return;
    }
    Vydat(vydat);
    *this = {true, od, po};
  }
  template <typename F>
  void Vydat(const F& vydat) {
    if (Je) vydat(*this);
    Je = false;
  }
};

}  // namespace

bool TDLMrizkaView::KreslitRamecek(const QRegion& oblast) {
  // With both scroll bars the view paints the corner between them too.
  if (devicePixelRatio() != 1 ||
      (horizontalScrollBar()->isVisible() && verticalScrollBar()->isVisible()))
    return false;
  QStyleOptionFrame volby;
  initStyleOption(&volby);
  // The picture is the frame's rectangle, the whole view.
  if (volby.rect != rect()) return false;
  const TRamecek klic{
      volby.rect.size(),  volby.state,     volby.frameShape,         frameWidth(), volby.lineWidth,
      volby.midLineWidth, volby.direction, volby.palette.cacheKey(), style()};
  auto it = std::find_if(ramecky_.begin(), ramecky_.end(),
                         [&](const TObrazRamecku& o) { return o.Klic == klic; });
  if (it == ramecky_.end()) {
    constexpr size_t kRamecku = 16;
    if (ramecky_.size() >= kRamecku) ramecky_.erase(ramecky_.begin());
    TObrazRamecku o{klic, {}, true};
    QImage obraz(klic.Velikost, QImage::Format_ARGB32_Premultiplied);
    obraz.fill(Qt::transparent);
    {
      QPainter p(&obraz);
      initPainter(&p);
      drawFrame(&p);
    }
    // Smoothed edges or anything inside the frame's width would not be
    // filled as the style draws them. Runs of a colour in a row, then runs
    // in successive rows over the same columns joined.
    const int w = klic.Velikost.width(), h = klic.Velikost.height(), s = klic.Sirka;
    std::vector<std::pair<QRect, QRgb>> otevrene;
    for (int y = 0; y < h && o.Plati; ++y) {
      const auto* radek = reinterpret_cast<const QRgb*>(obraz.constScanLine(y));
      std::vector<std::pair<QRect, QRgb>> behy;
      for (int x = 0; x < w; ++x) {
        const int a = qAlpha(radek[x]);
        if (a == 0) continue;
        if (a != 255 || (x >= s && y >= s && x < w - s && y < h - s)) {
          o.Plati = false;
          break;
        }
        if (!behy.empty() && behy.back().second == radek[x] && behy.back().first.right() == x - 1)
          behy.back().first.setRight(x);
        else
          behy.emplace_back(QRect(x, y, 1, 1), radek[x]);
      }
      std::vector<std::pair<QRect, QRgb>> dalsi;
      for (auto& beh : behy) {
        auto it = std::find_if(otevrene.begin(), otevrene.end(), [&](const auto& o) {
          return o.second == beh.second && o.first.left() == beh.first.left() &&
                 o.first.right() == beh.first.right();
        });
        if (it != otevrene.end()) {
          it->first.setBottom(y);
          dalsi.push_back(*it);
          otevrene.erase(it);
        } else {
          dalsi.push_back(beh);
        }
      }
      o.Vyplne.insert(o.Vyplne.end(), otevrene.begin(), otevrene.end());
      otevrene.swap(dalsi);
    }
    o.Vyplne.insert(o.Vyplne.end(), otevrene.begin(), otevrene.end());
    ramecky_.push_back(std::move(o));
    it = ramecky_.end() - 1;
  }
  if (!it->Plati) return false;
  if (it->Vyplne.empty()) return true;
  QPainter p(this);
  // Set directly where the pixels can be: the painter fills through the
  // region's clip a span at a time.
  const TPrimeBody prime(p, rect());
  for (const auto& [obdelnik, barva] : it->Vyplne) {
    if (!prime.Plati()) {
      p.fillRect(obdelnik, QColor::fromRgb(barva));
      continue;
    }
    for (const QRect& cast : oblast) prime.Cil().Vyplnit(obdelnik & cast, barva);
  }
  return true;
}

void TDLMrizkaView::Kreslit(QPainter& p, const QRect& oblast, QStyleOptionViewItem& opt) {
  const TDLMrizka& m = model_->Mrizka();
  const QColor bila = ToQColor(dlBarvaBila);
  const TPrimeBody prime(p, oblast);
  // The white ground, set directly where the pixels can be.
  const auto zem = [&](const QRect& r) {
    if (prime.Plati())
      prime.Cil().Vyplnit(r, bila.rgba());
    else
      p.fillRect(r, bila);
  };
  if (m.Sloupcu() == 0 || m.Radku() == 0) {
    zem(oblast);
    return;
  }
  int r0 = rowAt(oblast.top()), r1 = rowAt(oblast.bottom());
  int c0 = columnAt(oblast.left()), c1 = columnAt(oblast.right());
  if (r0 < 0) r0 = 0;
  if (r1 < 0) r1 = m.Radku() - 1;
  if (c0 < 0) c0 = 0;
  if (c1 < 0) c1 = m.Sloupcu() - 1;
  // The ground beyond the last column and under the last row.
  const int xKonec = horizontalHeader()->length() - horizontalHeader()->offset();
  const int yKonec = verticalHeader()->length() - verticalHeader()->offset();
  if (oblast.right() >= xKonec)
    zem(QRect(QPoint(std::max(xKonec, oblast.left()), oblast.top()), oblast.bottomRight()));
  if (oblast.bottom() >= yKonec && xKonec > oblast.left())
    zem(QRect(QPoint(oblast.left(), std::max(yKonec, oblast.top())),
              QPoint(std::min(xKonec - 1, oblast.right()), oblast.bottom())));
  p.setFont(opt.font);
  delegate_->VcelkuMrizky = true;
  delegate_->ZacitMalbu(p);
  const QModelIndex aktualni = currentIndex();
  const bool aktivni = hasFocus();
  const auto volby = [&](int r, int c, const QRect& rect) -> const QStyleOptionViewItem& {
    opt.rect = rect;
    opt.state = QStyle::State_Enabled;
    if (aktualni.row() == r && aktualni.column() == c) {
      opt.state |= QStyle::State_Selected;
      if (aktivni) opt.state |= QStyle::State_HasFocus;
    }
    return opt;
  };
  const auto kreslit = [&](int r, int c, const QRect& rect) {
    return delegate_->KreslitBunku(&p, volby(r, c, rect), model_->index(r, c));
  };
  const int sloupcu = c1 - c0 + 1;
  // The cells a merged range covers: 1 where it is painted, 2 where it is
  // not (painting only the changed cells, none of its cells changed).
  std::vector<char> kryta(static_cast<size_t>((r1 - r0 + 1) * sloupcu), 0);
  std::vector<char> slouceneKreslit(m.Slouceni().size(), 0);
  for (size_t j = 0; j < m.Slouceni().size(); ++j) {
    const TDLSlouceni& s = m.Slouceni()[j];
    const int sl = s.Sloupcu, rd = s.Radku;
    if (s.Sloupec > c1 || s.Sloupec + sl - 1 < c0 || s.Radek > r1 || s.Radek + rd - 1 < r0)
      continue;
    bool kreslit = kreslitJen_ == nullptr;
    for (int r = s.Radek; r < s.Radek + rd && !kreslit; ++r)
      for (int c = s.Sloupec; c < s.Sloupec + sl && !kreslit; ++c)
        kreslit = (*kreslitJen_)[static_cast<size_t>(r) * static_cast<size_t>(m.Sloupcu()) +
                                 static_cast<size_t>(c)] != 0;
    slouceneKreslit[j] = kreslit ? 1 : 0;
    for (int r = std::max(r0, s.Radek); r <= std::min(r1, s.Radek + rd - 1); ++r)
      for (int c = std::max(c0, s.Sloupec); c <= std::min(c1, s.Sloupec + sl - 1); ++c)
        kryta[static_cast<size_t>((r - r0) * sloupcu + (c - c0))] = kreslit ? 1 : 2;
  }
  std::vector<int> x(static_cast<size_t>(sloupcu)), w(x.size());
  for (int c = c0; c <= c1; ++c) {
    x[static_cast<size_t>(c - c0)] = columnViewportPosition(c);
    w[static_cast<size_t>(c - c0)] = columnWidth(c);
  }
  // The grid is painted a row at a time: its ground, its cells, then its
  // lines, while the row's pixels are still in the processor's cache. Painted
  // a layer at a time over the whole area, each layer met them evicted. A
  // cell's lines are its right and bottom edge, filled as one-pixel
  // rectangles, its neighbours' bottom edges joined into one.
  const QColor barva = kMrizka;
  std::vector<QRect> cary;
  // A hook that may paint: the ground is laid under every cell (the hook
  // paints on it as it is). One that may not (the timeline outside the day
  // overview) is not asked at every cell.
  const bool hak = delegate_->Kreslit && (!HakKresli || HakKresli());
  delegate_->BezHaku = !hak;
  delegate_->PrimyCil = prime.Plati() ? &prime.Cil() : nullptr;
  const QRgb barvaCar = barva.rgba();
  const auto kreslitCary = [&] {
    if (cary.empty()) return;
    if (prime.Plati()) {
      for (const QRect& cara : cary) prime.Cil().Vyplnit(cara, barvaCar);
      cary.clear();
      return;
    }
    const QPen pero = p.pen();
    const QBrush stetec = p.brush();
    p.setPen(Qt::NoPen);
    p.setBrush(barva);
    p.drawRects(cary.data(), static_cast<int>(cary.size()));
    p.setPen(pero);
    p.setBrush(stetec);
    cary.clear();
  };
  // Before row r is painted, the texts of the three rows after it are
  // fetched, each a step further on: row r + 1 has had two steps already.
  // Which of row r's cells from c0 on are painted; null where every one is.
  const auto zmenenoVRadku = [&](int r) -> const char* {
    return kreslitJen_ != nullptr
               ? kreslitJen_->data() + static_cast<size_t>(r) * static_cast<size_t>(m.Sloupcu()) +
                     static_cast<size_t>(c0)
               : nullptr;
  };
  const auto nacistDopredu = [&](int r) {
    for (int krok = 0; krok < 3; ++krok)
      if (const int radek = r + 3 - krok; radek >= r0 && radek <= r1)
        delegate_->NacistDopredu(radek, c0, c1, krok, zmenenoVRadku(radek));
  };
  // A changed cell is painted over what it showed when both are plain
  // cells on the same ground: its old text alone is covered, not the whole
  // cell, and it lays no ground.
  const bool zaznamy = !nakresleno_.empty();
  const bool prekreslovat = zaznamy && kreslitJen_ != nullptr && prime.Plati() && !hak;
  std::vector<char> prekreslit(static_cast<size_t>(sloupcu), 0);
  const auto zaznam = [&](int r, int c) -> TDLMrizkaDelegate::TKresbaBunky& {
    return nakresleno_[static_cast<size_t>(r) * static_cast<size_t>(m.Sloupcu()) +
                       static_cast<size_t>(c)];
  };
  const auto zapsat = [&](int r, int c, const TDLMrizkaDelegate::TKresbaBunky& k) {
    if (zaznamy) zaznam(r, c) = k;
  };
  for (int r = r0 - 3; r < r0; ++r) nacistDopredu(r);
  for (int r = r0; r <= r1; ++r) {
    nacistDopredu(r);
    const int y = rowViewportPosition(r), h = rowHeight(r);
    if (h <= 0) continue;
    const char* kryto = &kryta[static_cast<size_t>((r - r0) * sloupcu)];
    const char* zmeneno = zmenenoVRadku(r);
    for (int i = 0; i < sloupcu && prekreslovat; ++i)
      prekreslit[static_cast<size_t>(i)] =
          zmeneno[i] && !kryto[i] && zaznam(r, c0 + i).Prosta &&
          oblast.contains(QRect(x[static_cast<size_t>(i)], y, w[static_cast<size_t>(i)], h));
    // White ground where no cell fills its own: under white cells, merged
    // ones (painted after the rows) and, with a hook, under every cell (it
    // may paint on the ground as it is); one rectangle a run of them.
    // Runs of x from Od to Do; a cell scrolled in part starts left of 0.
    TBeh zeme, vodorovna;
    const auto vydatZemi = [&](const TBeh& b) { zem(QRect(b.Od, y, b.Do - b.Od + 1, h)); };
    const auto vydatCaru = [&](const TBeh& b) {
      cary.emplace_back(b.Od, y + h - 1, b.Do - b.Od + 1, 1);
    };
    for (int i = 0; i < sloupcu; ++i) {
      const int xc = x[static_cast<size_t>(i)], wc = w[static_cast<size_t>(i)];
      if (wc <= 0) continue;
      if (kryto[i] == 2 || (zmeneno != nullptr && !kryto[i] && !zmeneno[i]) ||
          prekreslit[static_cast<size_t>(i)]) {
        zeme.Vydat(vydatZemi);
        continue;
      }
      if (kryto[i] || hak || delegate_->NaPodkladu(m, c0 + i, r))
        zeme.Pridat(xc, xc + wc - 1, vydatZemi);
      else
        zeme.Vydat(vydatZemi);
    }
    zeme.Vydat(vydatZemi);
    for (int i = 0; i < sloupcu; ++i) {
      const int xc = x[static_cast<size_t>(i)], wc = w[static_cast<size_t>(i)];
      if (kryto[i] || (zmeneno != nullptr && !zmeneno[i])) {
        vodorovna.Vydat(vydatCaru);
        continue;
      }
      const QRect bunka(xc, y, wc, h);
      if (prekreslit[static_cast<size_t>(i)]) {
        if (delegate_->Prekreslit(p, volby(r, c0 + i, bunka), model_->index(r, c0 + i),
                                  zaznam(r, c0 + i))) {
          // Its lines are where they were.
          zaznam(r, c0 + i) = delegate_->Nakresleno;
          vodorovna.Vydat(vydatCaru);
          continue;
        }
        // Painted whole, on the ground it did not lay.
        if (delegate_->NaPodkladu(m, c0 + i, r)) zem(bunka);
      }
      // A merged cell is painted after the rows; a cell Kreslit painted drew its own lines.
      const bool nakreslil = kreslit(r, c0 + i, bunka);
      // Known only when painted whole.
      zapsat(r, c0 + i,
             nakreslil && oblast.contains(bunka) ? delegate_->Nakresleno
                                                 : TDLMrizkaDelegate::TKresbaBunky{});
      if (!nakreslil) {
        vodorovna.Vydat(vydatCaru);
        continue;
      }
      if (wc <= 0) continue;
      vodorovna.Pridat(xc, xc + wc - 1, vydatCaru);
      cary.emplace_back(xc + wc - 1, y, 1, h);
    }
    vodorovna.Vydat(vydatCaru);
    kreslitCary();
  }
  for (size_t j = 0; j < m.Slouceni().size(); ++j) {
    const TDLSlouceni& s = m.Slouceni()[j];
    if (s.Sloupec > c1 || s.Sloupec + s.Sloupcu - 1 < c0 || s.Radek > r1 ||
        s.Radek + s.Radku - 1 < r0 || !slouceneKreslit[j])
      continue;
    const QRect rect = Obdelnik(s.Sloupec, s.Radek, s.Sloupcu, s.Radku);
    for (int r = s.Radek; r < s.Radek + s.Radku; ++r)
      for (int c = s.Sloupec; c < s.Sloupec + s.Sloupcu; ++c) zapsat(r, c, {});
    if (!kreslit(s.Radek, s.Sloupec, rect)) continue;
    cary.emplace_back(rect.right(), rect.top(), 1, rect.height());
    cary.emplace_back(rect.left(), rect.bottom(), rect.width(), 1);
  }
  kreslitCary();
  delegate_->VcelkuMrizky = false;
  delegate_->PrimyCil = nullptr;
  delegate_->BezHaku = false;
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

void KreslitMrizku(QPainter& painter, const TDLMrizka& m, const QRectF& obdelnik,
                   const std::function<Qt::Alignment(int, int)>& zarovnani) {
  if (m.Sloupcu() == 0 || m.Radku() == 0) return;
  std::vector<double> x(m.Sloupcu() + 1, 0);
  for (int c = 0; c < m.Sloupcu(); ++c) x[c + 1] = x[c] + m.Sirka(c);
  const double kx = obdelnik.width() / x.back();
  const double vyska = obdelnik.height() / m.Radku();
  const std::vector<int32_t> kryta = m.Kryti();
  QFont font = painter.font();
  font.setPixelSize(std::max(1, static_cast<int>(vyska * 0.55)));
  painter.save();
  for (int r = 0; r < m.Radku(); ++r) {
    for (int c = 0; c < m.Sloupcu(); ++c) {
      const TDLSlouceni rozsah = m.Rozsah(kryta, c, r);
      if (rozsah.Sloupec != c || rozsah.Radek != r) continue;
      const int sloupcu = rozsah.Sloupcu, radku = rozsah.Radku;
      const QRectF bunka(obdelnik.left() + x[c] * kx, obdelnik.top() + r * vyska,
                         (x[c + sloupcu] - x[c]) * kx, radku * vyska);
      const TDLBunka& b = m.Bunka(c, r);
      if (b.Pozadi != dlBarvaBila) painter.fillRect(bunka, ToQColor(b.Pozadi));
      painter.setPen(QPen(Qt::black, 0));
      painter.drawRect(bunka);
      if (b.Text.empty()) continue;
      font.setBold(b.Tucne);
      painter.setFont(font);
      painter.setPen(ToQColor(b.Pismo));
      const Qt::Alignment a = zarovnani ? zarovnani(c, r) : Qt::AlignCenter;
      painter.drawText(bunka.adjusted(vyska * 0.2, 0, -vyska * 0.2, 0),
                       static_cast<int>(a | Qt::AlignVCenter | Qt::TextSingleLine),
                       AnsiToQString(b.Text));
    }
  }
  painter.restore();
}

/*
 * Draws a whole grid into a fixed-size picture by working in the grid's own units and letting one
 * painter transform scale and centre it. The JPEG export runs on that picture: it is painted, its
 * pixels are packed into a plain RGB buffer, and the buffer goes to the encoder with the file
 * name. The PNG function stands apart and encodes a single icon in memory.
 */
#include "UDLExportObrazek.h"

#include "UDLExport.h"
#include "UImages.h"
#include "rvQtText.h"

#include <QBuffer>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace {

// The red part sits in the lowest byte: 0x0000FF becomes QColor(255, 0, 0).
QColor Barva(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace

QImage DLMrizkaObrazek(const TDLMrizka& m, int sirka, int vyska) {
  QImage obrazek(sirka, vyska, QImage::Format_RGB888);
  obrazek.fill(Qt::white);
  // An empty grid stays a white picture; without rows, h below would be 0 and the scale a division
  // by it.
  if (m.Sloupcu() == 0 || m.Radku() == 0) return obrazek;
  std::vector<int> x(static_cast<size_t>(m.Sloupcu()) + 1, 0);
  // Running sums of the widths: 30, 0 and 50 give 0, 30, 80 with the 30 twice, so column c spans
  // x[c] to x[c + 1] and a merged range needs one subtraction.
  for (int32_t c = 0; c < m.Sloupcu(); ++c) x[c + 1] = x[c] + std::max(0, m.Sirka(c));
  const int vyskaRadku = std::max(1, m.VyskaRadku);
  const int w = std::max(1, x.back());
  const int h = vyskaRadku * m.Radku();
  // The tighter direction decides: a 3000 x 1000 grid in a 1500 x 1000 picture gets 0.5 and leaves
  // 250 pixels above and below.
  const double meritko = std::min(static_cast<double>(sirka) / w, static_cast<double>(vyska) / h);

  const std::vector<int32_t> kryti = m.Kryti();

  QPainter p(&obrazek);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  // Moved before scaling, because the margins are in picture pixels; the other way round they
  // would be scaled too.
  p.translate((sirka - w * meritko) / 2, (vyska - h * meritko) / 2);
  p.scale(meritko, meritko);
  QFont pismo("DejaVu Sans");
  pismo.setPixelSize(std::max(8, vyskaRadku * 11 / 22));
  const QColor cara(192, 192, 192);
  for (int32_t r = 0; r < m.Radku(); ++r) {
    for (int32_t c = 0; c < m.Sloupcu(); ++c) {
      const TDLSlouceni rozsah = m.Rozsah(kryti, c, r);
      // A merged range is painted once, from its first cell; cells it covers and columns without
      // width are passed over.
      if (rozsah.Sloupec != c || rozsah.Radek != r || x[c + 1] == x[c]) continue;
      const int32_t sloupcu = rozsah.Sloupcu, radku = rozsah.Radku;
      const QRect rect(x[c], r * vyskaRadku, x[c + sloupcu] - x[c], radku * vyskaRadku);
      const TDLBunka& b = m.Bunka(c, r);
      const bool pevna = r < m.PevneRadky || c < m.PevneSloupce;
      p.fillRect(rect, pevna && b.Pozadi == dlBarvaBila ? QColor(236, 236, 236) : Barva(b.Pozadi));
      p.setPen(cara);
      // A one-pixel outline reaches one pixel beyond its rectangle at the right and bottom, hence
      // the -1.
      p.drawRect(rect.adjusted(0, 0, -1, -1));
      QRect text = rect.adjusted(3, 0, -3, 0);
      if (b.Obrazek >= 0) {
        const QPixmap ikona = DrawIcon(b.Obrazek, 16);
        if (!ikona.isNull()) {
          p.drawPixmap(rect.left() + 2, rect.top() + (rect.height() - 16) / 2, ikona);
          text.setLeft(rect.left() + 20);
        }
      }
      if (b.CheckBox) {
        const QRect box(rect.center().x() - 6, rect.center().y() - 6, 12, 12);
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawRect(box);
        if (b.Zaskrtnuto) {
          p.drawLine(box.left() + 2, box.center().y(), box.center().x() - 1, box.bottom() - 2);
          p.drawLine(box.center().x() - 1, box.bottom() - 2, box.right() - 2, box.top() + 2);
        }
        // Without this the next cell's drawRect would fill its frame white, over the background
        // just laid.
        p.setBrush(Qt::NoBrush);
      }
      if (b.Text.empty()) continue;
      QFont f = pismo;
      f.setBold(b.Tucne);
      p.setFont(f);
      p.setPen(Barva(b.Pismo));
      p.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, AnsiToQString(b.Text));
    }
  }
  p.end();
  return obrazek;
}

std::string DLExport_JPG(const TDLMrizka& m, int32_t osCislo) {
  const QImage obrazek = DLMrizkaObrazek(m, dlObrazekSirka, dlObrazekVyska);
  std::vector<uint8_t> rgb(static_cast<size_t>(dlObrazekSirka) * dlObrazekVyska * 3);
  // Copied row by row because QImage pads each scan line to a multiple of four bytes, while the
  // buffer has no gaps: 1501 pixels would take 4503 bytes here but 4504 there.
  for (int y = 0; y < dlObrazekVyska; ++y)
    std::copy_n(obrazek.constScanLine(y), dlObrazekSirka * 3,
                rgb.begin() + static_cast<ptrdiff_t>(y) * dlObrazekSirka * 3);
  const std::string soubor = DLExport_JPGSoubor(osCislo);
  return DLZapsatJPEG(rgb.data(), dlObrazekSirka, dlObrazekVyska, 90, soubor) ? soubor
                                                                              : std::string();
}

std::string DLObrazekPNG(int32_t index) {
  const QPixmap ikona = DrawIcon(index, 16);
  if (ikona.isNull()) return std::string();
  QByteArray bajty;
  QBuffer buffer(&bajty);
  buffer.open(QIODevice::WriteOnly);
  ikona.save(&buffer, "PNG");
  // Built with its length, as PNG data contains zero bytes.
  return std::string(bajty.constData(), static_cast<size_t>(bajty.size()));
}

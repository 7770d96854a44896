#include "rvTisk.h"

#include "rvModal.h"

#include <QDir>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace {
TTiskarnyProvider& Provider() {
  static TTiskarnyProvider provider;
  return provider;
}
}  // namespace

TTiskarnyProvider SetTiskarnyProvider(TTiskarnyProvider provider) {
  TTiskarnyProvider previous = std::move(Provider());
  Provider() = std::move(provider);
  return previous;
}

bool JeTiskarna() {
  if (Provider()) return Provider()();
  return !QPrinterInfo::availablePrinterNames().isEmpty();
}

QString NazevPdf(const QString& dokument) {
  QString nazev;
  for (const QChar c : dokument) {
    // Also what other file systems the file may be copied to refuse.
    if (c.unicode() < 32 || QStringLiteral("/\\:*?\"<>|").contains(c)) {
      if (!nazev.endsWith(' ')) nazev += ' ';
    } else {
      nazev += c;
    }
  }
  nazev = nazev.simplified();
  while (nazev.startsWith('.')) nazev.remove(0, 1);
  if (nazev.isEmpty()) nazev = QStringLiteral("tisk");
  return nazev + QStringLiteral(".pdf");
}

void PripravitPdf(QPrinter& printer, const QString& dokument) {
  if (JeTiskarna() || !printer.outputFileName().isEmpty()) return;
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QDir::home().filePath(NazevPdf(dokument)));
}

bool DialogTisku(QPrinter& printer, QWidget* parent, const QString& dokument) {
  PripravitPdf(printer, dokument);
  QPrintDialog dialog(&printer, parent);
  // One document, printed whole: no page ranges or selection to choose.
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  return ExecModal(dialog) == QDialog::Accepted;
}

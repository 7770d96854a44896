/*
 * Readies a QPrinter for a print or a preview and runs the dialogs for it. CestaTisku decides from
 * two facts, whether a printer is there and whether the dialog was asked for, and the functions
 * here carry that out on the caller's printer object. The preview draws with the caller's function
 * and prints through the same PripravitTisk as a direct print, so both follow one rule.
 */
#include "rvTisk.h"

#include "Printers.h"
#include "rvModal.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QToolBar>

namespace {
// Holds the replaceable provider; empty, as at the start, it means that the system is asked.
TTiskarnyProvider& Provider() {
  static TTiskarnyProvider provider;
  return provider;
}
}  // namespace

// Handing back the old provider lets a test put it back when it ends.
TTiskarnyProvider SetTiskarnyProvider(TTiskarnyProvider provider) {
  TTiskarnyProvider previous = std::move(Provider());
  Provider() = std::move(provider);
  return previous;
}

bool JeTiskarna() {
  if (Provider()) return Provider()();
  return !QPrinterInfo::availablePrinterNames().isEmpty();
}

// Each refused character becomes a space, and simplified() then joins runs of spaces and trims the
// ends: "a\b" with a tab and "c" after it gives "a b c.pdf".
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
  // Trimming comes before the dots are removed, as leading spaces would hide them: "  ..skryty  "
  // becomes "..skryty", then "skryty". A leading dot would make the file hidden on Unix.
  nazev = nazev.simplified();
  while (nazev.startsWith('.')) nazev.remove(0, 1);
  // A title such as ":/" has nothing left by now.
  if (nazev.isEmpty()) nazev = QStringLiteral("tisk");
  return nazev + QStringLiteral(".pdf");
}

void PripravitPdf(QPrinter& printer, const QString& dokument) {
  // A file name already set ends the call, so the caller's file is kept and a second call, as from
  // a preview that then opens the print dialog, changes nothing.
  if (!CestaTisku(JeTiskarna(), false).Pdf || !printer.outputFileName().isEmpty()) return;
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QDir::home().filePath(NazevPdf(dokument)));
}

bool DialogTisku(QPrinter& printer, QWidget* parent, const QString& dokument) {
  // Has to come before the dialog is made, so that it opens on the PDF file.
  PripravitPdf(printer, dokument);
  QPrintDialog dialog(&printer, parent);
  // One document, printed whole: no page ranges or selection to choose.
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  return ExecModal(dialog) == QDialog::Accepted;
}

// False comes just from a dialog that was not accepted; the direct way asks nothing and answers
// true.
bool PripravitTisk(QPrinter& printer, QWidget* parent, const QString& dokument, bool dialog) {
  if (CestaTisku(JeTiskarna(), dialog).Dialog) return DialogTisku(printer, parent, dokument);
  // Straight to the printer: the default one, or the first where none is.
  if (printer.outputFormat() == QPrinter::NativeFormat && printer.printerName().isEmpty())
    printer.setPrinterName(QPrinterInfo::availablePrinterNames().value(0));
  return true;
}

// The preview may ask for its pages repeatedly, so kreslit can run many times, and once more for
// the print itself.
void NahledTisku(QPrinter& printer, QWidget* parent, const QString& dokument,
                 const QString& titulek, const std::function<void(QPrinter&)>& kreslit) {
  PripravitPdf(printer, dokument);
  QPrintPreviewDialog nahled(&printer, parent);
  nahled.setWindowTitle(titulek);
  // The whole screen also where no window manager maximises it.
  if (const QScreen* obrazovka = nahled.screen())
    nahled.setGeometry(obrazovka->availableGeometry());
  nahled.setWindowState(nahled.windowState() | Qt::WindowMaximized);
  QObject::connect(&nahled, &QPrintPreviewDialog::paintRequested, &nahled,
                   [&kreslit](QPrinter* p) { kreslit(*p); });
  // A cancelled print dialog leaves the preview open; after a print it closes.
  const auto tisknout = [&](bool dialog) {
    if (!PripravitTisk(printer, &nahled, dokument, dialog)) return;
    kreslit(printer);
    nahled.accept();
  };
  // The preview's own print button would always ask the print dialog, and
  // not through ExecModal: it prints the way every other print does instead.
  const QString tisk = QCoreApplication::translate("QPrintPreviewDialog", "Print");
  auto* lista = nahled.findChild<QToolBar*>();
  for (QAction* akce : nahled.findChildren<QAction*>()) {
    // The action is known just by its text, so it is compared with the same translation that Qt's
    // preview looks up.
    if (lista == nullptr || akce->text() != tisk) continue;
    // Must precede the new connection: that one also has nahled as its receiver and would be
    // removed with the old.
    QObject::disconnect(akce, SIGNAL(triggered(bool)), &nahled, nullptr);
    akce->setObjectName(QStringLiteral("acTisk"));
    QObject::connect(akce, &QAction::triggered, &nahled, [tisknout] { tisknout(false); });
    auto* tiskarna = new QAction(QString::fromUtf8("Tiskárna…"), &nahled);
    tiskarna->setObjectName(QStringLiteral("acTiskarna"));
    tiskarna->setToolTip(QString::fromUtf8("Vybrat tiskárnu nebo soubor PDF a vytisknout"));
    QObject::connect(tiskarna, &QAction::triggered, &nahled, [tisknout] { tisknout(true); });
    const QList<QAction*> naListe = lista->actions();
    const qsizetype i = naListe.indexOf(akce);
    // Puts the new action right after the print one; where that is last or not on the bar, the
    // null makes insertAction append it.
    lista->insertAction(i >= 0 && i + 1 < naListe.size() ? naListe[i + 1] : nullptr, tiskarna);
    break;
  }
  ExecModal(nahled);
}

#include "rvTisk.h"

#include "Printers.h"
#include "rvModal.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(rvTisk, PdfNameOfADocument) {
  struct Case {
    const char* dokument;
    const char* pdf;
  } cases[] = {
      {"Docházkový list - Novák Jiří - 5.2024", "Docházkový list - Novák Jiří - 5.2024.pdf"},
      {"Osoby: 1/2 \"A\" <b>|c*?", "Osoby 1 2 A b c.pdf"},
      {"  ..skryty  ", "skryty.pdf"},
      {"a\\b\tc", "a b c.pdf"},
      {"", "tisk.pdf"},
      {":/", "tisk.pdf"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NazevPdf(QString::fromUtf8(c.dokument)).toStdString(), c.pdf) << c.dokument;
}

struct Tiskarny {
  explicit Tiskarny(bool je) : previous(SetTiskarnyProvider([je] { return je; })) {}
  ~Tiskarny() { SetTiskarnyProvider(previous); }
  TTiskarnyProvider previous;
};

// Without a printer the print dialog opens on a PDF file in the home folder,
// named after the document, and the print goes there; with one nothing is
// made up; a cancelled dialog prints nothing.
TEST(rvTisk, PrintDialogOffersThePdfWithoutAPrinter) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QByteArray homeBefore = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  {
    Tiskarny zadna(false);
    QPrinter printer(QPrinter::HighResolution);
    TScriptedDialogs dialogs;
    dialogs.Push([&](QDialog& d) {
      EXPECT_NE(qobject_cast<QPrintDialog*>(&d), nullptr);
      d.accept();
    });
    EXPECT_TRUE(DialogTisku(printer, nullptr, QString::fromUtf8("Seznam: osob")));
    EXPECT_EQ(dialogs.Unexpected(), 0);
    EXPECT_EQ(printer.outputFormat(), QPrinter::PdfFormat);
    const QString pdf = QDir(home.path()).filePath("Seznam osob.pdf");
    EXPECT_EQ(printer.outputFileName(), pdf);
    {
      QPainter p(&printer);
      ASSERT_TRUE(p.isActive());
      p.drawText(100, 100, "x");
    }
    EXPECT_GT(QFileInfo(pdf).size(), 0);

    // A file the caller chose already stays.
    QPrinter vlastni(QPrinter::HighResolution);
    vlastni.setOutputFormat(QPrinter::PdfFormat);
    vlastni.setOutputFileName(home.filePath("jinam.pdf"));
    dialogs.Push([](QDialog& d) { d.reject(); });
    EXPECT_FALSE(DialogTisku(vlastni, nullptr, "x"));
    EXPECT_EQ(vlastni.outputFileName(), home.filePath("jinam.pdf"));
  }
  {
    Tiskarny je(true);
    QPrinter printer(QPrinter::HighResolution);
    const QPrinter::OutputFormat format = printer.outputFormat();
    PripravitPdf(printer, "x");
    EXPECT_EQ(printer.outputFormat(), format);
    EXPECT_TRUE(printer.outputFileName().isEmpty());
  }
  qputenv("HOME", homeBefore);
}

// Who sets HOME to a folder of its own for the PDF files, and back.
struct Domov {
  Domov() : before(qgetenv("HOME")) { qputenv("HOME", dir.path().toUtf8()); }
  ~Domov() { qputenv("HOME", before); }
  QString Cesta(const QString& name) const { return QDir(dir.path()).filePath(name); }
  QTemporaryDir dir;
  QByteArray before;
};

// A print the user starts goes the way CestaTisku says, for every answer:
// the dialog shown or not, and the PDF file in the home folder readied.
TEST(rvTisk, PrintGoesTheWayTheRuleSays) {
  Domov domov;
  for (const bool tiskarna : {false, true}) {
    for (const bool dialog : {false, true}) {
      const TCestaTisku cesta = CestaTisku(tiskarna, dialog);
      Tiskarny tiskarny(tiskarna);
      QPrinter printer(QPrinter::HighResolution);
      TScriptedDialogs dialogs;
      bool ukazan = false;
      dialogs.Push([&](QDialog& d) {
        ukazan = qobject_cast<QPrintDialog*>(&d) != nullptr;
        d.accept();
      });
      EXPECT_TRUE(PripravitTisk(printer, nullptr, "Osoby", dialog));
      EXPECT_EQ(ukazan, cesta.Dialog) << tiskarna << dialog;
      // (What the dialog sets when accepted is its own.)
      if (cesta.Pdf || !cesta.Dialog) {
        EXPECT_EQ(printer.outputFileName(), cesta.Pdf ? domov.Cesta("Osoby.pdf") : QString())
            << tiskarna << dialog;
      }
    }
  }
}

// Every preview opens maximised over the whole work area of its screen, not
// at the dialog's own small size where a landscape page is drawn at half its
// size.
TEST(rvTisk, PreviewOpensMaximised) {
  Domov domov;
  Tiskarny je(true);
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Landscape);
  TScriptedDialogs dialogs;
  dialogs.Push([](QDialog& d) {
    EXPECT_TRUE(d.windowState() & Qt::WindowMaximized);
    ASSERT_NE(d.screen(), nullptr);
    const QRect room = d.screen()->availableGeometry();
    EXPECT_GE(d.frameGeometry().width(), room.width());
    EXPECT_GE(d.frameGeometry().height(), room.height());
    d.reject();
  });
  NahledTisku(printer, nullptr, "x", "x", [](QPrinter&) {});
  EXPECT_EQ(dialogs.Remaining(), 0);
}

// The preview's "Tisk" follows the same rule: without a printer the print
// dialog (answered like every dialog of the program) on the PDF file; with
// a printer straight, where "Tiskárna…" asks the dialog first.
TEST(rvTisk, PreviewPrintsByTheSameRule) {
  Domov domov;
  int kresleno = 0;
  const auto kreslit = [&kresleno](QPrinter& p) {
    QPainter painter(&p);
    if (painter.isActive()) painter.drawText(100, 100, "x");
    ++kresleno;
  };
  {
    Tiskarny zadna(false);
    QPrinter printer(QPrinter::HighResolution);
    TScriptedDialogs dialogs;
    dialogs.Push([](QDialog& d) {
      ASSERT_NE(qobject_cast<QPrintPreviewDialog*>(&d), nullptr);
      EXPECT_EQ(d.windowTitle(), "Náhled tisku");
      auto* tisk = d.findChild<QAction*>("acTisk");
      ASSERT_NE(tisk, nullptr);
      tisk->trigger();
      EXPECT_FALSE(d.isVisible());
    });
    dialogs.Push([](QDialog& d) {
      EXPECT_NE(qobject_cast<QPrintDialog*>(&d), nullptr);
      d.accept();
    });
    kresleno = 0;
    NahledTisku(printer, nullptr, "Seznam osob", QString::fromUtf8("Náhled tisku"), kreslit);
    EXPECT_EQ(dialogs.Unexpected(), 0);
    EXPECT_EQ(dialogs.Remaining(), 0);
    EXPECT_GE(kresleno, 2);  // the preview's page, then the print
    EXPECT_GT(QFileInfo(domov.Cesta("Seznam osob.pdf")).size(), 0);
  }
  for (const bool tiskarnou : {false, true}) {
    Tiskarny je(true);
    QPrinter printer(QPrinter::HighResolution);
    // The printer stands in for the one installed: its output is a file.
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = domov.Cesta(tiskarnou ? "b.pdf" : "a.pdf");
    printer.setOutputFileName(pdf);
    TScriptedDialogs dialogs;
    dialogs.Push([tiskarnou](QDialog& d) {
      auto* akce = d.findChild<QAction*>(tiskarnou ? "acTiskarna" : "acTisk");
      ASSERT_NE(akce, nullptr);
      akce->trigger();
    });
    if (tiskarnou) {
      dialogs.Push([](QDialog& d) {
        EXPECT_NE(qobject_cast<QPrintDialog*>(&d), nullptr);
        d.accept();
      });
    }
    NahledTisku(printer, nullptr, "x", "x", kreslit);
    EXPECT_EQ(dialogs.Unexpected(), 0) << tiskarnou;
    EXPECT_EQ(dialogs.Remaining(), 0) << tiskarnou;
    EXPECT_GT(QFileInfo(pdf).size(), 0) << tiskarnou;
  }
}

}  // namespace

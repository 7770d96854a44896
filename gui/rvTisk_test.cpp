#include "rvTisk.h"

#include "rvModal.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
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

}  // namespace

// The month list's Qt parts over a real evaluated month: the time edit
// panel, the questions and the picture export. With RV_DL_SHOTS naming a
// folder, the panel and the questions are also saved there as PNG files, to
// be looked at (run under a virtual X display).

#include "UDLUdajPanel.h"

#include "AnsiText.h"
#include "SysDateTime.h"
#include "UDLEditace.h"
#include "UDLExport.h"
#include "UDLExportObrazek.h"
#include "UDLHostQt.h"
#include "UDLMesicTestSupport.h"
#include "UDLSeznamMrizka.h"
#include "UDMApp.h"
#include "UTDochList.h"
#include "UUkazatel.h"
#include "rvAppInfo.h"
#include "rvModal.h"

#include <QApplication>
#include <QDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

// Runs the event loop five times with 10 ms pauses, so that pending layout and paint events are
// handled before a widget is grabbed.
void Usadit() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(10);
  }
}

// Returns before waiting or writing when RV_DL_SHOTS is not set, so an ordinary run is not slowed
// by the pictures.
void Snimek(QWidget& w, const char* nazev) {
  const char* slozka = std::getenv("RV_DL_SHOTS");
  if (slozka == nullptr) return;
  Usadit();
  std::filesystem::create_directories(slozka);
  w.grab().save(QString::fromLocal8Bit(slozka) + "/" + nazev + ".png", "PNG");
}

// Adds to the base fixture's month an edit model working on the list grid and asking through the
// Qt host. The host is declared before the model, which gets its address, so it is destroyed after
// it.
class DLQt : public DLMesicTest {
 protected:
  void SetUp() override {
    DLMesicTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it is checked here
    // before dl is dereferenced.
    if (HasFatalFailure()) return;
    e = std::make_unique<TDLEditace>(*dl, &host);
    e->Seznam = &g.Mrizka;
    e->Osoba = osoba;
    e->Rok = 2010;
    e->Mesic = 3;
  }
  TDLHostQt host;
  std::unique_ptr<TDLEditace> e;
};

TEST_F(DLQt, EditPanelConfirmsKeepsAnInvalidTimeAndCancels) {
  QWidget okno;
  okno.resize(320, 120);
  okno.setStyleSheet("background: white");
  TDLUdajPanel panel(*e, &okno);
  int32_t zavreno = 0;
  panel.OnZavreno = [&] { ++zavreno; };
  std::vector<std::string> zpravy;
  // Collects the model's messages as UTF-8, to be compared with the literals below.
  host.On_SmartMessage = [&](const std::string& t, const std::string&, int32_t, int32_t, int32_t,
                             int32_t) { zpravy.push_back(AnsiToUtf8(t)); };
  okno.show();
  // The panel is a child of this window and counts as visible only while the window is shown;
  // without that Potvrdit and Stornovat would return at once.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&okno));

  // The model goes first: it fills the text that the panel then loads, here "730".
  ASSERT_EQ(e->DLUdaj_Otevrit(TDLGrid::Seznam, 6, 2), TDLUdajAkce::Panel);
  panel.Otevrit(QPoint(40, 30), 22);
  EXPECT_TRUE(panel.isVisible());
  EXPECT_EQ(panel.edtDLUdaj->text(), "730");
  EXPECT_EQ(panel.btnPotvrdit->toolTip(), QString::fromUtf8("Potvrdit změnu"));
  EXPECT_EQ(panel.btnStornovat->toolTip(), QString::fromUtf8("Stornovat změnu"));
  panel.edtDLUdaj->setText("745");
  Snimek(okno, "dl_udaj_panel");
  // Return runs Potvrdit, the model accepts "745", the cell shows 7:45 and OnZavreno is called
  // once.
  QTest::keyClick(panel.edtDLUdaj, Qt::Key_Return);
  EXPECT_FALSE(panel.isVisible());
  EXPECT_EQ(zavreno, 1);
  EXPECT_EQ(g.Mrizka.Text(6, 2), "7:45");

  // An invalid time: the message, and the panel stays.
  ASSERT_EQ(e->DLUdaj_Otevrit(TDLGrid::Seznam, 7, 2), TDLUdajAkce::Panel);
  panel.Otevrit(QPoint(40, 30), 22);
  panel.edtDLUdaj->setText("9:99");
  QTest::keyClick(panel.edtDLUdaj, Qt::Key_Return);
  EXPECT_TRUE(panel.isVisible());
  EXPECT_EQ(zpravy, (std::vector<std::string>{"Neplatná časová hodnota"}));
  // Escape goes to the panel itself and ends in Stornovat: the model lets go of its grid and the
  // cell keeps 12:00. The count reaches 2 only now, as the refused confirm did not close the
  // panel.
  QTest::keyClick(&panel, Qt::Key_Escape);
  EXPECT_FALSE(panel.isVisible());
  EXPECT_EQ(e->DLUdaj_Grid, nullptr);
  EXPECT_EQ(g.Mrizka.Text(7, 2), "12:00");
  EXPECT_EQ(zavreno, 2);
}

TEST_F(DLQt, QuestionsGoThroughTheQuestionDialog) {
  TDMApp app;
  DMApp = &app;
  std::vector<QString> titulky;
  int32_t cislo = 0;
  // Takes the place of the modal run: each dialog is shown, pictured if wanted and rejected, so
  // both questions below come back false.
  SetModalHandler([&](QDialog& dialog) {
    dialog.show();
    Snimek(dialog, ("dl_dotaz_" + std::to_string(++cislo)).c_str());
    titulky.push_back(dialog.windowTitle());
    dialog.reject();
    return dialog.result();
  });
  // A reader passage corrected, then the ignore column asks to reset it; a
  // user passage asks to be deleted.
  int32_t klic = Pruchod_ID(1, 1, 0, 7 * 60 + 31);
  // Times are minutes of the day: the passage at 7 * 60 + 31 = 451 (7:31) is moved to 481 (8:01).
  ASSERT_TRUE(dl->Pruchod_Opravit(klic, 8 * 60 + 1, 0, 0, true, false, false));
  int32_t novy = 0;
  ASSERT_TRUE(dl->Pruchod_Novy(dlAutorUzivatel, 1, 13 * 60 + 1, 0, 1, novy));
  EXPECT_FALSE(host.Dotaz(Utf8ToAnsi("Zrušení ručních změn"),
                          Utf8ToAnsi("Chcete zrušit ruční změny u průchodu ?")));
  EXPECT_FALSE(host.Dotaz(Utf8ToAnsi("Smazání průchodu od uživatele"),
                          Utf8ToAnsi("Chcete smazat průchod od uživatele ?") + "\r\n\r\n" +
                              Utf8ToAnsi("Tuto operaci není možné vrátit zpět.")));
  // The handler and DMApp are global but refer to this test's locals, so both are cleared before
  // those go out of scope.
  SetModalHandler(nullptr);
  DMApp = nullptr;
  // Two dialogs were shown, and the user's passage is still there after the refused question.
  EXPECT_EQ(cislo, 2);
  EXPECT_TRUE(dl->Pruchod_Existuje(novy));
}

TEST_F(DLQt, HostPicksByCodeAndMovesTheProgressWindow) {
  TDLVyber kody, druhy, useky;
  NacistVybery(preruseni, kody, druhy, useky);
  {
    // The keys are queued in order: Return accepts the first pick and Escape cancels the second.
    // The block ends the scripting before the progress window is tried.
    TScriptedDialogs dialogy;
    dialogy.PressKey(Qt::Key_Return);
    dialogy.PressKey(Qt::Key_Escape);
    // Starting from -1 shows that the accepted pick wrote 12; the cancelled one, offered code 1,
    // must leave that 12 alone.
    int32_t kod = -1;
    EXPECT_TRUE(host.Vybrat(Utf8ToAnsi("Kód průchodu"), kody, 12, kod));
    EXPECT_EQ(kod, 12);
    EXPECT_FALSE(host.Vybrat(Utf8ToAnsi("Kód průchodu"), kody, 1, kod));
    EXPECT_EQ(kod, 12);
    EXPECT_EQ(dialogy.Unexpected(), 0);
  }
  host.Ukazatel_Zobrazit(13, 0, Utf8ToAnsi("Kontrola průchodů ..."));
  TFUkazatel* u = Get_FUkazatel();
  EXPECT_TRUE(u->isVisible());
  EXPECT_EQ(u->barUkazatel->maximum(), 13);
  host.Ukazatel_Pozice(7);
  EXPECT_EQ(u->barUkazatel->value(), 7);
  host.Ukazatel_Zavrit();
  EXPECT_FALSE(u->isVisible());
}

TEST_F(DLQt, JpegExportIsTheGridOnALandscapePicture) {
  const std::string soubor = DLExport_JPG(g.Mrizka, 70);
  ASSERT_EQ(soubor, dir_ + "/Data/Export/DL70.jpg");
  if (const char* slozka = std::getenv("RV_DL_SHOTS")) {
    std::filesystem::create_directories(slozka);
    std::filesystem::copy_file(soubor, std::string(slozka) + "/DL70.jpg",
                               std::filesystem::copy_options::overwrite_existing);
  }
  // Read back by Qt's own JPEG reader.
  QImageReader reader(QString::fromStdString(soubor));
  EXPECT_EQ(reader.format(), "jpeg");
  const QImage obrazek = reader.read();
  ASSERT_FALSE(obrazek.isNull());
  EXPECT_EQ(obrazek.size(), QSize(dlObrazekSirka, dlObrazekVyska));
  if (const char* slozka = std::getenv("RV_DL_SHOTS"))
    obrazek.save(QString::fromLocal8Bit(slozka) + "/DL70_decoded.png", "PNG");
  // The grid fills the height; the work colour of day 1's interval is there.
  const QColor prace(g.Barvy.Prace & 0xFF, (g.Barvy.Prace >> 8) & 0xFF,
                     (g.Barvy.Prace >> 16) & 0xFF);
  // Every second pixel is sampled in both directions, a quarter of the picture. The limit for
  // white is 750 * 500 * 9 / 10 = 337500 samples, nine tenths of what a 1500 by 1000 picture
  // gives.
  int64_t bile = 0, pracovni = 0;
  for (int y = 0; y < obrazek.height(); y += 2) {
    for (int x = 0; x < obrazek.width(); x += 2) {
      const QColor c = obrazek.pixelColor(x, y);
      // JPEG is lossy, so colours are matched with a tolerance: white is above 250 in each
      // channel, and the work colour may differ by at most 5.
      if (c.red() > 250 && c.green() > 250 && c.blue() > 250) ++bile;
      if (std::abs(c.red() - prace.red()) < 6 && std::abs(c.green() - prace.green()) < 6 &&
          std::abs(c.blue() - prace.blue()) < 6)
        ++pracovni;
    }
  }
  EXPECT_LT(bile, 750 * 500 * 9 / 10);
  EXPECT_GT(pracovni, 200);
  EXPECT_NE(obrazek.pixelColor(750, 3), QColor(Qt::white));
}

}  // namespace

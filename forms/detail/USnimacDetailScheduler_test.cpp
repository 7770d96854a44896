// The reader detail form and the reader scheduler of the same program: a
// reading of a reader ends while the form holds that reader in edit; after
// the form's OK both the user's change and the reading's time, count and
// firmware are stored.

#include "ADBQuery.h"
#include "DataSet.h"
#include "ReaderSim.h"
#include "SysDateTime.h"
#include "UDetail.h"
#include "UDetailFormTestSupport.h"
#include "UDetailForms.h"
#include "UDetailTestSupport.h"
#include "UKM_MainThread.h"
#include "USeznam.h"
#include "USeznamViewTestSupport.h"
#include "rvModal.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class SnimacDetailScheduler : public DetailFormTest {
 protected:
  std::string Reader(const std::string& column) {
    return DMData->Torvane_GetFieldFromSQLAsString(
        "SELECT " + column + " FROM SNIMAC WHERE ADRESA_IP = '127.0.0.6'", column);
  }
};

TEST_F(SnimacDetailScheduler, AReadingThatEndsWhileTheFormEditsItsReaderKeepsBoth) {
  // A reader on loopback holding three passages of a registered card.
  std::unique_ptr<TReaderSimulator> sim;
  for (int attempt = 0; attempt < 20 && !sim; ++attempt) {
    try {
      sim = std::make_unique<TReaderSimulator>("127.0.0.6", 0, 1);
    } catch (const std::exception&) {
      // That port is taken on another loopback address: try another.
    }
  }
  ASSERT_TRUE(sim);
  for (int i = 0; i < 3; ++i) {
    TKMOffLineWire w;
    w.Karta = 1000;
    w.Rok = 24;
    w.Mesic = 3;
    w.Den = 1;
    w.Hodina = 8;
    w.Sekunda = static_cast<uint8_t>(i);
    sim->AddRecord(w);
  }
  sim->SetFirmware("RDR v7");
  Sql("INSERT INTO SNIMAC (ADRESA_IP, ADRESA, NAZEV, JE_AKTIVNI) VALUES ('127.0.0.6', 1, "
      "'Vchod', TRUE)");
  Sql("INSERT INTO KARTA (KARTA, JE_AKTIVNI) VALUES (1000, TRUE)");
  // The program's scheduler, its readers and discovery on loopback, nothing
  // planned but what is asked for.
  const std::string data = AppDir + "Data/";
  TKM_MainThread scheduler(
      "[Parametry]\r\nPortSnimace=" + std::to_string(sim->Port()) +
      "\r\nAdresaHledani=127.255.255.255\r\nPortHledani=47997\r\n[Pruchody]\r\nSouborZaloha=" +
      data + "Pruchody.txt\r\nSouborNeaktivni=" + data +
      "PruchodyX.txt\r\nSouborDuplicitni=" + data + "PruchodyD.txt\r\nSouborKarty=" + data +
      "Karty.txt\r\nInterval=0\r\n[Karty]\r\nInterval=0\r\n[Klavesy]\r\nInterval=0\r\n");
  scheduler.ProdlevaPlanovani = 100;
  ASSERT_TRUE(scheduler.DBConnected());

  TFSnimacDetail form;
  Bind(form, "SNIMAC");
  TScriptedDialogs dialogs;
  bool readingEnded = false;
  double ended = 0;
  dialogs.Push([&](QDialog&) {
    form.btnOpravit->click();
    ASSERT_EQ(Detail().State(), dsEdit);
    QLineEdit* nazev = Line(form, "edtNazev");
    nazev->selectAll();
    QTest::keyClicks(nazev, "Vratnice");
    // The reading of this reader ends while the form holds it.
    scheduler.AddTaskPruchody();
    scheduler.Akce_Start();
    readingEnded = WaitUntil([&] {
      TrvStringTable log;
      scheduler.TasksLogCopy(log);
      for (bool more = log.First(); more; more = log.Next())
        if (log.GetValueByName("Operace") == "1" && !log.GetValueByName("Konec").empty())
          return true;
      return false;
    });
    ended = Now();
    form.btnOK->click();
    EXPECT_EQ(Detail().State(), dsBrowse);
    QTest::keyClick(&form, Qt::Key_Escape);
  });
  form.Zaznam_Detail();
  EXPECT_EQ(dialogs.Unexpected(), 0);
  ASSERT_TRUE(readingEnded);
  // A later planning pass writes what the reading could not.
  EXPECT_TRUE(WaitUntil([&] { return Reader("PRUCHODY_POCET") == "3"; }));
  scheduler.Akce_Stop();
  EXPECT_EQ(Reader("NAZEV"), "Vratnice");
  EXPECT_EQ(Reader("FIRMWARE").substr(0, 6), "RDR v7");
  EXPECT_FALSE(Reader("PRUCHODY_DT").empty());
  TADBQuery query(nullptr);
  query.SetDatabaseName(DMData->adbTorvane->DatabaseName());
  query.SetSQLText("SELECT PRUCHODY_DT FROM SNIMAC WHERE ADRESA_IP = '127.0.0.6'");
  query.Open();
  // The reading's time (to the stored millisecond), not the later pass's.
  const double stored = query.FieldByName("PRUCHODY_DT")->AsDateTime();
  query.Close();
  EXPECT_GT(stored, 0);
  EXPECT_LE(stored, ended + 2.0 / 86400000.0);
  Unbind(form);
}

}  // namespace

// The card and key lists, checked on what a simulated reader holds as its
// active lists after the upload and the bank switch.

#include "KMSchedulerTestSupport.h"
#include "ReaderSim.h"

#include <map>

namespace {

class KMSchedulerLists : public km_test::SchedulerTest {
 protected:
  // Uploads the list through a worker and answers what the reader then holds.
  template <class List>
  void Upload(const List& list, bool cards) {
    TKM_TcpThread worker(sim.Host(), sim.Address(), 0, sim.Port());
    std::atomic<int32_t> sent{-1};
    worker.OnOperaceStop = [&](TKM_TcpThread*, uint8_t, const std::string&, int32_t data1, int32_t,
                               int32_t, const std::string&) { sent = data1; };
    if constexpr (std::is_same_v<List, TSnimacKarty>)
      ASSERT_TRUE(worker.UlozitKarty(list, "karty"));
    else
      ASSERT_TRUE(worker.UlozitKlavesy(list, "klavesy"));
    ASSERT_TRUE(km_test::WaitUntil([&] { return sent.load() >= 0 && worker.Suspended(); }));
    EXPECT_EQ(sent.load(), static_cast<int32_t>(list.size()));
    (void)cards;
  }

  std::map<int64_t, TSnimacKarta> ActiveCardsByNumber() {
    std::map<int64_t, TSnimacKarta> byNumber;
    for (const auto& c : sim.ActiveCards()) byNumber[c.Karta] = c;
    return byNumber;
  }

  TReaderSimulator sim{"127.0.0.2", 0, 1};
};

TEST_F(KMSchedulerLists, CardsCarryFlagsValidityAndTextsOfTheirHolders) {
  const std::string text20 = "Dvacet znaku textu 1";  // 20 characters
  const std::string info60(60, 'i');
  Prepare({
      // 1: an ordinary holder with validity and long texts
      "INSERT INTO OSOBA (OS_CISLO,PRIJMENI,SNIMAC_TEXT1,SNIMAC_TEXT2,SNIMAC_TEXT3,"
      "SNIMAC_TEXT_INFO,PLATNOST_OD,PLATNOST_DO) VALUES (11,'Novak','" +
          text20 + "','Saldo 12:30','Text 3','" + info60 +
          "',TODATE('15.03.2024','DD.MM.YYYY'),TODATE('31.12.2012','DD.MM.YYYY'))",
      // 2: an inactive holder
      "INSERT INTO OSOBA (OS_CISLO,PRIJMENI,JE_AKTIVNI) VALUES (12,'Dvorak',FALSE)",
      // 3: a holder without attendance
      "INSERT INTO OSOBA (OS_CISLO,PRIJMENI,DOCHAZKA) VALUES (13,'Svoboda',FALSE)",
      // 4: a holder without a personal number
      "INSERT INTO OSOBA (PRIJMENI,SNIMAC_TEXT1,SNIMAC_TEXT3) VALUES ('Bez cisla','Jmeno','T3')",
      "INSERT INTO KARTA (KARTA,OSOBA) VALUES (1001,1)",
      "INSERT INTO KARTA (KARTA,OSOBA,JE_BLOKOVANO) VALUES (1002,2,TRUE)",
      "INSERT INTO KARTA (KARTA,OSOBA,JE_BLOKOVANO) VALUES (1003,1,TRUE)",
      "INSERT INTO KARTA (KARTA,OSOBA) VALUES (1004,3)",
      "INSERT INTO KARTA (KARTA) VALUES (1005)",
      "INSERT INTO KARTA (KARTA,OSOBA) VALUES (1006,4)",
      // an inactive card of an active holder is not sent
      "INSERT INTO KARTA (KARTA,OSOBA,JE_AKTIVNI) VALUES (1007,1,FALSE)",
      // a card without a number is left out, not sent as card 0
      "INSERT INTO KARTA (OSOBA) VALUES (1)",
      "INSERT INTO KARTA (KARTA,OSOBA) VALUES (1009,1)",
  });
  Make(Settings());
  ASSERT_TRUE(scheduler->DBConnected());
  TSnimacKarty karty;
  ASSERT_EQ(scheduler->DB_GetKarty(karty), 7);
  ASSERT_EQ(karty.size(), 7u);
  // In the order of the result, the row without a number skipped.
  std::vector<int64_t> numbers;
  for (const auto& k : karty) numbers.push_back(k.Karta);
  EXPECT_EQ(numbers, (std::vector<int64_t>{1001, 1002, 1003, 1004, 1005, 1006, 1009}));
  EXPECT_TRUE(LogHas("Prevod DB karet do: array of karta: ID_CISLO = 8"));

  Upload(karty, true);
  const auto cards = ActiveCardsByNumber();
  ASSERT_EQ(sim.ActiveCards().size(), 7u);
  EXPECT_EQ(cards.count(0), 0u);
  EXPECT_EQ(cards.count(1007), 0u);

  const TSnimacKarta& ordinary = cards.at(1001);
  EXPECT_EQ(ordinary.Priznaky, 0);
  EXPECT_EQ(ordinary.PlatnostOd, (TKMDatum{15, 3, 24}));
  EXPECT_EQ(ordinary.PlatnostDo, (TKMDatum{31, 12, 12}));
  EXPECT_EQ(ordinary.Text1, text20.substr(0, 16));
  EXPECT_EQ(ordinary.Text2, "Saldo 12:30");
  EXPECT_EQ(ordinary.Text3, "Text 3");
  EXPECT_EQ(ordinary.TextInfo, info60.substr(0, 48));
  EXPECT_EQ(ordinary.PIN, 0);
  EXPECT_EQ(ordinary.Zona, 0);
  EXPECT_EQ(ordinary.Rele, 0);

  // The holder's state wins over the card's block.
  EXPECT_EQ(cards.at(1002).Priznaky, 2);
  EXPECT_EQ(cards.at(1003).Priznaky, 3);
  EXPECT_EQ(cards.at(1004).Priznaky, 8);
  EXPECT_EQ(cards.at(1009).Priznaky, 0);

  // Free cards: no holder, or a holder without a personal number.
  for (const int64_t number : {1005, 1006}) {
    const TSnimacKarta& free = cards.at(number);
    EXPECT_EQ(free.Priznaky, 10) << number;
    EXPECT_EQ(free.Text1, "Voln\xe1 karta") << number;
    EXPECT_EQ(free.Text2, "ID: " + std::to_string(number - 1000)) << number;
    EXPECT_EQ(free.PlatnostOd, (TKMDatum{0, 0, 0})) << number;
    EXPECT_EQ(free.PlatnostDo, (TKMDatum{0, 0, 0})) << number;
  }
  EXPECT_EQ(cards.at(1005).Text3, "");
  EXPECT_EQ(cards.at(1006).Text3, "T3");
}

TEST_F(KMSchedulerLists, KeysFromAbsenceCodesThenTheThreeFixedKeys) {
  Prepare({
      "INSERT INTO PRERUSENI (KOD,SCAN_KOD,NAZEV,S_NAZEV) VALUES (7,65,'Dovolena "
      "celodenni','Dovolena')",
      "INSERT INTO PRERUSENI (KOD,SCAN_KOD,NAZEV) VALUES (12,70,'Lekar')",
      "INSERT INTO PRERUSENI (KOD,SCAN_KOD,NAZEV,S_NAZEV) VALUES (13,72,'Sluzebni cesta','Cesta')",
      // no reader key
      "INSERT INTO PRERUSENI (KOD,SCAN_KOD,NAZEV) VALUES (20,80,'Mimo')",
      "INSERT INTO PRERUSENI (KOD,NAZEV) VALUES (21,'Bez klavesy')",
      // without a code: left out, never sent as code 0 (the arrival)
      "INSERT INTO PRERUSENI (SCAN_KOD,NAZEV) VALUES (66,'Bez kodu')",
      "INSERT INTO PRERUSENI (KOD,SCAN_KOD,NAZEV) VALUES (30,75,'" + std::string(60, 'n') + "')",
  });
  Make(Settings());
  TSnimacKlavesy klavesy;
  ASSERT_EQ(scheduler->DB_GetKlavesy(klavesy), 7);
  EXPECT_TRUE(LogHas("Prevod DB klaves do: array of klavesa: SCAN_KOD = 66"));
  Upload(klavesy, false);
  const TSnimacKlavesy keys = sim.ActiveKeys();
  ASSERT_EQ(keys.size(), 7u);

  struct Expect {
    uint8_t ScanKod;
    int64_t Kod;
    std::string Text;
    uint8_t TextX, TextY, Font, Ikona, IkonaX, IkonaY;
  };
  const Expect expected[] = {
      {65, 7, "Dovolena", 1, 20, 1, 0, 0, 0},
      {70, 12, "Lekar", 38, 20, 1, 3, 2, 13},
      {72, 13, "Cesta", 38, 22, 1, 1, 2, 13},
      {75, 30, std::string(48, 'n'), 1, 20, 1, 0, 0, 0},
      {'M', 0,
       "P\xf8\xed"
       "chod",
       38, 15, 2, 7, 2, 13},
      {'N', 1, "Odchod", 38, 15, 2, 6, 2, 13},
      {'L', 2, "Informace", 38, 20, 1, 5, 2, 13},
  };
  for (size_t i = 0; i < keys.size(); ++i) {
    const Expect& e = expected[i];
    const TSnimacKlavesa& k = keys[i];
    EXPECT_EQ(k.ScanKod, e.ScanKod) << i;
    EXPECT_EQ(k.Kod, e.Kod) << i;
    EXPECT_EQ(k.Text, e.Text) << i;
    EXPECT_EQ(k.TextX, e.TextX) << i;
    EXPECT_EQ(k.TextY, e.TextY) << i;
    EXPECT_EQ(k.Font, e.Font) << i;
    EXPECT_EQ(k.Priznaky, 1) << i;
    EXPECT_EQ(k.Ikona, e.Ikona) << i;
    EXPECT_EQ(k.IkonaX, e.IkonaX) << i;
    EXPECT_EQ(k.IkonaY, e.IkonaY) << i;
  }
}

TEST_F(KMSchedulerLists, EmptyTablesFailingQueryAndNoConnection) {
  Make(Settings());
  TSnimacKarty karty(3);
  EXPECT_EQ(scheduler->DB_GetKarty(karty), 0);
  EXPECT_TRUE(karty.empty());
  // No absence code with a reader key: exactly the three fixed keys.
  TSnimacKlavesy klavesy;
  ASSERT_EQ(scheduler->DB_GetKlavesy(klavesy), 3);
  EXPECT_EQ(klavesy[0].ScanKod, 'M');
  EXPECT_EQ(klavesy[1].ScanKod, 'N');
  EXPECT_EQ(klavesy[2].ScanKod, 'L');

  // A failing query sends nothing, not the fixed keys alone.
  ASSERT_TRUE(Exec("DROP TABLE PRERUSENI"));
  EXPECT_EQ(scheduler->DB_GetKlavesy(klavesy), 0);
  EXPECT_TRUE(klavesy.empty());

  std::string error;
  scheduler->OdpojitDB_Torvane(error);
  EXPECT_EQ(scheduler->DB_GetKlavesy(klavesy), 0);
  EXPECT_TRUE(klavesy.empty());
  EXPECT_EQ(scheduler->DB_GetKarty(karty), 0);
}

TEST_F(KMSchedulerLists, AnEmptyCardListStartsNoUploadWhileKeysGoOut) {
  readerPort = sim.Port();
  Prepare({"INSERT INTO SNIMAC (ADRESA_IP,ADRESA,JE_AKTIVNI) VALUES ('127.0.0.2',1,TRUE)",
           "INSERT INTO KARTA (KARTA,JE_AKTIVNI) VALUES (1000,FALSE)"});
  Make(Settings());
  std::string karty, klavesy;
  ASSERT_TRUE(scheduler->AddTask("127.0.0.2", 1, K_OP_ULOZIT_KARTY, karty));
  ASSERT_TRUE(scheduler->AddTask("127.0.0.2", 1, K_OP_ULOZIT_KLAVESY, klavesy));
  scheduler->RunTask(karty);
  EXPECT_TRUE(scheduler->TcpThreadVolny());
  scheduler->RunTask(klavesy);
  ASSERT_TRUE(km_test::WaitUntil([&] { return sim.ActiveKeys().size() == 3; }));
  for (const TReaderSimRequest& r : sim.Requests()) {
    EXPECT_NE(r.Command, 0x0004);  // no card sent
    EXPECT_NE(r.Command, 0x0005);  // and no card bank switched
  }
  TrvStringTable log;
  scheduler->TasksLogCopy(log);
  ASSERT_TRUE(log.LocateByNames({"ID"}, {karty}));
  EXPECT_EQ(log.GetValueByName("Konec"), "");
}

}  // namespace

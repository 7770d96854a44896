// Storing the passages of a reading, frame by frame, without a reader: the
// scheduler's store event called as the worker calls it.

#include "KMSchedulerTestSupport.h"
#include "SysDateTime.h"
#include "rvMinutes.h"

namespace {

// The tests hand frames of made-up records straight to DB_OffLineZaznamy and then look at the
// tables, the text files and the logs. Base has to run first: it fills the database, makes the
// scheduler and opens a reading with DB_OffLineZaznamyStart. A further reading needs
// DB_OffLineZaznamyStop and another Start. The result of DB_OffLineZaznamy reads as a stop: false
// means the frame is taken, true that the reading must end.
class KMSchedulerStore : public km_test::SchedulerTest {
 protected:
  // Reader 127.0.0.2:1 active, 127.0.0.9:1 inactive; card 1000 of person
  // Novak, card 2000 inactive; absence code 7 with a key.
  void Base(const std::string& pruchody = "") {
    // The order matters: the tests expect the key 1 for the first reader, person, card and absence
    // code, and card 1000 refers to person 1.
    Prepare({"INSERT INTO SNIMAC (ADRESA_IP,ADRESA,JE_AKTIVNI) VALUES ('127.0.0.2',1,TRUE)",
             "INSERT INTO SNIMAC (ADRESA_IP,ADRESA,JE_AKTIVNI) VALUES ('127.0.0.9',1,FALSE)",
             "INSERT INTO OSOBA (PRIJMENI) VALUES ('Nov\xe1k')",
             "INSERT INTO KARTA (KARTA,OSOBA,JE_AKTIVNI) VALUES (1000,1,TRUE)",
             "INSERT INTO KARTA (KARTA,JE_AKTIVNI) VALUES (2000,FALSE)",
             "INSERT INTO PRERUSENI (KOD,SCAN_KOD,NAZEV) VALUES (7,65,'Lekar')"});
    Make(Settings("", pruchody));
    ASSERT_TRUE(scheduler->DBConnected());
    ASSERT_TRUE(scheduler->DB_OffLineZaznamyStart());
  }

  // The serial sets both position and time, so records of one card with different serials are
  // different passages, and the same serial again gives a duplicate. Serial 1 yields position 32
  // and the time 07:08:10.
  static TSnimacOffLineZaznam Record(int64_t karta, uint32_t serial,
                                     const std::string& ip = "127.0.0.2", uint8_t adresa = 1) {
    TSnimacOffLineZaznam z;
    z.IP = ip;
    z.Adresa = adresa;
    z.Pozice = serial * 32;
    z.Karta = karta;
    // A date is counted in days, so a second is 1/86400. The divisor must be floating point:
    // integer division would give 0 for the serials used here and put them all at the same time.
    z.DatumCas = EncodeDateTime(2024, 3, 5, 7, 8, 9, 0) + serial / 86400.0;
    z.Kod = 0;
    return z;
  }

  // Counts line ends, not lines: text after the last CR LF is not counted, so a result of n means
  // n finished lines.
  static size_t Lines(const std::string& file) {
    const std::string text = LoadTextFromFile(file);
    size_t n = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
      ++n;
    return n;
  }
};

// Position 3232 is written as 101, which is 3232 / 32, and the card as hexadecimal padded to ten
// digits. The code 4294967301 is 2^32 + 5, so it would lose its upper part in 32 bits.
TEST_F(KMSchedulerStore, BackupLineByteForByte) {
  TSnimacOffLineZaznam z;
  z.IP = "127.0.0.2";
  z.Adresa = 1;
  z.Pozice = 3232;
  z.Karta = 0x12AB;
  z.DatumCas = EncodeDateTime(2024, 3, 5, 7, 8, 9, 0);
  z.Kod = 4294967301LL;
  z.ScanKod = 77;
  z.JeOdchod = true;
  z.Duvod = 0;
  EXPECT_EQ(TKM_MainThread::PruchodLine(z),
            "127.0.0.2\t1\t101\t00000012AB\t5.3.2024 07:08:09\t4294967301\t77\t1\t0\t883125689");
  // Eleven hexadecimal digits, one more than the padding: the number must come out whole and not
  // be cut to ten.
  z.Karta = 0x123456789ABLL;
  z.JeOdchod = false;
  z.Duvod = 3;
  z.DatumCas = EncodeDateTime(2024, 12, 25, 23, 59, 59, 0);
  // The first 16 characters are the address, reader number and position with their tabs (9+1, 1+1,
  // 3+1), unchanged from the line above.
  EXPECT_EQ(TKM_MainThread::PruchodLine(z).substr(16),
            "123456789AB\t25.12.2024 23:59:59\t4294967301\t77\t0\t3\t" +
                std::to_string(DateTimeToPacked(z.DatumCas)));
}

TEST_F(KMSchedulerStore, NewPassagesThenTheSameFrameAgain) {
  Base();
  TSnimacOffLineZaznamy frame{Record(1000, 1), Record(1000, 2)};
  // Code 7 matches the absence row from Base, so PRERUSENI becomes 1. The nonzero Duvod is what
  // turns JE_POVOLENO to N; the first record keeps 0 and gets A.
  frame[1].Kod = 7;
  frame[1].Duvod = 4;
  frame[1].JeOdchod = true;
  frame[1].ScanKod = 65;
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(nullptr, frame, 2, 1, 0));
  EXPECT_EQ(Count("PRUCHOD"), 2);
  TrvStringTable rows;
  Rows(rows, "SELECT * FROM PRUCHOD ORDER BY PORADI");
  rows.First();
  EXPECT_EQ(rows.GetValueByName("ADRESA_IP"), "127.0.0.2");
  EXPECT_EQ(rows.GetValueByName("PORADI"), "1");
  EXPECT_EQ(rows.GetValueByName("KARTA"), "1000");
  EXPECT_EQ(rows.GetValueByName("ID_CISLO"), "1");
  EXPECT_EQ(rows.GetValueByName("OSOBA"), "1");
  EXPECT_EQ(rows.GetValueByName("SNIMAC"), "1");
  EXPECT_EQ(rows.GetValueByName("JE_POVOLENO"), "A");
  EXPECT_EQ(rows.GetValueByName("JE_ODCHOD"), "N");
  EXPECT_EQ(rows.GetValueByName("PRERUSENI"), "");  // Kod 0 has no row
  EXPECT_EQ(rows.GetValueByName("TS_DATUMCAS"),
            std::to_string(DateTimeToPacked(frame[0].DatumCas)));
  EXPECT_EQ(StrToDateSafe(rows.GetValueByName("DATUM")), EncodeDate(2024, 3, 5));
  rows.Next();
  EXPECT_EQ(rows.GetValueByName("PRERUSENI"), "1");
  EXPECT_EQ(rows.GetValueByName("KOD"), "7");
  EXPECT_EQ(rows.GetValueByName("JE_POVOLENO"), "N");
  EXPECT_EQ(rows.GetValueByName("DUVOD"), "4");
  EXPECT_EQ(rows.GetValueByName("JE_ODCHOD"), "A");
  EXPECT_EQ(rows.GetValueByName("SCAN_KOD"), "65");
  // The backup holds the lines in frame order, each closed by CR LF, in the same form PruchodLine
  // returns.
  EXPECT_EQ(LoadTextFromFile(Backup()), TKM_MainThread::PruchodLine(frame[0]) + "\r\n" +
                                            TKM_MainThread::PruchodLine(frame[1]) + "\r\n");
  EXPECT_FALSE(FileExists(DataFile("PruchodyD.txt")));

  // The same frame in this reading and in the next one: duplicates only.
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(nullptr, frame, 2, 1, 0));
  scheduler->DB_OffLineZaznamyStop();
  ASSERT_TRUE(scheduler->DB_OffLineZaznamyStart());
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(nullptr, frame, 2, 1, 0));
  EXPECT_EQ(Count("PRUCHOD"), 2);
  // The backup also receives duplicates: three deliveries of two records make 6 lines, while only
  // the two repeats, 4 lines, reach PruchodyD.
  EXPECT_EQ(Lines(Backup()), 6u);
  EXPECT_EQ(Lines(DataFile("PruchodyD.txt")), 4u);
  EXPECT_FALSE(FileExists(DataFile("PruchodyX.txt")));
}

TEST_F(KMSchedulerStore, InactiveReaderAndCards) {
  Base("AktivovatNeznameKarty=0\r\n");
  // An inactive reader: only PruchodyX, not even a card is added.
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(nullptr, {Record(5555, 1, "127.0.0.9")}, 1, 1, 0));
  // The counts in PruchodyX add up through this test: 1 for the inactive reader, 2 after the
  // inactive card, 4 after the two passages of card 777.
  EXPECT_EQ(Lines(DataFile("PruchodyX.txt")), 1u);
  EXPECT_EQ(Count("KARTA", "KARTA = 5555"), 0);
  // An inactive card.
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(nullptr, {Record(2000, 2)}, 1, 1, 0));
  EXPECT_EQ(Lines(DataFile("PruchodyX.txt")), 2u);
  // An unknown card, added inactive: one card line, then refused twice.
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(nullptr, {Record(777, 3), Record(777, 4)}, 2, 1, 0));
  // The first record adds the card and the second must find it, so there is one row and one line
  // in Karty.txt. 777 is 0x309, hence the padded 0000000309.
  EXPECT_EQ(Count("KARTA", "KARTA = 777 AND JE_AKTIVNI = FALSE"), 1);
  EXPECT_EQ(Lines(DataFile("Karty.txt")), 1u);
  EXPECT_NE(LoadTextFromFile(DataFile("Karty.txt")).find(" 0000000309\t777\r\n"),
            std::string::npos);
  EXPECT_EQ(Lines(DataFile("PruchodyX.txt")), 4u);
  EXPECT_EQ(Count("PRUCHOD"), 0);
  // Refused passages are kept out of the backup as well, unlike duplicates.
  EXPECT_FALSE(FileExists(Backup()));
  EXPECT_TRUE(LogHas("Nova karta do DB: 0000000309 = 777 IDCislo:"));
}

// Without the setting of the previous test an unknown card is added as active, so its passages are
// stored at once. They carry the card's new ID_CISLO, but no person, since nobody owns the card
// yet.
TEST_F(KMSchedulerStore, UnknownCardAddedActiveIsStored) {
  Base();
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(nullptr, {Record(888, 1), Record(888, 2)}, 2, 1, 0));
  const std::string id = Field("SELECT ID_CISLO FROM KARTA WHERE KARTA = 888", "ID_CISLO");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Count("PRUCHOD", "KARTA = 888 AND ID_CISLO = " + id + " AND OSOBA IS NULL"), 2);
  EXPECT_EQ(Lines(DataFile("Karty.txt")), 1u);
  TrvStringTable log;
  scheduler->TasksLogCopy(log);
  ASSERT_TRUE(log.LocateByNames({"Operace"}, {"101"}));
  EXPECT_EQ(log.GetValueByName("OperaceTxt"), "NovaKarta");
  EXPECT_EQ(log.GetValueByName("DataOut"), "0000000378 = 888 IDCislo:" + id);
}

TEST_F(KMSchedulerStore, ReaderAddedDuringTheReadingIsReadBack) {
  Base();
  // 127.0.0.5 is unknown: added by the first record, and both records are
  // stored with its SNIMAC.
  const TSnimacOffLineZaznamy frame{Record(1000, 1, "127.0.0.5", 3),
                                    Record(1000, 2, "127.0.0.5", 3)};
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(nullptr, frame, 2, 1, 0));
  const std::string snimac =
      Field("SELECT SNIMAC FROM SNIMAC WHERE ADRESA_IP = '127.0.0.5' AND ADRESA = 3", "SNIMAC");
  ASSERT_FALSE(snimac.empty());
  EXPECT_EQ(Field("SELECT NAZEV FROM SNIMAC WHERE SNIMAC = " + snimac, "NAZEV"), "127.0.0.5 - 3");
  // The second record depends on the reader row added by the first: both must carry the generated
  // key.
  EXPECT_EQ(Count("PRUCHOD", "SNIMAC = " + snimac), 2);
  EXPECT_FALSE(FileExists(DataFile("PruchodyX.txt")));
  // A repeated frame is a duplicate, not a second insert.
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(nullptr, frame, 2, 1, 0));
  EXPECT_EQ(Count("PRUCHOD"), 2);
  TrvStringTable log;
  scheduler->TasksLogCopy(log);
  ASSERT_TRUE(log.LocateByNames({"Operace"}, {"100"}));
  EXPECT_EQ(log.GetValueByName("DataOut"), "Sn\xedma\xe8 je aktivn\xed");
  EXPECT_TRUE(LogHas("[127.0.0.5:3] Novy snimac do DB"));
}

TEST_F(KMSchedulerStore, UnknownReaderRefusedWhenTheSettingsSaySo) {
  // Card 1000 is known and active, so the reader alone causes the refusal. The frame is still
  // taken, and its passage goes to PruchodyX.
  Base("NeznameSnimaceDoDB=0\r\n");
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(nullptr, {Record(1000, 1, "127.0.0.5", 3)}, 1, 1, 0));
  EXPECT_EQ(Count("SNIMAC", "ADRESA_IP = '127.0.0.5'"), 0);
  EXPECT_EQ(Lines(DataFile("PruchodyX.txt")), 1u);
}

TEST_F(KMSchedulerStore, TextsWithApostrophesGoInIntact) {
  Base();
  EXPECT_TRUE(scheduler->DB_UlozitNovySnimac("127.0.0.'7", 2));
  // A doubled apostrophe is SQL's way of writing one inside a literal, so this looks for the
  // address exactly as it was passed in.
  EXPECT_EQ(Count("SNIMAC", "ADRESA_IP = '127.0.0.''7'"), 1);
  EXPECT_EQ(Field("SELECT NAZEV FROM SNIMAC WHERE ADRESA = 2", "NAZEV"), "127.0.0.'7 - 2");
  // The same address and number again add nothing and answer false.
  EXPECT_FALSE(scheduler->DB_UlozitNovySnimac("127.0.0.'7", 2));
}

TEST_F(KMSchedulerStore, CutAfter250RecordsAndStopFlag) {
  Base();
  // The worker of the reading (never started): the continuation is queued for it.
  TKM_TcpThread worker("127.0.0.2", 1, 613, 7373);
  uint32_t serial = 1;
  // Twelve frames of 20 make 240 new passages, below the limit of 250; the thirteenth brings 260
  // and stops the reading. The limit does not split a frame, so all 260 are stored. The serial
  // runs on across the calls, so no record is a duplicate.
  for (int call = 1; call <= 13; ++call) {
    TSnimacOffLineZaznamy frame;
    for (int i = 0; i < 20; ++i) frame.push_back(Record(1000, serial++));
    const bool stop = scheduler->DB_OffLineZaznamy(&worker, frame, 400, (call - 1) * 20 + 1, 0);
    EXPECT_EQ(stop, call == 13) << call;
  }
  // The cut sets the count back to zero and leaves one queued task for the same reader, operation
  // 1. The log line takes the first position of the last frame, 12 * 20 + 1 = 241, and 241 of 400
  // gives 60 %.
  EXPECT_EQ(scheduler->PocetZaznamu(), 0);
  EXPECT_EQ(Count("PRUCHOD"), 260);
  TrvStringTable queue;
  scheduler->UlohyCopy(queue);
  ASSERT_EQ(queue.Count(), 1);
  queue.First();
  EXPECT_EQ(queue.GetValueByName("IP") + ":" + queue.GetValueByName("Snimac") + " " +
                queue.GetValueByName("Operace"),
            "127.0.0.2:1 1");
  EXPECT_TRUE(
      LogHas("[127.0.0.2:1]   Pocet pruchodu: 400  Vycteno: 241  Vycteno: 60 %  Pocet chyb: 0"));
  // A stop request answers stop before any record is handled.
  scheduler->Zastavit = true;
  // The test does not clear Zastavit afterwards, so the empty frame below is taken even with the
  // stop flag set.
  EXPECT_TRUE(scheduler->DB_OffLineZaznamy(nullptr, {Record(1000, 999)}, 1, 1, 0));
  EXPECT_EQ(Count("PRUCHOD"), 260);
  // An empty frame is taken.
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(nullptr, {}, 1, 1, 0));
}

TEST_F(KMSchedulerStore, FrameOf250RecordsIsTakenWhenItComesAgain) {
  Base();
  TKM_TcpThread worker("127.0.0.2", 1, 613, 7373);
  // Builds n records with consecutive serials, so frame(1, 250) and frame(251, 250) share no
  // passage, while calling it again with the same arguments repeats them.
  auto frame = [](uint32_t first, int n) {
    TSnimacOffLineZaznamy records;
    for (int i = 0; i < n; ++i) records.push_back(Record(1000, first + static_cast<uint32_t>(i)));
    return records;
  };
  // The frame reaches the cut: stored, refused, the reading queued again.
  const TSnimacOffLineZaznamy first = frame(1, 250);
  // True here does not mean that nothing was stored: the 250 passages are in the table although
  // the frame is refused.
  EXPECT_TRUE(scheduler->DB_OffLineZaznamy(&worker, first, 600, 1, 0));
  EXPECT_EQ(Count("PRUCHOD"), 250);
  // The next reading: the same frame holds no new passage and is taken;
  // the one after it is cut in turn, and a short last one is taken.
  scheduler->DB_OffLineZaznamyStop();
  ASSERT_TRUE(scheduler->DB_OffLineZaznamyStart());
  // Only new passages count towards the limit. If duplicates counted, this frame would be cut in
  // every reading and the reader would never get past it.
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(&worker, first, 350, 1, 0));
  EXPECT_EQ(scheduler->PocetZaznamu(), 0);
  EXPECT_TRUE(scheduler->DB_OffLineZaznamy(&worker, frame(251, 250), 350, 251, 0));
  scheduler->DB_OffLineZaznamyStop();
  ASSERT_TRUE(scheduler->DB_OffLineZaznamyStart());
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(&worker, frame(251, 250), 100, 1, 0));
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(&worker, frame(501, 100), 100, 251, 0));
  // The 250 duplicates of the frame before are left out, so the count is 100, and the table holds
  // 250 + 250 + 100 passages.
  EXPECT_EQ(scheduler->PocetZaznamu(), 100);
  EXPECT_EQ(Count("PRUCHOD"), 600);
  // Records refused (an inactive reader) are never new: they do not cut.
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(&worker, {Record(1000, 900, "127.0.0.9")}, 1, 1, 0));
  EXPECT_EQ(scheduler->PocetZaznamu(), 100);
}

TEST_F(KMSchedulerStore, DuplicateCacheReadsOnlyTheSpanOfTheFrame) {
  std::vector<std::string> older;
  // 300 passages of this reader long before, one with SNIMAC NULL at the
  // very time of the new record.
  for (int i = 0; i < 300; ++i)
    older.push_back("INSERT INTO PRUCHOD (SNIMAC,TS_DATUMCAS,KARTA) VALUES (1," +
                    std::to_string(2000000 + i) + ",1000)");
  // This is the time of Record(1000, 1), one second after 07:08:09. The row below leaves out
  // SNIMAC, so it shares time and card with the new record but belongs to no reader.
  const int32_t packed = DateTimeToPacked(EncodeDateTime(2024, 3, 5, 7, 8, 10, 0));
  older.push_back("INSERT INTO PRUCHOD (TS_DATUMCAS,KARTA) VALUES (" + std::to_string(packed) +
                  ",1000)");
  Prepare(older);
  Base();
  EXPECT_FALSE(scheduler->DB_OffLineZaznamy(nullptr, {Record(1000, 1)}, 1, 1, 0));
  // The cache is limited to the reader and to the times of the frame. The 300 older passages lie
  // outside that span and the row without SNIMAC is not this reader's, so nothing is read and the
  // new record is stored: 300 + 1 + 1 = 302.
  EXPECT_EQ(scheduler->PruchodyCache().RowsRead(), 0);
  EXPECT_EQ(Count("PRUCHOD"), 302);
  // A stored passage without SNIMAC is keyed with 0, the one form a record uses.
  TKM_PruchodyCache cache;
  // Both ends of the span belong to it: a span from packed to packed still finds the row at that
  // time.
  cache.Load(*scheduler->Database(), 0, packed, packed);
  EXPECT_TRUE(cache.Contains({0, packed, 1000}));
  EXPECT_EQ(cache.RowsRead(), 1);
}

TEST_F(KMSchedulerStore, NoConnectionRefusesTheFrame) {
  Base();
  std::string error;
  scheduler->OdpojitDB_Torvane(error);
  // The refusal comes before the backup is written, so a frame that could not be stored leaves no
  // line there.
  EXPECT_TRUE(scheduler->DB_OffLineZaznamy(nullptr, {Record(1000, 1)}, 1, 1, 0));
  EXPECT_FALSE(FileExists(Backup()));
}

}  // namespace

// Reader discovery against simulated reader units answering the loopback
// broadcast from 127.0.0.2 and 127.0.0.3.

#include "KMSchedulerTestSupport.h"
#include "ReaderSim.h"

namespace {

TKMBytes Bytes(const std::string& text) { return TKMBytes(text.begin(), text.end()); }

class KMSchedulerDiscovery : public km_test::SchedulerTest {
 protected:
  void SetUp() override {
    km_test::SchedulerTest::SetUp();
    // three takes the port that two was given, so a single broadcast to that port can reach both
    // units.
    discoveryPort = two.EnableDiscovery();
    three.EnableDiscovery(discoveryPort);
  }

  int32_t Readers(TrvStringTable& table) {
    scheduler->SnimaceCopy(table);
    return table.Count();
  }

  // The window's lists of readers were told that SNIMAC changed.
  int32_t ListsTold() {
    int32_t told = 0;
    for (const TMessage& m : Messages()) told += m.Msg == WM_KM_UDAJE_SNIMACE;
    return told;
  }

  // Locates the discovery's row of the task log.
  bool DiscoveryRow(TrvStringTable& log) {
    // LocateByNames also moves log to the row it finds, which the tests then read with
    // GetValueByName; 102 is the operation logged as HledatSnimace.
    scheduler->TasksLogCopy(log);
    return log.LocateByNames({"Operace"}, {"102"});
  }

  TReaderSimulator two{"127.0.0.2", 0, 1};
  TReaderSimulator three{"127.0.0.3", 0, 1};
};

TEST_F(KMSchedulerDiscovery, RepliesFillTheReaderTableTheSummaryAndNewReaders) {
  Prepare({
      "INSERT INTO SNIMAC (ADRESA_IP,ADRESA,TYP,JE_AKTIVNI) VALUES ('127.0.0.2',1,613,TRUE)",
      "INSERT INTO SNIMAC (ADRESA_IP,ADRESA,TYP,JE_AKTIVNI) VALUES ('127.0.0.2',2,613,FALSE)",
      // known, active, silent, and refused by the filter
      "INSERT INTO SNIMAC (ADRESA_IP,ADRESA,TYP,JE_AKTIVNI) VALUES ('127.0.0.5',1,700,TRUE)",
  });
  // Unit .2: free, two readers in a reply of 17 bytes.
  TReaderSimDiscovery unitTwo;
  // 0x0265 is 613 (2 * 256 + 101), the type SNIMAC already has; 0x8403 differs from the stored
  // 613, so the check below shows the reply's type winning.
  unitTwo.Readers = {{1, 0x0265}, {2, 0x8403}};
  two.SetDiscovery(unitTwo);
  // Unit .3: in use; its reply of 16 bytes holds one reader, and a short,
  // a foreign and an empty reply come before it.
  TReaderSimDiscovery unitThree;
  // With its own answer off, this unit sends just the replies listed in Extra.
  unitThree.Answer = false;
  TKMBytes sixteen = ReaderSimDiscoveryReply(0x80, {{1, 613}});
  // Ten header bytes, one status byte and three bytes for the reader make 14; the two added bytes
  // are too few for a second reader and must be ignored.
  sixteen.insert(sixteen.end(), {0x07, 0x07});
  TKMBytes foreign = Bytes("Mervatok08");
  // Well formed apart from its header's last character: status 0, reader 9, type 0x0265. Accepting
  // it would add a reader 9.
  foreign.insert(foreign.end(), {0x00, 9, 0x02, 0x65});
  unitThree.Extra = {Bytes("Mervatok09"), foreign, ReaderSimDiscoveryReply(0, {}), sixteen};
  three.SetDiscovery(unitThree);

  // The range 2..4 lets units .2 and .3 through and refuses .5, which therefore ends up inactive
  // although SNIMAC has it active.
  Make(Settings("PovoleneSnimace=2..4\r\n"));
  ASSERT_TRUE(scheduler->DBConnected());
  scheduler->HledatSnimace();
  EXPECT_EQ(two.DiscoveryRequests(), 1);
  EXPECT_EQ(three.DiscoveryRequests(), 1);

  TrvStringTable readers;
  ASSERT_EQ(Readers(readers), 4);
  struct Row {
    const char *IP, *Snimac, *Typ, *JePouzit, *JeAktivni;
  };
  // JePouzit is 0 for a free unit, 1 for status 0x80 and empty where no reply came. $02BC is 700
  // in hexadecimal.
  const Row expected[] = {
      {"127.0.0.2", "1", "$0265", "0", "1"},
      {"127.0.0.2", "2", "$8403", "0", "0"},
      {"127.0.0.3", "1", "$0265", "1", "1"},
      // Known only from the table, its type reads as discovery writes one.
      {"127.0.0.5", "1", "$02BC", "", "0"},
  };
  readers.First();
  for (const Row& e : expected) {
    EXPECT_EQ(readers.GetValueByName("IP"), e.IP);
    EXPECT_EQ(readers.GetValueByName("Snimac"), e.Snimac);
    EXPECT_EQ(readers.GetValueByName("Typ"), e.Typ) << e.IP << ":" << e.Snimac;
    EXPECT_EQ(readers.GetValueByName("JePouzit"), e.JePouzit) << e.IP << ":" << e.Snimac;
    EXPECT_EQ(readers.GetValueByName("JeAktivni"), e.JeAktivni) << e.IP << ":" << e.Snimac;
    // DTUDP is filled exactly where a reply set JePouzit, so the silent reader has neither.
    EXPECT_EQ(readers.GetValueByName("DTUDP").empty(), e.JePouzit[0] == '\0');
    readers.Next();
  }

  TrvStringTable log;
  ASSERT_TRUE(DiscoveryRow(log));
  EXPECT_EQ(log.GetValueByName("OperaceTxt"), "HledatSnimace");
  EXPECT_EQ(log.GetValueByName("IP"), "Celkem: 4");
  // Only the two readers of .2 count as free; .3 is in use and .5 gave no answer.
  EXPECT_EQ(log.GetValueByName("Snimac"), "Voln\xe9: 2");
  EXPECT_NE(log.GetValueByName("Zacatek"), "");
  EXPECT_NE(log.GetValueByName("Konec"), "");
  EXPECT_EQ(log.GetValueByName("DataOut"),
            "127.0.0.2:1 $0265 <b>Je aktivn\xed</b><br>"
            "127.0.0.2:2 $8403<br>"
            "127.0.0.3:1 $0265 <b>Je aktivn\xed</b><br>"
            "127.0.0.5:1 $02BC Je zak\xe1zan\xfd<br>");

  // The one reader SNIMAC lacked is added under its address; the foreign
  // reply's reader 9 is not.
  EXPECT_EQ(Count("SNIMAC"), 4);
  EXPECT_EQ(Field("SELECT NAZEV FROM SNIMAC WHERE ADRESA_IP = '127.0.0.3' AND ADRESA = 1", "NAZEV"),
            "127.0.0.3 - 1");
  EXPECT_EQ(Count("SNIMAC", "ADRESA = 9"), 0);
  // The lists of readers show it without a refresh by hand.
  EXPECT_EQ(ListsTold(), 1);

  // Saved for the start page and the next run.
  TrvStringTable saved;
  // Read back from disk, so this checks the saved file and not the scheduler's memory.
  ASSERT_TRUE(saved.LoadFromFile(AppDir + "Log/KMSnimace.stb"));
  EXPECT_EQ(saved.Count(), 4);
  TrvStringTable savedLog;
  ASSERT_TRUE(savedLog.LoadFromFile(AppDir + "Log/KMTasksLog.stb"));
  EXPECT_TRUE(savedLog.LocateByNames({"Operace"}, {"102"}));
  EXPECT_TRUE(HasMessage(WM_KM_OPERACE_START, K_OP_HLEDAT_SNIMACE));
  EXPECT_TRUE(HasMessage(WM_KM_OPERACE_STOP, K_OP_HLEDAT_SNIMACE));
}

TEST_F(KMSchedulerDiscovery, RepeatedDiscoveryUpdatesRowsAndAddsNoReaderTwice) {
  TReaderSimDiscovery unit;
  unit.Readers = {{1, 613}};
  three.SetDiscovery(unit);
  two.SetDiscovery(TReaderSimDiscovery{false, 0, {}, {}});
  Make(Settings());
  scheduler->HledatSnimace();
  EXPECT_EQ(ListsTold(), 1);
  // Only the status changes between the runs, so the existing row must go from free to in use.
  unit.Status = 0x80;
  three.SetDiscovery(unit);
  scheduler->HledatSnimace();
  EXPECT_EQ(ListsTold(), 1);
  TrvStringTable readers;
  ASSERT_EQ(Readers(readers), 1);
  readers.First();
  EXPECT_EQ(readers.GetValueByName("JePouzit"), "1");
  EXPECT_EQ(Count("SNIMAC"), 1);
  TrvStringTable log;
  ASSERT_TRUE(DiscoveryRow(log));
  int32_t runs = 0;
  // DiscoveryRow left log on a found row, so the count starts again from First. Unlike the
  // readers, each run keeps its own row.
  for (bool more = log.First(); more; more = log.Next())
    if (log.GetValueByName("Operace") == "102") ++runs;
  EXPECT_EQ(runs, 2);
}

TEST_F(KMSchedulerDiscovery, UnknownReadersStayOutOfTheDatabaseWhenTheSettingsSaySo) {
  two.SetDiscovery(TReaderSimDiscovery{});
  three.SetDiscovery(TReaderSimDiscovery{});
  Make(Settings("", "NeznameSnimaceDoDB=0\r\n"));
  scheduler->HledatSnimace();
  TrvStringTable readers;
  // The readers still appear in the scheduler's table and the log; only the insert into SNIMAC and
  // its notice are held back.
  EXPECT_EQ(Readers(readers), 2);
  EXPECT_EQ(Count("SNIMAC"), 0);
  EXPECT_EQ(ListsTold(), 0);
  TrvStringTable log;
  ASSERT_TRUE(DiscoveryRow(log));
  EXPECT_EQ(log.GetValueByName("Snimac"), "Voln\xe9: 2");
  EXPECT_EQ(log.GetValueByName("DataOut"), "127.0.0.2:1 $0265<br>127.0.0.3:1 $0265<br>");
}

TEST_F(KMSchedulerDiscovery, RunsOnlyOnRequestInThePlanningPass) {
  two.SetDiscovery(TReaderSimDiscovery{});
  three.SetDiscovery(TReaderSimDiscovery{});
  Make(Settings("", "Interval=0\r\n[Karty]\r\nInterval=0\r\n[Klavesy]\r\nInterval=0\r\n"));
  // No request has been made yet, so a planning pass alone must send no broadcast.
  scheduler->Naplanovat();
  EXPECT_EQ(two.DiscoveryRequests(), 0);
  scheduler->AddTaskSnimace();
  scheduler->Naplanovat();
  EXPECT_FALSE(scheduler->PozadavekSnimace.load());
  EXPECT_EQ(two.DiscoveryRequests(), 1);
  TrvStringTable readers;
  EXPECT_EQ(Readers(readers), 2);
  scheduler->Naplanovat();
  // Still 1 after a further pass: the request was used up by the one before.
  EXPECT_EQ(three.DiscoveryRequests(), 1);
}

}  // namespace

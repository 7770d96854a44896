// The scheduler's connection, reader table and status files over a built database.

#include "KMSchedulerTestSupport.h"

namespace {

using KMSchedulerState = km_test::SchedulerTest;

// The rows go in before Make, so the scheduler finds them when it connects. The type 613 is 0x265,
// which the table shows as $0265, and the Boolean JE_AKTIVNI comes out as 1 or 0.
TEST_F(KMSchedulerState, ConnectionFillsTheReaderTable) {
  Prepare(
      {"INSERT INTO SNIMAC (ADRESA_IP,ADRESA,TYP,JE_AKTIVNI) VALUES ('127.0.0.2',1,613,TRUE)",
       "INSERT INTO SNIMAC (ADRESA_IP,ADRESA,TYP,JE_AKTIVNI) VALUES ('127.0.0.3',2,700,FALSE)"});
  Make(Settings());
  ASSERT_TRUE(scheduler->DBConnected());
  EXPECT_EQ(scheduler->Database()->DatabaseName(), "TorvaneKM");
  TrvStringTable readers;
  scheduler->SnimaceCopy(readers);
  ASSERT_EQ(readers.Count(), 2);
  readers.First();
  EXPECT_EQ(readers.GetValueByName("IP"), "127.0.0.2");
  EXPECT_EQ(readers.GetValueByName("Snimac"), "1");
  // The stored 613 in the form the readers report it.
  EXPECT_EQ(readers.GetValueByName("Typ"), "$0265");
  EXPECT_EQ(readers.GetValueByName("JeAktivni"), "1");
  readers.Next();
  EXPECT_EQ(readers.GetValueByName("JeAktivni"), "0");
  EXPECT_NE(LoadTextFromFile(AppLogFile)
                .find("Database [TorvaneKM]  \"" + dbFile_ + "\" connected. Density: "),
            std::string::npos);
  // The table is written to a file and loaded into a separate table, so the count of 2 comes from
  // disk and not from the scheduler's memory.
  scheduler->UlozitSnimace();
  TrvStringTable saved;
  ASSERT_TRUE(saved.LoadFromFile(AppDir + "Log/KMSnimace.stb"));
  EXPECT_EQ(saved.Count(), 2);
  std::string error;
  // The error text is an output: it stays empty when the disconnection succeeds.
  scheduler->OdpojitDB_Torvane(error);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(scheduler->DBConnected());
  EXPECT_NE(LoadTextFromFile(AppLogFile).find("\" disconnected."), std::string::npos);
  EXPECT_FALSE(FileExists(AppErrorLogFile));
}

TEST_F(KMSchedulerState, InstallationSettingsNameTheFile) {
  ForceDirectories(AppDir + "Elsewhere");
  // The built database is moved away from dbFile_ before Make, so a connection can only succeed if
  // the path in the ini file is followed.
  ASSERT_TRUE(MoveFileSafe(dbFile_, AppDir + "Elsewhere/Moje.adb"));
  SaveTextToFile("[Params]\r\nDB_Torvane=" + AppDir + "Elsewhere/Moje.adb\r\n",
                 AppDir + "Ini/ZRQ_Viva.ini");
  Make(Settings());
  ASSERT_TRUE(scheduler->DBConnected());
  EXPECT_EQ(scheduler->Database()->DatabaseFileName(), AppDir + "Elsewhere/Moje.adb");
}

}  // namespace

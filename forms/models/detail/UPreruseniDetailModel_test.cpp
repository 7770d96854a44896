#include "UPreruseniDetailModel.h"

#include "DataSet.h"
#include "UDetailTestSupport.h"

namespace {

class PreruseniDetailTest : public DetailTest {
 protected:
  void SetUp() override {
    DetailTest::SetUp();
    Sql("DELETE FROM PRERUSENI;"
        "INSERT INTO PRERUSENI (KOD, SCAN_KOD, NAZEV, S_NAZEV) VALUES (11, 65, 'Lékař', 'LEKAR');"
        "INSERT INTO PRERUSENI (KOD, SCAN_KOD, NAZEV, S_NAZEV) VALUES (12, 66, 'Služebně', "
        "'SLUZEBNE');"
        "INSERT INTO PRERUSENI (KOD, NAZEV) VALUES (13, 'Oběd')");
  }
  // "E" enabled, "-" disabled, "F" framed (and enabled), per key 65..78.
  static std::string Keys(const TPreruseniDetailModel& m) {
    std::string keys;
    for (const TKlavesa& k : m.Klavesy()) keys += k.Framed ? 'F' : (k.Enabled ? 'E' : '-');
    return keys;
  }
};

}  // namespace

TEST_F(PreruseniDetailTest, TheKeypadShowsTheKeysOfOtherCodesAsTaken) {
  TPreruseniDetailModel m(&host_);
  Open(m, "PRERUSENI");
  GoTo("KOD", "11");
  EXPECT_EQ(Keys(m), "F-EEEEEEEEE---");
  EXPECT_EQ(m.Klavesa(66)->Hint, A("12 - Služebně"));
  EXPECT_EQ(m.Klavesa(67)->Hint, "");
  // A code without a key: nothing framed, the used keys taken.
  GoTo("KOD", "13");
  EXPECT_EQ(Keys(m), "--EEEEEEEEE---");
  m.Akce_Zaznam_Novy();
  m.Update_Displej();
  EXPECT_EQ(Keys(m), "--EEEEEEEEE---");
  m.Cancel();

  // The reader name centred in 16 characters; a longer one stays as it is.
  GoTo("KOD", "11");
  EXPECT_EQ(m.Displej()[0], "");
  EXPECT_EQ(m.Displej()[1], "     LEKAR      ");
  m.Akce_Zaznam_Opravit();
  m.Editor_Change("S_NAZEV", "ABC");
  m.Update_Displej();
  EXPECT_EQ(m.Displej()[1], std::string(6, ' ') + "ABC" + std::string(7, ' '));
  m.Editor_Change("S_NAZEV", "DVACET_ZNAKU_PRESNE");
  m.Editor_Change("S_NAZEV", "DVACET_ZNAKU_PRESNE!");
  m.Update_Displej();
  EXPECT_EQ(m.Displej()[1], "DVACET_ZNAKU_PRESNE!");
  m.Cancel();
}

TEST_F(PreruseniDetailTest, AKeyChosenInBrowseIsStoredAtOnceAndInEditOnlySet) {
  TPreruseniDetailModel m(&host_);
  Open(m, "PRERUSENI");
  GoTo("KOD", "13");
  Codes();
  host_.answer = false;
  m.btnClick(67);
  EXPECT_EQ(
      host_.dialogs,
      (std::vector<std::string>{"?" + A("Nastavení kódu klávesy|Chcete nastavit nový kód klávesy "
                                        "pro přerušení: Oběd")}));
  EXPECT_TRUE(Detail().FieldByName("SCAN_KOD")->IsNull());
  host_.answer = true;
  m.btnClick(67);
  EXPECT_EQ(Detail().State(), dsBrowse);
  EXPECT_EQ(DMData->Torvane_GetFieldFromSQLAsString("SELECT SCAN_KOD FROM PRERUSENI WHERE KOD = 13",
                                                    "SCAN_KOD"),
            "67");
  EXPECT_EQ(Keys(m), "--FEEEEEEEE---");
  // The post itself reports nothing (no key upload queued by it).
  EXPECT_EQ(Codes(), (std::vector<intptr_t>{2}));
  // Taken keys, its own key and the reader's keys change nothing.
  host_.dialogs.clear();
  for (int32_t kod : {65, 67, 76, 77, 78}) m.btnClick(kod);
  EXPECT_TRUE(host_.dialogs.empty());

  m.Akce_Zaznam_Opravit();
  m.btnClick(68);
  EXPECT_EQ(Detail().State(), dsEdit);
  EXPECT_EQ(Detail().FieldByName("SCAN_KOD")->AsInteger(), 68);
  // The stored key stays taken until the post.
  EXPECT_EQ(Keys(m), "---FEEEEEEE---");
  m.Cancel();

  // A copy clears the code and the key; a delete reports code 3.
  m.Akce_Zaznam_Kopie();
  EXPECT_TRUE(Detail().FieldByName("KOD")->IsNull());
  EXPECT_TRUE(Detail().FieldByName("SCAN_KOD")->IsNull());
  EXPECT_EQ(Detail().FieldByName("NAZEV")->AsString(), A("Oběd"));
  m.Cancel();
  Codes();
  m.Akce_Zaznam_Smazat();
  EXPECT_EQ(Codes(), (std::vector<intptr_t>{3}));
}

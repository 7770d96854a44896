/*
 * Runs the card, reader and holiday details against the fixture's database, with a host that
 * records dialogs and supplies the answers. Each test opens a model on its table, types through
 * the editors, posts, and then checks the dialogs, the dataset state or the messages sent. Codes()
 * empties the queue, so each call sees just what came after the previous one.
 */
#include "UKartaDetailModel.h"

#include "DataSet.h"
#include "UDetailTestSupport.h"

TEST_F(DetailTest, ACardsPersonIsOfferedOnlyWhileSomeActivePersonHasNoCard) {
  Persons({"Novák"});
  // Card 111 takes the one person and 222 stays free, so a free card alone must not open the
  // picker.
  Sql("INSERT INTO KARTA (KARTA, OSOBA) VALUES (111, " + OsobaOf("Novák") +
      ");"
      "INSERT INTO KARTA (KARTA) VALUES (222)");
  TKartaDetailModel m(&host_);
  Open(m, "KARTA");
  m.btnKartaEditClick();
  EXPECT_TRUE(host_.picked.empty());
  ASSERT_EQ(host_.dialogs.size(), 1u);
  EXPECT_EQ(host_.dialogs[0],
            "i" + A("Není osoba bez karty") + "|" +
                A("Nebyla nalezena žádná aktivní osoba bez přidělené karty.\r\nKartu je možné "
                  "přidělit pouze osobě, která kartu ještě nemá.\r\nPro více informací "
                  "stiskněte F1."));

  // A person without a card: the picker writes into the pending record.
  Persons({"Adam"});
  const std::string adam = OsobaOf("Adam");
  // Stands in for the user's choice: it puts the dataset into edit and writes the person's key,
  // and true reports that something was picked.
  host_.pick = [&](TDataSet* source, TGridParams*, const std::string&) {
    source->Edit();
    source->FieldByName("OSOBA")->SetAsString(adam);
    return true;
  };
  m.FormShow();  // the lookup texts are read at each show
  // Moves to the free card, so that the person is written to 222 and not to Novák's 111.
  ASSERT_TRUE(List().Locate("KARTA", Variant(int64_t{222}), TLocateOptions()));
  m.btnKartaEditClick();
  EXPECT_EQ(host_.picked, (std::vector<std::string>{"OSOBA__OS_CISLO"}));
  // The key was written to OSOBA, yet the editor shows the personal number, so the lookup text
  // must have been read again after the pick.
  EXPECT_EQ(m.Editor("OSOBA__OS_CISLO")->Text, "2");
  ASSERT_TRUE(m.Post());
  EXPECT_EQ(
      DMData->Torvane_GetFieldFromSQLAsString("SELECT OSOBA FROM KARTA WHERE KARTA = 222", "OSOBA"),
      adam);
  EXPECT_EQ(Codes(), (std::vector<intptr_t>{2, 4}));
  // Removing the person goes through the pending record as well.
  m.btnKartaDeleteClick();
  // Still in edit, so the removal is not stored yet and the cancel below drops it.
  EXPECT_EQ(Detail().State(), dsEdit);
  EXPECT_TRUE(Detail().FieldByName("OSOBA")->IsNull());
  m.Cancel();
}

TEST_F(DetailTest, AReaderWithoutANameIsRefusedNamingTheColumnByItsLabel) {
  TSnimacDetailModel m(&host_);
  Open(m, "SNIMAC");
  m.Akce_Zaznam_Novy();
  m.Editor_Change("ADRESA_IP", "127.0.0.5");
  // Blanks rather than an empty text, to prove that the rule trims before it compares.
  m.Editor_Change("NAZEV", "   ");
  EXPECT_FALSE(m.Post());
  EXPECT_EQ(host_.dialogs,
            (std::vector<std::string>{
                "!" + A("Položka: Název|Hodnota položky \"Název\" musí být zadána a musí být "
                        "neprázdná.\r\n\r\nOpravte prosím hodnotu položky tak, aby vyhověla "
                        "uvedené podmínce.")}));
  // The refused record is still being inserted, so the same record can get a name and be posted
  // again without starting over.
  EXPECT_EQ(Detail().State(), dsInsert);
  m.Editor_Change("NAZEV", A("Jídelna"));
  EXPECT_TRUE(m.Post());
}

TEST_F(DetailTest, AHolidaysDateMustExistAndAYearlyOneIsJudgedInTheCurrentYear) {
  TSvatekDetailModel m(&host_);
  Open(m, "SVATEK");
  struct TCase {
    const char* den;
    const char* mesic;
    const char* rok;
    int32_t currentYear;
    bool accepted;
  };
  // 29 February with no year follows the current year, but with 2023 given it fails even when the
  // current year is 2024. The zero and empty days and the zero month fail on the range test, and
  // 31 April on the calendar.
  const TCase cases[] = {
      {"29", "2", "", 2023, false}, {"29", "2", "", 2024, true}, {"29", "2", "2023", 2024, false},
      {"31", "4", "", 2024, false}, {"30", "4", "", 2024, true}, {"1", "0", "", 2024, false},
      {"0", "1", "", 2024, false},  {"", "1", "", 2024, false},  {"24", "12", "2025", 2024, true},
  };
  for (const TCase& c : cases) {
    // Replaces the clock, so the outcome does not depend on the day the test runs.
    m.CurrentYear = [&] { return c.currentYear; };
    host_.dialogs.clear();
    m.Akce_Zaznam_Novy();
    EXPECT_TRUE(Detail().FieldByName("ROK")->IsNull());
    m.Editor_Change("NAZEV", A("Svátek"));
    m.Editor_Change("DEN", c.den);
    m.Editor_Change("MESIC", c.mesic);
    m.Editor_Change("ROK", c.rok);
    EXPECT_EQ(m.Post(), c.accepted) << c.den << "." << c.mesic << "." << c.rok;
    if (!c.accepted) {
      EXPECT_EQ(host_.dialogs,
                (std::vector<std::string>{
                    "!" + A("Položky: Den,Měsíc,Rok|Hodnota položek \"Den,Měsíc,Rok\" musí "
                            "určovat platné datum.\r\n\r\nOpravte prosím hodnoty položek tak, "
                            "aby vyhověly uvedené podmínce.")}));
      // Ends the refused insert before the next case. Nine inserts and six cancels give the
      // fifteen codes expected after the loop.
      m.Cancel();
    }
  }
  // A post reports nothing; the insert and a cancel do.
  EXPECT_EQ(Codes(), (std::vector<intptr_t>{1, 5, 1, 1, 5, 1, 5, 1, 1, 5, 1, 5, 1, 5, 1}));

  // A copy keeps the year of the holiday copied.
  ASSERT_TRUE(List().Locate("ROK", Variant(2025), TLocateOptions()));
  // The row with 2025 was stored by the last case of the table.
  m.Akce_Zaznam_Kopie();
  EXPECT_EQ(Detail().FieldByName("ROK")->AsInteger(), 2025);
  // Searching backwards from position 0 can match just at the start, so this tests that the
  // caption begins with the word.
  EXPECT_EQ(m.Caption().rfind(A("Kopie"), 0), 0u) << m.Caption();
  m.Cancel();
}

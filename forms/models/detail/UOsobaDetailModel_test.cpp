/*
 * Drives the person detail model over the OSOBA table the way buttons and editors would, then
 * compares the edited record, the stored rows, the dialogs kept by the host and the codes sent to
 * the main window. The answers the host and the closing program give are set before the action
 * that needs them. Both logs carry state between steps: host_.dialogs grows until a test clears
 * it, while Codes() hands out only what has arrived since its last call. Each check therefore
 * depends on what was cleared or read before it.
 */
#include "UOsobaDetailModel.h"

#include "DataSet.h"
#include "UDetailTestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace {

class OsobaDetailTest : public DetailTest {
 protected:
  // Reads the card held by the person straight from the table, so the card checks do not lean on
  // the model's own editor. The argument is the OSOBA key as text, not OS_CISLO, and it enters the
  // SQL unquoted as a number.
  std::string Karta(const std::string& osoba) {
    return DMData->Torvane_GetFieldFromSQLAsString("SELECT KARTA FROM KARTA WHERE OSOBA = " + osoba,
                                                   "KARTA");
  }
  // The closing sentence of a refusal about a single field. The date rule names two fields and
  // uses a plural wording, which its test spells out itself.
  std::string Opravte() {
    return A("Opravte prosím hodnotu položky tak, aby vyhověla uvedené podmínce.");
  }
};

}  // namespace

// Numbering is the highest OS_CISLO plus one. The first new record gets 1, and after 3 and 57 are
// inserted the copy gets 58; a number taken from the row count would give 3 instead.
TEST_F(OsobaDetailTest, NewAndCopiedPersonsAreNumberedAfterTheHighest) {
  TOsobaDetailModel m(&host_);
  Open(m, "OSOBA");
  m.Akce_Zaznam_Novy();
  EXPECT_EQ(Detail().FieldByName("OS_CISLO")->AsInteger(), 1);
  // The card buttons are hidden while the record is new or an unposted copy, and come back after a
  // cancel or a post.
  EXPECT_FALSE(m.ControlVisible("btnKartaEdit"));
  m.Cancel();
  EXPECT_TRUE(m.ControlVisible("btnKartaEdit"));
  m.FormClose();

  // The doubled quote is SQL escaping, so the stored surname is O'Brien. It also checks that the
  // apostrophe survives the copy, the post and the derived full name.
  Sql("INSERT INTO OSOBA (OS_CISLO, PRIJMENI, JMENO) VALUES (3, 'Adam', 'Eva');"
      "INSERT INTO OSOBA (OS_CISLO, PRIJMENI, JMENO) VALUES (57, 'O''Brien', 'Jan')");
  TOsobaDetailModel copy(&host_);
  Open(copy, "OSOBA");
  GoTo("OS_CISLO", "57");
  copy.Akce_Zaznam_Kopie();
  EXPECT_EQ(Detail().FieldByName("OS_CISLO")->AsInteger(), 58);
  EXPECT_EQ(Detail().FieldByName("PRIJMENI")->AsString(), "Kopie_O'Brien");
  EXPECT_EQ(Detail().FieldByName("JMENO")->AsString(), "Jan");
  EXPECT_FALSE(copy.ControlVisible("btnKartaDelete"));
  ASSERT_TRUE(copy.Post()) << (host_.dialogs.empty() ? "" : host_.dialogs.back());
  EXPECT_EQ(DMData->Torvane_GetFieldFromSQLAsString(
                "SELECT PLNE_JMENO FROM OSOBA WHERE OS_CISLO = 58", "PLNE_JMENO"),
            "Kopie_O'Brien Jan");
  // The list holds only its shown columns: the posted row reaches those.
  EXPECT_EQ(List().FieldByName("PRIJMENI")->AsString(), "Kopie_O'Brien");
  // FindField returns null when the list does not load this column, so the value is compared only
  // when it is there.
  if (const TField* full = List().FindField("PLNE_JMENO"))
    EXPECT_EQ(full->AsString(), "Kopie_O'Brien Jan");
  EXPECT_TRUE(copy.ControlVisible("btnKartaDelete"));
}

// Checks the date rule first, then the number and surname rules, all on one stored person. The
// sequence of codes expected at the end covers the whole test, so an added edit, post or cancel
// changes that list too.
TEST_F(OsobaDetailTest, TheRulesAreCheckedInTheirOrderAndARefusalKeepsTheEdit) {
  Persons({"Novák"});
  TOsobaDetailModel m(&host_);
  Open(m, "OSOBA");
  struct TCase {
    const char* od;
    const char* doo;
    bool accepted;
  };
  // A one-day range is accepted, an end one day before the start is refused, and an empty end
  // leaves the range open.
  const TCase cases[] = {
      {"1.1.2010", "1.1.2010", true}, {"2.1.2010", "1.1.2010", false}, {"2.1.2010", "", true}};
  for (const TCase& c : cases) {
    // Emptied for each case, so that the expected single dialog belongs to this post alone.
    host_.dialogs.clear();
    m.Akce_Zaznam_Opravit();
    m.Editor_Change("PLATNOST_OD", c.od);
    m.Editor_Change("PLATNOST_DO", c.doo);
    EXPECT_EQ(m.Post(), c.accepted) << c.od << " - " << c.doo;
    if (!c.accepted) {
      ASSERT_EQ(host_.dialogs.size(), 1u);
      // A recorded dialog is a kind character, the caption, a bar and the text. Cutting at the bar
      // compares the kind and caption alone.
      EXPECT_EQ(host_.dialogs[0].substr(0, host_.dialogs[0].find('|')),
                "!" + A("Položky: Platnost od, Platnost do"));
      EXPECT_NE(host_.dialogs[0].find(A(
                    "\r\n\r\nOpravte prosím hodnoty položek tak, aby vyhověly uvedené podmínce.")),
                std::string::npos);
      EXPECT_EQ(Detail().State(), dsEdit);
      // The refusal leaves the record in edit, so it has to be cancelled before the next case can
      // start its own edit. This cancel is the single 5 among the codes expected at the end.
      m.Cancel();
    }
  }

  // Number 0 with an empty surname: the number is named first, and the
  // derived full name has already changed in the record being edited.
  host_.dialogs.clear();
  m.Akce_Zaznam_Opravit();
  m.Editor_Change("OS_CISLO", "0");
  m.Editor_Change("PRIJMENI", "");
  m.Editor_Change("JMENO", "Eva");
  EXPECT_FALSE(m.Post());
  EXPECT_EQ(
      host_.dialogs,
      (std::vector<std::string>{"!" + A("Položka: Osobní číslo") + "|" +
                                A("Hodnota položky \"Osobní číslo\" musí být zadána a musí být "
                                  "nenulová.\r\n\r\n") +
                                Opravte()}));
  EXPECT_EQ(Detail().State(), dsEdit);
  // The full name is the surname, a space and the first name, so an empty surname leaves the
  // leading space.
  EXPECT_EQ(Detail().FieldByName("PLNE_JMENO")->AsString(), " Eva");
  // With the number corrected, the next post gets as far as the surname rule. The earlier refusal
  // had named only the number, which shows that checking stops at the first broken rule.
  m.Editor_Change("OS_CISLO", "4");
  host_.dialogs.clear();
  EXPECT_FALSE(m.Post());
  EXPECT_EQ(host_.dialogs,
            (std::vector<std::string>{"!" + A("Položka: Příjmení") + "|" +
                                      A("Hodnota položky \"Příjmení\" musí být zadána a musí být "
                                        "neprázdná.\r\n\r\n") +
                                      Opravte()}));
  m.Editor_Change("PRIJMENI", "O'Neill");
  EXPECT_TRUE(m.Post());
  // An edit's start sends 2, a post 4 and a cancel 5. The three date cases give 2 4, 2 5 and 2 4,
  // and the last edit gives 2 4 although two of its posts were refused, because a refused post
  // sends nothing.
  EXPECT_EQ(Codes(), (std::vector<intptr_t>{2, 4, 2, 5, 2, 4, 2, 4}));
}

// Follows one person through a refused offer, a cancelled choice, an exchange and a removal. The
// card changes are read from KARTA without any post of the person, since they take effect at once.
TEST_F(OsobaDetailTest, ACardIsAssignedAndReleasedAtOnceInTheCardTable) {
  Sql("INSERT INTO OSOBA (OS_CISLO, PRIJMENI, PLNE_JMENO) VALUES (1, 'O''Hara', 'O''Hara Kim')");
  // The insert does not give the OSOBA key, so it is read back before a card can point to it.
  const std::string osoba = DMData->Torvane_GetFieldFromSQLAsString(
      "SELECT OSOBA FROM OSOBA WHERE OS_CISLO = 1", "OSOBA");
  Sql("INSERT INTO KARTA (KARTA, OSOBA) VALUES (111, " + osoba + ")");
  TOsobaDetailModel m(&host_);
  Open(m, "OSOBA");
  EXPECT_EQ(m.Editor("KARTA__KARTA")->Text, "111");

  // Every active card has its person: nothing to offer.
  m.btnKartaEditClick();
  ASSERT_EQ(host_.dialogs.size(), 1u);
  EXPECT_EQ(host_.dialogs[0], "i" + A("Není volná karta") + "|" +
                                  A("Nebyla nalezena žádná volná karta. Osobě je možné přidělit "
                                    "pouze volnou kartu.\r\nPro více informací stiskněte F1."));
  EXPECT_TRUE(host_.picked.empty());

  // The picker cancelled: nothing changes.
  Sql("INSERT INTO KARTA (KARTA) VALUES (222)");
  host_.lookupAnswer = "";
  m.btnKartaEditClick();
  EXPECT_EQ(host_.picked, (std::vector<std::string>{"KARTA__KARTA:KARTA"}));
  EXPECT_EQ(Karta(osoba), "111");
  EXPECT_TRUE(Codes().empty());

  // A card chosen: the old one is free first.
  host_.lookupAnswer = "222";
  m.btnKartaEditClick();
  EXPECT_EQ(Karta(osoba), "222");
  // Cards 111 and 222 exist and 222 is now held, so the one free card must be 111: the exchange
  // released the old card as well as assigning the new one.
  EXPECT_EQ(DMData->Torvane_GetRecordCount("KARTA", "OSOBA IS NULL"), 1);
  EXPECT_EQ(m.Editor("KARTA__KARTA")->Text, "222");
  // The exchange touches two cards but is reported once, with the same code as a post.
  EXPECT_EQ(Codes(), (std::vector<intptr_t>{4}));

  host_.dialogs.clear();
  host_.answer = true;
  m.btnKartaDeleteClick();
  EXPECT_EQ(host_.dialogs,
            (std::vector<std::string>{
                "?" + A("Smazání karty u osoby") + "|" +
                A("Chcete aktuální osobě \"O'Hara Kim\" odebrat přidělenou kartu ?")}));
  // Now both cards are without a person. The row of the removed card stays in KARTA and only its
  // OSOBA is emptied.
  EXPECT_EQ(DMData->Torvane_GetRecordCount("KARTA", "OSOBA IS NULL"), 2);
  EXPECT_EQ(m.Editor("KARTA__KARTA")->Text, "");
  EXPECT_EQ(Codes(), (std::vector<intptr_t>{4}));

  // A person not yet stored has no key: both buttons do nothing.
  m.Akce_Zaznam_Novy();
  host_.dialogs.clear();
  m.btnKartaEditClick();
  m.btnKartaDeleteClick();
  // (The engine has already numbered the new row.)
  EXPECT_FALSE(Detail().FieldByName("OSOBA")->IsNull());
  EXPECT_TRUE(host_.dialogs.empty());
  m.Cancel();
}

// The program ending while a new person is typed: the record is saved or
// discarded as the close answers, the close is never refused, and a record
// whose post is refused is reported to the close (which logs it) by name.
TEST_F(OsobaDetailTest, AnEndingProgramSavesOrDiscardsTheRecordInEditAndNeverRefusesTheClose) {
  // Here answer is the reply to the question about saving, stored tells whether the row count must
  // grow, and refused whether the close must be told of a failed post.
  const struct {
    const char* name;
    bool answer;
    const char* surname;
    bool stored;
    bool refused;
  } cases[] = {
      {"Yes", true, "Novák", true, false},
      {"No", false, "Nováková", false, false},
      {"Yes, the post refused for the empty surname", true, "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TOsobaDetailModel m(&host_);
    Open(m, "OSOBA");
    // Counted anew in each case, because the first case leaves its person in the table.
    const int32_t before = DMData->Torvane_GetRecordCount("OSOBA", "");
    m.Akce_Zaznam_Novy();
    m.Editor_Change("PRIJMENI", A(c.surname));
    host_.dialogs.clear();
    TTestUkonceni close;
    close.answer = c.answer;
    EXPECT_TRUE(m.Form_KonecAplikace("FOsobaDetail", close));
    // Holds for the refused post too: its edit is given up, so that the record cannot hold back
    // the close.
    EXPECT_EQ(Detail().State(), dsBrowse);
    EXPECT_TRUE(m.FormCloseQuery());
    EXPECT_EQ(DMData->Torvane_GetRecordCount("OSOBA", ""), before + (c.stored ? 1 : 0));
    ASSERT_EQ(close.named.size(), 1u);
    // A find from the end limited to position 0 is a test for a prefix. The rest of the name,
    // inside the brackets, is left open.
    EXPECT_EQ(close.named[0].rfind(A("formulář FOsobaDetail ("), 0), 0u) << close.named[0];
    EXPECT_EQ(close.refused, c.refused ? close.named : std::vector<std::string>());
    ASSERT_FALSE(host_.dialogs.empty());
    // The question comes first. A refused post may add its own dialog after it, so the last entry
    // would not do.
    EXPECT_EQ(host_.dialogs[0].rfind("?" + A("Ukončení aplikace|Záznam \""), 0), 0u);
    EXPECT_NE(host_.dialogs[0].find(
                  A("\" není uložen, chcete ho před ukončením aplikace uložit ?\r\n\r\nPozor: "
                    "Pokud se záznam neuloží, tak bude ztracen !")),
              std::string::npos)
        << host_.dialogs[0];
    m.FormClose();
  }
  // Nothing in edit: nothing to settle and nothing asked.
  TOsobaDetailModel m(&host_);
  Open(m, "OSOBA");
  host_.dialogs.clear();
  TTestUkonceni close;
  EXPECT_FALSE(m.Form_KonecAplikace("FOsobaDetail", close));
  EXPECT_TRUE(close.named.empty());
  EXPECT_TRUE(host_.dialogs.empty());
}

/*
 * Runs the record picker against a real card table and checks what a pick, a clear, a cancel and
 * an empty request do to the edited record. The fixture opens KARTA on one card that belongs to
 * Adam. A test queues its modal steps in TScriptedDialogs first, because the Set_ and Get_ calls
 * return only after the dialog has closed. It then checks the result, the table state and the
 * OSOBA field. Edits left open are cancelled, so that the next step starts from browse.
 */
#include "ULookup.h"

#include "ADBTable.h"
#include "USeznamTestSupport.h"
#include "USeznamViewTestSupport.h"
#include "rvModal.h"

#include <QLabel>
#include <QPushButton>

namespace {

class LookupTest : public TWithQtApp<FormsTest> {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    Persons({"Novák", "Adam", "Černý"});
    // The inactive person is there to be filtered out: four persons are stored, but the picker is
    // expected to show three rows.
    Persons({"Bývalý"}, false);
    Sql("INSERT INTO KARTA (KARTA, OSOBA) VALUES (111, " + OsobaOf("Adam") + ")");
    karta_ = std::make_unique<TADBTable>(nullptr);
    karta_->SetDatabaseName("Torvane");
    karta_->SetTableName("KARTA");
    karta_->Open();
    DMData->LoadGridParams("KARTA", &params_);
  }
  void TearDown() override {
    // The table goes before the base fixture takes down what its own SetUp prepared.
    karta_.reset();
    FormsTest::TearDown();
  }
  std::unique_ptr<TADBTable> karta_;
  TGridParams params_;
};

}  // namespace

TEST_F(LookupTest, ShowsTheChosenColumnsPreselectsTheCurrentRowAndOkPutsTheKeyInEdit) {
  TFLookup picker;
  TScriptedDialogs dialogs;
  std::vector<std::string> titles;
  std::string preselected;
  int rows = 0;
  // The step runs inside the modal, so it copies what it sees into locals, and the checks follow
  // once the picker has returned.
  dialogs.Push([&](QDialog&) {
    TSeznamModel& m = picker.Model().Seznam;
    for (int32_t c = 0; c < m.GridColumnCount(); ++c) titles.push_back(m.GridTitle(c));
    rows = m.GridRowCount();
    // Read before the loop below moves the current row, otherwise it would hold the picked Novák
    // instead of the preselected Adam.
    preselected = m.CurrentKey();
    // The user picks Novák.
    for (int32_t r = 0; r < m.GridRowCount(); ++r)
      for (int32_t c = 0; c < m.GridColumnCount(); ++c)
        if (m.GridCellText(r, c) == A("Novák")) m.GridSetCurrentRow(r);
    picker.btnOK->click();
  });
  ASSERT_EQ(karta_->State(), dsBrowse);
  EXPECT_TRUE(picker.Set_Polozku_Lookup(karta_.get(), &params_, "OSOBA__OS_CISLO"));
  EXPECT_EQ(dialogs.Unexpected(), 0);
  EXPECT_EQ(dialogs.Titles().at(0).toStdString(), "Výběr hodnoty pro položku: Osobní číslo");
  EXPECT_EQ(titles, (std::vector<std::string>{A("Osobní číslo"), A("Příjmení"), A("Jméno")}));
  EXPECT_EQ(rows, 3);  // LOOKUP_FILTR leaves the inactive person out
  // The card's person, found through the card's own key field.
  EXPECT_EQ(preselected, OsobaOf("Adam"));
  EXPECT_EQ(karta_->State(), dsEdit);
  EXPECT_EQ(karta_->FieldByName("OSOBA")->AsString(), OsobaOf("Novák"));
  karta_->Cancel();
  // The picker stores nothing of its columns.
  TrvSortStringStringList saved;
  DMApp->CopyUserParamsList("Grid_OSOBA", &saved);
  EXPECT_EQ(saved.ValueOf("ZS"), "");
}

TEST_F(LookupTest, ClearEmptiesTheFieldInEditAndCancelAndDeleteLeaveNothing) {
  TFLookup picker;
  {
    TScriptedDialogs dialogs;
    dialogs.ClickButton("Smazat");
    // False although the record has changed: the result reports a pick, not an edit. A cleared
    // field shows in the state, dsEdit, and in the null value.
    EXPECT_FALSE(picker.Set_Polozku_Lookup(karta_.get(), &params_, "OSOBA__OS_CISLO"));
    EXPECT_EQ(dialogs.Unexpected(), 0);
    EXPECT_EQ(karta_->State(), dsEdit);
    EXPECT_TRUE(karta_->FieldByName("OSOBA")->IsNull());
    // Drops the clear, so the Escape case below starts in browse with Adam still on the card.
    karta_->Cancel();
  }
  {
    TScriptedDialogs dialogs;
    dialogs.PressKey(Qt::Key_Escape);
    EXPECT_FALSE(picker.Set_Polozku_Lookup(karta_.get(), &params_, "OSOBA__OS_CISLO"));
    EXPECT_EQ(karta_->State(), dsBrowse);
  }
  {
    // Get mode (the person detail's card choice): Delete only closes.
    TScriptedDialogs dialogs;
    dialogs.PressKey(Qt::Key_Delete);
    // Starts filled, to prove that closing without a pick empties the text rather than leaving it
    // as it was.
    std::string text = "x";
    picker.Get_Polozku_Lookup(karta_.get(), &params_, "OSOBA__OS_CISLO", "OS_CISLO", text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(karta_->State(), dsBrowse);
    EXPECT_EQ(karta_->FieldByName("OSOBA")->AsString(), OsobaOf("Adam"));
  }
  {
    TScriptedDialogs dialogs;
    dialogs.PressKey(Qt::Key_Return);
    std::string text;
    picker.Get_Polozku_Lookup(karta_.get(), &params_, "OSOBA__OS_CISLO", "OS_CISLO", text);
    EXPECT_EQ(text, "2");  // Adam's personal number, preselected
  }
  // Nothing to show: no dialog at all.
  TScriptedDialogs dialogs;
  EXPECT_FALSE(picker.Set_Polozku_Lookup(karta_.get(), &params_, "NEEXISTUJE"));
  EXPECT_FALSE(picker.Set_Polozku_Lookup(nullptr, &params_, "OSOBA__OS_CISLO"));
  EXPECT_TRUE(dialogs.Titles().empty());
}

// The person's card is chosen in get mode: OK and Storno only, and the help
// does not offer the clear it cannot do. In set mode "Smazat" is there, and
// the help says what it does.
TEST_F(LookupTest, TheButtonsShownAndTheHelpFollowTheMode) {
  TLookupModel m;
  ASSERT_TRUE(m.Prepare(karta_.get(), &params_, "OSOBA__OS_CISLO", false, "OS_CISLO"));
  EXPECT_FALSE(m.SmazatVisible());
  EXPECT_EQ(m.HelpText().find("Smazat"), std::string::npos) << m.HelpText();
  EXPECT_NE(m.HelpText().find("Storno"), std::string::npos);
  // In get mode the clear does nothing, even when called directly on the model and not through the
  // hidden button.
  m.Smazat();
  EXPECT_EQ(karta_->State(), dsBrowse);
  ASSERT_TRUE(m.Prepare(karta_.get(), &params_, "OSOBA__OS_CISLO", true));
  EXPECT_TRUE(m.SmazatVisible());
  EXPECT_NE(m.HelpText().find(A("Tlačítkem <B>Smazat</B> je možné vymazat")), std::string::npos);

  TFLookup picker;
  TScriptedDialogs dialogs;
  std::vector<std::pair<bool, QString>> shown;
  // Queued twice, once for each mode. Storno closes both dialogs, so the get call leaves the table
  // in browse for the set call.
  const auto look = [&](QDialog&) {
    shown.emplace_back(picker.btnSmazat->isVisible(), picker.lblHelp->text());
    picker.btnStorno->click();
  };
  dialogs.Push(look);
  dialogs.Push(look);
  std::string text;
  picker.Get_Polozku_Lookup(karta_.get(), &params_, "OSOBA__OS_CISLO", "OS_CISLO", text);
  picker.Set_Polozku_Lookup(karta_.get(), &params_, "OSOBA__OS_CISLO");
  EXPECT_EQ(dialogs.Unexpected(), 0);
  // Stops the test here if a dialog did not open, since the lines below index both entries.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_FALSE(shown[0].first);
  EXPECT_FALSE(shown[0].second.contains("Smazat"));
  EXPECT_TRUE(shown[1].first);
  EXPECT_TRUE(shown[1].second.contains("Smazat"));
}

/*
 * Exercises the detail-form models through their public calls, with no window shown: the fixture
 * provides a host_ that records dialogs, focus and picker requests and answers questions, plus a
 * list and a detail dataset to compare. A typical test seeds rows with Sql, binds a model to a
 * table through Open, runs a record command, changes fields or editors, and then calls Post or
 * Cancel. Results are read from both datasets, the recorded dialogs and the codes taken by
 * Codes(), which empties the queue as it reads. Those codes are 1 for insert, 2 for edit, 3 for
 * delete, 4 for post and 5 for cancel, so their order shows which steps took place. Tests that
 * open several models on the shared detail table close one before opening the next.
 */
#include "UDetailModel.h"

#include "DataSet.h"
#include "Logger.h"
#include "SysConvert.h"
#include "UDetailTestSupport.h"
#include "UKartaDetailModel.h"
#include "UOsobaDetailModel.h"
#include "UPreruseniDetailModel.h"

#include <functional>
#include <set>
#include <stdexcept>

namespace {

// Writes straight to the dataset's field rather than through Editor_Change, so a test can alter
// the record without involving the editors.
void SetField(TDataSet& ds, const char* column, const std::string& text) {
  ds.FieldByName(column)->SetAsString(text);
}

}  // namespace

// ---- the detail base --------------------------------------------------------

TEST_F(DetailTest, InsertThenPostReportsOneThenFourAndTheListGetsTheRow) {
  // One row exists beforehand, so the later count proves that the post adds a row to a list that
  // already has content.
  Sql("INSERT INTO SNIMAC (NAZEV, ADRESA_IP, ADRESA) VALUES ('Vrátnice', '127.0.0.2', 1)");
  TSnimacDetailModel m(&host_);
  Open(m, "SNIMAC");
  const int32_t rows = List().RecordCount();
  m.Akce_Zaznam_Novy();
  // Starting the insert swaps the buttons: OK appears and New disappears until the post returns
  // the form to browsing.
  EXPECT_EQ(Detail().State(), dsInsert);
  EXPECT_TRUE(m.Button("btnOK").Visible);
  EXPECT_FALSE(m.Button("btnNovy").Visible);
  SetField(Detail(), "NAZEV", A("Sklad"));
  SetField(Detail(), "ADRESA_IP", "127.0.0.3");
  SetField(Detail(), "ADRESA", "2");
  ASSERT_TRUE(m.Post());
  // Codes fills in the table id along with the codes, and leaves the queue empty, which is why the
  // last check of this test sees only what followed.
  intptr_t table = 0;
  EXPECT_EQ(Codes(&table), (std::vector<intptr_t>{1, 4}));
  EXPECT_EQ(table, 3);
  EXPECT_EQ(List().RecordCount(), rows + 1);
  // The list has also moved to the new row, since its current record is read here without a
  // Locate.
  EXPECT_EQ(List().FieldByName("NAZEV")->AsString(), A("Sklad"));
  EXPECT_FALSE(m.Button("btnOK").Visible);
  EXPECT_TRUE(m.Button("btnNovy").Visible);

  // Without a table id nothing is posted, whatever happens.
  list_->Params.TableId = 0;
  m.Akce_Zaznam_Opravit();
  m.Cancel();
  EXPECT_TRUE(Codes().empty());
}

TEST_F(DetailTest, AnEditReachesTheListRowOnlyWhenItIsTheListsCurrentRow) {
  Sql("INSERT INTO SNIMAC (NAZEV, ADRESA_IP, ADRESA) VALUES ('A', '127.0.0.2', 1);"
      "INSERT INTO SNIMAC (NAZEV, ADRESA_IP, ADRESA) VALUES ('B', '127.0.0.3', 2)");
  TDetailModel m(&host_);
  Open(m, "SNIMAC");
  // List and detail both stand on A here, so the posted name can be copied into the list's current
  // row.
  ASSERT_TRUE(List().Locate("NAZEV", Variant("A"), TLocateOptions()));
  m.Akce_Zaznam_Opravit();
  SetField(Detail(), "NAZEV", "A2");
  ASSERT_TRUE(m.Post());
  EXPECT_EQ(List().FieldByName("NAZEV")->AsString(), "A2");
  // The detail on another record than the list's current row: the list stays.
  ASSERT_TRUE(Detail().Locate("NAZEV", Variant("B"), TLocateOptions()));
  // Only the detail was moved to B, so the list still stands on A. Copying B2 into the current row
  // would overwrite the wrong record, hence the check that A2 survives.
  m.Akce_Zaznam_Opravit();
  SetField(Detail(), "NAZEV", "B2");
  ASSERT_TRUE(m.Post());
  EXPECT_EQ(List().FieldByName("NAZEV")->AsString(), "A2");
  // The list is not refreshed either: B2 is stored in the table but the list does not know it yet.
  // All the same, both edits reach the main window as 2 and 4.
  EXPECT_FALSE(List().Locate("NAZEV", Variant("B2"), TLocateOptions()));
  EXPECT_EQ(Codes(), (std::vector<intptr_t>{2, 4, 2, 4}));
}

TEST_F(DetailTest, DeleteAsksWithInfoAndIdAndRemovesTheListRow) {
  Sql("INSERT INTO KARTA (KARTA) VALUES (111);"
      "INSERT INTO KARTA (KARTA, POZNAMKA) VALUES (222, 'Host')");
  TKartaDetailModel m(&host_);
  Open(m, "KARTA");
  ASSERT_TRUE(List().Locate("KARTA", Variant(int64_t{111}), TLocateOptions()));
  // The host answers no first: the question is asked, but neither the list nor the code queue may
  // change.
  host_.answer = false;
  m.Akce_Zaznam_Smazat();
  // An empty info value still stands in its quotes.
  ASSERT_EQ(host_.dialogs.size(), 1u);
  // The first character of a recorded dialog gives its kind: "?" for a question, "!" for a refused
  // value and "i" for information. Title and text follow, parted by "|".
  EXPECT_EQ(host_.dialogs[0], "?" + A("Smazat záznam") + "|" +
                                  A("Chcete skutečně vymazat záznam \"\",Číslo karty \"111\" ?"));
  EXPECT_EQ(List().RecordCount(), 2);
  EXPECT_TRUE(Codes().empty());
  host_.answer = true;
  m.Akce_Zaznam_Smazat();
  EXPECT_EQ(List().RecordCount(), 1);
  EXPECT_EQ(List().FieldByName("KARTA")->AsString(), "222");
  // The count comes from the database, so the row is gone from the table itself and not just from
  // the list.
  EXPECT_EQ(DMData->Torvane_GetRecordCount("KARTA", ""), 1);
  EXPECT_EQ(Codes(), (std::vector<intptr_t>{3}));
}

// A unique column's value held by another row is refused before it is
// stored: the record stays in edit and no post reaches the main window, so
// nothing goes to the readers. The record's own value is no repeat.
TEST_F(DetailTest, AValueAUniqueColumnHoldsInAnotherRowIsRefusedNamingColumnAndValue) {
  // The one person gets the personal number 1, which the OSOBA case below tries to repeat.
  Persons({"Novák"});
  Sql("INSERT INTO KARTA (KARTA, OSOBA) VALUES (1000, " + OsobaOf("Novák") +
      ");"
      "INSERT INTO PRERUSENI (KOD, NAZEV) VALUES (11, 'Lékař')");
  TKartaDetailModel karta(&host_);
  TOsobaDetailModel osoba(&host_);
  TPreruseniDetailModel preruseni(&host_);
  struct TCase {
    TDetailModel* model;
    const char* table;
    const char* column;
    const char* label;
    const char* repeated;
    const char* other;
    // Further columns a new row needs for its own rules.
    std::vector<std::pair<const char*, const char*>> rest;
  };
  // Each case names a value already stored above and a free one: card 1000 and 1001, personal
  // number 1 and 2, code 11 and 12. The label is the column's displayed name, which the message
  // must quote instead of the column name.
  const TCase cases[] = {
      {&karta, "KARTA", "KARTA", "Číslo karty", "1000", "1001", {}},
      {&osoba, "OSOBA", "OS_CISLO", "Osobní číslo", "1", "2", {{"PRIJMENI", "Dvořák"}}},
      {&preruseni, "PRERUSENI", "KOD", "Kód", "11", "12", {{"NAZEV", "Dovolená"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.table);
    TDetailModel& m = *c.model;
    Open(m, c.table);
    // The whole dialog vector is compared below, so messages from the previous case must be
    // dropped first.
    host_.dialogs.clear();
    m.Akce_Zaznam_Novy();
    // The other required columns are filled first, so that the repeated value is the only reason
    // left for the post to fail.
    for (const auto& [column, value] : c.rest) m.Editor_Change(column, A(value));
    m.Editor_Change(c.column, c.repeated);
    EXPECT_FALSE(m.Post());
    EXPECT_EQ(host_.dialogs,
              (std::vector<std::string>{
                  "!" + A("Položka: ") + A(c.label) + "|" + A("Hodnotu \"") + c.repeated +
                  A("\" položky \"") + A(c.label) +
                  A("\" již má jiný záznam, hodnota položky musí být jedinečná.\r\n\r\n"
                    "Opravte prosím hodnotu položky tak, aby vyhověla uvedené podmínce.")}));
    EXPECT_EQ(Detail().State(), dsInsert);
    // One row means the original alone holds the value; a second would mean the refused record had
    // been stored.
    EXPECT_EQ(DMData->Torvane_GetRecordCount(c.table, std::string(c.column) + " = " + c.repeated),
              1);
    // Only the insert's 1 is queued, with no 4, because the refused post sent nothing.
    EXPECT_EQ(Codes(), (std::vector<intptr_t>{1}));

    m.Editor_Change(c.column, c.other);
    ASSERT_TRUE(m.Post()) << host_.dialogs.back();
    // The record keeps its own value; taking another row's is refused.
    host_.dialogs.clear();
    // Posting the record unchanged must pass: a uniqueness check that also counted the record
    // itself would refuse every edit.
    m.Akce_Zaznam_Opravit();
    EXPECT_TRUE(m.Post());
    // Throws away the codes of the two successful posts and the edit between them, so that the
    // next reading covers only the refused edit and its cancel.
    Codes();
    m.Akce_Zaznam_Opravit();
    m.Editor_Change(c.column, c.repeated);
    EXPECT_FALSE(m.Post());
    EXPECT_EQ(host_.dialogs.size(), 1u);
    EXPECT_EQ(Detail().State(), dsEdit);
    m.Cancel();
    EXPECT_EQ(Codes(), (std::vector<intptr_t>{2, 5}));
    // The next case opens another model on the same detail table, so this one lets go of it first.
    m.FormClose();
  }
}

// Every whole-number spin editor of every form has a value of its own for an
// empty field, below its range, and shows it blank; the range never starts
// at the type's lowest value, which would then be shown for an empty field.
TEST_F(DetailTest, EveryFormsSpinEditorsShowAnEmptyNumberBlank) {
  TSnimacDetailModel snimac(&host_);
  TSvatekDetailModel svatek(&host_);
  const std::pair<TDetailModel*, const char*> forms[] = {{&snimac, "SNIMAC"}, {&svatek, "SVATEK"}};
  // Counts the spin editors met, because the loop's checks would pass unnoticed if no editor were
  // of that kind.
  int spins = 0;
  for (const auto& [m, table] : forms) {
    Open(*m, table);
    m->Akce_Zaznam_Novy();
    for (const TDetailEditor& e : m->Editors()) {
      if (e.Kind != TEditorKind::Spin) continue;
      SCOPED_TRACE(e.Column);
      ++spins;
      const TSpinRange range = Editor_SpinRange(e);
      EXPECT_LT(range.Null, range.Min);
      EXPECT_LE(range.Min, range.Max);
      // The editor of a new record has empty text, which must convert to the reserved value and,
      // in the next check, back to blank.
      EXPECT_EQ(Editor_SpinValue(range, e.Text), range.Null);
      EXPECT_EQ(Editor_SpinText(range, range.Null), "");
      // Both ends of the range must survive conversion, so the smallest and the largest allowed
      // number are never taken for an empty field.
      EXPECT_EQ(Editor_SpinText(range, range.Min), std::to_string(range.Min));
      EXPECT_EQ(Editor_SpinValue(range, std::to_string(range.Max)), range.Max);
    }
    m->Cancel();
    m->FormClose();
  }
  EXPECT_EQ(spins, 5);
  // The limits as the type and the metadata give them.
  struct TCase {
    bool hasMin, hasMax;
    double min, max;
    TSpinRange range;
  };
  // The reserved value is one below the minimum: 1 to 31 gives 0, and -32768 gives -32769. A
  // minimum of INT32_MIN leaves no room below, so it is raised by one and INT32_MIN becomes the
  // reserved value. A missing minimum counts as 0 and a missing maximum as INT32_MAX. With the
  // limits reversed, 5 and 2, the maximum is lifted to 5, leaving the single value 5 and the
  // reserved 4.
  const TCase cases[] = {
      {true, true, INT32_MIN, INT32_MAX, {INT32_MIN + 1, INT32_MAX, INT32_MIN}},
      {true, true, 1, 31, {1, 31, 0}},
      {true, true, -32768, 32767, {-32768, 32767, -32769}},
      {true, false, 0, 0, {0, INT32_MAX, -1}},
      {false, false, 0, 0, {0, INT32_MAX, -1}},
      {true, true, 5, 2, {5, 5, 4}},
  };
  for (const TCase& c : cases) {
    TDetailEditor e;
    e.HasMin = c.hasMin;
    e.HasMax = c.hasMax;
    e.Min = c.min;
    e.Max = c.max;
    const TSpinRange r = Editor_SpinRange(e);
    EXPECT_EQ(r.Min, c.range.Min) << c.min;
    EXPECT_EQ(r.Max, c.range.Max) << c.max;
    EXPECT_EQ(r.Null, c.range.Null) << c.min;
  }
}

TEST_F(DetailTest, ClosingWhileEditingIsRefusedAndTheHintsGoBackToTheirHandler) {
  Persons({"Novák"});
  std::vector<std::string> mainHints;
  Application_OnHint() = [&](const std::string& hint) { mainHints.push_back(hint); };
  {
    TOsobaDetailModel m(&host_);
    Open(m, "OSOBA");
    // The hint holds a line break followed by a blank; the status bar has one line, so a single
    // blank must remain. While the form is open, the main window's handler hears nothing.
    Application_ShowHint("Osobní\r\n číslo");
    EXPECT_EQ(m.StatusText(), "Osobní číslo");
    EXPECT_TRUE(mainHints.empty());
    m.Update_Akce();  // a repeated show keeps the first handler saved
    m.Akce_Zaznam_Opravit();
    // Closing is turned down with an information message and the edit stays open; it takes a
    // Cancel before the same query agrees.
    EXPECT_FALSE(m.FormCloseQuery());
    ASSERT_EQ(host_.dialogs.size(), 1u);
    EXPECT_EQ(
        host_.dialogs[0],
        "iInformace|" + A("Před uzavřením okna je nutné ukončit editaci tlačítkem OK nebo Storno"));
    m.Cancel();
    EXPECT_TRUE(m.FormCloseQuery());
    m.FormClose();
    // The list's own delete question is back on the detail table.
    EXPECT_TRUE(static_cast<bool>(Detail().BeforeDelete));
  }
  // The model has closed, so the hint must reach the handler that was set before it opened.
  Application_ShowHint("Seznam");
  EXPECT_EQ(mainHints, (std::vector<std::string>{"Seznam"}));
  // The handler holds a reference to the local mainHints, so it must be removed before that vector
  // goes out of scope.
  Application_OnHint() = nullptr;
}

TEST_F(DetailTest, CaptionsFollowTheStateAndTheCopyIsCaptionedAsACopy) {
  Persons({"Novák"});
  // Persons stores no full name, and the caption needs one to show.
  Sql("UPDATE OSOBA SET PLNE_JMENO = 'Novák Jan'");
  TOsobaDetailModel m(&host_);
  Open(m, "OSOBA");
  EXPECT_EQ(m.Caption(), A("Osoba: Novák Jan (Osobní číslo: 1)"));
  m.Akce_Zaznam_Opravit();
  EXPECT_EQ(m.Caption(), A("Oprava osoby: Novák Jan (Osobní číslo: 1)"));
  m.Cancel();
  m.Akce_Zaznam_Kopie();
  // The copy already carries its own number when the caption is built: 1 is taken, so it gets 2.
  // The name is still that of the source record.
  EXPECT_EQ(m.Caption(), A("Kopie osoby: Novák Jan (Osobní číslo: 2)"));
  m.Cancel();
  m.Akce_Zaznam_Novy();
  // The new number comes after the insert's caption.
  EXPECT_EQ(m.Caption(), A("Nová osoba"));
  m.Cancel();
  // An empty info value: two blanks after the colon.
  Sql("UPDATE OSOBA SET PLNE_JMENO = NULL");
  list_->GridObnovit();
  m.Update_Akce();  // the reopened table's fields get their labels again
  m.Update_Caption();
  EXPECT_EQ(m.Caption(), A("Osoba:  (Osobní číslo: 1)"));
}

TEST_F(DetailTest, ButtonTextsComeFromTheTableRowWithTheirFallbacksAndOneShortcut) {
  // With its own text and hint set to NULL, the New button must fall back to the general wording.
  SqlDalvorin(
      "UPDATE TABULKA SET NAZEV_NOVY = NULL, NAZEV_NOVY_HINT = NULL WHERE NAZEV = 'SNIMAC'");
  TDetailModel m(&host_);
  Open(m, "SNIMAC");
  EXPECT_EQ(m.Button("btnNovy").Caption, A("Nový záznam"));
  EXPECT_EQ(m.Button("btnNovy").Hint, A("Nový záznam"));
  m.FormShow();
  // Runs the update again after the form is shown, so the hints checked below must still hold
  // their shortcut just once.
  m.Update_Akce();
  EXPECT_EQ(m.Button("btnOK").Hint, A("Uložit změny záznamu (Ctrl+S)"));
  EXPECT_EQ(m.Button("btnNext").Hint, A("Zobrazit následující záznam (PageDown)"));
  EXPECT_EQ(m.Button("btnZavrit").Hint, A("Zavřít okno (Esc)"));
  // Adding the same shortcut to a hint that already ends with it changes nothing, which is what
  // makes repeated updates harmless.
  EXPECT_EQ(AddShortcutToHint(AddShortcutToHint("Uložit", "Ctrl+S"), "Ctrl+S"), "Uložit (Ctrl+S)");

  // A model never bound to a table has no metadata row to read, so it shows its built-in texts.
  TDetailModel bare(&host_);
  bare.Update_Akce();
  EXPECT_EQ(bare.Button("btnNovy").Hint, A("Vytvořit nový záznam"));
  EXPECT_EQ(bare.Caption(), A("Detail záznamu"));
}

TEST_F(DetailTest, KeysSaveOnlyWithCtrlSWhileEditingAndMoveThroughTheList) {
  Persons({"Novák", "Adam", "Černý"});
  TOsobaDetailModel m(&host_);
  Open(m, "OSOBA");
  List().First();
  // FormKeyDown only decides and returns the action; RunKeyAction carries it out. Ctrl+S yields
  // nothing here because no edit is open.
  EXPECT_EQ(m.FormKeyDown(vkS, true, false, false), TDetailKeyAction::None);
  EXPECT_EQ(m.FormKeyDown(vkEscape, false, false, false), TDetailKeyAction::Close);
  // The list stands on its first row, so there is no previous record to go to.
  EXPECT_EQ(m.FormKeyDown(vkPrior, false, false, false), TDetailKeyAction::None);
  EXPECT_EQ(m.FormKeyDown(vkNext, false, false, false), TDetailKeyAction::Next);
  m.RunKeyAction(m.FormKeyDown(vkNext, true, false, false));  // Ctrl+PageDown: last
  EXPECT_EQ(Detail().FieldByName("OSOBA")->AsString(), List().FieldByName("OSOBA")->AsString());
  EXPECT_FALSE(m.Button("btnNext").Enabled);
  EXPECT_TRUE(m.Button("btnPrior").Enabled);

  m.Akce_Zaznam_Opravit();
  // While editing, Esc must not close the form, as the changes would still be open.
  EXPECT_EQ(m.FormKeyDown(vkEscape, false, false, false), TDetailKeyAction::None);
  // F4's key code with Ctrl is no save.
  EXPECT_EQ(m.FormKeyDown(vkF4, true, false, false), TDetailKeyAction::None);
  EXPECT_EQ(m.FormKeyDown(vkS, true, false, false), TDetailKeyAction::Save);
  m.Editor_Change("JMENO", "Petr");
  m.RunKeyAction(TDetailKeyAction::Save);
  EXPECT_EQ(Detail().State(), dsBrowse);
  EXPECT_EQ(Detail().FieldByName("JMENO")->AsString(), "Petr");
  EXPECT_EQ(host_.focused.back(), "btnOK");

  // Docked (the parameters page): Esc does not close.
  m.Docked = true;
  EXPECT_EQ(m.FormKeyDown(vkEscape, false, false, false), TDetailKeyAction::None);
}

TEST_F(DetailTest, WithoutAListTheNavigationRecordAndCloseButtonsAreHidden) {
  TDetailModel m(&host_);
  auto table = std::make_unique<TADBTable>(nullptr);
  table->SetDatabaseName("Torvane");
  table->SetTableName("PARAMETR");
  table->Open();
  // Table and params are locals that the model uses through pointers, so FormClose at the end runs
  // while both still exist.
  TGridParams params;
  DMData->LoadGridParams("PARAMETR", &params);
  // A null list is what hides the buttons: without one there is nothing to move through or to add
  // records to.
  m.Form_Init(nullptr, table.get(), &params);
  m.FormShow();
  for (const char* name : {"btnFirst", "btnPrior", "btnNext", "btnLast", "btnNovy", "btnKopie",
                           "btnOpravit", "btnSmazat", "btnZavrit"})
    EXPECT_FALSE(m.Button(name).Visible) << name;
  EXPECT_TRUE(m.Button("btnHelp").Visible);
  EXPECT_FALSE(m.StatusBarVisible());
  EXPECT_EQ(m.HelpButtonShift(), 35);
  m.FormClose();
}

TEST_F(DetailTest, ThePagersTabColourGoesToTheFormAndEveryButtonHasAPictureOfItsOwn) {
  TDetailModel m(&host_);
  Open(m, "SNIMAC");
  EXPECT_EQ(m.Colors().Form, clDetailNone);  // no style: the view keeps its own
  host_.tab = RGBColor(191, 219, 255);
  // The tab colour is read again on a refresh; setting it on the host alone would not recolour the
  // form.
  m.Form_Refresh();
  const TDetailColors& c = m.Colors();
  for (TColor part : {c.Form, c.Pager, c.Splitter, c.Panel}) EXPECT_EQ(part, host_.tab);
  EXPECT_EQ(c.PanelGradient, clDetailNone);
  EXPECT_EQ(c.PanelCaptionHeight, 22);
  EXPECT_EQ(c.Help, RGBColor(255, 255, 213));
  EXPECT_EQ(c.HelpText, RGBColor(0, 0, 0));
  std::set<int32_t> pictures;
  for (const auto& [name, button] : m.Buttons()) {
    EXPECT_GE(button.Image, 0) << name;
    pictures.insert(button.Image);
  }
  // The set drops repeated numbers, so equal sizes prove that no two buttons share a picture.
  EXPECT_EQ(pictures.size(), m.Buttons().size());
  EXPECT_EQ(m.Button("btnFirst").Image, 30);
  EXPECT_EQ(m.Button("btnLast").Image, 33);
  m.FormClose();
}

// ---- editors ----------------------------------------------------------------

TEST(DetailEditors, ValidatorsJudgeByTheColumnsType) {
  struct TCase {
    TFieldType type;
    const char* text;
    bool prompt;
    bool valid;
  };
  // Each integer type is tried at or just past its limit, such as 65535 and 65536 for ftWord. The
  // prompt flag decides about empty text: it is refused when a value is asked for and accepted
  // otherwise. Decimals use a comma, and trailing letters make a number invalid.
  const TCase cases[] = {
      {ftWord, "65535", false, true},         {ftWord, "65536", false, false},
      {ftWord, "-1", false, false},           {ftSmallint, "-32768", false, true},
      {ftSmallint, "32768", false, false},    {ftInteger, "2147483648", false, false},
      {ftInteger, "", true, false},           {ftInteger, "", false, true},
      {ftInteger, "12a", false, false},       {ftFloat, "1,5", false, true},
      {ftCurrency, "-0,25", true, true},      {ftFloat, "1,5x", false, false},
      {ftLargeint, "9000000000", true, true}, {ftString, "cokoli", true, true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Editor_NumberValid(c.type, c.text, c.prompt), c.valid)
        << c.text << " type " << c.type << " prompt " << c.prompt;
  EXPECT_FALSE(Editor_TextValid("   "));
  EXPECT_TRUE(Editor_DateValid("", false));
  EXPECT_FALSE(Editor_DateValid("", true));
  EXPECT_TRUE(Editor_DateValid("1.2.2010", true));
  // April has 30 days, so a well-formed date is still refused when the calendar lacks it.
  EXPECT_FALSE(Editor_DateValid("31.4.2010", true));
  EXPECT_TRUE(Editor_TimeValid("8:30", true));
  // Blanks become the separators; letters are dropped.
  EXPECT_EQ(Editor_DateKeyPress(' '), '.');
  EXPECT_EQ(Editor_DateKeyPress('7'), '7');
  EXPECT_EQ(Editor_DateKeyPress('x'), 0);
  EXPECT_EQ(Editor_TimeKeyPress(' '), ':');
  // Backspace must pass through unchanged, or the filter would stop the user from deleting.
  EXPECT_EQ(Editor_TimeKeyPress('\b'), '\b');
  // The first set bit of 5, 3, 2, 1 decides the colour.
  EXPECT_EQ(Editor_TagColor(tagRequired | tagReadOnly | tagInvalid), clEditorInvalid);
  EXPECT_EQ(Editor_TagColor(tagRequired | tagReadOnly), clEditorReadOnly);
  EXPECT_EQ(Editor_TagColor(tagUnique), clEditorRequired);
  EXPECT_EQ(Editor_TagColor(tagLookup), clEditorWindow);
  EXPECT_EQ(clEditorRequired, 0xD5FFFFu);
}

TEST_F(DetailTest, EditorsTakeVisibilityFlagsColoursAndPromptsFromTheMetadata) {
  Persons({"Novák"});
  // Covers three metadata cases: a column switched off for display, one whose edit permission is
  // NULL and still counts as editable, and one without either detail name, which takes the column
  // name as its label.
  SqlDalvorin(
      "UPDATE POLOZKA SET POVOLENO_ZOBRAZIT = FALSE, POVOLENO_EDITOVAT = NULL "
      "WHERE TABULKA = 1 AND NAZEV = 'DOKLAD';"
      "UPDATE POLOZKA SET POVOLENO_ZOBRAZIT = TRUE, POVOLENO_EDITOVAT = NULL "
      "WHERE TABULKA = 1 AND NAZEV = 'TITUL_ZA';"
      "UPDATE POLOZKA SET NAZEV_DETAIL1 = NULL, NAZEV_DETAIL = NULL "
      "WHERE TABULKA = 1 AND NAZEV = 'PRIZNAK3'");
  TOsobaDetailModel m(&host_);
  Open(m, "OSOBA");
  EXPECT_FALSE(m.Editor("DOKLAD")->Visible);
  EXPECT_TRUE(m.Editor("TITUL_ZA")->Visible);
  EXPECT_FALSE(m.Editor("TITUL_ZA")->ReadOnly);
  EXPECT_EQ(m.Editor("PRIZNAK3")->Label, "PRIZNAK3");

  const TDetailEditor& cislo = *m.Editor("OS_CISLO");
  EXPECT_EQ(cislo.Label, A("Osobní číslo"));
  EXPECT_EQ(cislo.Tag & (tagRequired | tagUnique), tagRequired | tagUnique);
  EXPECT_EQ(cislo.Prompt, A("Zadejte jedinečnou hodnotu"));
  EXPECT_EQ(cislo.Color, clEditorRequired);
  EXPECT_EQ(m.Editor("PRIJMENI")->Prompt, A("Zadejte hodnotu"));
  EXPECT_EQ(m.Editor("JMENO")->Color, clEditorWindow);
  // A column joined from another table is tagged as lookup and read-only, and the read-only bit
  // decides its colour.
  EXPECT_EQ(m.Editor("KARTA__KARTA")->Tag, tagLookup | tagReadOnly);
  EXPECT_EQ(m.Editor("KARTA__KARTA")->Color, clEditorReadOnly);
  EXPECT_EQ(Detail().FieldByName("OS_CISLO")->DisplayLabel(), A("Osobní číslo"));

  // A required integer left empty turns light red; a decimal fraction in a
  // float column is a number.
  m.Editor_Change("OS_CISLO", "");
  EXPECT_TRUE(m.Editor("OS_CISLO")->Tag & tagInvalid);
  EXPECT_EQ(m.Editor("OS_CISLO")->Color, clEditorInvalid);
  m.Editor_Change("CISLO1", "1,5");
  EXPECT_EQ(m.Editor("CISLO1")->Color, clEditorWindow);
  // Leaving the editor writes its text to the field, turning the comma form "1,5" into the number
  // 1.5.
  m.Editor_Exit("CISLO1");
  EXPECT_DOUBLE_EQ(Detail().FieldByName("CISLO1")->AsFloat(), 1.5);
  // A valid value clears the invalid mark, and the colour falls back to that of a required column.
  m.Editor_Change("OS_CISLO", "7");
  EXPECT_EQ(m.Editor("OS_CISLO")->Color, clEditorRequired);
  // A string editor is trimmed when left.
  m.Editor_Change("JMENO", "  Jan  ");
  m.Editor_Exit("JMENO");
  EXPECT_EQ(m.Editor("JMENO")->Text, "Jan");
  EXPECT_EQ(m.Editor_KeyPress("DATUM1", ' '), '.');
  EXPECT_EQ(m.Editor_KeyPress("DATUM1", 'a'), 0);
  EXPECT_EQ(m.Editor_KeyPress("JMENO", 'a'), 'a');
  ASSERT_TRUE(m.Post());
  EXPECT_EQ(DMData->Torvane_GetFieldFromSQLAsString("SELECT OS_CISLO FROM OSOBA", "OS_CISLO"), "7");
}

// A record command's hook that fails, and a spin value the field refuses,
// leave the record as it was, but in the log with their reason.
class TFailingHooks : public TSvatekDetailModel {
 public:
  using TSvatekDetailModel::TSvatekDetailModel;

 protected:
  void OnAkce_Zaznam_Novy() override { throw std::runtime_error("no number for the new row"); }
  void OnAkce_Zaznam_Opravit() override { throw std::runtime_error("no lock"); }
  void OnAkce_Zaznam_Smazat() override { throw std::runtime_error("no clean-up"); }
};

TEST_F(DetailTest, AFailingHookOrASpinValueTheFieldRefusesIsLogged) {
  Sql("INSERT INTO SVATEK (DEN, MESIC, NAZEV) VALUES (1, 5, 'A');"
      "INSERT INTO SVATEK (DEN, MESIC, NAZEV) VALUES (8, 5, 'B')");
  TFailingHooks m(&host_);
  Open(m, "SVATEK");
  // Returns the first error logged under UDetail, or an empty string if there is none. The log is
  // cleared before each case, so an entry from an earlier one cannot satisfy the check.
  const auto lastError = [] {
    for (const TLogEntry& entry : TLogger::Entries())
      if (entry.Session == "UDetail" && entry.Level == llError) return entry.Text;
    return std::string();
  };
  const struct {
    const char* command;
    std::function<void()> act;
    TDataSetState state;
    const char* logged;
  } cases[] = {
      {"new", [&] { m.Akce_Zaznam_Novy(); }, dsInsert,
       "OnAkce_Zaznam_Novy: no number for the new row"},
      {"edit", [&] { m.Akce_Zaznam_Opravit(); }, dsEdit, "OnAkce_Zaznam_Opravit: no lock"},
      {"delete", [&] { m.Akce_Zaznam_Smazat(); }, dsBrowse, "OnAkce_Zaznam_Smazat: no clean-up"},
      {"spin", [&] { m.Editor_Change("DEN", "x"); }, dsEdit,
       "Editor_Change: DEN could not be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    TLogger::ClearEntries();
    c.act();
    // A failing hook does not undo the command's state change: a new record stays in insert and an
    // edit stays in edit, while a delete ends in browse.
    EXPECT_EQ(Detail().State(), c.state);
    // Searching backwards from position 0 tests for a prefix, so further detail may follow the
    // expected text. An empty log entry fails, as the prefix is then not found.
    EXPECT_EQ(lastError().rfind(c.logged, 0), 0u) << lastError();
    m.Cancel();
  }
  // The refused spin value is still the editor's, and the post says why.
  m.Editor_Change("DEN", "x");
  EXPECT_TRUE(m.Editor("DEN")->Modified);
  host_.dialogs.clear();
  EXPECT_FALSE(m.Post());
  ASSERT_EQ(host_.dialogs.size(), 1u);
  EXPECT_EQ(host_.dialogs[0].substr(0, 1), "!");
  m.Cancel();
}

TEST_F(DetailTest, SpinLimitsComeFromTheTypeUnlessTheMetadataGivesThem) {
  // Without metadata limits, DEN falls back to the range of a 32-bit integer, while ROK keeps the
  // 1900 to 2100 given for it.
  SqlDalvorin(
      "UPDATE POLOZKA SET DB_MIN = NULL, DB_MAX = NULL WHERE TABULKA = 6 AND NAZEV = 'DEN'");
  TSvatekDetailModel m(&host_);
  Open(m, "SVATEK");
  const TDetailEditor& den = *m.Editor("DEN");
  EXPECT_EQ(den.Kind, TEditorKind::Spin);
  EXPECT_DOUBLE_EQ(den.Min, -2147483648.0);
  EXPECT_DOUBLE_EQ(den.Max, 2147483647.0);
  const TDetailEditor& rok = *m.Editor("ROK");
  EXPECT_DOUBLE_EQ(rok.Min, 1900);
  EXPECT_DOUBLE_EQ(rok.Max, 2100);
  EXPECT_TRUE(rok.Prompt.empty());
}

TEST_F(DetailTest, CtrlDeleteClearsALookupOnlyWhereTheColumnAllowsIt) {
  Persons({"Novák"});
  Sql("INSERT INTO KARTA (KARTA, OSOBA) VALUES (111, " + OsobaOf("Novák") + ")");
  {
    TOsobaDetailModel m(&host_);
    Open(m, "OSOBA");
    EXPECT_EQ(m.Editor("KARTA__KARTA")->Text, "111");
    // The key counts as handled although the column forbids clearing, so it does not reach the
    // editor, and the record is not even put into edit.
    EXPECT_TRUE(m.Editor_KeyDown("KARTA__KARTA", vkDelete, true, false, false));
    EXPECT_EQ(Detail().State(), dsBrowse);  // LOOKUP_EDITACE "N"
    EXPECT_EQ(m.Editor("KARTA__KARTA")->Text, "111");
    m.FormClose();
  }
  TKartaDetailModel m(&host_);
  Open(m, "KARTA");
  EXPECT_EQ(m.Editor("OSOBA__PLNE_JMENO")->Text, "");  // no full name stored
  EXPECT_EQ(m.Editor("OSOBA__OS_CISLO")->Text, "1");
  // Plain Delete is left to the editor; only the Ctrl combination clears the lookup.
  EXPECT_FALSE(m.Editor_KeyDown("OSOBA__OS_CISLO", vkDelete, false, false, false));
  EXPECT_TRUE(m.Editor_KeyDown("OSOBA__OS_CISLO", vkDelete, true, false, false));
  EXPECT_EQ(Detail().State(), dsEdit);
  // Clearing empties the OSOBA key of the card itself, and the number shown from the joined person
  // goes blank with it.
  EXPECT_TRUE(Detail().FieldByName("OSOBA")->IsNull());
  EXPECT_EQ(m.Editor("OSOBA__OS_CISLO")->Text, "");
  // Ctrl+Enter opens the picker of the column.
  EXPECT_TRUE(m.Editor_KeyDown("OSOBA__OS_CISLO", vkReturn, true, false, false));
  EXPECT_EQ(host_.picked, (std::vector<std::string>{"OSOBA__OS_CISLO"}));
  m.Cancel();
}

TEST_F(DetailTest, TheFocusHighlighterRestsWhileAPickerIsOpenHoweverItEnds) {
  TKartaDetailModel m(&host_);
  EXPECT_FALSE(m.FocusHighlighter());
  Open(m, "KARTA");
  EXPECT_TRUE(m.FocusHighlighter());
  // Collects the highlighter's state as seen from inside the picker, once for each way the picker
  // ends.
  std::vector<bool> during;
  host_.pick = [&](TDataSet*, TGridParams*, const std::string&) {
    during.push_back(m.FocusHighlighter());
    return false;
  };
  m.Editor_ButtonClick("OSOBA__OS_CISLO");
  EXPECT_TRUE(m.FocusHighlighter());
  // The return type is spelled out because a body that only throws would be deduced as void, while
  // the callback has to give a bool.
  host_.pick = [&](TDataSet*, TGridParams*, const std::string&) -> bool {
    during.push_back(m.FocusHighlighter());
    throw std::runtime_error("picker failed");
  };
  // The exception must not leave this call, and the highlighter has to be switched on again even
  // so.
  m.Editor_ButtonClick("OSOBA__OS_CISLO");
  EXPECT_TRUE(m.FocusHighlighter());
  // Two entries prove that both pickers really ran, and that the highlighter was off during each.
  EXPECT_EQ(during, (std::vector<bool>{false, false}));
  m.FormClose();
  EXPECT_FALSE(m.FocusHighlighter());
}

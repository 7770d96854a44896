// The dataset base over disk tables: opening through the database, moving
// and bookmarks, filters and searches, editing with record events and locks.

#include "ADBMain.h"

#include "ADBDataSetTestSupport.h"
#include "StringList.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using DataSetBaseTest = DataSetTest;

// Reads NAME from first record to last in the dataset's current order and under its current
// filter, and gives an empty list for an empty dataset. It moves the dataset and leaves it at the
// end, so callers must position again before relying on a current record.
std::vector<std::string> Names(TDataSet& t) {
  std::vector<std::string> names;
  t.First();
  while (!t.Eof()) {
    names.push_back(t.FieldByName("NAME")->AsString());
    t.Next();
  }
  return names;
}

// ---------------------------------------------------------------------------
// Properties and use of the database

TEST_F(DataSetBaseTest, PropertiesAndDatabaseUse) {
  TEngineTestTable t;
  EXPECT_EQ(t.CurrentVersion(), "4.97 ");
  // The setter is accepted but changes nothing: the version read afterwards is the same.
  t.SetCurrentVersion("1.00");
  EXPECT_EQ(t.CurrentVersion(), "4.97 ");
  EXPECT_FALSE(t.HasBeforeInsertRecordHandler());
  EXPECT_FALSE(t.HasAfterDeleteRecordHandler());
  // InMemory and the database name MEMORY are two views of one setting. Setting either one changes
  // the other, and giving any other name, as with DB below, switches InMemory off again.
  t.SetInMemory(true);
  EXPECT_EQ(t.DatabaseName(), "MEMORY");
  TEngineTestTable named;
  named.SetDatabaseName("MEMORY");
  EXPECT_TRUE(named.InMemory());
  named.SetDatabaseName("DB");
  EXPECT_FALSE(named.InMemory());

  // An unknown database: 11245 with its name.
  TEngineTestTable lost;
  lost.SetDatabaseName("Nowhere");
  lost.TableName = "PERSON";
  try {
    lost.Open();
    // FAIL returns from the test instead of throwing, so the handler below cannot mistake it for
    // the expected error.
    FAIL() << "opened";
  } catch (const EADBException& e) {
    EXPECT_EQ(e.NativeError(), 11245);
    EXPECT_NE(e.Message().find("Nowhere"), std::string::npos);
  }
  EXPECT_FALSE(lost.Active());
  // A failed Open must also give up its use of the database, or the dataset would stay half
  // attached.
  EXPECT_EQ(lost.DatabaseUse(), 0);
}

// An open dataset and a prepared one each count as a separate reason to hold the database. The
// dataset lets go only when both have ended, whichever ends first.
TEST_F(DataSetBaseTest, TwoReasonsKeepTheDatabaseUntilTheLastEnds) {
  CreatePersonTable(*db);
  TEngineTestTable& t = Table("PERSON");
  t.Open();
  EXPECT_EQ(t.Database(), db.get());
  EXPECT_EQ(db->DataSets().size(), 1u);
  // Adds the second reason while the first, being open, still holds.
  t.SetDatabaseUse(dbuPrepared, true);
  t.Close();
  // Close has ended only its own reason, so the dataset is still attached through dbuPrepared.
  EXPECT_EQ(t.Database(), db.get());
  t.SetDatabaseUse(dbuPrepared, false);
  EXPECT_EQ(t.Database(), nullptr);
  EXPECT_TRUE(db->DataSets().empty());
  EXPECT_TRUE(db->Connected());  // KeepConnection
}

// Closing from the database's side is stronger than closing the dataset: it also ends the prepared
// use, which a plain Close of the dataset would have left standing.
TEST_F(DataSetBaseTest, DatabaseCloseClosesItsDatasetsAndEndsEveryUse) {
  CreatePersonTable(*db);
  TEngineTestTable& t = Table("PERSON");
  t.Open();
  t.SetDatabaseUse(dbuPrepared, true);
  db->Close();
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.Database(), nullptr);
  EXPECT_EQ(t.DatabaseUse(), 0);
}

TEST_F(DataSetBaseTest, AFormBeingCreatedKeepsAFailedDatasetClosedSilently) {
  TComponent form(nullptr);
  // While its owner is marked as being created, the dataset swallows the error of a failed Open.
  // Outside that state the same unknown database name raises 11245.
  form.SetCreating(true);
  TEngineTestTable t(&form);
  t.SetDatabaseName("Nowhere");
  t.TableName = "PERSON";
  EXPECT_NO_THROW(t.Open());
  EXPECT_FALSE(t.Active());
  // The silent failure must leave no cursor behind, since callers get no exception to warn them.
  EXPECT_EQ(t.Cursor(), nullptr);
}

TEST_F(DataSetBaseTest, DefinitionsFieldsAndIndexesComeFromTheCursor) {
  CreatePersonTable(*db);
  TEngineTestTable& t = Table("PERSON", "DB", "BY_AGE");
  t.Open();
  ASSERT_EQ(t.FieldDefs().Count(), 4);
  EXPECT_EQ(t.FieldDefs()[0].DataType, ftAutoInc);
  EXPECT_EQ(t.FieldDefs()[1].DataType, ftString);
  EXPECT_EQ(t.FieldDefs()[1].Size, 30);
  // Required follows the column's constraint: NAME must have a value, AGE may stay empty.
  EXPECT_TRUE(t.FieldDefs()[1].Required);
  EXPECT_FALSE(t.FieldDefs()[2].Required);
  EXPECT_EQ(t.AdvFieldDefs().GetFieldDef(0)->AdvancedFieldType, aftAutoInc);
  EXPECT_EQ(t.IndexDefs().Count(), 3);
  EXPECT_TRUE(t.IndexDefs().Find("PK").Options.test(ixPrimary));
  EXPECT_TRUE(t.IndexDefs().Find("BY_NAME").Options.test(ixUnique));
  // Index field numbers count from one, so AGE, third after ID and NAME, is 3, although its place
  // in FieldDefs is 2.
  EXPECT_EQ(t.IndexFieldNos(), std::vector<uint16_t>{3});
  EXPECT_TRUE(t.IsIndexField(t.FieldByName("AGE")));
  EXPECT_FALSE(t.IsIndexField(t.FieldByName("NAME")));
  // The record buffer: the cursor's layout, then the state byte and the
  // calculated area; the bookmark is 7 bytes.
  EXPECT_EQ(t.BookmarkSize(), 7);
  // No calculated fields exist here, so the record ends right after the 7 bytes that start at
  // RecordIDOffset.
  EXPECT_EQ(t.RecordSize(), t.Cursor()->RecordIDOffset + 7);
}

// ---------------------------------------------------------------------------
// Navigation and bookmarks

TEST_F(DataSetBaseTest, APostedRecordIsReadBackWithoutASecondEngineRead) {
  CreatePersonTable(*db);
  TEngineTestTable& t = Table("PERSON");
  t.Open();
  t.Append();
  // A record being inserted has no position yet, which RecNo reports as -1.
  EXPECT_EQ(t.RecNo(), -1);
  t.FieldByName("NAME")->SetAsString("Adam");
  t.FieldByName("AGE")->SetAsInteger(30);
  // The counter is taken just before Post, so the comparison after it covers the post alone. The
  // dataset has to show the stored record, including the ID it was given, from what it already
  // holds.
  int reads = t.Counting()->Reads;
  t.Post();
  EXPECT_EQ(t.Counting()->Reads, reads);
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_FALSE(t.FieldByName("ID")->IsNull());
  // ID was never assigned by the test; the value 1 comes from the autoincrement column during the
  // post.
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 1);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Adam");
  t.Append();
  t.FieldByName("NAME")->SetAsString("Bara");
  t.Post();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(t.RecordCount(), 2);
  t.First();
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Adam");
}

TEST_F(DataSetBaseTest, RecNoRecordCountAndSetRecNo) {
  CreatePersonTable(*db);
  AddPersons({{"Adam", 30, "Brno"}, {"Bara", 20, "Praha"}, {"Cyril", 40, "Brno"}});
  TEngineTestTable& t = Table("PERSON", "DB", "BY_AGE");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 3);
  // BY_AGE orders the three by 20, 30 and 40, which differs from the order they were added in.
  EXPECT_EQ(Names(t), (std::vector<std::string>{"Bara", "Adam", "Cyril"}));
  t.First();
  EXPECT_EQ(t.RecNo(), 1);
  t.Next();
  EXPECT_EQ(t.RecNo(), 2);
  t.SetRecNo(3);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Cyril");
  // Record numbers start at one, so 0 is refused with 11622 and does not move the dataset.
  EXPECT_EQ(RaisedCode([&] { t.SetRecNo(0); }), 11622);
  t.Counting()->FakeCount = 3000000000LL;  // more than a record count can say
  // The count is a 32-bit value with a maximum of 2147483647. A larger engine count of 3000000000
  // is reported as 0 instead of wrapping to a negative number.
  EXPECT_EQ(t.RecordCount(), 0);
  t.Counting()->FakeCount = -1;
  t.Insert();
  EXPECT_EQ(t.RecNo(), -1);
  t.Cancel();
  // Cancelling an insert returns to the record that was current before it, here the third.
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Cyril");
}

// Bookmarks are compared by where their records stand in the current index, so with BY_AGE the
// order is Bara, Adam, Cyril.
TEST_F(DataSetBaseTest, BookmarksGoBackAndCompareByPosition) {
  CreatePersonTable(*db);
  AddPersons({{"Adam", 30, "Brno"}, {"Bara", 20, "Praha"}, {"Cyril", 40, "Brno"}});
  TEngineTestTable& t = Table("PERSON", "DB", "BY_AGE");
  t.Open();
  t.First();
  TBookmark bara = t.GetBookmark();
  ASSERT_EQ(bara.size(), 7u);
  t.Next();
  TBookmark adam = t.GetBookmark();
  t.Last();
  TBookmark cyril = t.GetBookmark();
  t.GotoBookmark(adam);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Adam");
  // Going to a bookmark must move the engine's cursor as well as the shown record. Otherwise this
  // Next would continue from Cyril, where Last had left it.
  t.Next();
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Cyril");

  EXPECT_EQ(t.CompareBookmarks({}, {}), 0);
  // An empty bookmark sorts after any real one, and two empty ones are equal; swapping the
  // arguments flips the sign.
  EXPECT_EQ(t.CompareBookmarks({}, adam), 1);
  EXPECT_EQ(t.CompareBookmarks(adam, {}), -1);
  EXPECT_EQ(t.CompareBookmarks(bara, adam), -1);
  EXPECT_EQ(t.CompareBookmarks(cyril, adam), 1);
  EXPECT_EQ(t.CompareBookmarks(adam, adam), 0);
  EXPECT_TRUE(t.BookmarkValid(adam));
  // Comparing and testing did not move what the user sees.
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Cyril");
  // Cyril is the last record, so Next must reach the end. Had the comparisons left the engine's
  // cursor on Adam, it would find another record.
  t.Next();
  EXPECT_TRUE(t.Eof());

  t.GotoBookmark(bara);
  t.Delete();
  EXPECT_FALSE(t.BookmarkValid(bara));
  // A bookmark of a deleted record is no longer valid, yet comparing it does not fail and still
  // gives opposite signs for swapped arguments.
  EXPECT_EQ(t.CompareBookmarks(bara, adam), -1);
  EXPECT_EQ(t.CompareBookmarks(adam, bara), 1);
  EXPECT_FALSE(t.BookmarkValid({}));
}

TEST_F(DataSetBaseTest, AnInitialisedRecordIsFlaggedInsertedWithNoRecordID) {
  CreatePersonTable(*db);
  TEngineTestTable& t = Table("PERSON");
  t.Open();
  TADBCursor& c = *t.Cursor();
  uint8_t* buffer = c.AllocRecordBuffer();
  t.InitRecordOf(buffer);
  // The flag is the last of the 7 bytes starting at RecordIDOffset; the record ID fills the 6
  // before it. The value expected for a freshly initialised record is 3.
  EXPECT_EQ(buffer[c.RecordIDOffset + 6], 3);
  TADBRecordID id = c.GetBufferRecordID(buffer);
  // Page -1 with item 0xFFFF marks a record that has no place in the table yet.
  EXPECT_EQ(id.PageNo, -1);
  EXPECT_EQ(id.PageItemNo, 0xFFFF);
  // The buffer came from the cursor and must be given back to the same cursor while the table is
  // still open.
  c.FreeRecordBuffer(buffer);
}

TEST_F(DataSetBaseTest, RefreshAfterAnotherSessionDeletedTheCurrentRecord) {
  CreatePersonTable(*db);
  // A second database object over the same file, so that deletions made through it are unknown to
  // the first one until it refreshes.
  second = FileDatabase("Other", file);
  second->Open();
  // In storage order and in an index's order.
  for (const char* index : {"", "BY_AGE"}) {
    SCOPED_TRACE(index);
    // Each pass deletes all three persons, so they have to be added again for the next one. Any
    // that remained would break the unique index on NAME.
    AddPersons({{"Adam", 30, "Brno"}, {"Bara", 20, "Praha"}, {"Cyril", 40, "Brno"}});
    TEngineTestTable& mine = Table("PERSON", "DB", index);
    TEngineTestTable& other = Table("PERSON", "Other", index);
    mine.Open();
    other.Open();
    // The order is read from the dataset and not written down, because it differs between storage
    // order and BY_AGE. All later steps refer to positions in this list.
    std::vector<std::string> order = Names(mine);
    ASSERT_EQ(order.size(), 3u);
    // Deletes through the other session only, so the first dataset still shows the record. The
    // assertion returns from this lambda alone and marks the test as failed.
    auto deleteByOther = [&](const std::string& name) {
      ASSERT_TRUE(other.Locate("NAME", Variant(name), {}));
      other.Delete();
    };
    // The middle one: refresh lands on the next one.
    ASSERT_TRUE(mine.Locate("NAME", Variant(order[1]), {}));
    deleteByOther(order[1]);

    mine.Refresh();
    EXPECT_EQ(mine.FieldByName("NAME")->AsString(), order[2]);
    // The last one: the prior one.
    deleteByOther(order[2]);
    mine.Refresh();
    // After order[2] there is no next record, and order[1] is already gone, so the search
    // backwards lands on order[0].
    EXPECT_EQ(mine.FieldByName("NAME")->AsString(), order[0]);
    // The only one: nothing.
    deleteByOther(order[0]);
    mine.Refresh();
    EXPECT_TRUE(mine.IsEmpty());
    EXPECT_TRUE(mine.Bof());
    mine.Close();
    other.Close();
  }
}

// ---------------------------------------------------------------------------
// Filters and searches

TEST_F(DataSetBaseTest, FilterTextAppliesWhenFilteredIsSwitchedOn) {
  CreatePersonTable(*db);
  AddPersons({{"Adam", 30, "Brno"}, {"Bara", 20, "Praha"}, {"Cyril", 40, "Brno"}});
  TEngineTestTable& t = Table("PERSON", "DB", "BY_AGE");
  t.Open();
  // Starting at the last record makes the move to the first match visible once the filter is
  // switched on.
  t.Last();
  t.SetFilter("CITY = 'brno'");
  t.SetFilterOptions(FilterOptions({foCaseInsensitive}));
  EXPECT_EQ(t.RecordCount(), 3);  // stored, not applied
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Cyril");
  t.SetFiltered(true);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Adam");  // and at the first record
  EXPECT_EQ(Names(t), (std::vector<std::string>{"Adam", "Cyril"}));
  // With Filtered already on, a new text takes effect at once: of the ages 20, 30 and 40 only 40
  // is above 35, and the city no longer matters.
  t.SetFilter("AGE > 35");
  EXPECT_EQ(Names(t), (std::vector<std::string>{"Cyril"}));
  t.SetFiltered(false);
  EXPECT_EQ(Names(t).size(), 3u);

  // OnFilterRecord, reading the record the engine offers; an exception in
  // it goes to the handler and judges by Accept as it stood.
  t.SetFilter("");
  int handled = 0;
  // The handler is set for the whole application and refers to a local counter, so it must be
  // removed before the test ends.
  SetApplicationExceptionHandler([&](const std::exception&) { ++handled; });
  t.SetOnFilterRecord([](TDataSet& d, bool& accept) {
    // Accept is assigned before the exception. For Bara, 20 < 35 has already made it true, so she
    // stays in the result although the handler then throws.
    accept = d.FieldByName("AGE")->AsInteger() < 35;
    if (d.FieldByName("NAME")->AsString() == "Bara") throw Exception("boom");
  });
  t.SetFiltered(true);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"Bara", "Adam"}));
  // The number of calls depends on how often the engine offers the record, so only their presence
  // is checked.
  EXPECT_GT(handled, 0);
  SetApplicationExceptionHandler(nullptr);
}

TEST_F(DataSetBaseTest, FindFirstUsesTheFilterForTheSearchOnly) {
  CreatePersonTable(*db);
  AddPersons({{"Adam", 30, "Brno"}, {"Bara", 20, "Praha"}, {"Cyril", 40, "Brno"}});
  TEngineTestTable& t = Table("PERSON", "DB", "BY_AGE");
  t.Open();
  t.SetFilter("CITY = 'Brno'");
  // Filtered stays off throughout. The search applies the filter for its own duration: Bara, first
  // by age, lives in Praha and is skipped, so Adam is found.
  EXPECT_TRUE(t.FindFirst());
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Adam");
  EXPECT_TRUE(t.FindNext());
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Cyril");
  // No further match exists after Cyril, so the search answers false.
  EXPECT_FALSE(t.FindNext());
  EXPECT_TRUE(t.FindLast());
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Cyril");
  // Searching backwards from Cyril finds Adam, again with the filter text applied to the search
  // only.
  EXPECT_TRUE(t.FindPrior());
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Adam");
  // The dataset itself stays unfiltered.
  EXPECT_EQ(Names(t).size(), 3u);
}

TEST_F(DataSetBaseTest, LocateAndLookupAnswerAlikeOnIndexedAndUnindexedFields) {
  CreatePersonTable(*db);
  AddPersons({{"Adam", 30, "Brno"},
              {"Bara", 20, "Praha"},
              {"Cyril", 40, "Brno"},
              {"Adela", 30, "Olomouc"}});
  // One search and the expected name. Several key fields are separated by semicolons and take an
  // array of values in the same order, and a record must match all of them: Adela is found by 30
  // and Olomouc although Adam is 30 too.
  struct TCase {
    const char* what;
    const char* fields;
    Variant values;
    TLocateOptions options;
    const char* found;  // nullptr: none
  } cases[] = {
      {"exact", "NAME", Variant("Bara"), {}, "Bara"},
      {"case differs", "NAME", Variant("bara"), {}, nullptr},
      {"ignoring case", "NAME", Variant("bara"), LocateOptions({loCaseInsensitive}), "Bara"},
      {"partial", "NAME", Variant("Ade"), LocateOptions({loPartialKey}), "Adela"},
      {"partial ignoring case", "NAME", Variant("cyr"),
       LocateOptions({loPartialKey, loCaseInsensitive}), "Cyril"},
      {"unindexed", "CITY", Variant("brno"), LocateOptions({loCaseInsensitive}), "Adam"},
      {"two fields", "AGE;CITY", VarArrayOf({Variant(30), Variant("Olomouc")}), {}, "Adela"},
      {"two fields, none", "AGE;NAME", VarArrayOf({Variant(30), Variant("Cyril")}), {}, nullptr},
      {"none", "AGE", Variant(99), {}, nullptr},
  };
  // Storage order, and ordered by the index of the first key field.
  for (const char* index : {"", "BY_NAME", "BY_AGE"}) {
    // The same cases run against each order, so a search that can use an index and one that has to
    // scan must give the same answer. The brno case expects Adam each time because he precedes
    // Cyril in all three orders.
    TEngineTestTable& t = Table("PERSON", "DB", index);
    t.Open();
    for (const TCase& x : cases) {
      SCOPED_TRACE(std::string(index) + ": " + x.what);
      // Every case starts from the first record, so none depends on where the previous search
      // ended.
      t.First();
      bool found = t.Locate(x.fields, x.values, x.options);
      EXPECT_EQ(found, x.found != nullptr);
      if (x.found != nullptr) {
        EXPECT_EQ(t.FieldByName("NAME")->AsString(), x.found);
      }
    }
    // Lookup knows no options and leaves the dataset where it was.
    t.First();
    std::string before = t.FieldByName("NAME")->AsString();
    EXPECT_EQ(t.Lookup("NAME", Variant("Cyril"), "AGE").AsInt64(), 40);
    EXPECT_TRUE(t.Lookup("NAME", Variant("cyril"), "AGE").IsNull());
    // Several result fields come back as an array in the order they were asked for.
    Variant two = t.Lookup("CITY", Variant("Olomouc"), "NAME;AGE");
    EXPECT_EQ(two[0].AsString(), "Adela");
    EXPECT_EQ(two[1].AsInt64(), 30);
    EXPECT_EQ(t.FieldByName("NAME")->AsString(), before);
    // The shown record alone does not prove that Lookup restored the position. Moving on must also
    // work from the first record, so with four persons the end is not reached.
    t.Next();
    EXPECT_FALSE(t.Eof());
    t.Close();
  }
}

// ---------------------------------------------------------------------------
// Editing

TEST_F(DataSetBaseTest, AUniqueViolationStaysInInsertStateWithNothingWritten) {
  CreatePersonTable(*db);
  AddPersons({{"Adam", 30, "Brno"}});
  TEngineTestTable& t = Table("PERSON");
  t.Open();
  int postErrors = 0;
  // The handler leaves the action as it was given, so the error is still raised to the caller
  // after being counted.
  t.OnPostError = [&](TDataSet&, EDatabaseError& e, TDataAction&) {
    ++postErrors;
    EXPECT_NE(e.Message().find("BY_NAME"), std::string::npos) << e.Message();
  };
  t.Append();
  t.FieldByName("NAME")->SetAsString("Adam");
  EXPECT_THROW(t.Post(), EDatabaseError);
  EXPECT_EQ(postErrors, 1);
  // A refused post keeps the dataset inserting with the entered values, so the name can be
  // corrected and posted again without a new Append.
  EXPECT_EQ(t.State(), dsInsert);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Adam");
  t.FieldByName("NAME")->SetAsString("Eva");
  t.Post();
  EXPECT_EQ(t.RecordCount(), 2);
  // The same refusal while editing leaves the stored record alone.
  t.Edit();
  t.FieldByName("NAME")->SetAsString("Adam");
  EXPECT_THROW(t.Post(), EDatabaseError);
  EXPECT_EQ(t.State(), dsEdit);
  // Cancel drops the refused name, and the record shows Eva as it was stored.
  t.Cancel();
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Eva");
}

TEST_F(DataSetBaseTest, AddingARecordReportsARefusedConstraint) {
  CreatePersonTable(*db);
  AddPersons({{"Adam", 30, "Brno"}});
  TEngineTestTable& t = Table("PERSON");
  t.Open();
  // Values are given in column order; the first is left unset so that ID numbers itself. The
  // message must name the index that refused the record.
  std::string text = RaisedText([&] { t.AppendRecord({Variant(), Variant("Adam")}); });
  EXPECT_NE(text.find("BY_NAME"), std::string::npos) << text;
  // NAME is a required column, so an explicit NULL is refused as well.
  EXPECT_THROW(t.InsertRecord({Variant(), Variant::Null(), Variant(5)}), EDatabaseError);
  // Unlike Append followed by Post, adding a whole record in one call does not stay in the insert
  // state when it is refused: the dataset is browsing again.
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.RecordCount(), 1);
  t.InsertRecord({Variant(), Variant("Bara"), Variant(20)});
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Bara");
}

TEST_F(DataSetBaseTest, RecordEventsFireInOrderWithOldAndNewValues) {
  CreatePersonTable(*db);
  std::vector<std::string> events;
  // Turns a row of values into one line with a comma after each value and the word null for a
  // NULL, so that rows can be compared as text. One Adam without a city reads 1,Adam,30,null,.
  auto text = [](const TADBArrayOfTADBVariant& values) {
    std::string s;
    for (const auto& v : values) s += (v->IsNull() ? std::string("null") : v->GetAsString()) + ",";
    return s;
  };
  db->BeforeInsertRecord = [&](TADBDataSet&, const std::string& table,
                               const TADBArrayOfTADBVariant& values, bool&) {
    events.push_back("BeforeInsert " + table + " " + text(values));
  };
  db->AfterInsertRecord = [&](TADBDataSet&, const std::string&,
                              const TADBArrayOfTADBVariant& values) {
    events.push_back("AfterInsert " + text(values));
  };
  db->BeforeUpdateRecord = [&](TADBDataSet&, const std::string&,
                               const TADBArrayOfTADBVariant& oldValues,
                               const TADBArrayOfTADBVariant& newValues, bool& abort) {
    events.push_back("BeforeUpdate " + text(oldValues) + " -> " + text(newValues));
    // Values are in column order from zero, so position 2 is AGE: the change to 31 passes and the
    // one to 500 is aborted.
    abort = newValues[2]->GetAsInteger() > 100;
  };
  db->AfterUpdateRecord = [&](TADBDataSet&, const std::string&,
                              const TADBArrayOfTADBVariant& oldValues,
                              const TADBArrayOfTADBVariant& newValues) {
    events.push_back("AfterUpdate " + text(oldValues) + " -> " + text(newValues));
  };
  db->BeforeDeleteRecord = [&](TADBDataSet&, const std::string&,
                               const TADBArrayOfTADBVariant& values, bool& abort) {
    events.push_back("BeforeDelete " + text(values));
    // Position 1 is NAME; only the record called Keep is protected from deletion.
    abort = values[1]->GetAsString() == "Keep";
  };
  db->AfterDeleteRecord = [&](TADBDataSet&, const std::string&,
                              const TADBArrayOfTADBVariant& values) {
    events.push_back("AfterDelete " + text(values));
  };
  TEngineTestTable& t = Table("PERSON");
  t.Open();
  // The handlers were set on the database, and the open dataset reports them as its own.
  EXPECT_TRUE(t.HasBeforeInsertRecordHandler());
  t.Append();
  t.FieldByName("NAME")->SetAsString("Adam");
  t.FieldByName("AGE")->SetAsInteger(30);
  t.Post();
  t.Edit();
  t.FieldByName("AGE")->SetAsInteger(31);
  t.Post();
  // An Abort leaves the stored record as it was.
  t.Edit();
  t.FieldByName("AGE")->SetAsInteger(500);
  EXPECT_EQ(RaisedText([&] { t.Post(); }), "Update record is blocked by database event");
  // The aborted update is treated like a refused post: the dataset stays in edit state until
  // cancelled.
  EXPECT_EQ(t.State(), dsEdit);
  t.Cancel();
  // Refreshing reads the record again, so the age below comes from the table and not from what the
  // dataset kept.
  t.Refresh();
  EXPECT_EQ(t.FieldByName("AGE")->AsInteger(), 31);
  t.AppendRecord({Variant(), Variant("Keep"), Variant(1)});
  EXPECT_EQ(RaisedText([&] { t.Delete(); }), "Delete record is blocked by database event");
  // AppendRecord left Keep as the current record; the deletion that is allowed has to move to Adam
  // first.
  t.First();
  t.Delete();
  EXPECT_EQ(t.RecordCount(), 1);
  // A blocked operation leaves its Before entry without an After one. BeforeInsert already shows
  // ID 1, so the number is assigned before the event fires, and the updates list the stored values
  // ahead of the new ones.
  std::vector<std::string> expected = {
      "BeforeInsert PERSON 1,Adam,30,null,",
      "AfterInsert 1,Adam,30,null,",
      "BeforeUpdate 1,Adam,30,null, -> 1,Adam,31,null,",
      "AfterUpdate 1,Adam,30,null, -> 1,Adam,31,null,",
      "BeforeUpdate 1,Adam,31,null, -> 1,Adam,500,null,",
      "BeforeInsert PERSON 2,Keep,1,null,",
      "AfterInsert 2,Keep,1,null,",
      "BeforeDelete 2,Keep,1,null,",
      "BeforeDelete 1,Adam,31,null,",
      "AfterDelete 1,Adam,31,null,",
  };
  EXPECT_EQ(events, expected);

  // Blocked insert: nothing stored, still inserting.
  db->BeforeInsertRecord = [&](TADBDataSet&, const std::string&, const TADBArrayOfTADBVariant&,
                               bool& abort) { abort = true; };
  // The handler just replaced aborts every insert. The dataset must remain inserting afterwards,
  // and the count must not change once the insert is cancelled.
  t.Append();
  t.FieldByName("NAME")->SetAsString("Nobody");
  EXPECT_EQ(RaisedText([&] { t.Post(); }), "Insert record is blocked by database event");
  EXPECT_EQ(t.State(), dsInsert);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST_F(DataSetBaseTest, TwoSessionsEditingOneRecordAndCloseReleasingTheLock) {
  CreatePersonTable(*db);
  AddPersons({{"Adam", 30, "Brno"}});
  second = FileDatabase("Other", file);
  second->Open();
  TEngineTestTable& mine = Table("PERSON");
  TEngineTestTable& other = Table("PERSON", "Other");
  mine.Open();
  other.Open();
  // Edit takes the lock on the record and holds it until the edit ends by Post, Cancel or Close.
  mine.Edit();
  mine.FieldByName("AGE")->SetAsInteger(31);
  // The lock settings give a few short tries: the second editor fails,
  // through OnEditError, and stays browsing.
  int editErrors = 0;
  other.OnEditError = [&](TDataSet&, EDatabaseError&, TDataAction&) { ++editErrors; };
  EXPECT_THROW(other.Edit(), EDatabaseError);
  EXPECT_EQ(editErrors, 1);
  EXPECT_EQ(other.State(), dsBrowse);
  mine.Post();
  // Now free: the second one edits, and what the first stored is kept.
  other.Edit();
  // This dataset opened the table when the age was still 30. Seeing 31 shows that Edit reads the
  // record again under the lock, without which its post would put the old age back.
  EXPECT_EQ(other.FieldByName("AGE")->AsInteger(), 31);
  other.FieldByName("CITY")->SetAsString("Zlin");
  other.Post();
  mine.Refresh();
  EXPECT_EQ(mine.FieldByName("AGE")->AsInteger(), 31);
  EXPECT_EQ(mine.FieldByName("CITY")->AsString(), "Zlin");

  // Closing while editing lets the lock go.
  mine.Edit();
  // Closes without a post, so the lock has to be released by Close itself; otherwise the other
  // session's Edit would be refused as before.
  mine.Close();
  EXPECT_NO_THROW(other.Edit());
  other.Cancel();
}

TEST_F(DataSetBaseTest, DeletingInTheTemporaryDatabaseIsRefused) {
  TADBDatabase temp(nullptr);
  temp.SetDatabaseName("TEMP");
  temp.Temporary = true;
  temp.Open();
  TEngineTestTable& t = Table("SCRATCH", "TEMP");
  // The table has no stored definition to open, so the dataset is given a function that creates it
  // through the cursor.
  t.Creator = [](TADBLocalCursor& cursor) {
    TADBFieldDefs fields;
    AddField(fields, "ID", aftInteger, 0);
    cursor.CreateTable(fields, TADBIndexDefs(), TADBConstraintDefs());
  };
  t.Open();
  // Adding records is allowed in a temporary database; the two calls below show that deleting and
  // editing are not, and that the record stays.
  t.AppendRecord({Variant(7)});
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 7);
  EXPECT_EQ(RaisedText([&] { t.Delete(); }), "Cannot delete record in temporary mode");
  EXPECT_EQ(RaisedText([&] { t.Edit(); }), "Cannot update record in temporary mode");
  EXPECT_EQ(t.RecordCount(), 1);
  // The database is a local variable and ends with this test, so the table must let go of it
  // first.
  t.Close();
}

TEST_F(DataSetBaseTest, ReadOnlyAndMissingStateRefusals) {
  CreatePersonTable(*db);
  AddPersons({{"Adam", 30, "Brno"}});
  TEngineTestTable& t = Table("PERSON");
  // Read-only is set before opening, so it applies to the open dataset from the start.
  t.SetReadOnly(true);
  t.Open();
  EXPECT_FALSE(t.CanModify());
  EXPECT_THROW(t.Edit(), EDatabaseError);
  // The reason for the refusal depends on the state: 11305 for an open read-only dataset, 11304
  // for a closed one.
  EXPECT_EQ(RaisedCode([&] { t.DeleteAllRecords(); }), 11305);
  t.Close();
  EXPECT_EQ(RaisedCode([&] { t.DeleteAllRecords(); }), 11304);
  TStringList one;
  one.Add("NAME");
  // A projection works on an open cursor, so on a closed dataset it is refused with 10320.
  EXPECT_EQ(RaisedCode([&] { t.SetProjection(one, one); }), 10320);
}

TEST_F(DataSetBaseTest, ProjectionReopensOnTheSameCursorUnlessUnchanged) {
  CreatePersonTable(*db);
  AddPersons({{"Adam", 30, "Brno"}});
  TEngineTestTable& t = Table("PERSON");
  t.Open();
  TADBCursor* cursor = t.Cursor();
  TStringList names;
  TStringList display;
  for (const char* n : {"ID", "NAME", "AGE", "CITY"}) {
    names.Add(n);
    display.Add(n);
  }
  // The counter is attached after the first Open, so it counts only reopenings.
  int opens = 0;
  t.AfterOpen = [&](TDataSet&) { ++opens; };
  // These lists name all columns in table order under their own names, which equals the present
  // layout. Nothing is reopened and no projection is recorded.
  t.SetProjection(names, display);
  EXPECT_EQ(opens, 0);
  EXPECT_FALSE(t.HasProjection());
  TStringList two;
  two.Add("AGE");
  two.Add("NAME");
  TStringList shown;
  shown.Add("YEARS");
  shown.Add("");
  // The two lists are read pairwise: AGE comes first and is shown as YEARS. The change reopens the
  // dataset once but keeps the cursor, which the pointer comparison below proves.
  t.SetProjection(two, shown);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(t.Cursor(), cursor);
  EXPECT_TRUE(t.HasProjection());
  ASSERT_EQ(t.FieldCount(), 2);
  t.First();
  EXPECT_EQ(t.FieldByName("YEARS")->AsInteger(), 30);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Adam");
  t.Close();
  // Reopening for the projection must not have added another use of the database, so one Close
  // ends them all.
  EXPECT_EQ(t.DatabaseUse(), 0);
}

}  // namespace

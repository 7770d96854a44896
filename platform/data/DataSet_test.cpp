/*
 * Checks the dataset's states, navigation, events, filters, fields and error texts on an in-memory
 * table. The fixture stores four persons, goes back to the first and only then hooks the event
 * log, so a test starts browsing on ID 1 with an empty log. Event tests clear the log just before
 * the step they judge and mostly compare the whole list, so the order of events counts as much as
 * their presence. Names() reads the visible rows in order and returns the cursor to its place,
 * which lets a test check the row order and then go on from the same record.
 */
#include "DataSet.h"

#include "DataSetTestSupport.h"
#include "SysDateTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A dataset of persons with every event written to a log.
class DataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.SetName("Persons");
    // The last argument makes ID required. The tests of refused posts and refused records rest on
    // it, as the other three fields may stay null.
    ds.FieldDefs().Add("ID", ftInteger, 0, true);
    ds.FieldDefs().Add("NAME", ftString, 20);
    ds.FieldDefs().Add("ACTIVE", ftBoolean);
    ds.FieldDefs().Add("BORN", ftDate);
    ds.Open();
    // ID equals the record number in these rows, so a test can check its position through the ID
    // until it inserts or deletes. BORN is null in all four, which the null search in
    // LocateAndLookup needs.
    for (auto [id, name] : std::vector<std::pair<int, const char*>>{
             {1, "Novak"}, {2, "Dvorak"}, {3, "Svoboda"}, {4, "Novotny"}})
      ds.AppendRecord({id, name, true, Variant::Null()});
    ds.First();
    // Hooked last, so the appends and the move to the first record leave no entries.
    Log(ds);
  }

  // Hooks every event of the dataset into log.
  void Log(TDataSet& d) {
    // Returns a handler that keeps only the name pointer. That is sound for the string literals
    // passed below, which live as long as the program.
    auto add = [this](const char* name) {
      return [this, name](TDataSet&) { log.push_back(name); };
    };
    d.BeforeInsert = add("BeforeInsert");
    d.AfterInsert = add("AfterInsert");
    d.BeforeEdit = add("BeforeEdit");
    d.AfterEdit = add("AfterEdit");
    d.BeforePost = add("BeforePost");
    d.AfterPost = add("AfterPost");
    d.BeforeCancel = add("BeforeCancel");
    d.AfterCancel = add("AfterCancel");
    d.BeforeDelete = add("BeforeDelete");
    d.AfterDelete = add("AfterDelete");
    d.BeforeScroll = add("BeforeScroll");
    d.AfterScroll = add("AfterScroll");
    d.OnNewRecord = add("OnNewRecord");
  }

  // Walks from the first record to the end and goes back by bookmark. Call it while browsing:
  // moving ends an edit, posting it if modified.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    TBookmark at = ds.GetBookmark();
    ds.DisableControls();
    for (ds.First(); !ds.Eof(); ds.Next()) names.push_back(ds.FieldByName("NAME")->AsString());
    ds.GotoBookmark(at);
    ds.EnableControls();
    return names;
  }

  TTestMemDataSet ds;
  std::vector<std::string> log;
};

using Strings = std::vector<std::string>;

TEST_F(DataSetTest, OpenNavigateAndCount) {
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(ds.RecordCount(), 4);
  // Field names are matched without regard to case: the definition says NAME.
  EXPECT_EQ(ds.FieldByName("name")->AsString(), "Novak");
  // MoveBy returns the steps taken, not the steps asked for. From record 1 two steps reach record
  // 3; five more asked from there give 1, since record 4 is the last.
  EXPECT_EQ(ds.MoveBy(2), 2);
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_EQ(ds.MoveBy(5), 1);  // one more record, then the end
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Novotny");  // a failed read keeps the record
  ds.Last();
  ds.Prior();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
  ds.SetRecNo(2);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
  ds.Close();
  EXPECT_EQ(ds.State(), dsInactive);
  EXPECT_EQ(ds.FieldCount(), 0);  // dynamic fields go with the close
}

TEST_F(DataSetTest, OpenCloseAndRefreshEvents) {
  // A dataset of its own, because the fixture's is already open and its open events are past.
  TTestMemDataSet other;
  other.FieldDefs().Add("ID", ftInteger);
  std::vector<std::string> events;
  auto add = [&](const char* name) {
    return [&events, name](TDataSet&) { events.push_back(name); };
  };
  other.BeforeOpen = add("BeforeOpen");
  other.AfterOpen = add("AfterOpen");
  other.AfterScroll = add("AfterScroll");
  other.BeforeClose = add("BeforeClose");
  other.AfterClose = add("AfterClose");
  other.BeforeRefresh = add("BeforeRefresh");
  other.AfterRefresh = add("AfterRefresh");
  other.Open();  // empty: no scroll
  other.AppendRecord({1});
  other.AppendRecord({2});
  events.clear();
  other.Close();
  // Rows outlive the close, so this open has a record to land on and ends with AfterScroll.
  other.Open();
  EXPECT_EQ(events,
            (Strings{"BeforeClose", "AfterClose", "BeforeOpen", "AfterOpen", "AfterScroll"}));
  // Moves off the first record, so that a refresh which jumped back to the start would show as ID
  // 1.
  other.Next();
  events.clear();
  other.Refresh();
  EXPECT_EQ(other.FieldByName("ID")->AsInteger(), 2);  // the same record, read again
  other.Close();
  EXPECT_EQ(events, (Strings{"BeforeRefresh", "AfterRefresh", "BeforeClose", "AfterClose"}));
  // A failed open leaves the dataset closed and tells nothing of an open.
  other.FieldDefs().Add("ID2", ftInteger);
  // A persistent field must have a definition of the same name. NOT_THERE has none, so the open
  // fails after BeforeOpen has run and before AfterOpen.
  auto* stray = new TIntegerField(&other);
  stray->SetFieldName("NOT_THERE");
  stray->SetDataSet(&other);
  events.clear();
  EXPECT_THROW(other.Open(), EDatabaseError);
  EXPECT_EQ(events, (Strings{"BeforeOpen"}));
  EXPECT_EQ(other.State(), dsInactive);
}

TEST_F(DataSetTest, InsertThenPost) {
  // Starting on the second record tells an insert before the current record from one at the front
  // of the table.
  ds.Next();  // on Dvorak
  log.clear();
  ds.Insert();
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_TRUE(ds.FieldByName("NAME")->IsNull());
  // A record not yet posted has no number.
  EXPECT_EQ(ds.RecNo(), -1);
  ds.FieldByName("ID")->SetAsInteger(9);
  ds.FieldByName("NAME")->SetAsString("Kral");
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  // The move to the new record happens inside the insert: BeforeScroll follows BeforeInsert, and
  // OnNewRecord runs before AfterInsert. The post adds no scroll events, as the cursor stays on
  // the record.
  EXPECT_EQ(log, (Strings{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                          "AfterScroll", "BeforePost", "AfterPost"}));
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Kral");
  // Inserted before the record it started from.
  EXPECT_EQ(Names(), (Strings{"Novak", "Kral", "Dvorak", "Svoboda", "Novotny"}));
  // Checked again because Names() has walked the whole table; its bookmark must have brought the
  // cursor back.
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Kral");
}

TEST_F(DataSetTest, InsertRequiredFieldMissingStaysInInsert) {
  ds.Insert();
  ds.FieldByName("NAME")->SetAsString("Bez cisla");
  // ID is still null here. The refused post keeps both the insert state and the name typed in, so
  // supplying the ID is enough for the second post to succeed.
  EXPECT_THROW(ds.Post(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsInsert);
  ds.FieldByName("ID")->SetAsInteger(5);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 5);
}

TEST_F(DataSetTest, EditThenCancel) {
  ds.Next();
  log.clear();
  ds.Edit();
  EXPECT_EQ(ds.State(), dsEdit);
  ds.FieldByName("NAME")->SetAsString("Zmeneno");
  // Before the post, the field already reads back the edited value.
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Zmeneno");
  ds.Cancel();
  EXPECT_EQ(log, (Strings{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}));
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Dvorak");
  // Cancelling an insert goes back to the record it started from.
  ds.Insert();
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Dvorak");
  EXPECT_EQ(ds.RecordCount(), 4);
}

TEST_F(DataSetTest, MovingPostsAModifiedEditAndCancelsAnUntouchedOne) {
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("Novak II");
  ds.Next();
  // The move itself posted the change; there is no call to Post here.
  EXPECT_EQ(Names()[0], "Novak II");
  ds.Edit();
  // Cleared after Edit, so that BeforeEdit and AfterEdit are out of the way and the first entry
  // shows how the move ended the untouched edit.
  log.clear();
  ds.Next();
  EXPECT_EQ(log.front(), "BeforeCancel");
}

TEST_F(DataSetTest, DeleteWithSilentAbortKeepsTheRow) {
  ds.Next();
  // Replaces the logging handler. Abort throws EAbort before the row is removed, so the count, the
  // current record and the state are all as before.
  ds.BeforeDelete = [](TDataSet&) { Abort(); };
  EXPECT_THROW(ds.Delete(), EAbort);
  EXPECT_EQ(ds.RecordCount(), 4);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Dvorak");
  EXPECT_EQ(ds.State(), dsBrowse);

  ds.BeforeDelete = nullptr;
  log.clear();
  ds.Delete();
  // BeforeDelete is missing because its handler was set to null above; the other delete and scroll
  // events still have their logging handlers.
  EXPECT_EQ(log, (Strings{"BeforeScroll", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Svoboda");  // the next one
  ds.Last();
  // The rows are now Novak, Svoboda and Novotny. Deleting the last leaves no next record, so the
  // cursor falls back to Svoboda.
  ds.Delete();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Svoboda");  // the prior one at the end
  EXPECT_EQ(Names(), (Strings{"Novak", "Svoboda"}));
}

// Tells apart three outcomes of a failing post: an exception from BeforePost goes straight to the
// caller, daRetry runs the post again, and daAbort turns the error into EAbort.
TEST_F(DataSetTest, ErrorEventsRetryAbortOrFail) {
  int attempts = 0;
  ds.BeforePost = [&](TDataSet& d) {
    if (d.FieldByName("NAME")->AsString().empty()) DatabaseError("name missing", &d);
  };
  ds.Edit();
  ds.FieldByName("NAME")->Clear();
  // The handler mends the record and asks again.
  ds.OnPostError = [&](TDataSet& d, EDatabaseError&, TDataAction& action) {
    ++attempts;
    d.FieldByName("NAME")->SetAsString("Opraveno");
    action = daRetry;
  };
  // BeforePost runs outside the checked operation: it fails straight.
  EXPECT_THROW(ds.Post(), EDatabaseError);
  // NAME is still null, as the first OnPostError never ran. It is not required, so without this
  // handler it no longer stops the post.
  ds.BeforePost = nullptr;
  ds.FieldByName("ID")->Clear();  // the required check inside the post fails
  ds.OnPostError = [&](TDataSet& d, EDatabaseError& e, TDataAction& action) {
    ++attempts;
    EXPECT_STREQ(e.what(), "Persons: Field 'ID' must have a value");
    d.FieldByName("ID")->SetAsInteger(1);
    action = daRetry;
  };
  // The first try fails on the null ID, the handler puts 1 back and asks for a retry, and the
  // second try succeeds. That makes one attempt counted; a call of the earlier handler would have
  // made it two.
  ds.Post();
  EXPECT_EQ(attempts, 1);
  ds.Edit();
  ds.FieldByName("ID")->Clear();
  ds.OnPostError = [](TDataSet&, EDatabaseError&, TDataAction& action) { action = daAbort; };
  EXPECT_THROW(ds.Post(), EAbort);
  // The aborted post leaves the record in edit, so it could still be mended or cancelled.
  EXPECT_EQ(ds.State(), dsEdit);
}

TEST_F(DataSetTest, InsertAndAppendRecordWithValues) {
  ds.Next();
  log.clear();
  // The values go to the fields in order. Both Variant::Empty() for ACTIVE and Variant::Null() for
  // BORN are accepted, and ACTIVE ends up null.
  ds.InsertRecord({7, "Prvni", Variant::Empty(), Variant::Null()});
  // Shorter than the list for Insert and Post: OnNewRecord, AfterInsert and AfterScroll do not
  // fire here.
  EXPECT_EQ(log, (Strings{"BeforeInsert", "BeforeScroll", "BeforePost", "AfterPost"}));
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Prvni");
  EXPECT_TRUE(ds.FieldByName("ACTIVE")->IsNull());
  // Fewer values than fields are allowed when the fields left out are not required.
  ds.AppendRecord({8, "Posledni"});
  EXPECT_EQ(Names(), (Strings{"Novak", "Prvni", "Dvorak", "Svoboda", "Novotny", "Posledni"}));
  // A refused record leaves nothing behind and the dataset browsing.
  EXPECT_THROW(ds.AppendRecord({Variant::Null(), "Bez cisla"}), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 6);
}

TEST_F(DataSetTest, LocateAndLookup) {
  struct Case {
    const char* fields;
    Variant values;
    TLocateOptions options;
    bool found;
    int id;
  };
  // Several field names are joined by semicolons and take an array of values in the same order,
  // and all of them must match. A partial key matches the start of the text: "nov" without case
  // finds Novak first, while "Novo" passes over Novak and finds Novotny, ID 4. The id column
  // counts only where found is true.
  const Case cases[] = {
      {"NAME", Variant("Svoboda"), {}, true, 3},
      {"NAME", Variant("svoboda"), {}, false, 0},
      {"NAME", Variant("svoboda"), LocateOptions({loCaseInsensitive}), true, 3},
      {"NAME", Variant("Novo"), LocateOptions({loPartialKey}), true, 4},
      {"NAME", Variant("nov"), LocateOptions({loCaseInsensitive, loPartialKey}), true, 1},
      {"NAME", Variant("Novo"), {}, false, 0},
      {"ID;NAME", VarArrayOf({2, "Dvorak"}), {}, true, 2},
      {"ID;NAME", VarArrayOf({2, "Novak"}), {}, false, 0},
      {"BORN", Variant::Null(), {}, true, 1},  // null finds null
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + " case " + std::to_string(&c - cases));
    // Starting on record 2 shows two things: a hit on ID 1 proves the search does not begin at the
    // current record, and a miss must leave the cursor on 2.
    ds.SetRecNo(2);
    EXPECT_EQ(ds.Locate(c.fields, c.values, c.options), c.found);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), c.found ? c.id : 2);  // not found: stays
  }
  ds.First();
  EXPECT_EQ(ds.Lookup("ID", 3, "NAME").AsString(), "Svoboda");
  // One result field gives a plain value; several give an array in the order of the names.
  Variant both = ds.Lookup("NAME", "Novotny", "ID;ACTIVE");
  EXPECT_EQ(both[0].AsInt64(), 4);
  EXPECT_TRUE(both[1].AsBoolean());
  EXPECT_TRUE(ds.Lookup("ID", 42, "NAME").IsNull());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);  // Lookup does not move
  // Next leads to 2 only if the cursor itself, and not just the values shown, stayed on the first
  // record during the lookups.
  ds.Next();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
}

TEST_F(DataSetTest, BookmarksComparedAndRevisitedAfterOtherRowsChange) {
  ds.SetRecNo(3);
  TBookmark svoboda = ds.GetBookmark();
  ds.First();
  TBookmark novak = ds.GetBookmark();
  // The sign follows the order of the rows: -1 when the first bookmark lies before the second. Two
  // empty bookmarks are equal, and an empty one compares as 1 against a real one.
  EXPECT_EQ(ds.CompareBookmarks(novak, svoboda), -1);
  EXPECT_EQ(ds.CompareBookmarks(svoboda, novak), 1);
  EXPECT_EQ(ds.CompareBookmarks(novak, ds.GetBookmark()), 0);
  EXPECT_EQ(ds.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(ds.CompareBookmarks({}, novak), 1);

  // Rows before it come and go; the bookmark still names Svoboda.
  ds.Delete();
  ds.InsertRecord({10, "Nova"});
  ds.Last();
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("Novotny-Kral");
  ds.Post();
  EXPECT_TRUE(ds.BookmarkValid(svoboda));
  // Another row now stands in Novak's place, yet the bookmark does not pass to it.
  EXPECT_FALSE(ds.BookmarkValid(novak));
  log.clear();
  ds.GotoBookmark(svoboda);
  EXPECT_EQ(log, (Strings{"BeforeScroll", "AfterScroll"}));
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Svoboda");
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_THROW(ds.GotoBookmark(novak), EDatabaseError);  // "Record not found"
  EXPECT_TRUE(ds.GetBookmark().size() == 4);
  ds.Insert();
  EXPECT_TRUE(ds.GetBookmark().empty());  // no bookmark for a record not yet stored
  ds.Cancel();
}

TEST_F(DataSetTest, FilterWithOnFilterRecord) {
  ds.SetOnFilterRecord([](TDataSet& d, bool& accept) {
    // True when the name starts with "Nov": a reverse search limited to position 0 can match only
    // there.
    accept = d.FieldByName("NAME")->AsString().rfind("Nov", 0) == 0;
  });
  EXPECT_EQ(Names().size(), 4u);  // stored, not applied while not Filtered
  ds.SetFiltered(true);
  ds.First();
  EXPECT_EQ(Names(), (Strings{"Novak", "Novotny"}));
  // A handler that throws is reported and judged by its answer so far.
  std::vector<std::string> reported;
  // The handler holds a reference to the local list, so the previous one is kept and put back
  // before the test ends.
  TApplicationExceptionHandler previous = SetApplicationExceptionHandler(
      [&](const std::exception& e) { reported.push_back(e.what()); });
  ds.SetOnFilterRecord([](TDataSet& d, bool& accept) {
    // The answer is set before the throw. ID 2 is refused, while ID 3 throws with accept already
    // true and so stays among the visible rows.
    accept = d.FieldByName("ID")->AsInteger() != 2;
    if (d.FieldByName("ID")->AsInteger() == 3) throw EConvertError("bad");
  });
  ds.First();
  EXPECT_EQ(Names(), (Strings{"Novak", "Svoboda", "Novotny"}));
  // Checks only that the error was reported, since the filter may run more than once for a row.
  EXPECT_FALSE(reported.empty());
  SetApplicationExceptionHandler(previous);
}

TEST_F(DataSetTest, FindUsesTheFilterForTheSearchOnly) {
  // Accepts the even IDs, 2 and 4. Filtered stays off, so only the Find methods use this handler.
  ds.SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("ID")->AsInteger() % 2 == 0; });
  EXPECT_TRUE(ds.FindFirst());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
  EXPECT_TRUE(ds.FindNext());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 4);
  EXPECT_FALSE(ds.FindNext());
  EXPECT_FALSE(ds.Found());
  // A search without a hit returns false and keeps the current record.
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 4);
  EXPECT_TRUE(ds.FindPrior());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
  EXPECT_TRUE(ds.FindLast());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 4);
  ds.First();
  ds.Next();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);  // browsing is not filtered
  ds.Next();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
}

TEST_F(DataSetTest, CalculatedAndLookupFields) {
  // The dataset must be closed before fields are attached; ErrorsNameTheDataSet shows a change of
  // SetDataSet refused while it is open.
  ds.Close();
  // Persistent fields: two data fields, one calculated, one lookup.
  auto* id = new TIntegerField(&ds);
  id->SetFieldName("ID");
  id->SetDataSet(&ds);
  auto* name = new TStringField(&ds);
  name->SetFieldName("NAME");
  name->SetSize(20);
  name->SetDataSet(&ds);
  auto* label = new TStringField(&ds);
  label->SetFieldName("LABEL");
  label->SetSize(40);
  // LABEL has no definition in FieldDefs. Its kind is what spares it the match that a data field
  // must pass at open.
  label->SetFieldKind(fkCalculated);
  label->SetDataSet(&ds);

  TTestMemDataSet cities;
  cities.FieldDefs().Add("ID", ftInteger);
  cities.FieldDefs().Add("CITY", ftString, 20);
  cities.Open();
  cities.AppendRecord({1, "Brno"});
  cities.AppendRecord({3, "Olomouc"});
  auto* city = new TStringField(&ds);
  city->SetFieldName("CITY");
  // The ID of the current person is looked up in the ID column of cities, and the CITY found there
  // becomes the value. Person 2 has no row in cities, so the field is null for that record.
  city->SetFieldKind(fkLookup);
  city->LookupDataSet = &cities;
  city->KeyFields = "ID";
  city->LookupKeyFields = "ID";
  city->LookupResultField = "CITY";
  city->SetDataSet(&ds);

  int calculations = 0;
  ds.OnCalcFields = [&](TDataSet& d) {
    ++calculations;
    d.FieldByName("LABEL")->SetAsString(d.FieldByName("NAME")->AsString() + " #" +
                                        d.FieldByName("ID")->AsString());
  };
  ds.Open();
  EXPECT_FALSE(ds.DefaultFields());
  // Persistent fields replace the automatic ones: ACTIVE and BORN are defined but get no field.
  EXPECT_EQ(ds.FieldCount(), 4);
  EXPECT_EQ(ds.FieldByName("LABEL")->AsString(), "Novak #1");
  EXPECT_EQ(ds.FieldByName("CITY")->AsString(), "Brno");
  ds.Next();
  EXPECT_TRUE(ds.FieldByName("CITY")->IsNull());
  ds.Next();
  EXPECT_EQ(ds.FieldByName("CITY")->AsString(), "Olomouc");
  // A data field change recalculates while editing (AutoCalcFields).
  ds.Edit();
  // Compared with the count before the change, because the navigation above has already run the
  // handler.
  int before = calculations;
  ds.FieldByName("NAME")->SetAsString("Svobodova");
  EXPECT_GT(calculations, before);
  EXPECT_EQ(ds.FieldByName("LABEL")->AsString(), "Svobodova #3");
  ds.Cancel();
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 4);  // persistent fields stay
  // The field object survives the close, but its link to a field definition is reset to 0.
  EXPECT_EQ(ds.FieldByName("ID")->FieldNo(), 0);
}

TEST_F(DataSetTest, PersistentFieldsMustMatchTheDefinitions) {
  ds.Close();
  auto* missing = new TIntegerField(&ds);
  missing->SetFieldName("MISSING");
  missing->SetDataSet(&ds);
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsInactive);
  // Removes the first cause of failure, so the next open can fail only on the type.
  delete missing;
  auto* wrongType = new TIntegerField(&ds);
  wrongType->SetFieldName("NAME");
  wrongType->SetDataSet(&ds);
  try {
    ds.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    // "Expecting" names the type of the field object, "actual" the type in the definition.
    EXPECT_STREQ(e.what(),
                 "Persons: Type mismatch for field 'NAME', expecting: Integer actual: String");
  }
  EXPECT_FALSE(ds.Active());
}

TEST_F(DataSetTest, FieldValidationAndChangeEvents) {
  TField* name = ds.FieldByName("NAME");
  std::string seenInValidate;
  int changes = 0;
  name->OnValidate = [&](TField& f) {
    // During validation the field already reads as the new value. An exception thrown here
    // restores the old one and keeps OnChange from firing.
    seenInValidate = f.AsString();
    if (f.AsString() == "X") DatabaseError("no X");
  };
  name->OnChange = [&](TField&) { ++changes; };
  ds.Edit();
  name->SetAsString("Nove");
  EXPECT_EQ(seenInValidate, "Nove");  // the handler sees the new value
  EXPECT_EQ(changes, 1);
  EXPECT_THROW(name->SetAsString("X"), EDatabaseError);
  EXPECT_EQ(name->AsString(), "Nove");  // refused, the old value stays
  EXPECT_EQ(changes, 1);
  ds.Cancel();
  // The field is not read-only yet, so this refusal comes from the browse state. The next one
  // happens during an edit and comes from ReadOnly alone.
  EXPECT_THROW(name->SetAsString("Mimo editaci"), EDatabaseError);  // not editing
  name->ReadOnly = true;
  ds.Edit();
  EXPECT_THROW(name->SetAsString("Y"), EDatabaseError);
  ds.Cancel();
}

TEST_F(DataSetTest, ErrorsNameTheDataSet) {
  try {
    ds.FieldByName("NOPE");
    FAIL();
  } catch (const EDatabaseError& e) {
    // The prefix is the dataset's name from SetUp. DatabaseError called without a component adds
    // none, as the next check shows.
    EXPECT_STREQ(e.what(), "Persons: Field 'NOPE' not found");
  }
  try {
    DatabaseError("plain");
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "plain");
  }
  // FindField answers a missing name with null, where FieldByName throws.
  EXPECT_EQ(ds.FindField("nope"), nullptr);
  EXPECT_THROW(ds.Fields()[9], EDatabaseError);
  // Differs from ID only in case, which still counts as the same name.
  EXPECT_THROW(ds.FieldDefs().Add("id", ftInteger), EDatabaseError);        // duplicate name
  EXPECT_THROW(ds.FieldByName("ID")->SetDataSet(nullptr), EDatabaseError);  // open dataset
}

TEST_F(DataSetTest, BlobFieldsThroughStreams) {
  // The new columns are defined while closed. The four rows are kept and read as null in them.
  ds.Close();
  ds.FieldDefs().Add("NOTE", ftMemo);
  ds.FieldDefs().Add("PHOTO", ftBlob);
  ds.FieldDefs().Add("WNOTE", ftWideMemo);
  ds.Open();
  // Fetched after the open, since automatic fields are created anew by it.
  auto* note = dynamic_cast<TBlobField*>(ds.FieldByName("NOTE"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->IsNull());
  EXPECT_THROW(note->SetAsString("not editing"), EDatabaseError);
  ds.Edit();
  note->SetAsString("Poznamka");
  // The zero in the middle shows that the bytes are not cut off as a text would be.
  ds.FieldByName("PHOTO")->SetAsVariant(Variant::FromBytes({1, 0, 2}));
  ds.FieldByName("WNOTE")->SetAsWideString(u"\u010Cesky");
  ds.Post();
  // Leaves the record and comes back, so the values are read from the stored row.
  ds.Next();
  ds.Prior();
  EXPECT_EQ(note->AsString(), "Poznamka");
  EXPECT_EQ(note->BlobSize(), 8);
  EXPECT_EQ(ds.FieldByName("PHOTO")->AsVariant(), Variant::FromBytes({1, 0, 2}));
  EXPECT_EQ(ds.FieldByName("PHOTO")->DisplayText(), "(BLOB)");
  EXPECT_EQ(ds.FieldByName("WNOTE")->AsWideString(), u"\u010Cesky");
  // BlobSize counts bytes. The escape takes exactly four hex digits, 010C, and "esky" follows:
  // five UTF-16 units of two bytes each make 10.
  EXPECT_EQ(dynamic_cast<TBlobField*>(ds.FieldByName("WNOTE"))->BlobSize(), 10);
}

TEST_F(DataSetTest, FieldValuesAndSetFields) {
  EXPECT_EQ(ds.FieldValues("NAME").AsString(), "Novak");
  Variant row = ds.FieldValues("ID;NAME");
  EXPECT_EQ(row.ArrayCount(), 2);
  ds.Edit();
  ds.SetFieldValues("ID;NAME", VarArrayOf({11, "Jedenact"}));
  ds.Post();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 11);
  ds.Edit();
  // Clears the fields of the record in edit only; Cancel brings back the posted values.
  ds.ClearFields();
  EXPECT_TRUE(ds.FieldByName("NAME")->IsNull());
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "Jedenact");
}

}  // namespace

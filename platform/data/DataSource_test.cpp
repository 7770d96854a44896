/*
 * Runs in-memory datasets through real sources and links and compares the notices that arrive with
 * expected lists. The recording link turns its callbacks into strings, so one comparison checks
 * both which notices came and their order. Fill builds, opens and rewinds a two-field dataset, and
 * the tests clear the recorded calls after this setup so that the lists cover the steps under
 * test. Later tests leave the link aside and check what a master does to its detail, which chains
 * are refused and what remains when a partner is destroyed.
 */
#include "DataSource.h"

#include "DataSetTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A link that writes every call it receives.
class TRecordingLink : public TDataLink {
 public:
  // Kept in order of arrival; a test clears it before the steps it wants to compare.
  std::vector<std::string> calls;

 protected:
  void ActiveChanged() override { calls.push_back(Active() ? "Active" : "Inactive"); }
  void EditingChanged() override { calls.push_back(Editing() ? "Editing" : "NotEditing"); }
  // Does not call the base version, which would forward to RecordChanged(nullptr) and add a second
  // entry, "RecordChanged -", for the same notice.
  void DataSetChanged() override { calls.push_back("DataSetChanged"); }
  // The base version forwards to DataSetChanged; recording it here instead keeps a cursor move
  // apart from a general refresh.
  void DataSetScrolled(int32_t distance) override {
    calls.push_back("Scrolled " + std::to_string(distance));
  }
  void RecordChanged(TField* field) override {
    calls.push_back("RecordChanged " + (field != nullptr ? field->FieldName() : std::string("-")));
  }
  void UpdateData() override { calls.push_back("UpdateData"); }
};

using Strings = std::vector<std::string>;

// Each row gives ID first and the key field second, in the order of the definitions: {10, 1} with
// key OSOBA is ID 10, OSOBA 1.
void Fill(TTestMemDataSet& ds, const char* key, const std::vector<std::vector<Variant>>& rows) {
  ds.FieldDefs().Add("ID", ftInteger);
  ds.FieldDefs().Add(key, ftInteger);
  ds.Open();
  for (const auto& r : rows) ds.AppendRecord(r);
  // Appending leaves the cursor at the end; the tests count on starting at row one, so that their
  // first Next reaches row two.
  ds.First();
}

TEST(DataLinkTest, LinksFollowTheDataSet) {
  TTestMemDataSet ds;
  TDataSource source(nullptr);
  TRecordingLink link;
  link.SetDataSource(&source);
  // The dataset is still closed here, so joining the chain does not activate the link; the Open
  // inside Fill does.
  source.SetDataSet(&ds);
  EXPECT_FALSE(link.Active());
  Fill(ds, "X", {{1, 10}, {2, 20}});
  std::vector<std::string> states;
  source.OnStateChange = [&](TComponent&) { states.push_back(DataSetStateName(source.State())); };
  link.calls.clear();
  ds.Next();
  ds.Edit();
  ds.FieldByName("X")->SetAsInteger(21);
  ds.Post();
  // Next gives "Scrolled 1", Edit gives "Editing" and "RecordChanged -", and the assignment gives
  // "RecordChanged X". Post asks for pending values with "UpdateData" before it leaves the edit
  // state, so a link can still write into the record.
  EXPECT_EQ(link.calls, (Strings{"Scrolled 1", "Editing", "RecordChanged -", "RecordChanged X",
                                 "UpdateData", "NotEditing", "DataSetChanged"}));
  // Next adds no entry, because moving the cursor leaves the state at dsBrowse.
  EXPECT_EQ(states, (Strings{"dsEdit", "dsBrowse"}));
  EXPECT_EQ(link.RecordCount(), 1);
  ds.Close();
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(link.calls.back(), "Inactive");
  // A disabled source tells its links that the dataset is gone.
  ds.Open();
  EXPECT_TRUE(link.Active());
  source.SetEnabled(false);
  EXPECT_FALSE(link.Active());
}

TEST(DataLinkTest, DisableControlsHoldsNoticesUntilEnable) {
  TTestMemDataSet ds;
  Fill(ds, "X", {{1, 10}, {2, 20}, {3, 30}});
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  TRecordingLink link;
  link.SetDataSource(&source);
  int dataChanges = 0;
  source.OnDataChange = [&](TComponent&, TField*) { ++dataChanges; };
  link.calls.clear();
  int scrolls = 0;
  ds.AfterScroll = [&](TDataSet&) { ++scrolls; };
  ds.DisableControls();
  ds.DisableControls();  // nested
  ds.Next();
  ds.Edit();
  ds.FieldByName("X")->SetAsInteger(99);
  ds.Post();
  ds.Last();
  // Undoes one of the two DisableControls calls, so the notices are still held.
  ds.EnableControls();
  EXPECT_TRUE(link.calls.empty());
  EXPECT_EQ(dataChanges, 0);
  EXPECT_EQ(scrolls, 2);  // the dataset's own events still run
  ds.EnableControls();
  // The moves, the edit and the post are not replayed: one refresh stands for them all.
  EXPECT_EQ(link.calls, (Strings{"DataSetChanged"}));
  EXPECT_EQ(dataChanges, 1);
  // Closed while disabled: the links hear the state and a layout change.
  link.calls.clear();
  ds.DisableControls();
  ds.Close();
  ds.Open();
  ds.EnableControls();
  // The dataset is open again before the controls are enabled, so the link sees no change of
  // Active and records neither "Inactive" nor "Active".
  EXPECT_EQ(link.calls, (Strings{"DataSetChanged"}));
  ds.DisableControls();
  ds.Close();
  ds.EnableControls();
  EXPECT_EQ(link.calls.back(), "Inactive");
}

TEST(DataLinkTest, MasterDetailRefillsTheDetail) {
  TTestMemDataSet master;
  master.SetName("Persons");
  Fill(master, "AGE", {{1, 30}, {2, 40}, {3, 50}});
  TTestMemDataSet detail;
  Fill(detail, "OSOBA", {{10, 1}, {11, 2}, {12, 1}, {13, 3}, {14, 1}});
  TDataSource masterSource(nullptr);
  masterSource.SetDataSet(&master);
  detail.DetailFields = "OSOBA";
  detail.SetMasterFields("ID");
  detail.SetMasterSource(&masterSource);
  EXPECT_EQ(detail.DataSource(), &masterSource);
  // The master stands on ID 1, which matches OSOBA in details 10, 12 and 14.
  EXPECT_EQ(detail.RecordCount(), 3);
  EXPECT_EQ(detail.FieldByName("ID")->AsInteger(), 10);
  master.Next();
  EXPECT_EQ(detail.RecordCount(), 1);
  EXPECT_EQ(detail.FieldByName("ID")->AsInteger(), 11);
  // A new detail record takes the master's key.
  detail.Append();
  EXPECT_EQ(detail.FieldByName("OSOBA")->AsInteger(), 2);
  detail.FieldByName("ID")->SetAsInteger(15);
  detail.Post();
  EXPECT_EQ(detail.RecordCount(), 2);
  // Moving the master refills the detail.
  master.Next();
  EXPECT_EQ(detail.FieldByName("ID")->AsInteger(), 13);
  // A change of the master's key field refills the detail too.
  master.Edit();
  // The refill comes from the field change itself, before any Post: the pending key 1 selects
  // details 10, 12 and 14 again.
  master.FieldByName("ID")->SetAsInteger(1);
  EXPECT_EQ(detail.RecordCount(), 3);
  master.Cancel();
  // A closed master shows every detail record.
  master.Close();
  // The five rows from Fill and the appended ID 15.
  EXPECT_EQ(detail.RecordCount(), 6);
  master.Open();
  // Reopening puts the master back on its first record, ID 1, and so the filter is in force again.
  EXPECT_EQ(detail.RecordCount(), 3);
}

TEST(DataLinkTest, CircularDataLinksAreRefused) {
  TTestMemDataSet a;
  TTestMemDataSet b;
  a.SetName("A");
  b.SetName("B");
  TDataSource sourceA(nullptr);
  TDataSource sourceB(nullptr);
  sourceB.SetName("SourceB");
  sourceA.SetDataSet(&a);
  sourceB.SetDataSet(&b);
  b.SetMasterSource(&sourceA);  // b follows a
  // The try block checks the message, which EXPECT_THROW cannot; its prefix names the component
  // that refused. FAIL is reached if nothing was thrown.
  try {
    a.SetMasterSource(&sourceB);  // a would follow b, which follows a
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "A: Circular datalinks are not allowed");
  }
  EXPECT_THROW(a.SetMasterSource(&sourceA), EDatabaseError);  // its own source
  // A source may not take a dataset that follows it.
  TDataSource loose(nullptr);
  // Accepted because loose has no dataset yet, so the chain ends there; the loop could arise only
  // when loose takes b.
  a.SetMasterSource(&loose);
  loose.SetName("Loose");
  try {
    loose.SetDataSet(&b);  // b follows a, a follows loose
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Loose: Circular datalinks are not allowed");
  }
  EXPECT_TRUE(b.IsLinkedTo(&sourceB));
  EXPECT_TRUE(a.IsLinkedTo(&sourceB));  // sourceB -> b -> sourceA -> a
  // The refused SetDataSet left loose without b, so no chain leads from loose to it.
  EXPECT_FALSE(b.IsLinkedTo(&loose));
}

// The partners are held by pointers so that the test can destroy the dataset first and the source
// second while the link lives on.
TEST(DataLinkTest, FreedPartnersLeaveNoDanglingLinks) {
  auto ds = std::make_unique<TTestMemDataSet>();
  auto source = std::make_unique<TDataSource>(nullptr);
  TRecordingLink link;
  source->SetDataSet(ds.get());
  link.SetDataSource(source.get());
  Fill(*ds, "X", {{1, 1}});
  EXPECT_TRUE(link.Active());
  ds.reset();
  EXPECT_EQ(source->DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
  source.reset();
  EXPECT_EQ(link.DataSource(), nullptr);
  // The fixed flag blocks a change even though the link has no source at this point.
  link.DataSourceFixed = true;
  TDataSource other(nullptr);
  EXPECT_THROW(link.SetDataSource(&other), EDatabaseError);
}

}  // namespace

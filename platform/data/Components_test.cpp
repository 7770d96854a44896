/*
 * Checks ownership, naming, removal notices, loading and assignment of TComponent on small
 * component trees built in each test. TProbe overrides the hooks and writes to the shared events
 * log, so a test can compare the order of calls as well as the end state. A test that reads the
 * log clears it first, because the log outlives the single test.
 */
#include "Components.h"

#include "DataSetTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> events;

// Writes what it hears; names itself in the log.
class TProbe : public TComponent {
 public:
  using TComponent::TComponent;
  // The name can still be read here because this destructor body runs before the base part is torn
  // down.
  ~TProbe() override { events.push_back("free " + Name()); }
  TComponent* lastRemoved = nullptr;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == opRemove) lastRemoved = component;
  }
  void Loaded() override {
    TComponent::Loaded();
    events.push_back("loaded " + Name());
  }
};

TEST(ComponentTest, OwnerFreesItsComponentsLastMadeFirst) {
  events.clear();
  {
    TProbe owner(nullptr);
    owner.SetName("Form");
    auto* a = new TProbe(&owner);
    a->SetName("A");
    auto* b = new TProbe(&owner);
    b->SetName("B");
    (new TProbe(&owner))->SetName("C");
    EXPECT_EQ(owner.ComponentCount(), 3);
    EXPECT_EQ(owner.FindComponent("a"), a);
    delete a;  // leaves the owner early
    EXPECT_EQ(owner.ComponentCount(), 2);
    EXPECT_EQ(b->lastRemoved, a);  // siblings hear of the removal
    EXPECT_EQ(owner.lastRemoved, a);
  }
  // The owner's own destructor body logs first, then its base part frees what it still owns,
  // newest first; A had already left.
  EXPECT_EQ(events, (std::vector<std::string>{"free A", "free Form", "free C", "free B"}));
}

TEST(ComponentTest, NamesAreIdentifiersUniqueInTheOwner) {
  TComponent owner(nullptr);
  TComponent a(&owner);
  TComponent b(&owner);
  a.SetName("tabOsoba");
  EXPECT_THROW(b.SetName("TABOSOBA"), EComponentError);
  EXPECT_THROW(b.SetName("1st"), EComponentError);
  EXPECT_THROW(b.SetName("a b"), EComponentError);
  b.SetName("_tab2");
  b.SetName("");
  TComponent outsider(nullptr);
  outsider.SetName("tabOsoba");
  EXPECT_THROW(owner.InsertComponent(&outsider), EComponentError);
  // With a gone its name is free again, so outsider can join below. Stack components must leave
  // before the owner dies, as an owner frees what it still holds.
  owner.RemoveComponent(&a);  // a is not freed by owner any more
  EXPECT_EQ(a.Owner(), nullptr);
  owner.InsertComponent(&outsider);
  EXPECT_EQ(outsider.Owner(), &owner);
  owner.RemoveComponent(&outsider);
  owner.RemoveComponent(&b);
}

TEST(ComponentTest, FreeNotificationReachesOtherOwners) {
  TProbe watcher(nullptr);
  auto* watched = new TProbe(nullptr);
  watched->FreeNotification(&watcher);
  delete watched;
  // Only the address is compared; the object is already gone.
  EXPECT_EQ(watcher.lastRemoved, watched);
}

TEST(ComponentTest, LoadingDefersActiveUntilLoaded) {
  events.clear();
  TProbe form(nullptr);
  form.SetName("Form");
  form.SetCreating(true);
  auto* ds = new TTestMemDataSet(&form);
  ds->FieldDefs().Add("ID", ftInteger);
  EXPECT_TRUE(ds->OwnerCreating());
  form.BeginLoad();
  EXPECT_TRUE(ds->Loading());
  ds->SetActive(true);
  EXPECT_FALSE(ds->Active());
  form.EndLoad();
  form.SetCreating(false);
  EXPECT_TRUE(ds->Active());
  EXPECT_FALSE(form.Loading());
  // The dataset is no TProbe, so only the form writes to the log.
  EXPECT_EQ(events, (std::vector<std::string>{"loaded Form"}));
}

TEST(ComponentTest, AssignWithoutACopyIsRefused) {
  TComponent a(nullptr);
  TComponent b(nullptr);
  try {
    a.Assign(b);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TComponent to a TComponent");
  }
}

}  // namespace

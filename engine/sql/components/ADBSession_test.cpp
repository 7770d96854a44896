/*
 * Checks how sessions are found, named, started, stopped and restarted, and how datasets reach
 * databases through them. Many of the tests attach a TTestDataSetUser by database name and then
 * look at the component's OpenCount and Connected and at the session's database list. They work on
 * the process's shared default session or register sessions of their own beside it, so tests that
 * count databases compare with a number taken beforehand. The last test replaces the process-wide
 * objects themselves and looks at what survives.
 */
#include "ADBSession.h"

#include "ADBComponentsTestSupport.h"
#include "ADBTempEngine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using SessionTest = ComponentsTest;

// Turns the outcome of an action into text, so that one comparison covers both a wrong message and
// a missing error: an action that returns normally gives "no exception". An exception not derived
// from Exception passes through to the test framework.
std::string SessionErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no exception";
}

TEST_F(SessionTest, FindSessionByNameAndDefault) {
  TADBSession& def = DefaultSession();
  EXPECT_TRUE(def.IsDefault());
  EXPECT_EQ(def.SessionName(), "Default");
  EXPECT_TRUE(def.KeepConnections);
  EXPECT_EQ(Sessions().FindSession(""), &def);
  EXPECT_EQ(Sessions().FindSession("dEFAULT"), &def);
  EXPECT_EQ(Sessions().FindSession("Nope"), nullptr);
  EXPECT_EQ(NativeErrorOf([] { Sessions().GetSession("Nope"); }), 20002);
  EXPECT_EQ(TextOf([] { Sessions().GetSession("Nope"); }),
            "Invalid session name 'Nope' - Native error: 20002");
  // Registered after the default session, so it is an ordinary one and needs a name of its own to
  // be found.
  TADBSession mine(nullptr);
  mine.SetSessionName("Mine");
  EXPECT_FALSE(mine.IsDefault());
  EXPECT_EQ(&Sessions().GetSession("MINE"), &mine);
}

TEST_F(SessionTest, UnknownDatabaseNameLeavesNoComponent) {
  TADBSession& s = DefaultSession();
  int before = s.DatabaseCount();
  size_t open = OpenDatabases();
  // No component carries this name, so the session has to try an implicit one. The two counts show
  // that the failed try left neither a component nor an open engine database.
  EXPECT_EQ(s.OpenDatabase("NoSuchDatabase", nullptr), nullptr);
  EXPECT_EQ(s.DatabaseCount(), before);
  EXPECT_EQ(OpenDatabases(), open);
}

TEST_F(SessionTest, MemoryGivesAnImplicitInMemoryComponentFreedAtTheLastClose) {
  TADBSession& s = DefaultSession();
  int before = s.DatabaseCount();
  TTestDataSetUser first;
  TTestDataSetUser second;
  ASSERT_TRUE(first.Attach("MEMORY"));
  // Kept as a plain pointer for the comparisons below; it dangles once the second user lets go,
  // which is why the last checks search by name.
  TADBDatabase* db = first.database;
  EXPECT_TRUE(db->InMemory());
  EXPECT_TRUE(db->Temporary);
  EXPECT_FALSE(db->KeepConnection());
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->Owner(), &s);
  ASSERT_TRUE(second.Attach("memory"));  // the same component, by name without case
  EXPECT_EQ(second.database, db);
  EXPECT_EQ(db->OpenCount(), 2);
  first.CloseAndRelease();  // only counts down
  EXPECT_EQ(db->OpenCount(), 1);
  EXPECT_EQ(s.FindDatabase("MEMORY"), db);
  second.CloseAndRelease();  // frees it
  EXPECT_EQ(s.FindDatabase("MEMORY"), nullptr);
  EXPECT_EQ(s.DatabaseCount(), before);
}

TEST_F(SessionTest, TempGivesTheTemporaryDatabase) {
  TTestDataSetUser user;
  ASSERT_TRUE(user.Attach("TEMP"));
  TADBBaseSession* engine = user.database->SessionHandle();
  EXPECT_TRUE(engine->Temporary);
  EXPECT_FALSE(engine->InMemory);
  // The engine session must use the one process-wide temporary database, not a fresh one;
  // comparing addresses tells the two apart.
  EXPECT_EQ(static_cast<TADBLocalSession*>(engine)->DatabaseData, &TemporaryDatabase());
}

TEST_F(SessionTest, KeepConnectionDecidesWhetherTheLastCloseDisconnects) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    // A new component in each pass: the previous one has left the session by then, so the same
    // name can be used again. The user is declared later and therefore goes before the database it
    // points to.
    TADBDatabase db(nullptr);
    db.SetDatabaseName("Pametova");
    db.SetInMemory(true);
    db.SetKeepConnection(keep);
    TTestDataSetUser user;
    ASSERT_TRUE(user.Attach("PAMETOVA"));
    EXPECT_EQ(user.database, &db);
    user.CloseAndRelease();
    EXPECT_EQ(db.Connected(), keep);  // closed, never freed: it is not implicit
    // The count drops to 0 in both passes; a kept connection does not count as a use.
    EXPECT_EQ(db.OpenCount(), 0);
  }
}

TEST_F(SessionTest, FailedOpenOfAnExistingComponentKeepsIt) {
  auto db = FileDatabase("Chybi", folder.File("missing.adb"));
  TTestDataSetUser user;
  // The file does not exist: nothing to open, and the component stays.
  EXPECT_FALSE(user.Attach("Chybi"));
  // Unlike an implicit component, one that somebody made outlives a failed open and can be tried
  // again.
  EXPECT_EQ(DefaultSession().FindDatabase("Chybi"), db.get());
  EXPECT_FALSE(db->Connected());
}

TEST_F(SessionTest, AutoSessionNamesNumberFromOne) {
  TComponent form1(nullptr);
  TComponent form2(nullptr);
  auto* s1 = new TADBSession(&form1);
  s1->SetName("Session1");
  // The database and the dataset exist before the automatic name is switched on, so the session
  // has to hand its name to components already on the form.
  auto* db1 = new TADBDatabase(&form1);
  auto* user1 = new TTestDataSetUser(&form1);
  s1->SetAutoSessionName(true);
  EXPECT_EQ(s1->SessionName(), "Session1_1");
  EXPECT_EQ(db1->SessionName(), "Session1_1");
  EXPECT_EQ(user1->sessionName, "Session1_1");
  EXPECT_EQ(user1->namesSet, 1);  // through the dataset's writer
  auto* s2 = new TADBSession(&form2);
  // The same component name on another form: the numbers alone keep Session1_1 and Session1_2
  // apart.
  s2->SetName("Session1");
  s2->SetAutoSessionName(true);
  EXPECT_EQ(s2->SessionName(), "Session1_2");
  // A database made on the form afterwards joins the auto-named session.
  auto* db2 = new TADBDatabase(&form2);
  EXPECT_EQ(db2->Session(), s2);
  // Renaming the component renames the session.
  s2->SetName("Other");
  EXPECT_EQ(s2->SessionName(), "Other_2");
  // Gives number 1 back while s2 still holds 2, so the next automatic name takes the lowest free
  // number and not 3.
  s1->SetAutoSessionName(false);
  TComponent form3(nullptr);
  auto* s3 = new TADBSession(&form3);
  s3->SetName("Third");
  s3->SetAutoSessionName(true);
  EXPECT_EQ(s3->SessionName(), "Third_1");  // number 1 is free again
  EXPECT_EQ(SessionErrorOf([&] { s3->SetSessionName("X"); }),
            "Third: Cannot modify SessionName while AutoSessionName is enabled");
  EXPECT_EQ(SessionErrorOf([&] { new TADBSession(&form3); }),
            "Cannot add a session to the form or data-module while session 'Third' has "
            "AutoSessionName enabled");
  // Accepted because s1 no longer names itself; with two sessions on form1, however, neither may
  // switch automatic naming on.
  auto* plain = new TADBSession(&form1);
  EXPECT_EQ(SessionErrorOf([&] { plain->SetAutoSessionName(true); }),
            "Cannot enable AutoSessionName property with more than one session on a form or "
            "data-module");
}

TEST_F(SessionTest, NamesAndActiveSessions) {
  TADBSession a(nullptr);
  // The component name shows up as the "A: " in front of the message expected further down; it is
  // not the session name.
  a.SetName("A");
  TADBSession b(nullptr);
  a.SetSessionName("Prvni");
  EXPECT_EQ(SessionErrorOf([&] { b.SetSessionName("PRVNI"); }), "Duplicate session name 'PRVNI'");
  EXPECT_EQ(SessionErrorOf([&] { b.SetActive(true); }), "Session name missing");
  int startups = 0;
  a.OnStartup = [&](TComponent&) { ++startups; };
  // Stopped on purpose, so that finding it active later proves that starting the other session
  // started it.
  DefaultSession().SetActive(false);
  a.SetActive(true);
  EXPECT_EQ(startups, 1);
  EXPECT_TRUE(DefaultSession().Active());  // started first
  // Although the default session was started during the same call, the session that was asked for
  // ends up as the current one.
  EXPECT_EQ(CurrentSessionHandle(), a.SessionHandle());
  EXPECT_EQ(SessionErrorOf([&] { a.SetSessionName("Jine"); }),
            "A: Cannot perform this operation on an active session");
  a.SetActive(false);
  a.SetSessionName("Jine");
  EXPECT_EQ(a.SessionName(), "Jine");
}

TEST_F(SessionTest, StoppingFreesImplicitAndClosesOtherDatabases) {
  TADBSession s(nullptr);
  s.SetSessionName("Mine");
  TADBDatabase db(nullptr);
  db.SetSessionName("Mine");
  db.SetDatabaseName("Pamet");
  db.SetInMemory(true);
  // Nothing sets the session active by hand; opening one of its databases starts it.
  db.Open();
  EXPECT_EQ(db.Session(), &s);
  EXPECT_TRUE(s.Active());
  TTestDataSetUser user;
  user.sessionName = "Mine";
  ASSERT_TRUE(user.Attach("MEMORY"));
  EXPECT_EQ(s.DatabaseCount(), 2);
  std::vector<int32_t> notices;
  // Installed after both databases were added and opened, so the list holds just the notices of
  // the stop.
  s.NotificationHook = [&](int32_t event, TADBDatabase*) { notices.push_back(event); };
  user.database = nullptr;  // the session frees it under the user
  s.SetActive(false);
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(s.DatabaseCount(), 1);
  // The implicit one goes first (closing, removed), then the other closes.
  EXPECT_EQ(notices, (std::vector<int32_t>{1, 3, 1}));
  s.NotificationHook = nullptr;  // it writes into notices, which goes first
}

TEST_F(SessionTest, AFreedSessionLetsItsDatabasesGo) {
  auto s = std::make_unique<TADBSession>(nullptr);
  s->SetSessionName("Kratka");
  TADBDatabase db(nullptr);
  db.SetSessionName("Kratka");
  db.SetDatabaseName("Pamet");
  db.SetInMemory(true);
  db.Open();
  // The database outlives its session here, so the session has to close it and clear its reference
  // before it goes.
  s.reset();
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.Session(), nullptr);
  EXPECT_EQ(db.SessionName(), "");
}

TEST_F(SessionTest, RestartEndsEverythingAndStartsFresh) {
  auto* extra = new TADBSession(nullptr);  // left for the session list to free
  extra->SetSessionName("Navic");
  // Owned by the extra session and still open, so the restart has to deal with a connected
  // database as well as with its session.
  auto* kept = new TADBDatabase(extra);
  kept->SetDatabaseName("Zustava");
  kept->SetInMemory(true);
  kept->Open();
  TADBDatabase stale(nullptr);
  stale.SetDatabaseName("Stara");
  stale.SetInMemory(true);
  // Opening and closing leaves the in-memory data behind in the engine, as the check below
  // confirms; the restart must remove it although no component is connected to it.
  stale.Open();
  stale.Close();
  // Lives on the stack, so the restart may drop it from the dataset list but must not free it.
  TComponent dataSet(nullptr);
  DataSetList().Add(&dataSet);
  ASSERT_NE(FindDatabaseData(true, false, "Stara", u""), nullptr);
  stale.SetSessionName("Navic");  // leaves the default session for the one that goes

  RestartADBComponents();
  EXPECT_EQ(Sessions().Count(), 1);
  EXPECT_EQ(Sessions().FindSession("Navic"), nullptr);
  EXPECT_EQ(stale.Session(), nullptr);  // told that its session went
  EXPECT_EQ(FindDatabaseData(true, false, "Stara", u""), nullptr);
  EXPECT_EQ(FindDatabaseData(true, false, "Zustava", u""), nullptr);
  // The two built-in databases are present again after the restart, unlike the two made by the
  // test.
  EXPECT_NE(FindDatabaseData(true, false, "MEMORY", u""), nullptr);
  EXPECT_NE(FindDatabaseData(false, true, "TEMP", u""), nullptr);
  EXPECT_EQ(DataSetList().Count(), 0);
  EXPECT_TRUE(DefaultSession().IsDefault());
  EXPECT_EQ(DefaultSession().DatabaseCount(), 0);
}

}  // namespace

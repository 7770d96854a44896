#pragma once
// For the component tests: a fresh set of process-wide objects per test, a
// folder for database files, a stand-in for a dataset that attaches to its
// database through its session as the engine's datasets do, and a database
// file made through a component.

#include "ADBDatabase.h"
#include "ADBDatabaseData.h"
#include "ADBFileTestSupport.h"
#include "ADBLocalSession.h"
#include "ADBRuntime.h"
#include "ADBSession.h"
#include "ADBTestSupport.h"
#include "DBCommon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

class ComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override { RestartADBComponents(); }
  void TearDown() override { FinalizeADBComponents(); }

  static size_t OpenDatabases() {
    TADBOpenDatabaseListLock lock;
    return OpenDatabaseList().Items().size();
  }

  // A component for a database file, enciphered when a password is given.
  static std::unique_ptr<TADBDatabase> FileDatabase(const std::string& name,
                                                    const std::string& file,
                                                    const std::string& password = "") {
    auto db = std::make_unique<TADBDatabase>(nullptr);
    db->SetDatabaseName(name);
    db->SetDatabaseFileName(file);
    db->LockParams().SetRetryCount(5);
    db->LockParams().SetDelay(1);
    if (!password.empty()) {
      db->CryptoParams().CryptoAlgorithm = craRijndael_256;
      db->CryptoParams().CryptoMode = acmCTS;
      db->CryptoParams().SetPassword(password);
    } else {
      db->CryptoParams().CryptoAlgorithm = craNone;
    }
    return db;
  }

  TTempFolder folder;
};

// What an engine dataset does with its database, without a cursor: attach
// through the session by name, detach through it.
class TTestDataSetUser : public TComponent, public TADBDatabaseUser {
 public:
  explicit TTestDataSetUser(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TTestDataSetUser() override { CloseAndRelease(); }

  // The database's name in the session; nil (and false) when it cannot be had.
  bool Attach(const std::string& databaseName) {
    TADBSession& session = Sessions().GetSession(sessionName);
    database = session.OpenDatabase(databaseName, Owner());
    if (database == nullptr) return false;
    database->AddDataSet(this);
    return true;
  }
  void CloseAndRelease() override {
    if (database == nullptr) return;
    TADBDatabase* d = database;
    database = nullptr;
    ++closes;
    closedAt = ++CloseCounter();
    d->RemoveDataSet(this);
    if (TADBSession* s = d->Session()) s->CloseDatabase(d);
  }
  std::string GetSessionName() const override { return sessionName; }
  void SetSessionName(const std::string& name) override {
    sessionName = name;
    ++namesSet;
  }
  void StoreSessionName(const std::string& name) override { sessionName = name; }

  TADBDatabase* database = nullptr;
  std::string sessionName;
  int closes = 0;
  int closedAt = 0;  // order of the closes over all stand-ins
  int namesSet = 0;
  static std::atomic<int>& CloseCounter() {
    static std::atomic<int> counter{0};
    return counter;
  }
};

/*
 * Runs a TKM_MainThread on a database file of its own and lets a test see what it did. SetUp
 * prepares the folder, the database copy and the message queue; the test may then alter the
 * database with Prepare, and passes the text from Settings to Make. Count, Rows, Field, Exec and
 * the log helpers dereference scheduler, so they need Make first. Messages and HasMessage read the
 * queue instead and need no scheduler.
 */
#pragma once
// A program folder for the scheduler: logs in Log, a fresh copy of a built
// application database in Data, a settings text whose readers and discovery
// stay on loopback, the scheduler's messages in a queue.

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "Files.h"
#include "MessageBus.h"
#include "UDBBuild.h"
#include "UDMData.h"
#include "UKM_MainThread.h"
#include "UKM_TestProgramFolder.h"
#include "rvADBUtil.h"
#include "rvAppInfo.h"
#include "rvDBScripts.h"
#include "rvFileUtil.h"
#include "rvSysUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace km_test {

// One built database per test program, copied for each test.
inline const std::string& TemplateDatabase() {
  // The static is built on the first call and reused afterwards. If the build throws, it stays
  // uninitialised and the next call tries again.
  static const std::string file = [] {
    const std::string folder = CreateTempFolder("", "kmdb");
    const std::string name = folder + "/Torvane.adb";
    std::string error;
    if (!BuildDatabaseFile("Torvane", name, DBScript_Torvane(), true, error))
      throw std::runtime_error("database not built: " + error);
    return name;
  }();
  return file;
}

// Polls done in the calling thread about every 5 ms. The check after the deadline catches a
// condition that came true during the last sleep, and with ms = 0 it still tests once.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<TKMTestProgramFolder>("kmsch");
    ForceDirectories(AppDir + "Data");
    dbFile_ = AppDir + "Data/Torvane.adb";
    // A failure here leaves SetUp at once: the test body is skipped, but TearDown still runs, with
    // handle_ at 0.
    ASSERT_TRUE(CopyFileSafe(TemplateDatabase(), dbFile_, 1));
    queue_ = std::make_shared<TMessageQueue>();
    handle_ = TMessageBus::Instance().Register(queue_);
  }

  void TearDown() override {
    // The scheduler goes first because it holds handle_ and works in the folder; the queue and the
    // folder may go only after it.
    scheduler.reset();
    TMessageBus::Instance().Unregister(handle_);
    folder_.reset();
  }

  // Runs statements on the database file before a scheduler holds it.
  void Prepare(const std::vector<std::string>& statements) {
    TADBDatabase db(nullptr);
    db.SetDatabaseName("KMTestPrepare");
    db.SetDatabaseFileName(dbFile_);
    db.Exclusive = true;
    SetDatabaseCrypto(db);
    db.SetConnected(true);
    for (const std::string& sql : statements) {
      // Each statement gets a new query, which finds db through the name KMTestPrepare, so both
      // names must stay equal. An exception from one statement leaves the later ones unrun.
      TADBQuery query(nullptr);
      query.SetDatabaseName("KMTestPrepare");
      query.SetSQLText(sql);
      query.ExecSQL();
    }
    db.Close();
  }

  // Settings that keep every address on loopback, then the extra lines.
  std::string Settings(const std::string& parametry = "", const std::string& rest = "") const {
    // parametry must end with its own line break, as in "X=1\r\n", because [Pruchody] follows it
    // directly. Lines in rest belong to [Pruchody] until they open another section. The ports are
    // read now, so change them before this call.
    return "[Parametry]\r\nPortSnimace=" + std::to_string(readerPort) +
           "\r\nAdresaHledani=127.255.255.255\r\nPortHledani=" + std::to_string(discoveryPort) +
           "\r\n" + parametry + "[Pruchody]\r\nSouborZaloha=" + Backup() +
           "\r\nSouborNeaktivni=" + AppDir + "Data/PruchodyX.txt\r\nSouborDuplicitni=" + AppDir +
           "Data/PruchodyD.txt\r\nSouborKarty=" + AppDir + "Data/Karty.txt\r\n" + rest;
  }

  void Make(const std::string& settings) {
    // The new scheduler is constructed before the old one is destroyed, so a test that restarts it
    // should reset scheduler first, or two exist at once on the same database file.
    scheduler = std::make_unique<TKM_MainThread>(settings);
    scheduler->WindowHandle = handle_;
  }

  std::string Backup() const { return AppDir + "Data/Pruchody.txt"; }
  std::string DataFile(const std::string& name) const { return AppDir + "Data/" + name; }

  // Through the scheduler's own connection, under its lock.
  int32_t Count(const std::string& table, const std::string& where = "") {
    TCriticalSectionGuard guard(scheduler->StateLock());
    return rvADB_GetRecordCount(scheduler->Database(), table, where);
  }
  int32_t Rows(TrvStringTable& table, const std::string& sql) {
    TCriticalSectionGuard guard(scheduler->StateLock());
    return rvADB_LoadStringTable(scheduler->Database(), &table, sql, 0, false);
  }
  std::string Field(const std::string& sql, const std::string& column) {
    TCriticalSectionGuard guard(scheduler->StateLock());
    std::string value;
    rvADB_GetFieldFromSQLAsString(scheduler->Database(), sql, column, 1, value);
    return value;
  }
  bool Exec(const std::string& sql) {
    TCriticalSectionGuard guard(scheduler->StateLock());
    TADBQuery query(nullptr);
    // The query joins the scheduler's connection by its database name, so it opens none of its
    // own.
    query.SetDatabaseName(scheduler->Database()->DatabaseName());
    return rvADB_Exec_SQL(&query, sql);
  }

  // Messages taken from the queue are added to messages_, so each call returns the whole history
  // since SetUp and HasMessage can find the same message again.
  std::vector<TMessage> Messages() {
    auto taken = queue_->TakeAll();
    messages_.insert(messages_.end(), taken.begin(), taken.end());
    return messages_;
  }
  bool HasMessage(uint32_t msg, intptr_t wParam) {
    for (const TMessage& m : Messages())
      if (m.Msg == msg && m.WParam == wParam) return true;
    return false;
  }

  std::vector<std::string> LogTexts() {
    std::vector<TKM_LogLine> lines;
    scheduler->GetLog(&lines, false);
    std::vector<std::string> texts;
    // Drops the first 24 characters, so a 30-character line gives its last 6. A line shorter than
    // 24 makes substr throw.
    for (const auto& l : lines) texts.push_back(l.Text.substr(24));
    return texts;
  }
  bool LogHas(const std::string& text) {
    for (const std::string& t : LogTexts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<TKM_MainThread> scheduler;
  uint16_t readerPort = 7373;
  uint16_t discoveryPort = 47999;
  std::unique_ptr<TKMTestProgramFolder> folder_;
  std::string dbFile_;

 private:
  std::shared_ptr<TMessageQueue> queue_;
  THandle handle_ = 0;
  std::vector<TMessage> messages_;
};

}  // namespace km_test

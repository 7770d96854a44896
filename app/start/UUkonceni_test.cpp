#include "UUkonceni.h"

#include "AnsiText.h"
#include "Files.h"
#include "SysDateTime.h"
#include "rvAppInfo.h"
#include "rvCzech.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string ReadWholeFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program folder of its own, with two database files.
class CloseTest : public testing::Test {
 protected:
  void SetUp() override {
    savedDir_ = AppDir;
    savedError_ = AppErrorLogFile;
    dir_ = testing::TempDir() + "uukonceni_" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    RemoveFolderTree(dir_);
    ForceDirectories(dir_ + "Data");
    DeleteFile(dir_ + "Error.log");
    AppDir = Utf8ToAnsi(dir_);
    AppErrorLogFile = AppDir + "Error.log";
    Write("v1");
  }
  void TearDown() override {
    AppDir = savedDir_;
    AppErrorLogFile = savedError_;
  }
  void Write(const std::string& content) {
    for (const char* name : {"Torvane.adb", "Dalvorin.adb"})
      std::ofstream(dir_ + "Data/" + name, std::ios::binary) << name << content;
  }
  TCloseSteps Steps(std::vector<std::string>& order) {
    TCloseSteps steps;
    steps.StoreSettings = [&order] { order.push_back("settings"); };
    steps.CloseForms = [&order] { order.push_back("forms"); };
    steps.StopScheduler = [&order] { order.push_back("scheduler"); };
    steps.Drain = [&order] { order.push_back("drain"); };
    steps.Disconnect = [&order] {
      order.push_back("disconnect");
      return true;
    };
    steps.DatabaseFiles = [] {
      return std::vector<std::string>{AppDir + "Data/Torvane.adb", AppDir + "Data/Dalvorin.adb"};
    };
    return steps;
  }
  std::string dir_, savedDir_, savedError_;
};

TEST_F(CloseTest, MondayThenTuesdayKeepsADayEachAndTheLastRun) {
  std::vector<std::string> order;
  const TDateTime monday = EncodeDate(2026, 12, 14), tuesday = EncodeDate(2026, 12, 15);
  RunClose(Steps(order), monday);
  Write("v2");
  RunClose(Steps(order), tuesday);
  EXPECT_EQ(ReadWholeFile(dir_ + "Backup/DB/Week/1/Torvane.adb"), "Torvane.adbv1");
  EXPECT_EQ(ReadWholeFile(dir_ + "Backup/DB/Week/2/Torvane.adb"), "Torvane.adbv2");
  EXPECT_EQ(ReadWholeFile(dir_ + "Backup/DB/Week/2/Dalvorin.adb"), "Dalvorin.adbv2");
  EXPECT_EQ(ReadWholeFile(dir_ + "Backup/DB/Last/Torvane.adb"), "Torvane.adbv2");
  EXPECT_EQ(BackupWeekFolder(EncodeDate(2026, 12, 20)), AppDir + "Backup/DB/Week/7/");
}

TEST_F(CloseTest, AFailingStepNeverSkipsTheStopTheDisconnectOrTheBackups) {
  std::vector<std::string> order;
  TCloseSteps steps = Steps(order);
  steps.CloseForms = [&order] {
    order.push_back("forms");
    throw std::runtime_error("the month list failed");
  };
  steps.StoreSettings = [] { throw 1; };
  RunClose(steps, EncodeDate(2026, 12, 14));
  EXPECT_EQ(order, (std::vector<std::string>{"forms", "scheduler", "drain", "disconnect"}));
  EXPECT_TRUE(FileExists(dir_ + "Backup/DB/Last/Torvane.adb"));
  EXPECT_NE(ReadWholeFile(dir_ + "Error.log").find("FormClose: the month list failed"),
            std::string::npos);
}

TEST_F(CloseTest, NoBackupWithoutADisconnectAndNoCopyOfAMissingFile) {
  std::vector<std::string> order;
  TCloseSteps steps = Steps(order);
  steps.Disconnect = [] { return false; };
  RunClose(steps, EncodeDate(2026, 12, 14));
  EXPECT_FALSE(DirectoryExists(dir_ + "Backup/DB/Last"));
  steps.Disconnect = [] { return true; };
  DeleteFile(dir_ + "Data/Dalvorin.adb");
  RunClose(steps, EncodeDate(2026, 12, 14));
  EXPECT_TRUE(FileExists(dir_ + "Backup/DB/Last/Torvane.adb"));
  EXPECT_FALSE(FileExists(dir_ + "Backup/DB/Last/Dalvorin.adb"));
}

// ---- the requests to end and the unsaved work ------------------------------

// A close on a clock the test moves, with the application log's lines.
class EndRequestTest : public testing::Test {
 protected:
  void SetUp() override {
    SetAppLogObserver([this](const std::string& line) { log_.push_back(line); });
  }
  void TearDown() override { SetAppLogObserver(nullptr); }
  // The log lines since the last call, without their time stamps.
  std::vector<std::string> Log() {
    std::vector<std::string> lines;
    for (const std::string& line : log_) lines.push_back(line.substr(line.find(Cz("Ukončení"))));
    log_.clear();
    return lines;
  }
  int64_t now_ = 1000000;
  TUkonceni close_{[this] { return now_; }};
  std::vector<std::string> log_;
};

TEST_F(EndRequestTest, TheFirstRequestBeginsTheCloseAndLaterOnesOnlyBringTheDeadlineNearer) {
  using K = TKdoUkoncuje;
  const struct {
    const char* name;
    std::vector<K> requests;  // one a second
    std::vector<bool> begins;
    bool forced;
    int64_t left;  // after the last request
  } cases[] = {
      {"the user", {K::Uzivatel}, {true}, false, -1},
      {"a signal", {K::System}, {true}, true, 2000},
      {"a second signal keeps the first deadline",
       {K::System, K::System},
       {true, false},
       true,
       1000},
      {"a quit", {K::Instance}, {true}, true, 10000},
      {"a signal during a quit's close", {K::Instance, K::System}, {true, false}, true, 2000},
      {"a quit during a signal's close", {K::System, K::Instance}, {true, false}, true, 1000},
      {"a signal during the user's close", {K::Uzivatel, K::System}, {true, false}, true, 2000},
      {"the deadline passed", {K::System, K::System, K::Uzivatel}, {true, false, false}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TUkonceni close([this] { return now_; });
    std::vector<bool> begins;
    for (size_t i = 0; i < c.requests.size(); ++i) {
      if (i > 0) now_ += 1000;
      begins.push_back(close.Pozadavek(c.requests[i]));
    }
    EXPECT_EQ(begins, c.begins);
    EXPECT_TRUE(close.Probiha());
    EXPECT_EQ(close.Vynucene(), c.forced);
    EXPECT_EQ(close.ZbyvaMs(), c.left);
    EXPECT_EQ(close.PoLhute(), c.left == 0);
  }
  EXPECT_EQ(LhutaOdpovedi(K::Uzivatel), 0);
}

// A detail form's record in edit and a month list's changes, alone and
// together, each answered as the case says.
TEST_F(EndRequestTest, UnsavedWorkIsAskedAboutOnceAndWhatIsNotSavedIsLoggedByName) {
  enum TAnswer { Yes, No, Nobody };
  const std::string form = Cz("formulář FOsobaDetail (Nový záznam)");
  const std::string month = Cz("docházkový list osoby 1 (5/2026)");
  const std::string prefix = Cz("Ukončení aplikace: ");
  const struct {
    const char* name;
    TKdoUkoncuje who;
    std::vector<std::pair<std::string, TAnswer>> work;
    std::vector<bool> saved;
    std::vector<std::string> asked;
    std::vector<std::string> log;
  } cases[] = {
      {"a signal over a record nobody answers for",
       TKdoUkoncuje::System,
       {{form, Nobody}},
       {false},
       {form},
       {form + Cz(" - neuložené změny zahozeny (bez odpovědi)")}},
      {"a signal over month changes answered Yes",
       TKdoUkoncuje::System,
       {{month, Yes}},
       {true},
       {month},
       {month + Cz(" - změny se ukládají")}},
      {"a signal over both, the record's question unanswered: the month list is not asked",
       TKdoUkoncuje::System,
       {{form, Nobody}, {month, Yes}},
       {false, false},
       {form},
       {form + Cz(" - neuložené změny zahozeny (bez odpovědi)"),
        month + Cz(" - neuložené změny zahozeny (lhůta pro odpověď uplynula, neptáno)")}},
      {"a quit over both, answered No and Yes",
       TKdoUkoncuje::Instance,
       {{form, No}, {month, Yes}},
       {false, true},
       {form, month},
       {form + Cz(" - neuložené změny zahozeny (odpověď Ne)"), month + Cz(" - změny se ukládají")}},
      {"the user's close waits for the answers",
       TKdoUkoncuje::Uzivatel,
       {{form, Nobody}, {month, No}},
       {false, false},
       {form, month},
       {form + Cz(" - neuložené změny zahozeny (odpověď Ne)"),
        month + Cz(" - neuložené změny zahozeny (odpověď Ne)")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TUkonceni close([this] { return now_; });
    close.Pozadavek(c.who);
    Log();
    std::vector<bool> saved;
    std::vector<std::string> asked;
    for (const auto& [what, answer] : c.work) {
      saved.push_back(close.Neulozene(what, [&, what = what, answer = answer] {
        asked.push_back(what);
        // Nobody at the window: the question stands until the close ends it
        // at the deadline (a minute when the close has none).
        if (answer == Nobody) now_ += close.ZbyvaMs() >= 0 ? close.ZbyvaMs() : 60000;
        return answer == Yes;
      }));
    }
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(asked, c.asked);
    std::vector<std::string> expected;
    for (const std::string& line : c.log) expected.push_back(prefix + line);
    EXPECT_EQ(Log(), expected);
  }
  // Work that was to be saved and could not be is logged as discarded too,
  // once however often it is reported.
  close_.NelzeUlozit(form, "Chyba");
  close_.NelzeUlozit(form, "Chyba");
  EXPECT_EQ(Log(),
            std::vector<std::string>{prefix + form + Cz(" - změny nelze uložit, zahozeny: Chyba")});
  // Met again (a list whose refresh asks anew), work already asked about is
  // neither asked nor logged again, and is not saved.
  close_.Pozadavek(TKdoUkoncuje::System);
  Log();
  int asked = 0;
  const auto yes = [&asked] { return ++asked > 0; };
  EXPECT_TRUE(close_.Neulozene(month, yes));
  EXPECT_FALSE(close_.Neulozene(month, yes));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Log(), std::vector<std::string>{prefix + month + Cz(" - změny se ukládají")});
}

// A window's own question about its unsaved work (the month list's before it
// leaves a person), open when the end is asked for: the close waits for it
// instead of ending it, its answer is taken until the deadline, and what it
// drops is logged by name. Asked with no end in sight, it is the window's.
TEST_F(EndRequestTest, AQuestionOpenWhenTheEndIsAskedForIsTheClosesOwn) {
  enum TAnswer { Yes, No, Nobody };
  const std::string month = Cz("docházkový list osoby 1 (5/2026)");
  const std::string prefix = Cz("Ukončení aplikace: ") + month;
  const struct {
    const char* name;
    bool request;  // an end asked for while the question is open
    TAnswer answer;
    bool saved;
    std::vector<std::string> log;
  } cases[] = {
      {"no end: the window's own answer, nothing logged", false, No, false, {}},
      {"no end, Yes", false, Yes, true, {}},
      {"a signal, then Yes", true, Yes, true, {prefix + Cz(" - změny se ukládají")}},
      {"a signal, then No",
       true,
       No,
       false,
       {prefix + Cz(" - neuložené změny zahozeny (odpověď Ne)")}},
      {"a signal and nobody: the deadline closes it",
       true,
       Nobody,
       false,
       {prefix + Cz(" - neuložené změny zahozeny (bez odpovědi)")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TUkonceni close([this] { return now_; });
    std::vector<TUkonceni::TPokyn> pokyny;
    const bool saved = close.Otazka(month, [&] {
      if (c.request) {
        // The box is the dialog on top: the close waits, and ends no dialog.
        close.Pozadavek(TKdoUkoncuje::System);
        Log();
        pokyny.push_back(close.Pokyn({.Dialog = 7}));
        pokyny.push_back(close.Pokyn({.Dialog = 7}));
        now_ += c.answer == Nobody ? 2000 : 500;
      }
      return c.answer == Yes;
    });
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(Log(), c.log);
    if (!c.request) continue;
    EXPECT_EQ(pokyny, std::vector<TUkonceni::TPokyn>(2, TUkonceni::TPokyn::Znovu));
    // Answered, it is not asked again when the close meets the list.
    EXPECT_FALSE(close.Neulozene(month, [] { return true; }));
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(close.Pokyn({.SmyckaCeka = true}), TUkonceni::TPokyn::Zavrit);
  }
}

// What the forced close's driver does next, as it finds the window: each
// dialog ended once, the set-up and a dialog's loop waited for, nothing while
// a dialog's work is settled or once the steps run.
TEST_F(EndRequestTest, TheInstructionsEndEachDialogOnceAndWaitForTheSetUpAndTheLoops) {
  using P = TUkonceni::TPokyn;
  TUkonceni close([this] { return now_; });
  close.ZacatekNastaveni();
  close.Pozadavek(TKdoUkoncuje::System);
  EXPECT_EQ(close.Pokyn({.Dialog = 1}), P::UkoncitDialog);
  // A dialog that answers with a dialog of its own: that one is ended, the
  // first never again.
  EXPECT_EQ(close.Pokyn({.Dialog = 1}), P::Znovu);
  EXPECT_EQ(close.Pokyn({.Dialog = 2}), P::UkoncitDialog);
  std::vector<P> settling;
  close.Usporadat([&] { settling.push_back(close.Pokyn({.Dialog = 3})); });
  EXPECT_EQ(settling, std::vector<P>{P::Nic});
  EXPECT_EQ(close.Pokyn({}), P::Nic);
  EXPECT_TRUE(close.CekaNaNastaveni());
  EXPECT_TRUE(close.KonecNastaveni());
  EXPECT_EQ(close.Pokyn({.SmyckaCeka = true}), P::Zavrit);
  EXPECT_TRUE(close.ZacatekKroku());
  EXPECT_FALSE(close.ZacatekKroku());
  EXPECT_EQ(close.Pokyn({.Dialog = 4}), P::Nic);
  // A set-up that no close waited for goes on.
  TUkonceni other([this] { return now_; });
  other.ZacatekNastaveni();
  EXPECT_FALSE(other.KonecNastaveni());
  EXPECT_FALSE(other.CekaNaNastaveni());
}

// The steps free what every handler on the stack uses: the window closes
// only when the driver asks at the program's loop's wait. A request that
// comes in through a recomputation's processEvents is asked about from
// there, long after the loop last waited, and nothing of that wait is kept.
TEST_F(EndRequestTest, TheWindowClosesOnlyWhenAskedAtTheProgramsLoopsWait) {
  using P = TUkonceni::TPokyn;
  const struct {
    const char* name;
    TUkonceni::TOkna okna;
    bool question;  // a window's own question about its work open
    P pokyn;
  } cases[] = {
      // Right after the request, or from the driver's timer under a
      // handler's processEvents.
      {"asked from a handler", {}, false, P::Znovu},
      {"asked at the program's loop's wait", {.SmyckaCeka = true}, false, P::Zavrit},
      {"at the wait, a question still open", {.SmyckaCeka = true}, true, P::Znovu},
      {"a dialog's loop runs", {.VnorenaSmycka = true, .SmyckaCeka = true}, false, P::Znovu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TUkonceni close([this] { return now_; });
    P pokyn = P::Nic;
    const auto ask = [&] {
      close.Pozadavek(TKdoUkoncuje::System);
      pokyn = close.Pokyn(c.okna);
      return false;
    };
    if (c.question)
      close.Otazka("x", ask);
    else
      ask();
    EXPECT_EQ(pokyn, c.pokyn);
  }
}

// The deadline's instructions: nothing before it, then each dialog on top closed
// once and logged by its title, and a dialog's loop that outlives the
// deadline by 2 s before the steps began ends every loop, once.
TEST_F(EndRequestTest, AtTheDeadlineEachDialogIsClosedOnceAndTheLoopsEndAsALastResort) {
  using L = TUkonceni::TPokynLhuty;
  const auto pokyn = [](const TUkonceni::TLhuta& l) { return std::make_pair(l.Pokyn, l.ZaMs); };
  TUkonceni close([this] { return now_; });
  EXPECT_EQ(pokyn(close.Lhuta({.Dialog = 1}, "Dotaz")), std::make_pair(L::Cekat, int64_t{-1}));
  close.Pozadavek(TKdoUkoncuje::System);
  Log();
  now_ += 500;
  EXPECT_EQ(pokyn(close.Lhuta({.Dialog = 1}, "Dotaz")), std::make_pair(L::Cekat, int64_t{1500}));
  now_ += 1500;
  EXPECT_EQ(pokyn(close.Lhuta({.Dialog = 1, .VnorenaSmycka = true}, "Dotaz")),
            std::make_pair(L::ZavritDialog, int64_t{50}));
  EXPECT_EQ(pokyn(close.Lhuta({.Dialog = 1, .VnorenaSmycka = true}, "Dotaz")),
            std::make_pair(L::Cekat, int64_t{50}));
  EXPECT_EQ(Log(),
            std::vector<std::string>{Cz("Ukončení aplikace: okno \"Dotaz\" zavřeno bez odpovědi")});
  now_ += 2001;
  EXPECT_EQ(pokyn(close.Lhuta({.Dialog = 1, .VnorenaSmycka = true}, "Dotaz")),
            std::make_pair(L::UkoncitSmycky, int64_t{-1}));
  EXPECT_EQ(pokyn(close.Lhuta({.Dialog = 1, .VnorenaSmycka = true}, "Dotaz")),
            std::make_pair(L::Cekat, int64_t{-1}));
  EXPECT_EQ(Log(),
            std::vector<std::string>{Cz("Ukončení aplikace: okna neodpověděla, smyčky ukončeny")});
  // Once the steps run, their own dialogs are closed at the deadline and
  // the loops are left to them.
  TUkonceni running([this] { return now_; });
  running.Pozadavek(TKdoUkoncuje::System);
  running.ZacatekKroku();
  now_ += 10000;
  EXPECT_EQ(running.Lhuta({.Dialog = 2, .VnorenaSmycka = true}, "Chyba").Pokyn, L::ZavritDialog);
  EXPECT_EQ(running.Lhuta({.VnorenaSmycka = true}, "").Pokyn, L::Cekat);
}

}  // namespace

/*
 * Checks the settings window's logic by filling its callbacks with lambdas that append a word to a
 * string, so one comparison proves both which steps ran and in what order. The dialog tests share
 * the Recorder, while the set-up test builds its own callbacks and switches failures on between
 * runs. The update flags are globals that outlive a test, so the test that sets them also leaves
 * them false.
 */
#include "UNastaveniModel.h"

#include "USplashStatus.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The captions are looked up by the NST_ constants, which ties the caption order to the enum.
TEST(Nastaveni, PageNumbersOfTheCallers) {
  ASSERT_EQ(NastaveniTitulky().size(), 8u);
  EXPECT_EQ(NastaveniTitulky()[NST_KARTY], "Karty");
  EXPECT_EQ(NastaveniTitulky()[NST_SNIMACE],
            "Sn\xedma\xe8"
            "e");
  // The last three rows are out of range, below and above, and must give back the current page.
  const struct {
    int32_t page, current, expected;
  } cases[] = {{8, NST_PARAMETRY, NST_KARTY}, {1, NST_SVATKY, NST_PARAMETRY},
               {2, NST_KARTY, NST_SNIMACE},   {4, 0, NST_PRERUSENI},
               {7, 0, NST_SKUPINY},           {0, NST_SVATKY, NST_SVATKY},
               {9, NST_SMENY, NST_SMENY},     {-3, NST_KARTY, NST_KARTY}};
  for (const auto& c : cases) EXPECT_EQ(NastaveniStranka(c.page, c.current), c.expected) << c.page;
}

// A dialog whose steps are recorded; the window "exists" after the first Create.
struct Recorder {
  // Each step adds its word and a space, so the expected strings end in a space.
  std::string steps;
  bool exists = false;
  int32_t page = NST_PARAMETRY;
  bool failCreate = false;
  TDialogNastaveni dialog;
  // The lambdas hold this, so a Recorder must stay where it was built: a copy's callbacks would
  // still write to the first object.
  Recorder() {
    dialog.Exists = [this] { return exists; };
    dialog.ShowSmartMessage = [this](const std::string& title, const std::string&, int32_t location,
                                     int32_t, int32_t, int32_t, int32_t, int32_t minS,
                                     int32_t maxS) {
      EXPECT_EQ(title, "Parametry syst\xe9mu");
      EXPECT_EQ(location, 5);
      EXPECT_EQ(minS, 3);
      EXPECT_EQ(maxS, 10);
      steps += "msg ";
    };
    dialog.HideSmartMessage = [this] { steps += "hide "; };
    dialog.CursorOn = [this] { steps += "on "; };
    dialog.CursorOff = [this] { steps += "off "; };
    // The step is recorded before the throw, so a failed creation still shows in steps, and exists
    // stays false as it would for a window never built.
    dialog.Create = [this] {
      steps += "create ";
      if (failCreate) throw std::runtime_error("broken");
      exists = true;
    };
    dialog.CurrentPage = [this] { return page; };
    dialog.SetPage = [this](int32_t index) { page = index; };
    // The page is written at the moment the window runs, which shows that it was chosen
    // beforehand.
    dialog.ShowModal = [this] { steps += "modal(" + std::to_string(page) + ") "; };
    dialog.StartUpdate = [this] { steps += "update "; };
    dialog.RefreshActiveTab = [this] { steps += "refresh "; };
  }
};

TEST(Nastaveni, DialogBuildsOnceKeepsTheLastPageAndRefreshes) {
  Recorder r;
  // Page 0 on a new window: SetPage is not called and the starting page 0 is shown.
  r.dialog.Run(0);
  // The notice goes before the window shows.
  EXPECT_EQ(r.steps, "msg on create off hide modal(0) refresh ");
  r.steps.clear();
  // The second run finds the window built, so the notice, cursor and create steps are gone; 8
  // becomes index 1.
  r.dialog.Run(8);
  EXPECT_EQ(r.steps, "modal(1) refresh ");
  r.steps.clear();
  // 0 and 9 keep the page the window had last.
  r.dialog.Run(9);
  r.dialog.Run(0);
  EXPECT_EQ(r.steps, "modal(1) refresh modal(1) refresh ");
}

TEST(Nastaveni, DialogStartsARequestedUpdateOnce) {
  Recorder r;
  // Skips the building steps, leaving only the modal run and what follows it.
  r.exists = true;
  UpdateRequested = true;
  UpdateRunning = false;
  r.dialog.Run(2);
  EXPECT_EQ(r.steps, "modal(2) update ");
  EXPECT_TRUE(UpdateRunning);
  EXPECT_FALSE(UpdateRequested);
  r.steps.clear();
  // The request was taken by the first run, so this one refreshes; page 0 keeps index 2 from
  // before.
  r.dialog.Run(0);
  EXPECT_EQ(r.steps, "modal(2) refresh ");
  UpdateRunning = false;
}

TEST(Nastaveni, FailedSetUpTurnsTheCursorOffAndShowsNothing) {
  Recorder r;
  r.failCreate = true;
  // The exception must reach the caller, and the missing "modal" below shows that the window was
  // not run.
  EXPECT_THROW(r.dialog.Run(1), std::runtime_error);
  EXPECT_EQ(r.steps, "msg on create off hide ");
}

TEST(Nastaveni, InitGuardsTheParametersAndEachList) {
  std::string steps, errors;
  bool hasRow0 = false, failInsert = false, failOpen = false, failKarty = false;
  // ZmenaLokalizace and LoadGridParams stay empty here, which Run must accept.
  TNastaveniInit init;
  init.OpenParametr = [&] {
    if (failOpen) throw std::runtime_error("locked");
    return true;
  };
  init.HasRow0 = [&] { return hasRow0; };
  init.InsertRow0 = [&] {
    steps += "insert ";
    if (failInsert) throw std::runtime_error("read only");
  };
  init.Parametry = [&] {
    steps += "parametry ";
    return true;
  };
  // The flag is passed by pointer and read at each call, so failKarty can be switched on after the
  // docks are set; nullptr is a list that does not fail.
  auto list = [&](const char* name, const bool* fail) {
    return [&steps, name, fail] {
      if (fail && *fail) throw std::runtime_error("no table");
      steps += std::string(name) + " ";
      return true;
    };
  };
  init.Karty = list("karty", &failKarty);
  init.Snimace = list("snimace", nullptr);
  init.Svatky = list("svatky", nullptr);
  init.Preruseni = list("preruseni", nullptr);
  init.ActivateParametry = [&] { steps += "activate"; };
  init.Error = [&](const std::string& step, const std::string&) { errors += step + " "; };

  // Smeny, Sablony and Skupiny are missing from the answer because this set-up docks no form for
  // them.
  EXPECT_EQ(init.Run(), (std::vector<int32_t>{NST_PARAMETRY, NST_KARTY, NST_SNIMACE, NST_SVATKY,
                                              NST_PRERUSENI}));
  EXPECT_EQ(steps, "insert parametry karty snimace svatky preruseni activate");

  // A failed insert is ignored and the form shows the table as it is.
  steps.clear();
  failInsert = true;
  EXPECT_EQ(init.Run().size(), 5u);
  EXPECT_EQ(steps, "insert parametry karty snimace svatky preruseni activate");
  // errors was not cleared after the first run, so this also proves that the first run reported
  // nothing.
  EXPECT_EQ(errors, "InsertParametr ");

  // The row present: no insert.
  steps.clear();
  errors.clear();
  hasRow0 = true;
  init.Run();
  EXPECT_EQ(steps, "parametry karty snimace svatky preruseni activate");

  // The table cannot open: Systém stays empty, the lists are built; a failing
  // list leaves the others.
  steps.clear();
  failOpen = true;
  failKarty = true;
  EXPECT_EQ(init.Run(), (std::vector<int32_t>{NST_SNIMACE, NST_SVATKY, NST_PRERUSENI}));
  // OpenParametr threw, so neither the insert nor the parameters form was reached, yet the
  // activation still ran.
  EXPECT_EQ(steps, "snimace svatky preruseni activate");
  EXPECT_EQ(errors, "Parametry Karty ");
}

// Follows an answer through both steps: tag 202 becomes code 102, and code 102 the size 1024 by
// 738.
TEST(Nastaveni, ChooserAnswers) {
  EXPECT_EQ(VyberPoziceVysledek(107), 7);
  EXPECT_EQ(VyberPoziceVysledek(100), 0);
  EXPECT_EQ(VyberPoziceVysledek(202), 102);
  EXPECT_EQ(VyberPoziceVysledek(-1), -1);
  EXPECT_EQ(VyberPoziceVysledek(2), -1);  // a plain Cancel

  EXPECT_EQ(PoziceVelikostVolba(0).Druh, TPoziceVolba::Umistit);
  EXPECT_EQ(PoziceVelikostVolba(9).Kod, 9);
  const TPoziceVolba size = PoziceVelikostVolba(102);
  EXPECT_EQ(size.Druh, TPoziceVolba::Velikost);
  EXPECT_EQ(size.Sirka, 1024);
  EXPECT_EQ(size.Vyska, 738);
  EXPECT_EQ(size.Kod, 5);
  // The values just outside the two ranges, 0 to 9 and 101 to 103, and some further off.
  for (int32_t n : {-1, 10, 100, 104, 203})
    EXPECT_EQ(PoziceVelikostVolba(n).Druh, TPoziceVolba::Nic);

  // Every button's answer is one the main window acts on.
  ASSERT_EQ(PoziceTlacitka().size(), 13u);
  // Ties the button table to the two functions: a new tag whose code falls outside both ranges
  // fails here, with the tag printed.
  for (const TPoziceTlacitko& t : PoziceTlacitka())
    EXPECT_NE(PoziceVelikostVolba(VyberPoziceVysledek(t.Tag)).Druh, TPoziceVolba::Nic) << t.Tag;
}

}  // namespace

/*
 * Drives the models behind the passage dialog and the interval dialog without a window, on an
 * engine loaded with one small month. A table case builds a month, opens the model on a day, plays
 * its typing and clicks, and compares the resulting state line; then it presses OK or not and
 * compares the questions asked and the day's passages. The month stands in for the user by handing
 * out scripted answers in order and logging what was asked. A confirmed button click reaches the
 * engine at once, even if the dialog is then cancelled, so both the dialog and the day are
 * checked. Tests outside the tables reuse one month for several openings, and there the order of
 * steps matters.
 */
#include "UDLDialogyModel.h"

#include "AnsiText.h"
#include "SysDateTime.h"
#include "UDLBunky.h"
#include "UDLFixture.h"
#include "UDLMemoryDB.h"
#include "UDLMrizka.h"
#include "UDLTestSupport.h"
#include "UTDochList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

// Two different colours passed to Upravit, so that a test can tell from the background alone which
// one the model chose: code 0 gives the first, code 12 the second.
constexpr TColor kPrace = 0x00FF00;
constexpr TColor kPreruseni = 0x00FFFF;

// March 2010 of one person, evaluated: day 1 a reader arrival at 8:00 and
// departure at 16:00, day 2 an arrival only; a user passage at 12:00 (code
// 12) and a system passage at 18:00 on day 3.
const char* kDialogyMesic = R"({
 "year": 2010, "month": 3,
 "person": {"OSOBA": 7, "OS_CISLO": 70, "JE_AKTIVNI": "A", "DOCHAZKA": "A",
            "PLATNOST_OD": "", "PLATNOST_DO": ""},
 "parameters": {"CAS0": 450, "CAS1": 1080},
 "absence_codes": [{"KOD": 12, "NAZEV": "Lékař", "ZAPOCITAT": "A"}],
 "passages": [
  {"date": "2010-03-01", "time": "08:00:00", "code": 0, "reader": 4, "allowed": true},
  {"date": "2010-03-01", "time": "16:00:00", "code": 1, "reader": 4, "allowed": true},
  {"date": "2010-03-02", "time": "08:00:05", "code": 0, "reader": 4, "allowed": true}
 ]
})";

// A key is built from author (1 reader, 2 system, 3 user), day, seconds and time code, so it can
// be worked out here without asking the engine. kPrichod2 needs 5 as its seconds because that
// passage was read at 08:00:05.
const int32_t kPrichod1 = Pruchod_ID(1, 1, 0, KodCasu(8, 0));
const int32_t kOdchod1 = Pruchod_ID(1, 1, 0, KodCasu(16, 0));
const int32_t kPrichod2 = Pruchod_ID(1, 2, 5, KodCasu(8, 0));
const int32_t kUzivatel3 = Pruchod_ID(3, 3, 0, KodCasu(12, 0));
const int32_t kSystem3 = Pruchod_ID(2, 3, 0, KodCasu(18, 0));

// The evaluated month, and the dialogs' questions answered from a script.
class DialogyMesic {
 public:
  // The database is filled before the engine loads from it. The user and system passages are added
  // last, through Pruchod_Novy, because the fixture holds reader passages only. The checks are
  // EXPECT because googletest's fatal assertions cannot be used in a constructor.
  DialogyMesic() {
    const TJson f = TJson::Parse(kDialogyMesic);
    db.VytvoritSchema();
    for (const TDLFixtureRadek& r : DLFixture_Radky(f)) db.PridatRadek(r.Tabulka, r.Hodnoty);
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/dldialogXXXXXX";
    dir_ = mkdtemp(tmpl);
    dl = std::make_unique<TDochList>(dir_ + "/DL/");
    dl->DB = &db;
    // The engine's clock stands at noon on 20 May 2010 (0.5 is half a day), so results do not
    // depend on the day the tests run.
    dl->Ted = [] { return EncodeDate(2010, 5, 20) + 0.5; };
    EXPECT_TRUE(dl->LoadFromDB(70, 2010, 3, true));
    EXPECT_TRUE(dl->Compute());
    int32_t id = 0;
    EXPECT_TRUE(dl->Pruchod_Novy(3, 3, KodCasu(12, 0), 0, 12, id));
    EXPECT_TRUE(dl->Pruchod_Novy(2, 3, KodCasu(18, 0), 0, 1, id));
    // DruhIndex and DruhZmena count positions in this list: index 2 is code 12 and index 3 is code
    // 5. Code 7 is not in it, which the refused-code case relies on.
    druhy = {{Cz("[příchod]"), 0}, {"[odchod]", 1}, {Cz("Lékař"), 12}, {"Pauza", 5}};
    // Logs the question, then takes the next scripted answer. Once the script is used up the
    // answer is No, and the unexpected question still shows in otazky.
    host.Dotaz = [this](const std::string& instrukce, const std::string& obsah) {
      otazky += AnsiToUtf8(instrukce) + "|";
      posledniObsah = AnsiToUtf8(obsah);
      const bool ano = !odpovedi.empty() && odpovedi.front();
      if (!odpovedi.empty()) odpovedi.pop_front();
      return ano;
    };
    // Warnings go to the same log, marked by a leading "!", and use up no scripted answer.
    host.Varovani = [this](const std::string& instrukce, const std::string& obsah) {
      otazky += "!" + AnsiToUtf8(instrukce) + "|";
      posledniObsah = AnsiToUtf8(obsah);
    };
  }
  // The error_code form of remove_all reports failure without throwing, which matters inside a
  // destructor. The engine still exists at this point, as members are destroyed after the body.
  ~DialogyMesic() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The day's passages in time order: "h:mm/code/author", "i" when ignored,
  // "*" when the time is the user's.
  std::string Den(int32_t den) {
    // The numeric time code leads the pair and decides the order; sorted as text, "16:00" would
    // come before "8:00".
    std::vector<std::pair<int32_t, std::string>> v;
    // Filtering is switched off so the walk covers ignored passages too. It stays off after the
    // call.
    dl->Pruchody.SetFiltered(false);
    for (bool ok = dl->Pruchody.First(); ok; ok = dl->Pruchody.Next()) {
      if (dl->Pruchody.GetValue(prDatumDen) != den) continue;
      const int32_t cas = dl->Pruchody.GetValue(prCasDen);
      std::string s = CasKodText(cas) + "/" + std::to_string(dl->Pruchody.GetValue(prKod)) + "/" +
                      std::to_string(dl->Pruchody.GetValue(prAutorPruchod));
      if (dl->Pruchody.GetValue(prIgnorovat) == 1) s += "i";
      if (dl->Pruchody.GetValue(prAutorCas) == 3) s += "*";
      v.emplace_back(cas, s);
    }
    std::sort(v.begin(), v.end());
    std::string text;
    for (const auto& [cas, s] : v) text += (text.empty() ? "" : " ") + s;
    return text;
  }

  // Declared before dl and therefore destroyed after it, because the engine holds a plain pointer
  // to this database. The callbacks in host capture this, which holds since the class can be
  // neither copied nor moved.
  TDLMemoryDB db;
  std::unique_ptr<TDochList> dl;
  TDLVyber druhy;
  TDLDialogHost host;
  std::deque<bool> odpovedi;
  std::string otazky;
  std::string posledniObsah;

 private:
  std::string dir_;
};

// What a dialog shows, in one line.
std::string Stav(const TDLPruchodModel& p) {
  // "||-1||rw" is thus an empty dialog: no time, no code, no kind selected, no button caption, and
  // a time that can be edited.
  return p.CasText + "|" + p.KodText + "|" + std::to_string(p.DruhIndex) + "|" +
         AnsiToUtf8(p.TlacitkoCas.Caption) + "|" + (p.CasJenCteni ? "ro" : "rw");
}

// "7:00|14:30|7:30|-1|-1||" reads as start, end and length, then two kinds not selected and two
// buttons without a caption.
std::string Stav(const TDLUsekModel& u) {
  return u.OdText + "|" + u.DoText + "|" + u.DelkaText + "|" + std::to_string(u.DruhIndex) + "|" +
         std::to_string(u.DruhDalsiIndex) + "|" + AnsiToUtf8(u.TlacitkoOd.Caption) + "|" +
         AnsiToUtf8(u.TlacitkoDo.Caption);
}

// Each case on a month of its own: the dialog's model opened by otevrit,
// the case's acts, then what the dialog shows, OK's result (or Cancel), the
// questions asked and the day's passages afterwards.
template <class TModel, class TCase, size_t N, class TOtevrit>
void Projit(const TCase (&cases)[N], TOtevrit otevrit) {
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    DialogyMesic m;
    m.odpovedi = c.odpovedi;
    TModel model;
    model.Host = m.host;
    // In a helper function ASSERT_TRUE returns from the helper, so a dialog that refuses to open
    // also ends the remaining cases of its table.
    ASSERT_TRUE(otevrit(model, m, c));
    c.akce(model);
    // Taken before OK, so it describes what the user would be confirming. Cancel is simply OK not
    // being called; whatever the day shows then was written by the acts themselves.
    EXPECT_EQ(Stav(model), c.stav);
    if (c.ok) {
      EXPECT_EQ(model.OK(), c.vysledek);
    }
    EXPECT_EQ(m.otazky, c.otazky);
    EXPECT_EQ(m.Den(c.den), c.pruchody);
    // An answer left over means that a question the case counted on was not asked.
    EXPECT_TRUE(m.odpovedi.empty());
  }
}

// A klic of 0 opens a new passage, another value an existing one. In the last column "8:10/0/1*"
// is still the reader's passage (author 1), with only its time taken over by the user.
TEST(DLDialogy, PassageDialogCases) {
  struct Case {
    const char* name;
    int32_t den;
    int32_t klic;
    std::deque<bool> odpovedi;
    std::function<void(TDLPruchodModel&)> akce;
    const char* stav;      // the dialog after the acts
    bool ok;               // press OK (else Cancel)
    bool vysledek;         // OK's result
    const char* otazky;    // questions and warnings (!) asked
    const char* pruchody;  // the day's passages afterwards
  } const cases[] = {
      {"new passage, OK with no time creates nothing",
       4,
       0,
       {},
       [](TDLPruchodModel&) {},
       "||-1||rw",
       true,
       false,
       "",
       ""},
      {"new passage typed as 730 with the kind of code 0",
       4,
       0,
       {},
       [](TDLPruchodModel& p) {
         // Digits without a colon are read as hours and minutes, and choosing kind index 0 fills
         // in code 0 with it.
         p.CasExit("730");
         p.DruhZmena(0);
       },
       "7:30|0|0||rw",
       true,
       true,
       "",
       "7:30/0/3*"},
      {"a new passage without a kind is an arrival",
       4,
       0,
       {},
       [](TDLPruchodModel& p) { p.CasExit("1215"); },
       "12:15||-1||rw",
       true,
       true,
       "",
       "12:15/0/3*"},
      {"a time that is no time changes nothing",
       1,
       kPrichod1,
       {},
       [](TDLPruchodModel& p) {
         // 2360 would have 60 minutes and the empty text holds no time. Both leave 8:00 standing,
         // so OK has nothing to send and returns false.
         p.CasExit("2360");
         p.CasExit("");
       },
       "8:00|0|0|Ignorovat|rw",
       true,
       false,
       "",
       "8:00/0/1 16:00/1/1"},
      {"a reader passage's time corrected keeps the passage",
       1,
       kPrichod1,
       {},
       [](TDLPruchodModel& p) { p.CasExit("810"); },
       "8:10|0|0|Ignorovat|rw",
       true,
       true,
       "",
       "8:10/0/1* 16:00/1/1"},
      {"ignoring a reader passage, then Cancel: it stays ignored",
       1,
       kPrichod1,
       {true},
       [](TDLPruchodModel& p) { p.btnCasClick(); },
       "||-1||rw",
       false,
       false,
       "Ignorovat průchod ze snímače|",
       "8:00/0/1i 16:00/1/1"},
      {"ignoring answered No does nothing",
       1,
       kPrichod1,
       {false},
       [](TDLPruchodModel& p) { p.btnCasClick(); },
       "8:00|0|0|Ignorovat|rw",
       false,
       false,
       "Ignorovat průchod ze snímače|",
       "8:00/0/1 16:00/1/1"},
      {"an ignored side sends nothing on OK but reports a change",
       1,
       kPrichod1,
       {true},
       [](TDLPruchodModel& p) { p.btnCasClick(); },
       "||-1||rw",
       true,
       true,
       "Ignorovat průchod ze snímače|",
       "8:00/0/1i 16:00/1/1"},
      {"deleting a user passage",
       3,
       kUzivatel3,
       {true},
       [](TDLPruchodModel& p) { p.btnCasClick(); },
       "||-1||rw",
       true,
       true,
       "Smazat uživatelský průchod|",
       "18:00/1/2"},
      {"a user passage's time moves its key",
       3,
       kUzivatel3,
       {},
       [](TDLPruchodModel& p) { p.CasExit("1230"); },
       "12:30|12|2|Smazat|rw",
       true,
       true,
       "",
       "12:30/12/3* 18:00/1/2"},
      {"a system passage cannot be edited",
       3,
       kSystem3,
       {},
       [](TDLPruchodModel& p) {
         // Neither the typing nor the click has an effect on a system passage, and the click does
         // not even ask, hence the empty script and log.
         p.CasExit("1900");
         p.btnCasClick();
       },
       "18:00|1|1||ro",
       true,
       false,
       "",
       "12:00/12/3* 18:00/1/2"},
      {"a code not in the list is refused and put back",
       1,
       kPrichod1,
       {},
       [](TDLPruchodModel& p) { p.KodExit("7"); },
       "8:00|0|0|Ignorovat|rw",
       true,
       false,
       "!Chybný kód průchodu|",
       "8:00/0/1 16:00/1/1"},
      {"a listed code is taken",
       1,
       kPrichod1,
       {},
       [](TDLPruchodModel& p) { p.KodExit("12"); },
       "8:00|12|2|Ignorovat|rw",
       true,
       true,
       "",
       "8:00/12/1 16:00/1/1"},
      {"a kind chosen sets the code",
       1,
       kOdchod1,
       {},
       [](TDLPruchodModel& p) { p.DruhZmena(3); },
       "16:00|5|3|Ignorovat|rw",
       true,
       true,
       "",
       "8:00/0/1 16:00/5/1"},
      {"a new passage on a user passage's minute is refused with its reason",
       3,
       0,
       {},
       [](TDLPruchodModel& p) { p.CasExit("1200"); },
       "12:00||-1||rw",
       true,
       true,
       "",
       "12:00/12/3* 18:00/1/2"},
  };
  // In the last case above OK returns true although the day is unchanged. The reason is left in
  // Chyba, which the next test reads.
  Projit<TDLPruchodModel>(cases, [](TDLPruchodModel& p, DialogyMesic& m, const Case& c) {
    return p.Upravit(m.dl.get(), c.den, 2, kPrace, kPreruseni, &m.druhy, c.klic);
  });
}

TEST(DLDialogy, PassageDialogOpeningCaptionsColoursAndErrors) {
  DialogyMesic m;
  TDLPruchodModel p;
  p.Host = m.host;
  // Nothing to show without an engine, a kind list or a day of the month.
  EXPECT_FALSE(p.Upravit(nullptr, 1, 1, kPrace, kPreruseni, &m.druhy, 0));
  EXPECT_FALSE(p.Upravit(m.dl.get(), 1, 1, kPrace, kPreruseni, nullptr, 0));
  EXPECT_FALSE(p.Upravit(m.dl.get(), 0, 1, kPrace, kPreruseni, &m.druhy, 0));
  EXPECT_FALSE(p.Upravit(m.dl.get(), 32, 1, kPrace, kPreruseni, &m.druhy, 0));

  ASSERT_TRUE(p.Upravit(m.dl.get(), 4, 3, kPrace, kPreruseni, &m.druhy, 0));
  EXPECT_EQ(AnsiToUtf8(p.Caption), "Nový průchod - 4.3.2010");
  EXPECT_EQ(p.Fokus, 1);  // a new passage starts at its time
  EXPECT_FALSE(p.TlacitkoCas.Viditelne);
  EXPECT_EQ(p.VzhledCas.Pozadi, kPreruseni);  // no code yet

  ASSERT_TRUE(p.Upravit(m.dl.get(), 1, 3, kPrace, kPreruseni, &m.druhy, kPrichod1));
  EXPECT_EQ(AnsiToUtf8(p.Caption), "Opravit průchod - 1.3.2010");
  // An existing passage takes the focus the caller asked for; the new passage above was also given
  // 3 but started at 1.
  EXPECT_EQ(p.Fokus, 3);
  EXPECT_EQ(AnsiToUtf8(p.TlacitkoCas.Hint), "Ignorovat průchod ze snímače");
  EXPECT_EQ(p.VzhledCas.Pozadi, kPrace);
  EXPECT_EQ(p.VzhledCas.Pismo, dlBarvaCerna);
  p.KodExit("5");
  EXPECT_EQ(p.VzhledCas.Pozadi, dlBarvaBila);  // codes 1..9
  EXPECT_EQ(p.VzhledKod.Pismo, dlBarvaModra);
  EXPECT_TRUE(p.VzhledKod.Tucne);
  EXPECT_TRUE(p.VzhledDruh.Tucne);
  EXPECT_FALSE(p.VzhledCas.Tucne);
  // This OK really writes code 5 to the arrival of day 1. The steps below use other passages, so
  // they are not disturbed by it.
  EXPECT_TRUE(p.OK());

  // The warning's text, and the code put back.
  p.Upravit(m.dl.get(), 1, 2, kPrace, kPreruseni, &m.druhy, kOdchod1);
  p.KodExit("abc");
  EXPECT_EQ(m.posledniObsah,
            "Zadaný kód průchodu \"abc\" nemá povolenou hodnotu.\r\n\r\nZadejte prosím platný "
            "kód průchodu nebo vyberte \"Druh průchodu\"");
  EXPECT_EQ(p.KodText, "1");

  // A system passage is red; its button has no caption and does nothing.
  p.Upravit(m.dl.get(), 3, 1, kPrace, kPreruseni, &m.druhy, kSystem3);
  EXPECT_EQ(p.VzhledCas.Pismo, dlBarvaCervena);
  EXPECT_TRUE(p.TlacitkoCas.Viditelne);
  EXPECT_EQ(AnsiToUtf8(p.TlacitkoCas.Hint), "Systémový průchod nelze editovat");
  EXPECT_EQ(p.TlacitkoCas.Akce, TDLAkceStrany::Zadna);

  // A refused new passage says why.
  p.Upravit(m.dl.get(), 3, 1, kPrace, kPreruseni, &m.druhy, 0);
  // The month already has a user passage at 12:00 on day 3. A new passage gets author 3 as well,
  // so its key would be the same.
  p.CasExit("12:00");
  EXPECT_TRUE(p.OK());
  EXPECT_EQ(AnsiToUtf8(p.Chyba), "Duplicitní identifikace průchodu");

  // The time edits take digits only.
  for (char c : std::string("0123456789")) EXPECT_TRUE(DLZnakCasu(c));
  // The colon is refused as a keystroke although CasExit accepted "12:00" above: this test is
  // about single characters, not about the whole text.
  for (char c : std::string(":-a ,.")) EXPECT_FALSE(DLZnakCasu(c));
}

TEST(DLDialogy, DroppingTheUsersChangesShowsTheReadersPassageAgain) {
  DialogyMesic m;
  int32_t klic = kPrichod1;
  // The first of the three flags is set, so only the time is corrected; the zeros passed for the
  // other values are not taken over.
  ASSERT_TRUE(m.dl->Pruchod_Opravit(klic, KodCasu(8, 20), 0, 0, true, false, false));
  TDLPruchodModel p;
  p.Host = m.host;
  m.odpovedi = {true};
  // The passage still opens under kPrichod1 after its time became 8:20: a reader passage's key
  // does not follow a corrected time.
  p.Upravit(m.dl.get(), 1, 1, kPrace, kPreruseni, &m.druhy, kPrichod1);
  EXPECT_EQ(p.CasText, "8:20");
  EXPECT_EQ(AnsiToUtf8(p.TlacitkoCas.Hint), "Smazat uživatelské změny");
  EXPECT_EQ(p.TlacitkoCas.Caption, "Smazat");
  // The restore happens on the click, before OK. The dialog returns to 8:00 and its button from
  // "Smazat" to "Ignorovat".
  p.btnCasClick();
  EXPECT_EQ(m.otazky, "Smazat uživatelské změny|");
  EXPECT_EQ(m.posledniObsah, "Chcete zrušit ruční změny u průchodu \"8:20\" ?");
  EXPECT_EQ(m.Den(1), "8:00/0/1 16:00/1/1");
  EXPECT_EQ(Stav(p), "8:00|0|0|Ignorovat|rw");
  // Nothing is left for OK to send back.
  EXPECT_FALSE(p.OK());
  EXPECT_EQ(m.Den(1), "8:00/0/1 16:00/1/1");
}

// od and konec are keys, 0 for a side that does not exist, and uvazek is the workload in minutes.
// A side added without a kind shows index -1 but is written with code 0 as a start and code 1 as
// an end.
TEST(DLDialogy, IntervalDialogCases) {
  struct Case {
    const char* name;
    int32_t den;
    int32_t od, konec;
    int32_t uvazek;
    std::deque<bool> odpovedi;
    std::function<void(TDLUsekModel&)> akce;
    const char* stav;
    bool ok;
    bool vysledek;
    const char* otazky;
    const char* pruchody;
  } const cases[] = {
      {"start 7:00 and the full day's button; the new end is a departure",
       4,
       0,
       0,
       450,
       {},
       [](TDLUsekModel& u) {
         u.OdExit("700");
         // 7:00 is 420 minutes; 420 + 450 = 870, which is 14:30.
         u.btnDelkaFPDClick();
       },
       "7:00|14:30|7:30|-1|-1||",
       true,
       true,
       "",
       "7:00/0/3* 14:30/1/3*"},
      {"the half day's button rounds toward zero",
       4,
       0,
       0,
       451,
       {},
       [](TDLUsekModel& u) {
         u.OdExit("7:00");
         // 451 / 2 gives 225 whole minutes, or 3:45, which puts the end at 10:45.
         u.btnDelkaFPDPolovinaClick();
       },
       "7:00|10:45|3:45|-1|-1||",
       true,
       true,
       "",
       "7:00/0/3* 10:45/1/3*"},
      {"with only an end the button sets the start before it",
       4,
       0,
       0,
       450,
       {},
       [](TDLUsekModel& u) {
         u.DoExit("1600");
         // Counted back from the only time known: 960 - 450 = 510 minutes, which is 8:30.
         u.btnDelkaFPDClick();
       },
       "8:30|16:00|7:30|-1|-1||",
       true,
       true,
       "",
       "8:30/0/3* 16:00/1/3*"},
      {"with no time the button starts at the proposed start",
       4,
       0,
       0,
       450,
       {},
       [](TDLUsekModel& u) { u.btnDelkaFPDClick(); },
       "6:00|13:30|7:30|-1|-1||",
       true,
       true,
       "",
       "6:00/0/3* 13:30/1/3*"},
      {"start 16:00 then end 8:00: No leaves the end empty",
       4,
       0,
       0,
       450,
       {false},
       [](TDLUsekModel& u) {
         u.OdExit("1600");
         // The end lies before the start, so the question comes as soon as the end is left. No
         // drops the end, and OK then creates the start alone.
         u.DoExit("800");
       },
       "16:00|||-1|-1||",
       true,
       true,
       "Chyba v parametrech úseku|",
       "16:00/0/3*"},
      {"start 16:00 then end 8:00: Yes swaps them",
       4,
       0,
       0,
       450,
       {true},
       [](TDLUsekModel& u) {
         u.OdExit("1600");
         // Yes exchanges the times before anything is written, so the arrival lands at 8:00 and
         // the departure at 16:00.
         u.DoExit("800");
       },
       "8:00|16:00|8:00|-1|-1||",
       true,
       true,
       "Chyba v parametrech úseku|",
       "8:00/0/3* 16:00/1/3*"},
      {"a length typed moves the end",
       1,
       kPrichod1,
       kOdchod1,
       450,
       {},
       [](TDLUsekModel& u) { u.DelkaExit("600"); },
       "8:00|14:00|6:00|0|1|Ignorovat|Ignorovat",
       true,
       true,
       "",
       "8:00/0/1 14:00/1/1*"},
      {"a length beyond midnight is not taken",
       1,
       kPrichod1,
       kOdchod1,
       450,
       {},
       [](TDLUsekModel& u) { u.DelkaExit("2000"); },
       "8:00|16:00|8:00|0|1|Ignorovat|Ignorovat",
       true,
       false,
       "",
       "8:00/0/1 16:00/1/1"},
      {"ignoring the reader's start in the interval dialog",
       1,
       kPrichod1,
       kOdchod1,
       450,
       {true},
       [](TDLUsekModel& u) { u.btnOdClick(); },
       "|16:00||-1|1||Ignorovat",
       false,
       false,
       "Ignorování průchodu ze snímače|",
       "8:00/0/1i 16:00/1/1"},
      {"only a start: the end is added with its kind",
       2,
       kPrichod2,
       0,
       450,
       {},
       [](TDLUsekModel& u) {
         // konec is 0, so OK adds this end as a user passage, with code 12 from list index 2.
         u.DoExit("1230");
         u.DruhDalsiZmena(2);
       },
       "8:00|12:30|4:30|0|2|Ignorovat|",
       true,
       true,
       "",
       "8:00/0/1 12:30/12/3*"},
      {"kinds of both sides corrected",
       1,
       kPrichod1,
       kOdchod1,
       450,
       {},
       [](TDLUsekModel& u) {
         // Only codes change here, so the passages get no star in the day's list: it marks a time
         // set by the user.
         u.DruhZmena(2);
         u.DruhDalsiZmena(3);
       },
       "8:00|16:00|8:00|2|3|Ignorovat|Ignorovat",
       true,
       true,
       "",
       "8:00/12/1 16:00/5/1"},
  };
  Projit<TDLUsekModel>(cases, [](TDLUsekModel& u, DialogyMesic& m, const Case& c) {
    // 6:00 is the proposed start. It shows in the case without any time, where 6:00 plus 7:30
    // gives 13:30.
    return u.Upravit(m.dl.get(), c.den, 3, kPrace, kPreruseni, &m.druhy, c.od, c.konec,
                     KodCasu(6, 0), c.uvazek);
  });
}

TEST(DLDialogy, IntervalDialogOpening) {
  DialogyMesic m;
  TDLUsekModel u;
  u.Host = m.host;
  // Focus 5 is requested in the three openings of this test, but only the last one, with both
  // sides present, gets it.
  ASSERT_TRUE(u.Upravit(m.dl.get(), 4, 5, kPrace, kPreruseni, &m.druhy, 0, 0, 0, 0));
  EXPECT_EQ(AnsiToUtf8(u.Caption), "Nový časový úsek - 4.3.2010");
  EXPECT_EQ(u.Fokus, 1);
  EXPECT_FALSE(u.DelkaTlacitka);  // no workload, no length buttons
  EXPECT_FALSE(u.TlacitkoOd.Viditelne);
  // Only the start exists: the end is focused.
  ASSERT_TRUE(u.Upravit(m.dl.get(), 2, 5, kPrace, kPreruseni, &m.druhy, kPrichod2, 0, 0, 450));
  EXPECT_EQ(AnsiToUtf8(u.Caption), "Opravit časový úsek - 2.3.2010");
  EXPECT_EQ(u.Fokus, 2);
  EXPECT_TRUE(u.DelkaTlacitka);
  // Both exist: the caller's choice.
  ASSERT_TRUE(
      u.Upravit(m.dl.get(), 1, 5, kPrace, kPreruseni, &m.druhy, kPrichod1, kOdchod1, 0, 450));
  EXPECT_EQ(u.Fokus, 5);
  // The edits' background follows the start's code; the length's font the end's time author.
  EXPECT_EQ(u.VzhledDo.Pozadi, kPrace);
  EXPECT_EQ(u.VzhledDelka.Pozadi, kPrace);
  // Moving the end makes the user its time author. The length takes on that colour while the start
  // keeps the reader's black.
  u.DoExit("1500");
  EXPECT_EQ(u.VzhledDelka.Pismo, dlBarvaModra);
  EXPECT_EQ(u.VzhledOd.Pismo, dlBarvaCerna);
  u.DruhZmena(2);
  EXPECT_EQ(u.VzhledDo.Pozadi, kPreruseni);
  // The swap question's text.
  m.odpovedi = {false};
  // 15:30 is later than the end set to 15:00 above. No clears the end even though the start was
  // the side typed, and the cleared end keeps the user as its time author.
  u.OdExit("1530");
  EXPECT_EQ(m.posledniObsah,
            "Začátek úseku \"15:30\" nemůže být větší než konec úseku \"15:00\".\r\n\r\nChcete "
            "prohodit začátek a konec ?");
  EXPECT_EQ(u.DoText, "");
  EXPECT_EQ(u.Do.AutorCas, 3);
}

}  // namespace

// The program's main window over a freshly built program folder, with its
// reader scheduler's thread, told to end as the system and a later start
// tell it: while a new person's record is typed in the detail form (its own
// modal loop, nobody at the window), while the month list holds unsaved
// changes, with both, with the detail's refusal box open, while the month
// list's own question about its changes is open (the close waits for it, as
// for its own), over a month list that cannot be saved, and once with a
// person answering Yes. Each time the window closes within 5 s of the
// first request (on a machine so busy that a close with nothing unsaved takes over 2 s, within that
// time and 3 s), each piece of unsaved work is asked about at most once (a question the deadline
// closed is not asked again, nor is the work after it), what is not saved is discarded with a line
// in the application log naming it, and what the answer keeps is stored. The first question is kept
// as a picture, with the whole screen before the request, at the question
// and after the close. Run under a virtual X display by ctest; exits
// non-zero on any failure.

#include "AnsiText.h"
#include "UDLOkno.h"
#include "UDLSeznam.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "UDetailForms.h"
#include "UOsobaSeznam.h"
#include "USeznamModel.h"
#include "UTDochList.h"
#include "UUkonceni.h"
#include "rvAppInfo.h"
#include "rvApplication.h"
#include "rvMainWindowTestSupport.h"
#include "rvTaskDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The question boxes as they show: their instructions, in order, each
// answered as the case says after a moment ("" leaves it to nobody), and
// the first kept as a picture.
class TDialogWatch : public QObject {
 public:
  TDialogWatch(TScreenshots& shots, QString answer, QString picture)
      : shots_(shots), answer_(std::move(answer)), picture_(std::move(picture)) {
    qApp->installEventFilter(this);
  }
  ~TDialogWatch() override { qApp->removeEventFilter(this); }
  std::vector<std::string> Shown;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<TTaskDialog*>(watched);
    if (box == nullptr || event->type() != QEvent::Show) return false;
    Shown.push_back(box->Instruction().toStdString());
    const QPointer<TTaskDialog> shown(box);
    const bool first = Shown.size() == 1;
    QTimer::singleShot(300, this, [this, shown, first] {
      if (shown == nullptr || !shown->isVisible()) return;
      if (first && !picture_.isEmpty()) {
        shots_.Shoot(*shown, picture_);
        shots_.ShootScreen(picture_ + "_obrazovka");
      }
      if (answer_.isEmpty() || shown == nullptr) return;
      for (QPushButton* button : shown->findChildren<QPushButton*>())
        if (button->text().remove('&') == answer_) return button->click();
    });
    return false;
  }

 private:
  TScreenshots& shots_;
  QString answer_, picture_;
};

std::string U(const std::string& ansi) { return AnsiToUtf8(ansi); }

struct TCase {
  const char* name;
  bool detail = false;                 // a new person typed in the detail form
  bool refusal = false;                // Esc pressed there first: its refusal box open
  bool month = false;                  // the month list's changes unsaved
  bool question = false;               // the month list's own question open at the request
  bool failing = false;                // the month list cannot be saved (its month closed)
  std::vector<TKdoUkoncuje> requests;  // 200 ms apart
  const char* answer = "";             // the button each question gets; "" nobody
  std::vector<std::string> shown;      // the instructions of the boxes, in order
  bool stored = false;                 // the person typed is stored
  std::vector<std::string> logged;     // ends of the close's log lines, in order
  const char* picture = "";            // the first box kept as this picture; "" none
  int64_t waitsMs = 0;                 // the close waits at least this long for the question
};

// The log lines of the close, from their first word on.
std::vector<std::string> Tail(const std::vector<std::string>& lines) {
  std::vector<std::string> tail;
  for (const std::string& line : lines) {
    const size_t at = line.find("Ukončení aplikace: ");
    if (at != std::string::npos && line.find(" - ", at) != std::string::npos)
      tail.push_back(line.substr(line.find(" - ", at)));
  }
  return tail;
}

// The case run; answers how long the close took from the first request (-1
// when it did not run). limitMs: what it may take.
int64_t Run(TScreenshots& shots, const TCase& c, int64_t limitMs) {
  const std::string what = std::string(c.name) + ": ";
  TProgramFolder program;
  program.WriteFile("Ini/PelmarViva.ini", "[Params]\r\nAppColors=5\r\n");
  if (!shots.Check(program.OpenDatabases(), what + "no databases") ||
      !program.Sql("INSERT INTO OSOBA (OS_CISLO, JMENO, PRIJMENI) VALUES (1, 'Jan', 'Dvořák')"))
    return -1;
  std::vector<std::string> log;
  QElapsedTimer clock;
  qint64 took = -1;
  {
    TFPelmarViva window;
    ShowMainWindow(window);
    shots.Settle();
    if (c.month) {
      window.ZalozkaPelmar(4);
      shots.Settle();
      auto* dl = window.findChild<TFDLSeznam*>();
      const bool shown = dl != nullptr && dl->Okno().DL() != nullptr && dl->Okno().Nav().Osoba != 0;
      // What a correction leaves behind until it is saved. The page stays
      // on its tab: leaving the tab asks its own question.
      if (shots.Check(shown, what + "the month list shows no person")) {
        dl->Okno().DL()->NastavitZmeneno(true);
        // Closed meanwhile: the list cannot be stored, and says no more than that.
        dl->Okno().DL()->Uzavreno = c.failing;
        if (c.failing) dl->Okno().DL()->LastErrorText.clear();
      }
    }
    SetAppLogObserver([&log](const std::string& line) { log.push_back(U(line)); });
    TDialogWatch watch(shots, QString::fromUtf8(c.answer), QString::fromUtf8(c.picture));
    const auto requests = [&window, &clock, &c] {
      clock.start();
      for (size_t i = 0; i < c.requests.size(); ++i) {
        const TKdoUkoncuje kdo = c.requests[i];
        QTimer::singleShot(static_cast<int>(200 * i), &window,
                           [&window, kdo] { window.ForcedClose(kdo); });
      }
    };
    // The screen as the request finds it.
    const auto before = [&shots, &c] {
      if (*c.picture != '\0') shots.ShootScreen(QString::fromUtf8(c.picture) + "_pred");
    };
    QTimer::singleShot(0, &window, [&] {
      if (c.question) {
        // The request comes while the question's loop runs.
        before();
        requests();
        if (auto* dl = window.findChild<TFDLSeznam*>()) dl->DotazUlozitZmeny();
        return;
      }
      if (!c.detail) {
        before();
        return requests();
      }
      QTimer::singleShot(500, &window, [&] {
        TFOsobaDetail* detail = Get_FOsobaDetail();
        auto* surname = detail->findChild<QLineEdit*>("edtPrijmeni");
        if (!shots.Check(detail->isVisible() && surname != nullptr, what + "no detail to type in"))
          return requests();
        surname->setFocus();
        // Typed as keys of their text (QTest knows no key for "á").
        for (const QChar znak : QString::fromUtf8("Novák")) {
          QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(znak));
          QCoreApplication::sendEvent(surname, &press);
        }
        before();
        requests();
        // The refusal's box runs its loop inside this call.
        if (c.refusal) QTest::keyClick(detail, Qt::Key_Escape);
      });
      Get_FOsobaSeznam()->Model().ZaznamNovy();
    });
    // A close that goes round never gets here: its loops are ended.
    QTimer::singleShot(30000, &window, [] { QCoreApplication::exit(1); });
    const bool ended = QApplication::exec() == 0;
    took = clock.isValid() ? clock.elapsed() : -1;
    // And as the close leaves it.
    if (*c.picture != '\0') shots.ShootScreen(QString::fromUtf8(c.picture) + "_po");
    std::printf("%s%lld ms\n", what.c_str(), static_cast<long long>(took));
    std::fflush(stdout);
    shots.Check(ended && !window.isVisible(), what + "the window did not close");
    shots.Check(took >= c.waitsMs && took < limitMs,
                what + "the close took " + std::to_string(took) + " ms, not from " +
                    std::to_string(c.waitsMs) + " and under " + std::to_string(limitMs));
    std::string shown;
    for (const std::string& s : watch.Shown) shown += s + "|";
    std::string expected;
    for (const std::string& s : c.shown) expected += s + "|";
    shots.Check(shown == expected, what + "the boxes shown: " + shown + " not " + expected);
    window.DokoncitUkonceni();
  }
  SetAppLogObserver(nullptr);
  std::string logged, expectedLog;
  for (const std::string& s : Tail(log)) logged += s + "|";
  for (const std::string& s : c.logged) expectedLog += s + "|";
  shots.Check(logged == expectedLog, what + "the log: " + logged + " not " + expectedLog);
  // The databases the close disconnected, connected again to look.
  std::string message;
  program.Data().PripojitDB_Torvane(message);
  if (shots.Check(program.Data().TorvaneConnected(), what + "no database after: " + message)) {
    const int32_t novak =
        program.Data().Torvane_GetRecordCount("OSOBA", Utf8ToAnsi("PRIJMENI = 'Novák'"));
    shots.Check(novak == (c.stored ? 1 : 0),
                what + "the typed person is stored " + std::to_string(novak) + " times");
  }
  FreeApplicationForms();
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  TScreenshots shots(argc, argv);
  InitAppParams();
  shots.SettleMs = 300;
  using K = TKdoUkoncuje;
  const std::string question = "Ukončení aplikace", month = "Změna docházkového listu";
  const std::string unanswered = " - neuložené změny zahozeny (bez odpovědi)";
  const std::string unasked = " - neuložené změny zahozeny (lhůta pro odpověď uplynula, neptáno)";
  const TCase cases[] = {
      {.name = "a signal with nothing unsaved", .requests = {K::System}},
      {.name = "a signal while a record is typed",
       .detail = true,
       .requests = {K::System},
       .shown = {question},
       .logged = {unanswered},
       .picture = "konec_dotaz"},
      {.name = "a signal over unsaved month changes",
       .month = true,
       .requests = {K::System},
       .shown = {month},
       .logged = {unanswered},
       .picture = "konec_dl_dotaz"},
      {.name = "a signal over both: the record is asked about and the deadline ends the rest",
       .detail = true,
       .month = true,
       .requests = {K::System, K::System},
       .shown = {question},
       .logged = {unanswered, unasked}},
      {.name = "a signal over the detail's refusal box",
       .detail = true,
       .refusal = true,
       .requests = {K::System},
       .shown = {"Informace", question},
       .logged = {unanswered}},
      {.name = "a signal while the month list's own question is open: it waits, then is closed",
       .month = true,
       .question = true,
       .requests = {K::System},
       .shown = {month},
       .logged = {unanswered},
       .picture = "konec_dl_otazka",
       .waitsMs = 1900},
      {.name = "a quit while the month list's own question is open, answered No",
       .month = true,
       .question = true,
       .requests = {K::Instance},
       .answer = "Ne",
       .shown = {month},
       .logged = {" - neuložené změny zahozeny (odpověď Ne)"}},
      {.name = "a signal over month changes answered Yes that cannot be saved: said and logged",
       .month = true,
       .failing = true,
       .requests = {K::System},
       .answer = "Ano",
       .shown = {month, "Změny docházkového listu nelze uložit"},
       .logged = {" - změny se ukládají",
                  " - změny nelze uložit, zahozeny: Docházkový list nelze uložit"}},
      {.name = "a quit, then signals, over both, answered Yes",
       .detail = true,
       .month = true,
       .requests = {K::Instance, K::System, K::System},
       .answer = "Ano",
       .shown = {question, month},
       .stored = true,
       .logged = {" - změny se ukládají", " - změny se ukládají"}},
  };
  // Each within 5 s; on a machine so busy that the close with nothing
  // unsaved takes over 2 s, within that time and 3 s.
  int64_t limit = 5000;
  for (const TCase& c : cases) {
    const int64_t took = Run(shots, c, limit);
    if (&c == &cases[0]) limit = std::max<int64_t>(limit, took + 3000);
  }
  return shots.Finish();
}

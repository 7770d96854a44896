/*
 * Polls for a script file named by an environment variable and plays it against the window with
 * synthetic key events, clicks and triggered actions. SpustitTestSkript starts a timer on the
 * window and hands the lines of a found file to Provest. Provest reads every line first, switching
 * tabs and queueing dialog answers as it goes, and only then runs the collected steps. The queue
 * has to be filled by then, because a step that opens a modal dialog does not return until that
 * dialog closes. A step that finds no target does nothing.
 */
#include "UTestSkript.h"

#include "rvModal.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

// A key pressed and released in the widget: a key code, or a character's text.
void Klavesa(QWidget* cil, int kod, const QString& text) {
  if (cil == nullptr) return;
  // The press may delete the widget, as when a key closes its dialog; the guarded pointer then
  // turns null and the release is not sent.
  const QPointer<QWidget> hlidany(cil);
  QKeyEvent stisk(QEvent::KeyPress, kod, Qt::NoModifier, text);
  QCoreApplication::sendEvent(cil, &stisk);
  if (hlidany == nullptr) return;
  QKeyEvent uvolneni(QEvent::KeyRelease, kod, Qt::NoModifier, text);
  QCoreApplication::sendEvent(cil, &uvolneni);
}

// Sends one key pair per character with key code 0, so the receiver has only the event's text to
// go by.
void Psat(QWidget* cil, const QString& text) {
  for (const QChar znak : text) Klavesa(cil, 0, QString(znak));
}

// One step on an open dialog.
void Krok(QDialog& dialog, const QString& krok) {
  if (krok == "prijmout") {
    dialog.accept();
  } else if (krok == "zrusit") {
    dialog.reject();
  } else if (krok.startsWith("psat ")) {
    Psat(dialog.focusWidget() ? dialog.focusWidget() : &dialog, krok.mid(5));
  } else if (krok == "cekat") {
    std::fprintf(stderr, "RV_TEST_SKRIPT: ceka \"%s\"\n",
                 dialog.windowTitle().toUtf8().constData());
    // The script's handler is taken off for the length of this loop, so that dialogs opened from
    // here are not answered from the queue, and is put back once the dialog closes.
    const TModalHandler skript = SetModalHandler(nullptr);
    // Shown again: a window already shown does not become modal.
    dialog.hide();
    dialog.exec();
    SetModalHandler(skript);
  } else if (krok.startsWith("klik ")) {
    const QString text = krok.mid(5);
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
      if (button->isVisible() && button->isEnabled() && button->text().remove('&') == text) {
        button->click();
        // Leaves at the first match: the click may close the dialog, and the remaining pointers in
        // the list are not touched after it.
        return;
      }
    }
  }
}

// The first enabled match is kept as a fallback and replaced by the first one whose parent is a
// visible widget, which also ends the search. With matches on a hidden form and then on a shown
// one, the second is triggered.
void Akce(QWidget* okno, const QString& text) {
  QAction* nalezena = nullptr;
  for (QAction* a : okno->findChildren<QAction*>()) {
    if (!a->isEnabled() || a->text().remove('&') != text) continue;
    const QWidget* formular = qobject_cast<QWidget*>(a->parent());
    if (nalezena == nullptr || (formular != nullptr && formular->isVisible())) nalezena = a;
    if (formular != nullptr && formular->isVisible()) break;
  }
  if (nalezena != nullptr) nalezena->trigger();
}

// The largest list shown in the window, focused on the cell.
void Mrizka(QWidget* okno, int sloupec, int radek) {
  QAbstractItemView* nejvetsi = nullptr;
  const auto plocha = [](const QWidget* w) { return w->width() * w->height(); };
  for (QAbstractItemView* v : okno->findChildren<QAbstractItemView*>())
    if (v->isVisible() && v->model() != nullptr &&
        (nejvetsi == nullptr || plocha(v) > plocha(nejvetsi)))
      nejvetsi = v;
  if (nejvetsi == nullptr) return;
  nejvetsi->setFocus();
  // The script gives the column first, the model takes the row first: "mrizka 2 5" selects
  // index(5, 2). Both count from 0.
  nejvetsi->setCurrentIndex(nejvetsi->model()->index(radek, sloupec));
}

// The n-th button shown and enabled whose text or tip is this, clicked.
void Tlacitko(QWidget* okno, int n, const QString& text) {
  // The countdown stands last in the condition, so only shown, enabled and matching buttons lower
  // n. For n = 2 the first match leaves 1 and the second reaches 0 and is clicked.
  for (QAbstractButton* b : okno->findChildren<QAbstractButton*>())
    if (b->isVisible() && b->isEnabled() &&
        (b->text().remove('&') == text || b->toolTip() == text) && --n == 0)
      return b->click();
}

void Stisk(const QString& nazev) {
  static const std::map<QString, int> klavesy = {
      {"Enter", Qt::Key_Return}, {"Escape", Qt::Key_Escape}, {"Tab", Qt::Key_Tab},
      {"Left", Qt::Key_Left},    {"Right", Qt::Key_Right},   {"Up", Qt::Key_Up},
      {"Down", Qt::Key_Down}};
  const auto k = klavesy.find(nazev);
  // The focus is looked up when the step runs, so it follows whatever earlier steps focused. An
  // unknown key name is ignored.
  if (k != klavesy.end()) Klavesa(QApplication::focusWidget(), k->second, QString());
}

// A tab line takes effect while the lines are read, so it comes before all collected steps even
// when it is written after them.
void Provest(QWidget* okno, const QStringList& radky) {
  TScriptedDialogs dialogy;
  std::vector<std::function<void()>> kroky;
  for (const QString& radek : radky) {
    const QString r = radek.trimmed();
    if (r.startsWith("zalozka ")) {
      if (auto* pager = okno->findChild<QTabWidget*>("pagerPelmar"))
        pager->setCurrentIndex(r.mid(8).trimmed().toInt() - 1);
    } else if (r.startsWith("dialog ")) {
      const QStringList naDialogu = r.mid(7).split('|');
      // The steps are captured by value because the answer runs after this loop iteration has
      // ended.
      dialogy.Push([naDialogu](QDialog& dialog) {
        for (const QString& k : naDialogu) Krok(dialog, k.trimmed());
      });
    } else if (r.startsWith("akce ")) {
      kroky.push_back([okno, text = r.mid(5).trimmed()] { Akce(okno, text); });
    } else if (r.startsWith("mrizka ")) {
      const QStringList bunka = r.mid(7).split(' ', Qt::SkipEmptyParts);
      if (bunka.size() == 2)
        kroky.push_back([okno, bunka] { Mrizka(okno, bunka[0].toInt(), bunka[1].toInt()); });
    } else if (r.startsWith("klavesa ")) {
      kroky.push_back([nazev = r.mid(8).trimmed()] { Stisk(nazev); });
    } else if (r.startsWith("psat ")) {
      // Not trimmed again, unlike the other arguments: extra spaces after the keyword are typed,
      // while those at the line's end are already gone.
      kroky.push_back([text = r.mid(5)] { Psat(QApplication::focusWidget(), text); });
    } else if (r.startsWith("tlacitko ")) {
      const QString zbytek = r.mid(9).trimmed();
      const int mezera = zbytek.indexOf(' ');
      kroky.push_back([okno, n = zbytek.left(mezera).toInt(), text = zbytek.mid(mezera + 1)] {
        Tlacitko(okno, n, text);
      });
    }
  }
  for (const std::function<void()>& krok : kroky) krok();
  QStringList tituly;
  for (const QString& t : dialogy.Titles()) tituly.push_back('"' + t + '"');
  std::fprintf(stderr, "RV_TEST_SKRIPT: hotovo %d %s\n", dialogy.Unexpected() + dialogy.Remaining(),
               tituly.join(' ').toUtf8().constData());
}

}  // namespace

void SpustitTestSkript(QWidget* okno) {
  const char* cesta = std::getenv("RV_TEST_SKRIPT");
  if (cesta == nullptr || *cesta == '\0' || okno == nullptr) return;
  const QString soubor = QString::fromLocal8Bit(cesta);
  auto* hlidac = new QTimer(okno);
  QObject::connect(hlidac, &QTimer::timeout, okno, [okno, soubor, hlidac] {
    QFile f(soubor);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QStringList radky = QString::fromUtf8(f.readAll()).split('\n');
    f.close();
    // Removed before it is carried out, so the next poll does not find the same script again.
    f.remove();
    // Modal loops inside the script keep delivering timer events; with the polling stopped, a new
    // file waits until this script has finished.
    hlidac->stop();
    // Modal loops run inside: not from the timer's own call.
    QTimer::singleShot(0, okno, [okno, radky, hlidac] {
      Provest(okno, radky);
      hlidac->start();
    });
  });
  hlidac->start(100);
}

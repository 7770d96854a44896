#include "UTestSkript.h"

#include "rvModal.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// One step on an open dialog.
void Krok(QDialog& dialog, const QString& krok) {
  if (krok == "prijmout") {
    dialog.accept();
  } else if (krok == "zrusit") {
    dialog.reject();
  } else if (krok.startsWith("psat ")) {
    QWidget* cil = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
    for (const QChar znak : krok.mid(5)) {
      QKeyEvent stisk(QEvent::KeyPress, 0, Qt::NoModifier, QString(znak));
      QCoreApplication::sendEvent(cil, &stisk);
      QKeyEvent uvolneni(QEvent::KeyRelease, 0, Qt::NoModifier, QString(znak));
      QCoreApplication::sendEvent(cil, &uvolneni);
    }
  } else if (krok == "cekat") {
    std::fprintf(stderr, "RV_TEST_SKRIPT: ceka \"%s\"\n",
                 dialog.windowTitle().toUtf8().constData());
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
        return;
      }
    }
  }
}

void Provest(QWidget* okno, const QStringList& radky) {
  TScriptedDialogs dialogy;
  QStringList akce;
  for (const QString& radek : radky) {
    const QString r = radek.trimmed();
    if (r.startsWith("zalozka ")) {
      if (auto* pager = okno->findChild<QTabWidget*>("pagerPelmar"))
        pager->setCurrentIndex(r.mid(8).trimmed().toInt() - 1);
    } else if (r.startsWith("dialog ")) {
      const QStringList kroky = r.mid(7).split('|');
      dialogy.Push([kroky](QDialog& dialog) {
        for (const QString& k : kroky) Krok(dialog, k.trimmed());
      });
    } else if (r.startsWith("akce ")) {
      akce.push_back(r.mid(5).trimmed());
    }
  }
  for (const QString& text : akce) {
    QAction* nalezena = nullptr;
    for (QAction* a : okno->findChildren<QAction*>()) {
      if (!a->isEnabled() || a->text().remove('&') != text) continue;
      const QWidget* formular = qobject_cast<QWidget*>(a->parent());
      if (nalezena == nullptr || (formular != nullptr && formular->isVisible())) nalezena = a;
      if (formular != nullptr && formular->isVisible()) break;
    }
    if (nalezena != nullptr) nalezena->trigger();
  }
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
    f.remove();
    hlidac->stop();
    // Modal loops run inside: not from the timer's own call.
    QTimer::singleShot(0, okno, [okno, radky, hlidac] {
      Provest(okno, radky);
      hlidac->start();
    });
  });
  hlidac->start(100);
}

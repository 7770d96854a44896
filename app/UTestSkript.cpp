#include "UTestSkript.h"

#include "rvModal.h"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QPushButton>
#include <QStringList>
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
    if (r.startsWith("dialog ")) {
      const QStringList kroky = r.mid(7).split('|');
      dialogy.Push([kroky](QDialog& dialog) {
        for (const QString& k : kroky) Krok(dialog, k.trimmed());
      });
    } else if (r.startsWith("akce ")) {
      akce.push_back(r.mid(5).trimmed());
    }
  }
  for (const QString& text : akce) {
    for (QAction* a : okno->findChildren<QAction*>()) {
      if (a->isEnabled() && a->text().remove('&') == text) {
        a->trigger();
        break;
      }
    }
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

/*
 * Offers a grid of buttons that each end the dialog with their own tag, then applies the choice to
 * the main window. VyberPoziceOkna returns the code derived from that tag, and PoziceVelikostOkna
 * takes such a code and either places the window or restores and resizes it. The two share no
 * state, so the caller carries the number between them.
 */
#include "UPoziceOkna.h"

#include "UNastaveniModel.h"
#include "rvModal.h"
#include "rvQtText.h"
#include "rvWinForms.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>

namespace {

// The 3 x 3 block shows where the window goes.
QString Symbol(int32_t tag) {
  static const char* const arrows[] = {"\u2199", "\u2193", "\u2198", "\u2190", "\u25cf",
                                       "\u2192", "\u2196", "\u2191", "\u2197"};
  // Tag 101 takes the first arrow (down-left), 105 the dot, 109 the last (up-right); a tag outside
  // the block gets the hollow square.
  if (tag >= 101 && tag <= 109) return QString::fromUtf8(arrows[tag - 101]);
  return QString::fromUtf8("\u25a1");
}

}  // namespace

TFPoziceOkna::TFPoziceOkna(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName("FPoziceOkna");
  setWindowTitle(AnsiToQString("Pozice a velikost"));
  auto* grid = new QGridLayout(this);
  grid->setSpacing(4);
  for (const TPoziceTlacitko& t : PoziceTlacitka()) {
    auto* button = new QPushButton(this);
    button->setObjectName(QString("btn%1").arg(t.Tag));
    // With no default button and no focus, Enter cannot pick a position by accident.
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    if (t.Titulek) {
      button->setText(AnsiToQString(t.Text));
    } else {
      button->setText(Symbol(t.Tag));
      button->setToolTip(AnsiToQString(t.Text));
      if (t.Sirka == 1) button->setFixedSize(44, 36);
    }
    const int32_t tag = t.Tag;
    connect(button, &QPushButton::clicked, this, [this, tag] { done(tag); });
    grid->addWidget(button, t.Radek, t.Sloupec, 1, t.Sirka);
  }
  setFixedSize(sizeHint());
  FitTitleWidth(this);
}

void TFPoziceOkna::keyPressEvent(QKeyEvent* event) {
  // QDialog's own Esc would end with 0; VyberPoziceVysledek turns any result below 100 into -1.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    done(-1);
    return;
  }
  QDialog::keyPressEvent(event);
}

int32_t VyberPoziceOkna(QWidget* mainWindow) {
  TFPoziceOkna chooser(mainWindow);
  // The chooser lives on the stack, so Qt must not delete it on close.
  chooser.setAttribute(Qt::WA_DeleteOnClose, false);
  if (mainWindow) {
    const QRect frame = mainWindow->frameGeometry();
    // The constructor fixed the size, so width and height are valid before the first show.
    chooser.move(frame.center() - QPoint(chooser.width() / 2, chooser.height() / 2));
  }
  return VyberPoziceVysledek(ExecModal(chooser));
}

void PoziceVelikostOkna(QWidget* mainWindow, int32_t n) {
  const TPoziceVolba volba = PoziceVelikostVolba(n);
  if (!mainWindow || volba.Druh == TPoziceVolba::Nic) return;
  // The chooser is gone from the screen before the window moves.
  QCoreApplication::processEvents();
  if (volba.Druh == TPoziceVolba::Umistit) {
    PlaceForm(mainWindow, volba.Kod);
    return;
  }
  // A maximised or minimised window must return to its normal state before it is given a size.
  mainWindow->showNormal();
  FitFormToWorkArea(mainWindow, volba.Vyska, volba.Sirka, volba.Kod, true);
}

/*
 * Puts a small text edit over a grid cell and exchanges its text with the shared edit model.
 * Opening loads DLUdaj_Edit; confirming writes the text back there and lets DLUdaj_OK decide
 * whether the panel may close, while cancelling calls DLUdaj_Storno. Both ways out end in Zavrit,
 * so the model's edit has to be opened before the panel is.
 */
#include "UDLUdajPanel.h"

#include "AnsiText.h"
#include "UDLEditace.h"
#include "UImages.h"
#include "rvQtText.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

TDLUdajPanel::TDLUdajPanel(TDLEditace& editace, QWidget* parent)
    : QFrame(parent), editace_(editace) {
  setObjectName("pnlDLUdaj");
  setFrameShape(QFrame::Box);
  setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  edtDLUdaj = new QLineEdit(this);
  edtDLUdaj->setObjectName("edtDLUdaj");
  edtDLUdaj->setMaxLength(8);
  edtDLUdaj->setFixedWidth(60);
  btnPotvrdit = new QToolButton(this);
  btnPotvrdit->setIcon(DrawIcon(9, 16));
  btnPotvrdit->setToolTip(AnsiToQString(Utf8ToAnsi("Potvrdit změnu")));
  btnStornovat = new QToolButton(this);
  btnStornovat->setIcon(DrawIcon(24, 16));
  btnStornovat->setToolTip(AnsiToQString(Utf8ToAnsi("Stornovat změnu")));
  layout->addWidget(edtDLUdaj);
  layout->addWidget(btnPotvrdit);
  layout->addWidget(btnStornovat);
  connect(edtDLUdaj, &QLineEdit::returnPressed, this, &TDLUdajPanel::Potvrdit);
  connect(btnPotvrdit, &QToolButton::clicked, this, &TDLUdajPanel::Potvrdit);
  connect(btnStornovat, &QToolButton::clicked, this, &TDLUdajPanel::Stornovat);
  // Leaving the panel cancels the edit.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // A null widget means that nothing in the application has the focus, as after a switch to
    // another program; the edit then stays open.
    if (isVisible() && now != nullptr && !isAncestorOf(now) && now != this) Stornovat();
  });
  hide();
}

void TDLUdajPanel::Otevrit(const QPoint& roh, int vyskaBunky, QWidget* grid) {
  grid_ = grid;
  edtDLUdaj->setText(AnsiToQString(editace_.DLUdaj_Edit));
  edtDLUdaj->setFixedHeight(std::max(20, vyskaBunky));
  adjustSize();
  move(roh);
  show();
  raise();
  edtDLUdaj->setFocus();
  edtDLUdaj->selectAll();
}

void TDLUdajPanel::Potvrdit() {
  // Once hidden, the edit is over, so a late signal must not reach the model again.
  if (!isVisible()) return;
  editace_.DLUdaj_Edit = QStringToAnsi(edtDLUdaj->text());
  if (!editace_.DLUdaj_OK()) {
    edtDLUdaj->setFocus();
    edtDLUdaj->selectAll();
    return;
  }
  Zavrit();
}

void TDLUdajPanel::Stornovat() {
  if (!isVisible()) return;
  editace_.DLUdaj_Storno();
  Zavrit();
}

void TDLUdajPanel::Zavrit() {
  hide();
  // Hidden first: the focus leaving a shown panel would cancel it.
  if (grid_ != nullptr) grid_->setFocus(Qt::OtherFocusReason);
  // Called last, so the handler finds the panel hidden and the focus handed back.
  if (OnZavreno) OnZavreno();
}

void TDLUdajPanel::keyPressEvent(QKeyEvent* event) {
  // The line edit does not handle Escape, so the key passes up to the panel.
  if (event->key() == Qt::Key_Escape) {
    Stornovat();
    return;
  }
  QFrame::keyPressEvent(event);
}

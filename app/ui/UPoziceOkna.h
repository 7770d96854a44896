#pragma once
// The window position chooser "Pozice a velikost": a small tool window of
// thirteen buttons laid out like the numeric pad, whose tags are the answers
// (see PoziceTlacitka). Esc answers -1; each use makes a fresh window.

#include <QDialog>

class TFPoziceOkna : public QDialog {
  Q_OBJECT
 public:
  explicit TFPoziceOkna(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// Shows the chooser modally, centred on the main window: the answer minus
// 100 from 100 on, else -1.
int32_t VyberPoziceOkna(QWidget* mainWindow);
// Applies an answer to the main window: 0..9 place it by the position code,
// 101..103 give it a size within the work area, centred; anything else
// leaves it as it is.
void PoziceVelikostOkna(QWidget* mainWindow, int32_t n);

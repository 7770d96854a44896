#pragma once
// The small edit panel laid over a cell of a month-list grid: the typed time
// and two buttons, confirm and cancel. Enter confirms, Esc or leaving the
// panel cancels; an invalid time keeps it open (the model showed why).

#include <QFrame>
#include <QPointer>

#include <functional>

class QLineEdit;
class QToolButton;
class TDLEditace;

class TDLUdajPanel : public QFrame {
  Q_OBJECT
 public:
  // The model is lent and must outlive the panel.
  TDLUdajPanel(TDLEditace& editace, QWidget* parent);

  QLineEdit* edtDLUdaj;
  QToolButton* btnPotvrdit;
  QToolButton* btnStornovat;

  // Shows the panel with its top-left corner there and the edit holding what
  // the model offers, focused and selected. The grid it edits gets the
  // focus back when the panel closes, so that its keys work on at once.
  void Otevrit(const QPoint& roh, int vyskaBunky, QWidget* grid = nullptr);
  void Potvrdit();
  void Stornovat();
  // After the panel closed (the grid repaints its changed cells).
  std::function<void()> OnZavreno;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Zavrit();
  TDLEditace& editace_;
  QPointer<QWidget> grid_;
};

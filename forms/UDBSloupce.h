#pragma once
// The column chooser of the list grids: one check item per column in the
// grid's order; checking, unchecking and moving an item act on the list at
// once. Entry: VybratDBSloupce.

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;
class TSeznamModel;

class TFDBSloupce : public QDialog {
  Q_OBJECT
 public:
  TFDBSloupce(TSeznamModel& model, QWidget* list);

  QListWidget* lboxSloupce;
  QPushButton *btnUp, *btnDown, *btnFirst, *btnLast;
  QPushButton *btnSloupecOn, *btnSloupecOff, *btnVseOn, *btnVseOff;
  QLabel* lblHelp;

  void Polozka_Nahoru();
  void Polozka_Dolu();
  void Polozka_Prvni();
  void Polozka_Posledni();
  void SetChecked(int row, bool checked);
  void SetAll(bool checked);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Fill();
  void MoveTo(int row, int to);
  void ShowHint();
  TSeznamModel& model_;
  QWidget* list_;
  bool filling_ = false;
};

// Shows the chooser modally for the list's columns.
void VybratDBSloupce(TSeznamModel& model, QWidget* list);

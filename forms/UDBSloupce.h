#pragma once
// The column chooser of the list grids: one check item per column in the
// grid's order; checking, unchecking and moving an item act on the list at
// once. Entry: VybratDBSloupce. The chooser frees itself when it closes, so
// every choice starts with a fresh one.

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;
class TSeznamModel;

class TFDBSloupce : public QDialog {
  Q_OBJECT
 public:
  TFDBSloupce();
  ~TFDBSloupce() override;
  // The list whose columns it shows.
  void Prepare(TSeznamModel& model, QWidget* list);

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
  void done(int result) override;

 private:
  void Fill();
  void MoveTo(int row, int to);
  void ShowHint();
  TSeznamModel* model_ = nullptr;
  QWidget* list_ = nullptr;
  bool filling_ = false;
};

// The chooser, created when there is none.
TFDBSloupce* Get_FDBSloupce();
// Shows the chooser modally for the list's columns.
void VybratDBSloupce(TSeznamModel& model, QWidget* list);

#pragma once
// The date dialog through which detail forms and lists enter a date or clear
// it: a month calendar, the chosen date (or "[Neni zadano]" for none) and the
// buttons OK, Storno and Smazat (Delete does the same as Smazat).

#include "SysDateTime.h"

#include <QDialog>

#include <string>

class QCalendarWidget;
class QLabel;
class QPushButton;

class TFEditDatum2 : public QDialog {
  Q_OBJECT
 public:
  explicit TFEditDatum2(QWidget* parent = nullptr);

  // The start state: today and no date with noDate, else the date.
  void Prepare(const std::string& what, TDateTime date, bool noDate);
  void SelectDate(const QDate& date);
  void ClearDate();

  QCalendarWidget* edtKalendar;
  QLabel* lblDatum;
  QPushButton* btnOK;
  QPushButton* btnStorno;
  QPushButton* btnSmazat;
  QLabel* pnlHelp;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowLabel(const std::string& text);
  bool updating_ = false;
};

// True on OK: then noDate tells whether no date was chosen, and otherwise
// date is the chosen day. On cancel both stay as they were.
bool EditDatum2(const std::string& what, TDateTime& date, bool& noDate);

// Days since 1899-12-30 <-> the calendar's dates.
QDate DateTimeToQDate(TDateTime date);
TDateTime QDateToDateTime(const QDate& date);

/*
 * Lets the user pick a day or "no date" in a modal calendar. The state lives in the calendar
 * itself: its selected day, and a dynamic property "tag" that is 1 when there is no date and 0
 * otherwise. Prepare sets the start state, SelectDate and ClearDate change it with the label, and
 * EditDatum2 reads it back after the dialog closes with 1.
 */
#include "UEditDatum2.h"

#include "UDMApp.h"
#include "rvApplication.h"
#include "rvModal.h"
#include "rvQtText.h"
#include "rvSysUtil.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {
// Day 0 of the numbering, so 1 is 1899-12-31 and 2 is 1900-01-01.
const QDate DateZero(1899, 12, 30);
const char* const NoDateText = "[Neni zadano]";
}  // namespace

// The fraction is the time of day and is dropped: 1.75 gives 1899-12-31, just as 1.0 does.
QDate DateTimeToQDate(TDateTime date) {
  return DateZero.addDays(static_cast<qint64>(std::floor(date)));
}

TDateTime QDateToDateTime(const QDate& date) {
  return static_cast<TDateTime>(DateZero.daysTo(date));
}

TFEditDatum2::TFEditDatum2(QWidget* parent) : QDialog(parent) {
  setWindowTitle(AnsiToQString("Zadejte datum"));
  auto* layout = new QVBoxLayout(this);
  edtKalendar = new QCalendarWidget(this);
  edtKalendar->setGridVisible(false);
  edtKalendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  // Day and month names in the interface language, Monday first.
  static const QLocale::Language languages[] = {QLocale::Czech, QLocale::Slovak, QLocale::Polish};
  // Without a module, or with a language outside 1 to 3, Czech is used; the check also keeps the
  // index into languages in range.
  const int32_t language =
      DMApp && DMApp->AppLanguage >= 1 && DMApp->AppLanguage <= 3 ? DMApp->AppLanguage : 1;
  edtKalendar->setLocale(QLocale(languages[language - 1]));
  edtKalendar->setFirstDayOfWeek(Qt::Monday);
  // No marker for today: today looks like any other day.
  edtKalendar->setDateTextFormat(QDate::currentDate(), QTextCharFormat());
  edtKalendar->installEventFilter(this);
  // Key presses go to the focused child, not to the calendar, so the children need the filter for
  // Delete to work there.
  for (QWidget* child : edtKalendar->findChildren<QWidget*>()) child->installEventFilter(this);
  // Needed beside selectionChanged: after ClearDate today is already selected, so clicking it
  // changes no selection, yet it must count as a chosen date.
  connect(edtKalendar, &QCalendarWidget::clicked, this, &TFEditDatum2::SelectDate);
  // Moving with the keys chooses too; Enter in the calendar confirms.
  connect(edtKalendar, &QCalendarWidget::selectionChanged, this, [this] {
    // The flag is set while the code itself moves the selection, which keeps SelectDate from being
    // entered again from within.
    if (!updating_) SelectDate(edtKalendar->selectedDate());
  });
  connect(edtKalendar, &QCalendarWidget::activated, this, [this](const QDate& date) {
    // Has to come before done: after ClearDate, Enter on today would otherwise close the dialog
    // with the tag still saying no date.
    SelectDate(date);
    done(1);
  });
  lblDatum = new QLabel(this);
  lblDatum->setTextFormat(Qt::RichText);
  layout->addWidget(edtKalendar);
  layout->addWidget(lblDatum);

  auto* buttons = new QHBoxLayout();
  auto* helpToggle = new QToolButton(this);
  helpToggle->setText("?");
  helpToggle->setCheckable(true);
  btnSmazat = new QPushButton(AnsiToQString("Smazat"), this);
  btnOK = new QPushButton("OK", this);
  btnStorno = new QPushButton(AnsiToQString("Storno"), this);
  btnOK->setDefault(true);
  buttons->addWidget(helpToggle);
  buttons->addStretch(1);
  buttons->addWidget(btnSmazat);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnStorno);
  layout->addLayout(buttons);

  pnlHelp = new QLabel(AnsiToQString("Kliknut\xedm vyberte datum. Enter = OK, Esc = Storno, "
                                     "Delete = Smazat (bez data)."),
                       this);
  pnlHelp->setWordWrap(true);
  pnlHelp->setVisible(false);
  layout->addWidget(pnlHelp);
  connect(helpToggle, &QToolButton::toggled, pnlHelp, &QWidget::setVisible);
  // EditDatum2 takes 1 alone as confirmation; 2 from Storno and 0 from Esc both count as
  // cancelled.
  connect(btnOK, &QPushButton::clicked, this, [this] { done(1); });
  connect(btnStorno, &QPushButton::clicked, this, [this] { done(2); });
  // Clearing leaves the dialog open, so it takes effect only once OK is pressed.
  connect(btnSmazat, &QPushButton::clicked, this, &TFEditDatum2::ClearDate);

  if (DMApp) {
    const TStyleColors c = DMApp->stylerApp.Colors();
    QPalette palette = edtKalendar->palette();
    palette.setColor(QPalette::Base, c.Base);
    // The days of the neighbouring months are drawn in the disabled group's
    // text colour: that one stays grey.
    palette.setColor(QPalette::Active, QPalette::Text, c.Text);
    palette.setColor(QPalette::Inactive, QPalette::Text, c.Text);
    palette.setColor(QPalette::AlternateBase, c.CaptionTo);
    palette.setColor(QPalette::Highlight, c.Highlight);
    palette.setColor(QPalette::HighlightedText, c.HighlightText);
    edtKalendar->setPalette(palette);
  }
}

// The text goes into rich text unescaped; the callers pass a formatted date or the fixed
// NoDateText.
void TFEditDatum2::ShowLabel(const std::string& text) {
  lblDatum->setText(AnsiToQString("<P align=\"center\"><B>Datum:</B> " + text + "</P>"));
}

void TFEditDatum2::Prepare(const std::string& what, TDateTime date, bool noDate) {
  setWindowTitle(AnsiToQString("Zadejte: " + what));
  if (noDate) {
    ClearDate();
  } else {
    updating_ = true;
    edtKalendar->setSelectedDate(DateTimeToQDate(date));
    updating_ = false;
    edtKalendar->setProperty("tag", 0);
    ShowLabel(DateToShortText(date));
  }
}

void TFEditDatum2::SelectDate(const QDate& date) {
  updating_ = true;
  edtKalendar->setSelectedDate(date);
  updating_ = false;
  edtKalendar->setProperty("tag", 0);
  ShowLabel(DateToShortText(QDateToDateTime(date)));
}

// A calendar has to select some day, so today is selected and the tag marks it as not chosen.
void TFEditDatum2::ClearDate() {
  updating_ = true;
  edtKalendar->setSelectedDate(QDate::currentDate());
  updating_ = false;
  edtKalendar->setProperty("tag", 1);
  ShowLabel(NoDateText);
}

bool TFEditDatum2::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    ClearDate();
    // Swallows the key so that the calendar's child does not handle it as well.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Covers Delete while the focus is outside the calendar, for example on a button.
void TFEditDatum2::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) {
    ClearDate();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool EditDatum2(const std::string& what, TDateTime& date, bool& noDate) {
  TFEditDatum2 dialog(MainForm());
  dialog.Prepare(what, date, noDate);
  // Leaving here, before either output is written, is what keeps the caller's values on cancel.
  if (ExecModal(dialog) != 1) return false;
  if (dialog.edtKalendar->property("tag").toInt() == 1) {
    // The caller's date keeps its old value here; noDate has to be checked first.
    noDate = true;
  } else {
    noDate = false;
    date = QDateToDateTime(dialog.edtKalendar->selectedDate());
  }
  return true;
}

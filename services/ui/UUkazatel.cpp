/*
 * Keeps one shared progress window whose bar changes colour as it fills. SetMax and SetPosition
 * hand their number to the bar, then have the colour worked out again. StepBy adds to the bar's
 * own value, so the position is stored nowhere else.
 */
#include "UUkazatel.h"

#include "rvApplication.h"

#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

TFUkazatel::TFUkazatel() : QWidget(nullptr, Qt::Tool) {
  setWindowTitle("Ukazatel");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  barUkazatel = new QProgressBar(this);
  barUkazatel->setTextVisible(false);
  barUkazatel->setRange(0, 100);
  barUkazatel->setValue(0);
  layout->addWidget(barUkazatel);
  setFixedSize(294, 26);
  UpdateColour();
}

void TFUkazatel::SetMax(int max) {
  barUkazatel->setMaximum(max);
  UpdateColour();
}

void TFUkazatel::SetPosition(int position) {
  barUkazatel->setValue(position);
  UpdateColour();
}

void TFUkazatel::StepBy(int delta) { SetPosition(barUkazatel->value() + delta); }

void TFUkazatel::UpdateColour() {
  const int range = barUkazatel->maximum() - barUkazatel->minimum();
  const int done = barUkazatel->value() - barUkazatel->minimum();
  const int percent = range > 0 ? static_cast<int>(100LL * done / range) : 0;
  // Integer division cuts fractions: 75 of 100 gives band 1, while exactly 70 stays in band 0.
  const int band = percent > 90 ? 2 : percent > 70 ? 1 : 0;
  // band_ starts at -1, so the constructor's call sets the first style sheet; later calls do so
  // only when the band changes.
  if (band == band_) return;
  band_ = band;
  static const char* const colours[] = {"#3c9b3c", "#e0a020", "#d03030"};
  barUkazatel->setStyleSheet(QString("QProgressBar { border: 1px solid #808080; background: "
                                     "#ffffff; } QProgressBar::chunk { background: %1; }")
                                 .arg(colours[band]));
}

void TFUkazatel::showEvent(QShowEvent* event) {
  if (QWidget* main = MainForm()) {
    const QRect m = main->frameGeometry();
    const QSize own = frameGeometry().size();
    // Halves rounded towards zero, as integer division does.
    move(m.left() + (m.width() - own.width()) / 2, m.top() + (m.height() - own.height()) / 2);
  }
  QWidget::showEvent(event);
}

TFUkazatel* Get_FUkazatel() {
  static QPointer<TFUkazatel> form;
  // QPointer turns null once the window is destroyed, so the next call makes a new one.
  if (!form) {
    form = new TFUkazatel();
    OwnByApplication(form);
  }
  return form;
}

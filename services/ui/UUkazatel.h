#pragma once
// The progress window of long loops on the main thread: a small tool window
// with one bar, created on first use and kept for the run. Callers set its
// caption, the bar's maximum and position, show it, advance it and close it;
// when shown it centres itself on the main window. The bar turns amber above
// 70 and red above 90 percent.

#include <QWidget>

class QProgressBar;

class TFUkazatel : public QWidget {
  Q_OBJECT
 public:
  TFUkazatel();
  QProgressBar* barUkazatel;

  void SetMax(int max);
  void SetPosition(int position);
  void StepBy(int delta = 1);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateColour();
  int band_ = -1;
};

TFUkazatel* Get_FUkazatel();

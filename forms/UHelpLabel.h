#pragma once
// The hint label the picker and the column chooser show under their lists:
// rich text on the light hint colour, so both read as one kind of help.

#include "rvQtText.h"

#include <QLabel>
#include <QPalette>

inline QLabel* NewHelpLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::RichText);
  label->setAutoFillBackground(true);
  QPalette help = label->palette();
  help.setColor(QPalette::Window, ToQColor(0xD5FFFF));
  help.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(help);
  return label;
}

/*
 * Builds a message dialog from a white-style body with icon and texts over a row of buttons, and
 * turns clicks, keys and closing into an integer result. Each button carries its result twice: in
 * its click handler, which ends the dialog through done, and in the property "rvResult", by which
 * SetDefaultResult finds it again. Buttons therefore have to be added before the default is
 * chosen. Qt's parent ownership frees the child widgets, and the lookups go through findChildren
 * instead of a list kept here.
 */
#include "rvTaskDialog.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

// Creates the labels once; the setters later just fill, show or hide them, so they can be called
// in any order and repeatedly.
TTaskDialog::TTaskDialog(QWidget* parent) : QDialog(parent) {
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* body = new QFrame(this);
  body->setObjectName("taskBody");
  // A frame fills itself with the Window colour, so that role is given the Base colour to make the
  // body look like an editor's background.
  body->setAutoFillBackground(true);
  QPalette bodyPalette = body->palette();
  bodyPalette.setColor(QPalette::Window, bodyPalette.color(QPalette::Base));
  body->setPalette(bodyPalette);
  auto* bodyLayout = new QHBoxLayout(body);
  bodyLayout->setContentsMargins(12, 12, 16, 14);
  bodyLayout->setSpacing(12);
  iconLabel_ = new QLabel(body);
  iconLabel_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  // Hidden until SetIcon gives it a picture, so that a dialog without an icon keeps no gap for
  // one.
  iconLabel_->setVisible(false);
  bodyLayout->addWidget(iconLabel_, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(8);
  instruction_ = new QLabel(body);
  instruction_->setWordWrap(true);
  QFont large = instruction_->font();
  // Scales the label's own font, so the size follows the platform's: 10 points become 13.
  large.setPointSizeF(large.pointSizeF() * 1.3);
  large.setBold(true);
  instruction_->setFont(large);
  QPalette instructionPalette = instruction_->palette();
  instructionPalette.setColor(QPalette::WindowText, QColor(0x00, 0x33, 0x99));
  instruction_->setPalette(instructionPalette);
  content_ = new QLabel(body);
  content_->setWordWrap(true);
  content_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  texts->addWidget(instruction_);
  texts->addWidget(content_);
  // Takes up spare height, keeping the texts at the top beside the icon.
  texts->addStretch(1);
  bodyLayout->addLayout(texts, 1);
  outer->addWidget(body, 1);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  outer->addWidget(line);

  buttons_ = new QHBoxLayout();
  buttons_->setContentsMargins(12, 8, 12, 8);
  // The stretch comes first and the buttons are appended after it, which pushes them to the right
  // edge.
  buttons_->addStretch(1);
  outer->addLayout(buttons_);
  setMinimumWidth(360);
}

// An empty text hides the label, so that the layout leaves no blank line or spacing for it.
void TTaskDialog::SetInstruction(const QString& text) {
  instruction_->setText(text);
  instruction_->setVisible(!text.isEmpty());
}

void TTaskDialog::SetContent(const QString& text) {
  content_->setText(text);
  content_->setVisible(!text.isEmpty());
}

QString TTaskDialog::Instruction() const { return instruction_->text(); }
QString TTaskDialog::Content() const { return content_->text(); }

// None hides the label and returns early; the other kinds pick a picture that the current style
// draws at its own message box size.
void TTaskDialog::SetIcon(TTaskDialogIcon icon) {
  icon_ = icon;
  QStyle::StandardPixmap pixmap = QStyle::SP_MessageBoxInformation;
  switch (icon) {
    case TTaskDialogIcon::None:
      iconLabel_->setVisible(false);
      return;
    case TTaskDialogIcon::Warning:
      pixmap = QStyle::SP_MessageBoxWarning;
      break;
    case TTaskDialogIcon::Error:
      pixmap = QStyle::SP_MessageBoxCritical;
      break;
    case TTaskDialogIcon::Information:
      pixmap = QStyle::SP_MessageBoxInformation;
      break;
    case TTaskDialogIcon::Question:
      pixmap = QStyle::SP_MessageBoxQuestion;
      break;
  }
  const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  iconLabel_->setPixmap(style()->standardIcon(pixmap, nullptr, this).pixmap(size, size));
  iconLabel_->setVisible(true);
}

QPushButton* TTaskDialog::AddButton(const QString& text, int result) {
  auto* button = new QPushButton(text, this);
  // In a dialog a push button is auto-default unless told otherwise, and would become the default
  // by merely getting the focus. Off, the choice of SetDefaultResult stands.
  button->setAutoDefault(false);
  button->setProperty("rvResult", result);
  connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
  buttons_->addWidget(button);
  return button;
}

// Works on the buttons present at the call. With results 6 and 7, passing 7 makes the second the
// default and clears the first.
void TTaskDialog::SetDefaultResult(int result) {
  for (QPushButton* button : findChildren<QPushButton*>()) {
    const bool isDefault = button->property("rvResult").toInt() == result;
    button->setDefault(isDefault);
    // The focus goes along, so Space answers the same button as Enter at the start.
    if (isDefault) button->setFocus();
  }
}

// QDialog calls this for Esc and for the close box; its own version would end with Rejected, which
// is 0, not 2.
void TTaskDialog::reject() { done(ResultCancel); }

void TTaskDialog::keyPressEvent(QKeyEvent* event) {
  // A letter typed alone (Shift only gives its other case) answers the button
  // that underlines it. Two buttons underlining one letter take the focus in
  // turn, as their Alt shortcut does, so a letter never answers at a guess.
  const Qt::KeyboardModifiers others =
      event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  // Ctrl, Alt or Meta leaves a modifier set and skips the letters. Key 0 means that Qt knows no
  // key for the event.
  if (others == Qt::NoModifier && event->key() != 0) {
    std::vector<QPushButton*> matching;
    for (QPushButton* button : findChildren<QPushButton*>()) {
      if (!button->isVisible() || !button->isEnabled()) continue;
      const QKeySequence mnemonic = QKeySequence::mnemonic(button->text());
      // The mnemonic of "&Ano" is Alt+A, and key() drops the Alt. Key codes do not depend on case,
      // so "a" and "A" both match.
      if (!mnemonic.isEmpty() && mnemonic[0].key() == event->key()) matching.push_back(button);
    }
    if (matching.size() == 1) {
      matching.front()->click();
      return;
    }
    if (matching.size() > 1) {
      auto focused = std::find(matching.begin(), matching.end(), focusWidget());
      // With three matches and the focus on the last, (2 + 1) % 3 wraps to 0; with the focus on
      // none of them the first is taken.
      const size_t next =
          focused == matching.end() ? 0 : (focused - matching.begin() + 1) % matching.size();
      matching[next]->setFocus(Qt::ShortcutFocusReason);
      return;
    }
  }
  // Enter and Esc are handled in QDialog, so keys not used above must reach it.
  QDialog::keyPressEvent(event);
}

/*
 * Runs a modal record picker whose data and rules live in model_, while the form supplies the
 * grid, captions, buttons and keys. Set_Polozku_Lookup has the model write the picked record, and
 * Get_Polozku_Lookup returns its text instead. Both go through Prepare, refresh the captions and
 * grid, run the dialog, take the result and then call Finish. Get_FLookup hands out one shared
 * form, so whatever depends on the call must be set again each time.
 */
#include "ULookup.h"

#include "UHelpLabel.h"
#include "rvApplication.h"
#include "rvDBGrid.h"
#include "rvModal.h"
#include "rvQtText.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

TFLookup::TFLookup() {
  setObjectName("FLookup");
  setWindowTitle(QUtf8("Výběr záznamu"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  pnlMain = new QLabel(this);
  QFont bold = pnlMain->font();
  bold.setBold(true);
  pnlMain->setFont(bold);
  pnlMain->setMinimumHeight(24);
  layout->addWidget(pnlMain);
  grdSeznam = new TDBGrid(this);
  grdSeznam->Header()->SetFilterBar(false);
  grdSeznam->SetSource(&model_.Seznam);
  layout->addWidget(grdSeznam, 1);
  lblHelp = NewHelpLabel(this);
  lblHelp->setContentsMargins(6, 4, 6, 4);
  lblHelp->setText(AnsiToQString(model_.HelpText()));
  layout->addWidget(lblHelp);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnOK = new QPushButton(QUtf8("OK"), this);
  btnOK->setToolTip(QUtf8("OK (Enter)"));
  btnStorno = new QPushButton(QUtf8("Storno"), this);
  btnStorno->setToolTip(QUtf8("Storno (Esc)"));
  btnSmazat = new QPushButton(QUtf8("Smazat"), this);
  btnSmazat->setToolTip(QUtf8("Smazat (Delete)"));
  // Without auto-default, QDialog does not make one of these buttons the target of Enter, which
  // leaves the key to keyPressEvent.
  for (QPushButton* b : {btnSmazat, btnOK, btnStorno}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  connect(btnStorno, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  connect(btnSmazat, &QPushButton::clicked, this, [this] { Smazat(); });
  // Ctrl+Enter does what a click on the current column's title would do.
  grdSeznam->OnKey = [this](int key, Qt::KeyboardModifiers modifiers) {
    if (modifiers == Qt::ControlModifier && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
      if (grdSeznam->CurrentColumn() >= 0) model_.Seznam.TitleClick(grdSeznam->CurrentColumn());
      return true;
    }
    return false;
  };
  // The changes are bit flags, and a reload takes precedence: chRows together with chCurrent calls
  // Reload alone.
  model_.Seznam.OnChanged = [this](int changes) {
    if (changes & (TSeznamModel::chRows | TSeznamModel::chColumns)) {
      grdSeznam->Reload();
    } else if (changes & TSeznamModel::chCurrent) {
      grdSeznam->ShowCurrentRow();
    }
  };
  resize(640, 480);
}

// Depends on the state Prepare leaves in the model, so it has to follow it.
void TFLookup::ShowMode() {
  btnSmazat->setVisible(model_.SmazatVisible());
  lblHelp->setText(AnsiToQString(model_.HelpText()));
}

// Closes as Rejected so that the callers neither write a picked record nor return a text after the
// model's Smazat.
void TFLookup::Smazat() {
  model_.Smazat();
  done(QDialog::Rejected);
}

void TFLookup::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is masked out so that the numeric keypad's Enter counts as plain Enter.
  if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        done(QDialog::Accepted);
        return;
      case Qt::Key_Escape:
        done(QDialog::Rejected);
        return;
      case Qt::Key_Delete:
        Smazat();
        return;
      default:
        break;
    }
  }
  QDialog::keyPressEvent(event);
}

void TFLookup::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  model_.LocateCurrent();
  grdSeznam->Reload();
  grdSeznam->setFocus();
}

bool TFLookup::Set_Polozku_Lookup(TDataSet* source, TGridParams* sourceParams,
                                  const std::string& item) {
  // A failed Prepare returns without showing the form or calling Finish.
  if (!model_.Prepare(source, sourceParams, item, true)) return false;
  setWindowTitle(AnsiToQString(model_.Caption()));
  pnlMain->setText(AnsiToQString(model_.Seznam.BaseCaption()));
  ShowMode();
  grdSeznam->Reload();
  // WritePicked runs only after acceptance, and its own failure also makes the result false. It
  // has to come before Finish.
  const bool picked = ExecModal(*this) == QDialog::Accepted && model_.WritePicked();
  model_.Finish();
  return picked;
}

void TFLookup::Get_Polozku_Lookup(TDataSet* source, TGridParams* sourceParams,
                                  const std::string& item, const std::string& keyField,
                                  std::string& text) {
  // Cleared first, so a failed Prepare, a cancel or Smazat leaves it empty. The caller must not
  // pass the same string as item or keyField, since those are references read afterwards.
  text.clear();
  if (!model_.Prepare(source, sourceParams, item, false, keyField)) return;
  setWindowTitle(AnsiToQString(model_.Caption()));
  pnlMain->setText(AnsiToQString(model_.Seznam.BaseCaption()));
  ShowMode();
  grdSeznam->Reload();
  if (ExecModal(*this) == QDialog::Accepted) text = model_.PickedText();
  model_.Finish();
}

TFLookup* Get_FLookup() {
  // If the form is destroyed, the pointer becomes null and the next call builds another.
  static QPointer<TFLookup> picker;
  if (picker == nullptr) {
    picker = new TFLookup();
    OwnByApplication(picker);
  }
  return picker;
}

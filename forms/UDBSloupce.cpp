/*
 * Edits the column order and visibility held in a TSeznamModel through a modal check list.
 * VybratDBSloupce fetches the chooser, Prepare binds it to a model and Fill mirrors the columns
 * into items, so a row number doubles as a column index. Check changes reach the model through the
 * itemChanged handler, whichever button, key or click caused them, while moves go through MoveTo,
 * which changes the model first and then rebuilds the items. The model is held by plain pointer
 * and must outlive the dialog's use of it.
 */
#include "UDBSloupce.h"

#include "UHelpLabel.h"
#include "USeznamModel.h"
#include "rvModal.h"
#include "rvQtText.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

namespace {
// The pointer turns null by itself when the dialog is destroyed, for instance along with its
// parent list.
QPointer<TFDBSloupce> chooser;
}  // namespace

TFDBSloupce::TFDBSloupce() {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(" " + QUtf8("Výběr sloupců pro zobrazení"));
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout();
  lboxSloupce = new QListWidget(this);
  // The filter sees the list's keys before the list does, which the Ctrl+arrow and Space handling
  // in eventFilter depends on.
  lboxSloupce->installEventFilter(this);
  left->addWidget(lboxSloupce, 1);
  lblHelp = NewHelpLabel(this);
  lblHelp->setMinimumHeight(48);
  left->addWidget(lblHelp);
  layout->addLayout(left, 1);
  auto* buttons = new QVBoxLayout();
  const auto button = [&](const char* text, const char* hint) {
    auto* b = new QPushButton(QUtf8(text), this);
    b->setToolTip(QUtf8(hint));
    buttons->addWidget(b);
    return b;
  };
  btnUp = button("Nahoru", "Posunout sloupec nahoru");
  btnDown = button("Dolů", "Posunout sloupec dolů");
  btnFirst = button("Na začátek", "Posunout sloupec na začátek");
  btnLast = button("Na konec", "Posunout sloupec na konec");
  btnSloupecOn = button("Zobrazit", "Zobrazit sloupec");
  btnSloupecOff = button("Skrýt", "Skrýt sloupec");
  btnVseOn = button("Zobrazit vše", "Zobrazit všechny sloupce");
  btnVseOff = button("Skrýt vše", "Skrýt všechny sloupce");
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(btnUp, &QPushButton::clicked, this, [this] { Polozka_Nahoru(); });
  connect(btnDown, &QPushButton::clicked, this, [this] { Polozka_Dolu(); });
  connect(btnFirst, &QPushButton::clicked, this, [this] { Polozka_Prvni(); });
  connect(btnLast, &QPushButton::clicked, this, [this] { Polozka_Posledni(); });
  connect(btnSloupecOn, &QPushButton::clicked, this,
          [this] { SetChecked(lboxSloupce->currentRow(), true); });
  connect(btnSloupecOff, &QPushButton::clicked, this,
          [this] { SetChecked(lboxSloupce->currentRow(), false); });
  connect(btnVseOn, &QPushButton::clicked, this, [this] { SetAll(true); });
  connect(btnVseOff, &QPushButton::clicked, this, [this] { SetAll(false); });
  // Single path from a check mark to the model: SetChecked and SetAll only alter items and rely on
  // this signal. While Fill is building items the signal is ignored, since those marks came from
  // the model.
  connect(lboxSloupce, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (filling_) return;
    if (model_ != nullptr)
      model_->SetColumnVisible(lboxSloupce->row(item), item->checkState() == Qt::Checked);
  });
  connect(lboxSloupce, &QListWidget::currentRowChanged, this, [this] { ShowHint(); });
  resize(420, 420);
}

TFDBSloupce::~TFDBSloupce() {
  if (chooser == this) chooser = nullptr;
}

// Must run before the chooser is shown, as without a model the list stays empty and moves are
// refused. Selecting row 0 also triggers ShowHint through currentRowChanged.
void TFDBSloupce::Prepare(TSeznamModel& model, QWidget* list) {
  model_ = &model;
  list_ = list;
  // The flags are passed again because setParent with a parent alone would reset them and turn the
  // tool window into an embedded child. As a child, the chooser is destroyed together with the
  // list.
  if (list != nullptr && parentWidget() != list) setParent(list, windowFlags());
  Fill();
  if (lboxSloupce->count() > 0) lboxSloupce->setCurrentRow(0);
}

void TFDBSloupce::done(int result) {
  // The next call of the getter builds a new chooser even before this one is gone.
  if (chooser == this) chooser = nullptr;
  QDialog::done(result);
}

// Rebuilds the items from the model and keeps the current row number, not the column that stood
// there; MoveTo therefore selects the target row afterwards. Both exits must reset filling_, or
// later check changes would never reach the model.
void TFDBSloupce::Fill() {
  filling_ = true;
  const int current = lboxSloupce->currentRow();
  lboxSloupce->clear();
  if (model_ == nullptr) {
    filling_ = false;
    return;
  }
  for (const TSeznamColumn& column : model_->Columns()) {
    auto* item = new QListWidgetItem(AnsiToQString(column.Title), lboxSloupce);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    // Setting the state of an item already in the list emits itemChanged, so filling_ has to be
    // true here.
    item->setCheckState(column.Visible ? Qt::Checked : Qt::Unchecked);
  }
  if (current >= 0 && current < lboxSloupce->count()) lboxSloupce->setCurrentRow(current);
  filling_ = false;
}

// Takes the first non-empty text of NAZEV_SEZNAM_HINT1, NAZEV_SEZNAM_HINT and the column title;
// with no valid row the label is cleared.
void TFDBSloupce::ShowHint() {
  const int row = lboxSloupce->currentRow();
  if (model_ == nullptr || row < 0 || row >= static_cast<int>(model_->Columns().size())) {
    lblHelp->clear();
    return;
  }
  const TSeznamColumn& column = model_->Columns()[row];
  std::string hint = model_->Params.GetSloupecParametr(column.FieldName, "NAZEV_SEZNAM_HINT1");
  if (hint.empty()) hint = model_->Params.GetSloupecParametr(column.FieldName, "NAZEV_SEZNAM_HINT");
  if (hint.empty()) hint = column.Title;
  lblHelp->setText(AnsiToQString(hint));
}

// Refuses out-of-range moves, so the callers need no checks of their own. With 5 columns,
// Polozka_Dolu on row 4 asks for 5 and nothing happens; with no current row, row is -1 and is
// refused too.
void TFDBSloupce::MoveTo(int row, int to) {
  const int count = lboxSloupce->count();
  if (model_ == nullptr || row < 0 || row >= count || to < 0 || to >= count || row == to) return;
  model_->MoveColumn(row, to);
  Fill();
  lboxSloupce->setCurrentRow(to);
}

void TFDBSloupce::Polozka_Nahoru() {
  MoveTo(lboxSloupce->currentRow(), lboxSloupce->currentRow() - 1);
}
void TFDBSloupce::Polozka_Dolu() {
  MoveTo(lboxSloupce->currentRow(), lboxSloupce->currentRow() + 1);
}
void TFDBSloupce::Polozka_Prvni() { MoveTo(lboxSloupce->currentRow(), 0); }
void TFDBSloupce::Polozka_Posledni() {
  MoveTo(lboxSloupce->currentRow(), lboxSloupce->count() - 1);
}

// A row of -1, meaning no selection, yields a null item and is ignored.
void TFDBSloupce::SetChecked(int row, bool checked) {
  if (QListWidgetItem* item = lboxSloupce->item(row))
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TFDBSloupce::SetAll(bool checked) {
  for (int i = 0; i < lboxSloupce->count(); ++i) SetChecked(i, checked);
}

void TFDBSloupce::keyPressEvent(QKeyEvent* event) {
  // Rejecting ends in done, which releases the chooser pointer. Column changes already made stay
  // in the model.
  if (event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TFDBSloupce::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lboxSloupce && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The modifiers must match exactly, so Ctrl+Shift+Up still goes to the list.
    if (key->modifiers() == Qt::ControlModifier && key->key() == Qt::Key_Up) {
      Polozka_Nahoru();
      return true;
    }
    if (key->modifiers() == Qt::ControlModifier && key->key() == Qt::Key_Down) {
      Polozka_Dolu();
      return true;
    }
    if (key->modifiers() == Qt::NoModifier && key->key() == Qt::Key_Space) {
      const int row = lboxSloupce->currentRow();
      if (QListWidgetItem* item = lboxSloupce->item(row))
        SetChecked(row, item->checkState() != Qt::Checked);
      // Space is consumed even without a current item; passed on, it could make the list toggle
      // the same check mark a second time.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TFDBSloupce::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  btnUp->setToolTip(btnUp->toolTip() + " (Ctrl+Up)");
  btnDown->setToolTip(btnDown->toolTip() + " (Ctrl+Down)");
  QWidget* host = list_ != nullptr ? list_->window() : nullptr;
  if (host != nullptr) {
    const QRect frame = host->frameGeometry();
    // Places the chooser near the host's lower left corner. For a host at top 100 with height 800
    // and a chooser 420 high, the top is 100 + 380 - 30 = 450. The absolute value keeps the offset
    // from going negative when the host is the shorter one.
    move(frame.left() + 30, frame.top() + std::abs(frame.height() - height()) - 30);
  }
  ShowHint();
}

TFDBSloupce* Get_FDBSloupce() {
  if (chooser == nullptr) chooser = new TFDBSloupce();
  return chooser;
}

void VybratDBSloupce(TSeznamModel& model, QWidget* list) {
  // A guarded pointer, because the dialog may be deleted before ExecModal returns.
  QPointer<TFDBSloupce> form = Get_FDBSloupce();
  form->Prepare(model, list);
  ExecModal(*form);
  // Closed without done (a scripted test's hide): it still goes.
  if (form != nullptr && form->isHidden()) {
    if (chooser == form) chooser = nullptr;
    form->deleteLater();
  }
}

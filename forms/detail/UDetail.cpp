/*
 * Shows one record of a list for viewing and editing, and leaves the decisions to a TDetailModel.
 * Buttons, keys and editors call the model; it reports changes through OnChanged, and ShowModel
 * then copies its state to the widgets while updating_ keeps those writes from being taken for
 * user input. Editors are registered by control name in editors_, and controlOf_ leads from the
 * widget with the focus back to that name, which the event filter needs to find the model's
 * column. The form is also the model's host for dialogs, lookups, waiting and focus. The model's
 * FormShow comes before any command and its FormClose when closing is allowed.
 */
#include "UDetail.h"

#include "AnsiText.h"
#include "UDMApp.h"
#include "UEditDatum2.h"
#include "ULookup.h"
#include "rvApplication.h"
#include "rvModal.h"
#include "rvQtText.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>

namespace {

// Knows just the keys listed and gives 0 for the rest, so a new shortcut in the model does not
// work until its key is added here. Both Enter keys become the same code.
int32_t VirtualKey(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return vkReturn;
    case Qt::Key_Escape:
      return vkEscape;
    case Qt::Key_PageUp:
      return vkPrior;
    case Qt::Key_PageDown:
      return vkNext;
    case Qt::Key_Up:
      return vkUp;
    case Qt::Key_Down:
      return vkDown;
    case Qt::Key_Delete:
      return vkDelete;
    case Qt::Key_S:
      return vkS;
    case Qt::Key_F4:
      return vkF4;
    default:
      return 0;
  }
}

// Changes a copy of the widget's own palette, so its other colours stay as they were.
void SetBase(QWidget* widget, TColor color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, ToQColor(color));
  widget->setPalette(palette);
}

}  // namespace

// The focus highlighter: a frame around the focused editor, drawn above the
// pages and letting the mouse through to what lies below it.
class TFocusFrame : public QWidget {
 public:
  // The frame belongs to no layout; Place positions it by hand, and it stays hidden until there is
  // an editor to follow.
  explicit TFocusFrame(QWidget* form) : QWidget(form) {
    setObjectName("fhFocus");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }
  QWidget* Target() const { return target_; }
  // The filter moves along with the target, so only one editor is watched at a time. Passing null
  // takes the frame away, as Place then hides it.
  void Follow(QWidget* target) {
    if (target_ != nullptr) target_->removeEventFilter(this);
    target_ = target;
    if (target_ != nullptr) target_->installEventFilter(this);
    Place();
  }
  void Place() {
    if (target_ == nullptr || !target_->isVisible()) {
      hide();
      return;
    }
    // Worked out in the form's coordinates, since editors lie deeper inside pages and boxes. An
    // editor of 100 by 20 at (50, 40) gets a frame of 106 by 26 at (47, 37).
    const QPoint at = target_->mapTo(parentWidget(), QPoint(0, 0));
    setGeometry(QRect(at, target_->size()).adjusted(-3, -3, 3, 3));
    raise();
    show();
  }

 protected:
  // Sees the target's own events only. Changing the tab is covered, because Qt hides and shows the
  // children together with their page.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        Place();
        break;
      default:
        break;
    }
    return QWidget::eventFilter(watched, event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor glow = palette().color(QPalette::Highlight);
    glow.setAlpha(90);
    painter.setPen(QPen(glow, 3));
    // The glow is 3 wide and centred 1.5 from the edge, so it fills pixels 0 to 3, exactly the
    // margin Place leaves around the editor. The sharp line centred at 2.5 takes the innermost of
    // them, and neither covers the editor.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 2, 2);
  }

 private:
  // Becomes null by itself when the editor is deleted, so Follow and Place never reach a dead
  // widget.
  QPointer<QWidget> target_;
};

TFDetail::TFDetail(QWidget* parent) : TMergeForm(parent) {
  setObjectName("FDetail");
  setMinimumSize(800, 570);
  setMaximumSize(1024, 738);
  resize(800, 570);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 0);
  auto* body = new QHBoxLayout();
  outer->addLayout(body, 1);

  auto* left = new QVBoxLayout();
  body->addLayout(left, 1);
  pgZalozky = new QTabWidget(this);
  pgZalozky->setObjectName("pgZalozky");
  pgZalozka1 = new QWidget();
  pgZalozka2 = new QWidget();
  pgZalozka3 = new QWidget();
  // ShowModel looks pages and other widgets up by object name from the model's visibility list, so
  // these names have to match the model's.
  pgZalozka1->setObjectName("pgZalozka1");
  pgZalozka2->setObjectName("pgZalozka2");
  pgZalozka3->setObjectName("pgZalozka3");
  pgZalozky->addTab(pgZalozka1, QUtf8("Základní údaje"));
  pgZalozky->addTab(pgZalozka2, QUtf8("Docházka"));
  pgZalozky->addTab(pgZalozka3, QUtf8("Přístupy"));
  left->addWidget(pgZalozky, 1);

  pnlHelp = new QWidget(this);
  pnlHelp->setObjectName("pnlHelp");
  pnlHelp->setAutoFillBackground(true);
  auto* helpLayout = new QVBoxLayout(pnlHelp);
  helpLayout->setContentsMargins(6, 4, 6, 4);
  auto* helpCaption = new QLabel(QUtf8("Rychlá nápověda"), pnlHelp);
  QFont bold = helpCaption->font();
  bold.setBold(true);
  helpCaption->setFont(bold);
  helpLayout->addWidget(helpCaption);
  lblHelp = new QLabel(pnlHelp);
  lblHelp->setObjectName("lblHelp");
  lblHelp->setTextFormat(Qt::RichText);
  lblHelp->setWordWrap(true);
  lblHelp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  helpLayout->addWidget(lblHelp, 1);
  pnlHelp->setFixedHeight(72);
  left->addWidget(pnlHelp);

  pnlAkce = new QGroupBox(QUtf8("Provést akci"), this);
  pnlAkce->setObjectName("pnlAkce");
  pnlAkce->setFixedWidth(170);
  auto* actions = new QVBoxLayout(pnlAkce);
  const auto button = [&](QPushButton*& b, const char* name, QWidget* parent) {
    b = new QPushButton(parent);
    b->setObjectName(name);
    // In a dialog, Enter presses an auto-default button; here Enter moves between editors or goes
    // to the model's key handling.
    b->setAutoDefault(false);
    return b;
  };
  actions->addWidget(button(btnOK, "btnOK", pnlAkce));
  actions->addWidget(button(btnStorno, "btnStorno", pnlAkce));
  auto* nav = new QHBoxLayout();
  nav->setSpacing(2);
  // The members' addresses are listed, not their values, because the buttons are created only
  // inside the loop.
  for (auto [b, name] : {std::pair{&btnFirst, "btnFirst"},
                         {&btnPrior, "btnPrior"},
                         {&btnNext, "btnNext"},
                         {&btnLast, "btnLast"}}) {
    nav->addWidget(button(*b, name, pnlAkce));
    (*b)->setFixedWidth(36);
  }
  actions->addLayout(nav);
  actions->addWidget(button(btnNovy, "btnNovy", pnlAkce));
  actions->addWidget(button(btnKopie, "btnKopie", pnlAkce));
  actions->addWidget(button(btnOpravit, "btnOpravit", pnlAkce));
  actions->addWidget(button(btnSmazat, "btnSmazat", pnlAkce));
  actions->addStretch(1);
  // Help above Zavřít, 35 pixels apart; ShowButtons drops it into Zavřít's
  // place when there is no list.
  helpBox_ = new QWidget(pnlAkce);
  button(btnHelp, "btnHelp", helpBox_);
  button(btnZavrit, "btnZavrit", helpBox_);
  const int height = btnHelp->sizeHint().height();
  // Room for both buttons: with buttons 24 high the box is 59, Help at 0 and Zavřít at 35.
  helpBox_->setFixedHeight(35 + height);
  // The box has no layout, so the filter must call PlaceHelp whenever its width changes.
  helpBox_->installEventFilter(this);
  actions->addWidget(helpBox_);
  body->addWidget(pnlAkce);

  sbarNapoveda = new QStatusBar(this);
  sbarNapoveda->setObjectName("sbarNapoveda");
  sbarNapoveda->setSizeGripEnabled(false);
  outer->addWidget(sbarNapoveda);

  connect(btnOK, &QPushButton::clicked, this, [this] { model_->Post(); });
  connect(btnStorno, &QPushButton::clicked, this, [this] { model_->Cancel(); });
  connect(btnFirst, &QPushButton::clicked, this, [this] { model_->First(); });
  connect(btnPrior, &QPushButton::clicked, this, [this] { model_->Prior(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { model_->Next(); });
  connect(btnLast, &QPushButton::clicked, this, [this] { model_->Last(); });
  connect(btnNovy, &QPushButton::clicked, this, [this] { model_->Akce_Zaznam_Novy(); });
  connect(btnKopie, &QPushButton::clicked, this, [this] { model_->Akce_Zaznam_Kopie(); });
  connect(btnOpravit, &QPushButton::clicked, this, [this] { model_->Akce_Zaznam_Opravit(); });
  connect(btnSmazat, &QPushButton::clicked, this, [this] { model_->Akce_Zaznam_Smazat(); });
  connect(btnHelp, &QPushButton::clicked, this, [this] { model_->btnHelpClick(); });
  // Goes through close(), so that closeEvent can ask the model, just as with the window's own
  // close button.
  connect(btnZavrit, &QPushButton::clicked, this, [this] { close(); });
  for (QPushButton* b : findChildren<QPushButton*>()) b->installEventFilter(this);
  focusFrame_ = new TFocusFrame(this);

  // Must stay last: SetModel shows the model at once, and that needs the buttons, the help label,
  // the status bar and focusFrame_ to exist.
  SetModel(std::make_unique<TDetailModel>(AsHost()));
}

TFDetail::~TFDetail() {
  // The model is destroyed only after this body, so it is cut off first and cannot ask a
  // half-destroyed form to redraw.
  model_->OnChanged = nullptr;
  // A form destroyed while still open has its filter on the application.
  if (filtering_) qApp->removeEventFilter(this);
}

// Takes ownership, and the previous model is destroyed in the assignment, so no pointer into it
// may be kept. Changes reported while ShowModel is running are dropped, which stops it from
// calling itself again.
void TFDetail::SetModel(std::unique_ptr<TDetailModel> model) {
  model_ = std::move(model);
  model_->OnChanged = [this](int changes) {
    if (!updating_) ShowModel(changes);
  };
  // -1 has all bits set, meaning everything changed.
  ShowModel(-1);
}

void TFDetail::Form_Init(TDataSet* seznam, TDataSet* detail, TGridParams* params,
                         THandle mainWindow) {
  model_->Form_Init(seznam, detail, params);
  // Set after the model's own Form_Init, which therefore cannot count on this handle.
  model_->FMsgHandleMain = mainWindow;
  pgZalozky->setCurrentIndex(0);
  ShowModel(-1);
}

void TFDetail::OnForm_Show() {
  model_->OnForm_Show();
  ShowModel(-1);
}

void TFDetail::Form_FocusField() { model_->Form_FocusField(); }

void TFDetail::Form_Refresh() {
  model_->Form_Refresh();
  ShowModel(-1);
}

// ---- the list's side ----------------------------------------------------------

bool TFDetail::IsShowing() const { return isVisible(); }

// Needs no preparation of its own: showEvent calls FormShow when the model is not showing yet.
void TFDetail::Zaznam_Detail() { ExecModal(*this); }

// The form is prepared before the command, so that its start is reported too.
void TFDetail::Zaznam_Novy() {
  // showEvent asks Showing() before calling FormShow, so that the model prepared here is not
  // prepared again, which could undo the command just started.
  model_->FormShow();
  model_->Akce_Zaznam_Novy();
  model_->Form_FocusField();
  ExecModal(*this);
}

void TFDetail::Zaznam_Kopie() {
  model_->FormShow();
  model_->Akce_Zaznam_Kopie();
  ExecModal(*this);
}

void TFDetail::Zaznam_Opravit() {
  model_->FormShow();
  model_->Akce_Zaznam_Opravit();
  model_->Form_FocusField();
  ExecModal(*this);
}

void TFDetail::showEvent(QShowEvent* event) {
  TMergeForm::showEvent(event);
  // Show events can come again without a close, for instance when a minimised window is restored.
  // The flag keeps the filter's installation and removal in pairs.
  if (!filtering_) {
    // Installed on the application, so that keys are seen whichever widget of the form has the
    // focus; eventFilter sorts out the widgets of other windows.
    qApp->installEventFilter(this);
    filtering_ = true;
  }
  if (!model_->Showing()) model_->FormShow();
  pgZalozky->setCurrentIndex(0);
  ShowModel(-1);
}

bool TFDetail::AllowClose() {
  // A refusal leaves everything as it was: the model stays open and the filter stays installed.
  // Both closeEvent and reject come through here, so closing by either way asks the same question.
  if (!model_->FormCloseQuery()) return false;
  model_->FormClose();
  if (filtering_) {
    qApp->removeEventFilter(this);
    filtering_ = false;
  }
  return true;
}

void TFDetail::closeEvent(QCloseEvent* event) {
  if (!AllowClose()) {
    event->ignore();
    return;
  }
  TMergeForm::closeEvent(event);
}

void TFDetail::reject() {
  if (AllowClose()) TMergeForm::reject();
}

// Hands ukonceni to the model under this form's object name, then leaves a form with its own
// window through reject, where the model can still refuse.
void TFDetail::KonecAplikace(TNeulozenaPrace& ukonceni) {
  if (model_) model_->Form_KonecAplikace(objectName().toStdString(), ukonceni);
  // A docked form goes with its window.
  if (isWindow() && isVisible()) reject();
}

// ---- showing the model --------------------------------------------------------

void TFDetail::ShowModel(int /*changes*/) {
  // Needed above all for the spin boxes, which send valueChanged even when code sets the value;
  // without the flag, showing a record would count as editing it.
  updating_ = true;
  setWindowTitle(AnsiToQString(model_->Caption()));
  ShowButtons();
  ShowEditors();
  ShowColors();
  // When the highlighter is switched off, the frame goes at once and not only with the next change
  // of focus.
  if (!model_->FocusHighlighter()) focusFrame_->Follow(nullptr);
  lblHelp->setText(AnsiToQString(model_->HelpHtml()));
  // The model numbers the pages from 1, the tab widget from 0.
  for (int page = 1; page <= 3; ++page)
    pgZalozky->setTabText(page - 1, AnsiToQString(model_->PageCaption(page)));
  sbarNapoveda->setVisible(model_->StatusBarVisible());
  sbarNapoveda->showMessage(AnsiToQString(model_->StatusText()));
  // Comes after ShowEditors and ShowButtons, so a visibility set here by name overrides theirs. A
  // name that matches no widget of this form is passed over.
  for (const auto& [name, visible] : model_->ControlVisibility()) {
    if (name == "pgZalozky.tabs") {
      pgZalozky->tabBar()->setVisible(visible);
    } else if (name.rfind("pgZalozka", 0) == 0) {
      QWidget* page = findChild<QWidget*>(QString::fromStdString(name));
      // The tab is hidden together with its page. "pgZalozky" itself does not begin with
      // "pgZalozka", so the whole pager is handled by the branch below.
      if (page != nullptr) pgZalozky->setTabVisible(pgZalozky->indexOf(page), visible);
    } else if (QWidget* w = findChild<QWidget*>(QString::fromStdString(name))) {
      w->setVisible(visible);
    }
  }
  for (const auto& [name, box] : model_->GroupBoxes()) {
    if (auto* g = findChild<QGroupBox*>(QString::fromStdString(name))) {
      g->setTitle(AnsiToQString(box.Caption));
      g->setToolTip(AnsiToQString(box.Hint));
    }
  }
  updating_ = false;
}

void TFDetail::ShowButtons() {
  const std::pair<QPushButton*, const char*> all[] = {
      {btnOK, "btnOK"},         {btnStorno, "btnStorno"}, {btnFirst, "btnFirst"},
      {btnPrior, "btnPrior"},   {btnNext, "btnNext"},     {btnLast, "btnLast"},
      {btnNovy, "btnNovy"},     {btnKopie, "btnKopie"},   {btnOpravit, "btnOpravit"},
      {btnSmazat, "btnSmazat"}, {btnHelp, "btnHelp"},     {btnZavrit, "btnZavrit"}};
  for (const auto& [b, name] : all) {
    // The names in the table are the model's keys for the buttons, so they must be spelled the
    // same on both sides.
    const TDetailButton& state = model_->Button(name);
    const bool navigation = b == btnFirst || b == btnPrior || b == btnNext || b == btnLast;
    // The arrows say it with their pictures alone.
    if (!state.Caption.empty() && !navigation) b->setText(AnsiToQString(state.Caption));
    b->setToolTip(AnsiToQString(state.Hint));
    b->setVisible(state.Visible);
    b->setEnabled(state.Enabled);
    // The property holds the picture's index plus one, because an unset property reads as 0.
    // Picture 0 is kept as 1, so it still gets loaded the first time, and an unchanged picture is
    // not built again on each refresh.
    if (b->property("image").toInt() != state.Image + 1 && DMApp != nullptr && state.Image >= 0 &&
        state.Image < static_cast<int>(DMApp->png16x16.size())) {
      b->setIcon(QIcon(DMApp->png16x16[state.Image]));
      b->setProperty("image", state.Image + 1);
    }
  }
  // Without pictures the arrows would be blank, so they fall back to text.
  if (btnFirst->icon().isNull()) {
    btnFirst->setText("|<");
    btnPrior->setText("<");
    btnNext->setText(">");
    btnLast->setText(">|");
  }
  PlaceHelp();
}

void TFDetail::PlaceHelp() {
  const int height = btnHelp->sizeHint().height();
  // A shift of 0 leaves Help at the top, and a shift of 35 puts it exactly where Zavřít stands.
  // The width is taken from the box, so this has to run again after each resize.
  btnHelp->setGeometry(0, model_->HelpButtonShift(), helpBox_->width(), height);
  btnZavrit->setGeometry(0, 35, helpBox_->width(), height);
}

void TFDetail::ShowColors() {
  const TDetailColors& c = model_->Colors();
  const auto paint = [](QWidget* widget, TColor color) {
    // No colour means leave the widget alone, not go back to the default: a colour painted earlier
    // stays.
    if (color == clDetailNone) return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ToQColor(color));
    widget->setPalette(palette);
    // Without this a child widget would let its parent's background show through and the colour
    // would not be seen.
    widget->setAutoFillBackground(true);
  };
  paint(this, c.Form);
  paint(pgZalozky, c.Pager);
  paint(pnlAkce, c.Panel);
  QPalette help = pnlHelp->palette();
  // The help colours are not tested for clDetailNone, so the model has to supply real ones.
  help.setColor(QPalette::Window, ToQColor(c.Help));
  help.setColor(QPalette::WindowText, ToQColor(c.HelpText));
  pnlHelp->setPalette(help);
}

// Frames the editor's whole box, so an editor with a button is framed together with it. A focused
// widget that is no editor finds nothing in controlOf_, the target becomes null and the frame
// disappears.
void TFDetail::ShowFocus(QObject* editor, bool in) {
  QWidget* box = nullptr;
  const auto found = controlOf_.find(editor);
  if (in && found != controlOf_.end() && model_->FocusHighlighter()) {
    const auto view = editors_.find(found->second);
    if (view != editors_.end()) box = view->second.box;
  }
  focusFrame_->Follow(box);
}

void TFDetail::ShowEditors() {
  for (auto& [control, view] : editors_) {
    const TDetailEditor* e = model_->EditorOfControl(control);
    // An editor the model does not know is hidden, as is one hidden either by its own flag or by
    // its control name.
    const bool visible = e != nullptr && e->Visible && model_->ControlVisible(control);
    view.box->setVisible(visible);
    if (view.label != nullptr) view.label->setVisible(visible);
    // Hidden editors keep old contents, which does no harm: the refresh that shows them again also
    // fills them.
    if (!visible) continue;
    const QString hint = AnsiToQString(e->Hint);
    if (view.label != nullptr) view.label->setText(AnsiToQString(e->Label));
    view.box->setToolTip(hint);
    if (view.check != nullptr) {
      view.check->setText(AnsiToQString(e->Label));
      view.check->setChecked(e->Checked);
      view.check->setEnabled(!e->ReadOnly);
    }
    if (view.line != nullptr) {
      view.line->setPlaceholderText(AnsiToQString(e->Prompt));
      // A lookup cannot be typed into even when the record is open for editing.
      view.line->setReadOnly(e->ReadOnly || e->Kind == TEditorKind::Lookup);
      const QString text = AnsiToQString(e->Text);
      // setText moves the cursor to the end and drops the selection, so text that is already the
      // same is left alone; otherwise each typed letter could throw the cursor out of the middle
      // of a word.
      if (view.line->text() != text) view.line->setText(text);
      view.line->setToolTip(hint);
      SetBase(view.line, e->Color);
    }
    if (view.button != nullptr) view.button->setEnabled(!e->ReadOnly);
    if (view.spin != nullptr) {
      const TSpinRange range = Editor_SpinRange(*e);
      // The range has to come first, as setValue cuts the value to the range in force.
      view.spin->setRange(range.Null, range.Max);
      // Qt shows this text in place of the lowest value, range.Null. It must be a space, because
      // an empty string switches the feature off and the number would appear.
      view.spin->setSpecialValueText(" ");
      view.spin->setValue(Editor_SpinValue(range, e->Text));
      view.spin->setReadOnly(e->ReadOnly);
      view.spin->setToolTip(hint);
      SetBase(view.spin, e->Color);
    }
  }
}

// ---- editors --------------------------------------------------------------------

QGridLayout* TFDetail::Grid(QWidget* parent) {
  auto* grid = new QGridLayout(parent);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  return grid;
}

// The stretch under the box takes up the spare height, so the rows stay together at the top of the
// page.
QGridLayout* TFDetail::TopGrid(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* box = new QWidget(page);
  layout->addWidget(box);
  layout->addStretch(1);
  return Grid(box);
}

void TFDetail::AddEditors(QGridLayout* grid, std::initializer_list<TEditorPlace> places) {
  for (const TEditorPlace& p : places) {
    switch (p.Kind) {
      case TEditorKind::Edit:
        AddEdit(grid, p.Row, p.Col, p.Control);
        break;
      case TEditorKind::EditBtn:
        AddEditBtn(grid, p.Row, p.Col, p.Control);
        break;
      case TEditorKind::Lookup:
        AddLookup(grid, p.Row, p.Col, p.Control);
        break;
      case TEditorKind::Spin:
        AddSpin(grid, p.Row, p.Col, p.Control);
        break;
      case TEditorKind::Check:
        AddCheck(grid, p.Row, p.Col, p.Control);
        break;
    }
  }
}

// Fills in the parts common to all kinds; the caller adds the line, button, spin box or check box,
// by which ShowEditors decides what to update. The object name is what FocusControl and ShowModel
// search for.
TFDetail::TViewEditor& TFDetail::Register(const char* control, QLabel* label, QWidget* box) {
  TViewEditor& view = editors_[control];
  view.label = label;
  view.box = box;
  box->setObjectName(control);
  return view;
}

// Translates the view's control name into the model's column. An unknown control gives an empty
// string, which EditorKey takes as not being an editor.
std::string TFDetail::ColumnOf(const std::string& control) const {
  const TDetailEditor* e = model_->EditorOfControl(control);
  return e != nullptr ? e->Column : std::string();
}

void TFDetail::EditorTextChanged(const std::string& control, QLineEdit* line) {
  std::string text;
  std::string refused;
  if (!QStringToAnsiStrict(line->text(), text, &refused)) {
    // Typed or pasted: only what cannot be stored goes, the cursor stays
    // after what was kept before it.
    const QString kept = WithoutNonAnsi(line->text());
    // Counted from the text before it is replaced. With "abωc" and the cursor after ω, at 3, the
    // part to the left is cleaned to "ab", so the cursor lands at 2 in "abc".
    const int cursor = WithoutNonAnsi(line->text().left(line->cursorPosition())).size();
    // setText does not send textEdited, so this method is not entered again.
    line->setText(kept);
    line->setCursorPosition(cursor);
    text = QStringToAnsi(kept);
    const TDetailEditor* e = model_->EditorOfControl(control);
    Chyba("Polo\x9eka: " + (e != nullptr ? e->Label : control),
          "Znak " + refused +
              " nelze ulo\x9eit: nen\xed ve znakov\xe9 sad\xec Windows-1250, ve kter\xe9 "
              "datab\xe1ze ukl\xe1"
              "d\xe1 text. Byl vynech\xe1n, ostatn\xed text z\xf9st\xe1v\xe1.");
  }
  // Runs after a refusal too, with the cleaned text, so that the model holds what the line shows.
  model_->Editor_Change(ColumnOf(control), text);
}

QLineEdit* TFDetail::AddEdit(QGridLayout* grid, int row, int col, const char* control) {
  auto* label = new QLabel(grid->parentWidget());
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* line = new QLineEdit(grid->parentWidget());
  // Each editor column takes two grid columns: col 0 uses 0 for the label and 1 for the editor,
  // col 1 uses 2 and 3.
  grid->addWidget(label, row, col * 2);
  grid->addWidget(line, row, col * 2 + 1);
  TViewEditor& view = Register(control, label, line);
  view.line = line;
  controlOf_[line] = control;
  line->installEventFilter(this);
  // Copied, because the connection outlives this call and the caller's pointer need not.
  const std::string name = control;
  connect(line, &QLineEdit::textEdited, this, [this, name, line] {
    if (!updating_) EditorTextChanged(name, line);
  });
  return line;
}

QLineEdit* TFDetail::AddEditBtn(QGridLayout* grid, int row, int col, const char* control) {
  auto* label = new QLabel(grid->parentWidget());
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* box = new QWidget(grid->parentWidget());
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  auto* line = new QLineEdit(box);
  auto* button = new QToolButton(box);
  button->setText("...");
  layout->addWidget(line, 1);
  layout->addWidget(button);
  grid->addWidget(label, row, col * 2);
  grid->addWidget(box, row, col * 2 + 1);
  // The box is registered under the control's name, so hiding, tool tip and focus frame cover the
  // line and the button together. The line is what takes the focus, so controlOf_ holds the line.
  TViewEditor& view = Register(control, label, box);
  line->setObjectName(QString(control) + "_edit");
  view.line = line;
  view.button = button;
  controlOf_[line] = control;
  line->installEventFilter(this);
  const std::string name = control;
  connect(line, &QLineEdit::textEdited, this, [this, name, line] {
    if (!updating_) EditorTextChanged(name, line);
  });
  connect(button, &QToolButton::clicked, this,
          [this, name] { model_->Editor_ButtonClick(ColumnOf(name)); });
  return line;
}

// An ordinary edit that only ShowEditors fills in; its keys still reach the model through the
// event filter.
QLineEdit* TFDetail::AddLookup(QGridLayout* grid, int row, int col, const char* control) {
  QLineEdit* line = AddEdit(grid, row, col, control);
  line->setReadOnly(true);
  return line;
}

QSpinBox* TFDetail::AddSpin(QGridLayout* grid, int row, int col, const char* control) {
  auto* label = new QLabel(grid->parentWidget());
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Its lowest value is the empty field's, shown blank.
  auto* spin = new QSpinBox(grid->parentWidget());
  spin->setMinimumWidth(90);
  grid->addWidget(label, row, col * 2);
  grid->addWidget(spin, row, col * 2 + 1, Qt::AlignLeft);
  TViewEditor& view = Register(control, label, spin);
  view.spin = spin;
  controlOf_[spin] = control;
  spin->installEventFilter(this);
  const std::string name = control;
  // Unlike textEdited, valueChanged also comes when code sets the value, so here the updating_
  // test is essential.
  connect(spin, &QSpinBox::valueChanged, this, [this, name](int value) {
    if (updating_) return;
    const TDetailEditor* e = model_->EditorOfControl(name);
    if (e == nullptr) return;
    // The range is worked out from the editor just as in ShowEditors, so the lowest value stands
    // for the empty field in both directions.
    model_->Editor_Change(e->Column, Editor_SpinText(Editor_SpinRange(*e), value));
  });
  return spin;
}

QCheckBox* TFDetail::AddCheck(QGridLayout* grid, int row, int col, const char* control) {
  auto* check = new QCheckBox(grid->parentWidget());
  // Has no separate label, since the caption is the box's own text; it goes into the editor's
  // column to line up with the others.
  grid->addWidget(check, row, col * 2 + 1);
  TViewEditor& view = Register(control, nullptr, check);
  view.check = check;
  controlOf_[check] = control;
  check->installEventFilter(this);
  const std::string name = control;
  // clicked comes only from the user, not from setChecked.
  connect(check, &QCheckBox::clicked, this, [this, name](bool checked) {
    if (!updating_) model_->Editor_SetChecked(ColumnOf(name), checked);
  });
  return check;
}

// Returns true when the key is used up. Combinations with Ctrl are offered to the model first,
// then Enter is handled, and last the character filter of the column; what remains goes on to
// KeyPreview and the widget itself.
bool TFDetail::EditorKey(const std::string& control, QKeyEvent* event) {
  const std::string column = ColumnOf(control);
  if (column.empty()) return false;
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const bool ctrl = mods & Qt::ControlModifier, shift = mods & Qt::ShiftModifier,
             alt = mods & Qt::AltModifier;
  if (ctrl && model_->Editor_KeyDown(column, VirtualKey(event->key()), ctrl, shift, alt))
    return true;
  const TDetailEditor* e = model_->Editor(column);
  if (e == nullptr) return false;
  // A check box is left out, so Enter on it goes on to the form's own key handling.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !ctrl &&
      e->Kind != TEditorKind::Check) {
    // Enter moves on to the next control.
    focusNextChild();
    return true;
  }
  const QString text = event->text();
  if (e->KeyFilter != TEditorKeyFilter::None && text.size() == 1 && !ctrl && !alt) {
    const QChar typed = text.at(0);
    const char key = typed == QChar('\b') ? '\b' : static_cast<char>(typed.toLatin1());
    const char passed = model_->Editor_KeyPress(column, typed.unicode() < 128 ? key : 'x');
    // 0 is a refusal, and a printable character is swallowed. Control characters go on, so that
    // editing keys keep working.
    if (passed == 0 && typed.isPrint()) return true;
    // The filter may answer with another character: if it turned a comma into a point, the point
    // would be inserted and the typed comma dropped.
    if (passed != 0 && passed != key) {
      if (auto* line = qobject_cast<QLineEdit*>(editors_[control].line)) {
        line->insert(QString(QChar(passed)));
        EditorTextChanged(control, line);
      }
      return true;
    }
  }
  return false;
}

bool TFDetail::KeyPreview(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const TDetailKeyAction action =
      model_->FormKeyDown(VirtualKey(event->key()), mods & Qt::ControlModifier,
                          mods & Qt::ShiftModifier, mods & Qt::AltModifier);
  // No action lets the key continue on its usual way to the widget.
  if (action == TDetailKeyAction::None) return false;
  // Closing is done by the form, so that closeEvent asks the model; the other actions the model
  // carries out itself.
  if (action == TDetailKeyAction::Close) {
    close();
  } else {
    model_->RunKeyAction(action);
  }
  return true;
}

bool TFDetail::eventFilter(QObject* watched, QEvent* event) {
  if (watched == helpBox_ && event->type() == QEvent::Resize) PlaceHelp();
  auto* widget = qobject_cast<QWidget*>(watched);
  // The application's filter delivers events of every object in the program, including other
  // windows, so keys count only for this form and the widgets inside it.
  const bool mine = widget != nullptr && (widget == this || isAncestorOf(widget));
  if (event->type() == QEvent::KeyPress && mine) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The editor gets the key before the form does, so a key it uses up never reaches the form's
    // shortcuts.
    const auto found = controlOf_.find(watched);
    if (found != controlOf_.end() && EditorKey(found->second, key)) return true;
    // Only the first delivery of a key press is previewed.
    if (widget == QApplication::focusWidget() || widget == this) {
      if (KeyPreview(key)) return true;
    }
  } else if (event->type() == QEvent::KeyRelease && mine) {
    const auto found = controlOf_.find(watched);
    if (found != controlOf_.end()) model_->Editor_KeyUp(ColumnOf(found->second));
  } else if (event->type() == QEvent::FocusIn) {
    const auto found = controlOf_.find(watched);
    if (found != controlOf_.end()) model_->Editor_Enter(ColumnOf(found->second));
    // The style sees the focus events too; only a widget's own count.
    if (widget != nullptr) ShowFocus(watched, true);
  } else if (event->type() == QEvent::FocusOut) {
    const auto found = controlOf_.find(watched);
    if (found != controlOf_.end()) model_->Editor_Exit(ColumnOf(found->second));
    // Leaving a widget that is no editor does not touch the frame.
    if (found != controlOf_.end()) ShowFocus(watched, false);
  } else if (event->type() == QEvent::Enter && mine) {
    Application_ShowHint(QStringToAnsi(widget->toolTip()));
  }
  return TMergeForm::eventFilter(watched, event);
}

// ---- the host -------------------------------------------------------------------

bool TFDetail::Dotaz(const std::string& instruction, const std::string& text, int32_t help) {
  // Anything but Yes counts as no, and so does a missing DMApp, so the model does not go on
  // without a clear consent.
  return DMApp != nullptr &&
         DMApp->Dialog_Dotaz(instruction, text, dbYes | dbNo, ddYes, help) == mrYes;
}

void TFDetail::Informace(const std::string& instruction, const std::string& text, int32_t help) {
  if (DMApp != nullptr) DMApp->Dialog_Informace(instruction, text, dbOK, ddOK, help);
}

void TFDetail::Chyba(const std::string& instruction, const std::string& text) {
  // Without DMApp the message is dropped silently, as in Informace.
  if (DMApp != nullptr) DMApp->Dialog_Chyba(instruction, text);
}

bool TFDetail::PickLookup(TDataSet* source, TGridParams* params, const std::string& item) {
  return Get_FLookup()->Set_Polozku_Lookup(source, params, item);
}

std::string TFDetail::GetLookup(TDataSet* source, TGridParams* params, const std::string& item,
                                const std::string& keyField) {
  std::string text;
  // The text comes back through the last argument; if the call leaves it alone, the caller gets an
  // empty string.
  Get_FLookup()->Get_Polozku_Lookup(source, params, item, keyField, text);
  return text;
}

bool TFDetail::EditDate(const std::string& what, TDateTime& date, bool& noDate) {
  return EditDatum2(what, date, noDate);
}

// The leading colons choose the global function; without them the method would call itself without
// end.
void TFDetail::ProcessMessages() { ::ProcessMessages(); }

// Blocks the calling thread, so nothing is repainted during the wait.
void TFDetail::Sleep(uint32_t ms) { QThread::msleep(ms); }

void TFDetail::ShowHelp(int32_t helpContext) {
  if (DMApp != nullptr) DMApp->ShowHelpContext(helpContext);
}

bool TFDetail::FocusControl(const std::string& control) {
  auto* widget = findChild<QWidget*>(QString::fromStdString(control));
  if (widget == nullptr) return false;
  // The name may belong to a box around a line and a button; the focus then goes to the line.
  if (auto* edit = widget->findChild<QLineEdit*>()) widget = edit;
  // isVisibleTo asks whether the widget would be seen once the form is, so the focus can be
  // prepared while the form is still hidden. A control on a page that is not the current one is
  // refused.
  if (!widget->isVisibleTo(this) || !widget->isEnabled()) return false;
  widget->setFocus();
  return true;
}

int32_t TFDetail::DictionaryLanguage() {
  return DMApp != nullptr ? DMApp->dctSlovnik.Language() : TDetailHost::DictionaryLanguage();
}

// The pager follows the application's colour style.
TColor TFDetail::PagerTabColor() {
  // Without DMApp the answer is the colour that paint in ShowColors skips.
  return DMApp != nullptr ? FromQColor(DMApp->stylerApp.Colors().Form) : clDetailNone;
}

bool TFDetail::InternetConnected() {
  if (DMApp == nullptr) return false;
  const TUpdateServer server = UpdateServerFrom(DMApp->ParamsList);
  // With no server set in the parameters the answer is no at once, and no connection is tried.
  return !server.Host.empty() && DMApp->Update.wcConnect.CheckConnection(server);
}

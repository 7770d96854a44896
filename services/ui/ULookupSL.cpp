/*
 * Lets the user pick one entry of a string list and hands back its text and object id.
 * VybratZaznam drives it: it takes the one shared form, has Prepare fill the list, runs the form
 * modally and reads the selected row. Each row carries its object id as item data, while the text
 * is taken from the caller's list by row number, so both must keep the same order. Prepare has to
 * run before every showing, because the form and its old rows are reused.
 */
#include "ULookupSL.h"

#include "StringList.h"
#include "UDMApp.h"
#include "rvApplication.h"
#include "rvModal.h"
#include "rvQtText.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

constexpr int ObjectRole = Qt::UserRole + 1;

// Items as formatted HTML.
class THtmlItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The style draws the row first with its text removed, which gives the background and the
  // selection; the HTML document is then painted over it. Leaving the text in would show the raw
  // markup underneath.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString html = opt.text;
    opt.text.clear();
    opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    QTextDocument document;
    document.setDefaultFont(opt.font);
    document.setHtml(html);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = opt.palette;
    if (opt.state & QStyle::State_Selected)
      context.palette.setColor(QPalette::Text, opt.palette.color(QPalette::HighlightedText));
    painter->save();
    painter->translate(opt.rect.left() + 2, opt.rect.top());
    // The clip is given in the shifted coordinates: for a row at left 0, top 40 the origin moves
    // to (2, 40) and the clip starts at (-2, 0), which is the row's own corner again.
    painter->setClipRect(opt.rect.translated(-opt.rect.left() - 2, -opt.rect.top()));
    document.documentLayout()->draw(painter, context);
    painter->restore();
  }

  // Measures the same document that paint draws; the 4 extra pixels leave room for its 2-pixel
  // shift to the right.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QTextDocument document;
    document.setDefaultFont(opt.font);
    document.setHtml(opt.text);
    return QSize(static_cast<int>(document.idealWidth()) + 4,
                 static_cast<int>(document.size().height()));
  }
};

}  // namespace

TFLookupSL::TFLookupSL() {
  setWindowTitle(
      AnsiToQString("V\xfd"
                    "b\xecr z\xe1znamu"));
  resize(360, 420);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  pnlMain = new QWidget(this);
  pnlMain->setAutoFillBackground(true);
  outer->addWidget(pnlMain);
  auto* panel = new QVBoxLayout(pnlMain);
  panel->setContentsMargins(2, 2, 2, 2);
  panel->setSpacing(2);

  auto* captionBar = new QWidget(pnlMain);
  captionBar->setObjectName("captionBar");
  captionBar->setAutoFillBackground(true);
  captionBar->setFixedHeight(22);
  auto* captionRow = new QHBoxLayout(captionBar);
  captionRow->setContentsMargins(6, 2, 2, 0);
  lblCaption = new QLabel(captionBar);
  btnClose = new QToolButton(captionBar);
  btnClose->setText(QString::fromUtf8("\u00d7"));
  btnClose->setAutoRaise(true);
  btnClose->setFixedSize(18, 18);
  connect(btnClose, &QToolButton::clicked, this, &QDialog::reject);
  captionRow->addWidget(lblCaption, 1);
  captionRow->addWidget(btnClose);
  panel->addWidget(captionBar);

  cboxSeznam = new QListWidget(pnlMain);
  // The view does not take ownership of a delegate, so the list is made its parent to free it.
  cboxSeznam->setItemDelegate(new THtmlItemDelegate(cboxSeznam));
  cboxSeznam->setSelectionMode(QAbstractItemView::SingleSelection);
  // A double click chooses the item as Enter does.
  connect(cboxSeznam, &QListWidget::itemDoubleClicked, this, [this] {
    if (!Merged()) accept();
  });
  panel->addWidget(cboxSeznam, 1);
  lblStatus = new QLabel(AnsiToQString("Enter=Vybrat  Esc=Zav\xf8\xedt"), pnlMain);
  panel->addWidget(lblStatus);
}

void TFLookupSL::Prepare(const TStrings* list, const std::string& caption, const std::string& text,
                         intptr_t objectId) {
  setWindowTitle(AnsiToQString(caption));
  lblCaption->setText(AnsiToQString(caption));
  cboxSeznam->clear();
  for (int i = 0; i < list->Count(); ++i) {
    auto* item = new QListWidgetItem(AnsiToQString((*list)[i]), cboxSeznam);
    item->setData(ObjectRole, QVariant::fromValue<qlonglong>(static_cast<qlonglong>(
                                  reinterpret_cast<intptr_t>(list->Objects(i)))));
  }
  // The text wins over the id, which is looked up only when the text is not in the list. With
  // neither found, selected stays negative and no row is preselected.
  int selected = list->IndexOf(text);
  if (selected < 0) selected = list->IndexOfObject(reinterpret_cast<const void*>(objectId));
  cboxSeznam->setCurrentRow(selected, QItemSelectionModel::ClearAndSelect);
  if (selected < 0) cboxSeznam->clearSelection();
}

void TFLookupSL::keyPressEvent(QKeyEvent* event) {
  if (!Merged() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    accept();
    return;
  }
  TMergeForm::keyPressEvent(event);
}

void TFLookupSL::showEvent(QShowEvent* event) {
  // Colours and captions of the panel follow the current scheme.
  if (DMApp) {
    const TStyleColors c = DMApp->stylerApp.Colors();
    QPalette panel = pnlMain->palette();
    panel.setColor(QPalette::Window, c.PanelTo);
    pnlMain->setPalette(panel);
    if (auto* bar = findChild<QWidget*>("captionBar")) {
      QPalette caption = bar->palette();
      caption.setColor(QPalette::Window, c.CaptionTo);
      caption.setColor(QPalette::WindowText, c.CaptionText);
      bar->setPalette(caption);
      lblCaption->setPalette(caption);
    }
  }
  cboxSeznam->setFocus();
  TMergeForm::showEvent(event);
  // The list takes the first key: the form is a window of its own (no
  // parent), which a window manager does not activate by itself.
  if (!Merged()) {
    activateWindow();
    raise();
  }
}

TFLookupSL* Get_FLookupSL() {
  // QPointer turns null by itself when the form is destroyed, so a later call builds a new one
  // instead of returning a dangling pointer.
  static QPointer<TFLookupSL> form;
  if (!form) {
    form = new TFLookupSL();
    OwnByApplication(form);
  }
  return form;
}

// Both text and objectId go in as the preselection and are written only on success; cancelling, a
// null list or no selected row returns false and leaves them as they were.
bool VybratZaznam(const TStrings* list, const std::string& caption, std::string& text,
                  intptr_t& objectId) {
  if (!list) return false;
  TFLookupSL* form = Get_FLookupSL();
  form->Prepare(list, caption, text, objectId);
  // Over the window it was asked from, as that window's dialog.
  if (QWidget* over = QApplication::activeWindow(); over != nullptr && over != form) {
    // winId forces the native window into being; before that, windowHandle is null on a form never
    // shown and the transient parent could not be set.
    form->winId();
    if (form->windowHandle() != nullptr && over->windowHandle() != nullptr)
      form->windowHandle()->setTransientParent(over->windowHandle());
  }
  if (ExecModal(*form) != QDialog::Accepted) return false;
  QListWidgetItem* item = form->cboxSeznam->currentItem();
  // A focused list can have a current item that is not selected, as when nothing was preselected;
  // that does not count as a choice.
  if (!item || !item->isSelected()) return false;
  const int row = form->cboxSeznam->row(item);
  text = (*list)[row];
  objectId = static_cast<intptr_t>(item->data(ObjectRole).toLongLong());
  return true;
}

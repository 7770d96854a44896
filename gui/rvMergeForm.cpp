/*
 * Docks a dialog into a page, keeps it aligned there and passes tab changes on to the docked
 * forms. MergeInto records the alignment and, unless it is None, watches the page through an event
 * filter; a resize or layout request of the page then leads to ApplyAlign. The free functions find
 * the forms as direct children of the page, so no separate list has to be kept in step.
 */
#include "rvMergeForm.h"

#include "rvMessageWindow.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTabWidget>

// The receiver is a child of the form and is deleted with it. Its lambda calls WndMessage at
// delivery, so a subclass's override is reached.
TMergeForm::TMergeForm(QWidget* parent)
    : QDialog(parent),
      receiver_(new TMessageReceiver([this](const TMessage& m) { WndMessage(m); }, this)) {}

TMergeForm::~TMergeForm() {
  if (QWidget* page = parentWidget()) page->removeEventFilter(this);
}

THandle TMergeForm::Handle() const { return receiver_->Handle(); }

void TMergeForm::WndMessage(const TMessage&) {}

void TMergeForm::MergeInto(QWidget* page, TAlign align, bool visible) {
  if (!page) return;
  // The form leaves the screen first, then becomes a borderless child of the page.
  hide();
  const QPoint oldPosition = pos();
  const QSize oldSize = size();
  // A form docked again must stop following the page it leaves.
  if (QWidget* old = parentWidget()) old->removeEventFilter(this);
  setParent(page, Qt::Widget);
  // Both fields are set before ApplyAlign, which reads them and returns at once for a form not
  // merged.
  merged_ = true;
  align_ = align;
  // Placed while the page does not repaint, so it never shows a half-docked form.
  page->setUpdatesEnabled(false);
  if (align == TAlign::None) {
    resize(oldSize);
    // A form at (30, 40) in a page whose contents start at (5, 7) lands at (35, 47).
    move(oldPosition + page->contentsRect().topLeft());
  } else {
    ApplyAlign();
    page->installEventFilter(this);
  }
  page->setUpdatesEnabled(true);
  setVisible(visible);
  if (onMerged_) onMerged_(this);
}

void TMergeForm::ApplyAlign() {
  QWidget* page = parentWidget();
  if (!page || !merged_) return;
  const QRect area = page->contentsRect();
  switch (align_) {
    case TAlign::None:
      return;
    case TAlign::Client:
      setGeometry(area);
      break;
    case TAlign::Top:
      setGeometry(area.left(), area.top(), area.width(), height());
      break;
    case TAlign::Bottom:
      // QRect's bottom() is top + height - 1, hence the + 1: contents from 6 with height 288 end
      // at 293, and a form 50 high starts at 294 - 50 = 244.
      setGeometry(area.left(), area.bottom() + 1 - height(), area.width(), height());
      break;
    case TAlign::Left:
      setGeometry(area.left(), area.top(), width(), area.height());
      break;
    case TAlign::Right:
      setGeometry(area.right() + 1 - width(), area.top(), width(), area.height());
      break;
  }
}

bool TMergeForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() &&
      (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
    ApplyAlign();
  return QDialog::eventFilter(watched, event);
}

void TMergeForm::keyPressEvent(QKeyEvent* event) {
  // Docked, the form is part of its page: Esc must not close it as a dialog.
  if (merged_) {
    // QWidget leaves the key unaccepted, so Qt offers it to the page next.
    QWidget::keyPressEvent(event);
    return;
  }
  QDialog::keyPressEvent(event);
}

namespace {
template <class F>
void ForEachMergedForm(QWidget* page, F f) {
  if (!page) return;
  for (TMergeForm* form : page->findChildren<TMergeForm*>(Qt::FindDirectChildrenOnly)) f(form);
}
}  // namespace

void DeactivateMergedForms(QWidget* page) {
  ForEachMergedForm(page, [](TMergeForm* form) { form->Form_Deactivate(); });
}

void ActivateMergedForms(QWidget* page) {
  ForEachMergedForm(page, [](TMergeForm* form) { form->Form_Activate(); });
}

void PostRefreshToMergedForms(QWidget* page) {
  ForEachMergedForm(page,
                    [](TMergeForm* form) { PostMessage(form->Handle(), WM_FORM_REFRESH, 0, 0); });
}

void ConnectMergePager(QTabWidget* pager) {
  if (!pager) return;
  // Shared, so that the lambda can change it from call to call. The QPointer turns null when the
  // page is deleted, and the helpers skip a null page.
  auto previous = std::make_shared<QPointer<QWidget>>(pager->currentWidget());
  QObject::connect(pager, &QTabWidget::currentChanged, pager, [pager, previous](int) {
    QWidget* entered = pager->currentWidget();
    // The index can change while the page stays, as when a tab is inserted before it; its forms
    // then hear nothing.
    if (previous->data() == entered) return;
    DeactivateMergedForms(previous->data());
    ActivateMergedForms(entered);
    *previous = entered;
    PostRefreshToMergedForms(entered);
  });
}

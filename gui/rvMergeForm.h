#pragma once
// The embeddable form base. A TMergeForm is a window of its own (it can run
// modally like any dialog) until MergeInto docks it into a page of another
// window's pager, where it stays until the end of the run. The owner of the
// pager tells the docked forms that their page was entered, left or needs a
// refresh: Form_Activate, Form_Deactivate, and the refresh message 1529
// posted to each form's handle (see the pager helpers at the end).
//
// Alignment follows the platform: a form aligned to the page's client area
// fills the page and follows its size; "none" keeps the form's size and puts
// it at its old left and top plus the page's client origin; top, bottom,
// left and right stick to that side with the form's own height or width.

#include "MessageBus.h"

#include <QDialog>

#include <functional>

class QTabWidget;
class TMessageReceiver;

enum class TAlign { None, Top, Bottom, Left, Right, Client };

// The owner's message to the forms of its active page: reload what you show.
constexpr uint32_t WM_FORM_REFRESH = 1529;

class TMergeForm : public QDialog {
  Q_OBJECT
 public:
  using TMergedEvent = std::function<void(TMergeForm* sender)>;

  explicit TMergeForm(QWidget* parent = nullptr);
  ~TMergeForm() override;

  void MergeInto(QWidget* page, TAlign align, bool visible);
  void SetOnMerged(TMergedEvent handler) { onMerged_ = std::move(handler); }

  virtual void Form_Activate() {}
  virtual void Form_Deactivate() {}
  virtual void Form_Refresh() {}

  bool Merged() const { return merged_; }
  TAlign Align() const { return align_; }
  // Where posted messages for this form go.
  THandle Handle() const;

 protected:
  // A message posted to Handle(), on the form's thread. The base does nothing.
  virtual void WndMessage(const TMessage& message);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ApplyAlign();
  TMergedEvent onMerged_;
  TMessageReceiver* receiver_;
  bool merged_ = false;
  TAlign align_ = TAlign::None;
};

// The owner's side: calls Form_Deactivate / Form_Activate on every form
// docked directly in the page, and posts WM_FORM_REFRESH to each.
void DeactivateMergedForms(QWidget* page);
void ActivateMergedForms(QWidget* page);
void PostRefreshToMergedForms(QWidget* page);

// Keeps the protocol for a tab widget: when the current page changes, the
// forms of the page left are deactivated, those of the page entered are
// activated, and then each of them gets the refresh message.
void ConnectMergePager(QTabWidget* pager);

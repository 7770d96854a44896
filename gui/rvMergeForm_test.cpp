/*
 * Checks the geometry, visibility and key handling of a docked form, then the order in which a
 * pager's forms are told of a page change. RecordingForm writes direct calls and posted messages
 * into one shared log, so the order between the two kinds shows as well. Direct calls are in the
 * log as soon as the index changes; posted messages need processEvents first. The last test runs a
 * form that was never docked as a modal dialog.
 */
#include "rvMergeForm.h"

#include "rvModal.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTabWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what the owner and the message bus tell it.
class RecordingForm : public TMergeForm {
 public:
  // The log is borrowed and has to outlive the form; several forms write to the same one.
  explicit RecordingForm(std::vector<std::string>* log, std::string name)
      : log_(log), name_(std::move(name)) {}
  void Form_Activate() override { log_->push_back(name_ + " activate"); }
  void Form_Deactivate() override { log_->push_back(name_ + " deactivate"); }

 protected:
  // Takes the place of the base's empty handler; the number tells which message came.
  void WndMessage(const TMessage& message) override {
    log_->push_back(name_ + " message " + std::to_string(message.Msg));
  }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

TEST(rvMergeForm, ClientAlignmentFollowsThePage) {
  // Declared before the form, so the form is destroyed first and leaves its parent. The other way
  // round, the page would delete a form that lives on the stack.
  QWidget page;
  page.resize(400, 300);
  page.setContentsMargins(4, 6, 4, 6);
  TMergeForm form;
  form.resize(100, 50);
  QWidget* seenParent = nullptr;
  QRect seenGeometry;
  form.SetOnMerged([&](TMergeForm* sender) {
    seenParent = sender->parentWidget();
    seenGeometry = sender->geometry();
  });
  form.MergeInto(&page, TAlign::Client, true);
  // The after-merge event sees the form in its page, already aligned.
  EXPECT_EQ(seenParent, &page);
  // The margins take 4 + 4 from the width and 6 + 6 from the height: 400 x 300 leaves 392 x 288,
  // starting at (4, 6).
  EXPECT_EQ(seenGeometry, QRect(4, 6, 392, 288));
  EXPECT_TRUE(form.Merged());
  EXPECT_FALSE(form.isWindow());
  // A hidden page passes its new size on when it shows, a shown one at once.
  page.resize(640, 480);
  page.show();
  EXPECT_EQ(form.geometry(), QRect(4, 6, 632, 468));
  page.resize(300, 200);
  EXPECT_EQ(form.geometry(), QRect(4, 6, 292, 188));
}

TEST(rvMergeForm, NoAlignmentKeepsSizeAndOffsetsByTheClientOrigin) {
  QWidget page;
  page.resize(400, 300);
  page.setContentsMargins(5, 7, 0, 0);
  TMergeForm form;
  form.resize(120, 80);
  form.move(30, 40);
  form.MergeInto(&page, TAlign::None, true);
  EXPECT_EQ(form.geometry(), QRect(35, 47, 120, 80));
  // Without alignment no event filter is installed, so the page's new size never reaches the form.
  page.resize(200, 100);
  EXPECT_EQ(form.size(), QSize(120, 80));
}

TEST(rvMergeForm, VisibilityIsTheCallersChoice) {
  QWidget page;
  page.resize(200, 100);
  // One form starts shown and is merged hidden, the other the reverse, so neither result can come
  // from the state before the merge.
  TMergeForm shownBefore;
  shownBefore.show();
  shownBefore.MergeInto(&page, TAlign::Client, false);
  page.show();
  // Merged hidden, it stays hidden when its page shows.
  EXPECT_FALSE(shownBefore.isVisible());
  TMergeForm hiddenBefore;
  hiddenBefore.MergeInto(&page, TAlign::Client, true);
  EXPECT_TRUE(hiddenBefore.isVisible());
  // Docked, Esc is the page's key, not the dialog's close.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&hiddenBefore, &esc);
  EXPECT_TRUE(hiddenBefore.isVisible());
}

TEST(rvMergeForm, BaseOperationsDoNothingAndOverridesAreReached) {
  TMergeForm plain;
  plain.Form_Activate();
  plain.Form_Deactivate();
  plain.Form_Refresh();
  std::vector<std::string> log;
  RecordingForm derived(&log, "f");
  TMergeForm& base = derived;
  base.Form_Activate();
  EXPECT_EQ(log, std::vector<std::string>{"f activate"});
}

TEST(rvMergeForm, PagerOwnerProtocol) {
  std::vector<std::string> log;
  QTabWidget pager;
  auto* first = new QWidget;
  auto* second = new QWidget;
  pager.addTab(first, "A");
  pager.addTab(second, "B");
  ConnectMergePager(&pager);
  // Made with new because docking hands each form to its page, and the pager deletes its pages.
  auto* a = new RecordingForm(&log, "a");
  a->MergeInto(first, TAlign::Client, true);
  auto* b1 = new RecordingForm(&log, "b1");
  b1->MergeInto(second, TAlign::Client, true);
  auto* b2 = new RecordingForm(&log, "b2");
  // Merged hidden, yet it is expected in the log: the helpers go by parentage, not by visibility.
  b2->MergeInto(second, TAlign::Client, false);
  // A form nested deeper is not the page's own and hears nothing.
  auto* inner = new RecordingForm(&log, "inner");
  inner->MergeInto(b1, TAlign::Client, true);

  pager.setCurrentIndex(1);
  // No event has been processed yet, so the refresh messages are still queued and must be absent
  // here.
  EXPECT_EQ(log, (std::vector<std::string>{"a deactivate", "b1 activate", "b2 activate"}));
  log.clear();
  QCoreApplication::processEvents();
  EXPECT_EQ(log, (std::vector<std::string>{"b1 message 1529", "b2 message 1529"}));

  log.clear();
  pager.setCurrentIndex(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(log, (std::vector<std::string>{"b1 deactivate", "b2 deactivate", "a activate",
                                           "a message 1529"}));
}

TEST(rvMergeForm, RunsModallyBeforeItIsDocked) {
  TScriptedDialogs dialogs;
  dialogs.PressKey(Qt::Key_Escape);
  TMergeForm form;
  form.setWindowTitle("Modal");
  // A dialog nobody answers is rejected too, so this result alone does not prove that Esc worked;
  // the zero count of unexpected dialogs does.
  EXPECT_EQ(ExecModal(form), QDialog::Rejected);
  EXPECT_EQ(dialogs.Unexpected(), 0);
  EXPECT_EQ(dialogs.Titles(), std::vector<QString>{"Modal"});
}

}  // namespace

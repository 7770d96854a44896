#include "rvTaskDialog.h"

#include "rvModal.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace {

std::unique_ptr<TTaskDialog> YesNo(int defaultResult) {
  auto dialog = std::make_unique<TTaskDialog>();
  dialog->setWindowTitle("Dotaz");
  dialog->SetIcon(TTaskDialogIcon::Question);
  dialog->SetInstruction("Instruction");
  dialog->AddButton("&Ano", 6);
  dialog->AddButton("&Ne", 7);
  dialog->SetDefaultResult(defaultResult);
  return dialog;
}

TEST(rvTaskDialog, AnswersThroughTheScript) {
  TScriptedDialogs dialogs;
  dialogs.ClickButton("Ano");
  dialogs.ClickButton("Ne");
  dialogs.PressKey(Qt::Key_Escape);  // no Cancel button: Cancel all the same
  dialogs.CloseBox();
  dialogs.PressKey(Qt::Key_Return);  // the default button
  EXPECT_EQ(ExecModal(*YesNo(6)), 6);
  EXPECT_EQ(ExecModal(*YesNo(6)), 7);
  EXPECT_EQ(ExecModal(*YesNo(6)), 2);
  EXPECT_EQ(ExecModal(*YesNo(6)), 2);
  EXPECT_EQ(ExecModal(*YesNo(7)), 7);
  EXPECT_EQ(dialogs.Remaining(), 0);
  EXPECT_EQ(dialogs.Unexpected(), 0);
}

TEST(rvTaskDialog, UnforeseenDialogsAreCountedAndCancelled) {
  TScriptedDialogs dialogs;
  dialogs.ClickButton("Missing");
  EXPECT_EQ(ExecModal(*YesNo(6)), 2);
  EXPECT_EQ(ExecModal(*YesNo(6)), 2);
  EXPECT_EQ(dialogs.Unexpected(), 2);
}

TEST(rvTaskDialog, DefaultButton) {
  auto dialog = YesNo(7);
  int defaults = 0;
  for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
    if (b->isDefault()) {
      ++defaults;
      EXPECT_EQ(b->text(), "&Ne");
    }
  }
  EXPECT_EQ(defaults, 1);
  EXPECT_EQ(dialog->Icon(), TTaskDialogIcon::Question);
}

}  // namespace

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

// The letter a button underlines answers it typed alone as well as with Alt,
// in either case; a letter no button underlines, or one with Ctrl, does not.
TEST(rvTaskDialog, PlainUnderlinedLetterAnswers) {
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    int defaultResult;
    int result;
  } cases[] = {
      {Qt::Key_A, Qt::NoModifier, 7, 6},      {Qt::Key_N, Qt::NoModifier, 6, 7},
      {Qt::Key_N, Qt::ShiftModifier, 6, 7},   {Qt::Key_N, Qt::KeypadModifier, 6, 7},
      {Qt::Key_N, Qt::ControlModifier, 6, 2}, {Qt::Key_X, Qt::NoModifier, 6, 2},
  };
  for (const Case& c : cases) {
    TScriptedDialogs dialogs;
    dialogs.PressKey(c.key, c.modifiers);
    EXPECT_EQ(ExecModal(*YesNo(c.defaultResult)), c.result) << c.key << " " << c.modifiers;
  }
}

// Buttons underlining one letter: the letter moves the focus from one to the
// next, as Alt with it does, and Space then answers the one it stands on.
TEST(rvTaskDialog, SharedLetterMovesTheFocus) {
  auto dialog = YesNo(6);
  QPushButton* all = dialog->AddButton("&All", 8);
  QPushButton* yesToAll = dialog->AddButton("Yes to &All", 10);
  TScriptedDialogs dialogs;
  dialogs.Push([&](QDialog& d) {
    QPushButton* ano = d.findChildren<QPushButton*>().front();
    ASSERT_EQ(d.focusWidget(), ano);  // the default button
    for (QPushButton* expected : {all, yesToAll, ano, all}) {
      SendKey(d, Qt::Key_A);
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(d.focusWidget(), expected);
    }
    SendKey(d, Qt::Key_Space);
  });
  EXPECT_EQ(ExecModal(*dialog), 8);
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

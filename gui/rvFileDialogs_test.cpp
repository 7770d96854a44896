/*
 * Checks the filter text by itself, then runs both dialogs with TScriptedDialogs answering in
 * place of a user. An action has to be queued before the call that opens its dialog, as that call
 * returns only when the dialog is done.
 */
#include "rvFileDialogs.h"

#include "rvModal.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The literals with \x9a are split because the "e" that follows would be read as one more hex
// digit.
TEST(rvFileDialogs, FilterConversion) {
  struct Case {
    const char* platform;
    const char* qt;
  } cases[] = {
      {"d|*.a;*.b", "d (*.a *.b)"},
      {"Texty|*.txt|V\x9a"
       "e|*.*",
       "Texty (*.txt);;V\x9a"
       "e (*.*)"},
      {"Jen popis", "Jen popis (*)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FileDialogFilter(c.platform), c.qt) << c.platform;
}

TEST(rvFileDialogs, ConfirmReplacesTheNameCancelKeepsIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString existing = dir.filePath("data.csv");
  {
    // The open dialog accepts only a file that exists, so an empty one is made, and closed at the
    // end of the block.
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  TScriptedDialogs dialogs;
  // Filled inside the action: the dialog is local to ExecuteFileDialog and gone when the checks
  // below run.
  QStringList filters;
  QString title;
  dialogs.Push([&](QDialog& d) {
    auto& fd = static_cast<QFileDialog&>(d);
    filters = fd.nameFilters();
    title = fd.windowTitle();
    fd.selectFile(existing);
    d.accept();  // QFileDialog::accept, through the base
  });
  dialogs.PressKey(Qt::Key_Escape);
  std::string name = "old.csv";
  EXPECT_TRUE(
      OpenFileDialog(name, "csv", "Otev\xf8\xedt", "CSV|*.csv;*.txt", dir.path().toStdString()));
  EXPECT_EQ(name, existing.toStdString());
  EXPECT_EQ(filters, QStringList{"CSV (*.csv *.txt)"});
  EXPECT_EQ(title, QString::fromUtf8("Otevřít"));

  name = "keep.csv";
  EXPECT_FALSE(
      ExecuteFileDialog(name, "CSV|*.csv", "csv", "Ulo\x9eit", dir.path().toStdString(), true));
  EXPECT_EQ(name, "keep.csv");
  EXPECT_EQ(dialogs.Unexpected(), 0);
}

TEST(rvFileDialogs, SaveAddsTheDefaultExtension) {
  QTemporaryDir dir;
  TScriptedDialogs dialogs;
  dialogs.Push([&](QDialog& d) {
    auto& fd = static_cast<QFileDialog&>(d);
    EXPECT_EQ(fd.acceptMode(), QFileDialog::AcceptSave);
    fd.selectFile(dir.filePath("export"));
    d.accept();  // QFileDialog::accept, through the base
  });
  // The empty name skips the preselection, and ".csv" loses its dot, so "export" comes back as
  // "export.csv".
  std::string name;
  EXPECT_TRUE(
      ExecuteFileDialog(name, "CSV|*.csv", ".csv", "Export", dir.path().toStdString(), true));
  EXPECT_EQ(name, dir.filePath("export.csv").toStdString());
}

}  // namespace

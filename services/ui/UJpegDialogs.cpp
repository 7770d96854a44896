/*
 * Runs a modal Qt file dialog for opening or saving a JPEG, with a preview of the current file.
 * Title, InitialDir and FileName are read when Execute starts; FileName is replaced only when it
 * returns true.
 */
#include "UJpegDialogs.h"

#include "rvApplication.h"
#include "rvFileDialogs.h"
#include "rvModal.h"
#include "rvQtText.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPixmap>

std::string JpegFilter() {
  return FileDialogFilter(
      "Obr\xe1zky JPEG|*.jpg;*.jpeg|V\x9a"
      "echny soubory|*.*");
}

bool TJpegDialog::Execute() {
  const std::string title = !Title.empty() ? Title
                            : save_        ? "Ulo\x9eit obr\xe1zek"
                                           : "Otev\xf8\xedt obr\xe1zek";
  QFileDialog dialog(MainForm(), AnsiToQString(title));
  // Qt's own dialog is a widget with a layout that can take the preview; a native one offers no
  // such place.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(save_ ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save_ ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilter(AnsiToQString(JpegFilter()));
  dialog.setDefaultSuffix("jpg");
  if (!InitialDir.empty()) dialog.setDirectory(AnsiToQString(InitialDir));
  if (!FileName.empty()) dialog.selectFile(AnsiToQString(FileName));
  // The preview beside the file list, as a picture dialog shows it.
  auto* preview = new QLabel(&dialog);
  preview->setFixedSize(160, 120);
  preview->setAlignment(Qt::AlignCenter);
  preview->setFrameShape(QFrame::StyledPanel);
  // Column columnCount() is one past the last, so the preview gets a new column.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
    grid->addWidget(preview, 1, grid->columnCount(), 1, 1);
  QObject::connect(&dialog, &QFileDialog::currentChanged, preview, [preview](const QString& path) {
    const QPixmap picture(path);
    // A folder or unreadable file loads as a null pixmap, which clears the preview.
    preview->setPixmap(picture.isNull() ? QPixmap()
                                        : picture.scaled(preview->size(), Qt::KeepAspectRatio,
                                                         Qt::SmoothTransformation));
  });
  if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = QStringToAnsi(dialog.selectedFiles().first());
  return true;
}

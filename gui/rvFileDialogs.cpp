/*
 * Turns the platform's filter text into Qt's and runs Qt's file dialog with it. Both kinds of
 * dialog go through ExecuteFileDialog, where save picks the modes; OpenFileDialog only passes
 * false. The caller's name is read to preselect a file and is written last, once the dialog was
 * accepted with a file chosen.
 */
#include "rvFileDialogs.h"

#include "AnsiText.h"
#include "rvApplication.h"
#include "rvModal.h"
#include "rvQtText.h"
#include "rvSysUtil.h"

#include <QFileDialog>

std::string FileDialogFilter(const std::string& filter) {
  std::string out;
  size_t pos = 0;
  while (pos < filter.size()) {
    // For "d|*.a;*.b|e|*.c" the first pass finds its bar at 1 and the next at 9, takes characters
    // 2 to 8 as patterns and goes on at 10. Without a bar, npos makes substr take the whole rest.
    size_t bar = filter.find('|', pos);
    const std::string description = filter.substr(pos, bar == std::string::npos ? bar : bar - pos);
    std::string patterns = "*";
    if (bar != std::string::npos) {
      const size_t next = filter.find('|', bar + 1);
      patterns = filter.substr(bar + 1, next == std::string::npos ? next : next - bar - 1);
      pos = next == std::string::npos ? filter.size() : next + 1;
    } else {
      pos = filter.size();
    }
    std::string spaced;
    for (char c : patterns) spaced += c == ';' ? ' ' : c;
    if (!out.empty()) out += ";;";
    out += description + " (" + spaced + ")";
  }
  return out;
}

bool ExecuteFileDialog(std::string& fileName, const std::string& filter,
                       const std::string& defaultExt, const std::string& title,
                       const std::string& initialDir, bool save) {
  QFileDialog dialog(MainForm(), AnsiToQString(title));
  // Qt's own dialog, so that it runs (and is answered) like every other one.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!filter.empty()) dialog.setNameFilter(AnsiToQString(FileDialogFilter(filter)));
  std::string ext = defaultExt;
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  dialog.setDefaultSuffix(AnsiToQString(ext));
  std::string dir = initialDir;
  // Windows-1250 has one byte per character, so a backslash byte is never half of another letter.
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  // Set before the file is selected: a bare name then belongs to this directory, while a full path
  // moves the dialog to its own.
  if (!dir.empty()) dialog.setDirectory(AnsiToQString(dir));
  if (!fileName.empty()) {
    std::string name = fileName;
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    dialog.selectFile(AnsiToQString(name));
  }
  if (ExecModal(dialog) != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  fileName = QStringToAnsi(chosen.first());
  return true;
}

bool OpenFileDialog(std::string& fileName, const std::string& defaultExt, const std::string& title,
                    const std::string& filter, const std::string& initialDir) {
  return ExecuteFileDialog(fileName, filter, defaultExt, title, initialDir, false);
}

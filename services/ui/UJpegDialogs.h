#pragma once
// The picture dialogs of the application module for JPEG files (dlgOpenJPEG,
// dlgSaveJPEG): an open and a save dialog with the JPEG filter, "jpg" as the
// default extension and a preview of the picture under the cursor. The save
// dialog asks before it replaces a file. Both run through ExecModal.

#include <string>

class QWidget;

class TJpegDialog {
 public:
  explicit TJpegDialog(bool save) : save_(save) {}
  // Filled in before Execute; FileName holds the choice afterwards.
  std::string FileName;
  std::string InitialDir;
  std::string Title;
  // True when the user chose a file.
  bool Execute();
  bool IsSave() const { return save_; }

 private:
  bool save_;
};

// "Obrázky JPEG (*.jpg *.jpeg);;Všechny soubory (*)" as the dialogs use it.
std::string JpegFilter();

#pragma once
// The export wizard: the user picks the format, the file and the columns of
// a list grid (only its visible ones) or takes a string grid whole, and the
// data layer writes the file (UGridExport.h). Its settings (format and
// columns) can be saved to a file and loaded again.
//
// Formats offered and what they write: spreadsheet (XLSX, which also stands
// in for the legacy XLS and for ODS: every spreadsheet program opens it),
// RTF (also for Word, DOCX and ODT: every word processor opens it), HTML,
// tab-separated text and CSV with ";". The dialog runs through ExecModal.

#include "UGridExport.h"

#include <QDialog>

#include <string>
#include <vector>

class QButtonGroup;
class QLineEdit;
class QListWidget;
class QPushButton;
class TGridParams;

class TExportWizard : public QDialog {
  Q_OBJECT
 public:
  // columns: the visible columns to offer (all checked); none for a string grid.
  TExportWizard(const std::vector<TExportColumn>& columns, const std::string& fileBase,
                QWidget* parent = nullptr);

  TExportFormat Format() const;
  void SetFormat(TExportFormat format);
  // The file name with the format's extension (Windows-1250).
  std::string FileName() const;
  // The checked columns in grid order.
  std::vector<TExportColumn> Columns() const;

  // "Format=csv" and "Columns=A|B" lines.
  std::string SettingsText() const;
  void ApplySettings(const std::string& text);

  QButtonGroup* grpFormat;
  QLineEdit* edtSoubor;
  QPushButton* btnSoubor;
  QListWidget* lstSloupce;
  QPushButton* btnUlozit;
  QPushButton* btnNacist;
  QPushButton* btnExport;
  QPushButton* btnStorno;

 private:
  void FormatChanged();
  void Browse();
  void SaveSettings();
  void LoadSettings();
  std::vector<TExportColumn> columns_;
};

// The wizard over a list grid: the file name proposed is the export folder
// and the list's caption (or table name). Answers the written file, or ""
// (no grid or dataset, cancelled, or failed: a failure is shown).
std::string Grid_ExportDialog(const TExportGrid* grid, const TGridParams* params);
// The wizard over a string grid with its caption rows, a header and a footer
// line; the base name proposed is "export_grid" when none is given.
std::string StringGrid_ExportDialog(const TExportStringGrid* grid, const std::string& baseName,
                                    int32_t captionRows, const std::string& header,
                                    const std::string& footer);

#pragma once
// Exports of what a list grid or a string grid shows into files under
// Data/Export: CSV, text, HTML, RTF, a spreadsheet (XLSX through
// libxlsxwriter) and the whole table as a typed-table file (STB).
//
// A list grid is described without widgets (TExportGrid): its open dataset,
// the database its table lives in, and its visible columns in grid order.
// The rows are the dataset's rows from the first to the last as the dataset
// presents them (its own filter applies); the dataset's position is restored
// afterwards. A string grid (the month list) is its cells as texts.
//
// Files and encodings:
// - CSV: ";" between fields (the decimal separator is ","), a field holding
//   ";", a quote, CR or LF is enclosed in double quotes with inner quotes
//   doubled; Windows-1250; CR LF line ends; a caption row first.
// - TXT: tab-separated, tabs and line breaks inside a value become blanks;
//   Windows-1250; CR LF.
// - HTM: one HTML table, UTF-8, said in the page's meta charset.
// - RTF: a table with thin borders; declared \ansicpg1250, every letter
//   outside ASCII written as \u with its Windows-1250 byte as the fallback.
// - XLSX: header row Arial bold, details Arial, column widths from the grid;
//   numbers, dates, date-times and Booleans as values (a date before 1900,
//   which the format's calendar lacks, as its text). A text holds at most
//   32,767 characters and no NUL there: a longer one is cut, NULs are left
//   out, and the warning handler is told. A sheet holds at most 65535 data
//   rows: the rows after them go on to "Sheet 2", ... each with its own
//   caption row.
// - STB: every row and every non-BLOB column of the table ("SELECT * FROM"
//   the table name), whatever the grid shows.
//
// Every file is written beside its target under a temporary name and renamed
// over it only when complete, so a failed export leaves an older file of
// that name as it was. No operation raises: a failure gives "" and a log line.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TADBDatabase;
class TDataSet;
class TGridParams;

// One visible column of a list grid, in grid order.
struct TExportColumn {
  std::string FieldName;
  // The column's title as the grid shows it; empty: the field's display label.
  std::string Caption;
  // In pixels; 0: a default by the field's kind.
  int32_t Width = 0;
};

struct TExportGrid {
  TDataSet* DataSet = nullptr;
  // The database of the grid's table, for the STB export.
  TADBDatabase* Database = nullptr;
  std::vector<TExportColumn> Columns;
};

// A string grid: rows of cell texts (Windows-1250); the first CaptionRows
// rows are its captions.
struct TExportStringGrid {
  std::vector<std::vector<std::string>> Cells;
  std::vector<int32_t> ColWidths;
  int32_t CaptionRows = 1;
};

// The formats a file can be written in. The wizard's legacy and office
// formats map to the nearest of these (see ExportFormatOfWizard).
enum class TExportFormat { CSV, TXT, HTM, RTF, XLSX };

// Told true when an export starts and false when it ends, whatever its
// outcome: the user interface shows the hourglass meanwhile.
using TExportBusyHandler = std::function<void(bool busy)>;
void SetExportBusyHandler(TExportBusyHandler handler);

// Told when a file was written but not all of what it was given fits its
// format (a spreadsheet text cut at the format's limit, NUL characters left
// out): the file's name and one line (Windows-1250) per kind of loss. The
// user interface shows them; they are logged either way.
using TExportWarningHandler =
    std::function<void(const std::string& fileName, const std::vector<std::string>& warnings)>;
void SetExportWarningHandler(TExportWarningHandler handler);

// ".csv", ".txt", ".htm", ".rtf", ".xlsx".
std::string ExportFormatExtension(TExportFormat format);

// One cell as it goes to a file: its text, and for spreadsheets its value.
struct TExportCell {
  enum Kind : uint8_t { ckText, ckNumber, ckDate, ckDateTime, ckTime, ckBoolean };
  std::string Text;  // Windows-1250
  Kind CellKind = ckText;
  double Value = 0;  // a Boolean: 0 or 1
};

// What precedes and follows the rows: the caption rows, lines of text above
// and below the table, the column widths (pixels) and the sheet's title.
struct TExportLayout {
  std::vector<std::vector<std::string>> Captions;
  std::vector<int32_t> Widths;
  std::vector<std::string> HeaderLines;
  std::vector<std::string> FooterLines;
  std::string Title;
  // Thin borders around caption and detail cells (CSV and TXT ignore them).
  bool Borders = true;
};

// Fills the row with the next row's cells; false when there are no more.
using TExportRowSource = std::function<bool(std::vector<TExportCell>& row)>;

// Writes the layout and the rows to the file (Windows-1250 name). True when
// the whole file was written; else false with the reason in error, and an
// existing file of that name unchanged.
bool WriteExportFile(TExportFormat format, const std::string& fileName, const TExportLayout& layout,
                     const TExportRowSource& rows, std::string& error);

// The export folder, program folder + "Data/Export", created when missing.
std::string ExportFolder();
// What the user is told after an export: the file it was written to.
std::string ExportHlaseni(const std::string& fileName);
// Folder + NAZEV_SEZNAM of the table's TABULKA row, or the table name when
// that is empty; without an extension. Empty without parameters.
std::string ExportBaseName(const TGridParams* params);

// The list exports. Each answers the full name of the written file, or ""
// when the grid has no open dataset, the parameters are missing or the
// export failed.
std::string Grid_ExportCSV(const TExportGrid* grid, const TGridParams* params);
std::string Grid_ExportTXT(const TExportGrid* grid, const TGridParams* params);
std::string Grid_ExportXLS(const TExportGrid* grid, const TGridParams* params);
std::string Grid_ExportHTM(const TExportGrid* grid, const TGridParams* params);
std::string Grid_ExportRTF(const TExportGrid* grid, const TGridParams* params);
std::string Grid_ExportSTB(const TExportGrid* grid, const TGridParams* params);

// A list grid in any format to the given file; "" on failure.
std::string Grid_ExportTo(const TExportGrid* grid, TExportFormat format,
                          const std::string& fileName, const std::string& title);
// A string grid in any format, with header and footer lines; "" on failure.
std::string StringGrid_ExportTo(const TExportStringGrid* grid, TExportFormat format,
                                const std::string& fileName,
                                const std::vector<std::string>& headerLines,
                                const std::vector<std::string>& footerLines);

// The wizard's file name proposal for a string grid: the export folder and
// the base name, or "export_grid" without one.
std::string StringGridExportBaseName(const std::string& baseName);

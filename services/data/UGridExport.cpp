/*
 * Writes rows of cells as CSV, TXT, HTML, RTF or XLSX and puts the result under the target name
 * only when it is complete. These formats pass through WriteExportFile, which takes a layout and a
 * row source called until it returns false, writes a temporary file beside the target and renames
 * it. Database grids supply rows through TGridWalk, which borrows the grid's dataset and puts its
 * position back; string grids supply them from their cell array. The .stb export instead runs its
 * own SELECT and repeats the temporary file and rename. The export functions return the file name,
 * or an empty text when nothing was written.
 */
#include "UGridExport.h"

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "AnsiText.h"
#include "DB.h"
#include "Files.h"
#include "Logger.h"
#include "UGridParams.h"
#include "rvADBUtil.h"
#include "rvAppInfo.h"
#include "rvFileUtil.h"
#include "rvSysUtil.h"
#include "rvTypy.h"
#include "rvWinUtil.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace {

// Built on first use and shared by the whole unit, so it does not depend on the order in which
// global objects are created.
const TLogSession& Log() {
  static const TLogSession session("UGridExport", HsvToRgb(120, 50, 240));
  return session;
}

// Paths are kept as Windows-1250 text in the program, but the file system calls get UTF-8. A path
// handed to fopen, rename or the workbook has to pass through here exactly once.
std::string Host(const std::string& path) { return AnsiToUtf8(path); }

// One handler for the whole process. It is empty until set, so each use tests it first.
TExportBusyHandler& BusyHandler() {
  static TExportBusyHandler handler;
  return handler;
}

TExportWarningHandler& WarningHandler() {
  static TExportWarningHandler handler;
  return handler;
}

// Calls must be paired with WaitCursorOff on every way out, early returns included, or the busy
// state would stay on.
void WaitCursorOn() {
  if (BusyHandler()) BusyHandler()(true);
}

void WaitCursorOff() {
  if (BusyHandler()) BusyHandler()(false);
}

// A temporary name beside the target, so the rename that publishes it stays
// on one file system.
std::string TempNameFor(const std::string& fileName) {
  // The process id keeps two running programs apart and the serial two exports within one. For
  // list.csv in process 1234 the first name is list.csv.part1234_1.
  static int serial = 0;
  return fileName + ".part" + std::to_string(getpid()) + "_" + std::to_string(++serial);
}

// ---- text writers ---------------------------------------------------------

// Collects the file's bytes in a buffer flushed to a stdio file; the first
// write error is kept.
class TOutFile {
 public:
  // A failed open does not throw: the reason is kept in error_, and later writes are dropped.
  // Binary mode keeps the \r\n put by the writers unchanged.
  explicit TOutFile(const std::string& hostName) : file_(std::fopen(hostName.c_str(), "wb")) {
    if (!file_) error_ = std::strerror(errno);
  }
  // Closes the file only when Close was not reached, that is when an exception cut the writing
  // short. The result is ignored because that file is going to be deleted.
  ~TOutFile() {
    if (file_) std::fclose(file_);
  }
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // Written out once 65536 bytes have gathered.
  void Put(const std::string& text) {
    buffer_ += text;
    if (buffer_.size() >= 1 << 16) Flush();
  }
  // Does not test the size; the buffer is written by the next text or by Close.
  void Put(char c) { buffer_ += c; }
  bool Close() {
    // The rest of the buffer goes out first, and then fclose may still report a failed write, such
    // as a full disk, so its result counts too. Clearing the pointer keeps the destructor from
    // closing the file a second time.
    Flush();
    if (file_ && std::fclose(file_) != 0 && error_.empty()) error_ = std::strerror(errno);
    file_ = nullptr;
    return Ok();
  }

 private:
  void Flush() {
    // After the first error nothing more is written, but the buffer is still emptied, so a long
    // export does not pile up in memory. EIO stands in when errno is not set, because an empty
    // error text would count as success.
    if (file_ && !buffer_.empty() && error_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
      error_ = std::strerror(errno ? errno : EIO);
    buffer_.clear();
  }
  FILE* file_;
  std::string buffer_;
  std::string error_;
};

// Quotes a field only when it holds a semicolon, a quote or a line break, and doubles the quotes
// inside: a;"b" becomes "a;""b""".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Tab-separated text has no quoting, so a tab or line break inside a cell would shift the columns.
// Each such character becomes one space, and a \r\n pair becomes two.
std::string TxtField(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string HtmlText(const std::string& ansi) {
  // Converted first and then escaped byte by byte. That works because the bytes of a multi-byte
  // UTF-8 character are never equal to an ASCII one. Dropping \r makes a \r\n pair a single line
  // break.
  std::string out;
  for (char c : AnsiToUtf8(ansi)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "<br>";
        break;
      case '\r':
        break;
      default:
        out += c;
    }
  }
  return out;
}

// RTF is 7-bit: letters outside ASCII go as \u<code> with the Windows-1250
// byte as the fallback of readers without Unicode.
std::string RtfText(const std::string& ansi) {
  std::string out;
  // Room for the four characters of the fallback, such as \'e8, and the closing zero.
  char hex[8];
  for (char c : ansi) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\line ";
    } else if (c == '\r') {
    } else if (byte < 0x80) {
      out += c;
    } else {
      const char16_t wide = AnsiCharToWide(c);
      std::snprintf(hex, sizeof hex, "\\'%02x", byte);
      out += "\\u" + std::to_string(static_cast<int16_t>(wide)) + hex;
    }
  }
  return out;
}

// The larger of the number of widths and the longest caption row. Data rows do not count, since
// they arrive one at a time after the columns have been laid out.
int32_t ColumnCount(const TExportLayout& layout) {
  size_t n = layout.Widths.size();
  for (const auto& row : layout.Captions) n = std::max(n, row.size());
  return static_cast<int32_t>(n);
}

// Handles CSV and TXT with one routine that differs in the separator and the treatment of a field.
// The text is not converted, so the file stays in Windows-1250.
void WriteDelimited(TOutFile& out, const TExportLayout& layout, const TExportRowSource& rows,
                    bool csv) {
  const char separator = csv ? ';' : '\t';
  // The second argument turns a cell into its text, so the same code serves plain strings and
  // export cells. Header and footer lines pass through as rows of one cell and get the same
  // quoting or cleaning.
  auto line = [&](const auto& cells, auto text) {
    bool first = true;
    for (const auto& cell : cells) {
      if (!first) out.Put(separator);
      first = false;
      out.Put(csv ? CsvField(text(cell)) : TxtField(text(cell)));
    }
    out.Put("\r\n");
  };
  const auto plain = [](const std::string& s) -> const std::string& { return s; };
  for (const std::string& h : layout.HeaderLines) line(std::vector<std::string>{h}, plain);
  for (const auto& caption : layout.Captions) line(caption, plain);
  // One vector is reused for all rows, so the row source has to set its size and contents on each
  // call.
  std::vector<TExportCell> row;
  while (rows(row)) line(row, [](const TExportCell& c) -> const std::string& { return c.Text; });
  for (const std::string& f : layout.FooterLines) line(std::vector<std::string>{f}, plain);
}

// The page is declared as UTF-8, which holds because the texts put into it pass through HtmlText.
void WriteHtml(TOutFile& out, const TExportLayout& layout, const TExportRowSource& rows) {
  out.Put("<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n<title>" +
          HtmlText(layout.Title) +
          "</title>\r\n<style>\r\nbody { font-family: Arial, sans-serif; font-size: 10pt; }\r\n"
          "table { border-collapse: collapse; }\r\n");
  if (layout.Borders) out.Put("th, td { border: 1px solid #000000; padding: 1px 4px; }\r\n");
  out.Put("th { font-weight: bold; text-align: left; }\r\n</style>\r\n</head>\r\n<body>\r\n");
  for (const std::string& h : layout.HeaderLines) out.Put("<p>" + HtmlText(h) + "</p>\r\n");
  out.Put("<table>\r\n");
  // A width of zero or less counts as 70 pixels, the same default as in the RTF and spreadsheet
  // writers.
  if (!layout.Widths.empty()) {
    out.Put("<colgroup>");
    for (int32_t w : layout.Widths)
      out.Put("<col style=\"width: " + std::to_string(w > 0 ? w : 70) + "px\">");
    out.Put("</colgroup>\r\n");
  }
  if (!layout.Captions.empty()) {
    out.Put("<thead>\r\n");
    for (const auto& caption : layout.Captions) {
      out.Put("<tr>");
      for (const std::string& c : caption) out.Put("<th>" + HtmlText(c) + "</th>");
      out.Put("</tr>\r\n");
    }
    out.Put("</thead>\r\n");
  }
  out.Put("<tbody>\r\n");
  std::vector<TExportCell> row;
  while (rows(row)) {
    out.Put("<tr>");
    for (const TExportCell& c : row) out.Put("<td>" + HtmlText(c.Text) + "</td>");
    out.Put("</tr>\r\n");
  }
  out.Put("</tbody>\r\n</table>\r\n");
  for (const std::string& f : layout.FooterLines) out.Put("<p>" + HtmlText(f) + "</p>\r\n");
  out.Put("</body>\r\n</html>\r\n");
}

// Builds the row definition once and repeats it before each row, because in RTF it belongs to the
// row and not to the table.
void WriteRtf(TOutFile& out, const TExportLayout& layout, const TExportRowSource& rows) {
  out.Put(
      "{\\rtf1\\ansi\\ansicpg1250\\deff0\\uc1\r\n"
      "{\\fonttbl{\\f0\\fswiss\\fcharset238 Arial;}}\r\n"
      "\\paperw16838\\paperh11906\\landscape\\margl720\\margr720\\margt720\\margb720\r\n"
      "\\f0\\fs18\r\n");
  for (const std::string& h : layout.HeaderLines)
    out.Put("\\pard\\plain\\f0\\fs22\\b " + RtfText(h) + "\\b0\\par\r\n");
  const int32_t columns = ColumnCount(layout);
  std::string rowStart = "\\trowd\\trgaph70\\trleft0";
  // RTF gives the right edge of each cell measured from the start of the row, so widths are added
  // up: 70 and 100 pixels give edges at 1050 and 2550 twips.
  int32_t right = 0;
  const char* border = layout.Borders ? "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10"
                                        "\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10"
                                      : "";
  for (int32_t i = 0; i < columns; ++i) {
    const int32_t width = i < static_cast<int32_t>(layout.Widths.size()) && layout.Widths[i] > 0
                              ? layout.Widths[i]
                              : 70;
    right += width * 15;  // pixels at 96 dpi to twips
    rowStart += std::string(border) + "\\cellx" + std::to_string(right);
  }
  rowStart += "\r\n";
  auto putRow = [&](const auto& cells, auto text, bool bold) {
    out.Put(rowStart);
    int32_t n = 0;
    for (const auto& cell : cells) {
      // Cells beyond the defined columns have no edge to end at and are left out. After this break
      // n is greater than columns, so the filling loop below does not run.
      if (n++ >= columns) break;
      out.Put(std::string("\\pard\\intbl\\plain\\f0\\fs18") + (bold ? "\\b " : " ") +
              RtfText(text(cell)) + "\\cell\r\n");
    }
    // A short row is filled up, so the number of cells equals the number of edges: with 3 columns
    // and 2 cells, one empty cell is added.
    for (; n < columns; ++n) out.Put("\\pard\\intbl\\cell\r\n");
    out.Put("\\row\r\n");
  };
  for (const auto& caption : layout.Captions)
    putRow(
        caption, [](const std::string& s) -> const std::string& { return s; }, true);
  std::vector<TExportCell> row;
  while (rows(row))
    putRow(
        row, [](const TExportCell& c) -> const std::string& { return c.Text; }, false);
  // An ordinary paragraph ends the table, so the footer lines do not run on from its last row.
  out.Put("\\pard\\plain\\f0\\fs18\\par\r\n");
  for (const std::string& f : layout.FooterLines)
    out.Put("\\pard\\plain\\f0\\fs18 " + RtfText(f) + "\\par\r\n");
  out.Put("}\r\n");
}

// ---- spreadsheet ------------------------------------------------------------

constexpr uint32_t kRowsPerSheet = 65535;
// The most characters a cell's text holds in the format; one Windows-1250
// byte is one character there.
constexpr size_t kMaxXlsxText = 32767;
// The format's first day, 1 January 1900, as a TDateTime.
constexpr double kFirstXlsxDay = 2;
// 1 March 1900: the format counts a 29 February 1900 that never was, so its
// serials before this day are one less than a TDateTime.
constexpr double kXlsxLeapDayEnd = 61;

// The spreadsheet serial of a date or date-time; false before 1900, which the
// format's calendar does not reach.
bool XlsxSerial(double value, double& serial) {
  // Written as a negated comparison so that a value that is not a number is refused as well.
  if (!(value >= kFirstXlsxDay)) return false;
  // 1 January 1900 is 2 here and becomes serial 1, and 28 February is 60 and becomes 59. 1 March
  // is 61 and stays 61, as do the days after it.
  serial = value < kXlsxLeapDayEnd ? value - 1 : value;
  return true;
}

// Texts the format could not hold whole, of one kind: how many and where the
// first one is.
struct TXlsxLoss {
  int32_t Count = 0;
  std::string FirstCell;

  // Each call is counted, but only the first names its cell, with the library turning the
  // zero-based row and column into a form like B7.
  void Add(const std::string& sheetName, lxw_row_t row, lxw_col_t col) {
    if (Count++ > 0) return;
    char cell[LXW_MAX_CELL_NAME_LENGTH];
    lxw_rowcol_to_cell(cell, row, col);
    FirstCell = std::string("bu\xf2ka ") + cell + " listu \"" + sheetName + "\"";
  }
};

// Texts that were shortened and texts that lost NUL characters are counted apart; one text can
// count in both.
struct TXlsxLosses {
  TXlsxLoss Cut;
  TXlsxLoss Nul;

  // Gives one line for each kind that occurred, so an empty list means that nothing was lost. The
  // messages are Windows-1250, and their literals are split where a letter after an escape would
  // be read as a hexadecimal digit.
  std::vector<std::string> Warnings() const {
    std::vector<std::string> lines;
    if (Cut.Count > 0)
      lines.push_back("Texty del\x9a\xed ne\x9e " + std::to_string(kMaxXlsxText) +
                      " znak\xf9 byly zkr\xe1"
                      "ceny na " +
                      std::to_string(kMaxXlsxText) +
                      " znak\xf9 (po\xe8"
                      "et: " +
                      std::to_string(Cut.Count) + ", prvn\xed " + Cut.FirstCell + ").");
    if (Nul.Count > 0)
      lines.push_back(
          "Znaky NUL v textech byly vynech\xe1ny (po\xe8"
          "et text\xf9: " +
          std::to_string(Nul.Count) + ", prvn\xed " + Nul.FirstCell + ").");
    return lines;
  }
};

// A failed write of a cell fails the export: nothing is left out unsaid.
void CheckXlsx(lxw_error result) {
  if (result != LXW_NO_ERROR) throw std::runtime_error(lxw_strerror(result));
}

// Fails in two ways: it returns false with the reason in error, or it throws when a cell cannot be
// written. The caller handles both and removes the file. Warnings are filled in only on success.
bool WriteXlsx(const std::string& hostName, const TExportLayout& layout,
               const TExportRowSource& rows, std::string& error,
               std::vector<std::string>& warnings) {
  lxw_workbook_options options{};
  // In this mode the library writes out each row when the next one begins, so memory use stays
  // level for long lists. Rows must therefore be written from top to bottom and never returned to.
  options.constant_memory = LXW_TRUE;
  // The library's scratch files go into the target's folder. A name without a slash makes
  // find_last_of return npos, which plus one wraps to 0 and gives an empty folder, replaced by a
  // dot.
  const std::string folder = hostName.substr(0, hostName.find_last_of('/') + 1);
  std::string tmpdir = folder.empty() ? std::string(".") : folder;
  options.tmpdir = tmpdir.data();
  lxw_workbook* book = workbook_new_opt(hostName.c_str(), &options);
  if (!book) {
    error = std::strerror(errno ? errno : EIO);
    return false;
  }
  // The formats belong to the workbook and are released when it is closed.
  lxw_format* header = workbook_add_format(book);
  format_set_font_name(header, "Arial");
  format_set_bold(header);
  lxw_format* detail = workbook_add_format(book);
  format_set_font_name(detail, "Arial");
  lxw_format* date = workbook_add_format(book);
  format_set_font_name(date, "Arial");
  format_set_num_format(date, "d.m.yyyy");
  lxw_format* dateTime = workbook_add_format(book);
  format_set_font_name(dateTime, "Arial");
  format_set_num_format(dateTime, "d.m.yyyy h:mm:ss");
  lxw_format* time = workbook_add_format(book);
  format_set_font_name(time, "Arial");
  format_set_num_format(time, "h:mm:ss");
  for (lxw_format* f : {header, detail, date, dateTime, time}) {
    if (!layout.Borders) continue;
    format_set_border(f, LXW_BORDER_THIN);
  }

  const int32_t columns = ColumnCount(layout);
  // The current sheet, its name and its next row are shared by the lambdas below: newSheet
  // replaces them, and writeText writes to whichever sheet is current.
  lxw_worksheet* sheet = nullptr;
  std::string sheetName;
  uint32_t sheetRow = 0;
  int sheets = 0;
  TXlsxLosses losses;
  std::string held;
  // A text as the format holds it: NULs left out (the sheet's XML cannot carry
  // them) and cut at the format's limit.
  auto writeText = [&](lxw_row_t row, lxw_col_t col, const std::string& ansi, lxw_format* format) {
    // Points at the original text unless something has to change, so ordinary cells are not
    // copied.
    const std::string* text = &ansi;
    if (ansi.find('\0') != std::string::npos || ansi.size() > kMaxXlsxText) {
      held.clear();
      // NULs are removed before the length is judged: 32768 bytes with one NUL leave 32767, which
      // fit and are not counted as cut. A NUL left in would also end the text early, as the
      // library receives a C string.
      for (char c : ansi)
        if (c != '\0') held += c;
      if (held.size() != ansi.size()) losses.Nul.Add(sheetName, row, col);
      if (held.size() > kMaxXlsxText) {
        // Cut while each byte is still one character. After conversion to UTF-8 a letter may take
        // several bytes, and a cut could split it.
        held.resize(kMaxXlsxText);
        losses.Cut.Add(sheetName, row, col);
      }
      text = &held;
    }
    CheckXlsx(worksheet_write_string(sheet, row, col, AnsiToUtf8(*text).c_str(), format));
  };
  // Each further sheet repeats the column widths, header lines and captions, so it can be read
  // alone.
  auto newSheet = [&]() {
    sheetName = "Sheet " + std::to_string(++sheets);
    sheet = workbook_add_worksheet(book, sheetName.c_str());
    if (!sheet) throw std::runtime_error("worksheet \"" + sheetName + "\" not added");
    for (int32_t i = 0; i < columns; ++i) {
      const int32_t px = i < static_cast<int32_t>(layout.Widths.size()) && layout.Widths[i] > 0
                             ? layout.Widths[i]
                             : 70;
      // Turns pixels into the character units of the format, taking 7 pixels for a character and 5
      // for padding: 70 pixels give about 9.29 and 140 about 19.29.
      CheckXlsx(worksheet_set_column(sheet, i, i, (px - 5) / 7.0, nullptr));
    }
    sheetRow = 0;
    for (const std::string& h : layout.HeaderLines) writeText(sheetRow++, 0, h, header);
    for (const auto& caption : layout.Captions) {
      for (size_t c = 0; c < caption.size(); ++c)
        writeText(sheetRow, static_cast<lxw_col_t>(c), caption[c], header);
      ++sheetRow;
    }
  };
  // The first sheet is made before any row is asked for, so an empty list still gives a file with
  // its captions.
  auto writeRows = [&]() {
    newSheet();
    uint32_t detailRows = 0;
    std::vector<TExportCell> row;
    double serial = 0;
    while (rows(row)) {
      // Tested only when a further row has arrived, so exactly 65535 rows stay on one sheet and
      // the next one opens a second. Header and caption rows are not counted.
      if (detailRows == kRowsPerSheet) {
        newSheet();
        detailRows = 0;
      }
      for (size_t c = 0; c < row.size(); ++c) {
        const TExportCell& cell = row[c];
        const auto col = static_cast<lxw_col_t>(c);
        const bool dated =
            cell.CellKind == TExportCell::ckDate || cell.CellKind == TExportCell::ckDateTime;
        // A date before 1900 makes this condition false and matches none of the other kinds, so it
        // falls through to the text branch.
        if (dated && XlsxSerial(cell.Value, serial)) {
          CheckXlsx(worksheet_write_number(sheet, sheetRow, col, serial,
                                           cell.CellKind == TExportCell::ckDate ? date : dateTime));
        } else if (cell.CellKind == TExportCell::ckNumber) {
          CheckXlsx(worksheet_write_number(sheet, sheetRow, col, cell.Value, detail));
        } else if (cell.CellKind == TExportCell::ckTime) {
          // Written unchanged, without the date correction; the format shows the value as hours,
          // minutes and seconds.
          CheckXlsx(worksheet_write_number(sheet, sheetRow, col, cell.Value, time));
        } else if (cell.CellKind == TExportCell::ckBoolean) {
          CheckXlsx(worksheet_write_boolean(sheet, sheetRow, col, cell.Value != 0, detail));
        } else if (!cell.Text.empty()) {
          // A text, or a date before the format's calendar begins as its text.
          writeText(sheetRow, col, cell.Text, detail);
        } else if (layout.Borders) {
          // A cell that is never written has no format, so without this the borders would have
          // gaps at empty cells.
          CheckXlsx(worksheet_write_blank(sheet, sheetRow, col, detail));
        }
      }
      ++sheetRow;
      ++detailRows;
    }
    // Raising the row before writing leaves one blank row above the first footer line: with the
    // last data in row 9, sheetRow is 10 and the footer starts in row 11. Footers go on the last
    // sheet only.
    for (const std::string& f : layout.FooterLines) writeText(++sheetRow, 0, f, detail);
  };
  try {
    writeRows();
  } catch (...) {
    // The workbook is released either way; the half-written file is thrown away.
    workbook_close(book);
    throw;
  }
  // The library puts the final file together here, so an error such as a full disk may show up
  // only now.
  const lxw_error result = workbook_close(book);
  if (result != LXW_NO_ERROR) {
    error = lxw_strerror(result);
    return false;
  }
  warnings = losses.Warnings();
  return true;
}

// ---- list grids -------------------------------------------------------------

bool IsIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

// A missing field or a NULL gives an untouched cell. Otherwise Text is filled for every type,
// because the text formats use nothing else, while Value and CellKind serve the spreadsheet.
TExportCell CellOf(const TField* field) {
  TExportCell cell;
  if (!field || field->IsNull()) return cell;
  cell.Text = field->DisplayText();
  const TFieldType type = field->DataType();
  if (IsIntegerType(type) || type == ftFloat || type == ftCurrency || type == ftBCD) {
    cell.CellKind = TExportCell::ckNumber;
    // Integers are read as 64-bit and then become a double, which holds whole numbers exactly up
    // to 9007199254740992.
    cell.Value = IsIntegerType(type) ? static_cast<double>(field->AsLargeInt()) : field->AsFloat();
  } else if (type == ftBoolean) {
    cell.CellKind = TExportCell::ckBoolean;
    cell.Value = field->AsBoolean() ? 1 : 0;
  } else if (type == ftDate || type == ftDateTime || type == ftTime || type == ftTimeStamp) {
    // The value keeps both its day and its time; the kind decides which of them the spreadsheet
    // shows. Time stamps are treated as date-times.
    cell.Value = field->AsDateTime();
    cell.CellKind = type == ftDate   ? TExportCell::ckDate
                    : type == ftTime ? TExportCell::ckTime
                                     : TExportCell::ckDateTime;
  }
  return cell;
}

// Text columns get twice the width of the others. A column whose field was not found gets the
// narrow one.
int32_t DefaultWidthOf(const TField* field) {
  if (!field) return 70;
  const TFieldType t = field->DataType();
  return t == ftString || t == ftWideString || t == ftFixedChar || t == ftMemo ? 140 : 70;
}

// Walks the grid's dataset; the position and the controls come back in the
// destructor, whatever happens in between.
class TGridWalk {
 public:
  // The order matters: the controls are switched off before anything moves, and the bookmark is
  // taken before First changes the row. Fields not found stay in the list as null, so its indexes
  // match the grid's columns. The grid and its dataset must outlive this object.
  explicit TGridWalk(const TExportGrid& grid) : grid_(grid), data_(*grid.DataSet) {
    data_.DisableControls();
    if (data_.BookmarkAvailable()) bookmark_ = data_.GetBookmark();
    for (const TExportColumn& c : grid.Columns) fields_.push_back(data_.FindField(c.FieldName));
    data_.First();
  }
  // An exception must not leave a destructor, so a failed return to the row is swallowed.
  // Switching the controls on again stands outside the try and runs in either case.
  ~TGridWalk() {
    try {
      if (!bookmark_.empty() && data_.BookmarkValid(bookmark_)) data_.GotoBookmark(bookmark_);
    } catch (...) {
      // The export is written; only the grid's row is lost.
    }
    data_.EnableControls();
  }
  // Gives one caption row and one width for each column. The caption is the column's own, else the
  // field's display label, else the bare field name.
  TExportLayout Layout(const std::string& title) const {
    TExportLayout layout;
    layout.Title = title;
    layout.Captions.emplace_back();
    for (size_t i = 0; i < fields_.size(); ++i) {
      const TExportColumn& c = grid_.Columns[i];
      std::string caption = c.Caption;
      if (caption.empty()) caption = fields_[i] ? fields_[i]->DisplayLabel() : c.FieldName;
      layout.Captions.back().push_back(caption);
      layout.Widths.push_back(c.Width > 0 ? c.Width : DefaultWidthOf(fields_[i]));
    }
    return layout;
  }
  // Copies the current row and then moves on. The constructor has already gone to the first row,
  // so none is skipped, and columns without a field give empty cells.
  bool Next(std::vector<TExportCell>& row) {
    if (data_.Eof()) return false;
    row.resize(fields_.size());
    for (size_t i = 0; i < fields_.size(); ++i) row[i] = CellOf(fields_[i]);
    data_.Next();
    return true;
  }

 private:
  const TExportGrid& grid_;
  TDataSet& data_;
  TBookmark bookmark_;
  std::vector<TField*> fields_;
};

// The common test before any export: a grid, its dataset and an open state. A closed dataset has
// no rows to walk.
bool GridReady(const TExportGrid* grid) { return grid && grid->DataSet && grid->DataSet->Active(); }

// Shared by the five list exports. The name argument is only the label under which a failure
// appears in the error log.
std::string ExportList(const TExportGrid* grid, const TGridParams* params, TExportFormat format,
                       const char* name) {
  if (!GridReady(grid) || !params) return std::string();
  const std::string base = ExportBaseName(params);
  if (base.empty()) return std::string();
  // The last part of the path serves as the document title, so a base ending in Data/Export/Karty
  // gives Karty.
  const std::string title = TextAfterLast(base, '/');
  const std::string result =
      Grid_ExportTo(grid, format, base + ExportFormatExtension(format), title);
  if (result.empty()) WriteErrorLog(std::string("Export failed"), true, name);
  return result;
}

}  // namespace

// Replaces the handler in use; an empty one switches the notification off.
void SetExportBusyHandler(TExportBusyHandler handler) { BusyHandler() = std::move(handler); }

void SetExportWarningHandler(TExportWarningHandler handler) {
  WarningHandler() = std::move(handler);
}

// The dot is part of the result, so it can be joined directly to a base name. A value outside the
// listed formats gives an empty text.
std::string ExportFormatExtension(TExportFormat format) {
  switch (format) {
    case TExportFormat::CSV:
      return ".csv";
    case TExportFormat::TXT:
      return ".txt";
    case TExportFormat::HTM:
      return ".htm";
    case TExportFormat::RTF:
      return ".rtf";
    case TExportFormat::XLSX:
      return ".xlsx";
  }
  return std::string();
}

// Returns true only when the finished file stands under fileName. On failure error holds the
// reason, and a file already there is left alone, because all writing goes to the temporary name.
bool WriteExportFile(TExportFormat format, const std::string& fileName, const TExportLayout& layout,
                     const TExportRowSource& rows, std::string& error) {
  error.clear();
  if (fileName.empty()) {
    error = "no file name";
    return false;
  }
  const std::string temp = TempNameFor(fileName);
  bool ok = false;
  std::vector<std::string> warnings;
  try {
    if (format == TExportFormat::XLSX) {
      ok = WriteXlsx(Host(temp), layout, rows, error, warnings);
    } else {
      TOutFile out(Host(temp));
      if (out.Ok()) {
        switch (format) {
          case TExportFormat::CSV:
            WriteDelimited(out, layout, rows, true);
            break;
          case TExportFormat::TXT:
            WriteDelimited(out, layout, rows, false);
            break;
          case TExportFormat::HTM:
            WriteHtml(out, layout, rows);
            break;
          case TExportFormat::RTF:
            WriteRtf(out, layout, rows);
            break;
          default:
            break;
        }
      }
      // Closed before the rename, so the last bytes and any late write error are dealt with first.
      // A failed open also arrives here, skips the writers and returns its own reason.
      ok = out.Close();
      if (!ok) error = out.Error();
    }
    // On POSIX systems rename replaces an existing target in one step, so readers see either the
    // old file or the complete new one.
    if (ok && !(std::rename(Host(temp).c_str(), Host(fileName).c_str()) == 0)) {
      error = std::strerror(errno ? errno : EIO);
      ok = false;
    }
  } catch (const std::exception& e) {
    // Exceptions from the row source, such as a dataset failing halfway, end here too and are
    // treated like a write error.
    error = e.what();
    ok = false;
  }
  if (!ok) {
    // Runs for every kind of failure, even when the temporary file was never created, so its
    // result is not looked at.
    DeleteFile(Host(temp));
    Log().Error("Export \"" + fileName + "\": " + error);
    return false;
  }
  if (!warnings.empty()) {
    // Lost or shortened texts do not make the export fail. The handler is called after the rename,
    // when the named file already exists.
    for (const std::string& w : warnings) Log().Warning("Export \"" + fileName + "\": " + w);
    if (WarningHandler()) WarningHandler()(fileName, warnings);
  }
  return true;
}

std::string ExportFolder() {
  // Worked out on each call, so it follows a change of AppDir.
  const std::string folder = AppDir + "Data/Export";
  CheckDirectory(folder, true);
  return folder;
}

std::string ExportHlaseni(const std::string& fileName) {
  return "Export byl ulo\x9e"
         "en do souboru: " +
         fileName;
}

std::string ExportBaseName(const TGridParams* params) {
  if (!params) return std::string();
  // The list's caption from the metadata comes first and the table name second; with neither there
  // is no name and no export. A caption like Karty/osoby becomes Karty_osoby.
  std::string name = params->TableRow.ValueOf("NAZEV_SEZNAM");
  if (name.empty()) name = params->TableName;
  if (name.empty()) return std::string();
  // A caption is a title, not a path: a separator in it must not leave the folder.
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  return ExportFolder() + "/" + name;
}

// Exports the rows as the grid's dataset gives them, so its current order and filter apply.
std::string Grid_ExportTo(const TExportGrid* grid, TExportFormat format,
                          const std::string& fileName, const std::string& title) {
  if (!GridReady(grid)) return std::string();
  WaitCursorOn();
  std::string result;
  try {
    // Lives inside the try block, so the grid's row and controls are restored before the busy
    // state ends, also when an exception is thrown.
    TGridWalk walk(*grid);
    TExportLayout layout = walk.Layout(title);
    layout.Borders = format != TExportFormat::XLSX;
    std::string error;
    if (WriteExportFile(
            format, fileName, layout, [&](std::vector<TExportCell>& row) { return walk.Next(row); },
            error))
      result = fileName;
  } catch (const std::exception& e) {
    Log().Error(std::string("Exception Grid_ExportTo: ") + e.what());
  }
  // Reached after success and after a caught exception, so it matches the call at the top.
  WaitCursorOff();
  return result;
}

std::string Grid_ExportCSV(const TExportGrid* grid, const TGridParams* params) {
  return ExportList(grid, params, TExportFormat::CSV, "Grid_ExportCSV");
}
std::string Grid_ExportTXT(const TExportGrid* grid, const TGridParams* params) {
  return ExportList(grid, params, TExportFormat::TXT, "Grid_ExportTXT");
}
// Despite the function's name the file is in the .xlsx format and gets that extension.
std::string Grid_ExportXLS(const TExportGrid* grid, const TGridParams* params) {
  return ExportList(grid, params, TExportFormat::XLSX, "Grid_ExportXLS");
}
std::string Grid_ExportHTM(const TExportGrid* grid, const TGridParams* params) {
  return ExportList(grid, params, TExportFormat::HTM, "Grid_ExportHTM");
}
std::string Grid_ExportRTF(const TExportGrid* grid, const TGridParams* params) {
  return ExportList(grid, params, TExportFormat::RTF, "Grid_ExportRTF");
}

// Does not walk the grid but selects the whole table by name, so the grid's columns, order and
// position play no part and stay untouched. The grid must still be open, and its Database tells
// the query which connection to use.
std::string Grid_ExportSTB(const TExportGrid* grid, const TGridParams* params) {
  if (!GridReady(grid) || !params || !grid->Database || params->TableName.empty())
    return std::string();
  const std::string base = ExportBaseName(params);
  if (base.empty()) return std::string();
  const std::string fileName = base + ".stb";
  const std::string sql = "SELECT * FROM " + params->TableName;
  WaitCursorOn();
  std::string result;
  try {
    TrvStringTable table;
    {
      // The query has a block of its own, so it is gone before the file is written.
      TADBQuery query(nullptr);
      query.SetDatabaseName(grid->Database->DatabaseName());
      query.SetSQLText(sql);
      try {
        query.Open();
        TrvStringTable all;
        LoadDataSetToStringTable(&all, &query, 0, false);
        // The typed table holds the non-BLOB columns only.
        std::vector<int32_t> kept;
        // Builds a map from the new column numbers to the old ones. With columns ID, FOTO (BLOB)
        // and NAZEV, kept holds 0 and 2, so new column 1 is read from old column 2. The two limits
        // keep the index valid for both the copy and the query.
        for (int32_t i = 0; i < all.ColCount() && i < query.FieldCount(); ++i) {
          const TField* field = query.Fields()[i];
          const TFieldType type = field->DataType();
          if (field->IsBlob() || type == ftBytes || type == ftVarBytes) continue;
          kept.push_back(i);
          table.AddColumn(all.GetColName(i));
          table.SetColDataType(table.ColCount() - 1, all.GetColDataType(i));
        }
        for (int32_t row = 0; row < all.Count(); ++row) {
          table.Append();
          for (size_t k = 0; k < kept.size(); ++k)
            table.SetValue(static_cast<int32_t>(k), all.GetCell(kept[k], row));
        }
        query.Close();
      } catch (const std::exception& e) {
        Log().Error("SQL Error: " + std::string(e.what()) + " - " + sql);
        WriteErrorLog(std::string(e.what()) + " - " + sql, true, "SQL Error");
        // This early return skips the call at the end of the function, so the busy state has to be
        // ended here.
        WaitCursorOff();
        return std::string();
      }
    }
    const std::string temp = TempNameFor(fileName);
    // The rename is tried only after a successful save; if either fails, the temporary file is
    // removed and an older export stays in place.
    if (table.SaveToFile(temp) && (std::rename(Host(temp).c_str(), Host(fileName).c_str()) == 0)) {
      result = fileName;
    } else {
      DeleteFile(Host(temp));
      Log().Error("Grid_ExportSTB: \"" + fileName + "\" not written");
    }
  } catch (const std::exception& e) {
    Log().Error(std::string("Exception Grid_ExportSTB: ") + e.what());
  }
  WaitCursorOff();
  return result;
}

std::string StringGridExportBaseName(const std::string& baseName) {
  return ExportFolder() + "/" + (baseName.empty() ? std::string("export_grid") : baseName);
}

// Exports cells held in memory. Unlike Grid_ExportTo it does not call the busy handler and leaves
// the layout's Borders setting at its default.
std::string StringGrid_ExportTo(const TExportStringGrid* grid, TExportFormat format,
                                const std::string& fileName,
                                const std::vector<std::string>& headerLines,
                                const std::vector<std::string>& footerLines) {
  if (!grid) return std::string();
  TExportLayout layout;
  layout.HeaderLines = headerLines;
  layout.FooterLines = footerLines;
  layout.Widths = grid->ColWidths;
  layout.Title = headerLines.empty() ? std::string() : headerLines.front();
  // Kept between 0 and the number of rows: a negative CaptionRows gives none, and 5 with only 3
  // rows gives 3, which leaves no data rows.
  const size_t captions =
      std::min(grid->Cells.size(), static_cast<size_t>(std::max(grid->CaptionRows, 0)));
  layout.Captions.assign(grid->Cells.begin(), grid->Cells.begin() + captions);
  // Data begins after the captions. The row source advances this index through its reference, so
  // the rows can be read only once.
  size_t next = captions;
  std::string error;
  const bool ok = WriteExportFile(
      format, fileName, layout,
      [&](std::vector<TExportCell>& row) {
        if (next >= grid->Cells.size()) return false;
        const auto& cells = grid->Cells[next++];
        row.assign(cells.size(), TExportCell());
        // Only the text is set, so numbers in a string grid are not passed on as numeric values.
        for (size_t i = 0; i < cells.size(); ++i) row[i].Text = cells[i];
        return true;
      },
      error);
  return ok ? fileName : std::string();
}

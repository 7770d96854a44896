// Export benchmark: writes the same 100,000 rows (five columns: a number, two
// Czech texts, a decimal and a date) to CSV and to a spreadsheet with the
// export writers, and with Python's csv module and openpyxl (write-only
// workbook) in the same run, and prints both times and their ratio.
//
//   rvExportBench [rows]        (run by hand; needs /usr/bin/python3 with openpyxl)

#include "AnsiText.h"
#include "UGridExport.h"
#include "rvSysUtil.h"
#include "rvToolHelp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const char* const kPython = R"(import csv, datetime, sys, time, openpyxl
rows, folder = int(sys.argv[1]), sys.argv[2]
names = ['Nov\u00e1k', '\u0160\u0165astn\u00e1', 'Dvo\u0159\u00e1k', '\u017dluva']
data = [(i, names[i % 4] + ' ' + str(i), 'P\u0159\u00edjmen\u00ed ' + str(i % 97), i / 4.0,
         datetime.date(2026, 1, 1) + datetime.timedelta(days=i % 365)) for i in range(rows)]
header = ['Osoba', 'Jm\u00e9no', 'P\u0159\u00edjmen\u00ed', 'Saldo', 'Datum']
t = time.perf_counter()
with open(folder + '/py.csv', 'w', encoding='cp1250', newline='') as f:
    w = csv.writer(f, delimiter=';', lineterminator='\r\n')
    w.writerow(header)
    for r in data:
        w.writerow((r[0], r[1], r[2], str(r[3]).replace('.', ','), r[4].strftime('%d.%m.%Y')))
csv_time = time.perf_counter() - t
t = time.perf_counter()
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet('Sheet 1')
ws.append(header)
for r in data:
    ws.append(r)
wb.save(folder + '/py.xlsx')
print('%f %f' % (csv_time, time.perf_counter() - t))
)";

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Exports the generated rows to one file and sets seconds to the time of the WriteExportFile call,
// whether or not it succeeds. The rows are made inside the callback while the clock runs, so their
// generation is part of the figure.
bool Write(TExportFormat format, const std::string& file, int rows, double& seconds) {
  static const char* const names[] = {"Nov\xe1k",
                                      ("\x8a\x9d"
                                       "astn\xe1"),
                                      "Dvo\xf8\xe1k", "\x8eluva"};
  TExportLayout layout;
  layout.Captions = {{"Osoba", "Jm\xe9no", "P\xf8\xedjmen\xed", "Saldo", "Datum"}};
  layout.Widths = {60, 140, 140, 70, 80};
  layout.Borders = false;
  // Captured by reference, so it keeps its value between the callback's calls and numbers the rows
  // from 0.
  int next = 0;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = WriteExportFile(
      format, file, layout,
      [&](std::vector<TExportCell>& row) {
        // Returning false ends the export; with 0 rows that happens at the first call.
        if (next == rows) return false;
        const int i = next++;
        row.resize(5);
        row[0] = {std::to_string(i), TExportCell::ckNumber, static_cast<double>(i)};
        row[1] = {std::string(names[i % 4]) + " " + std::to_string(i)};
        row[2] = {"P\xf8\xedjmen\xed " + std::to_string(i % 97)};
        const double saldo = i / 4.0;
        char number[32];
        std::snprintf(number, sizeof number, "%g", saldo);
        std::string text = number;
        // The text carries a decimal comma while the cell's number stays a plain double: row 5
        // gives 1.25 and the text "1,25". Whole values such as row 4's 1 have no point to replace.
        if (text.find('.') != std::string::npos) text.replace(text.find('.'), 1, ",");
        row[3] = {text, TExportCell::ckNumber, saldo};
        // The remainder runs from 0 to 364, so the dates stay within 2026 and start again after
        // 31.12., as in the script.
        const double date = 46023 + i % 365;  // 1.1.2026 onwards
        row[4] = {DateToShortText(date), TExportCell::ckDate, date};
        return true;
      },
      error);
  seconds = Seconds(start);
  if (!ok) std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(argc, argv,
                        "usage: rvExportBench [rows=100000]\n"
                        "Exports the rows to CSV and to a spreadsheet beside Python's csv writer\n"
                        "and openpyxl writing the same rows, and prints the times and ratios.\n"))
    return 0;
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/rvExportBenchXXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string folder = made;
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before Python is started.
  std::ofstream(folder + "/bench.py") << kPython;

  double csv = 0, xlsx = 0;
  if (!Write(TExportFormat::CSV, folder + "/rv.csv", rows, csv) ||
      !Write(TExportFormat::XLSX, folder + "/rv.xlsx", rows, xlsx))
    return 1;
  const std::string command =
      "/usr/bin/python3 " + folder + "/bench.py " + std::to_string(rows) + " " + folder;
  double pyCsv = 0, pyXlsx = 0;
  FILE* pipe = popen(command.c_str(), "r");
  // The script prints only after both of its exports, so this read waits for them. A script that
  // fails earlier, for instance because openpyxl cannot be imported, yields fewer than two numbers
  // and ends the run here.
  if (!pipe || std::fscanf(pipe, "%lf %lf", &pyCsv, &pyXlsx) != 2) {
    std::fprintf(stderr, "python: no figures\n");
    return 1;
  }
  pclose(pipe);
  namespace fs = std::filesystem;
  std::printf("%d rows, 5 columns\n", rows);
  std::printf("%-6s %12s %12s %12s %12s %8s\n", "format", "ours [s]", "python [s]", "ours [B]",
              "python [B]", "ratio");
  std::printf("%-6s %12.3f %12.3f %12ju %12ju %8.2f\n", "CSV", csv, pyCsv,
              static_cast<uintmax_t>(fs::file_size(folder + "/rv.csv")),
              static_cast<uintmax_t>(fs::file_size(folder + "/py.csv")), csv / pyCsv);
  std::printf("%-6s %12.3f %12.3f %12ju %12ju %8.2f\n", "XLSX", xlsx, pyXlsx,
              static_cast<uintmax_t>(fs::file_size(folder + "/rv.xlsx")),
              static_cast<uintmax_t>(fs::file_size(folder + "/py.xlsx")), xlsx / pyXlsx);
  std::printf("ratio = ours / python (below 1: ours is faster)\n");
  std::error_code ignored;
  // With the error_code overload a failed removal neither throws nor changes the exit code.
  fs::remove_all(folder, ignored);
  return 0;
}

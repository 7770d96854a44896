// ORDER BY of a large result through the query operators, within the
// temporary-memory limit: 1,000,000 generated rows of about 100 bytes,
// ordered by a key out of order into a result table of the temporary
// database, which keeps the limit's worth in memory and spills the rest to
// its temporary file. Prints the time, the growth of the process's peak
// memory (VmHWM) against the bound (the limit plus 64 MiB), and the
// temporary files as they stand when every row is taken (their size, and
// whether they hold rows in plain form). Checks the order while reading the
// result back; exits 1 when a check fails.
//
//   adbOrderByScale [--rows N] [--keys N] [--limit MiB] [--enciphered] [--no-bound]
//
// (options in adbScaleSupport.h). --limit 16 shows a million rows spilling.

#include "adbScaleSupport.h"
#include "rvToolHelp.h"

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: adbOrderByScale [--rows N] [--keys N] [--limit MiB] [--enciphered] [--no-bound]\n"
          "ORDER BY of a large result within the temporary-memory limit; prints the\n"
          "time, the peak memory against its bound and the temporary files.\n"))
    return 0;
  scale::Options options;
  if (!options.Parse(argc, argv,
                     "adbOrderByScale [--rows N] [--keys N] [--limit MiB] [--enciphered] "
                     "[--no-bound]"))
    return 2;
  bool ok = true;
  {
    scale::Run run(options);
    std::printf("ORDER BY of %lld rows of about 100 bytes, %s\n",
                static_cast<long long>(options.Rows),
                options.Enciphered ? "enciphered database open" : "no enciphered database");
    const auto start = std::chrono::steady_clock::now();
    scale::TempFiles files;
    double ordered = 0, all = 0;
    int64_t count = 0;
    bool inOrder = true;
    {
      scale::TGeneratedRowsAO op(options.Rows, options.Keys);
      op.OnExhausted = [&] { files = run.LookAtTempFiles(); };
      op.BuildSelectList({}, false);
      TADBSortSpecification byKey;
      byKey.FieldName = "K";
      op.SetOrderBy({byKey}, "");
      op.SetOpen(true);
      ordered = scale::Seconds(start);
      TADBDataSet& data = *op.ResultSet;
      TADBVariant v;
      int32_t last = -1;
      for (data.First(); !data.Eof(); data.Next()) {
        data.ReadFieldValue(v, 1);
        if (v.GetAsInteger() < last) inOrder = false;
        last = v.GetAsInteger();
        ++count;
      }
      all = scale::Seconds(start);
    }
    std::printf("%.2f s to order, %.2f s in all\n", ordered, all);
    if (count != options.Rows || !inOrder) {
      std::printf("FAILED: %lld rows read back, %s\n", static_cast<long long>(count),
                  inOrder ? "in order" : "out of order");
      ok = false;
    }
    ok = run.Report(options, files, options.Rows * 100 > run.Limit) && ok;
  }
  return ok ? 0 : 1;
}

// GROUP BY or DISTINCT of a large result through the query operators, within
// the temporary-memory limit: 1,000,000 generated rows of about 100 bytes,
// grouped by their key K into 100,000 groups (COUNT(*), SUM(ID), MAX(LINE)),
// the key spreading the rows over the groups out of order; or with
// --distinct, SELECT DISTINCT K, LINE, which gives one row per key (--keys
// 1000000 makes every row distinct). The grouping copies its input into a
// table of the temporary database ordered by K, which keeps the limit's
// worth in memory and spills the rest to its temporary file. Prints the time,
// the growth of the process's peak memory (VmHWM) against the bound (the
// limit plus 64 MiB), and the temporary files as they stand when every row is
// taken. Exits 1 when a figure is wrong or a check fails.
//
//   adbGroupByScale [--rows N] [--keys N] [--distinct] [--limit MiB] [--enciphered] [--no-bound]
//
// (options in adbScaleSupport.h; --keys defaults to 100,000 here).

#include "ADBAOGroupBy.h"
#include "adbScaleSupport.h"
#include "rvToolHelp.h"

namespace {

TADBSelectListItem Field(const std::string& name) {
  TADBSelectListItem item;
  item.FieldName = name;
  return item;
}

TADBSelectListItem Expr(const std::string& sql, const std::string& alias) {
  TADBLexer lexer(sql, nullptr);
  lexer.NextCommand();
  auto e = std::make_unique<TADBExpression>();
  e->ParseExpression(lexer);
  TADBSelectListItem item;
  item.IsExpression = true;
  item.Expression = e.release();
  item.Alias = alias;
  return item;
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: adbGroupByScale [--rows N] [--keys N] [--distinct] [--limit MiB] [--enciphered] "
          "[--no-bound]\n"
          "GROUP BY or DISTINCT of a large result within the temporary-memory limit;\n"
          "prints the time, the peak memory against its bound and the temporary files.\n"))
    return 0;
  scale::Options options;
  options.Keys = 100000;
  if (!options.Parse(argc, argv,
                     "adbGroupByScale [--rows N] [--keys N] [--distinct] [--limit MiB] "
                     "[--enciphered] [--no-bound]"))
    return 2;
  bool ok = true;
  {
    scale::Run run(options);
    const int64_t keys = std::min(options.Keys, options.Rows);
    std::printf("%s of %lld rows of about 100 bytes into %lld %s, %s\n",
                options.Distinct ? "DISTINCT" : "GROUP BY", static_cast<long long>(options.Rows),
                static_cast<long long>(keys), options.Distinct ? "rows" : "groups",
                options.Enciphered ? "enciphered database open" : "no enciphered database");
    const auto start = std::chrono::steady_clock::now();
    scale::TempFiles files;
    int64_t seen = 0, counted = 0, sum = 0;
    bool right = true;
    {
      auto input = std::make_unique<scale::TGeneratedRowsAO>(options.Rows, options.Keys);
      input->OnExhausted = [&] { files = run.LookAtTempFiles(); };
      std::unique_ptr<TADBAO> op;
      TADBFields by;
      by.Add(Field("K"));
      if (options.Distinct) {
        op = std::move(input);
        op->BuildSelectList({Field("K"), Field("LINE")}, true);
      } else {
        op = std::make_unique<TADBAOGroupBy>(std::move(input), &by);
        op->BuildSelectList({Field("K"), Expr("COUNT(*)", "N"), Expr("SUM(ID)", "TOTAL"),
                             Expr("MAX(LINE)", "LAST_LINE")},
                            false);
      }
      op->SetOpen(true);
      TADBDataSet& result = *op->ResultSet;
      TADBVariant v;
      for (result.First(); !result.Eof(); result.Next()) {
        ++seen;
        if (options.Distinct) continue;
        result.ReadFieldValue(v, 1);
        counted += v.GetAsLargeInt();
        result.ReadFieldValue(v, 2);
        sum += v.GetAsLargeInt();
        // LINE goes with K, so the group's largest is its only one.
        result.ReadFieldValue(v, 3);
        TADBVariant key;
        result.ReadFieldValue(key, 0);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%s %010lld", scale::PlainMarker,
                      static_cast<long long>(key.GetAsLargeInt()));
        if (v.GetAsString().rfind(expected, 0) != 0) right = false;
      }
    }
    std::printf("%.2f s, %lld result rows\n", scale::Seconds(start), static_cast<long long>(seen));
    right = right && seen == keys &&
            (options.Distinct ||
             (counted == options.Rows && sum == options.Rows * (options.Rows - 1) / 2));
    if (!right) {
      std::printf("FAILED: wrong result\n");
      ok = false;
    }
    // DISTINCT keeps only the distinct rows; the grouping copies every row.
    ok = run.Report(options, files, (options.Distinct ? keys : options.Rows) * 100 > run.Limit) &&
         ok;
  }
  return ok ? 0 : 1;
}

// GROUP BY of a large result through the query operators, within the
// temporary-memory limit.
//
// A generated input of 1,000,000 rows of about 100 bytes (ID Integer, G
// Integer, S Varchar(88)) is grouped by G into 100,000 groups (COUNT(*),
// SUM(ID)), G spreading the rows over the groups out of order. The input is copied
// into a table of the temporary database ordered by the grouping field, which
// keeps at most its share of memory in rows and pages and spills the rest to
// its temporary file. The program prints the time, the growth of the
// process's peak resident memory, and the bound it must stay under: the
// temporary-memory limit (a tenth of the memory available at the start) plus
// 64 MiB. It exits 1 when a figure is wrong or the bound is passed.
//
//   adbGroupByScale [rows] [groups]

#include "ADBAOGroupBy.h"
#include "ADBMain.h"
#include "ADBMemory.h"
#include "ADBRelationalAlgebra.h"
#include "ADBRuntime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Peak resident memory of the process so far, in bytes (VmHWM).
int64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return 0;
}

// Rows made as they are read: ID = row number, G spreads the rows over the
// groups out of order, S is an 88-character text.
class TGeneratedRowsAO : public TADBAO {
 public:
  TGeneratedRowsAO(int64_t rows, int32_t groups)
      : TADBAO(nullptr, nullptr, {}, {}, "T"), rows_(rows), groups_(groups) {
    IsTableOperator = true;
    AddLink("ID", aftInteger, 0);
    AddLink("G", aftInteger, 0);
    AddLink("S", aftVarchar, 88);
  }
  void First() override { row_ = 0; }
  void Next() override { ++row_; }
  bool Eof() override { return row_ >= rows_; }
  int32_t RecordCount() override { return static_cast<int32_t>(rows_); }
  void GetFieldValue(TADBVariant& value, int32_t linkNo, bool allowHidden, bool copy) override {
    const TADBFieldLink& link = Links.at(static_cast<size_t>(linkNo));
    if (link.SourceAO != this || link.IsExpression) {
      TADBAO::GetFieldValue(value, linkNo, allowHidden, copy);
      return;
    }
    switch (link.SourceFieldNo) {
      case 0:
        value.Clear(bftInteger);
        value.SetAsInteger(static_cast<int32_t>(row_));
        break;
      case 1:
        value.Clear(bftInteger);
        value.SetAsInteger(static_cast<int32_t>((row_ * 7919) % groups_));
        break;
      default: {
        char text[89];
        std::snprintf(text, sizeof text, "%08lld", static_cast<long long>((row_ * 104729) % rows_));
        std::memset(text + 8, 'x', 80);
        text[88] = 0;
        value.Clear(bftString);
        value.SetAsString(text);
        break;
      }
    }
  }

 private:
  void AddLink(const std::string& name, TADBAdvancedFieldType type, int32_t size) {
    TADBFieldLink link;
    link.FieldName = link.BaseName = name;
    link.TableName = TableName;
    link.DataType = type;
    link.Size = size;
    link.SourceAO = this;
    link.SourceFieldNo = LinkCount();
    link.IsHidden = true;
    Links.push_back(link);
  }
  int64_t rows_;
  int32_t groups_;
  int64_t row_ = 0;
};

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

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int32_t groups = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int64_t limit = MemoryManager.GetAvailableMemory() / 10;
  const int64_t bound = limit + (64 << 20);
  DefaultSession();  // the process-wide objects and "TEMP" exist before the baseline
  const int64_t before = PeakResidentBytes();
  std::printf("%lld rows into %d groups; temporary-memory limit %.1f MiB, bound %.1f MiB\n",
              static_cast<long long>(rows), groups, limit / 1048576.0, bound / 1048576.0);
  bool ok = true;
  {
    const auto start = std::chrono::steady_clock::now();
    TADBFields by;
    by.Add(Field("G"));
    TADBAOGroupBy g(std::make_unique<TGeneratedRowsAO>(rows, groups), &by);
    g.BuildSelectList({Field("G"), Expr("COUNT(*)", "N"), Expr("SUM(ID)", "TOTAL")}, false);
    g.SetOpen(true);
    TADBDataSet& result = *g.ResultSet;
    int64_t groupsSeen = 0, counted = 0, sum = 0;
    TADBVariant v;
    for (result.First(); !result.Eof(); result.Next()) {
      ++groupsSeen;
      result.ReadFieldValue(v, 1);
      counted += v.GetAsLargeInt();
      result.ReadFieldValue(v, 2);
      sum += v.GetAsLargeInt();
    }
    const double seconds = Seconds(start);
    const int64_t growth = PeakResidentBytes() - before;
    const bool right = groupsSeen == std::min<int64_t>(groups, rows) && counted == rows &&
                       sum == rows * (rows - 1) / 2;
    std::printf("GROUP BY: %.1f s, %lld groups, peak memory growth %.1f MiB (bound %.1f MiB)%s%s\n",
                seconds, static_cast<long long>(groupsSeen), growth / 1048576.0, bound / 1048576.0,
                right ? "" : " WRONG RESULT", growth < bound ? "" : " OVER");
    ok = ok && right && growth < bound;
  }
  FinalizeADBComponents();
  return ok ? 0 : 1;
}

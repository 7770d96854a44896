// ORDER BY of a large result through the query operators: 1,000,000 rows of
// about 100 bytes (a number of rows as the first argument or ADB_SCALE_ROWS)
// made on the fly by a leaf operator, ordered by a random key into a result
// table of the temporary database. Prints the time, the growth of the
// process's peak memory (VmHWM) and the bound it must stay under: the
// temporary database's memory limit (a tenth of the memory available when
// the result table is made) plus 64 MiB. Checks the order while reading the
// result back; exits 1 when the order is wrong or the bound is exceeded (the
// bound is not checked with a second argument "order-only", as ctest runs
// it at a small size, where the sanitizers' own memory would dominate).

#include "ADBMain.h"
#include "ADBMemory.h"
#include "ADBRelationalAlgebra.h"
#include "ADBRuntime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

// Rows (ID Integer, K Integer, PAD Char(90)): K pseudo-random from ID.
class TGeneratedRowsAO : public TADBAO {
 public:
  explicit TGeneratedRowsAO(int64_t rows) : TADBAO(nullptr, nullptr, {}, {}, "G"), rows_(rows) {
    IsTableOperator = true;
    AddLink("ID", aftInteger, 0);
    AddLink("K", aftInteger, 0);
    AddLink("PAD", aftChar, 90);
  }
  void First() override { row_ = 0; }
  void Next() override { ++row_; }
  bool Eof() override { return row_ >= rows_; }
  int32_t RecordCount() override { return static_cast<int32_t>(rows_); }
  void GetFieldValue(TADBVariant& value, int32_t linkNo, bool allowHidden, bool copy) override {
    if (Links[static_cast<size_t>(linkNo)].SourceAO != this) {
      TADBAO::GetFieldValue(value, linkNo, allowHidden, copy);
      return;
    }
    switch (linkNo) {
      case 0:
        value.Clear(bftInteger);
        value.SetAsInteger(static_cast<int32_t>(row_));
        break;
      case 1:
        value.Clear(bftInteger);
        value.SetAsInteger(static_cast<int32_t>((row_ * 2654435761u) % 1000003u));
        break;
      default:
        value.Clear(bftString);
        value.SetAsString(std::string(90, static_cast<char>('a' + row_ % 26)));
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
    Links.push_back(link);
  }
  int64_t rows_;
  int64_t row_ = 0;
};

int64_t PeakBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return 0;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int64_t rows = 1000000;
  if (const char* text = std::getenv("ADB_SCALE_ROWS")) rows = std::atoll(text);
  if (argc > 1) rows = std::atoll(argv[1]);
  const bool checkMemory = !(argc > 2 && std::string(argv[2]) == "order-only");
  RestartADBComponents();
  int result = 0;
  {
    const int64_t before = PeakBytes();
    const int64_t limit = MemoryManager.GetAvailableMemory() / 10;
    const auto start = std::chrono::steady_clock::now();
    TGeneratedRowsAO op(rows);
    op.BuildSelectList({}, false);
    TADBSortSpecification byKey;
    byKey.FieldName = "K";
    op.SetOrderBy({byKey}, "");
    op.SetOpen(true);
    const double ordered = Seconds(start);
    TADBDataSet& data = *op.ResultSet;
    TADBVariant v;
    int64_t count = 0;
    int32_t last = -1;
    bool inOrder = true;
    for (data.First(); !data.Eof(); data.Next()) {
      data.ReadFieldValue(v, 1);
      if (v.GetAsInteger() < last) inOrder = false;
      last = v.GetAsInteger();
      ++count;
    }
    const int64_t growth = PeakBytes() - before;
    const int64_t bound = limit + 64 * 1024 * 1024;
    std::printf("ORDER BY of %lld rows of about 100 bytes: %.2f s to order, %.2f s in all\n",
                static_cast<long long>(rows), ordered, Seconds(start));
    std::printf(
        "peak memory growth %.1f MiB, bound %.1f MiB (temporary memory limit %.1f MiB + "
        "64 MiB), ratio %.2f\n",
        growth / 1048576.0, bound / 1048576.0, limit / 1048576.0,
        static_cast<double>(growth) / static_cast<double>(bound));
    if (count != rows || !inOrder) {
      std::printf("FAILED: %lld rows read back, %s\n", static_cast<long long>(count),
                  inOrder ? "in order" : "out of order");
      result = 1;
    }
    if (checkMemory && growth > bound) {
      std::printf("FAILED: the peak memory grew past the bound\n");
      result = 1;
    }
  }
  FinalizeADBComponents();
  return result;
}

// B-tree index against std::multimap: 1,000,000 random integer keys and
// 1,000,000 random 20-character text keys are inserted into an index over a
// memory page store (each insert committed, as a table outside a transaction
// does), each key is looked up once by its row, and the whole index is
// scanned in key order. The same work runs on std::multimap in the same
// process. Prints operations per second and the ratio (B-tree time divided by
// multimap time). Run by hand on a Release build.

#include "ADBBTree.h"
#include "ADBPage.h"
#include "ADBSchema.h"
#include "ADBTypes.h"
#include "BinaryIO.h"
#include "rvToolHelp.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// The smallest host the index can work on: one key column K and a page store, with no stored
// records. Pages and Fields are declared before Index so that they outlive it, since members are
// destroyed in reverse order.
class TBenchTable : public TADBIndexHost {
 public:
  TBenchTable(TADBAdvancedFieldType type, int32_t size) : Index(this) {
    TADBFieldDef* field = Fields.AddFieldDef();
    field->Name = "K";
    field->SetDataType(type, size);
    // The offsets must be computed before MemoryOffset is read below; RecordSize then reaches
    // exactly to the end of K.
    Fields.RecalcOffsets();
    RecordSize = field->MemoryOffset + field->MemoryDataSize;
    Offset = field->MemoryOffset;
    TADBIndexDef def;
    def.Name = "IX";
    def.SetColumnCount(1);
    def.GetColumn(0).Name = "K";
    Index.CreateIndex(Session, def);
    // Commits the pages of the new index here, so that this work does not fall into the first
    // timed insert.
    Pages.CommitSessionPages(Session);
  }
  ~TBenchTable() override {
    // An exception leaving a destructor would end the program, so a failed clean-up is dropped.
    try {
      Index.EmptyIndex(Session);
      Pages.CommitSessionPages(Session);
    } catch (...) {
    }
  }
  TADBPageManager* GetPageManager() override { return &Pages; }
  const TADBFieldDefs* GetFieldDefs() override { return &Fields; }
  // Reports success without loading anything: the keys come from the row buffer that Run passes
  // in.
  void ReadRecord(TADBNavigationInfo& nav) override { nav.GetRecordResult = grrOK; }

  TADBMemoryPageManager Pages;
  TADBFieldDefs Fields;
  TADBBTreeIndex Index;
  int32_t RecordSize = 0;
  int32_t Offset = 0;
  int32_t Session = 1;
};

struct TResult {
  double insert, lookup, scan;
};

// Times the same three steps on both structures. Each has its own block, so the B-tree is
// destroyed before the multimap is filled, and neither destruction is timed.
template <class TKey, class TFill>
void Run(const char* what, const std::vector<TKey>& keys, TADBAdvancedFieldType type, int32_t size,
         TFill fill) {
  const size_t n = keys.size();
  TResult tree{}, model{};
  {
    TBenchTable t(type, size);
    // One buffer serves every row; fill must overwrite the whole key, or bytes of the previous one
    // would remain.
    std::vector<uint8_t> row(static_cast<size_t>(t.RecordSize), 0);
    auto start = TClock::now();
    for (size_t i = 0; i < n; ++i) {
      fill(row.data() + t.Offset, keys[i]);
      // The row number i becomes the page number of the record ID, which tells equal keys apart in
      // the lookup. It is cast to int32_t, so the count must fit that type.
      t.Index.InsertKey(t.Session, row.data(), TADBRecordID{static_cast<int32_t>(i), 0});
      t.Pages.CommitSessionPages(t.Session);
    }
    tree.insert = Seconds(start);
    start = TClock::now();
    TADBKeyPath path;
    size_t found = 0;
    for (size_t i = 0; i < n; ++i) {
      fill(row.data() + t.Offset, keys[i]);
      found += t.Index.FindRecordKeyPath(t.Session, TADBRecordID{static_cast<int32_t>(i), 0}, path,
                                         row.data());
    }
    tree.lookup = Seconds(start);
    start = TClock::now();
    size_t scanned = 0;
    // An empty index skips the loop, whose body would otherwise run once before PathNext is asked.
    if (t.Index.PathFirst(t.Session, path)) {
      TADBRecordID id;
      do {
        t.Index.GetPathRecordID(t.Session, path, id);
        // Row numbers start at 0, so each entry read back properly counts as one, and using the ID
        // keeps the read from being idle work.
        scanned += id.PageNo >= 0;
      } while (t.Index.PathNext(t.Session, path));
    }
    tree.scan = Seconds(start);
    // A mismatch is only reported; the timings are still printed.
    if (found != n || scanned != n)
      std::printf("  B-tree lost keys: found %zu, scanned %zu of %zu\n", found, scanned, n);
  }
  {
    std::multimap<TKey, int32_t> m;
    auto start = TClock::now();
    for (size_t i = 0; i < n; ++i) m.emplace(keys[i], static_cast<int32_t>(i));
    model.insert = Seconds(start);
    start = TClock::now();
    size_t found = 0;
    // If rows 3 and 9 share a key, the search for row 9 starts at the entry of row 3 and steps on.
    // Counting any equal key would give the multimap less work than the index.
    for (size_t i = 0; i < n; ++i) {
      // The row's own entry among equal keys, as the index finds it.
      for (auto it = m.lower_bound(keys[i]); it != m.end() && !(keys[i] < it->first); ++it)
        if (it->second == static_cast<int32_t>(i)) {
          ++found;
          break;
        }
    }
    model.lookup = Seconds(start);
    start = TClock::now();
    size_t scanned = 0;
    for (auto it = m.begin(); it != m.end(); ++it) scanned += it->second >= 0;
    model.scan = Seconds(start);
    if (found != n || scanned != n) std::printf("  multimap lost keys\n");
  }
  // a and b are seconds. With n = 1000000, a = 2 and b = 0.5 it prints 500000 and 2000000 ops/s
  // and ratio 4.00; above 1 the B-tree is slower.
  auto line = [&](const char* op, double a, double b) {
    std::printf("  %-7s B-tree %10.0f ops/s   multimap %10.0f ops/s   ratio %5.2f\n", op,
                static_cast<double>(n) / a, static_cast<double>(n) / b, a / b);
  };
  std::printf("%s (%zu keys)\n", what, n);
  line("insert", tree.insert, model.insert);
  line("lookup", tree.lookup, model.lookup);
  line("scan", tree.scan, model.scan);
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: adbBTreeBench [keys=1000000]\n"
          "The B-tree index beside std::multimap: inserts, lookups and a scan of random\n"
          "integer and text keys; prints operations per second and the ratio.\n"))
    return 0;
  // std::stoul throws when the argument does not begin with a number.
  const size_t n = argc > 1 ? std::stoul(argv[1]) : 1000000;
  // The fixed seed gives the same keys on each run with the same count. The texts continue the
  // sequence after the integers, so they change with n.
  std::mt19937 random(2026);
  std::vector<int32_t> ints(n);
  // The full 32-bit range is used, so about half the keys are negative. A million draws give
  // roughly 116 equal pairs (n * n / 2^33), so duplicates do occur.
  for (auto& v : ints) v = static_cast<int32_t>(random());
  Run("integer keys", ints, aftInteger, 0, [](uint8_t* p, int32_t v) { StoreLE<int32_t>(p, v); });

  std::vector<std::string> texts(n);
  for (auto& s : texts) {
    s.resize(20);
    for (auto& c : s) c = static_cast<char>('a' + random() % 26);
  }
  // Writes 20 characters and a closing zero at p[20], 21 bytes in all. Equal lengths mean no tail
  // of an earlier key is left behind.
  Run("20-character text keys", texts, aftVarchar, 20, [](uint8_t* p, const std::string& v) {
    std::memcpy(p, v.data(), v.size());
    p[v.size()] = 0;
  });
  return 0;
}

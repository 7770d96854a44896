#pragma once
// For the randomised operator tests: random small tables with NULLs, random
// query shapes over them (a tree of table leaves and joins of every kind,
// a WHERE of a few conjuncts, GROUP BY with aggregates and HAVING, DISTINCT,
// ORDER BY by column number, TOP) and a reference evaluator that answers a
// shape by nested loops over the rows, keeping the dialect's rules.
//
// Every table has two Integer columns K and V; leaf i of a shape reads table
// Leaves[i] under the alias "A<i>", and a row of a shape is the columns of
// its leaves in leaf order (K, V of A0, then of A1, ...). A grouped shape's
// row is its grouping columns, then its aggregates. A shape says nothing
// about operators: the test builds them from it.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace optree {

using Value = std::optional<int>;
using Row = std::vector<Value>;

struct Table {
  std::string Name;
  std::vector<Row> Rows;  // two values each: K, V
};

// One conjunct of a condition: column Column of leaf Leaf, compared by Op
// ("=", "<", ">", "<>", "IS NULL") with Constant.
struct Conjunct {
  int Leaf = 0, Column = 0;
  std::string Op;
  int Constant = 0;

  std::string Text() const {
    std::string text = "A" + std::to_string(Leaf) + (Column == 0 ? ".K" : ".V");
    return text + (Op == "IS NULL" ? " IS NULL" : " " + Op + " " + std::to_string(Constant));
  }
};

// The column of a leaf row as SQL names it.
inline std::string ColumnText(int column) {
  return "A" + std::to_string(column / 2) + (column % 2 == 0 ? ".K" : ".V");
}

// An aggregate over a column of the leaf row (Column < 0: COUNT(*)).
struct Aggregate {
  std::string Function;  // COUNT, SUM, MIN, MAX, AVG
  int Column = -1;

  std::string Text() const {
    return Function + "(" + (Column < 0 ? std::string("*") : ColumnText(Column)) + ")";
  }
};

// One conjunct of HAVING: an aggregate, or (Of.Function empty) the grouping
// column Column, compared by Op with Constant.
struct HavingPart {
  Aggregate Of;
  int Column = 0;
  std::string Op;
  int Constant = 0;

  std::string Text() const {
    const std::string operand = Of.Function.empty() ? ColumnText(Column) : Of.Text();
    return operand + (Op == "IS NULL" ? " IS NULL" : " " + Op + " " + std::to_string(Constant));
  }
};

// A leaf (Leaf >= 0) or a join of Left and Right.
struct Node {
  int Leaf = -1;
  uint8_t Kind = 0;  // 0 cross, 1 inner, 2 left, 3 right, 4 full
  // The key pair: a column (0 K, 1 V) of a leaf below Left and one below Right.
  int LeftLeaf = 0, LeftColumn = 0, RightLeaf = 0, RightColumn = 0;
  // A further part of ON that a pair must satisfy to match.
  bool HasMatch = false;
  Conjunct Match;
  std::unique_ptr<Node> Left, Right;
};

struct Shape {
  std::vector<int> Leaves;  // table number of each leaf
  std::unique_ptr<Node> Root;
  std::vector<Conjunct> Where;
  // Grouped: GROUP BY GroupBy (leaf-row columns; none: the whole input is one
  // group), selecting the grouping columns, then Aggregates; HAVING Having.
  bool Grouped = false;
  std::vector<int> GroupBy;
  std::vector<Aggregate> Aggregates;
  std::vector<HavingPart> Having;
  bool Distinct = false;
  // ORDER BY: 0-based output columns, descending flags.
  std::vector<std::pair<int, bool>> Order;
  int64_t First = -1, Count = -1;  // TOP Count, First (Count < 0: none)

  std::string LeafAlias(int leaf) const { return "A" + std::to_string(leaf); }
  std::string WhereText() const {
    std::string text;
    for (const Conjunct& c : Where) {
      if (!text.empty()) text += " AND ";
      text += c.Text();
    }
    return text;
  }
  std::string HavingText() const {
    std::string text;
    for (const HavingPart& h : Having) {
      if (!text.empty()) text += " AND ";
      text += h.Text();
    }
    return text;
  }
  int OutputColumns() const {
    return Grouped ? static_cast<int>(GroupBy.size() + Aggregates.size())
                   : static_cast<int>(2 * Leaves.size());
  }
  // The order the result must show: the ORDER BY, or else a grouped result's
  // groups ascending.
  std::vector<std::pair<int, bool>> ShownOrder() const {
    if (!Order.empty() || !Grouped) return Order;
    std::vector<std::pair<int, bool>> order;
    for (size_t i = 0; i < GroupBy.size(); ++i) order.push_back({static_cast<int>(i), false});
    return order;
  }
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool Chance(int percent) { return Uniform(1, 100) <= percent; }

  std::vector<Table> Tables(int count) {
    std::vector<Table> tables;
    for (int t = 0; t < count; ++t) {
      Table table;
      table.Name = "T" + std::to_string(t);
      const int rows = Uniform(0, 6);
      for (int r = 0; r < rows; ++r) table.Rows.push_back({SmallValue(), SmallValue()});
      tables.push_back(std::move(table));
    }
    return tables;
  }

  Shape Query(int tableCount, int maxLeaves) {
    Shape shape;
    const int leaves = Uniform(1, maxLeaves);
    int next = 0;
    shape.Root = Tree(shape, leaves, next, tableCount);
    const int conjuncts = Uniform(0, 2);
    for (int i = 0; i < conjuncts; ++i) shape.Where.push_back(RandomConjunct(0, leaves - 1));
    if (Chance(35)) Group(shape, 2 * leaves);
    shape.Distinct = Chance(30);
    const int columns = shape.OutputColumns();
    if (shape.Grouped && Chance(20)) {
      // Groups come ordered, so TOP alone leaves no choice either.
      shape.Count = Uniform(0, 4);
      shape.First = Uniform(-1, 3);
    } else if (Chance(40)) {
      // TOP takes the first rows of an order over every column, which leaves
      // no choice between rows that differ.
      std::vector<int> all(static_cast<size_t>(columns));
      for (int c = 0; c < columns; ++c) all[static_cast<size_t>(c)] = c;
      std::shuffle(all.begin(), all.end(), rng_);
      for (int c : all) shape.Order.push_back({c, Chance(50)});
      shape.Count = Uniform(0, 5);
      shape.First = Uniform(-1, 4);
    } else if (Chance(40)) {
      const int keys = Uniform(1, std::min(columns, 3));
      for (int i = 0; i < keys; ++i) shape.Order.push_back({Uniform(0, columns - 1), Chance(50)});
    }
    return shape;
  }

 private:
  void Group(Shape& shape, int columns) {
    static const char* functions[] = {"COUNT", "SUM", "MIN", "MAX", "AVG"};
    static const char* ops[] = {"=", "<", ">", "<>", "IS NULL"};
    shape.Grouped = true;
    std::vector<int> all(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) all[static_cast<size_t>(c)] = c;
    std::shuffle(all.begin(), all.end(), rng_);
    shape.GroupBy.assign(all.begin(), all.begin() + Uniform(0, std::min(columns, 2)));
    const int aggregates = Uniform(shape.GroupBy.empty() ? 1 : 0, 3);
    auto randomAggregate = [&] {
      Aggregate a;
      if (Chance(20)) {
        a.Function = "COUNT";
      } else {
        a.Function = functions[Uniform(0, 4)];
        a.Column = Uniform(0, columns - 1);
      }
      return a;
    };
    for (int i = 0; i < aggregates; ++i) shape.Aggregates.push_back(randomAggregate());
    if (!Chance(35)) return;
    const int parts = Uniform(1, 2);
    for (int i = 0; i < parts; ++i) {
      HavingPart h;
      if (!shape.GroupBy.empty() && Chance(25))
        h.Column = shape.GroupBy[static_cast<size_t>(Uniform(0, int(shape.GroupBy.size()) - 1))];
      else
        h.Of = randomAggregate();
      h.Op = ops[Uniform(0, h.Of.Function.empty() ? 4 : 3)];
      h.Constant = Uniform(0, 4);
      shape.Having.push_back(h);
    }
  }

  Conjunct RandomConjunct(int firstLeaf, int lastLeaf) {
    static const char* ops[] = {"=", "<", ">", "<>", "IS NULL"};
    return {Uniform(firstLeaf, lastLeaf), Uniform(0, 1), ops[Uniform(0, 4)], Uniform(0, 3)};
  }

  Value SmallValue() {
    if (Chance(20)) return std::nullopt;
    return Uniform(0, 3);
  }

  std::unique_ptr<Node> Tree(Shape& shape, int leaves, int& next, int tableCount) {
    auto node = std::make_unique<Node>();
    if (leaves == 1) {
      node->Leaf = next++;
      shape.Leaves.push_back(Uniform(0, tableCount - 1));
      return node;
    }
    const int leftLeaves = Uniform(1, leaves - 1);
    const int firstLeft = next;
    node->Left = Tree(shape, leftLeaves, next, tableCount);
    const int firstRight = next;
    node->Right = Tree(shape, leaves - leftLeaves, next, tableCount);
    node->Kind = static_cast<uint8_t>(Uniform(0, 4));
    node->LeftLeaf = Uniform(firstLeft, firstRight - 1);
    node->RightLeaf = Uniform(firstRight, next - 1);
    node->LeftColumn = Uniform(0, 1);
    node->RightColumn = Uniform(0, 1);
    if (node->Kind != 0 && Chance(35)) {
      node->HasMatch = true;
      node->Match = RandomConjunct(firstLeft, next - 1);
    }
    return node;
  }

  std::mt19937 rng_;
};

// NULL sorts before every value; descending reverses the whole order.
inline int CompareValues(const Value& a, const Value& b) {
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

inline bool OrderedBefore(const Row& a, const Row& b,
                          const std::vector<std::pair<int, bool>>& order) {
  for (const auto& [column, descending] : order) {
    int c = CompareValues(a[static_cast<size_t>(column)], b[static_cast<size_t>(column)]);
    if (descending) c = -c;
    if (c != 0) return c < 0;
  }
  return false;
}

class Reference {
 public:
  explicit Reference(const std::vector<Table>& tables) : tables_(tables) {}

  // The rows the shape gives, in the order it prescribes where it does.
  std::vector<Row> Evaluate(const Shape& shape) const {
    std::vector<Row> rows = Rows(shape, *shape.Root);
    std::vector<Row> kept;
    for (Row& row : rows)
      if (Accepted(shape, row)) kept.push_back(std::move(row));
    if (shape.Grouped) kept = Grouped(shape, kept);
    // DISTINCT changes nothing in a grouped result.
    if (shape.Distinct && !shape.Grouped) {
      std::vector<Row> unique;
      for (Row& row : kept)
        if (std::find(unique.begin(), unique.end(), row) == unique.end()) unique.push_back(row);
      kept = std::move(unique);
    }
    if (!shape.Order.empty())
      std::stable_sort(kept.begin(), kept.end(), [&](const Row& a, const Row& b) {
        return OrderedBefore(a, b, shape.Order);
      });
    if (shape.Count >= 0) {
      const int64_t first = shape.First <= 0 ? 1 : shape.First;
      std::vector<Row> limited;
      for (int64_t i = first - 1; i < static_cast<int64_t>(kept.size()) &&
                                  static_cast<int64_t>(limited.size()) < shape.Count;
           ++i)
        limited.push_back(kept[static_cast<size_t>(i)]);
      kept = std::move(limited);
    }
    return kept;
  }

 private:
  // The dialect: a comparison with NULL is false, except <>, which is true.
  static bool Compares(const Value& v, const std::string& op, int constant) {
    if (op == "IS NULL") return !v;
    if (!v) return op == "<>";
    if (op == "=") return *v == constant;
    if (op == "<") return *v < constant;
    if (op == ">") return *v > constant;
    return *v != constant;
  }
  static bool Holds(const Conjunct& c, const Row& row) {
    return Compares(row[static_cast<size_t>(2 * c.Leaf + c.Column)], c.Op, c.Constant);
  }

  // The dialect's aggregates over the rows of one group (none: a query
  // without GROUP BY over no rows). Over integers: SUM of only NULLs is 0,
  // over no rows NULL; AVG divides in the integer accumulator; MIN, MAX and
  // AVG of only NULLs are NULL.
  static Value Aggregated(const Aggregate& a, const std::vector<const Row*>& group) {
    if (a.Column < 0) return static_cast<int>(group.size());
    int count = 0;
    std::optional<int> sum, min, max;
    for (const Row* row : group) {
      const Value& v = (*row)[static_cast<size_t>(a.Column)];
      if (!v) continue;
      ++count;
      sum = sum.value_or(0) + *v;
      min = min ? std::min(*min, *v) : *v;
      max = max ? std::max(*max, *v) : *v;
    }
    if (a.Function == "COUNT") return count;
    if (a.Function == "SUM") return group.empty() ? std::nullopt : Value(sum.value_or(0));
    if (a.Function == "MIN") return min;
    if (a.Function == "MAX") return max;
    if (count == 0) return std::nullopt;
    return *sum / count;
  }

  // Groups of equal grouping values, NULL equal to NULL, in ascending order;
  // without GROUP BY one group, even of no rows.
  static std::vector<Row> Grouped(const Shape& shape, const std::vector<Row>& rows) {
    std::vector<std::pair<Row, std::vector<const Row*>>> groups;
    if (shape.GroupBy.empty()) groups.push_back({{}, {}});
    for (const Row& row : rows) {
      Row key;
      for (int c : shape.GroupBy) key.push_back(row[static_cast<size_t>(c)]);
      auto it =
          std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
      if (it == groups.end()) it = groups.insert(groups.end(), {key, {}});
      it->second.push_back(&row);
    }
    std::vector<std::pair<int, bool>> ascending;
    for (size_t i = 0; i < shape.GroupBy.size(); ++i)
      ascending.push_back({static_cast<int>(i), false});
    std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
      return OrderedBefore(a.first, b.first, ascending);
    });
    std::vector<Row> result;
    for (const auto& [key, members] : groups) {
      bool kept = true;
      for (const HavingPart& h : shape.Having) {
        Value v;
        if (h.Of.Function.empty()) {
          const auto at = std::find(shape.GroupBy.begin(), shape.GroupBy.end(), h.Column);
          v = key[static_cast<size_t>(at - shape.GroupBy.begin())];
        } else {
          v = Aggregated(h.Of, members);
        }
        if (!Compares(v, h.Op, h.Constant)) kept = false;
      }
      if (!kept) continue;
      Row row = key;
      for (const Aggregate& a : shape.Aggregates) row.push_back(Aggregated(a, members));
      result.push_back(std::move(row));
    }
    return result;
  }

  static bool Accepted(const Shape& shape, const Row& row) {
    for (const Conjunct& c : shape.Where)
      if (!Holds(c, row)) return false;
    return true;
  }

  // Rows of a subtree over all leaves' columns (columns of other leaves NULL).
  std::vector<Row> Rows(const Shape& shape, const Node& node) const {
    const size_t width = 2 * shape.Leaves.size();
    if (node.Leaf >= 0) {
      std::vector<Row> rows;
      for (const Row& source :
           tables_[static_cast<size_t>(shape.Leaves[static_cast<size_t>(node.Leaf)])].Rows) {
        Row row(width);
        row[static_cast<size_t>(2 * node.Leaf)] = source[0];
        row[static_cast<size_t>(2 * node.Leaf + 1)] = source[1];
        rows.push_back(std::move(row));
      }
      return rows;
    }
    const std::vector<Row> left = Rows(shape, *node.Left);
    const std::vector<Row> right = Rows(shape, *node.Right);
    const size_t lk = static_cast<size_t>(2 * node.LeftLeaf + node.LeftColumn);
    const size_t rk = static_cast<size_t>(2 * node.RightLeaf + node.RightColumn);
    auto merge = [&](const Row* l, const Row* r) {
      Row row(width);
      for (size_t i = 0; i < width; ++i) {
        if (l != nullptr && (*l)[i]) row[i] = (*l)[i];
        if (r != nullptr && (*r)[i]) row[i] = (*r)[i];
      }
      return row;
    };
    std::vector<Row> rows;
    std::vector<bool> rightMatched(right.size(), false);
    for (const Row& l : left) {
      bool matched = false;
      for (size_t j = 0; j < right.size(); ++j) {
        const Row& r = right[j];
        if (node.Kind != 0 && !(l[lk] && r[rk] && *l[lk] == *r[rk])) continue;
        Row pair = merge(&l, &r);
        if (node.HasMatch && !Holds(node.Match, pair)) continue;
        matched = true;
        rightMatched[j] = true;
        rows.push_back(std::move(pair));
      }
      if (!matched && (node.Kind == 2 || node.Kind == 4)) rows.push_back(merge(&l, nullptr));
    }
    if (node.Kind == 3 || node.Kind == 4)
      for (size_t j = 0; j < right.size(); ++j)
        if (!rightMatched[j]) rows.push_back(merge(nullptr, &right[j]));
    return rows;
  }

  const std::vector<Table>& tables_;
};

}  // namespace optree

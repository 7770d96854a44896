// Random operator trees (joins of every kind with further ON conditions,
// WHERE, GROUP BY with aggregates and HAVING, DISTINCT, ORDER BY, TOP)
// over small random tables with NULLs give what a nested-loop reference
// gives. 300 trees here; ADB_RANDOM_TREES=2000 (or more) by hand.

#include "ADBAOGroupBy.h"
#include "ADBDataSetTestSupport.h"
#include "ADBLexer.h"
#include "ADBOperatorTestSupport.h"
#include "ADBOperatorTreeGen.h"
#include "ADBTable.h"
#include "ADBTableJoinAO.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace {

using optree::Row;

// A NULL shows as "-" and each value ends in a comma, so the row (7, NULL) reads "7,-,". A
// negative number has digits after its sign and cannot be taken for a NULL.
std::string Text(const Row& row) {
  std::string s;
  for (const auto& v : row) s += (v ? std::to_string(*v) : std::string("-")) + ",";
  return s;
}

// The lexer has to step onto its first command before either parse starts. The flag picks between
// the two entry points: conditions for ON, WHERE and HAVING, plain expressions for aggregates.
std::unique_ptr<TADBExpression> Parsed(const std::string& sql, bool condition) {
  TADBLexer lexer(sql, nullptr);
  EXPECT_TRUE(lexer.NextCommand());
  auto e = std::make_unique<TADBExpression>();
  if (condition)
    e->ParseCondition(lexer);
  else
    e->ParseExpression(lexer);
  return e;
}

// Flat column numbers run two to a leaf: column / 2 is the leaf, an even number its K and an odd
// one its V. Column 5 is A2.V.
TADBSelectListItem Column(int column) {
  TADBSelectListItem item;
  item.TableName = "A" + std::to_string(column / 2);
  item.FieldName = column % 2 == 0 ? "K" : "V";
  return item;
}

std::vector<std::string> Texts(const std::vector<Row>& rows) {
  std::vector<std::string> texts;
  for (const Row& r : rows) texts.push_back(Text(r));
  return texts;
}

// Turns a generated shape into real operators by hand, without the SQL planner: Build makes the
// joins, Group puts the grouping on top, and Run adds the conditions, order and limits and reads
// the rows back.
class OperatorTreeTest : public DataSetTest {
 protected:
  void MakeTables(const std::vector<optree::Table>& tables) {
    for (const optree::Table& table : tables) {
      TADBTable t(nullptr);
      t.SetDatabaseName("DB");
      t.SetTableName(table.Name);
      t.FieldDefs().Add("K", ftInteger);
      t.FieldDefs().Add("V", ftInteger);
      // An index on K on some tables, so joins drive both ways.
      if (table.Name != "T1") t.IndexDefs().Add(table.Name + "_K", "K", TIndexOptions());
      t.CreateTable();
      t.Open();
      // An empty optional becomes an empty Variant, so the NULLs the reference sees are also the
      // ones stored.
      for (const Row& r : table.Rows)
        t.AppendRecord({r[0] ? Variant(*r[0]) : Variant(), r[1] ? Variant(*r[1]) : Variant()});
      t.Close();
    }
  }
  // Works from the table names alone, so it has to get the old list before that list is replaced
  // by new tables.
  void DropTables(const std::vector<optree::Table>& tables) {
    for (const optree::Table& table : tables) {
      TADBTable t(nullptr);
      t.SetDatabaseName("DB");
      t.SetTableName(table.Name);
      t.DeleteTable();
    }
  }

  // Recurses down to the leaves. A leaf number leads through Leaves to a table, while the alias
  // comes from the leaf itself, so one table can stand in the tree several times under different
  // aliases.
  std::unique_ptr<TADBAO> Build(const optree::Shape& shape, const optree::Node& node,
                                const std::vector<optree::Table>& tables) {
    if (node.Leaf >= 0)
      return std::make_unique<TADBAOTable>(
          "DB", false, false, nullptr, "", shape.LeafAlias(node.Leaf),
          tables[static_cast<size_t>(shape.Leaves[static_cast<size_t>(node.Leaf)])].Name);
    TADBFields a, b;
    // A cross join gets two empty field lists; any other kind gets one column from each side.
    if (node.Kind != ADBCrossJoin) {
      // Undoes the division in Column: leaf 1 with column 1 gives 3, which is A1.V.
      a.Add(Column(2 * node.LeftLeaf + node.LeftColumn));
      b.Add(Column(2 * node.RightLeaf + node.RightColumn));
    }
    auto join =
        std::make_unique<TADBAOJoin>(Build(shape, *node.Left, tables),
                                     Build(shape, *node.Right, tables), node.Kind, false, a, b);
    if (node.HasMatch) join->SetMatchCondition(Parsed(node.Match.Text(), true));
    return join;
  }

  // A grouping on top of the tree, as a SELECT puts it there.
  std::unique_ptr<TADBAO> Group(const optree::Shape& shape, std::unique_ptr<TADBAO> input) {
    // Without grouping columns the operator is handed null, not an empty list.
    TADBFields by;
    for (int c : shape.GroupBy) by.Add(Column(c));
    auto group = std::make_unique<TADBAOGroupBy>(std::move(input), by.Count() > 0 ? &by : nullptr);
    std::vector<TADBSelectListItem> items;
    // Grouping columns come first and aggregates after them, so the result columns stand in that
    // order when they are compared with the reference.
    for (int c : shape.GroupBy) items.push_back(Column(c));
    for (const optree::Aggregate& a : shape.Aggregates) {
      TADBSelectListItem item;
      item.IsExpression = true;
      // The operator's link takes the expression over.
      item.Expression = Parsed(a.Text(), false).release();
      items.push_back(item);
    }
    group->BuildSelectList(items, shape.Distinct);
    if (!shape.Having.empty()) {
      std::unique_ptr<TADBExpression> having = Parsed(shape.HavingText(), true);
      // The flag is true for a HAVING and false for the WHERE in Run. Nothing may be left in the
      // expression afterwards, as no operator here would test the remainder.
      having->DistributeToOperators(group.get(), true);
      EXPECT_TRUE(having->IsEmpty()) << shape.HavingText();
    }
    return group;
  }

  // The operators' rows for the shape.
  std::vector<Row> Run(const optree::Shape& shape, const std::vector<optree::Table>& tables) {
    // The WHERE is handed out while the root is still the join tree, before a grouping wraps it,
    // so it filters the rows that go into the groups and not the groups.
    std::unique_ptr<TADBAO> root = Build(shape, *shape.Root, tables);
    if (!shape.Where.empty()) {
      std::unique_ptr<TADBExpression> where = Parsed(shape.WhereText(), true);
      where->DistributeToOperators(root.get(), false);
      EXPECT_TRUE(where->IsEmpty()) << shape.WhereText();
    }
    // Group builds its own select list. Otherwise the empty item list makes BuildSelectList take
    // "*", which is every column of every leaf, left to right.
    if (shape.Grouped)
      root = Group(shape, std::move(root));
    else
      root->BuildSelectList({}, shape.Distinct);
    std::vector<TADBSortSpecification> order;
    for (const auto& [column, descending] : shape.Order) {
      TADBSortSpecification s;
      // The shape counts columns from 0, but SetOrderBy counts from 1 and takes 0 to mean that the
      // column is given by name.
      s.ColumnNo = column + 1;
      s.Descending = descending;
      order.push_back(s);
    }
    if (!order.empty()) root->SetOrderBy(order, "");
    // A negative count stands for a query without TOP; a count of 0 is still passed on as a limit.
    if (shape.Count >= 0) root->SetRowLimits(shape.First, shape.Count);
    root->SetOpen(true);
    std::vector<Row> rows;
    // The result set is reached through the root operator, so the rows are copied out before the
    // root goes out of scope.
    TADBDataSet& data = *root->ResultSet;
    TADBVariant v;
    for (data.First(); !data.Eof(); data.Next()) {
      Row row;
      for (int32_t i = 0; i < data.Fields().Count(); ++i) {
        data.ReadFieldValue(v, i);
        row.push_back(v.IsNull() ? std::nullopt : std::optional<int>(v.GetAsInteger()));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }
};

std::string Describe(const optree::Shape& shape, const optree::Node& node) {
  if (node.Leaf >= 0)
    return "T" + std::to_string(shape.Leaves[static_cast<size_t>(node.Leaf)]) + " " +
           shape.LeafAlias(node.Leaf);
  std::ostringstream s;
  s << "(" << Describe(shape, *node.Left) << " kind" << int(node.Kind) << " "
    << Describe(shape, *node.Right);
  if (node.Kind != 0)
    s << " ON A" << node.LeftLeaf << (node.LeftColumn ? ".V" : ".K") << " = A" << node.RightLeaf
      << (node.RightColumn ? ".V" : ".K") << (node.HasMatch ? " AND " + node.Match.Text() : "");
  s << ")";
  return s.str();
}

}  // namespace

// The generator starts from a constant, so the tree number in a failure message can be found again
// in a later run. The loop gives up after five failures to keep the output readable.
TEST_F(OperatorTreeTest, RandomTreesGiveTheReferenceRows) {
  int trees = 300;
  if (const char* text = std::getenv("ADB_RANDOM_TREES")) trees = std::atoi(text);
  optree::Generator generator(20261213);
  std::vector<optree::Table> tables;
  int failures = 0;
  for (int i = 0; i < trees && failures < 5; ++i) {
    // Trees 0 to 99 share one set of tables, trees 100 to 199 the next, and so on, which saves
    // creating tables for each query.
    if (i % 100 == 0) {
      if (!tables.empty()) DropTables(tables);
      tables = generator.Tables(3);
      MakeTables(tables);
    }
    const optree::Shape shape = generator.Query(3, 4);
    const std::vector<Row> expected = optree::Reference(tables).Evaluate(shape);
    std::vector<std::string> want = Texts(expected), got;
    std::string error;
    bool ordered = true;
    try {
      std::vector<Row> actual = Run(shape, tables);
      got = Texts(actual);
      if (shape.Count < 0) {
        // Without TOP only the order the ORDER BY asks for is fixed, or the
        // grouping's.
        const auto order = shape.ShownOrder();
        // Only a row that belongs strictly before its predecessor counts as out of order; ties may
        // come either way.
        for (size_t r = 1; r < actual.size(); ++r)
          if (optree::OrderedBefore(actual[r], actual[r - 1], order)) ordered = false;
        if (ordered) {
          // Sorting both lists lets tied rows differ in order while duplicates still count. If the
          // order check failed, both stay as they came and are compared position by position, as
          // they are with TOP.
          std::sort(want.begin(), want.end());
          std::sort(got.begin(), got.end());
        }
      }
    } catch (const std::exception& e) {
      // An exception from the operators becomes part of this tree's failure, and the loop goes on
      // to the next tree.
      error = e.what();
    }
    if (got != want || !error.empty()) {
      ++failures;
      std::string order;
      for (const auto& [c, d] : shape.Order) order += std::to_string(c + 1) + (d ? " DESC," : ",");
      std::string grouping;
      if (shape.Grouped) {
        grouping = " GROUP BY";
        for (int c : shape.GroupBy) grouping += " " + optree::ColumnText(c);
        grouping += " SELECT";
        for (const optree::Aggregate& a : shape.Aggregates) grouping += " " + a.Text();
        if (!shape.Having.empty()) grouping += " HAVING " + shape.HavingText();
      }
      ADD_FAILURE() << "tree " << i << ": " << Describe(shape, *shape.Root) << " WHERE "
                    << shape.WhereText() << grouping << (shape.Distinct ? " DISTINCT" : "")
                    << " ORDER BY " << order << " TOP " << shape.Count << ", " << shape.First
                    << "\n expected: " << ::testing::PrintToString(want)
                    << "\n actual:   " << ::testing::PrintToString(got) << " " << error;
    }
  }
}

#include "rvDBGrid.h"

#include "rvGridSource.h"
#include "rvModelTestSupport.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two columns kept 40 pixels wide: a date and a check box.
class Zdroj : public TGridSource {
 public:
  std::vector<std::string> data;
  int32_t sirky[2] = {40, 40};
  int32_t GridRowCount() override { return static_cast<int32_t>(data.size()); }
  int32_t GridColumnCount() override { return 2; }
  const std::string& GridCellText(int32_t row, int32_t) override { return data[row]; }
  int32_t GridCellCheck(int32_t, int32_t column) override { return column == 1 ? 1 : -1; }
  std::string GridTitle(int32_t column) override { return column == 0 ? "Datum" : "A"; }
  std::string GridHint(int32_t) override { return ""; }
  int32_t GridWidth(int32_t column) override { return sirky[column]; }
  int32_t GridSortMark(int32_t) override { return 0; }
  std::string GridFilterText(int32_t) override { return ""; }
  bool GridAlignRight(int32_t) override { return false; }
  int32_t GridCurrentRow() override { return data.empty() ? -1 : 0; }
  void GridSetCurrentRow(int32_t) override {}
  void GridSetFilterText(int32_t, const std::string&) override {}
  void GridTitleClick(int32_t) override {}
  void GridColumnMoved(int32_t, int32_t) override {}
  void GridColumnResized(int32_t column, int32_t width) override { sirky[column] = width; }
};

// The texts of the first show are whole; what the user narrows later stays.
TEST(rvDBGrid, ColumnsFitTheirTextsOnTheFirstShow) {
  Zdroj zdroj;
  TDBGrid grid;
  grid.SetSource(&zdroj);
  // No rows yet: the kept widths, the titles whole.
  EXPECT_EQ(grid.columnWidth(1), 40);
  zdroj.data = {"1.1.2026", "16.12.2026 12:34:56"};
  grid.Reload();
  const int text = grid.fontMetrics().horizontalAdvance("16.12.2026 12:34:56");
  EXPECT_GT(grid.columnWidth(0), text);
  EXPECT_EQ(grid.columnWidth(1), 40);
  // The fitted width is the grid's, not kept; a user's is.
  EXPECT_EQ(zdroj.sirky[0], 40);
  grid.setColumnWidth(0, text - 20);
  grid.Reload();
  EXPECT_EQ(grid.columnWidth(0), text - 20);
}

// What the grid model reports hangs together for Qt's views, empty, filled
// and after its source changed shape.
TEST(rvDBGrid, ModelPassesQtsModelTester) {
  Zdroj zdroj;
  TDBGridModel model(&zdroj);
  TModelTester tester(&model);
  zdroj.data = {"1.1.2026", "2.1.2026", "3.1.2026"};
  model.Reset();
  zdroj.data.pop_back();
  model.Reset();
  zdroj.data.clear();
  model.Reset();
  EXPECT_TRUE(tester.Failures().isEmpty()) << tester.Failures().join("\n").toStdString();
}

}  // namespace

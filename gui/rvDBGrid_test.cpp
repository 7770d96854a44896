#include "rvDBGrid.h"

#include "rvGridSource.h"
#include "rvModelTestSupport.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QScrollBar>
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

// The texts are whole once the rows are there, and stay whole: a reload
// that gives the kept widths again (a refresh) does not narrow a fitted
// column, longer texts arriving later widen it, and what the user narrows
// stays as the user left it.
TEST(rvDBGrid, ColumnsFitTheirTextsWheneverRowsArrive) {
  Zdroj zdroj;
  TDBGrid grid;
  grid.SetSource(&zdroj);
  // No rows yet: the kept widths, the titles whole.
  EXPECT_EQ(grid.columnWidth(1), 40);
  zdroj.data = {"1.1.2026", "16.12.2026"};
  grid.Reload();
  const auto advance = [&grid](const char* text) {
    return grid.fontMetrics().horizontalAdvance(text);
  };
  EXPECT_GT(grid.columnWidth(0), advance("16.12.2026"));
  EXPECT_EQ(grid.columnWidth(1), 40);
  // The fitted width is the grid's, not kept, and a refresh keeps it.
  EXPECT_EQ(zdroj.sirky[0], 40);
  for (int refresh = 0; refresh < 2; ++refresh) {
    grid.Reload();
    EXPECT_GT(grid.columnWidth(0), advance("16.12.2026")) << refresh;
  }
  // Longer texts arrive: the column widens; shorter ones do not narrow it.
  zdroj.data = {"16.12.2026 12:34:56"};
  grid.Reload();
  const int fitted = grid.columnWidth(0);
  EXPECT_GT(fitted, advance("16.12.2026 12:34:56"));
  zdroj.data = {"1.1."};
  grid.Reload();
  EXPECT_EQ(grid.columnWidth(0), fitted);
  // The user's width is the source's and stays, whatever texts come.
  const int own = advance("16.12.2026 12:34:56") - 20;
  grid.setColumnWidth(0, own);
  EXPECT_EQ(zdroj.sirky[0], own);
  zdroj.data = {"16.12.2026 12:34:56 and more"};
  grid.Reload();
  EXPECT_EQ(grid.columnWidth(0), own);
}

// A text longer than the grid is as wide as the room the grid has, and the
// column follows the room as the grid is resized.
TEST(rvDBGrid, AFittedColumnStaysWithinTheGrid) {
  Zdroj zdroj;
  TDBGrid grid;
  grid.resize(300, 200);
  grid.show();
  grid.SetSource(&zdroj);
  zdroj.data = {std::string(200, 'x')};
  grid.Reload();
  EXPECT_EQ(grid.columnWidth(0), grid.viewport()->width());
  grid.resize(500, 200);
  EXPECT_EQ(grid.columnWidth(0), grid.viewport()->width());
  EXPECT_EQ(zdroj.sirky[0], 40);
}

// The grid scrolled sideways: each filter editor stays under its own title,
// so that what is typed there filters the column it stands under.
TEST(rvDBGrid, FilterEditorsFollowTheTitlesScrolledSideways) {
  Zdroj zdroj;
  zdroj.sirky[0] = 500;
  TDBGrid grid;
  grid.resize(300, 200);
  grid.show();
  grid.SetSource(&zdroj);
  TDBGridHeader* header = grid.Header();
  ASSERT_GT(grid.horizontalScrollBar()->maximum(), 0);
  grid.horizontalScrollBar()->setValue(grid.horizontalScrollBar()->maximum());
  ASSERT_LT(header->sectionViewportPosition(0), 0);
  for (int section = 0; section < 2; ++section)
    EXPECT_EQ(header->Editor(section)->geometry().x(), header->sectionViewportPosition(section) + 1)
        << section;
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

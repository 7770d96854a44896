#pragma once
// The data grid of the lists: a QTableView over TDBGridModel, which adapts a
// TGridSource (the form's model) without copying its rows: the view asks for
// the cells it paints and the source reads them where they are. Under the
// frozen title row lies the filter bar, one editor per column, whose texts
// go to the source at once. Titles carry the sort marks; a click on a title,
// a column dragged to another place or resized, the current row and the keys
// are forwarded to the source or to the form.
//
// Colours: odd rows 15329769, the filter bar 14024703 (the platform's BGR
// values), rows 17 pixels high.

#include "rvGridSource.h"
#include "rvWinUtil.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTableView>

#include <functional>
#include <map>
#include <set>
#include <vector>

class QLineEdit;

constexpr TColor clGridOdd = 15329769;
constexpr TColor clGridFilter = 14024703;
constexpr int kGridRowHeight = 17;

class TDBGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TDBGridModel(TGridSource* source, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  // The source's rows or columns changed: the view asks again.
  void Reset();

 private:
  TGridSource* source_;
};

// The title row with the filter bar under it.
class TDBGridHeader : public QHeaderView {
  Q_OBJECT
 public:
  explicit TDBGridHeader(QWidget* parent = nullptr);
  void SetFilterBar(bool shown);
  bool FilterBarShown() const { return filterBar_; }
  // One editor per section, texts from the source (no change notice sent).
  void SetEditors(const std::vector<QString>& texts);
  QLineEdit* Editor(int section) const;
  // Each editor under its title, as the titles now stand (also scrolled).
  void PlaceEditors();
  QSize sizeHint() const override;
  std::function<void(int section, const QString& text)> OnFilterChanged;

 protected:
  void updateGeometries() override;

 private:
  bool filterBar_ = true;
  std::vector<QLineEdit*> editors_;
};

class TDBGrid : public QTableView {
  Q_OBJECT
 public:
  explicit TDBGrid(QWidget* parent = nullptr);
  void SetSource(TGridSource* source);
  TGridSource* Source() const { return source_; }
  TDBGridModel* GridModel() const { return model_; }
  TDBGridHeader* Header() const { return header_; }
  // Shows the source again: rows, columns, widths, sort marks, filter texts
  // and the current row. Whenever rows are there, a column narrower than its
  // texts (of the first rows) is widened to show them whole, within the
  // room the grid has, unless the user sized it.
  void Reload();
  // Only the current row, after the source moved.
  void ShowCurrentRow();
  // Puts the cursor into the filter editor of a column.
  void EditFilter(int column);
  int CurrentColumn() const;

  // A key pressed in the grid; true when the form used it.
  std::function<bool(int key, Qt::KeyboardModifiers modifiers)> OnKey;
  std::function<void(int column)> OnColumnEnter;
  std::function<void()> OnDoubleClick;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // Sets each column's width: the source's, at least its title's, and for a
  // column the user has not sized at least its texts' within the room.
  void ApplyWidths();
  TGridSource* source_ = nullptr;
  TDBGridModel* model_ = nullptr;
  TDBGridHeader* header_ = nullptr;
  bool reloading_ = false;
  // By title: the width the column's texts asked for, the widest since the
  // source was set, and the columns the user sized since.
  std::map<QString, int> textWidths_;
  std::set<QString> userSized_;
};

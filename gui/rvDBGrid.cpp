/*
 * Shows a TGridSource in a table view: the model reads cells on demand, the header lays a filter
 * editor under each title, and the grid passes clicks, moves, widths, filter texts and the current
 * row back. Reload pulls the source's state in a fixed order: rows, section order, text widths,
 * sort mark, filter texts, current row. The reloading_ flag is shared by these steps and the
 * signal handlers, so that changes the grid makes itself are not reported to the source as the
 * user's.
 */
#include "rvDBGrid.h"

#include "rvQtText.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <limits>

// ---- model ------------------------------------------------------------------

TDBGridModel::TDBGridModel(TGridSource* source, QObject* parent)
    : QAbstractTableModel(parent), source_(source) {}

int TDBGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || source_ == nullptr ? 0 : source_->GridRowCount();
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || source_ == nullptr ? 0 : source_->GridColumnCount();
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
  if (source_ == nullptr || !index.isValid()) return QVariant();
  switch (role) {
    case Qt::DisplayRole: {
      // GridCellCheck is negative for a text cell, 0 for an unchecked box and another value for a
      // checked one, so a cell shows either its text or its box.
      if (source_->GridCellCheck(index.row(), index.column()) >= 0) return QVariant();
      return AnsiToQString(source_->GridCellText(index.row(), index.column()));
    }
    case Qt::CheckStateRole: {
      const int32_t check = source_->GridCellCheck(index.row(), index.column());
      if (check < 0) return QVariant();
      return check != 0 ? Qt::Checked : Qt::Unchecked;
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(
          Qt::AlignVCenter |
          (source_->GridAlignRight(index.column()) ? Qt::AlignRight : Qt::AlignLeft));
    case Qt::ForegroundRole: {
      TColor color = 0;
      if (source_->GridCellColor(index.row(), index.column(), color)) return ToQColor(color);
      return QVariant();
    }
    case Qt::BackgroundRole:
      // Rows count from 1 for the user: the first row is odd.
      if (index.row() % 2 == 0) return ToQColor(clGridOdd);
      return QVariant();
    default:
      return QVariant();
  }
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (source_ == nullptr || orientation != Qt::Horizontal) return QVariant();
  if (role == Qt::DisplayRole) return AnsiToQString(source_->GridTitle(section));
  if (role == Qt::ToolTipRole) return AnsiToQString(source_->GridHint(section));
  return QVariant();
}

// The reset makes the view drop its current index, which is why TDBGrid::Reload sets the current
// row again afterwards.
void TDBGridModel::Reset() {
  beginResetModel();
  endResetModel();
}

// ---- header with the filter bar ---------------------------------------------

TDBGridHeader::TDBGridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setSectionsMovable(true);
  setHighlightSections(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The editors are plain child widgets that no layout moves, so whatever shifts the titles has to
  // place them again.
  connect(this, &QHeaderView::sectionResized, this, [this] { PlaceEditors(); });
  connect(this, &QHeaderView::sectionMoved, this, [this] { PlaceEditors(); });
  connect(this, &QHeaderView::geometriesChanged, this, [this] { PlaceEditors(); });
}

void TDBGridHeader::SetFilterBar(bool shown) {
  filterBar_ = shown;
  for (QLineEdit* editor : editors_) editor->setVisible(shown);
  // sizeHint depends on the bar, so the grid has to ask for the header's height again.
  updateGeometry();
  PlaceEditors();
}

QLineEdit* TDBGridHeader::Editor(int section) const {
  return section >= 0 && section < static_cast<int>(editors_.size()) ? editors_[section] : nullptr;
}

void TDBGridHeader::SetEditors(const std::vector<QString>& texts) {
  // Editors are reused from one reload to the next, so the one being typed in keeps its focus;
  // only the surplus at the end is deleted.
  while (editors_.size() > texts.size()) {
    delete editors_.back();
    editors_.pop_back();
  }
  while (editors_.size() < texts.size()) {
    auto* editor = new QLineEdit(this);
    // The index the editor is about to take, captured by value below: with two editors present the
    // new one reports section 2.
    const int section = static_cast<int>(editors_.size());
    editor->setFrame(false);
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Base, ToQColor(clGridFilter));
    palette.setColor(QPalette::Text, Qt::black);
    editor->setPalette(palette);
    editor->setAutoFillBackground(true);
    // textEdited comes from the user's typing and not from setText, so texts set from the source
    // are not sent back to it.
    connect(editor, &QLineEdit::textEdited, this, [this, section](const QString& text) {
      if (OnFilterChanged) OnFilterChanged(section, text);
    });
    editor->setVisible(filterBar_);
    editors_.push_back(editor);
  }
  // An equal text is left alone, because setText would throw the cursor to the end while the user
  // types in the middle.
  for (size_t i = 0; i < texts.size(); ++i)
    if (editors_[i]->text() != texts[i]) editors_[i]->setText(texts[i]);
  PlaceEditors();
}

QSize TDBGridHeader::sizeHint() const {
  QSize size = QHeaderView::sizeHint();
  // The bar's height must be the same here, in updateGeometries and in PlaceEditors: with a font
  // 15 high the bar takes 21 and an editor 19.
  if (filterBar_) size.setHeight(size.height() + fontMetrics().height() + 6);
  return size;
}

void TDBGridHeader::updateGeometries() {
  if (filterBar_) {
    // The bottom margin keeps the titles above the bar, so that the editors do not cover them.
    setViewportMargins(0, 0, 0, fontMetrics().height() + 6);
  } else {
    setViewportMargins(0, 0, 0, 0);
  }
  QHeaderView::updateGeometries();
  PlaceEditors();
}

void TDBGridHeader::PlaceEditors() {
  const int barHeight = fontMetrics().height() + 6;
  const int top = height() - barHeight;
  for (size_t i = 0; i < editors_.size(); ++i) {
    const int section = static_cast<int>(i);
    // There can be more editors than sections until the next SetEditors, so those past the count
    // are hidden too.
    if (!filterBar_ || section >= count() || isSectionHidden(section)) {
      editors_[i]->hide();
      continue;
    }
    // The position includes the scrolling and is negative for a title that begins left of the
    // view.
    editors_[i]->setGeometry(sectionViewportPosition(section) + 1, top + 1,
                             sectionSize(section) - 2, barHeight - 2);
    editors_[i]->show();
  }
}

// ---- grid -------------------------------------------------------------------

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
  header_ = new TDBGridHeader(this);
  setHorizontalHeader(header_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setAlternatingRowColors(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kGridRowHeight);
  verticalHeader()->setMinimumSectionSize(kGridRowHeight);
  verticalHeader()->setFixedWidth(12);
  verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Highlight, QColor(0x31, 0x6A, 0xC5));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  // The inactive colours match the active ones, so the current row stays as visible while another
  // window is active.
  palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0x31, 0x6A, 0xC5));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
  setPalette(palette);

  connect(header_, &QHeaderView::sectionClicked, this, [this](int logical) {
    // The source numbers columns by the place they are shown in, hence the visual index.
    if (source_ != nullptr && !reloading_) source_->GridTitleClick(header_->visualIndex(logical));
  });
  connect(header_, &QHeaderView::sectionMoved, this, [this](int, int from, int to) {
    if (source_ == nullptr || reloading_) return;
    // The source reorders its columns; the view then shows them in that order
    // again, and the click that ends the drag only saves the settings.
    source_->GridColumnMoved(from, to);
    // The source has reordered by now, so the moved column is found at its new place.
    source_->GridTitleClick(to);
    // The moves Reload makes to put the sections back come through this handler again and are
    // stopped by reloading_.
    Reload();
  });
  connect(header_, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
    if (source_ == nullptr || reloading_) return;
    const int column = header_->visualIndex(logical);
    // From here on the column is no longer fitted to its texts. The mark goes by title, so it
    // follows the column when it is moved. A setColumnWidth called outside a reload counts as the
    // user's as well.
    userSized_.insert(AnsiToQString(source_->GridTitle(column)));
    source_->GridColumnResized(column, size);
  });
  header_->OnFilterChanged = [this](int section, const QString& text) {
    if (source_ == nullptr || reloading_) return;
    source_->GridSetFilterText(section, QStringToAnsi(text));
  };
}

void TDBGrid::SetSource(TGridSource* source) {
  source_ = source;
  // Widths and marks go by title and would otherwise be applied to columns of the new source that
  // share a title.
  textWidths_.clear();
  userSized_.clear();
  model_ = new TDBGridModel(source, this);
  setModel(model_);
  // setModel gives the view a new selection model, so this connection must come after it.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex& previous) {
            if (source_ == nullptr || reloading_) return;
            // Moving sideways within a row does not tell the source to set its row again.
            if (current.row() != previous.row()) source_->GridSetCurrentRow(current.row());
            if (current.column() != previous.column() && OnColumnEnter)
              OnColumnEnter(current.column());
          });
  Reload();
}

void TDBGrid::Reload() {
  if (source_ == nullptr) return;
  reloading_ = true;
  // Read before the reset clears the current index, so that the user can be put back into the same
  // column at the end.
  const int column = std::max(0, currentIndex().column());
  model_->Reset();
  // Columns arrive in the source's order: no moved sections stay behind.
  for (int i = 0; i < header_->count(); ++i)
    if (header_->visualIndex(i) != i) header_->moveSection(header_->visualIndex(i), i);
  std::vector<QString> filters;
  int sorted = -1;
  Qt::SortOrder order = Qt::DescendingOrder;
  // The widths kept were measured in another font, and the rows change
  // (another range, the readers' data arriving): each time rows are there
  // their texts are measured, and a column keeps the widest its texts asked
  // for, so that a refresh never narrows it back to the kept width. The
  // fitted widths stay the grid's; a width the user sets is the source's.
  const int rows = source_->GridRowCount();
  for (int i = 0; i < source_->GridColumnCount(); ++i) {
    const QString title = AnsiToQString(source_->GridTitle(i));
    // Row 0 decides for the whole column whether it holds boxes, which have no text to measure.
    if (rows > 0 && userSized_.count(title) == 0 && source_->GridCellCheck(0, i) < 0) {
      int content = 0;
      // Measuring at most 200 rows limits the work on a long list; a longer text further down does
      // not widen the column.
      for (int r = 0; r < std::min(rows, 200); ++r)
        content = std::max(
            content, fontMetrics().horizontalAdvance(AnsiToQString(source_->GridCellText(r, i))));
      int& widest = textWidths_[title];
      // A text 90 wide asks for 102; if an earlier reload asked for 130, then 130 stays.
      widest = std::max(widest, content + 12);
    }
    filters.push_back(AnsiToQString(source_->GridFilterText(i)));
    const int mark = source_->GridSortMark(i);
    // The header shows one sort indicator, so the first marked column gets it. Mark 1 is
    // ascending, any other nonzero mark descending.
    if (mark != 0 && sorted < 0) {
      sorted = i;
      order = mark == 1 ? Qt::AscendingOrder : Qt::DescendingOrder;
    }
  }
  ApplyWidths();
  header_->setSortIndicatorShown(sorted >= 0);
  if (sorted >= 0) header_->setSortIndicator(sorted, order);
  header_->SetEditors(filters);
  reloading_ = false;
  ShowCurrentRow();
  // ShowCurrentRow has just chosen column 0, as the reset left no current index. The earlier
  // column is restored under the flag, so OnColumnEnter is not called; with no current row or
  // fewer columns it is skipped.
  if (currentIndex().isValid() && column < model_->columnCount()) {
    reloading_ = true;
    setCurrentIndex(model_->index(currentIndex().row(), column));
    reloading_ = false;
  }
}

void TDBGrid::ApplyWidths() {
  if (source_ == nullptr) return;
  // The earlier value is put back at the end instead of false, because Reload calls this while its
  // own guard must stay on.
  const bool reloading = reloading_;
  reloading_ = true;
  // Before the grid is laid out its room is not yet known: its first resize
  // fits the texts into it.
  const int room = isVisible() ? viewport()->width() : std::numeric_limits<int>::max();
  for (int i = 0; i < std::min(source_->GridColumnCount(), model_->columnCount()); ++i) {
    const int kept = source_->GridWidth(i);
    // Without a positive width from the source the column keeps the width it has.
    if (kept <= 0) continue;
    const QString title = AnsiToQString(source_->GridTitle(i));
    // A title is never cut: the column is at least as wide as its title.
    int width = std::max(kept, header_->fontMetrics().horizontalAdvance(title) + 22);
    // Only the texts' share is limited by the room. With 40 kept and a title 30 wide the column
    // starts at 52; texts asking for 130 make it 130 in a room of 300, but 100 in a room of 100.
    const auto texts = textWidths_.find(title);
    if (texts != textWidths_.end() && userSized_.count(title) == 0)
      width = std::max(width, std::min(texts->second, room));
    if (columnWidth(i) != width) setColumnWidth(i, width);
  }
  reloading_ = reloading;
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // textWidths_ holds the widths before the limit, so a fitted column can grow again when the grid
  // gets wider.
  ApplyWidths();
}

void TDBGrid::scrollContentsBy(int dx, int dy) {
  QTableView::scrollContentsBy(dx, dy);
  // The titles scrolled sideways: each filter editor stays under its title.
  if (dx != 0) header_->PlaceEditors();
}

void TDBGrid::ShowCurrentRow() {
  if (source_ == nullptr) return;
  const int row = source_->GridCurrentRow();
  // The source already knows this row, so it must not be told of it again. The flag ends as false
  // whatever it was, which is why Reload calls this after its own guarded part.
  reloading_ = true;
  if (row >= 0 && row < model_->rowCount()) {
    const int column = std::max(0, currentIndex().column());
    const QModelIndex index = model_->index(row, std::min(column, model_->columnCount() - 1));
    setCurrentIndex(index);
    scrollTo(index);
  } else {
    // A row out of range, such as -1 for an empty list, leaves no current cell.
    setCurrentIndex(QModelIndex());
  }
  reloading_ = false;
}

void TDBGrid::EditFilter(int column) {
  if (!header_->FilterBarShown()) return;
  if (QLineEdit* editor = header_->Editor(column)) {
    editor->setFocus();
    // With the old filter selected, the first key typed replaces it.
    editor->selectAll();
  }
}

int TDBGrid::CurrentColumn() const {
  return currentIndex().isValid() ? currentIndex().column() : -1;
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  // The form gets the key first, and a key it uses does not also move the current row. The keypad
  // flag is removed, so that arrows and digits of the keypad match the ordinary ones.
  if (OnKey && OnKey(event->key(), event->modifiers() & ~Qt::KeypadModifier)) {
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  // Called last, so nothing here touches the grid after the form has reacted.
  if (OnDoubleClick) OnDoubleClick();
}

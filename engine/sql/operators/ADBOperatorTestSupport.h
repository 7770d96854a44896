#pragma once
// For the operator tests: a leaf operator over rows held in memory (Integer
// and text columns, NULLs), counting its reads, and a short way to read a
// result dataset as text.

#include "ADBComponentsTestSupport.h"
#include "ADBExcept.h"
#include "ADBMain.h"
#include "ADBRelationalAlgebra.h"
#include "AnsiText.h"

#include <optional>
#include <string>
#include <vector>

// Columns are Integer unless given a text size; a cell is its text, nullopt
// for NULL.
class TTestRowsAO : public TADBAO {
 public:
  struct Column {
    std::string Name;
    int32_t TextSize = 0;
  };
  using Row = std::vector<std::optional<std::string>>;

  TTestRowsAO(const std::string& name, const std::vector<Column>& columns, std::vector<Row> rows,
              const std::string& alias = {})
      : TADBAO(nullptr, nullptr, {}, alias, name), columns_(columns), rows_(std::move(rows)) {
    IsTableOperator = true;
    for (const Column& c : columns) {
      TADBFieldLink link;
      link.FieldName = link.BaseName = c.Name;
      link.TableName = TableName;
      link.TableAlias = TableAlias;
      link.DataType = c.TextSize > 0 ? aftVarchar : aftInteger;
      link.Size = c.TextSize;
      link.SourceAO = this;
      link.SourceFieldNo = LinkCount();
      link.IsHidden = true;
      Links.push_back(link);
    }
  }
  void First() override {
    row_ = 0;
    ++Reads;
  }
  void Next() override {
    ++row_;
    ++Reads;
  }
  bool Eof() override { return row_ >= rows_.size(); }
  int32_t RecordCount() override { return static_cast<int32_t>(rows_.size()); }
  void GetFieldValue(TADBVariant& value, int32_t linkNo, bool allowHidden, bool copy) override {
    const TADBFieldLink& link = Links.at(static_cast<size_t>(linkNo));
    if (link.SourceAO != this || link.IsExpression) {
      TADBAO::GetFieldValue(value, linkNo, allowHidden, copy);
      return;
    }
    const Column& c = columns_.at(static_cast<size_t>(link.SourceFieldNo));
    const auto& cell = rows_.at(row_).at(static_cast<size_t>(link.SourceFieldNo));
    value.Clear(c.TextSize > 0 ? bftString : bftInteger);
    if (!cell) return;
    if (c.TextSize > 0)
      value.SetAsString(*cell);
    else
      value.SetAsInteger(std::stoi(*cell));
  }
  bool HasDatasetField(const std::string& name) const override {
    for (const Column& c : columns_)
      if (AnsiSameText(c.Name, name)) return true;
    return false;
  }
  int Reads = 0;

 private:
  std::vector<Column> columns_;
  std::vector<Row> rows_;
  size_t row_ = 0;
};

// Rows 1..n of one Integer column A.
inline std::vector<TTestRowsAO::Row> Numbers(const std::vector<int>& values) {
  std::vector<TTestRowsAO::Row> rows;
  for (int v : values) rows.push_back({std::to_string(v)});
  return rows;
}

// The rows of a dataset from its first, fields separated by ",", NULL as "-".
inline std::vector<std::string> RowsOf(TADBDataSet& data) {
  std::vector<std::string> rows;
  data.First();
  TADBVariant v;
  while (!data.Eof()) {
    std::string row;
    for (int32_t i = 0; i < data.Fields().Count(); ++i) {
      data.ReadFieldValue(v, i);
      if (i > 0) row += ",";
      row += v.IsNull() ? "-" : v.GetAsString();
    }
    rows.push_back(row);
    data.Next();
  }
  return rows;
}

inline int32_t RaisedNativeError(const std::function<void()>& f) {
  try {
    f();
  } catch (const EADBException& e) {
    return e.NativeError();
  }
  return 0;
}

#include "ADBAOUnion.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBMain.h"
#include "ADBScopeGuard.h"
#include "ADBTable.h"
#include "AnsiText.h"
#include "SysConvert.h"

#include <algorithm>

namespace {

enum : uint8_t { skUnion = 0, skIntersect = 1, skExcept = 2 };

// The result's fields as a side shows them: names and engine definitions.
struct SideFields {
  explicit SideFields(TADBAO& side) : data(*side.ResultSet) {
    for (int32_t i = 0; i < data.Fields().Count(); ++i)
      names.push_back(data.Fields()[i]->FieldName());
  }
  int32_t Count() const { return static_cast<int32_t>(names.size()); }
  int32_t Find(const std::string& name) const {
    for (int32_t i = 0; i < Count(); ++i)
      if (AnsiSameText(names[static_cast<size_t>(i)], name)) return i;
    return -1;
  }
  const TADBFieldDef& Def(int32_t i) const {
    return *data.Cursor()->VisibleFieldDefs->GetFieldDef(i);
  }
  TADBDataSet& data;
  std::vector<std::string> names;
};

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string name = Trim(text.substr(start, end - start));
    if (!name.empty()) names.push_back(name);
    start = end + 1;
  }
  return names;
}

bool SameValue(const TADBVariant& a, const TADBVariant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  return a.Compare(b) == crEqual;
}

// Whether a value of one side can stand in the other side's field at all: a
// LARGEINT beyond the INTEGER range equals no INTEGER, so it is no match
// rather than an error.
bool FitsType(const TADBVariant& value, TADBBaseFieldType type) {
  if (value.IsNull() || value.DataType == type) return true;
  TADBVariant converted;
  converted.Assign(value, true);
  try {
    converted.ConvertTo(type);
  } catch (const EADBException& e) {
    if (e.NativeError() == 30051) return false;
    throw;
  }
  return true;
}

}  // namespace

TADBAOUnion::TADBAOUnion(std::unique_ptr<TADBAO> left, std::unique_ptr<TADBAO> right,
                         uint8_t setKind, bool byName, bool distinct, const TADBFields* fields)
    : TADBAO(std::move(left), std::move(right)), SetKind(setKind) {
  ReadingLeft = true;
  // The ORDER BY after the last query orders the whole union.
  const std::string orderFields = Right->OrderFieldsText;
  const std::string orderDesc = Right->OrderDescText;
  const std::string orderCase = Right->OrderCaseText;
  const bool ordered = !Right->OrderFields.empty();
  // Taken before the right side is opened, while its links still name the
  // fields as the ordering does.
  std::vector<std::pair<std::string, int32_t>> orderPositions;
  for (const std::string& name : SplitNames(orderFields))
    orderPositions.emplace_back(name, Right->OrderedOutputPosition(name));
  if (ordered) Right->SetOrdering({}, {}, false, {}, {});
  if (SetKind == skExcept) {
    LookupSide = Right.get();
    ScanSide = Left.get();
  } else if (SetKind == skIntersect) {
    LookupSide = Left->IsTableOperator ? Right.get() : Left.get();
    ScanSide = Left->IsTableOperator ? Left.get() : Right.get();
  }
  if (LookupSide != nullptr) LookupSide->SortWholeRow = true;
  Left->LockTables();
  Left->SetOpen(false);
  Right->LockTables();
  Right->SetOpen(false);
  PairColumns(byName, distinct, fields);
  if (distinct) RequestDistinct();
  OutputFields.clear();
  for (int32_t i = 0; i < LinkCount(); ++i) OutputFields.push_back(i);
  VisibleFieldCount = LinkCount();
  if (!ordered) return;
  // The right side's names, or its column numbers' names, stand for the
  // paired left names.
  SideFields rightFields(*Right);
  auto mapNames = [&](const std::string& text) {
    std::string mapped;
    for (const std::string& name : SplitNames(text)) {
      std::string to = name;
      int32_t no = -1;
      for (const auto& [ordered, position] : orderPositions)
        if (AnsiSameText(ordered, name)) no = position;
      if (no < 0) no = rightFields.Find(name);
      for (size_t i = 0; i < RightColumns.size() && no >= 0; ++i)
        if (RightColumns[i] == no) {
          to = Links[i].FieldName;
          break;
        }
      if (!mapped.empty()) mapped += ';';
      mapped += to;
    }
    return mapped;
  };
  SetOrdering(mapNames(orderFields), mapNames(orderDesc), true, {}, mapNames(orderCase));
}

void TADBAOUnion::PairColumns(bool byName, bool distinct, const TADBFields* fields) {
  SideFields l(*Left), r(*Right);
  std::vector<std::pair<int32_t, int32_t>> pairs;
  if (fields == nullptr) {
    for (int32_t i = 0; i < l.Count(); ++i) {
      const int32_t j = byName ? r.Find(l.names[static_cast<size_t>(i)]) : (i < r.Count() ? i : -1);
      if (j >= 0) pairs.emplace_back(i, j);
    }
  } else {
    if (fields->Count() == 0)
      RaiseADBFmt(10337, TADBMsg::SEmptyFieldListItemCount, fields->Count());
    for (const TADBSelectListItem& item : fields->Items) {
      const int32_t i = l.Find(item.FieldName), j = r.Find(item.FieldName);
      if (i >= 0 && j >= 0) pairs.emplace_back(i, j);
    }
  }
  for (const auto& [i, j] : pairs) {
    const TADBFieldDef& a = l.Def(i);
    const TADBFieldDef& b = r.Def(j);
    if (GetResultAdvancedFieldType(a.AdvancedFieldType, b.AdvancedFieldType) == 0) continue;
    // INTERSECT and EXCEPT search the other side by these columns, which a
    // BLOB or byte column cannot serve; UNION ALL leaves them out as well.
    if ((SetKind != skUnion || !distinct) && (IsBLOBAdvancedFieldType(a.AdvancedFieldType) ||
                                              IsBytesAdvancedFieldType(a.AdvancedFieldType)))
      continue;
    TADBFieldLink link;
    link.FieldName = link.DisplayName = link.BaseName = l.names[static_cast<size_t>(i)];
    if (Left->VisibleFieldCount > i) {
      const TADBFieldLink& source =
          Left->Links[static_cast<size_t>(Left->OutputFields[static_cast<size_t>(i)])];
      link.TableName = source.TableName;
      link.TableAlias = source.TableAlias;
    }
    // Sides of different base types (INTEGER and LARGEINT) meet in the wider.
    link.DataType =
        AdvancedToBaseFieldType(a.AdvancedFieldType) == AdvancedToBaseFieldType(b.AdvancedFieldType)
            ? a.AdvancedFieldType
            : GetResultAdvancedFieldType(a.AdvancedFieldType, b.AdvancedFieldType);
    link.Size = std::max(a.Size, b.Size);
    link.BlobCompressionAlgorithm = a.BlobCompressionAlgorithm;
    link.BlobCompressionMode = a.BlobCompressionMode;
    link.BlobBlockSize = std::max(a.BlobBlockSize, b.BlobBlockSize);
    link.Dataset = Left->ResultSet.get();
    link.SourceFieldNo = i;
    Links.push_back(std::move(link));
    LeftColumns.push_back(i);
    RightColumns.push_back(j);
  }
  if (LeftColumns.size() != RightColumns.size())
    RaiseADBFmt(10338, TADBMsg::SErrorDifferentListsLengthL1L2,
                static_cast<int32_t>(LeftColumns.size()),
                static_cast<int32_t>(RightColumns.size()));
  if (LeftColumns.empty())
    RaiseADBFmt(10339, TADBMsg::SEmptyFieldListItemCount, static_cast<int32_t>(LeftColumns.size()));
}

void TADBAOUnion::ReadFrom(bool left) {
  ReadingLeft = left;
  TADBDataSet* data = (left ? Left : Right)->ResultSet.get();
  const std::vector<int32_t>& columns = left ? LeftColumns : RightColumns;
  for (size_t i = 0; i < Links.size() && i < columns.size(); ++i) {
    Links[i].Dataset = data;
    Links[i].SourceFieldNo = columns[i];
  }
}

bool TADBAOUnion::ScanRowFound() {
  if (LookupSide->ResultRecordCount() <= 0) return false;
  auto* table = dynamic_cast<TADBTable*>(LookupSide->ResultSet.get());
  if (table == nullptr)
    RaiseADBFmt(11701, TADBMsg::SDatasetIsNotTADBTableClassName,
                LookupSide->ResultSet ? LookupSide->ResultSet->ClassName() : std::string("nil"));
  TADBDataSet& scan = *ScanSide->ResultSet;
  const bool scanIsLeft = ScanSide == Left.get();
  const std::vector<int32_t>& scanColumns = scanIsLeft ? LeftColumns : RightColumns;
  const std::vector<int32_t>& lookupColumns = scanIsLeft ? RightColumns : LeftColumns;
  const TADBFieldDefs& lookupDefs = *table->Cursor()->VisibleFieldDefs;
  for (size_t i = 0; i < scanColumns.size(); ++i) {
    scan.ReadFieldValue(scanValue_, scanColumns[i]);
    if (!FitsType(scanValue_, AdvancedToBaseFieldType(
                                  lookupDefs.GetFieldDef(lookupColumns[i])->AdvancedFieldType)))
      return false;
  }
  table->EditSearchKey();
  {
    TOnExit cancel([&] { table->Cancel(); });
    for (size_t i = 0; i < scanColumns.size(); ++i) {
      scan.ReadFieldValue(scanValue_, scanColumns[i]);
      if (!scanValue_.IsNull()) table->WriteFieldValue(scanValue_, lookupColumns[i]);
    }
    // A table read live may be ordered by an index over more fields than
    // the row has (S, TS for a row of S): the search takes the leading ones.
    table->SetKeyFieldCount(static_cast<int32_t>(lookupColumns.size()));
    table->Post();
    cancel.Dismiss();
  }
  if (!table->SeekSearchKey()) return false;
  // The key holds each value as the lookup side's field stores it: a longer
  // text cut to that size finds a row that is not equal.
  for (size_t i = 0; i < scanColumns.size(); ++i) {
    scan.ReadFieldValue(scanValue_, scanColumns[i]);
    table->ReadFieldValue(lookupValue_, lookupColumns[i]);
    if (!SameValue(scanValue_, lookupValue_)) return false;
  }
  return true;
}

void TADBAOUnion::SkipToQualifying() {
  const bool wanted = SetKind == skIntersect;
  while (!ScanSide->EofResult()) {
    if (ScanRowFound() == wanted) return;
    ScanSide->NextResult();
  }
}

void TADBAOUnion::First() {
  if (SetKind == skUnion) {
    ReadFrom(true);
    Left->FirstResult();
    Right->FirstResult();
    if (Left->EofResult()) ReadFrom(false);
    return;
  }
  // A prepared query's new run gives the left side a new result: the output
  // must read that one, not the result of the run before.
  ReadFrom(true);
  Left->FirstResult();
  Right->FirstResult();
  if (!Eof()) SkipToQualifying();
}

void TADBAOUnion::Next() {
  if (SetKind == skUnion) {
    if (!ReadingLeft) {
      Right->NextResult();
      return;
    }
    Left->NextResult();
    if (Left->EofResult() && !Right->EofResult()) ReadFrom(false);
    return;
  }
  if (Eof()) return;
  ScanSide->NextResult();
  SkipToQualifying();
}

bool TADBAOUnion::Eof() {
  if (SetKind == skUnion) return Left->EofResult() && Right->EofResult();
  return ScanSide->EofResult();
}

#pragma once
// The SQL engine's side of the storage engine's expression interface: field
// references read a cursor's record buffers, and a registered factory hands
// the storage engine filters, Locate conditions and foreign-key conditions.
//
// Index use: a table search hands each condition its index definitions; the
// comparisons an index can serve leave the tree as key conditions for the
// length of the search and come back through AddComparison.

#include "ADBBase.h"
#include "ADBExpressions.h"

#include <memory>
#include <string>
#include <vector>

// The fields of a storage cursor as field references see them.
class TADBCursorFieldSource : public TADBExprFieldSource {
 public:
  explicit TADBCursorFieldSource(TADBCursor& cursor) : cursor_(cursor) {}
  TADBCursor& Cursor() const { return cursor_; }

  // Table fields first, then a visible field's source field.
  int32_t FindField(const std::string& name) const override;
  TADBAdvancedFieldType GetFieldType(int32_t fieldNo) const override;
  int32_t GetFieldSize(int32_t fieldNo) const override;
  // Reads through the cursor, its record buffer set to the given one for the call.
  void ReadField(const void* recordBuffer, int32_t fieldNo, TADBVariant& value) override;
  TADBCursor* GetCursor() const override { return &cursor_; }

 private:
  TADBCursor& cursor_;
};

// Whether the value of expression comes from constants and the fields of
// source alone, through comparisons, logic, arithmetic, casts, text and date
// functions: nothing that reads another row or table. The fields it reads
// are added to tableFieldNos.
bool ReadsOnlyFieldsOf(const TADBExpression& expression, const TADBExprFieldSource* source,
                       std::vector<int32_t>& tableFieldNos);

class TADBSQLExpression : public TADBExpressionBase {
 public:
  TADBExpression Expression;

  // Binds to the cursor; later parses and built conditions read its fields.
  TADBExprFieldSource* Attach(TADBCursor& cursor);

  void Bind(TADBCursor* cursor) override;
  bool Evaluate(const uint8_t* recordBuffer) override;
  bool IsEmpty() const override;
  bool HasImpossibleEquality() const override { return Expression.IsAlwaysFalse(); }
  void ExtractScanConditions(const TADBIndexDefs& indexDefs, TADBCursor& cursor,
                             TADBScanSearchConditionArray& conditions,
                             TADBExtractedComparisons& extracted) override;
  void AddComparison(void* comparison) override;
  // Only for a tree of comparisons, logic, arithmetic, casts, text and date
  // functions and constants over field references of the bound cursor.
  bool CollectReadFields(std::vector<int32_t>& tableFieldNos) const override;

 private:
  std::unique_ptr<TADBCursorFieldSource> source_;
};

class TADBSQLExpressionFactory : public TADBExpressionFactory {
 public:
  std::unique_ptr<TADBExpressionBase> ParseFilter(TADBCursor& cursor, const std::string& text,
                                                  bool caseInsensitive,
                                                  bool partialCompare) override;
  std::unique_ptr<TADBExpressionBase> CreateLocateCondition(
      TADBCursor& cursor, const std::vector<std::string>& keyFields,
      const std::vector<const TADBVariant*>& values, bool partialKey,
      bool caseInsensitive) override;
  std::unique_ptr<TADBExpressionBase> CreateKeyCondition(TADBCursor& cursor,
                                                         const TADBKeyConditionSource& source,
                                                         bool skipNullValues) override;
};

// Registers the SQL engine's factory with the storage engine (once per process).
void RegisterSQLExpressionFactory();

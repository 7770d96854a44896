/*
 * Tests the expression factory as the storage engine uses it: through the registered base
 * interface, on cursors whose record buffers are filled by hand or by inserts. Each filter, Locate
 * or key condition is evaluated on every record, and the answers are joined to a string of T and
 * F. The second test takes all comparisons out of a filter and puts them back, checking what the
 * expression answers in between.
 */
#include "ADBCursorExpressions.h"

#include "ADBSQLTableTestSupport.h"
#include "ADBSQLTestSupport.h"
#include "ADBScanConditions.h"
#include "ADBTableTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// A storage cursor over NAME Varchar(10), CITY Varchar(10), A Integer, with
// record buffers the test fills.
class TRecordCursor : public TTestCursorBase {
 public:
  // The order is fixed: the field definitions have to be complete before InitFieldDefs, and a
  // record buffer can only be allocated once the record layout is known. Only the text fields get
  // a size.
  TRecordCursor() {
    const std::pair<const char*, TADBAdvancedFieldType> fields[] = {
        {"NAME", aftVarchar}, {"CITY", aftVarchar}, {"A", aftInteger}};
    for (const auto& [name, type] : fields) {
      TADBFieldDef* def = TableFieldDefs->AddFieldDef();
      def->Name = name;
      def->SetDataType(type, type == aftVarchar ? 10 : 0);
    }
    InitFieldDefs();
    RecordBuffer = AllocRecordBuffer();
    ClearRecordBuffer(RecordBuffer);
  }
  // The cursor owns each buffer Record returned, so those pointers are good only while it lives.
  ~TRecordCursor() override {
    for (uint8_t*& b : records_) FreeRecordBuffer(b);
    FreeRecordBuffer(RecordBuffer);
  }
  // Makes a separate buffer for each record instead of moving the cursor, and leaves RecordBuffer
  // as it is.
  uint8_t* Record(const Variant& name, const Variant& city, const Variant& a) {
    uint8_t* buffer = AllocRecordBuffer();
    ClearRecordBuffer(buffer);
    const Variant* values[] = {&name, &city, &a};
    for (int32_t i = 0; i < 3; ++i) {
      // A null is left out because the cleared buffer already reads as null for that field.
      if (values[i]->IsNull()) continue;
      TADBVariant v;
      v.SetAsVariant(*values[i]);
      SetFieldValue(v, i, buffer, true);
    }
    records_.push_back(buffer);
    return buffer;
  }
  // "T"/"F" for the expression on every record made so far.
  std::string Run(TADBExpressionBase& e) {
    // The order of the letters is the order of the Record calls. Each evaluation is given its
    // buffer directly, so this also exercises the buffer swap in ReadField.
    std::string out;
    for (uint8_t* b : records_) out += e.Evaluate(b) ? 'T' : 'F';
    return out;
  }

 private:
  std::vector<uint8_t*> records_;
};

TEST(ADBCursorExpressions, TheStorageEngineFiltersLocatesAndChecksKeysThroughTheFactory) {
  // The factory must be registered before RequireExpressionFactory asks for it.
  RegisterSQLExpressionFactory();
  TADBExpressionFactory& factory = RequireExpressionFactory();
  TRecordCursor cursor;
  cursor.Record(Variant("Johnson"), Variant("Brno"), Variant(5));
  cursor.Record(Variant("jack"), Variant::Null(), Variant(2));
  cursor.Record(Variant::Null(), Variant("Brno"), Variant::Null());

  struct FilterCase {
    const char* text;
    bool caseInsensitive, partial;
    const char* rows;
  };
  // With partial comparison, 'Jo*' takes "Johnson", and A = 2 adds "jack", giving TTF. CITY <>
  // 'Brno' is true for the record with a null CITY, so a null counts as different from a value
  // here.
  const FilterCase filters[] = {
      {"A > 3", false, false, "TFF"},          {"NAME LIKE 'j%'", false, false, "FTF"},
      {"NAME LIKE 'j%'", true, false, "TTF"},  {"NAME = 'Jo*' OR A = 2", false, true, "TTF"},
      {"CITY <> 'Brno'", false, false, "FTF"}, {"CITY IS NULL OR A IS NULL", false, false, "FTT"}};
  for (const FilterCase& c : filters) {
    auto e = factory.ParseFilter(cursor, c.text, c.caseInsensitive, c.partial);
    EXPECT_EQ(cursor.Run(*e), c.rows) << c.text;
    EXPECT_FALSE(e->IsEmpty());
  }
  // ZIP is in neither field list of the cursor, so the parse itself fails and no expression is
  // returned.
  EXPECT_EQ(NativeErrorOf([&] { factory.ParseFilter(cursor, "ZIP = 1", false, false); }), 30115);

  // Locate: names ignore case, nulls find nulls.
  TADBVariant brno, null;
  // The variant called null is deliberately never set. With 'Brno' it asks for a record whose CITY
  // is Brno and whose A is null, which only the third one is.
  brno.SetAsString("Brno");
  auto locate = factory.CreateLocateCondition(cursor, {"city", "a"}, {&brno, &null}, false, false);
  EXPECT_EQ(cursor.Run(*locate), "FFT");
  // One name without a value is refused when the condition is built, not when it is first
  // evaluated.
  EXPECT_EQ(
      NativeErrorOf([&] { factory.CreateLocateCondition(cursor, {"CITY"}, {}, false, false); }),
      30112);

  // A text constant longer than the field can never be equal.
  EXPECT_TRUE(
      factory.ParseFilter(cursor, "NAME = 'ABCDEFGHIJK'", false, false)->HasImpossibleEquality());
  EXPECT_FALSE(factory.ParseFilter(cursor, "NAME = 'ABC'", false, false)->HasImpossibleEquality());

  // Key conditions read the values from the other cursor's current buffer.
  TRecordCursor parent;
  TADBVariant v;
  v.SetAsInteger(5);
  // Only A is filled in the parent's own buffer, so its CITY stays null and tells the two null
  // rules apart.
  parent.SetFieldValue(v, 2, parent.RecordBuffer, true);
  // The first list names the fields of the cursor being searched, the second the fields read from
  // the parent.
  TADBKeyConditionSource key{{"A", "CITY"}, {"A", "CITY"}, &parent};
  // The null CITY is skipped, so A = 5 alone decides and the first record matches.
  auto skip = factory.CreateKeyCondition(cursor, key, true);
  EXPECT_EQ(cursor.Run(*skip), "TFF");
  // Now CITY = NULL stays in the condition. It fails for every record, even for the second, whose
  // CITY is null.
  auto keep = factory.CreateKeyCondition(cursor, key, false);
  EXPECT_EQ(cursor.Run(*keep), "FFF");
}

TEST(ADBCursorExpressions, ComparisonsGivenBackAndAnEmptiedAndHoldEverywhere) {
  TSQLTableCursor cursor({{"NAME", aftVarchar, 10}, {"A", aftInteger}}, {{"ON_A", {{"A"}}}});
  cursor.Insert({Variant("a"), Variant(1)});
  TADBSQLExpressionFactory factory;
  // No row can meet both comparisons, so any T in the results below must come from their absence.
  auto e = factory.ParseFilter(cursor, "A = 1 AND A = 2", false, false);
  EXPECT_EQ(cursor.Run(*e), "F");
  // Take both comparisons out as the index search does, then give them back.
  TADBScanSearchConditionArray scans;
  TADBExtractedComparisons list;
  e->ExtractScanConditions(*cursor.IndexDefs, cursor, scans, list);
  EXPECT_EQ(scans.Count(), 2);
  EXPECT_TRUE(e->IsEmpty());
  // With both comparisons out, the emptied AND accepts the row. Until they are given back, only
  // the index scan enforces them.
  EXPECT_EQ(cursor.Run(*e), "T");
  // After the restore the contradiction is back in the tree, and the same row is refused again.
  TADBScanSearchConditionArray::RestoreExtracted(list);
  EXPECT_FALSE(e->IsEmpty());
  EXPECT_EQ(cursor.Run(*e), "F");
  EXPECT_EQ(NativeErrorOf([&] { e->Bind(nullptr); }), 30202);
}

}  // namespace

#pragma once
// The leaves and joins of an operator tree.
//
// TADBAOTable reads one stored table (a TADBTable) or one sub-query in FROM.
// It reads the table live when it can: the result is the table itself,
// projected onto the selected fields, with the WHERE condition on its cursor
// (where the storage engine evaluates it during the scan and uses indexes for
// it) and its order from an index; a live single-table result opened for a
// cursor with RequestLive is editable. Expressions, DISTINCT, TOP, INTO, or
// an order no index serves make it copy the rows into a temporary table
// instead (a read-only copy). Whatever part of its WHERE the table's own
// fields decide goes to the cursor either way.
//
// A sub-query in FROM is read one of two ways. Where the statement gave it
// as an operator tree of its own (TADBSubQueryTree) and the operator above
// reads it once, in its own order (a copy of this operator, a grouping), its
// rows come straight from that tree's root, one at a time, and are never
// materialised as a whole: peak memory then does not grow with the rows the
// sub-query gives. A root that needs a result of its own (DISTINCT, TOP, an
// ordering) is materialised first and read the same way. Otherwise the
// sub-query is answered by a query component of its own (TADBQuery) and
// read like a table.
//
// TADBAOJoin combines two operators. A cross join iterates both. Inner and
// outer joins drive over the rows of one side and, for each driving row,
// find the matching rows of the other (lookup) side through an equality
// condition on the key fields put on the lookup cursor, which an index of the
// lookup side answers where one fits. A NULL key matches nothing. A left join
// drives with its left side, a right join with its right; inner and full
// joins drive with the side that is not indexed, or else with the one whose
// rows times the cost of a lookup into the other is the smaller (a lookup
// through a unique index costs less, one into a side with a condition of its
// own more). An outer
// join emits a driving row without match once, the lookup side NULL; a full
// join then emits the lookup rows that never matched, the driving side NULL.
// Where an index of the lookup side is led by key fields (compared as the
// condition compares them), a driving row's matches come from one seek of its
// key values in that index; the lookup condition stays on the cursor and is
// what decides a row whose values do not fit the lookup fields. Where that
// seek is the whole key of a unique index, the rows it read (or found
// missing) are kept for the rest of the run, and a key met again is
// answered from them (see TKeyRows).
//
// Conditions the planning put at a join (both sides) filter its emitted rows
// while it is materialised. The part of an ON clause that is not a key
// equality is the join's match condition instead: it decides which pairs
// match, so an outer join still keeps a row whose pairs all fail it. A join's lookup condition
// lives in the lookup cursor's filter slot only while it iterates a driving row's matches; the join
// owns it and takes it back before the cursor could free it.

#include "ADBRelationalAlgebra.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TADBCursor;
class TADBSQLExpression;
class TParams;

// Join kinds as the SELECT statement gives them.
constexpr uint8_t ADBCrossJoin = 0;
constexpr uint8_t ADBInnerJoin = 1;
constexpr uint8_t ADBLeftOuterJoin = 2;
constexpr uint8_t ADBRightOuterJoin = 3;
constexpr uint8_t ADBFullOuterJoin = 4;

// A sub-query's operator tree, made by the statements (a folder above) with
// whatever it was made from; the table operator that reads it owns it.
class TADBSubQueryTree {
 public:
  virtual ~TADBSubQueryTree() = default;
  virtual TADBAO& Root() = 0;
};

class TADBAOTable : public TADBAO {
 public:
  // Opens the table (or the sub-query, which needs an alias: 11655); 11505
  // for an in-memory table that does not exist, 10303 for any failure to
  // open. One hidden link per field of the dataset.
  TADBAOTable(const std::string& databaseName, bool requestLive, bool inMemory,
              const TParams* params, const std::string& subQuerySQL, const std::string& tableAlias,
              const std::string& tableName, const std::string& sessionName = {});
  // A sub-query read from its operator tree (11655 without an alias). One
  // hidden link per field of the tree's result, in order.
  TADBAOTable(std::unique_ptr<TADBSubQueryTree> tree, const std::string& subQuerySQL,
              const std::string& tableAlias, const std::string& tableName,
              const std::string& databaseName, bool inMemory, bool requestLive,
              const std::string& sessionName);
  ~TADBAOTable() override;

  // For tests: the sub-queries whose rows came from their tree's root
  // without its being materialised, so far.
  static inline std::atomic<int64_t> SubQueriesStreamed{0};
  // Whether the rows still come from a sub-query's operator tree (not from
  // a dataset, nor from this operator's copy).
  bool ReadsSubQueryTree() const { return subTree_ != nullptr; }

  // The dataset being read; the same object as ResultSet until a copy is made.
  TADBDataSet* InputSet = nullptr;
  bool TablesLocked = false;
  bool IsLiveResult = false;

  void First() override;
  void Next() override;
  bool Eof() override;
  // Read from a sub-query's tree by the operator above: the rows Where takes.
  void FirstResult() override;
  void NextResult() override;
  bool EofResult() override;
  // Read from a sub-query's tree: 0, as its rows are not known before they
  // are read.
  int32_t RecordCount() override;
  void GetFieldValue(TADBVariant& value, int32_t linkNo, bool allowHidden, bool copyData) override;
  void PrepareStream() override;
  const TADBAO* LinkReadsFrom(int32_t& linkNo) const override;
  void InitResultFields() override;
  // Live or copied (see the unit comment); 11667 for an ORDER BY INDEX the
  // input lacks, 11498 / 11500 for a live projection of a hidden field or
  // one without a display name.
  void Materialize() override;
  void LockTables() override;
  bool LinksFixedDuringScan() const override { return true; }
  void UnlockTables() override;
  void CollectParameters(std::vector<TADBExprNodeConst*>& list) override;
  void SaveFieldLinks() override;
  void RestoreFieldLinks() override;
  bool HasDatasetField(const std::string& name) const override;

  // The condition on the input's cursor, nil when none.
  TADBExpression* CursorWhere() const;
  // The cursor of the stored table this operator's result reads live (not a
  // copy, not a sub-query); nil otherwise.
  TADBCursor* LiveTableCursor() const;
  // While an operator above walks this live table's rows itself, reading
  // only the fields of the given links: the others are not read from the
  // table, and its pages are kept from row to row. False, with nothing
  // changed, when the input cannot be read so; EndLinkReads reads every
  // field again.
  bool ReadOnlyLinks(const std::vector<int32_t>& linkNos);
  void EndLinkReads() noexcept;

 protected:
  // A copy whose every output is a field of the input, with no condition
  // left to test here: only those fields are read from the table. The rows
  // read so stay in this operator's own input, which is read again from the
  // top before anything else sees it.
  bool NarrowInputReads() override;
  void WidenInputReads() noexcept override;
  // The cursor reads into the dataset's current record: the dataset's own
  // place is left behind, and it is read again from the top before use.
  bool StepInputDirectly(bool first) override;

 private:
  // Moves the nodes of part into the cursor's WHERE condition (joined by
  // AND to what is there) and hands it to the input's cursor.
  void AddToCursorWhere(TADBExpression& part);
  void DetachCursorWhere() noexcept;
  // The input is a sub-query read live whose cursor holds the sub-query's
  // own WHERE condition.
  bool ForeignCursorWhere() const;
  // After a copy: the input and its lock go unless parameters keep them.
  void ReleaseInput();

  // ---- a sub-query read from its operator tree ----
  void MaterializeSubQuery();
  // Opens the tree: its root streams when it can, else it is materialised.
  void OpenSubQuery();
  void SubQueryFirst();
  void SubQueryNext();
  bool SubQueryEof();
  void ReadSubQueryField(TADBVariant& value, int32_t fieldNo, bool copyData);
  void ReleaseSubQuery() noexcept;
  std::unique_ptr<TADBSubQueryTree> subTree_;
  // The root's links that give this operator's fields, in order.
  std::vector<int32_t> subLinks_;
  std::string subDatabaseName_;
  bool subInMemory_ = false;
  bool subLocked_ = false;
  bool subOpened_ = false;
  // The sub-query's root, reading only the fields it shows.
  TADBAOTable* subNarrowed_ = nullptr;
  // The operator above reads the rows through FirstResult and NextResult.
  bool subRowsToParent_ = false;

  // Owns the input once a copy became the result.
  std::unique_ptr<TADBDataSet> inputOwner_;
  std::unique_ptr<TADBSQLExpression> cursorWhere_;
  bool isSubQuery_ = false;
  // The record StepInputDirectly reads into, during one copy.
  uint8_t* directInput_ = nullptr;
};

class TADBAOJoin : public TADBAO {
 public:
  // keysA[i] and keysB[i] name the two fields of one key pair (ON or USING),
  // in either order; with natural the pairs are the fields of equal name.
  // 10330 / 10332 for lists of different length, 10331 / 10332 for a field
  // not found exactly once, 10333 without a pair, 10334 for a pair within
  // one side.
  TADBAOJoin(std::unique_ptr<TADBAO> left, std::unique_ptr<TADBAO> right, uint8_t joinKind,
             bool natural, const TADBFields& keysA, const TADBFields& keysB);
  ~TADBAOJoin() override;

  bool CrossJoin = false;
  bool OuterJoin = false;
  bool InnerJoin = false;
  uint8_t JoinKind = 0;
  std::vector<int32_t> LeftKeyFields, RightKeyFields;
  std::vector<std::string> LeftKeyNames, RightKeyNames;
  TADBDataSet* DrivingSet = nullptr;
  TADBDataSet* LookupSet = nullptr;
  bool LeftDrives = true;
  bool InUnmatchedPhase = false;
  bool LookupFilterActive = false;
  bool LookupEmpty = false;
  // Full join: the lookup rows that matched (packed bookmarks), sorted
  // before the unmatched phase.
  std::vector<int64_t> MatchedLookupRows;
  // Driving rows whose matches one index seek found (for tests and profiles).
  int64_t KeySeeks = 0;
  // Of those, the ones answered by a lookup row kept from an earlier seek of
  // the same key. For tests: off, every key is sought; the reused rows of
  // the runs that ended so far, in the process.
  int64_t KeyRowsReused = 0;
  static inline bool ReuseKeyRows = true;
  // The bytes of records and keys one run keeps at most.
  static inline size_t KeyRowsBudget = size_t{1} << 20;
  static inline std::atomic<int64_t> KeyRowsReusedInAll{0};

  // The ON clause's parts beside the key equalities: a pair of rows matches
  // only when it holds as well. Bound to the join here; owned.
  void SetMatchCondition(std::unique_ptr<TADBExpression> condition);
  std::unique_ptr<TADBExpression> MatchCondition;

  void First() override;
  void Next() override;
  bool Eof() override;
  int32_t RecordCount() override;
  bool LinksFixedDuringScan() const override { return true; }
  void CollectParameters(std::vector<TADBExprNodeConst*>& list) override;
  bool CanPushInto(const TADBExprOperator* input) const override;
  void FreeInputs(bool resetLinks, bool final) override;

 protected:
  // While the join copies its rows, a side read live from a stored table
  // reads only the fields the copy uses (outputs, keys, the join's
  // conditions and expressions): a text the query does not name is not
  // even fetched from its item page. Another side, or a join whose reads
  // cannot all be traced to table fields, reads every field.
  bool NarrowInputReads() override;
  void WidenInputReads() noexcept override;

 private:
  // The cursors NarrowInputReads narrowed.
  std::vector<TADBCursor*> narrowedCursors_;
  void ChooseDrivingSide();
  void PrepareLookup();
  // Puts the lookup side on the first match of the current driving row;
  // false when there is none.
  bool FindMatches();
  void DropLookupFilter();
  // Moves the lookup side on to the next row of the current driving row's
  // matches that the match condition accepts; false at their end.
  bool SkipToAcceptedMatch();
  // Makes the first output row of the current driving row current; false
  // for an inner join's driving row without match.
  bool EnterDrivingRow();
  void RecordMatch();
  void StartUnmatchedPhase();
  // Skips lookup rows that matched during the unmatched phase.
  void SkipMatchedLookupRows();
  int64_t CurrentLookupRow();
  bool SideIsIndexed(TADBAO* side, const std::vector<std::string>& keyNames,
                     const std::vector<int32_t>& keyLinks);
  // What finding one driving row's matches on side costs, relative: lower
  // when a unique index answers the keys, higher when the side has a
  // condition of its own.
  int64_t LookupCost(TADBAO* side, const std::vector<std::string>& keyNames,
                     const std::vector<int32_t>& keyLinks);

  // The keyed seek: with an index of the lookup side led by key fields, a
  // driving row's matches are the rows one seek of its key values finds,
  // without a search of the lookup condition. Chosen in PrepareLookup.
  void PrepareKeySeek();
  // Puts the current key values into the seek's key buffer; false when one
  // does not fit its lookup field (the condition then decides).
  bool FillSeekKey(TADBCursor& cursor);
  // Keys held in the driving row's record buffers in the lookup fields' own
  // fixed-size type go into the key buffer as bytes, without a value.
  void PlanByteKey(TADBCursor& cursor);
  // 1 filled, 0 for a NULL key (it matches nothing), -1 when a record
  // buffer is missing (the values decide).
  int32_t FillSeekKeyBytes();
  // The match of the key in the seek's buffer read by that key (OneRow): 1
  // when it is there and the match condition takes it, 0 when not, -1 when
  // the lookup side has no such read.
  int32_t ReadKeyRow();

  std::unique_ptr<TADBSQLExpression> lookupCondition_;
  std::vector<TADBExprNodeConst*> keyConstants_;
  std::vector<int32_t> drivingKeyLinks_;
  struct TKeySeek {
    int32_t IndexID = -1;
    // Per leading index column: the key pair and the lookup table's field.
    std::vector<size_t> KeyOfColumn;
    std::vector<int32_t> FieldOfColumn;
    // Keys the index leaves out are tested on each row found.
    bool TestFilter = false;
    // The keys are the whole key of a unique index: one row at most, read
    // straight into the lookup side's active record.
    bool OneRow = false;
    std::vector<uint8_t> Buffer;
    // Per leading index column, when every key is copied as bytes.
    struct TByteKey {
      TLinkSource Source;
      int32_t SourceBit = 0, SourceOffset = 0;
      int32_t KeyBit = 0, KeyOffset = 0, Size = 0;
    };
    std::vector<TByteKey> Bytes;
  } seek_;
  // The current driving row's match was read by key (OneRow): there is no
  // result set on the lookup side to walk on.
  bool onKeyRow_ = false;

  // The lookup rows of the keys read by key so far in this run, so that a
  // key met again (a day's passages name the same persons over and over)
  // costs no seek and no row read. Kept only while nothing can change the
  // lookup table under the join: the rows go into a temporary result of its
  // own and the statement holds the tables' read locks for the run. A
  // lookup cursor with a WHERE of its own, or a record with BLOB handles,
  // is not kept; nor past KeyRowsBudget.
  struct TKeyRows {
    bool On = false;
    int32_t RecordSize = 0;
    // Key bytes -> offset of the record in Records, -1 for a key without row.
    std::unordered_map<std::string, int64_t> Offsets;
    // A key of one column of 4 or 8 bytes whose value is a small number
    // (most keys are row numbers) is found by that number here instead;
    // NotKept marks numbers not met yet.
    static constexpr int64_t NotKept = -2;
    std::vector<int64_t> Small;
    std::vector<uint8_t> Records;
    // The current key: its bytes, or its number (-1 when it is not small).
    std::string Key;
    int64_t Number = -1;
  } keyRows_;
  void PrepareKeyRows(const TADBCursor& cursor);
  void EndKeyRows() noexcept;
  // The read of ReadKeyRow from a kept row: 1 or 0, or -1 when the key is
  // not kept.
  int32_t ReuseKeyRow();
  void KeepKeyRow(int32_t read);
};

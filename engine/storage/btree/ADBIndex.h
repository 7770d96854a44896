#pragma once
// The engine's abstract index and the records that tables and indexes pass
// between them: the navigation request, the scan condition, and the services
// an index asks of the table that owns it.
//
// An index works for a table but sits below it: the table layer implements
// TADBIndexHost (its pages, field definitions, page-currency test and record
// reads) and TADBIndexBitmap (a cursor's set of passing rows), and hands them
// to the index. The index keeps no pointer into a cursor; the operations that
// follow a cursor's row take the row's session, record buffer and record id.

#include "ADBTypes.h"

#include <cstdint>
#include <memory>

class TADBPageManager;
class TADBFieldDefs;
class TADBIndexDef;
class TADBKeyPath;

// Get-record modes and results.
constexpr uint8_t grmCurrent = 0;
constexpr uint8_t grmNext = 1;
constexpr uint8_t grmPrior = 2;
constexpr uint8_t grrOK = 0;
constexpr uint8_t grrBOF = 1;
constexpr uint8_t grrEOF = 2;
constexpr uint8_t grrError = 3;

class TADBIndex;

// What an index keeps held for a read run's key lookups; only the index that
// made it (its Owner) knows what it holds.
class TADBIndexPageHold {
 public:
  explicit TADBIndexPageHold(const TADBIndex* owner) : Owner(owner) {}
  virtual ~TADBIndexPageHold() = default;
  const TADBIndex* const Owner;
};

// The pages a run of record reads of one cursor keeps held from one read to
// the next (TADBCursor::BeginReadRun), so rows read one after the other from
// the same pages do not take them from the page cache again for each row. The
// record manager that made it says what it holds; it gives them back when it
// is destroyed.
class TADBReadRun {
 public:
  virtual ~TADBReadRun() = default;
  // The pages the run's key lookups (TADBIndex::FindKey) keep held, made by
  // the index that looked up last and given back with the run.
  std::unique_ptr<TADBIndexPageHold> IndexPages;
};

// One request to move to and read a record, answered by a record manager or an index.
struct TADBNavigationInfo {
  int32_t SessionID = -1;
  uint8_t GetRecordMode = grmCurrent;
  int32_t IndexID = -1;
  TADBRecordID RecordID;
  uint8_t* RecordBuffer = nullptr;
  bool BOF = false;
  bool EOF_ = false;
  uint8_t GetRecordResult = grrOK;
  // The table fields the read must give (bit n % 8 of byte n / 8 set = field
  // n), null for every field. A record manager may leave the others out: they
  // read as NULL. Only a reader that asks for no other field sets it.
  const uint8_t* FieldMask = nullptr;
  // A read run of the reading cursor, or null: a record manager that made it
  // may keep the pages of a read by id held in it instead of giving them back.
  TADBReadRun* Run = nullptr;
};

// Scan condition kinds.
constexpr uint8_t sckNone = 0;
constexpr uint8_t sckEqual = 1;
constexpr uint8_t sckLess = 2;
constexpr uint8_t sckGreater = 3;
constexpr uint8_t sckLessOrEqual = 4;
constexpr uint8_t sckGreaterOrEqual = 5;

struct TADBScanSearchCondition {
  uint8_t Kind = sckNone;
  const uint8_t* KeyValues = nullptr;  // a record buffer holding the key fields
  int32_t ColumnCount = 0;             // leading index columns filled
  int32_t IndexID = -1;
  const void* Expression = nullptr;
};

// What an index needs of its table.
class TADBIndexHost {
 public:
  virtual ~TADBIndexHost() = default;
  virtual TADBPageManager* GetPageManager() = 0;
  // The table's field definitions; nil when the table has none.
  virtual const TADBFieldDefs* GetFieldDefs() = 0;
  // True when a cached page with this stamp may be stale (the table's test).
  virtual bool IsPageCheckNeeded(uint32_t /*pageStamp*/) { return false; }
  // Reads one row through the table's record manager.
  virtual void ReadRecord(TADBNavigationInfo& nav) = 0;
};

// A cursor's set of rows known to pass its conditions.
class TADBIndexBitmap {
 public:
  virtual ~TADBIndexBitmap() = default;
  virtual bool InUse() const = 0;
  virtual bool Accept(const TADBRecordID& id) const = 0;
  virtual void Remove(const TADBRecordID& id) = 0;
};

class TADBBTreePageRef;

// The state of one scan between conditions.
struct TADBIndexScanState {
  TADBIndexScanState();
  virtual ~TADBIndexScanState();
  uint8_t Direction = 0;  // 1 forward, 0 backward
  bool Started = false;
  // An equality scan's limit is first needed by its second step (its first
  // row has the key), so a seek that reads one row never looks for it.
  bool LimitPending = false;
  std::unique_ptr<TADBKeyPath> LimitPath;
  // Where the scan stands; kept in the index's own state, never nil there.
  TADBKeyPath* CurrentPath = nullptr;
  // The leaf a B-tree scan last took a row id from, held between its steps;
  // nil where the index keeps no page.
  virtual TADBBTreePageRef* HeldLeaf() { return nullptr; }
};

class TADBIndex {
 public:
  explicit TADBIndex(TADBIndexHost* host);
  virtual ~TADBIndex();
  TADBIndex(const TADBIndex&) = delete;
  TADBIndex& operator=(const TADBIndex&) = delete;

  virtual void ClearKeyPathCache(int32_t sessionID) = 0;
  // The base replaces the own definition by a copy of the given one.
  virtual void CreateIndex(int32_t sessionID, TADBIndexDef& indexDef);
  virtual void EmptyIndex(int32_t sessionID) = 0;
  virtual void OpenIndex(const TADBIndexDef& indexDef);
  virtual void ReadRecordByIndex(int32_t sessionID, TADBNavigationInfo& nav) = 0;
  virtual std::unique_ptr<TADBKeyPath> CreateKeyPath() = 0;
  virtual void FreeKeyPath(std::unique_ptr<TADBKeyPath>& path) = 0;
  virtual bool FindRecordKeyPath(int32_t sessionID, const TADBRecordID& recordID, TADBKeyPath& path,
                                 const uint8_t* recordBuffer) = 0;
  virtual int32_t CompareKeyPaths(const TADBKeyPath* path1, const TADBKeyPath* path2) = 0;
  virtual int64_t GetRecNo(int32_t sessionID, const TADBRecordID& recordID,
                           const TADBIndexBitmap* bitmap, const uint8_t* recordBuffer) = 0;
  virtual void GotoRecNo(int32_t sessionID, const TADBIndexBitmap* bitmap, TADBRecordID& recordID,
                         int64_t recNo) = 0;
  // Keeps in the bitmap one row per distinct key, the first in key order.
  virtual void FillRecordBitmap(int32_t sessionID, TADBIndexBitmap* bitmap) = 0;
  virtual std::unique_ptr<TADBIndexScanState> BeginScan() = 0;
  virtual void EndScan(std::unique_ptr<TADBIndexScanState>& state) = 0;
  virtual bool Seek(int32_t sessionID, bool restart, TADBIndexScanState* state,
                    TADBRecordID& recordID, const uint8_t* recordBuffer,
                    const TADBScanSearchCondition* startCondition,
                    const TADBScanSearchCondition* endCondition, bool forward) = 0;
  // The ids the next Seek calls of a started scan (restart false) would give
  // from what the scan holds, without moving elsewhere, appended to `into` in
  // that order; the scan then stands where those calls would leave it. How
  // many were added; the base adds none (every step goes through Seek).
  virtual size_t TakeHeldSteps(TADBIndexScanState* /*state*/, bool /*forward*/,
                               std::vector<TADBRecordID>& /*into*/) {
    return 0;
  }
  virtual int32_t CompareKeys(const uint8_t* recordBuffer1, const uint8_t* recordBuffer2,
                              int32_t columnCount) = 0;
  // The id of the first row in key order whose columnCount leading key
  // columns equal the record buffer's; false when no row has them. Base: one
  // step of an equality scan.
  // run, when given, is the reading cursor's read run: the index may keep the
  // pages of the lookup held in it for the next lookup (the run's reader holds
  // the table's read lock and changes nothing meanwhile).
  virtual bool FindKey(int32_t sessionID, const uint8_t* recordBuffer, int32_t columnCount,
                       TADBRecordID& recordID, TADBReadRun* run = nullptr);
  // The equality condition FindKey looks for, on this index.
  TADBScanSearchCondition EqualKey(const uint8_t* recordBuffer, int32_t columnCount) const;
  virtual int32_t GetConditionSide(const TADBScanSearchCondition& condition) = 0;
  virtual int64_t CountInRange(int32_t sessionID, const TADBScanSearchCondition& condition1,
                               const TADBScanSearchCondition& condition2, int64_t recordCount) = 0;
  virtual bool CheckUniqueKey(int32_t sessionID, const uint8_t* recordBuffer) = 0;
  // Whether a column of the record's key is null: such a key is never compared as unique.
  virtual bool KeyHasNullColumn(const uint8_t* recordBuffer) const = 0;
  virtual bool CheckUniqueKeyChanged(int32_t sessionID, const uint8_t* oldRecordBuffer,
                                     const uint8_t* newRecordBuffer) = 0;
  virtual void InsertKey(int32_t sessionID, const uint8_t* recordBuffer,
                         const TADBRecordID& recordID) = 0;
  // CheckUniqueKey and then InsertKey: False, and nothing inserted, when the
  // key is already there.
  virtual bool InsertUniqueKey(int32_t sessionID, const uint8_t* recordBuffer,
                               const TADBRecordID& recordID) {
    if (!CheckUniqueKey(sessionID, recordBuffer)) return false;
    InsertKey(sessionID, recordBuffer, recordID);
    return true;
  }
  virtual void DeleteKey(int32_t sessionID, const uint8_t* recordBuffer,
                         const TADBRecordID& recordID) = 0;
  virtual void UpdateKey(int32_t sessionID, const uint8_t* oldRecordBuffer,
                         const uint8_t* newRecordBuffer, const TADBRecordID& recordID) = 0;

  std::unique_ptr<TADBIndexDef> IndexDef;
  TADBIndexHost* IndexHost;
};

/*
 * Stores temporary tables: rows fill one memory block and, once that may not grow, a temporary
 * file. A record ID is simply the zero-based row number, so rows are appended or cleared as a
 * whole, not deleted singly. The table data object joins this row store to index pages and to a
 * BLOB stream that grows at its end, with rows holding positions in it. Index changes are
 * committed right after the operation that made them, or rolled back if it fails. A table destroys
 * itself when its last cursor closes; one process-wide database object lists the tables.
 */
#include "ADBTempEngine.h"

#include "ADBBase.h"
#include "ADBBlobStream.h"
#include "ADBConstraints.h"
#include "ADBDataTypes.h"
#include "ADBExcept.h"
#include "ADBIndexManager.h"
#include "ADBLog.h"
#include "ADBManagers.h"
#include "ADBMemory.h"
#include "ADBRecordBitmap.h"
#include "ADBScopeGuard.h"
#include "ADBStreamChecked.h"
#include "ADBStreams.h"
#include "ADBTempStream.h"
#include "BinaryIO.h"
#include "SysUtils.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Record IDs have 48 bits for the row number: 32 in PageNo and 16 in PageItemNo.
constexpr int64_t kMaxRowNumber = (int64_t{1} << 48) - 1;

// PageNo carries the low 32 bits and PageItemNo the high 16. Going through uint32_t keeps a
// negative PageNo from spreading its sign over the upper bits. PageNo 5 with PageItemNo 1 gives
// 4294967296 + 5 = 4294967301.
int64_t RowNumber(const TADBRecordID& id) {
  return static_cast<int64_t>(static_cast<uint32_t>(id.PageNo)) |
         (static_cast<int64_t>(id.PageItemNo) << 32);
}

// Inverse of RowNumber for rows 0 to kMaxRowNumber; higher bits are dropped, so callers keep the
// row within that range. Row 4294967295 gives PageNo -1, which RowNumber turns back into the same
// row.
TADBRecordID RowRecordID(int64_t row) {
  TADBRecordID id;
  id.PageNo = static_cast<int32_t>(static_cast<uint32_t>(row & 0xFFFFFFFF));
  id.PageItemNo = static_cast<uint16_t>((row >> 32) & 0xFFFF);
  return id;
}

// Copies the whole of from to to's position and leaves to's position after
// the copied bytes (the engine copy puts it back where it was).
void CopyOut(TADBStream& from, TStream& to) {
  int64_t at = to.Position();
  int64_t count = from.Size();
  from.SaveToStream(to);
  // Without this seek, the next value saved would be written over the bytes just copied.
  to.SetPosition(at + count);
}

// Replaces into's content by count bytes of from at its position and leaves
// from's position after them.
void CopyIn(TADBStream& into, TStream& from, int64_t count) {
  int64_t at = from.Position();
  into.LoadFromStreamPart(from, count, at);
  // Later reads carry on behind this part, wherever the load above left the position.
  from.SetPosition(at + count);
}

}  // namespace

// ---------------------------------------------------------------------------
// TADBTemporaryDatabaseData

TADBTemporaryDatabaseData::TADBTemporaryDatabaseData() {
  IsTemporary = true;
  IsInMemory = false;
  DatabaseFileName = ADBTemporaryDatabaseName;
}

TADBTemporaryDatabaseData::~TADBTemporaryDatabaseData() { FreeAllTableData(); }

// Neither loading nor saving works for the temporary database as a whole; single tables have their
// own SaveToStream and LoadFromStream.
void TADBTemporaryDatabaseData::LoadDatabaseFromStream(TADBBaseSession* /*session*/,
                                                       TStream& /*stream*/) {
  throw Exception("Abstract Error");
}

void TADBTemporaryDatabaseData::SaveDatabaseToStream(TADBBaseSession* /*session*/,
                                                     TStream& /*stream*/, uint8_t, uint8_t,
                                                     int32_t) {
  throw Exception("Abstract Error");
}

// Compares hashes rather than names, so a name that merely shares its hash with a listed table is
// passed over too. Walks Tables, so the caller must hold access to the database, as
// CreateTableData does.
std::string TADBTemporaryDatabaseData::NewTableName() {
  for (;;) {
    std::string name = MakeUniqueName(ADBTemporaryTablePrefix);
    uint32_t hash = HashName(name);
    bool taken = false;
    for (TADBTableData* table : Tables)
      if (table != nullptr && table->TableNameHash == hash) taken = true;
    if (!taken) return name;
  }
}

// Finds a free name and lists the table under one exclusive access, so two threads cannot settle
// on the same name. The new table asks for a memory block that grows by at least 1000 rows where
// the limit allows. The caller gets a bare pointer; the table later ends through DeleteTable,
// which deletes the object itself.
TADBTableData* TADBTemporaryDatabaseData::CreateTableData(TADBCursor* cursor) {
  // The cursor's MemoryTableAllocBy is not used: temporary tables have their own.
  auto table = std::make_unique<TADBTemporaryTableData>(this, 10, 1000);
  BeginAccess(true);
  {
    // Gives the access back if naming or adding raises; the normal path does so through Run.
    TOnExit endAccess([&] { EndAccess(); });
    std::string name = NewTableName();
    table->SetTableName(name);
    if (cursor != nullptr) cursor->TableName = name;
    AddTableData(table.get());
    endAccess.Run();
  }
  return table.release();
}

TADBTemporaryDatabaseData& TemporaryDatabase() {
  // Made on first use and added to the open list; the list outlives it
  // because the list is made first.
  struct THolder {
    std::unique_ptr<TADBTemporaryDatabaseData> Database;
    THolder() {
      TADBOpenDatabaseListLock lock;
      Database = std::make_unique<TADBTemporaryDatabaseData>();
      OpenDatabaseList().Add(Database.get());
    }
  };
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static THolder holder;
  return *holder.Database;
}

// ---------------------------------------------------------------------------
// TADBTemporaryRecordManager

TADBTemporaryRecordManager::TADBTemporaryRecordManager(int32_t recordSize, int32_t writeBufferRows,
                                                       int32_t rowAllocBy)
    : WriteBufferRows(writeBufferRows <= 0 ? 1 : writeBufferRows),
      WriteBufferBytes(0),
      RowAllocBy(rowAllocBy <= 0 ? 1 : rowAllocBy) {
  // Must come first, because RecordSize is a divisor in the lines below.
  if (recordSize <= 0) RaiseADB(10124, TADBMsg::SInvalidRecordSize0);
  RecordSize = recordSize;
  // Multiplied in 64 bits so that the product can be checked before it is narrowed to the 32-bit
  // WriteBufferBytes.
  int64_t bytes = static_cast<int64_t>(WriteBufferRows) * RecordSize;
  if (bytes > INT32_MAX)
    RaiseADBFmt(10126, TADBMsg::SInvalidRecordCountLimitIs, WriteBufferRows,
                INT32_MAX / RecordSize);
  WriteBufferBytes = static_cast<int32_t>(bytes);
  // The limit is a tenth of the memory available at this moment, counted in rows: with
  // 1,000,000,000 bytes available and rows of 200 bytes it is 500,000. It is not measured again
  // later, but inserting and loading can lower it.
  MaxMemoryRows = static_cast<int32_t>(
      std::min<int64_t>(MemoryManager.GetAvailableMemory() / 10 / RecordSize, INT32_MAX));
}

// An exception leaving a destructor would end the program, so failures are logged instead. Two
// separate blocks let the write buffer be freed even if clearing the rows raises.
TADBTemporaryRecordManager::~TADBTemporaryRecordManager() {
  try {
    Clear(SYSTEM_SESSION_ID);
  } catch (...) {
    ADBLogCaught("TADBTemporaryRecordManager destroyed: its rows could not be freed");
  }
  try {
    MemoryManager.FreeAndNillMem(WriteBuffer);
  } catch (...) {
    ADBLogCaught("TADBTemporaryRecordManager destroyed: its write buffer could not be freed");
  }
}

void TADBTemporaryRecordManager::FreeMemoryRows() noexcept {
  try {
    // The memory manager zeroes the block first while WipeMemory is on.
    if (MemoryRows != nullptr) MemoryManager.FreeAndNillMem(MemoryRows);
  } catch (...) {
    ADBLogCaught("The rows of a temporary table could not be freed");
    // Drops the pointer after a failed release, so a later insert takes a new block instead of
    // resizing this one.
    MemoryRows = nullptr;
  }
}

void TADBTemporaryRecordManager::FreeRowFile() noexcept {
  try {
    // The stream deletes its file.
    RowFile.reset();
  } catch (...) {
    ADBLogCaught("The row file of a temporary table could not be deleted");
  }
}

void TADBTemporaryRecordManager::MakeRowFile() { RowFile = std::make_unique<TADBTempFileStream>(); }

// Discards the rows, including one still waiting in the write buffer, without flushing it. The
// buffer itself, MaxMemoryRows and RowAllocBy keep their values, so the manager can be filled
// again. The session plays no part.
void TADBTemporaryRecordManager::Clear(int32_t /*sessionID*/) {
  RecordCount = 0;
  BufferedRows = 0;
  FreeMemoryRows();
  MemoryRowCount = 0;
  MemoryRowCapacity = 0;
  FreeRowFile();
}

void TADBTemporaryRecordManager::FlushWriteBuffer() {
  if (BufferedRows == 0) return;
  if (BufferedRows > WriteBufferRows)
    RaiseADBFmt(10126, TADBMsg::SInvalidRecordCountLimitIs, BufferedRows, WriteBufferRows);
  if (RowFile == nullptr) RaiseADB(10125, TADBMsg::SErrorWritingToStream);
  // Waiting rows are already part of RecordCount, so they are subtracted to find the end of the
  // rows in the file. With 1,006 rows, 1,000 of them in memory and 1 waiting, 5 are in the file
  // and writing starts at 5 * RecordSize.
  int64_t position =
      (RecordCount - MemoryRowCount - BufferedRows) * static_cast<int64_t>(RecordSize);
  if (RowFile->Seek(position, TSeekOrigin::soBeginning) != position)
    RaiseADBFmt(10128, TADBMsg::SCannotSetStreamPositionToPositionSize, position,
                RowFile->Position(), RowFile->Size());
  int64_t bytes = static_cast<int64_t>(BufferedRows) * RecordSize;
  if (RowFile->Write(WriteBuffer, bytes) != bytes) RaiseADB(10125, TADBMsg::SErrorWritingToStream);
  // Reset only after a complete write: if the write fails, the row still counts as waiting and the
  // next flush tries the same position again.
  BufferedRows = 0;
}

// Copies one row, numbered from 0, into a buffer that must hold RecordSize bytes. Rows below
// MemoryRowCount come from the block, the others from the file: with 1,000 rows in memory, row
// 1,003 is the file's row 3. Returns false for a row outside the table and raises when the file
// cannot deliver it.
bool TADBTemporaryRecordManager::ReadRowAt(int64_t rowNo, uint8_t* buffer) {
  try {
    if (rowNo < 0 || rowNo >= RecordCount) return false;
    if (rowNo >= MemoryRowCount) {
      // The row asked for may be the one still waiting, so it has to reach the file before the
      // read.
      FlushWriteBuffer();
      if (RowFile == nullptr) return false;
      int64_t position = (rowNo - MemoryRowCount) * static_cast<int64_t>(RecordSize);
      if (RowFile->Seek(position, TSeekOrigin::soBeginning) != position)
        RaiseADBFmt(10129, TADBMsg::SCannotSetStreamPositionToPositionSize, position,
                    RowFile->Position(), RowFile->Size());
      int64_t got = RowFile->Read(buffer, RecordSize);
      if (got != RecordSize)
        RaiseADBFmt(10130, TADBMsg::SCannotReadFromStreamPositionStreamSize, RowFile->Position(),
                    RowFile->Size(), RecordSize, got);
    } else {
      std::memcpy(buffer, MemoryRows + rowNo * RecordSize, static_cast<size_t>(RecordSize));
    }
    return true;
  } catch (const EADBException&) {
    // Engine errors keep their own code; other exceptions are reported as 10127 below.
    throw;
  } catch (...) {
    RaiseADB(10127, TADBMsg::SErrorRetreivingRecord);
  }
}

// Appends a copy of the record and returns its row number as the ID. Exceptions, such as a failed
// allocation or file write, become a false result, so callers must test it. RecordCount rises as
// the last step, which keeps a row that failed earlier out of the table.
bool TADBTemporaryRecordManager::InsertRecord(const uint8_t* recordBuffer, TADBRecordID& recordID,
                                              int32_t /*sessionID*/) {
  try {
    if (recordBuffer == nullptr || RecordCount >= kMaxRowNumber) return false;
    bool toMemory = false;
    if (MemoryRowCount < MemoryRowCapacity) {
      toMemory = true;
    } else if (MemoryRowCapacity < MaxMemoryRows) {
      // Growing by a half at least: a block grown by a fixed step is copied
      // again every step, which made a table of a million rows copy tens of
      // gigabytes. Growing copies the block, so the old and the new block
      // together stay within MaxMemoryRows; when that leaves no room to
      // grow, the block is full for good and further rows go to the file.
      const int64_t capacity =
          MemoryRowCapacity == 0
              ? std::min<int64_t>(RowAllocBy, MaxMemoryRows)
              : std::min<int64_t>(static_cast<int64_t>(MemoryRowCapacity) +
                                      std::max<int64_t>(RowAllocBy, MemoryRowCapacity / 2),
                                  static_cast<int64_t>(MaxMemoryRows) - MemoryRowCapacity);
      // With RowAllocBy 1,000 and MaxMemoryRows 10,000, capacity goes 1,000, 2,000, 3,000, 4,500
      // and then 5,500, where the limit of 10,000 - 4,500 cuts the step short. The next try yields
      // 10,000 - 5,500 = 4,500, which is no growth, so the block stays at 5,500 rows.
      if (capacity > MemoryRowCapacity) {
        SetMemoryRowCapacity(capacity);
        toMemory = true;
      } else {
        // Makes the growth test above fail from now on. If the block grew again after rows had
        // gone to the file, new rows in memory would take numbers that belong to the file rows.
        // LoadFromStream also relies on this: it refuses file rows behind a block that may still
        // grow.
        MaxMemoryRows = MemoryRowCapacity;
      }
    }
    if (toMemory) {
      // Rows in memory always precede rows in the file, so the new row's
      // place is the row count, which equals MemoryRowCount here.
      std::memcpy(MemoryRows + static_cast<int64_t>(MemoryRowCount) * RecordSize, recordBuffer,
                  static_cast<size_t>(RecordSize));
      ++MemoryRowCount;
    } else {
      if (RowFile == nullptr) MakeRowFile();
      // Empties the buffer before the new row is put in. The buffer has room for a single row, so
      // without this the second row would be copied past its end.
      FlushWriteBuffer();
      // At most one row ever waits, so the buffer holds one row, taken when
      // the first row goes to the file.
      if (WriteBuffer == nullptr)
        WriteBuffer = static_cast<uint8_t*>(MemoryManager.GetMem(RecordSize));
      std::memcpy(WriteBuffer + static_cast<int64_t>(BufferedRows) * RecordSize, recordBuffer,
                  static_cast<size_t>(RecordSize));
      ++BufferedRows;
    }
    // The count before the increment is the new row's zero-based number: the first row gets 0.
    recordID = RowRecordID(RecordCount);
    ++RecordCount;
    return true;
  } catch (...) {
    return false;
  }
}

// Enlarges the block ahead of a known number of inserts, which saves the repeated copying of
// growth. It is a hint: rows beyond the reserved room are still accepted by InsertRecord. Once
// rows are in the file or waiting for it, the block must not grow, so nothing happens.
void TADBTemporaryRecordManager::ReserveRows(int64_t rows) {
  if (rows <= 0 || RowFile != nullptr || BufferedRows > 0) return;
  // As when growing: the old and the new block together stay within
  // MaxMemoryRows.
  const int64_t wanted = static_cast<int64_t>(MemoryRowCount) + rows;
  // With MaxMemoryRows 10,000, a capacity of 2,000 and 1,500 rows in use, a request for 9,000 more
  // wants 10,500 and gets 10,000 - 2,000 = 8,000.
  const int64_t capacity =
      std::min<int64_t>(wanted, static_cast<int64_t>(MaxMemoryRows) - MemoryRowCapacity);
  if (capacity <= MemoryRowCapacity) return;
  SetMemoryRowCapacity(capacity);
}

// Callers pass more than the present capacity and at most MaxMemoryRows, so the value fits 32
// bits. The new capacity is recorded last; an allocation that raises leaves the old figure.
void TADBTemporaryRecordManager::SetMemoryRowCapacity(int64_t capacity) {
  const int64_t bytes = capacity * RecordSize;
  if (MemoryRows == nullptr)
    MemoryRows = static_cast<uint8_t*>(MemoryManager.GetMem(bytes));
  else
    MemoryManager.ReallocMem(MemoryRows, false, bytes);
  MemoryRowCapacity = static_cast<int32_t>(capacity);
}

// Gives direct access without a copy, or null for a row that is not in the block, which the caller
// then has to fetch through ReadRowAt. Growing may move the block and Clear frees it, so the
// pointer must not be kept across inserts, reservations or a clear.
const uint8_t* TADBTemporaryRecordManager::MemoryRowAt(int64_t row) const {
  if (row < 0 || row >= MemoryRowCount || MemoryRows == nullptr) return nullptr;
  return MemoryRows + row * RecordSize;
}

// Rearranges the rows in place so that place i receives the row now numbered order[i]. It works
// just when the whole table is in memory. The order is first checked to name each row exactly
// once, so a refused order returns false with the rows untouched.
bool TADBTemporaryRecordManager::ReorderRows(const std::vector<uint32_t>& order) {
  const auto count = static_cast<size_t>(RecordCount);
  if (RowFile != nullptr || BufferedRows > 0 || MemoryRowCount != RecordCount ||
      order.size() != count)
    return false;
  std::vector<bool> seen(count, false);
  for (uint32_t from : order) {
    if (from >= count || seen[from]) return false;
    seen[from] = true;
  }
  if (count == 0) return true;
  // Each cycle of the permutation in turn, its first row held aside.
  const auto size = static_cast<size_t>(RecordSize);
  auto row = [&](size_t i) { return MemoryRows + i * size; };
  std::vector<uint8_t> held(size);
  std::vector<bool> placed(count, false);
  for (size_t start = 0; start < count; ++start) {
    if (placed[start]) continue;
    placed[start] = true;
    if (order[start] == start) continue;
    // For rows A, B, C and order 2, 0, 1: A is held, C moves to place 0, B moves to place 2, and
    // since order[1] is the start, the held A goes to place 1. The result is C, A, B. Holding one
    // row aside per cycle avoids a second block of the table's size.
    std::memcpy(held.data(), row(start), size);
    size_t to = start;
    while (order[to] != start) {
      const size_t from = order[to];
      std::memcpy(row(to), row(from), size);
      placed[from] = true;
      to = from;
    }
    std::memcpy(row(to), held.data(), size);
  }
  if (WipeMemory.load(std::memory_order_relaxed)) std::fill(held.begin(), held.end(), uint8_t{0});
  return true;
}

// Rows are not removed singly, so a row number below the count is enough to prove that the row
// exists.
bool TADBTemporaryRecordManager::RecordExists(const TADBRecordID& recordID, int32_t /*sessionID*/) {
  int64_t row = RowNumber(recordID);
  return RecordCount > 0 && row >= 0 && row < RecordCount;
}

// Record numbers start at 1, so row 0 gives 1; an ID past the last row gives -1.
int64_t TADBTemporaryRecordManager::GetRecNo(const TADBRecordID& recordID, int32_t /*sessionID*/) {
  int64_t row = RowNumber(recordID);
  return row < RecordCount ? row + 1 : -1;
}

// Moves from nav.RecordID as GetRecordMode asks and reads the row reached. At BOF a step forward
// gives the first row, at EOF a step back gives the last; from either place the current row is an
// error. An empty table reports grrEOF for every mode. Running off an end is told through
// GetRecordResult alone: the BOF and EOF_ flags are cleared here but not set.
void TADBTemporaryRecordManager::ReadRecord(TADBNavigationInfo& nav) {
  uint8_t result = grrOK;
  int64_t row = RowNumber(nav.RecordID);
  if (RecordCount == 0) {
    result = grrEOF;
  } else if (nav.BOF) {
    if (nav.GetRecordMode == grmNext) {
      row = 0;
      nav.BOF = false;
    } else {
      result = nav.GetRecordMode == grmPrior ? grrBOF : grrError;
    }
  } else if (nav.EOF_) {
    if (nav.GetRecordMode == grmPrior) {
      row = RecordCount - 1;
      nav.EOF_ = false;
    } else {
      result = nav.GetRecordMode == grmNext ? grrEOF : grrError;
    }
  } else if (nav.GetRecordMode == grmCurrent) {
    result = row < RecordCount ? grrOK : grrError;
  } else if (nav.GetRecordMode == grmNext) {
    if (row >= RecordCount - 1)
      result = grrEOF;
    else
      ++row;
  } else {
    // GotoRecNo may have left a position past the end, and stepping back from there lands on the
    // last row: with 10 rows, row 15 gives min(14, 9) = 9.
    if (row == 0)
      result = grrBOF;
    else
      row = std::min(row - 1, RecordCount - 1);
  }
  nav.GetRecordResult = result;
  if (result != grrOK) return;
  if (nav.RecordBuffer == nullptr) RaiseADB(10127, TADBMsg::SErrorRetreivingRecord);
  if (!ReadRowAt(row, nav.RecordBuffer)) {
    nav.GetRecordResult = grrError;
    return;
  }
  // Changed only after a successful read, so a failure leaves the record ID where it was.
  nav.RecordID = RowRecordID(row);
}

void TADBTemporaryRecordManager::SaveToStream(TStream& stream) {
  // Every row is in the file before the file is copied.
  FlushWriteBuffer();
  // LoadFromStream reads these values in the same order and widths, so the two must change
  // together. The capacity written further down is capped: a block for 4,500 rows that holds
  // 3,001, with RowAllocBy 1,000, is stored as 4,001.
  PutLE<int32_t>(stream, RecordSize, 11215);
  PutLE<int64_t>(stream, RecordCount, 11216);
  PutLE<int32_t>(stream, WriteBufferRows, 11208);
  PutLE<int32_t>(stream, WriteBufferBytes, 11209);
  PutLE<int32_t>(stream, MemoryRowCount, 11210);
  // The stored form allows a block at most RowAllocBy rows larger than its
  // rows; a block grown by more is stored as that, and loads smaller.
  PutLE<int32_t>(stream,
                 static_cast<int32_t>(std::min<int64_t>(
                     MemoryRowCapacity, static_cast<int64_t>(MemoryRowCount) + RowAllocBy)),
                 11211);
  PutLE<int32_t>(stream, MaxMemoryRows, 11212);
  PutLE<int32_t>(stream, RowAllocBy, 11213);
  if (MemoryRowCapacity > 0) {
    // Row by row keeps each transfer within the checked helpers' 32-bit count.
    for (int32_t r = 0; r < MemoryRowCount; ++r)
      WriteStreamChecked(MemoryRows + static_cast<int64_t>(r) * RecordSize, RecordSize, stream,
                         11214);
  }
  int64_t rowFileSize = RowFile != nullptr ? RowFile->Size() : 0;
  // Written even when there is no file, because the loader expects a size here, and zero tells it
  // that no file rows follow.
  PutLE<int64_t>(stream, rowFileSize, 11226);
  if (rowFileSize > 0) {
    CopyOut(*RowFile, stream);
  }
}

// Replaces the rows by those in the stream, whose record size must equal this manager's. The
// header is checked before Clear, so a bad header leaves the present rows in place; a failure
// after that point leaves the manager empty.
void TADBTemporaryRecordManager::LoadFromStream(TStream& stream) {
  int32_t recordSize = GetLE<int32_t>(stream, 11217);
  if (recordSize != RecordSize) RaiseBadStoredValue(stream, 11217, recordSize);
  int64_t recordCount = GetLE<int64_t>(stream, 11218);
  int32_t writeBufferRows = GetLE<int32_t>(stream, 11219);
  int32_t writeBufferBytes = GetLE<int32_t>(stream, 11220);
  int32_t memoryRowCount = GetLE<int32_t>(stream, 11221);
  int32_t memoryRowCapacity = GetLE<int32_t>(stream, 11222);
  int32_t maxMemoryRows = GetLE<int32_t>(stream, 11223);
  int32_t rowAllocBy = GetLE<int32_t>(stream, 11224);
  // Everything that sizes memory or places rows is checked before use.
  int64_t left = stream.Size() - stream.Position();
  if (recordCount < 0 || recordCount > kMaxRowNumber)
    RaiseBadStoredValue(stream, 11218, recordCount);
  if (writeBufferRows <= 0 || static_cast<int64_t>(writeBufferRows) * RecordSize > INT32_MAX)
    RaiseBadStoredValue(stream, 11219, writeBufferRows);
  // The check before this one limits the product to INT32_MAX, so it does not overflow in 32 bits.
  if (writeBufferBytes != writeBufferRows * RecordSize)
    RaiseBadStoredValue(stream, 11220, writeBufferBytes);
  if (memoryRowCount < 0 || memoryRowCount > recordCount ||
      static_cast<int64_t>(memoryRowCount) * RecordSize > left)
    RaiseBadStoredValue(stream, 11221, memoryRowCount);
  if (rowAllocBy <= 0) RaiseBadStoredValue(stream, 11224, rowAllocBy);
  if (memoryRowCapacity < memoryRowCount ||
      static_cast<int64_t>(memoryRowCapacity) - memoryRowCount > rowAllocBy ||
      (memoryRowCount > 0 && memoryRowCapacity == 0))
    RaiseBadStoredValue(stream, 11222, memoryRowCapacity);
  // Rows in the file only follow a full memory block that may not grow.
  if (recordCount > memoryRowCount &&
      (memoryRowCount != memoryRowCapacity || maxMemoryRows > memoryRowCapacity))
    RaiseBadStoredValue(stream, 11223, maxMemoryRows);
  if (maxMemoryRows < 0) RaiseBadStoredValue(stream, 11223, maxMemoryRows);

  Clear(SYSTEM_SESSION_ID);
  {
    TOnExit clear([&] { Clear(SYSTEM_SESSION_ID); });
    // The block gets room for the stored rows only, which the stream holds:
    // a stored capacity or step never sizes memory. Later rows grow it as
    // inserts do, within this machine's limit of rows in memory.
    if (memoryRowCount > 0)
      MemoryRows = static_cast<uint8_t*>(
          MemoryManager.GetMem(static_cast<int64_t>(memoryRowCount) * RecordSize));
    WriteBufferRows = writeBufferRows;
    WriteBufferBytes = writeBufferBytes;
    // No spare room: the first insert after loading finds the block full and goes through the
    // growth code.
    MemoryRowCapacity = memoryRowCount;
    // Takes the lower of the stored limit and the one measured here. If there are file rows, the
    // checks above ensured that the stored limit is no more than the block, so later inserts go on
    // to the file and memory rows stay in front.
    MaxMemoryRows = std::min(maxMemoryRows, MaxMemoryRows);
    RowAllocBy = rowAllocBy;
    if (memoryRowCount > 0)
      for (int32_t r = 0; r < memoryRowCount; ++r)
        ReadStreamChecked(MemoryRows + static_cast<int64_t>(r) * RecordSize, RecordSize, stream,
                          11225);
    int64_t rowFileSize = GetLE<int64_t>(stream, 11227);
    int64_t fileRows = recordCount - memoryRowCount;
    if (rowFileSize < 0 || rowFileSize != fileRows * RecordSize ||
        rowFileSize > stream.Size() - stream.Position())
      RaiseBadStoredValue(stream, 11227, rowFileSize);
    if (rowFileSize > 0) {
      MakeRowFile();
      CopyIn(*RowFile, stream, rowFileSize);
    }
    // The counts are set once the rows are in place; until then the manager reports no rows.
    MemoryRowCount = memoryRowCount;
    RecordCount = recordCount;
    clear.Dismiss();
  }
}

// ---------------------------------------------------------------------------
// TADBTemporaryTableData

TADBTemporaryTableData::TADBTemporaryTableData(TADBDatabaseData* database, int32_t writeBufferRows,
                                               int32_t rowAllocBy)
    : TADBTableData(database),
      WriteBufferRows(writeBufferRows),
      RowAllocBy(rowAllocBy),
      IndexPages(std::make_unique<TADBTemporaryPageManager>()) {
  InMemoryTable = false;
  TemporaryTable = true;
}

// Frees BLOB values and rows inside the try, so an error is logged and the index pages are still
// released after it.
TADBTemporaryTableData::~TADBTemporaryTableData() {
  try {
    BlobStream.reset();
    if (RecordManager != nullptr) RecordManager->Clear(SYSTEM_SESSION_ID);
  } catch (...) {
    ADBLogCaught("TADBTemporaryTableData destroyed: its rows could not be freed");
  }
  ReleaseIndexPages(*IndexPages);
}

// The static cast relies on CreateRecordManager, which puts a TADBTemporaryRecordManager in the
// base class's pointer.
TADBTemporaryRecordManager& TADBTemporaryTableData::Records() {
  if (RecordManager == nullptr) RaiseADB(10133, TADBMsg::SNilPointerOccured);
  return static_cast<TADBTemporaryRecordManager&>(*RecordManager);
}

// Index pages are changed under two session IDs: InsertRecord adds keys under the cursor's, while
// LoadFromStream builds indexes under the system's. Both are committed here, the cursor's unless
// it is the same one or there is no cursor.
void TADBTemporaryTableData::CommitIndexPages(TADBCursor* cursor) {
  IndexPages->CommitSessionPages(SYSTEM_SESSION_ID);
  if (cursor != nullptr && cursor->GetSessionID() != SYSTEM_SESSION_ID)
    IndexPages->CommitSessionPages(cursor->GetSessionID());
}

// The field definitions must be set by now, as they determine the record size. The old manager
// goes first, so its rows are released before the new one measures the available memory.
void TADBTemporaryTableData::CreateRecordManager() {
  RecordManager.reset();
  RecordManager = std::make_unique<TADBTemporaryRecordManager>(GetRecordDataSize(), WriteBufferRows,
                                                               RowAllocBy);
}

// Takes the table's name from the cursor, which must not be null, then checks the definitions
// before building a manager from them. Fields come before the record manager, which needs their
// record size.
void TADBTemporaryTableData::CreateTable(TADBCursor* cursor, const TADBFieldDefs& fieldDefs,
                                         const TADBIndexDefs& indexDefs,
                                         const TADBConstraintDefs& constraintDefs) {
  if (fieldDefs.GetCount() == 0) RaiseADB(10132, TADBMsg::SErrorCreatingTableNoFieldsWereSpecified);
  Rename(cursor->TableName);
  CheckFieldDefs(fieldDefs);
  CheckIndexDefs(indexDefs);
  CheckConstraintDefs(constraintDefs);
  // Foreign keys are turned down here, before the managers are built, so the refusal leaves no
  // half-made structure.
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i)
    if (constraintDefs.GetConstraintDef(i)->ConstraintType == ADBConstraintForeignKey ||
        constraintDefs.GetConstraintDef(i)->ConstraintType == ADBConstraintForeignKeyAction)
      RaiseADB(11426, TADBMsg::SForeignKeysAreNotSupportedInTemporary);
  CreateSequenceManager();
  SetFieldDefs(fieldDefs);
  FieldManager->SequenceManager = SequenceManager.get();
  CreateIndexManager(indexDefs);
  SetConstraintDefs(constraintDefs);
  CreateAutoincSequences();
  CreateRecordManager();
  GetRecordLayout(cursor);
  BlobStream.reset();
  if (HasBlobs) BlobStream = std::make_unique<TADBTemporaryStream>();
}

// Ends with the object deleting itself, so callers must not touch the table afterwards. The
// exception is ignoreOpenCursors with cursors still open: the emptied object then stays until
// CloseCursor removes the last of them. Without a session, the pages are handled under the system
// session.
void TADBTemporaryTableData::DeleteTable(TADBBaseSession* session, bool dropReferences,
                                         bool ignoreOpenCursors) {
  TADBTableData::DeleteTable(session, dropReferences, ignoreOpenCursors);
  int32_t sessionID = session != nullptr ? session->SessionID : SYSTEM_SESSION_ID;
  BlobStream.reset();
  if (RecordManager != nullptr) RecordManager->Clear(sessionID);
  if (IndexManager != nullptr) {
    IndexManager->DeleteAllIndexes(sessionID);
    IndexPages->CommitSessionPages(sessionID);
  }
  if (ignoreOpenCursors && !Cursors.empty()) return;
  delete this;
}

void TADBTemporaryTableData::EmptyTable(TADBCursor* cursor, bool force) {
  // The refusal comes first, so a refused empty leaves the BLOB values.
  TADBTableData::EmptyTable(cursor, force);
  // The stored values go; later values need a stream again.
  BlobStream.reset();
  if (HasBlobs) BlobStream = std::make_unique<TADBTemporaryStream>();
  if (RecordManager != nullptr) RecordManager->Clear(SYSTEM_SESSION_ID);
  CommitIndexPages(cursor);
}

void TADBTemporaryTableData::Rename(const std::string& name) {
  // OpenCursor calls this on every open, so an unchanged name returns before the database lock is
  // taken.
  if (name == TableName) return;
  // Other threads read the names of the database's tables under its lock.
  Database->BeginAccess(true);
  SetTableName(name);
  Database->EndAccess();
}

void TADBTemporaryTableData::OpenCursor(TADBCursor* cursor) {
  // Done before the cursor list is locked, so the database lock is not requested while that lock
  // is held.
  Rename(cursor->TableName);
  TADBWriteSyncGuard cursorList(CursorListLock);
  TADBTableData::OpenCursor(cursor);
}

// The last cursor to close takes the table with it, unless that cursor is still creating the
// table. The caller must not use the table after this call.
void TADBTemporaryTableData::CloseCursor(TADBCursor* cursor) {
  bool drop = false;
  {
    TADBWriteSyncGuard cursorList(CursorListLock);
    TADBTableData::CloseCursor(cursor);
    // Decided under the lock but acted on after the block ends: the lock belongs to this object,
    // and releasing it after the deletion would touch freed memory.
    drop = Cursors.empty() && !cursor->CreatingTable;
  }
  // Destroys this object.
  if (drop) DeleteTable(cursor->Session, false, false);
}

void TADBTemporaryTableData::AddIndex(TADBIndexDef& indexDef, TADBCursor* cursor) {
  TADBTableData::AddIndex(indexDef, cursor);
  CommitIndexPages(cursor);
}

int64_t TADBTemporaryTableData::RecordIDToInt64(const TADBRecordID& id) { return RowNumber(id); }

// The mask keeps the value within 48 bits. -1 becomes kMaxRowNumber, which InsertRecord does not
// hand out, because it refuses a row once the count has reached that value.
TADBRecordID TADBTemporaryTableData::Int64ToRecordID(int64_t value) {
  return RowRecordID(value & kMaxRowNumber);
}

// Orders by full row number. Comparing PageNo first would put row 4294967296, with PageNo 0 and
// PageItemNo 1, before row 5.
int32_t TADBTemporaryTableData::CompareRecordIDs(const TADBRecordID& a, const TADBRecordID& b) {
  int64_t x = RowNumber(a);
  int64_t y = RowNumber(b);
  if (x == y) return 0;
  return x > y ? 1 : -1;
}

// Carries the field's settings alone; for a stored value, LoadStoredBlob adds the block count and
// data size from its header.
TADBBLOBDescriptor TADBTemporaryTableData::FieldDescriptor(int32_t fieldNo) const {
  const TADBFieldDef& field = *FieldDefs().GetFieldDef(fieldNo);
  TADBBLOBDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompressionAlgorithm = field.BlobCompressionAlgorithm;
  descriptor.CompressionLevel = field.BlobCompressionMode;
  return descriptor;
}

// Reads one value at the position a row holds. Its header has the block count at byte 0, the size
// of the data at byte 4 and the number of stored bytes at byte 12; the stored bytes follow. The
// result is a separate copy, so changes made to it do not reach BlobStream until WriteBlobData
// appends them.
std::unique_ptr<TADBTemporaryStream> TADBTemporaryTableData::LoadStoredBlob(
    int64_t position, TADBBLOBDescriptor& descriptor) {
  int64_t size = BlobStream->Size();
  // Subtracting the header from the size, rather than adding it to the position, keeps a very
  // large position from overflowing the test.
  if (position < 0 || position > size - ADBTemporaryBlobHeaderSize ||
      BlobStream->Seek(position, TSeekOrigin::soBeginning) != position)
    RaiseADBFmt(10141, TADBMsg::SCannotSetStreamPositionToPositionSize, position,
                BlobStream->Position(), size);
  uint8_t header[ADBTemporaryBlobHeaderSize];
  int64_t got = BlobStream->Read(header, ADBTemporaryBlobHeaderSize);
  if (got != ADBTemporaryBlobHeaderSize)
    RaiseADBFmt(10142, TADBMsg::SCannotReadFromStreamPositionStreamSize, BlobStream->Position(),
                size, ADBTemporaryBlobHeaderSize, got);
  int32_t blockCount = LoadLE<int32_t>(header);
  int64_t dataSize = LoadLE<int64_t>(header + 4);
  int64_t storedSize = LoadLE<int64_t>(header + 12);
  int64_t dataAt = position + ADBTemporaryBlobHeaderSize;
  // The stored size is held against the bytes that really follow the header before it is used to
  // size the copy.
  if (blockCount < 0 || dataSize < 0 || storedSize < 0 || storedSize > size - dataAt)
    RaiseADBFmt(10142, TADBMsg::SCannotReadFromStreamPositionStreamSize, dataAt, size, storedSize,
                static_cast<int64_t>(0));
  auto stored = std::make_unique<TADBTemporaryStream>();
  // Sized first so that a large value moves to a file at once.
  stored->SetSize(storedSize);
  if (storedSize > 0) stored->LoadFromStreamPart(*BlobStream, storedSize, dataAt);
  stored->SetPosition(0);
  descriptor.BlockCount = blockCount;
  descriptor.DataSize = dataSize;
  return stored;
}

// Opens a value for the cursor's current record. It starts empty when the mode is write, when
// there is no record buffer, or when the field's bit marks it empty; otherwise the row's 8-byte
// position leads to the stored value. The caller owns the stream, and changes take effect through
// WriteBlobData.
std::unique_ptr<TADBTableBlobStream> TADBTemporaryTableData::OpenBlobStream(TADBCursor* cursor,
                                                                            bool /*inserting*/,
                                                                            int32_t fieldNo,
                                                                            uint8_t mode) {
  if (BlobStream == nullptr) RaiseADB(10140, TADBMsg::SNilPointerOccured);
  const TADBFieldDef& field = *FieldDefs().GetFieldDef(fieldNo);
  if (field.BlobBlockSize == 0) RaiseADB(10420, TADBMsg::SStreamBlockSize0IsNotAllowed);
  TADBBLOBDescriptor descriptor = FieldDescriptor(fieldNo);
  const uint8_t* buffer = cursor->RecordBuffer;
  bool empty = mode == ADBBlobModeWrite || buffer == nullptr || GetBufferBit(fieldNo, buffer);
  std::unique_ptr<TADBTemporaryStream> stored;
  if (empty)
    stored = std::make_unique<TADBTemporaryStream>();
  else
    stored = LoadStoredBlob(LoadLE<int64_t>(buffer + field.MemoryOffset), descriptor);
  return std::make_unique<TADBTableBlobStream>(fieldNo, empty, mode == ADBBlobModeRead, descriptor,
                                               std::move(stored));
}

// Appends the value to BlobStream and stores its position in the cursor's record buffer. An
// earlier value is not overwritten, so a row that still holds its position can read it; its space
// returns when the stream is replaced. An unmodified stream changes nothing, and an empty one just
// sets the field's empty bit.
void TADBTemporaryTableData::WriteBlobData(TADBCursor* cursor, int32_t fieldNo,
                                           TADBTableBlobStream& stream) {
  if (BlobStream == nullptr) RaiseADB(10144, TADBMsg::SNilPointerOccured);
  if (!stream.Modified) return;
  uint8_t* buffer = cursor->RecordBuffer;
  const TADBFieldDef& field = *FieldDefs().GetFieldDef(fieldNo);
  if (stream.Size() == 0) {
    SetBit(true, fieldNo, buffer);
    return;
  }
  int64_t blockCount = stream.View().BlockHeaders().Count();
  int64_t storedSize = stream.View().GetBLOBStreamSize();
  // The header keeps the block count in four bytes, so a larger one is refused before it is
  // narrowed.
  if (blockCount > INT32_MAX)
    RaiseADBFmt(10145, TADBMsg::SCannotWriteToStreamPositionStreamSize, BlobStream->Position(),
                BlobStream->Size(), ADBTemporaryBlobHeaderSize, static_cast<int64_t>(0));
  // New values start at the present end: with 500 bytes in the stream, a 20-byte header and 300
  // stored bytes, the position is 500 and the stream grows to 820.
  int64_t position = BlobStream->Size();
  // Growing by size first moves a large stream to its file.
  BlobStream->SetSize(position + ADBTemporaryBlobHeaderSize + storedSize);
  SeekStreamChecked(*BlobStream, 10422, position);
  uint8_t header[ADBTemporaryBlobHeaderSize];
  StoreLE<int32_t>(header, static_cast<int32_t>(blockCount));
  StoreLE<int64_t>(header + 4, stream.Size());
  StoreLE<int64_t>(header + 12, storedSize);
  {
    TOnExit cutTail([&] {
      // A value that did not reach the stream whole leaves no tail behind.
      BlobStream->SetSize(position);
    });
    int64_t written = BlobStream->Write(header, ADBTemporaryBlobHeaderSize);
    if (written != ADBTemporaryBlobHeaderSize)
      RaiseADBFmt(10145, TADBMsg::SCannotWriteToStreamPositionStreamSize, BlobStream->Position(),
                  BlobStream->Size(), ADBTemporaryBlobHeaderSize, written);
    if (storedSize > 0) {
      CopyOut(stream.Stored(), *BlobStream);
    }
    cutTail.Dismiss();
  }
  // The record buffer changes only after header and data are written, so a failure leaves the row
  // with its former value.
  StoreLE<int64_t>(buffer + field.MemoryOffset, position);
  SetBit(false, fieldNo, buffer);
}

// Returns a whole value as a string, from a position and field number alone, with no cursor
// needed.
std::string TADBTemporaryTableData::ReadStoredBlob(int32_t fieldNo, int64_t position) {
  if (BlobStream == nullptr) RaiseADB(10140, TADBMsg::SNilPointerOccured);
  TADBBLOBDescriptor descriptor = FieldDescriptor(fieldNo);
  std::unique_ptr<TADBTemporaryStream> stored = LoadStoredBlob(position, descriptor);
  // Works on the bare pointer, so stored is declared first and thereby outlives it.
  TADBCompressedBLOBStream blob(stored.get(), descriptor, false, true);
  std::string value(static_cast<size_t>(blob.Size()), '\0');
  if (!value.empty()) blob.ReadBuffer(value.data(), static_cast<int64_t>(value.size()));
  return value;
}

// Appends the cursor's record, then adds its index keys, which need the new row's ID, and finally
// updates a filter bitmap that is already built. On success the cursor stands on the new row. A
// false result means that the row was not stored and the cursor is back where it was; errors in
// the later steps are raised.
bool TADBTemporaryTableData::InsertRecord(TADBCursor* cursor) {
  if (RecordManager == nullptr) RaiseADB(10134, TADBMsg::SNilPointerOccured);
  if (cursor->RecordBuffer == nullptr) RaiseADB(10135, TADBMsg::SNilPointerOccured);
  // On the stack: a result takes its rows one call each.
  const TADBSavedPosition position = cursor->CurrentPosition();
  const TADBSavedPosition* saved = &position;
  TADBRecordID id;
  if (!RecordManager->InsertRecord(cursor->RecordBuffer, id, cursor->GetSessionID())) {
    cursor->RestorePosition(saved);
    return false;
  }
  {
    TOnExit undoKeys([&] {
      // Rows cannot be taken out again; the indexes at least stay as they were.
      TOnExit restore([&] { cursor->RestorePosition(saved); });
      // The guard above puts the cursor back even if this rollback raises.
      IndexPages->RollbackSessionPages(cursor->GetSessionID());
      if (IndexManager != nullptr) IndexManager->OpenIndexes.clear();
    });
    cursor->CurrentRecordID = id;
    cursor->BOF = cursor->EOF_ = false;
    if (HasIndexes()) {
      IndexManager->InsertKeys(cursor->GetSessionID(), cursor->RecordBuffer, id);
      CommitIndexPages(cursor);
    }
    if (cursor->FilterBitmap != nullptr && cursor->FilterBitmap->Built())
      AfterInsertBitmap(cursor, saved);
    undoKeys.Dismiss();
  }
  return true;
}

// Rows are cleared through EmptyTable or ClearRows, which drop the row store as a whole.
int32_t TADBTemporaryTableData::DeleteAllRecords(TADBCursor* /*cursor*/) {
  RaiseADB(11301, TADBMsg::SErrorOperationIsNotSupported);
}

// Empties the table for reuse when this cursor is its sole user. Other cursors would be left with
// IDs of rows that are gone, so with one open, or with a null cursor, it returns false and changes
// nothing.
bool TADBTemporaryTableData::ClearRows(TADBCursor* cursor) {
  {
    TADBWriteSyncGuard cursorList(CursorListLock);
    if (cursor == nullptr || Cursors.size() != 1 || Cursors[0] != cursor) return false;
  }
  EmptyAllIndexes(cursor->GetSessionID());
  BlobStream.reset();
  if (HasBlobs) BlobStream = std::make_unique<TADBTemporaryStream>();
  if (RecordManager != nullptr) RecordManager->Clear(SYSTEM_SESSION_ID);
  CommitIndexPages(cursor);
  if (cursor->FilterBitmap != nullptr) cursor->FilterBitmap->Reset(false);
  // Leaves the cursor before the first row, so after new inserts a read with grmNext would begin
  // at row 0.
  cursor->CurrentRecordID = ADBNoRecordID;
  cursor->BOF = true;
  cursor->EOF_ = false;
  return true;
}

void TADBTemporaryTableData::ReserveRows(int64_t rows) {
  // The cast gives null for a null manager as well as for one of another type, and the request is
  // then ignored. The three methods below use the same test.
  if (auto* manager = dynamic_cast<TADBTemporaryRecordManager*>(RecordManager.get()))
    manager->ReserveRows(rows);
}

const uint8_t* TADBTemporaryTableData::MemoryRowAt(int64_t row) const {
  auto* manager = dynamic_cast<const TADBTemporaryRecordManager*>(RecordManager.get());
  return manager != nullptr ? manager->MemoryRowAt(row) : nullptr;
}

bool TADBTemporaryTableData::ReadRowAt(int64_t row, uint8_t* buffer) {
  auto* manager = dynamic_cast<TADBTemporaryRecordManager*>(RecordManager.get());
  return manager != nullptr && manager->ReadRowAt(row, buffer);
}

// Index entries carry row numbers, which moving rows would make wrong, so a table with indexes is
// refused, as is one with BLOB fields. False means that the rows keep their order.
bool TADBTemporaryTableData::ReorderRows(const std::vector<uint32_t>& order) {
  auto* manager = dynamic_cast<TADBTemporaryRecordManager*>(RecordManager.get());
  if (manager == nullptr || HasIndexes() || HasBlobs) return false;
  return manager->ReorderRows(order);
}

// Record number 7 becomes row 6, and numbers below 2 give row 0. The number is not compared with
// the row count: past the end, ReadRecord then answers grrError for the current row and grrEOF for
// the next.
void TADBTemporaryTableData::GotoRecNo(TADBCursor* cursor, int64_t recNo) {
  if (RecordManager == nullptr) RaiseADB(10136, TADBMsg::SNilPointerOccured);
  cursor->CurrentRecordID = RowRecordID(recNo < 2 ? 0 : (recNo - 1) & kMaxRowNumber);
}

int64_t TADBTemporaryTableData::GetRecNoOfRecord(TADBCursor* cursor) {
  if (RecordManager == nullptr) RaiseADB(10137, TADBMsg::SNilPointerOccured);
  return RowNumber(cursor->CurrentRecordID) + 1;
}

int64_t TADBTemporaryTableData::GetTotalRecordCount() {
  if (RecordManager == nullptr) RaiseADB(10133, TADBMsg::SNilPointerOccured);
  return RecordManager->GetRecordCount();
}

// ---------------------------------------------------------------------------
// The table stream

void TADBTemporaryTableData::SaveToStream(TStream& stream, uint8_t /*algorithm*/, uint8_t /*level*/,
                                          int32_t /*value*/, bool /*ignoreOpenCursors*/) {
  // A temporary table lives only while a cursor uses it, so open cursors are
  // no reason to refuse.
  FieldDefs();
  if (IndexManager == nullptr) RaiseADB(10133, TADBMsg::SNilPointerOccured);
  // The order is fixed by LoadFromStream: fields, index definitions, rows, then the BLOB size and
  // bytes. The rows hold positions in the BLOB stream, so that stream is copied whole to keep them
  // valid.
  FieldManager->SaveToStream(stream);
  IndexManager->IndexDefs.SaveToStream(stream);
  Records().SaveToStream(stream);
  int64_t blobSize = BlobStream != nullptr ? BlobStream->Size() : 0;
  PutLE<int64_t>(stream, blobSize, 11194);
  if (blobSize > 0) {
    CopyOut(*BlobStream, stream);
  }
  stream.SetPosition(stream.Size());
}

// Replaces this table by the one in the stream, under a newly made name. The old contents go
// before the first value is read, so a failed load does not bring them back. Fields are read first
// because the record size and the need for a BLOB stream follow from them. The stream holds no
// constraints, so the table gets an empty constraint manager.
void TADBTemporaryTableData::LoadFromStream(TADBCursor* /*cursor*/, TStream& stream) {
  Database->BeginAccess(true);
  {
    TOnExit endAccess([&] { Database->EndAccess(); });
    std::string name;
    do {
      name = MakeUniqueName(ADBTemporaryTablePrefix);
    } while (Database->TableExists(name));
    SetTableName(name);
    endAccess.Run();
  }
  BlobStream.reset();
  RecordManager.reset();
  if (IndexManager != nullptr) {
    IndexManager->DeleteAllIndexes(SYSTEM_SESSION_ID);
    IndexPages->CommitSessionPages(SYSTEM_SESSION_ID);
  }
  {
    // Nothing of the partly loaded table stays behind.
    TOnExit dropLoaded([&] {
      BlobStream.reset();
      // Without a record manager, a later InsertRecord raises instead of adding rows to a
      // half-loaded table.
      RecordManager.reset();
      if (IndexManager != nullptr) IndexManager->OpenIndexes.clear();
      IndexPages->RollbackSessionPages(SYSTEM_SESSION_ID);
      IndexPages->CommitSessionPages(SYSTEM_SESSION_ID);
      IndexPages = std::make_unique<TADBTemporaryPageManager>();
      CreateIndexManager(TADBIndexDefs());
    });
    CreateSequenceManager();
    FieldManager = std::make_unique<TADBBaseFieldManager>(this, SequenceManager.get());
    FieldManager->LoadFromStream(stream);
    // Comes before CreateRecordManager asks for the record size, which has to match the size
    // stored with the rows.
    FieldDefs().RecalcOffsets();
    if (FieldDefs().GetCount() == 0)
      RaiseADB(10132, TADBMsg::SErrorCreatingTableNoFieldsWereSpecified);
    // Worked out again from the loaded fields, because the value may still describe the table held
    // before.
    HasBlobs = false;
    for (int32_t i = 0; i < FieldDefs().GetCount(); ++i) {
      const TADBFieldDef* field = FieldDefs().GetFieldDef(i);
      if (!IsBLOBBaseFieldType(field->BaseFieldType)) continue;
      HasBlobs = true;
      if (field->BlobBlockSize == 0)
        RaiseADBFmt(11333, TADBMsg::SBLOBBlockSizeShouldBe0For, field->Name);
    }
    ConstraintManager = std::make_unique<TADBBaseConstraintManager>(this);
    TADBIndexDefs indexDefs;
    indexDefs.LoadFromStream(stream);
    // Starts with no indexes, since there are no rows yet; the stored definitions wait in
    // indexDefs until the rows are loaded.
    CreateIndexManager(TADBIndexDefs());
    CreateRecordManager();
    RecordManager->LoadFromStream(stream);
    int64_t blobSize = GetLE<int64_t>(stream, 11195);
    if (blobSize < 0 || blobSize > stream.Size() - stream.Position())
      RaiseBadStoredValue(stream, 11195, blobSize);
    if (HasBlobs) BlobStream = std::make_unique<TADBTemporaryStream>();
    if (blobSize > 0) {
      // BLOB bytes in a table with no BLOB field cannot belong to a row, so the stream is refused.
      if (BlobStream == nullptr) RaiseBadStoredValue(stream, 11195, blobSize);
      BlobStream->SetSize(blobSize);
      CopyIn(*BlobStream, stream, blobSize);
    }
    // The form carries no index pages: every index is built again over the
    // loaded rows, under its stored id.
    int32_t highest = 0;
    // Finds the highest ID among fields and indexes, so that objects created later get numbers
    // above it. Field IDs up to 8 and an index ID of 12 give 12.
    for (int32_t i = 0; i < FieldDefs().GetCount(); ++i)
      highest = std::max(highest, FieldDefs().GetFieldDef(i)->ObjectID);
    for (int32_t i = 0; i < indexDefs.GetCount(); ++i)
      highest = std::max(highest, indexDefs.GetIndexDef(i)->ObjectID);
    Database->RaiseObjectIDCounter(highest);
    for (int32_t i = 0; i < indexDefs.GetCount(); ++i) {
      TADBIndexDef def;
      def.Assign(*indexDefs.GetIndexDef(i));
      // The stored root refers to a page that did not come with the stream, so the copy starts
      // without one and CreateIndex builds the tree from the rows.
      def.RootPageNo = -1;
      IndexManager->CreateIndex(SYSTEM_SESSION_ID, def, def.ObjectID, RecordManager.get());
    }
    // Committed while the guard is still armed, so a failure here also drops the loaded table.
    IndexPages->CommitSessionPages(SYSTEM_SESSION_ID);
    dropLoaded.Dismiss();
  }
}

/*
 * Pins the values the rest of the engine reads from its constants unit: message texts, SQL
 * reserved words with their ids, the Windows version check and the start values of a few globals.
 * The expected values are written out again here instead of being derived from the tables, so a
 * changed text, a moved word or a new default shows up as a failure. The cases run through literal
 * lists and compare entry by entry, with the failing word or version printed beside the mismatch.
 * They set no global themselves; the start-state case reads process-wide flags and so relies on
 * nothing earlier in the same process having switched them.
 */
#include "ADBConst.h"

#include "SysUtils.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

TEST(ADBConst, CatalogueKeepsTheTextsAsShown) {
  struct Case {
    TADBMsg msg;
    const char* text;
  };
  // Texts are compared letter for letter, misspellings, "\r\n" and placeholders included, so
  // correcting "alocate" in the catalogue alone fails here. Near-twins need care at the raise
  // site: SIndexNotFound takes a name for its '%s', SIndexNotFound2 takes no argument, yet
  // SFieldNotFound2 does take one.
  const Case cases[] = {
      {TADBMsg::SValueIsNull, "Value is Null"},
      {TADBMsg::SCannotAlocate0Bytes, "Cannot alocate 0 bytes"},
      {TADBMsg::SErrorAlteringTeble, "Error altering teble: '%s'"},
      {TADBMsg::SGetMemError, "GetMem error: %s"},
      {TADBMsg::SNilPointerOccured, "Nil pointer occured"},
      {TADBMsg::SCannotReadFromStreamPositionStreamSize,
       "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = "
       "%d"},
      {TADBMsg::SErrorCopyingTableRecordNoWasNot,
       "Error copying table. Record #%d was not imported due to error: %s\r\n"},
      {TADBMsg::SErrorParsingSubQueryInvalidSQLStatement,
       "Error parsing sub-query - invalid SQL statement: \r\n%s"},
      {TADBMsg::SQuotedPasswordExpectedForPASSWORDPasswordDataBut,
       "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, "
       "column %d"},
      {TADBMsg::SInvalidDatabaseFileZarorivavSignatureNotFound,
       "Invalid database file %s - Zarorivav signature not found"},
      {TADBMsg::SIndexNotFound, "Index '%s' not found"},
      {TADBMsg::SIndexNameExpectedButFoundAtLine,
       "index name expected, but '%s' found at line %d, column %d"},
      {TADBMsg::SIndexNotFound2, "Index not found"},
      {TADBMsg::SFieldNotFound2, "Field '%s' not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(ADBMessage(c.msg), c.text);
  // Count lies past the last text and must give a fallback, not raise: the exception constructors
  // call ADBMessage while they build their own text.
  EXPECT_EQ(ADBMessage(TADBMsg::Count), "Unknown error");
}

TEST(ADBConst, ReservedWordsByIdAndBack) {
  // The whole table in id order.
  const char* const words =
      "ABSOLUTE ACTION ADD ALL ALLOCATE ALTER AND ANY ARE AS ASC ASSERTION AT AUTHORIZATION AVG "
      "BEGIN BETWEEN BIT BIT_LENGTH BOTH BY CASCADE CASCADED CASE CAST CATALOG CHAR CHARACTER "
      "CHAR_LENGTH CHARACTER_LENGTH CHECK CLOSE COALESCE COLLATE COLLATION COLUMN COMMIT CONNECT "
      "CONNECTION CONSTRAINT CONSTRAINTS CONTINUE CONVERT CORRESPONDING COUNT CREATE CROSS CURRENT "
      "CURRENT_DATE CURRENT_TIME CURRENT_TIMESTAMP CURRENT_USER CURSOR DATE DAY DEALLOCATE DEC "
      "DECIMAL DECLARE DEFAULT DEFERRABLE DEFERRED DELETE DESC DESCRIBE DESCRIPTOR DIAGNOSTICS "
      "DISCONNECT DISTINCT DOMAIN DOUBLE DROP ELSE END END-EXEC ESCAPE EXCEPT EXCEPTION EXEC "
      "EXECUTE EXISTS EXTERNAL EXTRACT FALSE FETCH FIRST FLOAT FOR FOREIGN FOUND FROM FULL GET "
      "GLOBAL GO GOTO GRANT GROUP HEX HAVING HOUR IDENTITY IF IMMEDIATE IN INDICATOR INITIALLY "
      "INNER INPUT INSENSITIVE INSERT INT INTEGER INTERSECT INTERVAL INTO IS ISNULL ISOLATION JOIN "
      "KEY LANGUAGE LAST LEADING LEFT LEVEL LIKE LOCAL LOWER MATCH MAX MEMORY MIME64 MIN MINUS "
      "MINUTE MODULE MONTH NAMES NATIONAL NATURAL NCHAR NEXT NO NOFLUSH NOT NULL NULLIF NUMERIC "
      "OCTET_LENGTH OF ON ONLY OPEN OPTION OR ORDER OUTER OUTPUT OVERLAPS PAD PARTIAL POSITION "
      "PRECISION PREPARE PRESERVE PRIMARY PRIOR PRIVILEGES PROCEDURE PUBLIC READ REAL REFERENCES "
      "RELATIVE RESTRICT REVOKE RIGHT ROLLBACK ROWS SCHEMA SCROLL SECOND SECTION SELECT SESSION "
      "SESSION_USER SET SIZE SMALLINT SOME SPACE SQL SQLCODE SQLERROR SQLSTATE START SUBSTRING SUM "
      "SYSTEM_USER TABLE TEMPORARY THEN TIME TIMESTAMP TIMEZONE_HOUR TIMEZONE_MINUTE TO TOP "
      "TRAILING TRANSACTION TRANSLATE TRANSLATION TRIM TRUE UNION UNIQUE UNKNOWN UPDATE UPPER "
      "USAGE USER USING VALUE VALUES VARCHAR VARYING VIEW WHEN WHENEVER WHERE WITH WORK WRITE YEAR "
      "ZONE PASSWORD BLOBBLOCKSIZE BLOBCOMPRESSIONMODE BLOBCOMPRESSIONALGORITHM LASTAUTOINC MODIFY "
      "NEW INDEX NOCASE LTRIM RTRIM POS LENGTH SYSDATE NOW TOBLOB TODATE TOSTRING AUTOINDEXES "
      "NOAUTOINDEXES INCREMENT LASTVALUE MAXVALUE MINVALUE CYCLED NOMAXVALUE NOMINVALUE NOCYCLED "
      "INITIALVALUE RENAME QUARTER WEEKDAY DAYOFWEEK DAYNAME MONTHNAME MSECOND ABS CEILING CEIL "
      "FLOOR MOD POWER POW RANDOM RAND ROUND SIGN TRUNCATE TRUNC SHL SHR XOR DATABASE FILE "
      "PAGESIZE MAXSESSIONSCOUNT CUMSUM CUMPROD GROUP_CONCAT";
  // The adjacent literals form one string that is split at white space, so each line but the last
  // must end in a blank; without it "AVG" and "BEGIN" would merge into one word. END-EXEC has no
  // blank inside and stays a single word.
  std::istringstream in(words);
  std::vector<std::string> expected;
  for (std::string w; in >> w;) expected.push_back(w);
  // Stops the test on a length mismatch, because the loop below takes its ids from the expected
  // list and would otherwise run past a shorter table or leave the end of a longer one unchecked.
  ASSERT_EQ(expected.size(), static_cast<size_t>(ReservedWordCount));
  for (size_t id = 0; id < expected.size(); ++id) {
    EXPECT_EQ(ReservedWordToText(static_cast<uint16_t>(id)), expected[id]) << id;
    // Back: the lexer's linear search finds the same id, so no word occurs twice.
    int found = -1;
    for (int i = 0; i < ReservedWordCount && found < 0; ++i)
      if (expected[id] == ReservedWords[i]) found = i;
    EXPECT_EQ(found, static_cast<int>(id)) << expected[id];
  }
  // Two ids given as plain numbers, independent of the list above. A word inserted near the front
  // of both the table and the list would pass the loop, but would move HEX to 99 and fail here.
  // HEX stands before HAVING, so the table is not in alphabetical order and a binary search over
  // it would miss words.
  EXPECT_EQ(ReservedWordToText(98), "HEX");
  EXPECT_EQ(ReservedWordToText(184), "SELECT");
  // An id outside the table has to raise instead of reading beyond its end.
  EXPECT_THROW(ReservedWordToText(NoReservedWord), ERangeError);
  EXPECT_THROW(ReservedWordToText(0xFFFF), ERangeError);
}

TEST(ADBConst, WindowsFamilyFromVersionWord) {
  struct Case {
    uint32_t major, minor;
    bool nonNT;
    bool expected;
  };
  // The minor number matters as well as the major: 5.2 is accepted and 5.3 is not, 4.0 is accepted
  // only without the non-NT flag, and 4.1 is refused even without it.
  const Case cases[] = {
      {6, 0, false, true},  {10, 0, false, true}, {3, 51, false, true}, {5, 0, false, true},
      {5, 2, false, true},  {5, 3, false, false}, {4, 0, false, true},  {4, 0, true, false},
      {4, 10, true, false}, {4, 90, true, false}, {4, 1, false, false}, {2, 0, false, false},
      {0, 0, false, false},
  };
  for (const Case& c : cases) {
    // Packs the version as the function expects it: major in the low byte, minor in the next, and
    // the top bit set for the non-NT family. 5.2 becomes 0x0205, and 4.10 with the flag becomes
    // 0x80000A04.
    const uint32_t word = c.major | (c.minor << 8) | (c.nonNT ? 0x80000000u : 0);
    EXPECT_EQ(IsWindowsNTVersion(word), c.expected) << c.major << "." << c.minor;
  }
}

TEST(ADBConst, StartState) {
  EXPECT_FALSE(WipeMemory.load());
  EXPECT_FALSE(DesignTimeDataSets.load());
  // The explicit length takes exactly four characters, so the comparison does not depend on a
  // terminating zero.
  EXPECT_EQ(std::string(ADBSignature, 4), "ADS2");
  EXPECT_TRUE(IsWinNT());
  // Must be an ASSERT: back() on an empty string is undefined, so the test has to end here in that
  // case.
  ASSERT_FALSE(TempDirectory().empty());
  EXPECT_EQ(TempDirectory().back(), u'/');
  // Both ends of each name table are checked, which fixes the zero-based index: Sunday is 0 and
  // January is 0.
  EXPECT_STREQ(DayNames[0], "Sunday");
  EXPECT_STREQ(DayNames[6], "Saturday");
  EXPECT_STREQ(MonthNames[0], "January");
  EXPECT_STREQ(MonthNames[11], "December");
}

/*
 * Parses and runs the SQL statements that create, drop, alter and rename tables and that create
 * and drop indexes. Parse walks the lexer's tokens into plain members such as columns_,
 * primaryKeyFields_, uniqueColumns_ and foreignKeys_ without touching a table; Execute then builds
 * a TADBTable from those members and applies them. Parse therefore has to come before Execute on
 * the same command object. The parsing helpers share one current Token, and each depends on where
 * the previous one left it. RegisterDDLStatements connects the statement kinds to these classes.
 */
#include "ADBSQLDDL.h"

#include "ADBCompression.h"
#include "ADBDataTypes.h"
#include "ADBExcept.h"
#include "ADBExpressions.h"
#include "ADBMain.h"
#include "ADBQuery.h"
#include "ADBTable.h"
#include "ADBTypes.h"
#include "ADBVariant.h"
#include "DBCommon.h"
#include "StringList.h"
#include "SysConvert.h"

#include <cstdint>
#include <string>

namespace {

// The reserved word numbers are looked up once during static initialization, so FindReservedWord
// has to work that early. Tokens are then compared by number instead of by text.
const uint16_t kwADD = FindReservedWord("ADD");
const uint16_t kwACTION = FindReservedWord("ACTION");
const uint16_t kwALTER = FindReservedWord("ALTER");
const uint16_t kwASC = FindReservedWord("ASC");
const uint16_t kwBLOBBLOCKSIZE = FindReservedWord("BLOBBLOCKSIZE");
const uint16_t kwBLOBCOMPRESSIONALGORITHM = FindReservedWord("BLOBCOMPRESSIONALGORITHM");
const uint16_t kwBLOBCOMPRESSIONMODE = FindReservedWord("BLOBCOMPRESSIONMODE");
const uint16_t kwCASCADE = FindReservedWord("CASCADE");
const uint16_t kwCASE = FindReservedWord("CASE");
const uint16_t kwCOLUMN = FindReservedWord("COLUMN");
const uint16_t kwCONSTRAINT = FindReservedWord("CONSTRAINT");
const uint16_t kwCYCLED = FindReservedWord("CYCLED");
const uint16_t kwDEFAULT = FindReservedWord("DEFAULT");
const uint16_t kwDELETE = FindReservedWord("DELETE");
const uint16_t kwDESC = FindReservedWord("DESC");
const uint16_t kwDROP = FindReservedWord("DROP");
const uint16_t kwEXISTS = FindReservedWord("EXISTS");
const uint16_t kwFOREIGN = FindReservedWord("FOREIGN");
const uint16_t kwFULL = FindReservedWord("FULL");
const uint16_t kwIF = FindReservedWord("IF");
const uint16_t kwINCREMENT = FindReservedWord("INCREMENT");
const uint16_t kwINDEX = FindReservedWord("INDEX");
const uint16_t kwINITIALVALUE = FindReservedWord("INITIALVALUE");
const uint16_t kwKEY = FindReservedWord("KEY");
const uint16_t kwMATCH = FindReservedWord("MATCH");
const uint16_t kwMAXVALUE = FindReservedWord("MAXVALUE");
const uint16_t kwMEMORY = FindReservedWord("MEMORY");
const uint16_t kwMINVALUE = FindReservedWord("MINVALUE");
const uint16_t kwMODIFY = FindReservedWord("MODIFY");
const uint16_t kwNO = FindReservedWord("NO");
const uint16_t kwNOCASE = FindReservedWord("NOCASE");
const uint16_t kwNOCYCLED = FindReservedWord("NOCYCLED");
const uint16_t kwNOMAXVALUE = FindReservedWord("NOMAXVALUE");
const uint16_t kwNOMINVALUE = FindReservedWord("NOMINVALUE");
const uint16_t kwNOT = FindReservedWord("NOT");
const uint16_t kwNULL = FindReservedWord("NULL");
const uint16_t kwON = FindReservedWord("ON");
const uint16_t kwPARTIAL = FindReservedWord("PARTIAL");
const uint16_t kwPASSWORD = FindReservedWord("PASSWORD");
const uint16_t kwPRIMARY = FindReservedWord("PRIMARY");
const uint16_t kwREFERENCES = FindReservedWord("REFERENCES");
const uint16_t kwRENAME = FindReservedWord("RENAME");
const uint16_t kwRESTRICT = FindReservedWord("RESTRICT");
const uint16_t kwSET = FindReservedWord("SET");
const uint16_t kwTO = FindReservedWord("TO");
const uint16_t kwUNIQUE = FindReservedWord("UNIQUE");
const uint16_t kwUPDATE = FindReservedWord("UPDATE");

// A token set is a bit mask with one bit per token type, so membership is a single AND.
bool InSet(TADBTokenSet set, const TToken& token) { return (set & TokenBit(token.TokenType)) != 0; }

// ASC, DESC, CASE or NOCASE after a key column set the column's order or
// case; false for any other token.
bool ApplyKeyModifier(const TToken& token, TADBIndexField& field) {
  // Returning false leaves the column's flags untouched, which lets ReadKeyModifiers use the
  // result as its loop condition.
  if (token.TokenType != tktReservedWord) return false;
  const uint16_t id = token.ReservedWordID;
  if (id == kwASC)
    field.Descending = false;
  else if (id == kwDESC)
    field.Descending = true;
  else if (id == kwCASE)
    field.CaseInsensitive = false;
  else if (id == kwNOCASE)
    field.CaseInsensitive = true;
  else
    return false;
  return true;
}

// Column names of keys: words, bracketed or back-quoted names.
constexpr TADBTokenSet tsKeyColumn = TokenBit(tktString) | TokenBit(tktReservedWord) |
                                     TokenBit(tktBracketedString) | TokenBit(tktBackQuotedString);

// Joins the names that pick accepts and keeps their order. With A descending and B ascending,
// PickAll and ',' give "A,B" while PickDescending gives "A". When nothing is picked the text is
// empty.
std::string JoinNames(const std::vector<TADBIndexField>& fields, char separator,
                      bool (*pick)(const TADBIndexField&)) {
  std::string text;
  for (const TADBIndexField& f : fields) {
    if (!pick(f)) continue;
    if (!text.empty()) text += separator;
    text += f.Name;
  }
  return text;
}

bool PickAll(const TADBIndexField&) { return true; }
bool PickDescending(const TADBIndexField& f) { return f.Descending; }
bool PickCaseInsensitive(const TADBIndexField& f) { return f.CaseInsensitive; }

// The autoincrement type AUTOINC(type) makes of a type name; 0 when none.
TADBAdvancedFieldType AutoincTypeFor(TADBAdvancedFieldType type) {
  // A type that is already an autoincrement type comes back unchanged through the default branch,
  // so both aftInteger and aftAutoInc give aftAutoInc.
  switch (type) {
    case aftShortInt:
      return aftAutoIncShortInt;
    case aftSmallInt:
      return aftAutoIncSmallInt;
    case aftInteger:
      return aftAutoInc;
    case aftLargeInt:
      return aftAutoIncLargeInt;
    case aftByte:
      return aftAutoIncByte;
    case aftWord:
      return aftAutoIncWord;
    case aftCardinal:
      return aftAutoIncCardinal;
    default:
      return IsAutoIncAdvancedFieldType(type) ? type : aftUnknown;
  }
}

// An autoincrement declaration whose sequence could not serve its column:
// a step of 0 hands out one value over and over, and with a start, a
// minimum (where a cycle going up starts again) or a maximum below the type
// (where one going down starts again) that the column's type cannot hold
// every insertion is refused. Declarations alone are checked: a table that
// holds one already still opens.
void CheckAutoincDeclaration(const TADBAdvFieldDef& column) {
  if (!IsAutoIncAdvancedFieldType(column.AdvancedFieldType)) return;
  // A zero step is refused before the range lookup, so it is caught even for a type that has no
  // integer range.
  if (column.AutoincIncrement == 0)
    RaiseADBFmt(30425, TADBMsg::SAutoincIncrementCannotBe0, column.Name);
  int64_t lo = 0;
  int64_t hi = 0;
  // Without an integer range for the base type there is nothing to compare the options with.
  if (!IntegerBaseFieldTypeRange(AdvancedToBaseFieldType(column.AdvancedFieldType), lo, hi)) return;
  // The lower end is the same for the three options, while the upper end is passed in because
  // MAXVALUE may lie above the type. If the range were 0 to 255, INITIALVALUE 300 would be refused
  // but MAXVALUE 300 accepted.
  auto check = [&](const char* option, int64_t value, int64_t high) {
    if (value < lo || value > high)
      RaiseADBFmt(30424, TADBMsg::SAutoincOptionOutOfRange, option, IntToStr(value), column.Name,
                  IntToStr(lo), IntToStr(high));
  };
  check("INITIALVALUE", column.AutoincInitialValue, hi);
  check("MINVALUE", column.AutoincMinValue, hi);
  // Above the type a maximum is the type's end.
  check("MAXVALUE", column.AutoincMaxValue, INT64_MAX);
}

// An integer column's default its type cannot hold is refused as a value
// given to the column on any other path is, naming the column and its
// range; a fraction is rounded first.
void CheckIntegerDefault(const std::string& column, TADBBaseFieldType type,
                         const TADBVariant& value) {
  // The result of the range lookup is not tested, so the caller must pass an integer type;
  // ParseColumnValue checks that before calling.
  int64_t lo = 0;
  int64_t hi = 0;
  IntegerBaseFieldTypeRange(type, lo, hi);
  std::string text;
  // Integers are compared as integers, because a double cannot hold every 64-bit value exactly.
  if (IsIntegerBaseFieldType(value.DataType)) {
    const int64_t v = value.GetAsLargeInt();
    if (v >= lo && v <= hi) return;
    text = IntToStr(v);
  } else {
    // -2^63 is a 64-bit integer; 2^63 is not.
    const double d = value.GetAsExtended();
    // Rounding yields a 64-bit integer, so the value must fit one first. The rounded value is what
    // gets compared and reported: 300.7 against a range ending at 255 is refused as 301. A value
    // outside the 64-bit range, or a NaN, which fails both comparisons, is reported as it stands.
    if (d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) {
      const int64_t v = Round(d);
      if (v >= lo && v <= hi) return;
      text = IntToStr(v);
    } else {
      text = FloatToStr(d);
    }
  }
  DatabaseErrorFmt(DBMsg::SFieldRangeError, nullptr, text, column, IntToStr(lo), IntToStr(hi));
}

// Both lists are searched because an index being added to an existing table stands in the
// restructure definitions alone until the restructure runs.
bool IndexNameTaken(TADBTable& table, const std::string& name) {
  return table.IndexDefs().IndexOf(name) >= 0 || table.RestructureIndexDefs().IndexOf(name) >= 0;
}

// A new table takes its indexes from the index definitions; an existing one
// from the restructure definitions only, as its current rows are read
// through the indexes it has.
void AddIndexDef(TADBTable& table, bool newTable, const std::string& name,
                 const std::string& fields, const std::string& descFields,
                 const std::string& caseInsFields, TIndexOptions options) {
  // The restructure list is filled in both cases; the normal list joins it for a new table.
  std::vector<TIndexDefs*> lists{&table.RestructureIndexDefs()};
  if (newTable) lists.push_back(&table.IndexDefs());
  for (TIndexDefs* defs : lists) {
    TIndexDef& def = defs->AddIndexDef();
    def.Name = name;
    def.Fields = fields;
    def.DescFields = descFields;
    def.CaseInsFields = caseInsFields;
    def.Options = options;
  }
}

// Runs a statement's execution with its failures wrapped in one code.
template <class F>
void Wrapped(int32_t code, TADBMsg msg, F&& work) {
  // The message of the original failure becomes the argument of the new one, while its code is
  // replaced by the given code. Checks whose own code should reach the caller must therefore stay
  // outside the wrapped work, as the existence test in ExecuteCreate does.
  try {
    work();
  } catch (const Exception& e) {
    RaiseADBFmt(code, msg, e.Message());
  }
}

}  // namespace

// ---- column definitions ---------------------------------------------------

TSQLFieldDef::TSQLFieldDef()
    : Default(std::make_unique<TADBVariant>()),
      LowestValue(std::make_unique<TADBVariant>()),
      HighestValue(std::make_unique<TADBVariant>()) {}

TSQLFieldDef::~TSQLFieldDef() = default;

// The list keeps ownership and the caller gets a plain pointer. The definition lives on the heap,
// so the pointer stays valid when more columns are added.
TSQLFieldDef* TSQLFieldDefs::Add() {
  items_.push_back(std::make_unique<TSQLFieldDef>());
  return items_.back().get();
}

// ---- table manipulation base --------------------------------------------

TADBDDLTableManipulation::TADBDDLTableManipulation(TADBLexer& lexer, TADBQuery& query)
    : TADBSQLCommand(lexer, query) {}

TADBDDLTableManipulation::~TADBDDLTableManipulation() = default;

// Expects Token to be the last token of the statement, so a parser that has already read one token
// too far must not rely on this check.
void TADBDDLTableManipulation::CheckEnd() {
  if (NextToken()) RaiseFound(30246, TADBMsg::SUnexpectedTokenFoundAtLineColumn);
}

// Reads a parenthesized list of columns and table-level keys. It starts on the "(", or, in list
// mode, on the first name because ParseAdd has already consumed the parenthesis. Each item leaves
// Token on the comma or ")" behind it: a comma makes the loop read the next name, and ")" ends it
// with Token still there for CheckEnd.
void TADBDDLTableManipulation::ParseColumns() {
  if (!listMode_ && Token.TokenType != tktLeftParenthesis) RaiseExpected(30226, "(");
  bool first = true;
  while (Token.TokenType != tktNone && Token.TokenType != tktRightParenthesis) {
    // In list mode the first name is already current, and reading on would skip it.
    if (!(listMode_ && first))
      ExpectNextToken(tsNameOrWord, 30227, TADBMsg::SFieldNameExpectedButFoundAtLine);
    first = false;
    if (IsWord(kwPRIMARY)) {
      ParsePrimaryKey();
      // ParsePrimaryKey stops on the ")" of its own column list. The separator after the key has
      // to be read here, or the loop would take the inner ")" for the end of the whole list.
      ExpectNextToken(tsParenOrComma, 30229, TADBMsg::SRightParenOrCommaSymbolExpectedButFound);
    } else if (IsWord(kwFOREIGN)) {
      ParseForeignKey();
      ExpectNextToken(tsParenOrComma, 30229, TADBMsg::SRightParenOrCommaSymbolExpectedButFound);
    } else {
      ParseColumn();
    }
  }
}

// Starts on the column name and ends on the comma or ")" after the last option. Options go into
// the new definition, except that key and unique marks go into the lists shared by the whole
// statement, from which Execute makes the indexes.
void TADBDDLTableManipulation::ParseColumn() {
  TSQLFieldDef& field = *columns_.Add();
  field.Name = Token.Text;
  ExpectNextToken(tsTypeWord, 30228, TADBMsg::SFieldTypeExpectedButFoundAtLine);
  ParseFieldType(field);
  auto moveOn = [this] {
    ExpectNextToken(tsEndOfItem, 30229, TADBMsg::SRightParenOrCommaSymbolExpectedButFound);
  };
  moveOn();
  while (Token.TokenType != tktRightParenthesis && Token.TokenType != tktComma) {
    // NOT has a meaning here just as the first half of NOT NULL, so the next token must be NULL.
    if (IsWord(kwNOT)) {
      if (!NextToken()) RaiseEnd(30161);
      if (Token.TokenType != tktReservedWord) RaiseEnd(30237);
      if (!IsWord(kwNULL)) RaiseFound(2011, TADBMsg::SNULLExpectedForNOTNULLButFound);
      field.NullabilityGiven = true;
      field.NotNull = true;
      moveOn();
    } else if (IsWord(kwNULL)) {
      field.NullabilityGiven = true;
      field.NotNull = false;
      moveOn();
    } else if (IsWord(kwDEFAULT)) {
      // A repeated DEFAULT is an error. NULL and NOT NULL have no such check, so the last one
      // written counts.
      if (field.DefaultGiven)
        RaiseADBFmt(30299, TADBMsg::SDefaultValueForColumnDeclaredTwice, field.Name);
      ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
      field.DefaultGiven = true;
      // DEFAULT NULL still counts as given. When a column is modified, CopyFieldDef then
      // overwrites the old default with null instead of keeping it.
      if (IsWord(kwNULL)) {
        field.Default->SetNull();
        moveOn();
      } else {
        // There is no moveOn after this call, because ParseColumnValue already leaves Token on
        // what follows the expression.
        ParseColumnValue(field, *field.Default, false);
      }
    } else if (IsWord(kwMINVALUE) || IsWord(kwMAXVALUE)) {
      // Which bound is meant has to be noted before the next token replaces the keyword in Token.
      const bool lowest = IsWord(kwMINVALUE);
      ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
      (lowest ? field.LowestValueGiven : field.HighestValueGiven) = true;
      ParseColumnValue(field, lowest ? *field.LowestValue : *field.HighestValue, true);
    } else if (IsWord(kwNOMINVALUE) || IsWord(kwNOMAXVALUE)) {
      // Dropping a bound is recorded as a given null, so modifying a column clears the bound it
      // had; an option that is not given would leave it in place.
      const bool lowest = IsWord(kwNOMINVALUE);
      (lowest ? field.LowestValueGiven : field.HighestValueGiven) = true;
      (lowest ? field.LowestValue : field.HighestValue)->SetNull();
      moveOn();
    } else if (IsWord(kwPRIMARY)) {
      ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
      // KEY is optional after PRIMARY. ReadKeyModifiers then stops on the first token that is no
      // modifier, so the loop goes on without moveOn.
      if (IsWord(kwKEY)) ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
      TADBIndexField key;
      key.Name = field.Name;
      ReadKeyModifiers(key);
      // Columns marked this way join one key in the order written: A PRIMARY KEY and B PRIMARY KEY
      // give a single key on A and B, not two keys.
      primaryKeyFields_.push_back(key);
    } else if (IsWord(kwUNIQUE)) {
      // Unlike the primary key, each unique column later gets an index of its own.
      uniqueColumns_.push_back(field.Name);
      moveOn();
    } else if (IsWord(kwBLOBBLOCKSIZE)) {
      // The limits passed to ParseInteger make the narrowing cast lossless, here and for the
      // compression mode below.
      field.BlobBlockSize = static_cast<int32_t>(ParseInteger(INT32_MIN, INT32_MAX));
      field.BlobBlockSizeGiven = true;
      moveOn();
    } else if (IsWord(kwBLOBCOMPRESSIONMODE)) {
      field.CompressionLevel = static_cast<uint8_t>(ParseInteger(0, 255));
      field.CompressionLevelGiven = true;
      moveOn();
    } else if (IsWord(kwBLOBCOMPRESSIONALGORITHM)) {
      ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
      field.CompressionAlgorithm = CompressionAlgorithmFromName(Token.Text);
      field.CompressionAlgorithmGiven = true;
      moveOn();
    } else {
      // A token that tsEndOfItem admits but no branch knows is passed over.
      moveOn();
    }
  }
  // The check needs complete values, so the options are laid over a fresh definition, and those
  // not given count with that definition's initial values. For a modified column, Execute checks
  // again with the values the table already has.
  TADBAdvFieldDef declared;
  CopyFieldDef(declared, field);
  CheckAutoincDeclaration(declared);
}

// Ends on the last token that belongs to the type, which is the type name itself or the closing
// parenthesis, so that moveOn in ParseColumn reads the token after it.
void TADBDDLTableManipulation::ParseFieldType(TSQLFieldDef& field) {
  const TADBAdvancedFieldType type = GetFieldTypeByName(UpperCase(Token.Text));
  if (type == aftUnknown)
    RaiseADBFmt(30232, TADBMsg::SUnknownFieldTypeAtLineColumn, Token.Text, Token.Line,
                Token.Column);
  field.TypeGiven = true;
  field.AdvancedFieldType = type;
  // Strings and byte types must state a size in parentheses; with (20) after the type name, Size
  // becomes 20.
  if (IsStringAdvancedFieldType(type) || IsBytesAdvancedFieldType(type)) {
    ExpectNextToken(TokenBit(tktLeftParenthesis), 30233,
                    TADBMsg::SLeftParenSymbolExpectedButFoundAtLine);
    ExpectNextToken(TokenBit(tktInt), 30235, TADBMsg::SDecimalConstantExpectedButFoundAtLine);
    int64_t size = 0;
    // The token type promises an integer constant but not its magnitude, so a number above
    // INT32_MAX is refused before the cast.
    if (!TryStrToInt64(Token.Text, size) || size < 0 || size > INT32_MAX)
      RaiseFound(30235, TADBMsg::SDecimalConstantExpectedButFoundAtLine);
    field.Size = static_cast<int32_t>(size);
    field.SizeGiven = true;
    ExpectNextToken(TokenBit(tktRightParenthesis), 30236,
                    TADBMsg::SRightParenOrCommaSymbolExpectedButFound);
    return;
  }
  if (IsAutoIncAdvancedFieldType(type)) {
    TToken next;
    // The parenthesis is optional and is therefore only peeked at. Consuming a NOT or a comma here
    // would hide it from ParseColumn.
    if (Lexer->PeekNextToken(next) && next.TokenType == tktLeftParenthesis) {
      NextToken();
      ParseAutoincOptions(field);
    }
  }
}

// Starts on the "(" and returns on the ")". Commas are skipped wherever they appear, so options
// may be separated by commas or just by spaces.
void TADBDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& field) {
  // A type name inside the parentheses is allowed just for the general aftAutoInc. The flag is
  // taken before the loop because the type may change within it.
  const bool anyType = field.AdvancedFieldType == aftAutoInc;
  for (;;) {
    if (!NextToken()) RaiseEnd(30290);
    if (Token.TokenType == tktRightParenthesis) return;
    if (Token.TokenType == tktComma) continue;
    if (IsWord(kwINCREMENT)) {
      field.Increment = ParseSignedInteger();
      field.IncrementGiven = true;
    } else if (IsWord(kwINITIALVALUE)) {
      field.InitialValue = ParseSignedInteger();
      field.InitialValueGiven = true;
    } else if (IsWord(kwMINVALUE)) {
      field.Minimum = ParseSignedInteger();
      field.MinimumGiven = true;
    } else if (IsWord(kwMAXVALUE)) {
      field.Maximum = ParseSignedInteger();
      field.MaximumGiven = true;
    } else if (IsWord(kwNOMINVALUE)) {
      // For a sequence, having no minimum means 0, not the lowest value of the type.
      field.Minimum = 0;
      field.MinimumGiven = true;
    } else if (IsWord(kwNOMAXVALUE)) {
      // This value passes CheckAutoincDeclaration for whatever integer type the column has, since
      // a maximum may exceed the type.
      field.Maximum = INT64_MAX;
      field.MaximumGiven = true;
    } else if (IsWord(kwCYCLED) || IsWord(kwNOCYCLED)) {
      field.Cycled = IsWord(kwCYCLED);
      field.CycledGiven = true;
    } else if (anyType) {
      // The name is first resolved as an ordinary type and then mapped to its counting form, so
      // aftSmallInt becomes aftAutoIncSmallInt. A word that is no type, or a type that cannot
      // count, ends in the error.
      const TADBAdvancedFieldType type = AutoincTypeFor(GetFieldTypeByName(UpperCase(Token.Text)));
      if (type == aftUnknown)
        RaiseFound(30295, TADBMsg::SUnsupportedAutoincDataTypeFoundAtLineColumn);
      field.AdvancedFieldType = type;
    } else {
      RaiseFound(30294, TADBMsg::SUnexpectedTokenFoundAtLineColumn);
    }
  }
}

// Evaluates the expression at the lexer's position and stores its result in value, converted to
// the column's type. ParseColumn passes integerAsLargeInt as false for DEFAULT and true for
// MINVALUE and MAXVALUE. The type must already be in field. On return Token is the one after the
// expression.
void TADBDDLTableManipulation::ParseColumnValue(TSQLFieldDef& field, TADBVariant& value,
                                                bool integerAsLargeInt) {
  TADBExpression expression;
  expression.InMemory = Query->InMemory();
  expression.DatabaseName = Query->DatabaseName();
  expression.SessionName = Query->SessionName();
  expression.ParseExpression(*Lexer);
  TADBVariant* result = expression.IsEmpty() ? nullptr : expression.GetValue(true);
  // Without a result, Token is brought up to the lexer's position first, so that the error names
  // the token that stopped the expression.
  if (result == nullptr) {
    ReadToken();
    RaiseFound(30229, TADBMsg::SUnexpectedTokenFoundAtLineColumn);
  }
  // The result is copied into the column's own variant, which outlives the local expression.
  value.Assign(*result, true);
  TADBBaseFieldType target = AdvancedToBaseFieldType(field.AdvancedFieldType);
  // Bounds of integer columns are kept as 64-bit integers whatever the width of the column, so a
  // bound outside the column's type is not refused here.
  if (integerAsLargeInt && IsIntegerBaseFieldType(target)) target = bftLargeInt;
  // The range check comes before the conversion so that the error can name the column and its
  // range. DEFAULT 2.5 is checked as 2 and then stored as 2. A default that is not numeric skips
  // the check and is left to ConvertTo.
  if (!integerAsLargeInt && !value.IsNull() && IsIntegerBaseFieldType(target) &&
      IsNumericBaseFieldType(value.DataType))
    CheckIntegerDefault(field.Name, target, value);
  // A value the column's type cannot hold is the engine's conversion error,
  // not the platform's.
  try {
    // A fraction as an integer column's default is rounded, halves to even,
    // as every other path that gives the column a value rounds it; the
    // conversion alone would cut it. (A MINVALUE or MAXVALUE is a bound,
    // not a value the column is given.)
    if (!integerAsLargeInt && !value.IsNull() && IsIntegerBaseFieldType(target) &&
        IsNumericBaseFieldType(value.DataType) && !IsIntegerBaseFieldType(value.DataType))
      value.SetAsLargeInt(Round(value.GetAsExtended()));
    // A null needs no conversion, and an unknown base type leaves the value as the expression gave
    // it.
    if (!value.IsNull() && target != bftUnknown) value.ConvertTo(target);
  } catch (const EADBException&) {
    // Engine errors already carry their own code and pass through unchanged; other exceptions are
    // turned into one below.
    throw;
  } catch (const Exception&) {
    RaiseADBFmt(30077, TADBMsg::SCannotConvertAnExpressionToSpecifiedType,
                GetFieldTypeName(field.AdvancedFieldType));
  }
  // The expression parser read from the lexer directly, so Token is stale until it is refreshed
  // here.
  ReadToken();
}

// Reads an integer token without a sign, since a sign comes as a token of its own and is handled
// by ParseSignedInteger. Both limits are inclusive, and Token stays on the number.
int64_t TADBDDLTableManipulation::ParseInteger(int64_t low, int64_t high) {
  ExpectNextToken(TokenBit(tktInt), 30292, TADBMsg::SIntegerExpectedButFoundAtLineColumn);
  int64_t value = 0;
  if (!TryStrToInt64(Token.Text, value) || value < low || value > high)
    RaiseFound(30291, TADBMsg::SIntegerExpectedButFoundAtLineColumn);
  return value;
}

// Accepts a number with an optional "-" or "+" token in front and leaves Token on the digits.
int64_t TADBDDLTableManipulation::ParseSignedInteger() {
  ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  bool negative = false;
  if (Token.TokenType == tktString && (Token.Text == "-" || Token.Text == "+")) {
    negative = Token.Text == "-";
    ExpectNextToken(TokenBit(tktInt), 30292, TADBMsg::SIntegerExpectedButFoundAtLineColumn);
  } else if (Token.TokenType != tktInt) {
    RaiseFound(30292, TADBMsg::SIntegerExpectedButFoundAtLineColumn);
  }
  // The digits are read as a magnitude so that the lowest Int64 reads too.
  uint64_t magnitude = 0;
  bool valid = !Token.Text.empty();
  for (char c : Token.Text) {
    // The bound leaves room for one more digit: (UINT64_MAX - 9) / 10 is 1844674407370955160, and
    // ten times that plus 9 still fits. A number in the Int64 range has at most 19 digits, so it
    // stays below the bound until its last digit is added.
    if (c < '0' || c > '9' || magnitude > (UINT64_MAX - 9) / 10) {
      valid = false;
      break;
    }
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  // The negative side reaches one further than the positive one: 9223372036854775808 is accepted
  // after a minus sign but not without it.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  if (!valid || magnitude > limit) RaiseFound(30291, TADBMsg::SIntegerExpectedButFoundAtLineColumn);
  if (!negative) return static_cast<int64_t>(magnitude);
  // A magnitude of 2^63 does not fit int64_t, so it cannot be cast and negated like the others;
  // its result is returned directly.
  return magnitude == limit ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

// Starts on the token after the column name and stops on the first one that is no modifier, which
// may be at once. When modifiers contradict each other the last one counts, so ASC DESC gives
// descending.
void TADBDDLTableManipulation::ReadKeyModifiers(TADBIndexField& field) {
  while (ApplyKeyModifier(Token, field))
    ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
}

// Reads PRIMARY [KEY] [name] (columns), starting on PRIMARY and returning on the closing
// parenthesis.
void TADBDDLTableManipulation::ParsePrimaryKey() {
  ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  if (IsWord(kwKEY)) ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  // Whatever stands before the parenthesis is taken as the key's name. If there is none,
  // primaryKeyName_ stays as it was, and an empty one makes AddPrimaryIndex generate a name.
  if (Token.TokenType != tktLeftParenthesis) {
    primaryKeyName_ = Token.Text;
    ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  }
  if (Token.TokenType != tktLeftParenthesis)
    RaiseFound(30327, TADBMsg::SLeftParenSymbolExpectedButFoundAtLine);
  for (;;) {
    ExpectNextToken(tsNameOrWord, 30244, TADBMsg::SFieldNameExpectedButFoundAtLine);
    TADBIndexField key;
    key.Name = Token.Text;
    ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
    ReadKeyModifiers(key);
    primaryKeyFields_.push_back(key);
    if (Token.TokenType == tktRightParenthesis) return;
    if (Token.TokenType != tktComma)
      RaiseFound(30245, TADBMsg::SRightParenOrCommaSymbolExpectedButFound);
  }
}

// Reads FOREIGN KEY [name] (columns) REFERENCES table, then an optional MATCH and up to two ON
// clauses. The optional parts are peeked at before they are consumed, so Token ends on the last
// token of the key and the caller can read the separator or the end of the statement itself.
void TADBDDLTableManipulation::ParseForeignKey() {
  if (!NextToken() || !IsWord(kwKEY)) RaiseExpected(11467, "KEY");
  // The list is made with the first foreign key. A null foreignKeys_ means that the statement has
  // none, and Execute tests for that.
  if (!foreignKeys_) foreignKeys_ = std::make_unique<TADBForeignKeyDefs>();
  TADBForeignKeyDef& key = *foreignKeys_->AddForeignKey();
  ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  if (Token.TokenType != tktLeftParenthesis) {
    key.Name = Token.Text;
    ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  }
  if (Token.TokenType != tktLeftParenthesis)
    RaiseFound(11468, TADBMsg::SLeftParenSymbolExpectedButFoundAtLine);
  for (;;) {
    if (!NextToken() || !InSet(tsKeyColumn, Token))
      RaiseFound(11469, TADBMsg::SFieldNameExpectedButFoundAtLine);
    // Several columns are kept in one string, so (A, B) becomes "A;B".
    if (!key.Fields.empty()) key.Fields += ';';
    key.Fields += Token.Text;
    if (!NextToken()) RaiseFound(11470, TADBMsg::SRightParenOrCommaSymbolExpectedButFound);
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType != tktComma)
      RaiseFound(11470, TADBMsg::SRightParenOrCommaSymbolExpectedButFound);
  }
  if (!NextToken() || !IsWord(kwREFERENCES)) RaiseExpected(11477, "REFERENCES");
  if (!NextToken() || !InSet(tsKeyColumn, Token))
    RaiseFound(11478, TADBMsg::STableNameExpectedButFoundAtLine);
  key.ReferencedTableName = Token.Text;

  TToken next;
  if (Lexer->PeekNextToken(next) && Lexer->IsReservedWord(next, kwMATCH)) {
    // The first call consumes the peeked MATCH and the second loads the word after it.
    NextToken();
    NextToken();
    if (IsWord(kwFULL))
      key.MatchType = 1;
    else if (IsWord(kwPARTIAL))
      key.MatchType = 2;
    else
      RaiseExpected(11471, "FULL or PARTIAL");
  }
  uint16_t firstEvent = NoReservedWord;
  // There is at most one clause for UPDATE and one for DELETE, in either order.
  for (int clause = 0; clause < 2; ++clause) {
    if (!Lexer->PeekNextToken(next) || !Lexer->IsReservedWord(next, kwON)) break;
    NextToken();
    NextToken();
    if (!IsWord(kwUPDATE) && !IsWord(kwDELETE)) RaiseExpected(11472, "UPDATE or DELETE");
    // The event of the first clause is remembered, so that ON DELETE written twice is refused
    // instead of overwriting the first action.
    if (Token.ReservedWordID == firstEvent) RaiseExpected(11473, "UPDATE or DELETE");
    firstEvent = Token.ReservedWordID;
    // The event must be noted before the action words replace it in Token.
    const bool onDelete = IsWord(kwDELETE);
    // The actions are stored as 1 for CASCADE, 2 for SET NULL, 3 for SET DEFAULT and 4 for NO
    // ACTION. The initial 0 is not stored from here, since other words raise an error.
    uint8_t action = 0;
    NextToken();
    if (IsWord(kwCASCADE)) {
      action = 1;
    } else if (IsWord(kwSET)) {
      NextToken();
      if (IsWord(kwNULL))
        action = 2;
      else if (IsWord(kwDEFAULT))
        action = 3;
      else
        RaiseExpected(11474, "NULL or DEFAULT");
    } else if (IsWord(kwNO)) {
      NextToken();
      if (!IsWord(kwACTION)) RaiseExpected(11475, "ACTION");
      action = 4;
    } else {
      RaiseExpected(11476, "CASCADE or SET or NO");
    }
    (onDelete ? key.DeleteAction : key.UpdateAction) = action;
  }
}

// Copies the options the statement gave and leaves the others in target alone. This lets one
// routine serve new columns, where the rest keep their initial values, and modified ones, where
// the rest keep what the table has. A new option needs its own Given flag, or modifying a column
// would reset it.
void TADBDDLTableManipulation::CopyFieldDef(TADBAdvFieldDef& target, const TSQLFieldDef& source) {
  target.Name = source.Name;
  if (source.TypeGiven) target.AdvancedFieldType = source.AdvancedFieldType;
  if (source.SizeGiven) target.Size = source.Size;
  if (source.NullabilityGiven) target.Required = source.NotNull;
  if (source.IncrementGiven) target.AutoincIncrement = source.Increment;
  if (source.InitialValueGiven) target.AutoincInitialValue = source.InitialValue;
  if (source.MinimumGiven) target.AutoincMinValue = source.Minimum;
  if (source.MaximumGiven) target.AutoincMaxValue = source.Maximum;
  if (source.CycledGiven) target.AutoincCycled = source.Cycled;
  if (source.BlobBlockSizeGiven) target.BlobBlockSize = source.BlobBlockSize;
  if (source.CompressionAlgorithmGiven)
    target.BlobCompressionAlgorithm = source.CompressionAlgorithm;
  if (source.CompressionLevelGiven) target.BlobCompressionMode = source.CompressionLevel;
  if (source.DefaultGiven) target.DefaultValue->Assign(*source.Default, true);
  if (source.LowestValueGiven) target.MinValue->Assign(*source.LowestValue, true);
  if (source.HighestValueGiven) target.MaxValue->Assign(*source.HighestValue, true);
}

// The caller owns the table, which is set up from the command but neither opened nor created.
std::unique_ptr<TADBTable> CreateCommandTable(TADBSQLCommand& command, TADBQuery& query) {
  auto table = std::make_unique<TADBTable>(query.Owner());
  command.SetupDataSet(*table);
  table->SetTableName(command.TableName);
  return table;
}

// Columns are filled in for CREATE TABLE alone. DROP and ALTER pass false and start with empty
// field definitions; ALTER works on the restructure definitions instead.
std::unique_ptr<TADBTable> TADBDDLTableManipulation::CreateTableComponent(TADBQuery& query,
                                                                          bool withColumns) {
  std::unique_ptr<TADBTable> table = CreateCommandTable(*this, query);
  table->FieldDefs().Clear();
  table->AdvFieldDefs().Clear();
  if (withColumns)
    for (int32_t i = 0; i < columns_.GetCount(); ++i)
      CopyFieldDef(*table->AdvFieldDefs().AddFieldDef(), *columns_.GetItem(i));
  return table;
}

// Turns the collected key columns into one primary index definition. Nothing is created yet:
// CreateTable or RestructureTable has to follow.
void TADBDDLTableManipulation::AddPrimaryIndex(TADBTable& table, bool newTable) {
  if (primaryKeyFields_.empty()) return;
  std::string name = primaryKeyName_;
  if (name.empty()) {
    // An unnamed key on A and B is based on "C_PK$A$B". MakeUniqueName is asked again until the
    // name is in neither index list; a name written in the statement is not tested here.
    std::string base = "C_PK";
    for (const TADBIndexField& f : primaryKeyFields_) base += "$" + f.Name;
    do {
      name = MakeUniqueName(base);
    } while (IndexNameTaken(table, name));
  }
  AddIndexDef(table, newTable, name, JoinNames(primaryKeyFields_, ',', PickAll),
              JoinNames(primaryKeyFields_, ',', PickDescending),
              JoinNames(primaryKeyFields_, ',', PickCaseInsensitive), IndexOptions({ixPrimary}));
}

// Makes one index definition per unique column, under a generated name. As each definition is
// added at once, the next name is also tested against it.
void TADBDDLTableManipulation::AddUniqueIndexes(TADBTable& table, bool newTable) {
  for (const std::string& column : uniqueColumns_) {
    std::string name;
    do {
      name = MakeUniqueName("C_Unique$" + column);
    } while (IndexNameTaken(table, name));
    AddIndexDef(table, newTable, name, column, "", "", IndexOptions({ixUnique}));
  }
}

void TADBDDLTableManipulation::ExecuteCreate(TADBQuery& query) {
  std::unique_ptr<TADBTable> table = CreateTableComponent(query, true);
  // This test stands outside Wrapped so that an existing table is reported under its own code and
  // not as a general creation error.
  if (table->Exists()) RaiseADBFmt(30247, TADBMsg::SCannotCreateTableTableAlreadyExists, TableName);
  Wrapped(30248, TADBMsg::SErrorCreatingTable, [&] {
    // Indexes and foreign keys must be in the definitions before CreateTable, which builds the
    // table from them.
    AddPrimaryIndex(*table, true);
    AddUniqueIndexes(*table, true);
    if (foreignKeys_) table->ForeignKeyDefs().Assign(*foreignKeys_);
    table->CreateTable();
  });
}

// ---- CREATE TABLE, DROP TABLE -------------------------------------------

void TADBDDLCreateTable::Parse() {
  if (!NextToken()) RaiseADB(30249, TADBMsg::SBlankSQLCommand);
  // ParseTableName leaves the token after the name current, and ParseColumns expects that to be
  // the "(".
  ParseTableName();
  ParseColumns();
  CheckEnd();
}

void TADBDDLCreateTable::Execute(TADBQuery& query, bool, bool&, bool) { ExecuteCreate(query); }

void TADBDDLDropTable::Parse() {
  if (!NextToken()) RaiseADB(30251, TADBMsg::SBlankSQLCommand);
  ParseTableName();
  // The name may end the statement. RESTRICT is accepted as well and leaves Cascade unchanged, as
  // if nothing had been written.
  if (Token.TokenType == tktNone) return;
  if (IsWord(kwCASCADE))
    Cascade = true;
  else if (!IsWord(kwRESTRICT))
    RaiseFound(30246, TADBMsg::SUnexpectedTokenFoundAtLineColumn);
  CheckEnd();
}

void TADBDDLDropTable::Execute(TADBQuery& query, bool, bool&, bool) {
  Wrapped(30250, TADBMsg::SErrorDroppingTable, [&] {
    std::unique_ptr<TADBTable> table = CreateTableComponent(query, false);
    // Exclusive access is requested before the table is deleted.
    table->SetExclusive(true);
    // Dropping a table that does not exist does nothing and raises no error.
    if (table->Exists()) table->DeleteTable(Cascade);
  });
}

// ---- ALTER TABLE, RENAME TABLE ------------------------------------------

TADBDDLAlterTable::TADBDDLAlterTable(TADBLexer& lexer, TADBQuery& query)
    : TADBDDLTableManipulation(lexer, query),
      DroppedColumns(std::make_unique<TStringList>()),
      RenameFrom(std::make_unique<TStringList>()),
      RenameTo(std::make_unique<TStringList>()) {}

TADBDDLAlterTable::~TADBDDLAlterTable() = default;

// ParseAction picks the action and leaves Token on the last token it used, so that CheckEnd can
// refuse anything after it.
void TADBDDLAlterTable::Parse() {
  if (!NextToken()) RaiseADB(30261, TADBMsg::SBlankSQLCommand);
  ParseTableName();
  ParseAction();
  CheckEnd();
}

void TADBDDLAlterTable::ParseAction() {
  if (Token.TokenType != tktReservedWord)
    RaiseFound(30253, TADBMsg::SADDDROPOrALTERKeywordExpectedBut);
  if (IsWord(kwADD)) {
    ParseAdd();
  } else if (IsWord(kwDROP)) {
    ParseDrop();
  } else if (IsWord(kwALTER) || IsWord(kwMODIFY)) {
    Action = aaModifyColumns;
    ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
    // COLUMN is optional, but the list that follows must be in parentheses because listMode_ stays
    // false on this path.
    if (IsWord(kwCOLUMN)) ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
    ParseColumns();
  } else if (IsWord(kwRENAME)) {
    ParseRename();
  } else {
    RaiseFound(30252, TADBMsg::SADDDROPOrALTERKeywordExpectedBut);
  }
}

// Distinguishes a primary key, a foreign key and a list of columns. COLUMN leaves the "(" for
// ParseColumns, while a bare "(" is consumed here to see what follows it, and listMode_ records
// that. A key may also stand without outer parentheses.
void TADBDDLAlterTable::ParseAdd() {
  ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  if (IsWord(kwCOLUMN)) {
    ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  } else if (Token.TokenType == tktLeftParenthesis) {
    listMode_ = true;
    ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  }
  if (IsWord(kwPRIMARY)) {
    Action = aaAddPrimaryKey;
    ParsePrimaryKey();
    // The key ended on its own ")", so in list mode the outer one must come next. A list that
    // starts with a key can hold nothing else; keys after a column are read by ParseColumns.
    if (listMode_ && (!NextToken() || Token.TokenType != tktRightParenthesis))
      RaiseExpected(30226, ")");
  } else if (IsWord(kwFOREIGN)) {
    Action = aaAddForeignKey;
    ParseForeignKey();
    if (listMode_ && (!NextToken() || Token.TokenType != tktRightParenthesis))
      RaiseExpected(30226, ")");
  } else {
    Action = aaAddColumns;
    ParseColumns();
  }
}

// Handles DROP CONSTRAINT name and the dropping of one or more columns, with or without
// parentheses.
void TADBDDLAlterTable::ParseDrop() {
  ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  if (IsWord(kwCONSTRAINT)) {
    Action = aaDropConstraint;
    ExpectNextToken(tsName | TokenBit(tktReservedWord), 11495,
                    TADBMsg::SConstraintNameExpectedButFoundAtLine);
    ConstraintName = Token.Text;
    // The word after the constraint name is optional, and RESTRICT leaves ConstraintCascade
    // unchanged.
    if (NextToken()) {
      if (IsWord(kwCASCADE))
        ConstraintCascade = true;
      else if (!IsWord(kwRESTRICT))
        RaiseExpected(11496, "CASCADE or RESTRICT");
    }
    return;
  }
  Action = aaDropColumns;
  if (IsWord(kwCOLUMN)) {
    ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  } else if (Token.TokenType == tktLeftParenthesis) {
    listMode_ = true;
    ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  }
  ParseFieldNameList(*DroppedColumns);
  // The list reader stops on the first token after the names.
  if (listMode_) {
    // Token stays on the ")" so that CheckEnd reads what comes after it.
    if (Token.TokenType != tktRightParenthesis) RaiseExpected(30226, ")");
  } else if (Token.TokenType != tktNone) {
    RaiseFound(30246, TADBMsg::SUnexpectedTokenFoundAtLineColumn);
  }
}

void TADBDDLAlterTable::ParseRename() {
  ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  // TO directly after RENAME means the table itself is renamed. Otherwise the token is a column
  // name or the optional word COLUMN before one.
  if (IsWord(kwTO)) {
    Action = aaRenameTable;
    ExpectNextToken(tsNameOrWord, 30230, TADBMsg::STableNameExpectedButFoundAtLine);
    NewTableName = Token.Text;
    return;
  }
  Action = aaRenameColumn;
  if (IsWord(kwCOLUMN)) ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  // The name is already current at this point, so its type is tested directly instead of reading
  // another token.
  if (!InSet(tsNameOrWord, Token)) RaiseFound(10408, TADBMsg::SFieldNameExpectedButFoundAtLine);
  // Old and new names are paired by position in the two lists, so both must grow together.
  RenameFrom->Add(Token.Text);
  if (!NextToken() || !IsWord(kwTO)) RaiseExpected(30352, "TO");
  ExpectNextToken(tsNameOrWord, 10408, TADBMsg::SFieldNameExpectedButFoundAtLine);
  RenameTo->Add(Token.Text);
}

// Applies the parsed action in two ways. Changes to columns and the primary key are written into
// the restructure definitions and take effect in one RestructureTable call; renames, dropped
// constraints and foreign keys are direct calls on the table. Failures inside are reported under
// code 30265 with the original message.
void TADBDDLAlterTable::Execute(TADBQuery& query, bool, bool&, bool) {
  Wrapped(30265, TADBMsg::SErrorAlteringTeble, [&] {
    std::unique_ptr<TADBTable> table = CreateTableComponent(query, false);
    table->SetExclusive(true);
    // The table is opened and closed once with exclusive access before the changes below, which
    // start from the closed table.
    table->Open();
    table->Close();
    switch (Action) {
      case aaAddColumns:
        for (int32_t i = 0; i < columns_.GetCount(); ++i) {
          const TSQLFieldDef& column = *columns_.GetItem(i);
          // Columns added earlier in this loop are already among the definitions, so a name given
          // twice in one statement is refused as well.
          if (table->RestructureFieldDefs().FindFieldDef(column.Name) != nullptr)
            RaiseADBFmt(30351, TADBMsg::SFieldByNameAlreadyExists, column.Name);
          CopyFieldDef(*table->RestructureFieldDefs().AddFieldDef(), column);
        }
        AddUniqueIndexes(*table, false);
        // Keys written among the new columns are made too, not dropped
        // without a word.
        AddPrimaryIndex(*table, false);
        break;
      case aaDropColumns:
        for (int i = 0; i < DroppedColumns->Count(); ++i)
          table->RestructureFieldDefs().DeleteFieldDef((*DroppedColumns)[i]);
        break;
      case aaModifyColumns:
        for (int32_t i = 0; i < columns_.GetCount(); ++i) {
          const TSQLFieldDef& column = *columns_.GetItem(i);
          TADBAdvFieldDef* def = table->RestructureFieldDefs().FindFieldDef(column.Name);
          if (def == nullptr) RaiseADBFmt(30259, TADBMsg::SFieldNotFound, column.Name);
          // Only the options written in the statement replace the old ones; a column given a new
          // type alone keeps its default and bounds.
          CopyFieldDef(*def, column);
          // The options kept from before must suit the type given now.
          CheckAutoincDeclaration(*def);
        }
        break;
      case aaRenameColumn:
        for (int i = 0; i < RenameFrom->Count(); ++i)
          table->RenameField((*RenameFrom)[i], (*RenameTo)[i]);
        break;
      case aaRenameTable:
        table->RenameTable(NewTableName);
        break;
      case aaDropConstraint:
        table->DropConstraint(ConstraintName, ConstraintCascade);
        break;
      case aaAddPrimaryKey:
        AddPrimaryIndex(*table, false);
        break;
      case aaAddForeignKey:
        if (foreignKeys_)
          for (int32_t i = 0; i < foreignKeys_->GetCount(); ++i)
            table->AddForeignKey(*foreignKeys_->GetForeignKey(i));
        break;
    }
    // These four actions have so far changed definitions only, and the restructure carries them
    // out. The other actions have already done their work.
    if (Action == aaAddColumns || Action == aaDropColumns || Action == aaModifyColumns ||
        Action == aaAddPrimaryKey) {
      std::string log;
      if (!table->RestructureTable(log)) RaiseADBFmt(30347, TADBMsg::SRestructureTableError, log);
    }
    // Foreign keys written among new columns may refer to those columns, so they are added once
    // the restructure has created them.
    if (Action == aaAddColumns && foreignKeys_)
      for (int32_t i = 0; i < foreignKeys_->GetCount(); ++i)
        table->AddForeignKey(*foreignKeys_->GetForeignKey(i));
  });
}

// Reads the table name, TO and the new name, and sets the same Action and NewTableName as ALTER
// TABLE with RENAME TO, so both forms run through the same branch of Execute.
void TADBDDLRenameTable::Parse() {
  if (!ReadToken()) RaiseADB(30354, TADBMsg::SBlankSQLCommand);
  ParseTableName();
  if (!IsWord(kwTO)) RaiseExpected(30355, "TO");
  ExpectNextToken(tsNameOrWord, 30230, TADBMsg::STableNameExpectedButFoundAtLine);
  Action = aaRenameTable;
  NewTableName = Token.Text;
  CheckEnd();
}

// ---- CREATE INDEX, DROP INDEX -------------------------------------------

void TADBDDLCreateIndex::Parse() {
  // The accepted form is [UNIQUE] INDEX [IF NOT EXISTS] name ON [MEMORY] table (columns). Token is
  // expected to stand on UNIQUE or INDEX after this read.
  if (!ReadToken()) RaiseADB(30266, TADBMsg::SBlankSQLCommand);
  if (IsWord(kwUNIQUE)) {
    Unique = true;
    ExpectNextToken(TokenBit(tktReservedWord), 30267, TADBMsg::SINDEXKeywordExpectedButFoundAtLine);
  }
  if (!IsWord(kwINDEX)) RaiseFound(30268, TADBMsg::SINDEXKeywordExpectedButFoundAtLine);
  ExpectNextToken(tsNameOrWord, 30269, TADBMsg::SIndexNameExpectedButFoundAtLine);
  // The name set also admits reserved words, so IF arrives where the index name was expected. The
  // real name is read after EXISTS.
  if (IsWord(kwIF)) {
    ExpectNextToken(TokenBit(tktReservedWord), 11236, TADBMsg::SNOTKeywordExpectedButFoundAtLine);
    if (!IsWord(kwNOT)) RaiseFound(11237, TADBMsg::SNOTKeywordExpectedButFoundAtLine);
    ExpectNextToken(TokenBit(tktReservedWord), 11238,
                    TADBMsg::SEXISTSKeywordExpectedButFoundAtLine);
    if (!IsWord(kwEXISTS)) RaiseFound(11239, TADBMsg::SEXISTSKeywordExpectedButFoundAtLine);
    IfNotExists = true;
    ExpectNextToken(tsNameOrWord, 30269, TADBMsg::SIndexNameExpectedButFoundAtLine);
  }
  IndexName = Token.Text;
  ExpectNextToken(TokenBit(tktReservedWord), 30270, TADBMsg::SONKeywordExpectedButFoundAtLine);
  if (!IsWord(kwON)) RaiseFound(30271, TADBMsg::SONKeywordExpectedButFoundAtLine);
  ExpectNextToken(tsNameOrWord, 30272, TADBMsg::STableNameExpectedButFoundAtLine);
  // MEMORY likewise takes the place of the table name, which then has to be read again.
  if (IsWord(kwMEMORY)) {
    MemoryFlag = true;
    ExpectNextToken(tsNameOrWord, 11301, TADBMsg::STableNameExpectedButFoundAtLine);
  }
  TableName = Token.Text;
  ExpectNextToken(TokenBit(tktLeftParenthesis), 30273,
                  TADBMsg::SLeftParenSymbolExpectedButFoundAtLine);
  for (;;) {
    ExpectNextToken(tsNameOrWord, 30274, TADBMsg::SFieldNameExpectedButFoundAtLine);
    // A PASSWORD entry sits in the column list but adds no column: the quoted text goes to
    // Password, and a comma or ")" must follow.
    if (IsWord(kwPASSWORD)) {
      ExpectNextToken(TokenBit(tktQuotedString), 30275,
                      TADBMsg::SQuotedPasswordExpectedForPASSWORDPasswordDataBut);
      Password = Token.Text;
      ExpectNextToken(tsParenOrComma, 30276, TADBMsg::SRightParenOrCommaSymbolExpectedButFound);
    } else {
      TADBIndexField field;
      field.Name = Token.Text;
      ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
      // Other tokens among the modifiers are skipped.
      while (Token.TokenType != tktRightParenthesis && Token.TokenType != tktComma) {
        // The result is ignored on purpose of the loop, which advances in either case until the
        // comma or ")".
        ApplyKeyModifier(Token, field);
        ExpectNextToken(tsAny, 30161, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
      }
      IndexFields.push_back(field);
    }
    if (Token.TokenType == tktRightParenthesis) break;
  }
}

namespace {

// The table of an index statement, opened exclusively for the index work.
std::unique_ptr<TADBTable> OpenIndexTable(TADBSQLCommand& command, TADBQuery& query) {
  // A query that works in memory makes the table an in-memory one even without the word MEMORY.
  // This must come first, because the next test compares the final flag.
  if (!command.MemoryFlag && query.InMemory()) command.MemoryFlag = true;
  // The query's database applies just when table and query are of the same kind. With MEMORY in a
  // query on disk, the flag is true and InMemory is false, so the name stays empty.
  if (command.DatabaseName.empty() && query.InMemory() == command.MemoryFlag)
    command.DatabaseName = query.DatabaseName();
  std::unique_ptr<TADBTable> table = CreateCommandTable(command, query);
  // Exclusive access must be set before Open to apply to it.
  table->SetExclusive(true);
  table->Open();
  return table;
}

}  // namespace

// With IF NOT EXISTS, an index already present under that name makes the statement do nothing,
// whatever columns it has. If AddIndex throws, Close is skipped and the unique_ptr destroys the
// table.
void TADBDDLCreateIndex::Execute(TADBQuery& query, bool, bool&, bool) {
  std::unique_ptr<TADBTable> table = OpenIndexTable(*this, query);
  if (!IfNotExists || table->IndexDefs().IndexOf(IndexName) < 0)
    table->AddIndex(IndexName, JoinNames(IndexFields, ';', PickAll),
                    Unique ? IndexOptions({ixUnique}) : TIndexOptions(),
                    JoinNames(IndexFields, ';', PickDescending),
                    JoinNames(IndexFields, ';', PickCaseInsensitive));
  table->Close();
}

// The accepted form is [IF EXISTS] [MEMORY] table.index [PASSWORD 'text']. Orders.ByDate gives
// TableName Orders and IndexName ByDate.
void TADBDDLDropIndex::Parse() {
  if (!NextToken()) RaiseEnd(30278);
  if (IsWord(kwIF)) {
    ExpectNextToken(TokenBit(tktReservedWord), 11241,
                    TADBMsg::SEXISTSKeywordExpectedButFoundAtLine);
    if (!IsWord(kwEXISTS)) RaiseFound(11242, TADBMsg::SEXISTSKeywordExpectedButFoundAtLine);
    IfExists = true;
    if (!NextToken()) RaiseEnd(11243);
  }
  if (IsWord(kwMEMORY)) {
    MemoryFlag = true;
    ExpectNextToken(tsNameOrWord, 11302, TADBMsg::STableNameExpectedButFoundAtLine);
  }
  TableName = Token.Text;
  // A name without "." names no table: the index alone cannot be found.
  if (!NextToken()) RaiseEnd(30279);
  if (Token.TokenType != tktDot) RaiseExpected(30280, ".");
  if (!NextToken()) RaiseEnd(30281);
  IndexName = Token.Text;
  if (NextToken() && IsWord(kwPASSWORD)) {
    ExpectNextToken(TokenBit(tktQuotedString), 30282,
                    TADBMsg::SQuotedPasswordExpectedForPASSWORDPasswordDataBut);
    Password = Token.Text;
  }
}

void TADBDDLDropIndex::Execute(TADBQuery& query, bool, bool&, bool) {
  std::unique_ptr<TADBTable> table = OpenIndexTable(*this, query);
  // IF EXISTS covers a missing index only; the table itself is opened first in either case.
  if (!IfExists || table->IndexDefs().IndexOf(IndexName) >= 0) table->DeleteIndex(IndexName);
  table->Close();
}

// ---- registration ---------------------------------------------------------

namespace {

// Gives each command class a plain function with one common signature, whose address can be stored
// in the registry.
template <class T>
std::unique_ptr<TADBSQLCommand> Make(TADBLexer& lexer, TADBQuery& query) {
  return TADBSQLCommand::Create<T>(lexer, query);
}

}  // namespace

// Has to run before statements of these six kinds can be dispatched to the classes here. A new DDL
// statement needs its own line.
void RegisterDDLStatements() {
  RegisterSQLCommand(TADBStatementKind::CreateTable, &Make<TADBDDLCreateTable>);
  RegisterSQLCommand(TADBStatementKind::CreateIndex, &Make<TADBDDLCreateIndex>);
  RegisterSQLCommand(TADBStatementKind::DropTable, &Make<TADBDDLDropTable>);
  RegisterSQLCommand(TADBStatementKind::DropIndex, &Make<TADBDDLDropIndex>);
  RegisterSQLCommand(TADBStatementKind::AlterTable, &Make<TADBDDLAlterTable>);
  RegisterSQLCommand(TADBStatementKind::RenameTable, &Make<TADBDDLRenameTable>);
}

#pragma once
// The SQL lexer and the parameter values handed to the SQL engine.
//
// TADBLexer cuts an SQL text into statements (at ";") and each statement into
// tokens. Every parser of the engine walks the token array of the current
// statement through the lexer's current position and leaves the position on
// the first token it did not consume, so the next parser goes on from there.
//
// States: a new lexer stands before its first statement (statement number -1,
// no tokens). NextCommand reads the next non-empty statement (statements that
// hold only blanks and comments are passed over) and puts the position on its
// first token; it answers False once the text is used up. Line and column
// count from 1 at the start of every statement; a line feed starts a new line.
//
// Invariants: a token's text is the word as written, a quoted kind without its
// quotes (a doubled closing quote stands for one), a parameter's name without
// ":", a hexadecimal constant's decimal value. A parameter token carries a copy
// of its parameter's value when the lexer was given a parameter list; the copy
// lives until the next statement is read or the lexer is destroyed.
//
// TADBSQLParam stream form (little-endian): Int32 name length n, n name bytes
// (ANSI, no terminator), then the value in the typed-value stream form.

#include "ADBVariant.h"
#include "Classes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using TTokenType = uint8_t;
constexpr TTokenType tktNone = 0;
constexpr TTokenType tktString = 1;
constexpr TTokenType tktQuotedString = 2;
constexpr TTokenType tktBracketedString = 3;
constexpr TTokenType tktInt = 4;
constexpr TTokenType tktFloat = 5;
constexpr TTokenType tktReservedWord = 6;
constexpr TTokenType tktParameter = 7;
constexpr TTokenType tktLeftParenthesis = 8;
constexpr TTokenType tktRightParenthesis = 9;
constexpr TTokenType tktComma = 10;
constexpr TTokenType tktDot = 11;
constexpr TTokenType tktBackQuotedString = 12;

struct TToken {
  TTokenType TokenType = tktNone;
  bool ParameterMark = false;
  uint16_t ReservedWordID = 295;  // NoReservedWord
  std::string Text;
  // A parameter's value (a copy), shared with the lexer's statement.
  std::shared_ptr<TADBVariant> Value;
  int32_t Line = 0;
  int32_t Column = 0;
};

struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t TokenCount = 0;
  int32_t Position = 0;
  // Where the statement ended, for errors that find no token.
  int32_t EndLine = 1;
  int32_t EndColumn = 1;
};

class TADBSQLParam : public TADBVariant {
 public:
  TADBSQLParam() = default;
  std::string Name;
  uint32_t NameHash = 0;

  void SetName(const std::string& name);
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  void Assign(const TADBVariant& source, bool copy) override;
};

class TADBSQLParams {
 public:
  TADBSQLParams() = default;
  TADBSQLParams(const TADBSQLParams&) = delete;
  TADBSQLParams& operator=(const TADBSQLParams&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  TADBSQLParam* GetItem(int32_t index) const;
  TADBSQLParam* AddParam();
  void Clear() { items_.clear(); }
  // Names compared upper-cased; nullptr when none.
  TADBSQLParam* FindParam(const std::string& name) const;
  int32_t IndexOfNameHash(uint32_t nameHash) const;
  // 0 for no parameters; else CRC-32 from $F37ADE3B over the value hashes.
  uint32_t GetValuesHash() const;

 private:
  std::vector<std::unique_ptr<TADBSQLParam>> items_;
};

// Sub-queries nested in one another deeper than this are refused (30420).
inline constexpr int32_t MaxSubQueryNesting = 64;

class TADBLexer {
 public:
  TADBLexer(std::string sql, const TADBSQLParams* params);
  TADBLexer(const TADBLexer&) = delete;
  TADBLexer& operator=(const TADBLexer&) = delete;

  bool NextCommand();
  bool GetNextToken(TToken& token);
  bool PeekToken(TToken& token) const;
  bool PeekNextToken(TToken& token) const;
  int32_t GetPosition() const { return command_.Position; }
  bool PeekTokenAt(int32_t position, TToken& token);
  void SetTokenCount(int32_t count);
  bool IsReservedWord(const TToken& token, uint16_t wordId) const;
  void FreeTokenValues();

  int32_t StatementNo() const { return statementNo_; }
  // Tokens handed to the parser so far, looks ahead and back included: the
  // parser's steps, counted so that a test can show a parse linear in the
  // length of the text without timing it.
  int64_t TokenReads() const { return tokenReads_; }
  // The statement's parameter values; nil when it has none.
  const TADBSQLParams* Params() const { return params_; }
  // Direct access for statement rewriting.
  TSQLCommand& Command() { return command_; }

 private:
  void ReadCommand();
  void CheckSubQueryNesting() const;
  bool TokenAt(int32_t position, TToken& token) const;

  std::string sql_;
  const TADBSQLParams* params_;
  size_t charPos_ = 0;
  int32_t statementNo_ = -1;
  TSQLCommand command_;
  mutable int64_t tokenReads_ = 0;
};

bool IsEmptyQuotedString(const TToken& token);

// How a token is written back into SQL text: rebuilt scripts write string
// constants in double quotes and parameters as :`name`; rebuilt sub-queries use
// single quotes and :name. Quotes inside a quoted kind are always doubled, so
// the text reads back as the same token.
enum class TSQLTextStyle { Script, SubQuery };
void AppendTokenSQL(std::string& out, const TToken& token, TSQLTextStyle style);
// ":" and a parameter's name as every rebuilt text writes it, so that it
// reads back as the same parameter; alwaysQuote quotes plain names too.
void AppendParameterSQL(std::string& out, const std::string& name, bool alwaysQuote);
// Turns every "?" marker into the named parameter :ADB_MS_ParamN (N from 0).
std::string ReplaceQuestionMarkParams(const std::string& sql);
// Overflow past Int64 raises EIntOverflow.
int64_t HexToInt64(const std::string& text);
// The reserved-word id of an upper-case word; NoReservedWord when none.
uint16_t FindReservedWord(const std::string& upperWord);

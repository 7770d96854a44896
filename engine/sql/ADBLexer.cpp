/*
 * Splits SQL text into statements of typed tokens, and turns tokens and parameters back into text.
 * NextCommand fills the one shared command through TCommandReader, which resumes at the saved
 * character position, so a new call replaces the previous statement's tokens. Within a statement
 * the token methods move or peek around a shared Position. When a parameter list is given,
 * parameter tokens take a copy of the matching value while the text is read, so the values must be
 * set before NextCommand. Syntax errors such as unbalanced parentheses are raised from NextCommand
 * too, before a statement is handed out.
 */
#include "ADBLexer.h"

#include "ADBCipherUtil.h"
#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBStreamChecked.h"
#include "AnsiText.h"
#include "BinaryIO.h"
#include "SysConvert.h"
#include "SysUtils.h"

#include <cstring>
#include <unordered_map>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsHexLetter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Takes both letter cases; a character that is no hex digit counts as 0 without an error.
int HexDigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

// The id is the word's index in ReservedWords. The lookup is case-sensitive, so callers pass upper
// case, as FinishToken does.
uint16_t FindReservedWord(const std::string& upperWord) {
  // Every word of a statement is looked up: a table built once, first id kept.
  static const std::unordered_map<std::string, uint16_t> ids = [] {
    std::unordered_map<std::string, uint16_t> m;
    for (int32_t i = 0; i < ReservedWordCount; ++i)
      m.emplace(ReservedWords[i], static_cast<uint16_t>(i));
    return m;
  }();
  auto it = ids.find(upperWord);
  return it == ids.end() ? NoReservedWord : it->second;
}

// Reads bare hex digits, with no "$" or "0x" in front; "1F" gives 1 * 16 + 15 = 31, and an empty
// text gives 0.
int64_t HexToInt64(const std::string& text) {
  __int128 sum = 0;
  for (char c : text) {
    sum = sum * 16 + HexDigitValue(c);
    // Tested after each digit: the sum is then at most 16 times INT64_MAX plus 15, which the
    // 128-bit type holds, so a long text cannot wrap round before it is refused.
    if (sum > INT64_MAX) throw EIntOverflow("Integer overflow");
  }
  return static_cast<int64_t>(sum);
}

bool IsEmptyQuotedString(const TToken& token) {
  return token.TokenType == tktQuotedString && token.Text.empty();
}

// ---- parameters -------------------------------------------------------------

void TADBSQLParam::SetName(const std::string& name) {
  Name = name;
  // The hash is what IndexOfNameHash compares, so a name changed without SetName would leave it
  // stale.
  NameHash = HashName(name);
}

// Layout: the name's length as four little-endian bytes, the name's bytes, then the value.
// LoadFromStream reads the same order, so the two must change together.
void TADBSQLParam::SaveToStream(TStream& stream) const {
  uint8_t length[4];
  StoreLE<int32_t>(length, static_cast<int32_t>(Name.size()));
  WriteStreamChecked(length, 4, stream, 11192);
  WriteStreamChecked(Name.data(), static_cast<int32_t>(Name.size()), stream, 11193);
  TADBVariant::SaveToStream(stream);
}

void TADBSQLParam::LoadFromStream(TStream& stream) {
  uint8_t bytes[4];
  ReadStreamChecked(bytes, 4, stream, 11190);
  int32_t length = LoadLE<int32_t>(bytes);
  int64_t position = stream.Position();
  int64_t left = stream.Size() - position;
  // A damaged length is refused before anything is allocated for it.
  if (length < 0 || length > left)
    RaiseADBFmt(11191, TADBMsg::SCannotReadFromStreamPositionStreamSize, position, stream.Size(),
                length, std::max<int64_t>(left, 0));
  // Read into a local string first: if the read fails, the parameter keeps its old name and hash.
  std::string name(static_cast<size_t>(length), '\0');
  ReadStreamChecked(name.data(), length, stream, 11191);
  // The stream holds no hash, so it is computed again from the name.
  SetName(name);
  TADBVariant::LoadFromStream(stream);
}

void TADBSQLParam::Assign(const TADBVariant& source, bool copy) {
  if (&source == this) return;
  TADBVariant::Assign(source, copy);
  // A plain variant has no name to give, so assigning one changes the value and keeps this
  // parameter's name.
  if (const auto* param = dynamic_cast<const TADBSQLParam*>(&source)) SetName(param->Name);
}

TADBSQLParam* TADBSQLParams::GetItem(int32_t index) const {
  if (index < 0 || index >= GetCount()) throw EListError("List index out of bounds");
  return items_[static_cast<size_t>(index)].get();
}

TADBSQLParam* TADBSQLParams::AddParam() {
  items_.push_back(std::make_unique<TADBSQLParam>());
  return items_.back().get();
}

// Ignores case and returns the first match in list order; null when there is none. The list keeps
// ownership of the result.
TADBSQLParam* TADBSQLParams::FindParam(const std::string& name) const {
  std::string upper = AnsiUpperCase(name);
  for (const auto& p : items_)
    if (AnsiUpperCase(p->Name) == upper) return p.get();
  return nullptr;
}

// Compares hashes alone, so two names with the same hash are not told apart and the first position
// wins; -1 when none matches.
int32_t TADBSQLParams::IndexOfNameHash(uint32_t nameHash) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->NameHash == nameHash) return static_cast<int32_t>(i);
  return -1;
}

// One checksum over the parameters' hashes in list order, so the same values in another order
// normally give another result. An empty list gives 0.
uint32_t TADBSQLParams::GetValuesHash() const {
  if (items_.empty()) return 0;
  std::string hashes;
  for (const auto& p : items_) AppendLE<uint32_t>(hashes, p->GetHash());
  return CalcCRC32(ValueListHashSeed, hashes.data(), static_cast<int32_t>(hashes.size()));
}

// ---- lexer ------------------------------------------------------------------

TADBLexer::TADBLexer(std::string sql, const TADBSQLParams* params)
    : sql_(std::move(sql)), params_(params) {}

// Drops the command's share of each parameter value. A token copied out through TokenAt holds its
// own share, so its value outlives this.
void TADBLexer::FreeTokenValues() {
  for (auto& t : command_.Tokens) t.Value.reset();
}

bool TADBLexer::NextCommand() {
  // A statement of nothing but blanks and comments (";;") is passed over, so
  // the statements after it are still read.
  do {
    // There are no earlier tokens to release before the first statement is read.
    if (statementNo_ >= 0) FreeTokenValues();
    // Passed-over empty statements are counted too, so in ";;SELECT 1" the SELECT is the third.
    ++statementNo_;
    ReadCommand();
    command_.Position = 0;
  } while (command_.TokenCount == 0 && charPos_ < sql_.size());
  // Runs on the finished token list, since telling a sub-query from a plain parenthesis needs the
  // token after it.
  CheckSubQueryNesting();
  return command_.TokenCount > 0;
}

void TADBLexer::CheckSubQueryNesting() const {
  // A sub-query's text is read again by the statement that runs it, one
  // level after another: unbounded, that costs the square of the depth.
  static const uint16_t select = FindReservedWord("SELECT");
  // A stack, because a closing parenthesis must lower the count just when its own opening one
  // raised it: in "((SELECT 1))" the outer one pushes false, the inner one true, and the depth
  // reaches 1.
  std::vector<bool> opened;  // per open parenthesis: whether a sub-query follows
  int32_t subQueries = 0;
  const auto& tokens = command_.Tokens;
  for (size_t i = 0; i < static_cast<size_t>(command_.TokenCount); ++i) {
    const TToken& t = tokens[i];
    if (t.TokenType == tktLeftParenthesis) {
      const bool sub = i + 1 < static_cast<size_t>(command_.TokenCount) &&
                       tokens[i + 1].TokenType == tktReservedWord &&
                       tokens[i + 1].ReservedWordID == select;
      opened.push_back(sub);
      if (sub && ++subQueries > MaxSubQueryNesting)
        RaiseADBFmt(30420, TADBMsg::SExpressionNestedTooDeeplyAtLine, t.Line, t.Column);
    } else if (t.TokenType == tktRightParenthesis && !opened.empty()) {
      if (opened.back()) --subQueries;
      opened.pop_back();
    }
  }
}

// Past either end the result is false and an empty token that carries the statement's end
// position, so a caller can still report where the text stopped.
bool TADBLexer::TokenAt(int32_t position, TToken& token) const {
  ++tokenReads_;
  if (position >= 0 && position < command_.TokenCount) {
    token = command_.Tokens[static_cast<size_t>(position)];
    return true;
  }
  token = TToken();
  token.Line = command_.EndLine;
  token.Column = command_.EndColumn;
  return false;
}

// Steps first and reads afterwards: right after NextCommand, where Position is 0, this returns the
// second token, and PeekToken is what shows the first.
bool TADBLexer::GetNextToken(TToken& token) {
  // Position stops at one past TokenCount, so repeated calls at the end do not run it further.
  if (command_.Position <= command_.TokenCount) ++command_.Position;
  return TokenAt(command_.Position, token);
}

bool TADBLexer::PeekToken(TToken& token) const { return TokenAt(command_.Position, token); }

bool TADBLexer::PeekNextToken(TToken& token) const { return TokenAt(command_.Position + 1, token); }

// Unlike the other peeks this one moves Position, even to a place outside the list; later reads go
// on from there.
bool TADBLexer::PeekTokenAt(int32_t position, TToken& token) {
  command_.Position = position;
  return TokenAt(position, token);
}

// Cuts the list, or pads it with empty tokens, keeps TokenCount equal to its size, and rewinds to
// the first token. A negative count is taken as 0.
void TADBLexer::SetTokenCount(int32_t count) {
  if (count < 0) count = 0;
  command_.Tokens.resize(static_cast<size_t>(count));
  command_.TokenCount = count;
  command_.Position = 0;
}

// NoReservedWord as the wanted id matches whichever reserved word the token holds.
bool TADBLexer::IsReservedWord(const TToken& token, uint16_t wordId) const {
  if (token.TokenType != tktReservedWord) return false;
  return wordId == NoReservedWord || token.ReservedWordID == wordId;
}

namespace {

// Reads one statement's tokens from the text, up to its ";" or the end.
class TCommandReader {
 public:
  // The position is held by reference, so where this reader stops is where the next statement's
  // reader begins. Lines and columns start again at 1 with each reader, and so count from the
  // start of the statement, not of the whole text.
  TCommandReader(const std::string& sql, size_t& pos, const TADBSQLParams* params,
                 TSQLCommand& command)
      : sql_(sql), pos_(pos), params_(params), command_(command), tokens_(command.Tokens) {}

  void Run() {
    tokens_.clear();
    command_.TokenCount = 0;
    while (pos_ < sql_.size()) {
      const char c = sql_[pos_];
      if (c == ';') {
        FinishToken();
        Take();
        break;
      }
      if (SkipComment(c)) continue;
      if (IsBlank(c)) {
        FinishToken();
        Take();
        continue;
      }
      // On false the open token has been finished and c is still unread, so StartToken takes it.
      if (open_ && ContinueToken(c)) continue;
      StartToken(c);
    }
    FinishToken();
    command_.EndLine = line_;
    command_.EndColumn = column_;
    // Left to the end because the parenthesis depth is known only when the whole statement is
    // read.
    RaiseUnbalanced();
  }

 private:
  char PeekAt(size_t offset) const {
    return pos_ + offset < sql_.size() ? sql_[pos_ + offset] : '\0';
  }
  // Tells the end of the text from a zero character in it; PeekAt gives '\0' for both.
  bool HasNext(size_t offset) const { return pos_ + offset < sql_.size(); }
  char Take() {
    const char c = sql_[pos_++];
    if (c == '\n') {
      ++line_;
      // A carriage return adds no column, so "\r\n" counts as one line break.
      column_ = 1;
    } else if (c != '\r') {
      ++column_;
    }
    prev_ = c;
    return c;
  }

  // A "--" comment runs to the end of its line, a "/*" one to its "*/".
  bool SkipComment(char c) {
    if (c == '-' && PeekAt(1) == '-') {
      FinishToken();
      while (pos_ < sql_.size() && Take() != '\n') {
      }
      return true;
    }
    if (c != '/' || PeekAt(1) != '*') return false;
    FinishToken();
    Take();
    Take();
    while (pos_ < sql_.size()) {
      if (sql_[pos_] == '*' && PeekAt(1) == '/') {
        Take();
        Take();
        break;
      }
      Take();
    }
    return true;
  }

  // Whether c ends the open token rather than belongs to it.
  bool Breaks(const TToken& t, char c) const {
    const bool isNumber = t.TokenType == tktInt || t.TokenType == tktFloat;
    if (std::strchr("><=(),/*:|", c) != nullptr) return true;
    // A point ends a word but belongs to a number: "t.id" gives three tokens, "1.5" one.
    if (c == '.') return !isNumber;
    if (t.TokenType == tktDot) return !IsDigit(c);
    if (t.TokenType == tktString && (c == '+' || c == '-')) return true;
    // A sign continues a number just after its exponent letter: "1E-5" is one token, "1-5" is
    // three.
    if (isNumber && (c == '+' || c == '-')) return !(prev_ == 'E' || prev_ == 'e');
    return false;
  }

  // Adds c to the open token; false when c starts a token of its own.
  bool ContinueToken(char c) {
    TToken& t = tokens_.back();
    if (Breaks(t, c)) {
      FinishToken();
      return false;
    }
    const bool isNumber = t.TokenType == tktInt || t.TokenType == tktFloat;
    if (t.TokenType == tktDot) {
      t.TokenType = tktInt;  // ".5" is one number
    } else if (isNumber && !IsDigit(c) && c != '.') {
      // The digits before the x are dropped: "0x1F" leaves "1F", which FinishNumber turns into
      // "31".
      if (c == 'x') {
        Take();
        t.Text.clear();
        hexMark_ = true;
        return true;
      }
      // Hex letters pass here because they may follow "$" or "0x", and E may open an exponent; a
      // letter such as g raises the error.
      if (!IsHexLetter(c) && c != '+' && c != '-')
        RaiseADBFmt(30062, TADBMsg::SInvalidNumericSymbolAtLineColumn, std::string(1, c), line_,
                    column_);
    }
    t.Text += Take();
    return true;
  }

  // Settles the open token's final type; a second call does nothing, so callers may finish without
  // checking. Parameters are tested before reserved words, so ":SELECT" names a parameter.
  void FinishToken() {
    if (!open_) return;
    open_ = false;
    TToken& t = tokens_.back();
    if (t.TokenType == tktInt) FinishNumber(t);
    hexMark_ = false;
    if (t.ParameterMark && (t.TokenType == tktString || t.TokenType == tktQuotedString ||
                            t.TokenType == tktBackQuotedString)) {
      FinishParameter(t);
    } else if (t.TokenType == tktString) {
      const uint16_t id = FindReservedWord(AnsiUpperCase(t.Text));
      if (id != NoReservedWord) {
        t.TokenType = tktReservedWord;
        t.ReservedWordID = id;
      }
    }
  }

  void FinishNumber(TToken& t) {
    // Hex comes before the search for an exponent, since E is a digit there: "$1E5" becomes the
    // integer "485", while "1E5" becomes a float.
    if (hexMark_) {
      // A constant past Int64 is refused with the lexer's number error.
      try {
        t.Text = IntToStr(HexToInt64(t.Text));
      } catch (const EIntOverflow&) {
        RaiseADBFmt(30062, TADBMsg::SInvalidNumericSymbolAtLineColumn, "$" + t.Text, t.Line,
                    t.Column);
      }
    } else if (t.Text.find('.') != std::string::npos ||
               t.Text.find_first_of("eE") != std::string::npos) {
      t.TokenType = tktFloat;
    }
  }

  void FinishParameter(TToken& t) {
    t.TokenType = tktParameter;
    if (!t.Text.empty() && t.Text[0] == ':') t.Text.erase(0, 1);
    // Without a list the token keeps its name and no value, which is how ReplaceQuestionMarkParams
    // can read a text whose parameters are not known.
    if (params_ == nullptr) return;
    const TADBSQLParam* p = params_->FindParam(t.Text);
    if (p == nullptr) RaiseADBFmt(30358, TADBMsg::SValueForParameterNotFound, t.Text);
    t.Value = std::make_shared<TADBVariant>();
    t.Value->Assign(*p, true);
  }

  // Takes c and opens a token for it, as a plain string until a later step finds a narrower type.
  // The reference to the new token stays valid because nothing else here adds to the list.
  void StartToken(char c) {
    TToken t;
    t.TokenType = tktString;
    t.Line = line_;
    t.Column = column_;
    Take();
    t.Text.assign(1, c);
    tokens_.push_back(std::move(t));
    ++command_.TokenCount;
    open_ = true;
    TToken& tok = tokens_.back();
    if (c == ':') {
      tok.ParameterMark = true;
      if (!HasNext(0)) return;  // a lone ":" at the end: an unnamed parameter
      c = PeekAt(0);
    }
    if (c == '\'' || c == '"' || c == '[' || c == '`') {
      ReadQuoted(tok, c);
      return;
    }
    if (tok.ParameterMark) {
      Take();
      tok.Text += c;
    }
    StartSymbol(tok, c);
  }

  // A quoted text up to its closing quote; a doubled quote stands for one.
  void ReadQuoted(TToken& tok, char quote) {
    int32_t quoteLine = tok.Line, quoteColumn = tok.Column;
    if (tok.ParameterMark) {
      // After ":" the opening quote is still unread; without it, StartToken has already taken the
      // quote.
      quoteLine = line_;
      quoteColumn = column_;
      Take();
    }
    tok.TokenType = quote == '['   ? tktBracketedString
                    : quote == '`' ? tktBackQuotedString
                                   : tktQuotedString;
    tok.Text.clear();
    // FinishParameter strips one leading colon, so this one is spent there and a colon within the
    // quoted name survives.
    if (tok.ParameterMark) tok.Text += ':';
    const char close = quote == '[' ? ']' : quote;
    bool closed = false;
    while (HasNext(0)) {
      const char ch = Take();
      if (ch == close) {
        // With 'it''s' the second quote is followed by a third, so one is kept and reading goes
        // on; the last has no twin and closes the text.
        if (PeekAt(0) == close && HasNext(0)) {
          Take();
          tok.Text += close;
          continue;
        }
        closed = true;
        break;
      }
      tok.Text += ch;
    }
    if (!closed && !unterminated_) {
      unterminated_ = true;
      stringLine_ = quoteLine;
      stringColumn_ = quoteColumn;
    }
    FinishToken();
  }

  // A token that starts with c, other than a quoted text.
  void StartSymbol(TToken& tok, char c) {
    switch (c) {
      case '$':
        tok.TokenType = tktInt;
        tok.Text.clear();
        hexMark_ = true;
        // Left open, so that the digits after "$" are gathered by ContinueToken.
        return;
      case '!':
        if (PeekAt(0) == '=' && HasNext(0)) tok.Text += Take();
        FinishToken();
        return;
      case '~':
        FinishToken();
        return;
      case '(':
        tok.TokenType = tktLeftParenthesis;
        ++depth_;
        openLine_ = tok.Line;
        openColumn_ = tok.Column;
        FinishToken();
        break;
      case ')':
        --depth_;
        closeLine_ = tok.Line;
        closeColumn_ = tok.Column;
        tok.TokenType = tktRightParenthesis;
        FinishToken();
        break;
      case '.':
        tok.TokenType = tktDot;
        // Left open because the next character decides: a digit makes it a number such as ".5",
        // while anything else leaves a dot of its own.
        return;
      case ',':
        tok.TokenType = tktComma;
        FinishToken();
        return;
      default:
        if (IsDigit(c)) tok.TokenType = tktInt;
        break;
    }
    ReadOperator(tok, c);
  }

  // The second character of a two-character operator.
  void ReadOperator(TToken& tok, char c) {
    bool consumed = false;
    if (c == '-' || c == '+' || c == '*' || c == '/' || c == '=') {
      FinishToken();
    } else if (c == '|') {
      if (PeekAt(0) == '|' && HasNext(0)) {
        // Added before FinishToken, so the reserved word lookup sees "||" as a whole; "<=", "<>"
        // and ">=" work the same way.
        tok.Text += Take();
        consumed = true;
      }
      FinishToken();
    } else if (c == '<') {
      if (HasNext(0) && (PeekAt(0) == '=' || PeekAt(0) == '>')) {
        tok.Text += Take();
        consumed = true;
      }
      FinishToken();
    } else if (c == '>') {
      if (HasNext(0) && PeekAt(0) == '=') {
        tok.Text += Take();
        consumed = true;
      }
      FinishToken();
    }
    // A repeated character such as the second "=" of "==" joins after FinishToken has run, so the
    // token keeps the type and id looked up for the single one.
    if (!consumed && std::strchr("<>&|=", c) != nullptr && HasNext(0) && PeekAt(0) == c)
      tok.Text += Take();
  }

  // Parenthesis errors come before the string error: an open quote swallows the rest of the text,
  // its ")" included, so "(a = 'b)" is reported as a missing parenthesis. The position given is
  // that of the last "(" or ")" read.
  void RaiseUnbalanced() const {
    if (depth_ > 0)
      RaiseADBFmt(30059, TADBMsg::SMissingSymbolRightParenAtLineColumn, openLine_, openColumn_);
    if (depth_ < 0)
      RaiseADBFmt(30060, TADBMsg::SUnexpectedSymbolRightParenFoundAtLineColumn, closeLine_,
                  closeColumn_);
    if (unterminated_)
      RaiseADBFmt(30061, TADBMsg::SUnterminatedStringAtLineColumn, stringLine_, stringColumn_);
  }

  const std::string& sql_;
  size_t& pos_;
  const TADBSQLParams* params_;
  TSQLCommand& command_;
  std::vector<TToken>& tokens_;
  int32_t line_ = 1, column_ = 1;
  bool open_ = false, hexMark_ = false;
  int32_t depth_ = 0, openLine_ = 0, openColumn_ = 0, closeLine_ = 0, closeColumn_ = 0;
  bool unterminated_ = false;
  int32_t stringLine_ = 0, stringColumn_ = 0;
  char prev_ = ' ';
};

}  // namespace

void TADBLexer::ReadCommand() { TCommandReader(sql_, charPos_, params_, command_).Run(); }

// ---- "?" markers --------------------------------------------------------------

namespace {

// The reverse of what ReadQuoted does: each closing quote inside the text is written twice so that
// it reads back as one.
std::string Doubled(const std::string& text, char quote) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == quote) out += c;
  }
  return out;
}

// A name that the lexer reads back whole after ":" without quotes.
bool IsPlainParameterName(const std::string& name) {
  if (name.empty()) return false;
  auto letter = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (!letter(static_cast<unsigned char>(name[0]))) return false;
  for (unsigned char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

}  // namespace

void AppendParameterSQL(std::string& out, const std::string& name, bool alwaysQuote) {
  // Back quotes keep a name with blanks, punctuation or a leading digit, and
  // the empty name of a lone ":", one parameter when the text is read again.
  if (!alwaysQuote && IsPlainParameterName(name))
    out += ":" + name;
  else
    out += ":`" + Doubled(name, '`') + "`";
}

// Writes the token as it was understood, not as it was typed: "$1F" comes out as 31. Script style
// puts quoted strings in double quotes and back-quotes each parameter name; otherwise strings get
// single quotes and plain names stay bare.
void AppendTokenSQL(std::string& out, const TToken& t, TSQLTextStyle style) {
  const bool script = style == TSQLTextStyle::Script;
  switch (t.TokenType) {
    case tktParameter:
      AppendParameterSQL(out, t.Text, script);
      break;
    case tktQuotedString: {
      const char quote = script ? '"' : '\'';
      out += quote + Doubled(t.Text, quote) + quote;
      break;
    }
    case tktBackQuotedString:
      out += '`';
      out += Doubled(t.Text, '`');
      out += '`';
      break;
    case tktBracketedString:
      out += '[';
      out += Doubled(t.Text, ']');
      out += ']';
      break;
    default:
      out += t.Text;
      break;
  }
}

// Gives each lone "?" a numbered name: "a = ? AND b = ?" becomes "a = :ADB_MS_Param0 AND b =
// :ADB_MS_Param1 ; ". The numbers run on across statements, so no two markers share one. A "?"
// inside quotes is another token type and stays.
std::string ReplaceQuestionMarkParams(const std::string& sql) {
  TADBLexer lexer(sql, nullptr);
  std::string result;
  int32_t counter = 0;
  while (lexer.NextCommand()) {
    const TSQLCommand& command = lexer.Command();
    for (int32_t i = 0; i < command.TokenCount; ++i) {
      const TToken& t = command.Tokens[static_cast<size_t>(i)];
      if (t.TokenType == tktString && t.Text == "?")
        result += ":ADB_MS_Param" + IntToStr(counter++);
      else
        AppendTokenSQL(result, t, TSQLTextStyle::Script);
      // The blank keeps neighbouring tokens from running together when the text is read again.
      result += ' ';
    }
    result += "; ";
  }
  // With no marker the text goes back untouched; the rebuilt one has lost its comments and
  // original spacing.
  return counter == 0 ? sql : result;
}

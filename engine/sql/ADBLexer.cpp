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

int HexDigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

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

int64_t HexToInt64(const std::string& text) {
  __int128 sum = 0;
  for (char c : text) {
    sum = sum * 16 + HexDigitValue(c);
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
  NameHash = HashName(name);
}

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
  std::string name(static_cast<size_t>(length), '\0');
  ReadStreamChecked(name.data(), length, stream, 11191);
  SetName(name);
  TADBVariant::LoadFromStream(stream);
}

void TADBSQLParam::Assign(const TADBVariant& source, bool copy) {
  if (&source == this) return;
  TADBVariant::Assign(source, copy);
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

TADBSQLParam* TADBSQLParams::FindParam(const std::string& name) const {
  std::string upper = AnsiUpperCase(name);
  for (const auto& p : items_)
    if (AnsiUpperCase(p->Name) == upper) return p.get();
  return nullptr;
}

int32_t TADBSQLParams::IndexOfNameHash(uint32_t nameHash) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->NameHash == nameHash) return static_cast<int32_t>(i);
  return -1;
}

uint32_t TADBSQLParams::GetValuesHash() const {
  if (items_.empty()) return 0;
  std::string hashes;
  for (const auto& p : items_) AppendLE<uint32_t>(hashes, p->GetHash());
  return CalcCRC32(ValueListHashSeed, hashes.data(), static_cast<int32_t>(hashes.size()));
}

// ---- lexer ------------------------------------------------------------------

TADBLexer::TADBLexer(std::string sql, const TADBSQLParams* params)
    : sql_(std::move(sql)), params_(params) {}

void TADBLexer::FreeTokenValues() {
  for (auto& t : command_.Tokens) t.Value.reset();
}

bool TADBLexer::NextCommand() {
  // A statement of nothing but blanks and comments (";;") is passed over, so
  // the statements after it are still read.
  do {
    if (statementNo_ >= 0) FreeTokenValues();
    ++statementNo_;
    ReadCommand();
    command_.Position = 0;
  } while (command_.TokenCount == 0 && charPos_ < sql_.size());
  return command_.TokenCount > 0;
}

bool TADBLexer::TokenAt(int32_t position, TToken& token) const {
  if (position >= 0 && position < command_.TokenCount) {
    token = command_.Tokens[static_cast<size_t>(position)];
    return true;
  }
  token = TToken();
  token.Line = command_.EndLine;
  token.Column = command_.EndColumn;
  return false;
}

bool TADBLexer::GetNextToken(TToken& token) {
  if (command_.Position <= command_.TokenCount) ++command_.Position;
  return TokenAt(command_.Position, token);
}

bool TADBLexer::PeekToken(TToken& token) const { return TokenAt(command_.Position, token); }

bool TADBLexer::PeekNextToken(TToken& token) const { return TokenAt(command_.Position + 1, token); }

bool TADBLexer::PeekTokenAt(int32_t position, TToken& token) {
  command_.Position = position;
  return TokenAt(position, token);
}

void TADBLexer::SetTokenCount(int32_t count) {
  if (count < 0) count = 0;
  command_.Tokens.resize(static_cast<size_t>(count));
  command_.TokenCount = count;
  command_.Position = 0;
}

bool TADBLexer::IsReservedWord(const TToken& token, uint16_t wordId) const {
  if (token.TokenType != tktReservedWord) return false;
  return wordId == NoReservedWord || token.ReservedWordID == wordId;
}

void TADBLexer::ReadCommand() {
  std::vector<TToken>& tokens = command_.Tokens;
  tokens.clear();
  command_.TokenCount = 0;
  const size_t n = sql_.size();
  int32_t line = 1, column = 1;
  bool open = false, hexMark = false;
  int32_t depth = 0, openLine = 0, openColumn = 0, closeLine = 0, closeColumn = 0;
  bool unterminated = false;
  int32_t stringLine = 0, stringColumn = 0;
  char prev = ' ';

  auto peekAt = [&](size_t offset) -> char {
    return charPos_ + offset < n ? sql_[charPos_ + offset] : '\0';
  };
  auto hasNext = [&](size_t offset) { return charPos_ + offset < n; };
  auto take = [&]() -> char {
    char c = sql_[charPos_++];
    if (c == '\n') {
      ++line;
      column = 1;
    } else if (c != '\r') {
      ++column;
    }
    prev = c;
    return c;
  };

  auto finish = [&]() {
    if (!open) return;
    open = false;
    TToken& t = tokens.back();
    if (t.TokenType == tktInt) {
      if (hexMark) {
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
    hexMark = false;
    if (t.ParameterMark && (t.TokenType == tktString || t.TokenType == tktQuotedString ||
                            t.TokenType == tktBackQuotedString)) {
      t.TokenType = tktParameter;
      if (!t.Text.empty() && t.Text[0] == ':') t.Text.erase(0, 1);
      if (params_ != nullptr) {
        const TADBSQLParam* p = params_->FindParam(t.Text);
        if (p == nullptr) RaiseADBFmt(30358, TADBMsg::SValueForParameterNotFound, t.Text);
        t.Value = std::make_shared<TADBVariant>();
        t.Value->Assign(*p, true);
      }
    } else if (t.TokenType == tktString) {
      uint16_t id = FindReservedWord(AnsiUpperCase(t.Text));
      if (id != NoReservedWord) {
        t.TokenType = tktReservedWord;
        t.ReservedWordID = id;
      }
    }
  };

  auto start = [&](char c) {
    TToken t;
    t.TokenType = tktString;
    t.Line = line;
    t.Column = column;
    take();
    t.Text.assign(1, c);
    tokens.push_back(std::move(t));
    ++command_.TokenCount;
    open = true;
    TToken& tok = tokens.back();
    if (c == ':') {
      tok.ParameterMark = true;
      if (!hasNext(0)) return;  // a lone ":" at the end: an unnamed parameter
      c = peekAt(0);
    }
    bool consumed = false;
    if (c == '\'' || c == '"' || c == '[' || c == '`') {
      int32_t quoteLine = tok.Line, quoteColumn = tok.Column;
      if (tok.ParameterMark) {
        quoteLine = line;
        quoteColumn = column;
        take();
      }
      tok.TokenType = c == '['   ? tktBracketedString
                      : c == '`' ? tktBackQuotedString
                                 : tktQuotedString;
      tok.Text.clear();
      if (tok.ParameterMark) tok.Text += ':';
      const char close = c == '[' ? ']' : c;
      bool closed = false;
      while (hasNext(0)) {
        char ch = take();
        if (ch == close) {
          if (peekAt(0) == close && hasNext(0)) {
            take();
            tok.Text += close;
            continue;
          }
          closed = true;
          break;
        }
        tok.Text += ch;
      }
      if (!closed && !unterminated) {
        unterminated = true;
        stringLine = quoteLine;
        stringColumn = quoteColumn;
      }
      finish();
      return;
    }
    if (tok.ParameterMark) {
      take();
      tok.Text += c;
    }
    switch (c) {
      case '$':
        tok.TokenType = tktInt;
        tok.Text.clear();
        hexMark = true;
        return;
      case '!':
        if (peekAt(0) == '=' && hasNext(0)) tok.Text += take();
        finish();
        return;
      case '~':
        finish();
        return;
      case '(':
        tok.TokenType = tktLeftParenthesis;
        ++depth;
        openLine = tok.Line;
        openColumn = tok.Column;
        finish();
        break;
      case ')':
        --depth;
        closeLine = tok.Line;
        closeColumn = tok.Column;
        tok.TokenType = tktRightParenthesis;
        finish();
        break;
      case '.':
        tok.TokenType = tktDot;
        return;
      case ',':
        tok.TokenType = tktComma;
        finish();
        return;
      default:
        if (IsDigit(c)) tok.TokenType = tktInt;
        break;
    }
    if (c == '-' || c == '+' || c == '*' || c == '/' || c == '=') {
      finish();
    } else if (c == '|') {
      if (peekAt(0) == '|' && hasNext(0)) {
        tok.Text += take();
        consumed = true;
      }
      finish();
    } else if (c == '<') {
      if (hasNext(0) && (peekAt(0) == '=' || peekAt(0) == '>')) {
        tok.Text += take();
        consumed = true;
      }
      finish();
    } else if (c == '>') {
      if (hasNext(0) && peekAt(0) == '=') {
        tok.Text += take();
        consumed = true;
      }
      finish();
    }
    if (!consumed && std::strchr("<>&|=", c) != nullptr && hasNext(0) && peekAt(0) == c)
      tok.Text += take();
  };

  while (charPos_ < n) {
    char c = sql_[charPos_];
    if (c == ';') {
      finish();
      take();
      break;
    }
    if (c == '-' && peekAt(1) == '-') {
      finish();
      while (charPos_ < n && take() != '\n') {
      }
      continue;
    }
    if (c == '/' && peekAt(1) == '*') {
      finish();
      take();
      take();
      while (charPos_ < n) {
        if (sql_[charPos_] == '*' && peekAt(1) == '/') {
          take();
          take();
          break;
        }
        take();
      }
      continue;
    }
    if (IsBlank(c)) {
      finish();
      take();
      continue;
    }
    if (open) {
      TToken& t = tokens.back();
      bool isNumber = t.TokenType == tktInt || t.TokenType == tktFloat;
      bool breaks;
      if (std::strchr("><=(),/*:|", c) != nullptr) {
        breaks = true;
      } else if (c == '.') {
        breaks = !isNumber;
      } else if (t.TokenType == tktDot) {
        breaks = !IsDigit(c);
      } else if (t.TokenType == tktString && (c == '+' || c == '-')) {
        breaks = true;
      } else if (isNumber && (c == '+' || c == '-')) {
        breaks = !(prev == 'E' || prev == 'e');
      } else {
        breaks = false;
      }
      if (breaks) {
        finish();
        start(c);
        continue;
      }
      if (t.TokenType == tktDot) {
        t.TokenType = tktInt;  // ".5" is one number
      } else if (isNumber && !IsDigit(c) && c != '.') {
        if (c == 'x') {
          take();
          t.Text.clear();
          hexMark = true;
          continue;
        }
        if (!IsHexLetter(c) && c != '+' && c != '-')
          RaiseADBFmt(30062, TADBMsg::SInvalidNumericSymbolAtLineColumn, std::string(1, c), line,
                      column);
      }
      t.Text += take();
      continue;
    }
    start(c);
  }
  finish();
  command_.EndLine = line;
  command_.EndColumn = column;
  if (depth > 0)
    RaiseADBFmt(30059, TADBMsg::SMissingSymbolRightParenAtLineColumn, openLine, openColumn);
  if (depth < 0)
    RaiseADBFmt(30060, TADBMsg::SUnexpectedSymbolRightParenFoundAtLineColumn, closeLine,
                closeColumn);
  if (unterminated)
    RaiseADBFmt(30061, TADBMsg::SUnterminatedStringAtLineColumn, stringLine, stringColumn);
}

// ---- "?" markers --------------------------------------------------------------

namespace {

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
      result += ' ';
    }
    result += "; ";
  }
  return counter == 0 ? sql : result;
}

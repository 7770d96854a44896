/*
 * Parses SQL conditions and values by recursive descent into a tree of TADBExprNode objects owned
 * by root_, builds key conditions without SQL text, and moves comparisons an index can serve out
 * of the tree into key conditions. Conditions descend through OR, AND, NOT and IS to predicates;
 * values try the numeric, text, BLOB and date forms in turn. The parse methods share lexer_,
 * token_, a memo of tried primaries and a nesting count, which the entry points set up first. A
 * form that does not fit returns null and the position is put back, while an error inside a
 * recognised function raises.
 */
#include "ADBExpressions.h"

#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBMemory.h"
#include "ADBSQLFunctions.h"
#include "ADBScanConditions.h"
#include "ADBScopeGuard.h"
#include "AnsiText.h"
#include "SysConvert.h"

#include <charconv>
#include <cstring>
#include <functional>

namespace {

// Reserved-word ids of the words the expression grammar reads.
const uint16_t kwOR = FindReservedWord("OR");
const uint16_t kwAND = FindReservedWord("AND");
const uint16_t kwNOT = FindReservedWord("NOT");
const uint16_t kwEXISTS = FindReservedWord("EXISTS");
const uint16_t kwISNULL = FindReservedWord("ISNULL");
const uint16_t kwIS = FindReservedWord("IS");
const uint16_t kwTRUE = FindReservedWord("TRUE");
const uint16_t kwFALSE = FindReservedWord("FALSE");
const uint16_t kwUNKNOWN = FindReservedWord("UNKNOWN");
const uint16_t kwLIKE = FindReservedWord("LIKE");
const uint16_t kwNULL = FindReservedWord("NULL");
const uint16_t kwBETWEEN = FindReservedWord("BETWEEN");
const uint16_t kwIN = FindReservedWord("IN");
const uint16_t kwSELECT = FindReservedWord("SELECT");
const uint16_t kwMOD = FindReservedWord("MOD");
const uint16_t kwSHL = FindReservedWord("SHL");
const uint16_t kwSHR = FindReservedWord("SHR");
const uint16_t kwXOR = FindReservedWord("XOR");
const uint16_t kwPOSITION = FindReservedWord("POSITION");
const uint16_t kwPOS = FindReservedWord("POS");
const uint16_t kwLENGTH = FindReservedWord("LENGTH");
const uint16_t kwLASTAUTOINC = FindReservedWord("LASTAUTOINC");
const uint16_t kwMEMORY = FindReservedWord("MEMORY");
const uint16_t kwUPPER = FindReservedWord("UPPER");
const uint16_t kwLOWER = FindReservedWord("LOWER");
const uint16_t kwTRIM = FindReservedWord("TRIM");
const uint16_t kwLTRIM = FindReservedWord("LTRIM");
const uint16_t kwRTRIM = FindReservedWord("RTRIM");
const uint16_t kwSUBSTRING = FindReservedWord("SUBSTRING");
const uint16_t kwFROM = FindReservedWord("FROM");
const uint16_t kwFOR = FindReservedWord("FOR");
const uint16_t kwTOSTRING = FindReservedWord("TOSTRING");
const uint16_t kwTODATE = FindReservedWord("TODATE");
const uint16_t kwTOBLOB = FindReservedWord("TOBLOB");
const uint16_t kwHEX = FindReservedWord("HEX");
const uint16_t kwMIME64 = FindReservedWord("MIME64");
const uint16_t kwSYSDATE = FindReservedWord("SYSDATE");
const uint16_t kwNOW = FindReservedWord("NOW");
const uint16_t kwCURRENT_TIMESTAMP = FindReservedWord("CURRENT_TIMESTAMP");
const uint16_t kwCURRENT_DATE = FindReservedWord("CURRENT_DATE");
const uint16_t kwCURRENT_TIME = FindReservedWord("CURRENT_TIME");
const uint16_t kwEXTRACT = FindReservedWord("EXTRACT");
const uint16_t kwCOUNT = FindReservedWord("COUNT");
const uint16_t kwDISTINCT = FindReservedWord("DISTINCT");
const uint16_t kwASC = FindReservedWord("ASC");
const uint16_t kwDESC = FindReservedWord("DESC");
const uint16_t kwCAST = FindReservedWord("CAST");
const uint16_t kwAS = FindReservedWord("AS");

// Pairs the spelling of a reserved word with an operator code. Several words may share a code, as
// CEIL and CEILING do, so the two spellings build the same node.
struct WordOp {
  const char* word;
  uint8_t op;
};

const WordOp kAggregates[] = {{"COUNT", eopCount}, {"SUM", eopSum},
                              {"AVG", eopAvg},     {"MIN", eopMin},
                              {"MAX", eopMax},     {"GROUP_CONCAT", eopGroupConcat}};
// MOD is also read as an infix operator by ParseTerm, with the same operator code: MOD(7, 3) and 7
// MOD 3 both become (MOD 7 3). HEX as a function is separate from the HEX that names a format
// inside TOBLOB.
const WordOp kNumericFunctions[] = {
    {"ABS", eopAbs},        {"CEIL", eopCeil},   {"CEILING", eopCeil},  {"FLOOR", eopFloor},
    {"MOD", eopMod},        {"POWER", eopPower}, {"POW", eopPower},     {"RANDOM", eopRandom},
    {"RAND", eopRandom},    {"ROUND", eopRound}, {"SIGN", eopSign},     {"TRUNC", eopTrunc},
    {"TRUNCATE", eopTrunc}, {"HEX", eopHex},     {"CUMSUM", eopCumSum}, {"CUMPROD", eopCumProd}};
// Serves both spellings of a date part: the function YEAR(d) and the first word of EXTRACT(YEAR
// FROM d).
const WordOp kDateParts[] = {
    {"YEAR", eopYear},       {"QUARTER", eopQuarter},     {"MONTH", eopMonth},
    {"DAY", eopDay},         {"WEEKDAY", eopWeekDay},     {"DAYOFWEEK", eopDayOfWeek},
    {"DAYNAME", eopDayName}, {"MONTHNAME", eopMonthName}, {"HOUR", eopHour},
    {"MINUTE", eopMinute},   {"SECOND", eopSecond},       {"MSECOND", eopMSecond}};
const WordOp kStringFunctions[] = {{"UPPER", eopUpper},
                                   {"LOWER", eopLower},
                                   {"TRIM", eopTrim},
                                   {"LTRIM", eopLTrim},
                                   {"RTRIM", eopRTrim}};

// Finds the operator of a reserved word in one of the tables above. Other token types give
// eopNone, so a bracketed name such as [year] is not mistaken for a function. ParseFunctionGroup2
// uses the result as a truth value, so eopNone has to stay zero.
template <size_t N>
uint8_t FindWordOp(const WordOp (&table)[N], const TToken& t) {
  if (t.TokenType != tktReservedWord) return eopNone;
  const char* word = ReservedWords[t.ReservedWordID];
  for (const WordOp& w : table)
    if (std::strcmp(word, w.word) == 0) return w.op;
  return eopNone;
}

using Node = std::unique_ptr<TADBExprNode>;

// Builds a condition node with one to three operands, leaving out the null ones; BETWEEN uses all
// three. The two flags are the places that ParsePredicate fills with CaseInsensitive and
// PartialCompare for LIKE, which is why LIKE makes its own node.
Node Boolean(uint8_t op, Node a, Node b = nullptr, Node c = nullptr) {
  auto n = std::make_unique<TADBExprNodeBoolean>(op, true, false);
  if (a) n->AddChild(std::move(a));
  if (b) n->AddChild(std::move(b));
  if (c) n->AddChild(std::move(c));
  return n;
}

// Leaves out null operands, so the same helper makes a RANDOM without an argument, a one-child
// negation and a two-child product.
Node Arith(uint8_t op, Node a, Node b = nullptr) {
  auto n = std::make_unique<TADBExprNodeArithmetic>(op, true, false);
  if (a) n->AddChild(std::move(a));
  if (b) n->AddChild(std::move(b));
  return n;
}

Node NullConstant() {
  auto n = std::make_unique<TADBExprNodeConst>();
  n->Value.Clear(bftInteger);
  return n;
}

Node BooleanConstant(bool b) {
  auto n = std::make_unique<TADBExprNodeConst>();
  n->Value.Clear(bftBoolean);
  n->Value.SetAsBoolean(b);
  return n;
}

// Tests the class as well as the operator code, because the callers treat a match as a list of
// conjuncts or as a BETWEEN with its operands.
bool IsBooleanNode(const TADBExprNode* n, uint8_t op) {
  return n != nullptr && n->Op == op && dynamic_cast<const TADBExprNodeBoolean*>(n) != nullptr;
}

TADBExprNodeComparison* AsComparison(TADBExprNode* n) {
  return dynamic_cast<TADBExprNodeComparison*>(n);
}

TADBExprNodeConst* AsConst(TADBExprNode* n) { return dynamic_cast<TADBExprNodeConst*>(n); }

// A word token that can name a field: not an operator spelled as a word.
bool CanBeName(const TToken& t) {
  switch (t.TokenType) {
    case tktBracketedString:
    case tktBackQuotedString:
    // Reserved words pass here so that one can stand before a dot as a qualifier.
    // ParseFieldReference refuses a reserved word as the field name itself unless it is quoted by
    // brackets or back quotes.
    case tktReservedWord:
      return true;
    case tktString:
      // Names and operators share the type tktString, so the first character tells them apart:
      // amount passes, while <= fails on its <.
      return !t.Text.empty() && std::strchr("+-*/=<>!~&|%^?;", t.Text[0]) == nullptr;
    default:
      return false;
  }
}

// For these types the case rule of an index column must agree with that of the comparison before
// the index may serve it; other types skip that test.
bool IsTextType(TADBBaseFieldType t) { return (t >= 1 && t <= 4) || t == 19 || t == 20; }

}  // namespace

// ---- construction ---------------------------------------------------------------

TADBExpression::TADBExpression() = default;
TADBExpression::TADBExpression(std::unique_ptr<TADBExprNode> root) : root_(std::move(root)) {}
TADBExpression::~TADBExpression() = default;

// ---- lexer access -----------------------------------------------------------------

void TADBExpression::Advance() { lexer_->GetNextToken(token_); }
int32_t TADBExpression::Save() const { return lexer_->GetPosition(); }
// Undoes the Advance calls made since the matching Save. token_ is filled again from the token at
// that position, so the current token and the lexer stay in step; the try-and-go-back steps of the
// parser rest on this pair.
void TADBExpression::Restore(int32_t position) { lexer_->PeekTokenAt(position, token_); }

// The type is tested first, so a quoted [select] is a name and does not count as the word SELECT.
bool TADBExpression::Keyword(uint16_t id) const {
  return token_.TokenType == tktReservedWord && token_.ReservedWordID == id;
}

// Operators arrive as tktString. A quoted '+' has a type of its own and so is not taken for the
// operator.
bool TADBExpression::Symbol(const char* text) const {
  return token_.TokenType == tktString && token_.Text == text;
}

void TADBExpression::RaiseAt(int32_t code, TADBMsg msg) const {
  RaiseADBFmt(code, msg, token_.Line, token_.Column);
}

// The message puts quotes around the expected text, so callers with alternatives write the inner
// quotes themselves: \",' or 'IN\" comes out as ',' or 'IN'.
void TADBExpression::RaiseExpected(int32_t code, const char* expected) const {
  RaiseADBFmt(code, TADBMsg::STokenExpectedButFoundAtLineColumn, expected, token_.Text, token_.Line,
              token_.Column);
}

void TADBExpression::RaiseArgument(int32_t code, const std::string& name) const {
  RaiseADBFmt(code, TADBMsg::SArgumentExpectedForFunctionAtLineColumn, name, token_.Line,
              token_.Column);
}

void TADBExpression::RaiseFound(int32_t code, TADBMsg msg) const {
  RaiseADBFmt(code, msg, token_.Text, token_.Line, token_.Column);
}

// Limits the depth of the finished tree, which the nesting guard cannot do alone: a = 1 OR a = 2
// OR a = 3 is read by a loop, yet every OR puts the tree so far one level deeper. Each parse
// method that adds a level passes its node through here.
TADBExpression::Node TADBExpression::Checked(Node node) const {
  if (node && node->Depth > MaxExprNodeDepth)
    RaiseAt(30420, TADBMsg::SExpressionNestedTooDeeplyAtLine);
  return node;
}

namespace {

// Counts one level of nesting for the length of a parse call.
class TNestingGuard {
 public:
  TNestingGuard(int32_t& nesting, const std::function<void()>& tooDeep) : nesting_(nesting) {
    if (++nesting_ > MaxExprNesting) {
      // A constructor that throws gets no destructor call, so the count is taken back before
      // tooDeep raises.
      --nesting_;
      tooDeep();
    }
  }
  ~TNestingGuard() { --nesting_; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;

 private:
  int32_t& nesting_;
};

// The memo of one parse call is dropped however the call ends.
template <class F>
class TScopeExit {
 public:
  explicit TScopeExit(F f) : f_(std::move(f)) {}
  ~TScopeExit() { f_(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace

// ---- entry points -------------------------------------------------------------------

void TADBExpression::ParseCondition(TADBLexer& lexer) {
  lexer_ = &lexer;
  // The memo is keyed by token position alone, so results from an earlier text would be wrong for
  // this lexer. It is emptied before the parse and, through the scope exit below, after it, even
  // when the parse raises.
  ClearMemo();
  nesting_ = 0;
  TScopeExit done([this] { ClearMemo(); });
  // Looks at the current token without consuming it. The parse can therefore start in the middle
  // of a statement and leaves the lexer on the first token the condition does not use.
  if (!lexer.PeekToken(token_)) RaiseAt(30118, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  root_ = ParseSearchCondition();
  // a AND (b AND c): one AND node with every conjunct.
  if (IsBooleanNode(root_.get(), eopAnd)) {
    // The conjuncts of an inner AND go to the end of the root and the index stays where it is, so
    // an AND nested inside those conjuncts is flattened when the loop reaches it. Other code
    // relies on this: it looks for conjuncts among the direct children of the root.
    for (size_t i = 0; i < root_->Children.size();) {
      if (IsBooleanNode(root_->Children[i].get(), eopAnd)) {
        Node inner = root_->RemoveChild(i);
        for (Node& c : inner->Children) root_->AddChild(std::move(c));
        // The children were moved out and their places hold null pointers, which are dropped
        // before the inner node is destroyed.
        inner->Children.clear();
      } else {
        ++i;
      }
    }
  }
  // Without a field source there is nothing to prepare against yet; BindToCursor or BindToAO
  // prepares the tree later.
  if (source_ != nullptr) root_->Prepare();
}

// Parses a value, such as an item of a select list. Unlike ParseCondition it does not raise when
// no value starts here: root_ is then null and the lexer is back at the start, as for the text
// select, so callers have to test the result.
void TADBExpression::ParseExpression(TADBLexer& lexer) {
  lexer_ = &lexer;
  ClearMemo();
  nesting_ = 0;
  TScopeExit done([this] { ClearMemo(); });
  if (!lexer.PeekToken(token_)) RaiseAt(30136, TADBMsg::SUnexpectedEndOfSQLCommandFoundAt);
  root_ = ParseValue();
}

void TADBExpression::ParseFilter(TADBExprFieldSource* source, const std::string& filter,
                                 bool caseInsensitive, bool partialCompare) {
  // The source and the settings must be in place before the parse, because field nodes take
  // source_ and comparison nodes take the case and partial rules when they are made.
  source_ = source;
  CaseInsensitive = caseInsensitive;
  PartialCompare = partialCompare;
  TADBLexer lexer(filter, nullptr);
  // The lexer is a local object, so the pointer to it is dropped when this call ends, also after
  // an error.
  TScopeExit done([this] { lexer_ = nullptr; });
  if (!lexer.NextCommand()) RaiseADB(30119, TADBMsg::SBlankSQLCommand);
  ParseCondition(lexer);
}

// ---- conditions ---------------------------------------------------------------------

TADBExpression::Node TADBExpression::ParseSearchCondition() {
  // Counted here because parentheses come back to this method through ParseParenthesised, one
  // level of call stack for each.
  TNestingGuard guard(nesting_,
                      [this] { RaiseAt(30420, TADBMsg::SExpressionNestedTooDeeplyAtLine); });
  Node left = ParseAnd();
  // OR binds weakest and groups to the left: a OR b OR c becomes (OR (OR a b) c). Both sides are
  // read by ParseAnd, so a OR b AND c keeps b AND c together.
  while (Keyword(kwOR)) {
    Advance();
    Node right = ParseAnd();
    left = Checked(Boolean(eopOr, std::move(left), std::move(right)));
  }
  return left;
}

// Puts a run of conjuncts into one node, so a long AND does not deepen the tree: a AND b AND c
// becomes (AND a b c). A single condition is returned without an AND around it.
TADBExpression::Node TADBExpression::ParseAnd() {
  Node first = ParseNot();
  if (!first) return nullptr;
  if (!Keyword(kwAND) && !Symbol("&&")) return first;
  Node chain = Boolean(eopAnd, std::move(first));
  while (Keyword(kwAND) || Symbol("&&")) {
    Advance();
    chain->AddChild(ParseNot());
  }
  return Checked(std::move(chain));
}

// NOT EXISTS is tried first, since it makes one negated sub-query node instead of a NOT around it.
// The sign ! is taken here before ParseTerm could see it, so ! a = 1 negates the comparison and
// not the field a.
TADBExpression::Node TADBExpression::ParseNot() {
  if (Node exists = ParseExists()) return exists;
  bool negate = false;
  if (Keyword(kwNOT) || Symbol("!")) {
    negate = true;
    Advance();
  }
  Node r = ParseIs();
  return negate ? Checked(Boolean(eopNot, std::move(r))) : std::move(r);
}

TADBExpression::Node TADBExpression::ParseIs() {
  // ISNULL(a) may stand as a whole condition with no comparison after it, so it is read here
  // before the predicate forms, which ask for an operator.
  if (Keyword(kwISNULL)) return ParseIsNullFunction();
  Node r = ParseParenthesised();
  // The forms that failed have put the position back, so the message names the first token of the
  // refused condition and not the token where the last attempt stopped.
  if (!r) RaiseFound(30066, TADBMsg::SBooleanExpressionExpectedButFoundAtLine);
  if (!Keyword(kwIS)) return r;
  Advance();
  // Here IS follows a complete condition; x IS NULL on a value has already been read by
  // ParsePredicate. IS TRUE and IS NOT FALSE return the condition unchanged, IS FALSE and IS NOT
  // TRUE put a NOT around it, and UNKNOWN turns into a null test of its result.
  bool negate = false;
  if (Keyword(kwNOT) || Symbol("!")) {
    negate = true;
    Advance();
  }
  if (Keyword(kwTRUE)) {
    Advance();
    return negate ? Checked(Boolean(eopNot, std::move(r))) : std::move(r);
  }
  if (Keyword(kwFALSE)) {
    Advance();
    return negate ? std::move(r) : Checked(Boolean(eopNot, std::move(r)));
  }
  if (Keyword(kwUNKNOWN)) {
    Advance();
    return Checked(Boolean(negate ? eopIsNotNull : eopIsNull, std::move(r)));
  }
  RaiseExpected(30067, "TRUE, FALSE or UNKNOWN");
}

TADBExpression::Node TADBExpression::ParseParenthesised() {
  // A parenthesis at the start of a condition opens another condition and not a value. (a = 1 OR b
  // = 2) is read, while (a + b) > 1 fails inside the parentheses; a value in parentheses can stand
  // to the right of the operator, as in 1 < (a + b).
  if (!TokenIs(tktLeftParenthesis)) return ParsePredicate();
  Advance();
  Node r = ParseSearchCondition();
  // Whatever stands where the closing parenthesis belongs is refused, so a
  // condition never silently ends shorter than written.
  if (!TokenIs(tktRightParenthesis)) {
    // At the end of the text there is no token to name, so the message speaks of the missing
    // parenthesis instead.
    if (token_.TokenType == tktNone && token_.Text.empty())
      RaiseAt(30164, TADBMsg::SMissingSymbolRightParenAtLineColumn);
    RaiseFound(30164, TADBMsg::SUnexpectedTokenFoundAtLineColumn);
  }
  Advance();
  return r;
}

// Reads EXISTS or NOT EXISTS with its sub-query. A NOT is consumed on trial, and Restore gives it
// back to ParseNot when no EXISTS follows, as in NOT a = 1.
TADBExpression::Node TADBExpression::ParseExists() {
  const int32_t start = Save();
  bool negate = false;
  if (Keyword(kwNOT)) {
    negate = true;
    Advance();
  }
  if (Keyword(kwEXISTS)) {
    Advance();
    if (Node q = ParseSubQuery(negate, nullptr, 2)) return q;
  }
  Restore(start);
  return nullptr;
}

// Takes NULL at once, before the value forms are tried. CAST uses this too, so CAST(NULL AS
// VARCHAR) parses.
TADBExpression::Node TADBExpression::ParseOperand() {
  if (Keyword(kwNULL)) {
    Advance();
    return NullConstant();
  }
  return ParseValue();
}

// Builds a comparison under the settings of the expression. With PartialCompare on, a text
// constant that ends in a star loses that one star and the comparison becomes a prefix test: Name
// = 'Jo*' turns into a partial comparison with 'Jo'. Without a star it stays a full comparison.
// Parameters keep their text, since their value can change after the parse.
TADBExpression::Node TADBExpression::MakeComparison(uint8_t op, Node left, Node right) {
  bool partial = false;
  if (PartialCompare) {
    for (Node* side : {&left, &right}) {
      TADBExprNodeConst* c = AsConst(side->get());
      if (c == nullptr || c->IsParameter || !c->Value.IsText() || c->Value.IsNull()) continue;
      // Wide text is trimmed as wide text, so removing the star does not send the constant through
      // the narrow string form.
      if (c->Value.IsWide()) {
        std::u16string w = c->Value.GetAsWideString();
        if (w.empty() || w.back() != u'*') continue;
        w.pop_back();
        c->Value.SetAsWideString(w);
      } else {
        std::string s = c->Value.GetAsString();
        if (s.empty() || s.back() != '*') continue;
        s.pop_back();
        c->Value.SetAsString(s);
      }
      partial = true;
    }
  }
  return Checked(std::make_unique<TADBExprNodeComparison>(op, std::move(left), std::move(right),
                                                          NullIsUnknown, CaseInsensitive, partial));
}

// Tries the predicate forms at the current position. When none fits it puts the position back and
// returns null, which ParseIs turns into the error message.
TADBExpression::Node TADBExpression::ParsePredicate() {
  const int32_t start = Save();
  // a. Boolean literal
  if (Keyword(kwTRUE) || Keyword(kwFALSE)) {
    Node n = BooleanConstant(Keyword(kwTRUE));
    Advance();
    return n;
  }
  // A Boolean parameter is a complete condition by itself, as :flag is in a < :limit AND :flag.
  if (TokenIs(tktParameter) && token_.Value && token_.Value->DataType == bftBoolean) {
    Node n = ParseLiteral(2);
    if (n) return n;
  }
  // b. to f. all begin with an operand; the token after it picks the form.
  Node left = ParseOperand();
  if (!left) {
    Restore(start);
    return nullptr;
  }
  uint8_t op = eopNone;
  if (TokenIs(tktString)) {
    const std::string& t = token_.Text;
    op = (t == "=" || t == "==")    ? eopEqual
         : (t == "<>" || t == "!=") ? eopNotEqual
         : t == ">"                 ? eopGreater
         : t == "<"                 ? eopLess
         : t == ">="                ? eopGreaterEqual
         : t == "<="                ? eopLessEqual
                                    : eopNone;
  }
  if (op != eopNone) {
    Advance();
    // This must be asked before ParseOperand moves past the token. Once parsed, the operand no
    // longer shows whether NULL or '' was written.
    const bool nullRight = Keyword(kwNULL) || IsEmptyQuotedString(token_);
    Node right = ParseOperand();
    if (!right) {
      Restore(start);
      return nullptr;
    }
    // x = NULL and x = '' test for null; the right operand stays as a child.
    if (nullRight && (op == eopEqual || op == eopNotEqual))
      op = op == eopEqual ? eopIsNull : eopIsNotNull;
    return MakeComparison(op, std::move(left), std::move(right));
  }
  bool negate = false;
  // Consumed for NOT LIKE, NOT BETWEEN and NOT IN. If none of them follows, the Restore at the end
  // gives the word back.
  if (Keyword(kwNOT)) {
    negate = true;
    Advance();
  }
  if (Keyword(kwLIKE)) {
    Advance();
    if (Node pattern = ParseOperand()) {
      // Built without the Boolean helper so that the node carries the case and partial settings of
      // this expression.
      auto n = std::make_unique<TADBExprNodeBoolean>(negate ? eopNotLike : eopLike, CaseInsensitive,
                                                     PartialCompare);
      n->AddChild(std::move(left));
      n->AddChild(std::move(pattern));
      return Checked(std::move(n));
    }
  } else if (!negate && Keyword(kwIS)) {
    Advance();
    bool isNot = false;
    if (Keyword(kwNOT)) {
      isNot = true;
      Advance();
    }
    if (Keyword(kwNULL)) {
      Advance();
      return Checked(Boolean(isNot ? eopIsNotNull : eopIsNull, std::move(left)));
    }
  } else if (Keyword(kwBETWEEN)) {
    Advance();
    Node low = ParseOperand();
    // This AND belongs to BETWEEN and is consumed here, before ParseAnd can see it. In x BETWEEN 1
    // AND 2 AND y = 3 the first AND separates the bounds and the second one joins the conditions.
    if (low && Keyword(kwAND)) {
      Advance();
      if (Node high = ParseOperand())
        return Checked(Boolean(negate ? eopNotBetween : eopBetween, std::move(left), std::move(low),
                               std::move(high)));
    }
  } else if (Keyword(kwIN)) {
    Advance();
    TToken next;
    // The word after the parenthesis decides between a sub-query and a list, so it is read ahead
    // without moving.
    lexer_->PeekNextToken(next);
    if (!TokenIs(tktLeftParenthesis)) {
      // no list: not an IN predicate
    } else if (next.TokenType == tktReservedWord && next.ReservedWordID == kwSELECT) {
      if (Node q = ParseSubQuery(negate, std::move(left), 1)) return q;
    } else {
      Advance();
      // The first child is the tested value and the others are the list elements: x IN (1, 2)
      // becomes (IN x 1 2).
      Node list = Boolean(negate ? eopNotIn : eopIn, std::move(left));
      for (;;) {
        Node element = ParseValue();
        // No value here means an empty list or a trailing comma, as in (1, ). The list is dropped
        // and the whole predicate fails.
        if (!element) {
          list.reset();
          break;
        }
        list->AddChild(std::move(element));
        // An element followed by neither a comma nor a parenthesis simply leads to the next one,
        // so (1 2 3) reads like (1, 2, 3).
        if (TokenIs(tktComma)) {
          Advance();
        } else if (TokenIs(tktRightParenthesis)) {
          Advance();
          break;
        }
      }
      if (list) return Checked(std::move(list));
    }
  }
  Restore(start);
  return nullptr;
}

// ---- values ---------------------------------------------------------------------------

TADBExpression::Node TADBExpression::ParseValue() {
  TNestingGuard guard(nesting_,
                      [this] { RaiseAt(30420, TADBMsg::SExpressionNestedTooDeeplyAtLine); });
  // The order of the attempts matters. In 1 + 2 || 'x' the numeric form reads 1 + 2, meets || and
  // gives up; from the saved start the text form then reads the same tokens again, with + joining
  // text, and yields (|| 1 2 'x'). Each failed attempt may have moved the lexer, hence the Restore
  // before the next.
  const int32_t start = Save();
  if (Node n = ParseSum()) return n;
  Restore(start);
  if (Node n = ParseStringExpression()) return n;
  Restore(start);
  if (Node n = ParseBlobFunction()) return n;
  Restore(start);
  if (Node n = ParseDateFunction()) return n;
  Restore(start);
  // Date and time parameters are not accepted by the primaries, which ask for numeric and text
  // literals, so they are picked up here.
  if (TokenIs(tktParameter) && token_.Value && token_.Value->IsDateTime()) return ParseLiteral(3);
  // A Boolean parameter is a Boolean literal here too (VALUES (:FLAG)).
  if (TokenIs(tktParameter) && token_.Value && token_.Value->DataType == bftBoolean)
    return ParseLiteral(2);
  if (Keyword(kwTRUE) || Keyword(kwFALSE)) {
    Node n = BooleanConstant(Keyword(kwTRUE));
    Advance();
    return n;
  }
  if (Keyword(kwNULL)) {
    Advance();
    return NullConstant();
  }
  return nullptr;
}

TADBExpression::Node TADBExpression::ParseSum() {
  Node term = ParseTerm();
  if (!term) return nullptr;
  if (Symbol("+") || Symbol("-")) {
    Node sum = Arith(eopAdd, std::move(term));
    while (Symbol("+") || Symbol("-")) {
      // Neither sign is consumed here. ParseSignedFactor reads it and applies it to the first
      // factor of the term, so the node is a pure sum: a - b * c is a plus (-b) * c.
      Node next = ParseTerm();  // the sign belongs to the term
      if (!next) return nullptr;
      sum->AddChild(std::move(next));
    }
    term = Checked(std::move(sum));
  }
  if (Symbol("||")) return nullptr;  // a concatenation: the string form reads it
  return term;
}

TADBExpression::Node TADBExpression::ParseTerm() {
  // Returns right after the operand without looking for a further operator, so in ~a & b the term
  // is ~a and the & is left unread.
  if (Symbol("!") || Symbol("~")) {
    const bool bitwise = Symbol("~");
    const int32_t start = Save();
    Advance();
    Node f = ParseSignedFactor();
    if (!f) {
      Restore(start);
      return nullptr;
    }
    return Checked(bitwise ? Arith(eopBitNot, std::move(f)) : Boolean(eopNot, std::move(f)));
  }
  Node left = ParseSignedFactor();
  if (!left) return nullptr;
  // The operators below share one level and group to the left, and they bind tighter than + and -.
  // So 1 + 2 << 3 is 1 + (2 << 3) = 17, and 6 | 1 * 2 is (6 | 1) * 2 = 14.
  for (;;) {
    uint8_t op = eopNone;
    if (Symbol("*"))
      op = eopMultiply;
    else if (Symbol("/"))
      op = eopDivide;
    else if (Symbol("%") || Keyword(kwMOD))
      op = eopMod;
    else if (Symbol("&"))
      op = eopBitAnd;
    else if (Symbol("|"))
      op = eopBitOr;
    else if (Symbol("<<") || Keyword(kwSHL))
      op = eopShiftLeft;
    else if (Symbol(">>") || Keyword(kwSHR))
      op = eopShiftRight;
    else if (Symbol("^") || Keyword(kwXOR))
      op = eopBitXor;
    if (op == eopNone) return left;
    Advance();
    Node right = ParseSignedFactor();
    // The position is not put back here; ParseValue returns to its saved start when the numeric
    // form fails.
    if (!right) return nullptr;
    left = Checked(Arith(op, std::move(left), std::move(right)));
  }
}

TADBExpression::Node TADBExpression::ParseSignedFactor() {
  // A sign after an operator's own (4 + + 45, A - -1) signs the factor;
  // left unread it would end the sum and leave the text to concatenation.
  bool negate = false;
  // Two minus signs cancel: in a - -1 both are read here and the term is 1, while a - 1 leaves one
  // and gives (- 1).
  while (Symbol("+") || Symbol("-")) {
    if (Symbol("-")) negate = !negate;
    Advance();
  }
  Node f = ParseFactor();
  if (!f) return nullptr;
  return negate ? Checked(Arith(eopNegate, std::move(f))) : std::move(f);
}

TADBExpression::Node TADBExpression::ParseFactor() {
  const int32_t start = Save();
  if (Node p = ParsePrimary()) {
    // Text constants only reach the string form.
    TADBExprNodeConst* c = AsConst(p.get());
    // A text constant ends the numeric attempt, which makes ParseValue read the text form, so 'a'
    // + 'b' becomes a concatenation. A field passes whatever its type, because a field node is not
    // a constant.
    if (c != nullptr && !c->Value.IsNumeric()) return nullptr;
    return p;
  }
  Restore(start);
  return ParseFunctionGroup1();
}

// Reads text operands joined by || or by +, which mean the same here, into one concatenation node.
// A single operand is returned as it is, so UPPER(a) gets no extra node.
TADBExpression::Node TADBExpression::ParseStringExpression() {
  // Text functions nest through here without passing a value expression.
  TNestingGuard guard(nesting_,
                      [this] { RaiseAt(30420, TADBMsg::SExpressionNestedTooDeeplyAtLine); });
  Node first = ParseStringOperand();
  if (!first || !(Symbol("||") || Symbol("+"))) return first;
  auto chain = std::make_unique<TADBExprNodeStringFunction>(eopConcat, true, false);
  chain->AddChild(std::move(first));
  while (Symbol("||") || Symbol("+")) {
    Advance();
    const int32_t at = Save();
    if (Node next = ParseStringOperand())
      chain->AddChild(std::move(next));
    else
      Restore(at);
  }
  return Checked(std::move(chain));
}

// Any primary may be an operand, numbers and fields included. The text functions come second,
// after the position has been put back.
TADBExpression::Node TADBExpression::ParseStringOperand() {
  const int32_t start = Save();
  if (Node p = ParsePrimary()) return p;
  Restore(start);
  Node f = ParseFunctionGroup2();
  if (!f) Restore(start);
  return f;
}

// Clears just the entries that were used and keeps the storage, so a short parse does not pay for
// the longest text seen before.
void TADBExpression::ClearMemo() {
  for (int32_t p : memoUsed_) memo_[static_cast<size_t>(p)] = Memo();
  memoUsed_.clear();
}

// Remembers what was found at each token position. The numeric and the text form both begin with
// the same primary, so without the memo each level of parentheses would be parsed again by both,
// and the work would double with every level. An entry is untried (0), failed (1), a success
// without children (2), or a stored success (3).
TADBExpression::Node TADBExpression::ParsePrimary() {
  const int32_t start = Save();
  if (start < 0) return nullptr;
  if (static_cast<size_t>(start) >= memo_.size()) memo_.resize(static_cast<size_t>(start) + 1);
  Memo& memo = memo_[static_cast<size_t>(start)];
  if (memo.state == 1) return nullptr;
  if (memo.state == 3) {
    // A stored result must also move the lexer to where the first reading ended. The caller gets a
    // copy, because it becomes part of a tree and may be changed there.
    Restore(memo.end);
    return memo.node->Clone();
  }
  Node n = ParsePrimaryUncached();
  Memo& entry = memo_[static_cast<size_t>(start)];  // the vector may have grown
  // A position is listed for ClearMemo the first time it is tried. State 2 comes through here
  // again on a later reading and must not be listed twice.
  if (entry.state == 0) memoUsed_.push_back(start);
  if (!n) {
    // A failed primary leaves the position where it was, so callers can try another form at once.
    Restore(start);
    entry.state = 1;
  } else if (n->Children.empty()) {
    // A literal or a field costs little to read again, so no copy is kept and a later call parses
    // it anew.
    entry.state = 2;
  } else {
    entry.state = 3;
    entry.node = n->Clone();
    entry.end = Save();
  }
  return n;
}

TADBExpression::Node TADBExpression::ParsePrimaryUncached() {
  const int32_t start = Save();
  // 1. literals and parameters
  if (Node n = ParseLiteral(0)) return n;
  // The numeric place comes first, so a parameter without a value becomes a numeric constant; the
  // text place refuses it.
  if (Node n = ParseLiteral(1)) return n;
  // 2. field reference
  if (Node n = ParseFieldReference()) return n;
  // A field reference may have consumed a name or a dot before it failed. YEAR(d), for example, is
  // refused at the parenthesis and has to be read again as a function.
  Restore(start);
  // 3. scalar sub-query
  if (TokenIs(tktLeftParenthesis)) {
    TToken next;
    lexer_->PeekNextToken(next);
    // A parenthesis followed by SELECT is a scalar sub-query; with anything else after it the
    // parenthesis encloses a value, read further down.
    if (next.TokenType == tktReservedWord && next.ReservedWordID == kwSELECT) {
      if (Node q = ParseSubQuery(false, nullptr, 0)) return q;
      Restore(start);
    }
  }
  // 4. aggregates and numeric functions
  if (Node n = ParseAggregate()) return n;
  if (Node n = ParseFunctionGroup3()) return n;
  // 5. parenthesised value
  if (TokenIs(tktLeftParenthesis)) {
    Advance();
    Node inner = ParseValue();
    if (inner) {
      // Once a value has been read inside the parentheses the missing ) is an error and no reason
      // to go back: x = (1 + 2 3) is reported at the 3.
      if (!TokenIs(tktRightParenthesis)) RaiseExpected(30071, ")");
      Advance();
      return inner;
    }
    Restore(start);
  }
  // 6. CAST
  return ParseCast();
}

// place: 0 numeric, 1 text, 2 Boolean, 3 date and time.
TADBExpression::Node TADBExpression::ParseLiteral(uint8_t place) {
  // Converts the token text and insists that the whole of it is used. from_chars does not depend
  // on the locale and reports a number out of range, so 99999999999999999999, which does not fit
  // 64 bits, raises 30062 instead of wrapping.
  auto number = [&](TADBBaseFieldType type) -> Node {
    auto n = std::make_unique<TADBExprNodeConst>();
    const std::string& text = token_.Text;
    const char* first = text.data();
    const char* last = first + text.size();
    bool ok;
    if (type == bftLargeInt) {
      int64_t v = 0;
      auto r = std::from_chars(first, last, v);
      ok = r.ec == std::errc() && r.ptr == last;
      n->Value.Clear(bftLargeInt);
      if (ok) n->Value.SetAsLargeInt(v);
    } else {
      double v = 0;
      auto r = std::from_chars(first, last, v);
      ok = r.ec == std::errc() && r.ptr == last;
      n->Value.Clear(bftDouble);
      if (ok) n->Value.SetAsDouble(v);
    }
    if (!ok)
      RaiseADBFmt(30062, TADBMsg::SInvalidNumericSymbolAtLineColumn, text, token_.Line,
                  token_.Column);
    // text refers to the current token, so the lexer may move on only after the number is
    // converted and a possible message is made.
    Advance();
    return n;
  };
  if (place == 0 && TokenIs(tktInt)) return number(bftLargeInt);
  if (place == 0 && TokenIs(tktFloat)) return number(bftDouble);
  if (place == 1 && TokenIs(tktQuotedString)) {
    auto n = std::make_unique<TADBExprNodeConst>();
    n->Value.Clear(bftString);
    n->Value.SetAsString(token_.Text);
    Advance();
    return n;
  }
  if (!TokenIs(tktParameter)) return nullptr;
  const TADBVariant* v = token_.Value.get();
  // A parameter without a value, or with a null one, fits the numeric place; the text place
  // refuses nulls, so it is accepted once and as a number. The Boolean and date places go by the
  // declared type and take a null of that type.
  const bool isNull = v == nullptr || v->IsNull();
  const TADBBaseFieldType t = v == nullptr ? 0 : v->DataType;
  bool accepted = false;
  switch (place) {
    case 0:
      accepted = isNull || IsNumericBaseFieldType(t) || t == bftBytes;
      break;
    case 1:
      accepted = !isNull && (IsTextBaseFieldType(t) || IsBLOBBaseFieldType(t));
      break;
    case 2:
      accepted = t == bftBoolean;
      break;
    default:
      accepted = t == bftDate || t == bftTime || t == bftDateTime;
      break;
  }
  if (!accepted) return nullptr;
  // The node holds a copy of the value and the hash of the name. CollectParameters finds it again,
  // so a new value can be set without another parse.
  auto n = std::make_unique<TADBExprNodeConst>();
  n->IsParameter = true;
  n->ParamNameHash = HashName(token_.Text);
  if (v != nullptr) n->Value.Assign(*v, true);
  Advance();
  return n;
}

// Reads NAME or QUALIFIER.NAME. On failure the position may have moved, and ParsePrimaryUncached
// puts it back.
TADBExpression::Node TADBExpression::ParseFieldReference() {
  if (!CanBeName(token_)) return nullptr;
  TToken last = token_;
  std::string qualifier;
  Advance();
  if (TokenIs(tktDot)) {
    Advance();
    if (Symbol("*")) {
      // ALIAS.* of a select list: every field of that source.
      Advance();
      // The star takes the place of a field name, with the alias as its qualifier.
      return std::make_unique<TADBExprNodeField>(source_, last.Text, "*");
    }
    if (!CanBeName(token_)) return nullptr;
    qualifier = last.Text;
    last = token_;
    Advance();
  }
  // A parenthesis after the name means a function call, and a bare reserved word is not a field.
  // With brackets or back quotes the same word has another token type and passes, as `select` = 1
  // does.
  if (last.TokenType == tktReservedWord || TokenIs(tktLeftParenthesis)) return nullptr;
  return std::make_unique<TADBExprNodeField>(source_, qualifier, last.Text);
}

// The text of "( SELECT ... )" from SELECT to the closing parenthesis, which
// is consumed; the current token is the opening parenthesis.
bool TADBExpression::ReadSubQueryText(std::string& text) {
  Advance();
  // The opening parenthesis already counts as one level, so the loop ends at its own partner: in
  // (SELECT * FROM t WHERE (a = 1)) the inner pair goes to 2 and back to 1, and the last
  // parenthesis reaches 0 and is left out of the text.
  int32_t depth = 1;
  bool afterDot = true;  // no blank before the first token
  text.clear();
  for (;;) {
    // The text ended before the parenthesis was closed; the caller then treats this as no
    // sub-query.
    if (TokenIs(tktNone)) return false;
    if (TokenIs(tktLeftParenthesis)) ++depth;
    if (TokenIs(tktRightParenthesis) && --depth == 0) {
      Advance();
      return true;
    }
    // Tokens are joined by one blank, except directly after a dot, so s.t is written s .t and
    // still reads as one qualified name.
    if (!afterDot) text += ' ';
    AppendTokenSQL(text, token_, TSQLTextStyle::SubQuery);
    afterDot = TokenIs(tktDot);
    Advance();
  }
}

// kind: 0 scalar, 1 IN, 2 EXISTS.
TADBExpression::Node TADBExpression::ParseSubQuery(bool negated, Node left, int kind) {
  if (!TokenIs(tktLeftParenthesis)) return nullptr;
  TToken next;
  lexer_->PeekNextToken(next);
  // Checked before anything is consumed, so the caller can still read the parenthesis as something
  // else.
  if (!(next.TokenType == tktReservedWord && next.ReservedWordID == kwSELECT)) return nullptr;
  std::string sql;
  if (!ReadSubQueryText(sql)) return nullptr;
  std::unique_ptr<TADBExprNodeSubQuery> n;
  if (kind == 1)
    n = std::make_unique<TADBExprNodeSubQueryIN>(sql, negated, std::move(left));
  else if (kind == 2)
    n = std::make_unique<TADBExprNodeSubQueryExists>(sql, negated);
  else
    n = std::make_unique<TADBExprNodeSubQuery>(sql);
  // The sub-query is kept as text, so the node needs the database, the session and the parameters
  // of the statement around it.
  n->SetContext(DatabaseName, SessionName, InMemory, lexer_->Params());
  return n;
}

// ---- functions ------------------------------------------------------------------------

TADBExpression::Node TADBExpression::ParseFunctionGroup1() {
  // From here on the function is recognised, so a wrong token raises with a code of its own
  // instead of returning null. The other function groups work the same way, which keeps a faulty
  // call from being read again as something else.
  if (Keyword(kwPOSITION) || Keyword(kwPOS)) {
    Advance();
    if (!TokenIs(tktLeftParenthesis)) RaiseExpected(30078, "(");
    Advance();
    Node s = ParseStringExpression();
    if (!s) RaiseArgument(30079, "POS");
    // POS('b' IN a) and POS('b', a) build the same node. The text form does not read IN, so the
    // word is still there to act as the separator.
    if (!TokenIs(tktComma) && !Keyword(kwIN)) RaiseExpected(30080, ",' or 'IN");
    Advance();
    Node t = ParseStringExpression();
    if (!t) RaiseArgument(30081, "POS");
    if (!TokenIs(tktRightParenthesis)) RaiseExpected(30082, ")");
    Advance();
    auto n = std::make_unique<TADBExprNodeStringFunction>(eopPos, true, false);
    n->AddChild(std::move(s));
    n->AddChild(std::move(t));
    return Checked(std::move(n));
  }
  if (Keyword(kwLENGTH)) {
    Advance();
    if (!TokenIs(tktLeftParenthesis)) RaiseExpected(30083, "(");
    Advance();
    Node s = ParseStringExpression();
    if (!s) RaiseArgument(30085, "LENGTH");
    if (!TokenIs(tktRightParenthesis)) RaiseExpected(30084, ")");
    Advance();
    auto n = std::make_unique<TADBExprNodeStringFunction>(eopLength, true, false);
    n->AddChild(std::move(s));
    return Checked(std::move(n));
  }
  if (Keyword(kwLASTAUTOINC)) {
    Advance();
    if (!TokenIs(tktLeftParenthesis)) RaiseExpected(30086, "(");
    Advance();
    auto n = std::make_unique<TADBExprNodeSystem>();
    // The expression's own database settings are the defaults; the word MEMORY inside the
    // parentheses overrides the storage flag for this call.
    n->InMemory = InMemory;
    n->DatabaseName = DatabaseName;
    n->SessionName = SessionName;
    if (Keyword(kwMEMORY)) {
      n->InMemory = true;
      Advance();
    }
    std::string first = token_.Text;
    Advance();
    if (!TokenIs(tktComma)) {
      n->DatabaseName = first;
      first = token_.Text;
      Advance();
    }
    n->TableName = first;
    if (!TokenIs(tktComma)) RaiseExpected(30334, ",");
    Advance();
    n->FieldName = token_.Text;
    Advance();
    if (!TokenIs(tktRightParenthesis)) RaiseExpected(30089, ")");
    Advance();
    // The table opens now, so an unknown table or field fails the parse.
    n->Open();
    return n;
  }
  if (Keyword(kwISNULL)) return ParseIsNullFunction();
  return nullptr;
}

// Called with the current token on ISNULL, from ParseIs for a bare condition and from
// ParseFunctionGroup1 for a value. The second argument is optional, and the number of children
// tells the two forms apart.
TADBExpression::Node TADBExpression::ParseIsNullFunction() {
  Advance();
  if (!TokenIs(tktLeftParenthesis))
    RaiseFound(11597, TADBMsg::SLeftParenSymbolExpectedButFoundAtLine);
  Advance();
  Node x = ParseValue();
  if (!x) RaiseArgument(11598, "ISNULL");
  auto n = std::make_unique<TADBExprNodeIsNullFunction>(eopIsNullFunction, true, false);
  n->AddChild(std::move(x));
  if (TokenIs(tktComma)) {
    Advance();
    Node y = ParseValue();
    if (!y) RaiseArgument(11598, "ISNULL");
    n->AddChild(std::move(y));
  }
  if (!TokenIs(tktRightParenthesis))
    RaiseADBFmt(11599, TADBMsg::SMissingSymbolRightParenAtLineColumn, token_.Line, token_.Column);
  Advance();
  return Checked(std::move(n));
}

TADBExpression::Node TADBExpression::ParseFunctionGroup2() {
  if (uint8_t op = FindWordOp(kStringFunctions, token_)) {
    Advance();
    if (!TokenIs(tktLeftParenthesis)) RaiseExpected(30090, "(");
    Advance();
    Node s = ParseStringExpression();
    // The parenthesis is tested before the argument: UPPER() has its parenthesis and so reports
    // the missing argument, 30092, while UPPER(a b) reports the parenthesis.
    if (!TokenIs(tktRightParenthesis)) RaiseExpected(30091, ")");
    if (!s)
      RaiseADBFmt(30092, TADBMsg::SStringArgumentExpectedForFunctionButFound, GetOperatorName(op),
                  token_.Text, token_.Line, token_.Column);
    Advance();
    auto n = std::make_unique<TADBExprNodeStringFunction>(op, true, false);
    n->AddChild(std::move(s));
    return Checked(std::move(n));
  }
  if (Keyword(kwSUBSTRING)) {
    Advance();
    if (!TokenIs(tktLeftParenthesis)) RaiseExpected(30098, "(");
    Advance();
    Node s = ParseStringExpression();
    if (!s) RaiseArgument(30099, GetOperatorName(eopSubstring));
    if (!TokenIs(tktComma) && !Keyword(kwFROM)) RaiseExpected(30100, ",' or 'from");
    Advance();
    // Start and length are read as numeric sums, so a text constant is refused here. FROM and FOR
    // stand for the two commas: SUBSTRING(a FROM 2 FOR 3) equals SUBSTRING(a, 2, 3).
    Node start = ParseSum();
    if (!start) RaiseArgument(30101, GetOperatorName(eopSubstring));
    auto n = std::make_unique<TADBExprNodeStringFunction>(eopSubstring, true, false);
    n->AddChild(std::move(s));
    n->AddChild(std::move(start));
    // Without a length the node keeps two children, as in (SUBSTRING a 2).
    if (TokenIs(tktComma) || Keyword(kwFOR)) {
      Advance();
      Node length = ParseSum();
      if (!length) RaiseArgument(30101, GetOperatorName(eopSubstring));
      n->AddChild(std::move(length));
      if (!TokenIs(tktRightParenthesis)) RaiseExpected(30104, ")");
    } else if (!TokenIs(tktRightParenthesis)) {
      RaiseExpected(30103, ")' or ',' or 'FOR");
    }
    Advance();
    return Checked(std::move(n));
  }
  if (Keyword(kwTOSTRING)) {
    Advance();
    if (!TokenIs(tktLeftParenthesis)) RaiseExpected(30093, "(");
    Advance();
    Node x = ParseValue();
    if (!x) RaiseArgument(30094, GetOperatorName(eopToString));
    if (!TokenIs(tktComma) && !Keyword(kwFROM)) RaiseExpected(30095, ",");
    Advance();
    // The format must be a quoted constant because it is stored in the node as plain text and is
    // not evaluated for each row. TODATE keeps the same rule.
    if (!TokenIs(tktQuotedString))
      RaiseFound(30096, TADBMsg::SConstDateFormatStringExpectedButFoundAt);
    std::string format = token_.Text;
    Advance();
    if (!TokenIs(tktRightParenthesis)) RaiseExpected(30097, ")");
    Advance();
    return Checked(std::make_unique<TADBExprNodeDateFunction>(eopToString, std::move(x), format));
  }
  return nullptr;
}

TADBExpression::Node TADBExpression::ParseFunctionGroup3() {
  uint8_t op = FindWordOp(kNumericFunctions, token_);
  if (op == eopNone) return nullptr;
  Advance();
  // RANDOM may stand without parentheses and then has no child. With parentheses an argument is
  // required, as for the other functions of this group.
  if (op == eopRandom && !TokenIs(tktLeftParenthesis)) return Arith(eopRandom, nullptr);
  if (!TokenIs(tktLeftParenthesis))
    RaiseFound(11639, TADBMsg::SLeftParenSymbolExpectedButFoundAtLine);
  Advance();
  Node x = ParseValue();
  if (!x) RaiseArgument(11640, GetOperatorName(op));
  Node n = Arith(op, std::move(x));
  // MOD and POWER need a second argument; for ROUND, TRUNC and HEX it is optional. The others stop
  // at the comma, so ABS(1, 2) raises 11644 for the missing parenthesis.
  if (op == eopMod || op == eopPower) {
    if (!TokenIs(tktComma)) RaiseExpected(11641, ",");
    Advance();
    Node y = ParseValue();
    if (!y) RaiseArgument(11642, GetOperatorName(op));
    n->AddChild(std::move(y));
  } else if ((op == eopRound || op == eopTrunc || op == eopHex) && TokenIs(tktComma)) {
    Advance();
    Node y = ParseValue();
    if (!y) RaiseArgument(11643, GetOperatorName(op));
    n->AddChild(std::move(y));
  }
  if (!TokenIs(tktRightParenthesis))
    RaiseFound(11644, TADBMsg::SRightParenSymbolExpectedButFoundAtLine);
  Advance();
  return Checked(std::move(n));
}

TADBExpression::Node TADBExpression::ParseDateFunction() {
  if (Keyword(kwSYSDATE) || Keyword(kwNOW) || Keyword(kwCURRENT_TIMESTAMP) ||
      Keyword(kwCURRENT_DATE) || Keyword(kwCURRENT_TIME)) {
    // NOW, SYSDATE and CURRENT_TIMESTAMP become the same operator. Just the word is consumed, so a
    // parenthesis after it stays unread.
    uint8_t op = Keyword(kwCURRENT_DATE)   ? eopCurrentDate
                 : Keyword(kwCURRENT_TIME) ? eopCurrentTime
                                           : eopNow;
    Advance();
    return std::make_unique<TADBExprNodeDateFunction>(op, nullptr, std::string());
  }
  if (Keyword(kwTODATE)) {
    Advance();
    if (!TokenIs(tktLeftParenthesis)) RaiseExpected(30105, "(");
    Advance();
    Node s = ParseStringExpression();
    if (!s) RaiseArgument(30107, "ToDate");
    if (!TokenIs(tktComma)) RaiseExpected(30108, ",");
    Advance();
    if (!TokenIs(tktQuotedString))
      RaiseFound(30109, TADBMsg::SConstDateFormatStringExpectedButFoundAt);
    std::string format = token_.Text;
    Advance();
    if (!TokenIs(tktRightParenthesis)) RaiseExpected(30106, ")");
    Advance();
    return Checked(std::make_unique<TADBExprNodeDateFunction>(eopToDate, std::move(s), format));
  }
  uint8_t op = eopNone;
  // Both branches end on the token before the argument: the comma or FROM of EXTRACT, or the
  // opening parenthesis of a plain date part. The Advance after them steps over either one, so
  // EXTRACT(YEAR FROM d) and YEAR(d) share the remaining code and give the same node.
  if (Keyword(kwEXTRACT)) {
    Advance();
    if (!TokenIs(tktLeftParenthesis)) RaiseExpected(11601, "(");
    Advance();
    op = FindWordOp(kDateParts, token_);
    if (op == eopNone) RaiseArgument(11604, "EXTRACT");
    Advance();
    if (!TokenIs(tktComma) && !Keyword(kwFROM))
      RaiseFound(11602, TADBMsg::SFROMOrCommaExpectedButFoundAt);
  } else {
    op = FindWordOp(kDateParts, token_);
    if (op == eopNone) return nullptr;
    Advance();
    if (!TokenIs(tktLeftParenthesis)) RaiseExpected(11603, "(");
  }
  Advance();
  Node x = ParseValue();
  if (!x) RaiseArgument(11604, GetOperatorName(op));
  if (!TokenIs(tktRightParenthesis)) RaiseExpected(11605, ")");
  Advance();
  return Checked(std::make_unique<TADBExprNodeDateFunction>(op, std::move(x), std::string()));
}

TADBExpression::Node TADBExpression::ParseBlobFunction() {
  if (!Keyword(kwTOBLOB)) return nullptr;
  Advance();
  if (!TokenIs(tktLeftParenthesis)) RaiseExpected(11345, "(");
  Advance();
  if (!TokenIs(tktQuotedString)) RaiseFound(11346, TADBMsg::SConstBLOBValueAsQuotedStringExpected);
  std::string text = token_.Text;
  Advance();
  // 0 stands for MIME64, which also applies when no format is written, and 1 for HEX.
  int32_t format = 0;
  if (TokenIs(tktComma)) {
    Advance();
    if (Keyword(kwHEX))
      format = 1;
    else if (!Keyword(kwMIME64))
      RaiseFound(11347, TADBMsg::SBLOBValueFormatExpectedButFoundAt);
    Advance();
  }
  if (!TokenIs(tktRightParenthesis)) RaiseExpected(11348, ")");
  Advance();
  return std::make_unique<TADBExprNodeBLOBFunction>(text, format);
}

// Reads an aggregate call. DISTINCT is accepted on either side of the parenthesis, so SUM DISTINCT
// (a) and SUM(DISTINCT a) give the same node.
TADBExpression::Node TADBExpression::ParseAggregate() {
  uint8_t op = FindWordOp(kAggregates, token_);
  if (op == eopNone) return nullptr;
  Advance();
  bool distinct = false, descending = false;
  if (Keyword(kwDISTINCT)) {
    distinct = true;
    Advance();
  }
  if (!TokenIs(tktLeftParenthesis)) RaiseExpected(30074, "(");
  Advance();
  // COUNT(*) gets an operator of its own and has no argument. The star is tested before
  // ParseValue, which could not read it.
  if (op == eopCount && Symbol("*")) {
    Advance();
    if (!TokenIs(tktRightParenthesis)) RaiseExpected(30073, ")");
    Advance();
    return std::make_unique<TADBExprNodeAggregated>(eopCountStar, false, nullptr, nullptr, false);
  }
  if (Keyword(kwDISTINCT)) {
    distinct = true;
    Advance();
  }
  // ASC is the default and is just skipped; DESC is kept in the node.
  if (Keyword(kwASC)) Advance();
  if (Keyword(kwDESC)) {
    descending = true;
    Advance();
  }
  Node x = ParseValue();
  if (!x) RaiseArgument(30102, GetOperatorName(op));
  Node separator;
  // Only GROUP_CONCAT takes a second argument, its separator. For the others a comma ends in the
  // error for the missing parenthesis.
  if (op == eopGroupConcat && TokenIs(tktComma)) {
    Advance();
    separator = ParseValue();
    if (!separator) RaiseArgument(11769, GetOperatorName(op));
  }
  if (!TokenIs(tktRightParenthesis)) RaiseExpected(30075, ")");
  Advance();
  return Checked(std::make_unique<TADBExprNodeAggregated>(op, distinct, std::move(x),
                                                          std::move(separator), descending));
}

TADBExpression::Node TADBExpression::ParseCast() {
  if (!Keyword(kwCAST)) return nullptr;
  Advance();
  if (!TokenIs(tktLeftParenthesis)) RaiseExpected(30076, "(");
  Advance();
  Node x = ParseOperand();
  if (!x) RaiseArgument(30076, "CAST");
  if (!Keyword(kwAS) && !TokenIs(tktComma)) RaiseExpected(30076, "AS");
  Advance();
  // The name is looked up in upper case, so varchar and VARCHAR are the same type. Nothing may
  // follow the type name: the parenthesis of VARCHAR(10) raises 30076.
  TADBAdvancedFieldType type = GetFieldTypeByName(AnsiUpperCase(token_.Text));
  // Types outside this range cannot be the target of a cast. BLOB is a known type and is named in
  // the message, while an unknown word gives 0 and is reported as Unknown.
  if (type < aftChar || type > aftTimeStamp) {
    std::string name = type == 0 ? std::string("Unknown") : GetFieldTypeName(type);
    RaiseADBFmt(30077, TADBMsg::SCannotConvertAnExpressionToSpecifiedType, name);
  }
  Advance();
  if (!TokenIs(tktRightParenthesis)) RaiseExpected(30076, ")");
  Advance();
  return Checked(std::make_unique<TADBExprNodeCast>(std::move(x), type));
}

// ---- whole-tree operations ----------------------------------------------------------

bool TADBExpression::IsField() const { return AsField(root_.get()) != nullptr; }

void TADBExpression::GetFieldName(std::string& tableName, std::string& fieldName) const {
  TADBExprNodeField* f = AsField(root_.get());
  if (f == nullptr) RaiseADB(30198, TADBMsg::SNodeIsNotField);
  tableName = f->Qualifier;
  fieldName = f->FieldName;
}

bool TADBExpression::IsConstant() const { return AsConst(root_.get()) != nullptr; }

bool TADBExpression::IsNullConstant() const {
  TADBExprNodeConst* c = AsConst(root_.get());
  return c != nullptr && c->Value.IsNull();
}

// Evaluates the tree and returns a pointer into it, so the result belongs to the expression and
// changes with the next evaluation. Unless keepNull is set, a null result is overwritten by a
// Boolean false in the root.
TADBVariant* TADBExpression::GetValue(bool keepNull) {
  if (!root_) return nullptr;
  TADBVariant* v = &root_->GetValue();
  if (v->IsNull() && !keepNull) {
    root_->Value.Clear(bftBoolean);
    root_->Value.SetAsBoolean(false);
    v = &root_->Value;
  }
  return v;
}

// A null result counts as false, so a row for which the condition is unknown is not accepted. An
// expression without a tree has no answer and raises, so callers test for that first.
bool TADBExpression::GetBooleanValue() {
  if (!root_) RaiseADB(30110, TADBMsg::SValueIsNull);
  return GetValue(false)->GetAsBoolean();
}

bool TADBExpression::HasAggregate() const { return root_ && root_->HasAggregate(); }
bool TADBExpression::HasCountStar() const { return root_ && root_->HasCountStar(); }
bool TADBExpression::IsCountStar() const { return root_ && root_->Op == eopCountStar; }

void TADBExpression::InitAccumulators() {
  if (root_) root_->InitAccumulators();
}

void TADBExpression::Accumulate(int32_t rowCount) {
  if (root_) root_->Accumulate(rowCount);
}

void TADBExpression::BindToCursor(TADBExprFieldSource* source) {
  // Stored even when there is no tree yet, so that fields parsed later are made for this source.
  source_ = source;
  if (!root_) return;
  root_->BindToCursor(source);
  root_->Prepare();
}

void TADBExpression::SetRecordBuffer(const void* buffer) {
  if (!root_) return;
  root_->SetRecordBuffer(buffer);
  root_->Prepare();
}

TADBAdvancedFieldType TADBExpression::GetDataType() { return root_ ? root_->GetDataType() : 0; }
int32_t TADBExpression::GetDataSize() { return root_ ? root_->GetDataSize() : 0; }
int32_t TADBExpression::GetPrecision() { return root_ ? root_->GetPrecision() : 0; }

void TADBExpression::CollectParameters(std::vector<TADBExprNodeConst*>& list) {
  if (root_) root_->CollectParameters(list);
}

void TADBExpression::CheckFieldsResolved() const {
  if (root_) root_->CheckFieldsResolved();
}

void TADBExpression::ResolveSelectList(const std::vector<TADBExprSelectItem>& items,
                                       const TADBSourceFieldTest& isSourceField) {
  if (root_) root_->ResolveSelectList(items, isSourceField);
}

// Drops the state that arithmetic nodes keep from row to row, CUMSUM and CUMPROD being among them,
// so the next pass starts afresh. The walk uses its own stack and not recursion, and skips null
// children.
void TADBExpression::ResetRunningValues() {
  std::vector<TADBExprNode*> pending;
  if (root_) pending.push_back(root_.get());
  while (!pending.empty()) {
    TADBExprNode* n = pending.back();
    pending.pop_back();
    if (auto* a = dynamic_cast<TADBExprNodeArithmetic*>(n)) {
      a->started_ = false;
      a->running_.Clear(0);
    }
    for (auto& c : n->Children)
      if (c) pending.push_back(c.get());
  }
}

// ---- built conditions -----------------------------------------------------------------

namespace {

// "NAME; city" -> NAME, CITY: trimmed, upper-cased; a trailing ";" adds nothing.
std::vector<std::string> ParseFieldNameList(const std::string& text) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    names.push_back(AnsiUpperCase(Trim(text.substr(pos, end - pos))));
    // Steps over the semicolon. For \"A;B;\" the positions are 0, 2 and 4; 4 is the length, so the
    // last semicolon adds no empty name.
    pos = end + 1;
  }
  return names;
}

}  // namespace

void TADBExpression::CreateLocateCondition(TADBExprFieldSource* source,
                                           const std::string& keyFields, const Variant& keyValue,
                                           bool caseInsensitive, bool partialKey) {
  CreateLocateCondition(source, keyFields, std::vector<Variant>{keyValue}, caseInsensitive,
                        partialKey);
}

void TADBExpression::CreateLocateCondition(TADBExprFieldSource* source,
                                           const std::string& keyFields,
                                           const std::vector<Variant>& keyValues,
                                           bool caseInsensitive, bool partialKey) {
  // typed owns the converted values and values merely points at them. Both live until the call
  // below returns, and that call copies each value into its own constant.
  std::vector<std::unique_ptr<TADBVariant>> typed;
  std::vector<const TADBVariant*> values;
  for (const Variant& v : keyValues) {
    typed.push_back(std::make_unique<TADBVariant>());
    typed.back()->SetAsVariant(v);
    values.push_back(typed.back().get());
  }
  CreateLocateCondition(source, ParseFieldNameList(keyFields), values, caseInsensitive, partialKey);
}

// Builds field = value for each name, joined by AND. A single name gives the bare comparison and
// an empty list gives no condition.
void TADBExpression::CreateLocateCondition(TADBExprFieldSource* source,
                                           const std::vector<std::string>& names,
                                           const std::vector<const TADBVariant*>& values,
                                           bool caseInsensitive, bool partialKey) {
  root_.reset();
  source_ = source;
  // Locating by a null value has to find the rows whose field is null, so null equals null here;
  // the comparisons below get the same rule through their false argument.
  NullIsUnknown = false;
  // Names and values pair up by position, so different counts are refused before anything is
  // built.
  if (names.size() != values.size())
    RaiseADBFmt(30112, TADBMsg::SCountOfFieldNamesNotEqualCountsOf,
                static_cast<int32_t>(names.size()), static_cast<int32_t>(values.size()));
  std::vector<Node> comparisons;
  for (size_t i = 0; i < names.size(); ++i) {
    Node field = std::make_unique<TADBExprNodeField>(source, std::string(), names[i]);
    auto value = std::make_unique<TADBExprNodeConst>();
    if (values[i] != nullptr) value->Value.Assign(*values[i], true);
    // partialKey applies to the comparisons directly. Unlike in a filter, no star is needed or
    // removed.
    comparisons.push_back(std::make_unique<TADBExprNodeComparison>(
        eopEqual, std::move(field), std::move(value), false, caseInsensitive, partialKey));
  }
  if (comparisons.size() == 1) {
    root_ = std::move(comparisons[0]);
  } else if (!comparisons.empty()) {
    root_ = std::make_unique<TADBExprNodeBoolean>(eopAnd, true, false);
    for (Node& c : comparisons) root_->AddChild(std::move(c));
  }
  if (root_ && source != nullptr) root_->Prepare();
}

// Builds the condition that a record of kept has the key values other holds now. The values are
// read once and stored as constants, so the condition must be built again after other moves to
// another record. If one list of columns is longer, its extra names are ignored.
void TADBExpression::CreateKeyCondition(TADBExprFieldSource* kept, TADBExprFieldSource* other,
                                        const std::vector<std::string>& keptColumns,
                                        const std::vector<std::string>& otherColumns,
                                        bool keepNulls) {
  root_.reset();
  source_ = kept;
  const size_t count = std::min(keptColumns.size(), otherColumns.size());
  for (size_t i = 0; i < count; ++i) {
    const int32_t no = other->FindField(otherColumns[i]);
    if (no < 0) RaiseADBFmt(30115, TADBMsg::SFieldNotFound, otherColumns[i]);
    auto value = std::make_unique<TADBExprNodeConst>();
    other->ReadField(nullptr, no, value->Value);
    // Without keepNulls a null column drops out of the condition. If all of them are null, root_
    // stays empty and the result is no condition at all.
    if (value->Value.IsNull() && !keepNulls) continue;
    Node cmp = std::make_unique<TADBExprNodeComparison>(
        eopEqual, std::make_unique<TADBExprNodeField>(kept, std::string(), keptColumns[i]),
        std::move(value), NullIsUnknown, false, false);
    // The last column becomes a bare comparison when nothing came before it; an earlier one opens
    // an AND. With columns A and B, a null A leaves just B's comparison as the root, and a null B
    // leaves an AND with A alone.
    if (root_) {
      root_->AddChild(std::move(cmp));
    } else if (i + 1 == count) {
      root_ = std::move(cmp);
    } else {
      root_ = Boolean(eopAnd, std::move(cmp));
    }
  }
  if (root_ && kept != nullptr) root_->Prepare();
}

void TADBExpression::CreateParentKeyCondition(TADBExprFieldSource* referenced,
                                              TADBExprFieldSource* referencing,
                                              const std::vector<std::string>& primaryKeyColumns,
                                              const std::vector<std::string>& foreignKeyColumns) {
  root_.reset();
  source_ = referenced;
  // Set before the call, because CreateKeyCondition hands NullIsUnknown on to the comparisons it
  // makes. Foreign key columns that are null are left out of the condition.
  NullIsUnknown = false;
  CaseInsensitive = false;
  PartialCompare = false;
  CreateKeyCondition(referenced, referencing, primaryKeyColumns, foreignKeyColumns, false);
}

void TADBExpression::CreateChildRowsCondition(TADBExprFieldSource* referencing,
                                              TADBExprFieldSource* referenced,
                                              const std::vector<std::string>& primaryKeyColumns,
                                              const std::vector<std::string>& foreignKeyColumns,
                                              bool matchPartial) {
  root_.reset();
  source_ = referencing;
  // With matchPartial the null key columns stay in the condition and their comparisons treat null
  // as unknown; without it they are left out. The column lists are passed in swapped order, since
  // the rows looked for are now those of the referencing table.
  NullIsUnknown = matchPartial;
  CaseInsensitive = false;
  PartialCompare = false;
  CreateKeyCondition(referencing, referenced, foreignKeyColumns, primaryKeyColumns, matchPartial);
}

namespace {

// A comparison taken apart. field and constant are either both set or both null, and null means
// the comparison is not one between a field and a constant.
struct FieldAndConst {
  TADBExprNodeField* field = nullptr;
  TADBExprNodeConst* constant = nullptr;
  bool constantLeft = false;
};

FieldAndConst SplitComparison(TADBExprNode* c) {
  FieldAndConst r;
  if (c->Children.size() < 2) return r;
  TADBExprNode* a = c->Children[0].get();
  TADBExprNode* b = c->Children[1].get();
  if (AsField(a) && AsConst(b)) {
    r.field = AsField(a);
    r.constant = AsConst(b);
  } else if (AsConst(a) && AsField(b)) {
    r.field = AsField(b);
    r.constant = AsConst(a);
    // Recorded because 5 < A has to be turned round before it can be read as a bound on A.
    r.constantLeft = true;
  }
  return r;
}

// The constant written into a key buffer must read back as itself: a text
// cut to the field's size or a fraction dropped by an integer field would make
// the index answer another comparison than the one written.
bool KeyHoldsConstant(TADBExprNodeField& field, void* keyBuffer, const TADBVariant& constant) {
  // Reads the value back through the field and compares it with the constant. In an integer field
  // 2.5 comes back as a whole number and fails, so A = 2.5 is left to the tree and not looked up
  // as some other key.
  TADBVariant stored;
  field.Source->ReadField(keyBuffer, field.FieldNo, stored);
  if (stored.IsNull() || constant.IsNull()) return stored.IsNull() && constant.IsNull();
  return stored.Compare(constant, false, false, false) == crEqual;
}

// The operator read with the field on the left.
uint8_t MirroredOperator(uint8_t op, bool constantLeft) {
  if (!constantLeft) return op;
  // 5 < A reads as A > 5.
  switch (op) {
    case eopGreater:
      return eopLess;
    case eopLess:
      return eopGreater;
    case eopGreaterEqual:
      return eopLessEqual;
    case eopLessEqual:
      return eopGreaterEqual;
    default:
      return op;
  }
}

// The key condition kind of a comparison, in the key order of a column.
uint8_t ScanKind(uint8_t op, bool constantLeft, bool descending) {
  // On a descending column larger values come first in key order, so a bound on the value turns
  // into the opposite bound on the key: A < 5 asks for the keys after 5 and becomes sckGreater.
  // Equality is the same either way.
  switch (MirroredOperator(op, constantLeft)) {
    case eopEqual:
      return sckEqual;
    case eopLess:
      return descending ? sckGreater : sckLess;
    case eopGreater:
      return descending ? sckLess : sckGreater;
    case eopLessEqual:
      return descending ? sckGreaterOrEqual : sckLessOrEqual;
    default:
      return descending ? sckLessOrEqual : sckGreaterOrEqual;
  }
}

// One bound a candidate puts on a field: field op constant, the field on
// the left.
struct TScanBound {
  TADBExprNode* node = nullptr;
  TADBExprNodeField* field = nullptr;
  TADBExprNodeConst* constant = nullptr;
  // Already mirrored for a constant on the left, so later calls of ScanKind pass false for that
  // argument.
  uint8_t fieldOp = eopEqual;
  // The node stays in the tree and judges every record: the key condition
  // only narrows the scan.
  bool keyOnly = false;
};

// The bounds of a candidate an index could serve: a comparison of a field
// with a constant, or field BETWEEN two constants.
std::vector<TScanBound> ScanBounds(TADBExprNode* c) {
  // Returns an empty list for a candidate no index can serve, two bounds for a BETWEEN and one for
  // a plain comparison. A BETWEEN with a null or non-constant end is left entirely to the tree.
  std::vector<TScanBound> bounds;
  if (c->Op == eopBetween) {
    if (c->Children.size() != 3 || !AsField(c->Children[0].get())) return bounds;
    TADBExprNodeConst* low = AsConst(c->Children[1].get());
    TADBExprNodeConst* high = AsConst(c->Children[2].get());
    if (low == nullptr || high == nullptr || low->Value.IsNull() || high->Value.IsNull())
      return bounds;
    TADBExprNodeField* field = AsField(c->Children[0].get());
    // Its lower bound leaves out the null keys, so BETWEEN leaves the tree
    // when the index serves both bounds.
    bounds.push_back({c, field, low, eopGreaterEqual, true});
    bounds.push_back({c, field, high, eopLessEqual, true});
    return bounds;
  }
  // The range test relies on the comparison codes lying together from eopEqual to eopLessEqual. <>
  // is no single key range, and a partial comparison tests a prefix, which an exact key does not
  // express.
  if (c->Op < eopEqual || c->Op > eopLessEqual || c->Op == eopNotEqual || c->PartialCompare)
    return bounds;
  FieldAndConst fc = SplitComparison(c);
  if (fc.field == nullptr) return bounds;
  // A null constant is found by the index only where the comparison holds
  // NULL = NULL (Locate, parent keys); elsewhere it matches nothing.
  if (fc.constant->Value.IsNull() &&
      (c->Op != eopEqual || static_cast<TADBExprNodeComparison*>(c)->NullIsUnknown))
    return bounds;
  // Null keys sort below every value, so a key range below a constant also
  // takes the records whose field is null: such a comparison stays in the
  // tree to refuse them.
  const uint8_t fieldOp = MirroredOperator(c->Op, fc.constantLeft);
  bounds.push_back(
      {c, fc.field, fc.constant, fieldOp, fieldOp == eopLess || fieldOp == eopLessEqual});
  return bounds;
}

// Whether the key condition of a bound leaves out the null keys. Null keys
// sort below every value in either direction of a column, so a bound from
// below (or an equality) with a value leaves them out.
bool RefusesNullKeys(const TScanBound& bound) {
  return (bound.fieldOp == eopGreater || bound.fieldOp == eopGreaterEqual ||
          bound.fieldOp == eopEqual) &&
         !bound.constant->Value.IsNull();
}

// A bound an index can serve, with its key buffer.
struct TServedBound {
  // buffer belongs to the served list until it is handed to the extraction list; the pointer is
  // then cleared so that it is not freed twice.
  TScanBound bound;
  const TADBIndexDef* index = nullptr;
  uint8_t* buffer = nullptr;
};

// A key range over several leading columns of one index: equalities on the
// first columns and the bounds on the column after them, as the month of one
// person over an index on (person, date). Both ends are key conditions in
// the index's key order; an end without a bound is the equalities alone.
struct TCompositeRange {
  const TADBIndexDef* index = nullptr;
  uint8_t* low = nullptr;
  uint8_t* high = nullptr;
  uint8_t lowKind = sckGreaterOrEqual;
  uint8_t highKind = sckLessOrEqual;
  // How many leading columns of each key count. For person = 7 AND date >= d over (person, date),
  // the low key is (7, d) with 2 columns and the high key is (7) with 1, which keeps the scan
  // within person 7. An equality has no high key, so highColumns stays 0.
  int32_t lowColumns = 0;
  int32_t highColumns = 0;
};

// Names are compared without regard to case. For text the index must sort by the same case rule as
// the comparison, or rows that should match would lie outside the range.
bool BoundFitsColumn(const TScanBound& bound, const TADBIndexColumn& column) {
  if (AnsiCompareText(column.Name, bound.field->FieldName) != 0) return false;
  if (bound.constant->Value.IsNull()) return false;
  return !IsTextType(bound.field->FieldBaseType) ||
         column.CaseInsensitive == bound.node->CaseInsensitive;
}

// Sets the bounds' constants into a new key buffer of their cursor; nullptr
// when one of them does not hold its value exactly (the tree judges it).
uint8_t* CompositeKey(const std::vector<const TScanBound*>& bounds, TADBCursor& cursor) {
  uint8_t* buffer = cursor.AllocRecordBuffer();
  // Frees the buffer on every way out except success, where Dismiss passes it to the caller.
  TOnExit release([&] { cursor.FreeRecordBuffer(buffer); });
  bool fits = true;
  try {
    cursor.ClearRecordBuffer(buffer);
    for (const TScanBound* b : bounds) {
      cursor.SetFieldValue(b->constant->Value, b->field->FieldNo, buffer, true);
      fits = fits && KeyHoldsConstant(*b->field, buffer, b->constant->Value);
    }
  } catch (const Exception&) {
    // A value the field refuses is treated like one that does not fit. The caller then gives up
    // this range, which costs speed but no rows, since the comparisons are still judged elsewhere.
    fits = false;
  }
  if (!fits) return nullptr;
  release.Dismiss();
  return buffer;
}

// The key ranges over several columns the bounds give, one per index at
// most: at least one leading equality, and then either a bound on the next
// column or a second equality.
std::vector<TCompositeRange> CompositeRanges(const std::vector<TScanBound>& bounds,
                                             const TADBIndexDefs& indexDefs) {
  std::vector<TCompositeRange> ranges;
  if (bounds.empty() || bounds[0].field->Source == nullptr) return ranges;
  TADBExprFieldSource* source = bounds[0].field->Source;
  // One key is built in the record buffer of one cursor, so the bounds must all belong to the same
  // source.
  for (const TScanBound& b : bounds)
    if (b.field->Source != source) return ranges;
  TADBCursor* cursor = source->GetCursor();
  if (cursor == nullptr) return ranges;
  // Frees the keys of the ranges finished so far if building a later one fails. After Dismiss they
  // belong to the caller.
  auto freeRanges = [&] {
    for (TCompositeRange& r : ranges) {
      MemoryManager.FreeAndNillMem(r.low);
      MemoryManager.FreeAndNillMem(r.high);
    }
  };
  TOnExit cleanup(freeRanges);
  {
    for (int32_t i = 0; i < indexDefs.GetCount(); ++i) {
      const TADBIndexDef& index = *indexDefs.GetIndexDef(i);
      // An index with one column is fully served by the single bounds of TakeScanConditions.
      if (index.GetColumnCount() < 2) continue;
      std::vector<const TScanBound*> prefix;
      // Collects equalities column by column and stops at the first column without one. For an
      // index on (A, B, C) with A = 1 AND C = 3 the prefix is A alone, because keys with equal A
      // are sorted by B next.
      for (int32_t col = 0; col < index.GetColumnCount(); ++col) {
        const TADBIndexColumn& column = index.GetColumn(col);
        const TScanBound* equal = nullptr;
        for (const TScanBound& b : bounds)
          if (b.fieldOp == eopEqual && BoundFitsColumn(b, column)) {
            equal = &b;
            break;
          }
        if (equal == nullptr) break;
        prefix.push_back(equal);
      }
      if (prefix.empty()) continue;
      const int32_t m = static_cast<int32_t>(prefix.size());
      const TScanBound* lowBound = nullptr;
      const TScanBound* highBound = nullptr;
      uint8_t lowKind = sckGreaterOrEqual, highKind = sckLessOrEqual;
      if (m < index.GetColumnCount()) {
        const TADBIndexColumn& next = index.GetColumn(m);
        for (const TScanBound& b : bounds) {
          if (b.fieldOp == eopEqual || !BoundFitsColumn(b, next)) continue;
          // Low and high are meant in key order. On a descending column date >= d is the upper end
          // of the range, as ScanKind turns it into sckLessOrEqual. The first bound found for each
          // end is used; others are still judged on their own.
          const uint8_t kind = ScanKind(b.fieldOp, false, next.Descending);
          const bool fromBelow = kind == sckGreater || kind == sckGreaterOrEqual;
          if (fromBelow && lowBound == nullptr) {
            lowBound = &b;
            lowKind = kind;
          } else if (!fromBelow && highBound == nullptr) {
            highBound = &b;
            highKind = kind;
          }
        }
      }
      // A single equality on the first column adds nothing to the one-column condition made for it
      // elsewhere.
      if (lowBound == nullptr && highBound == nullptr && m < 2) continue;
      TCompositeRange r;
      r.index = &index;
      if (lowBound == nullptr && highBound == nullptr) {
        // Equalities only: one equality over all of them.
        r.lowKind = sckEqual;
        r.lowColumns = m;
      } else {
        // An end with a bound of its own covers the prefix and the next column; the other end
        // covers the prefix alone and so includes every key that starts with it.
        r.lowColumns = lowBound != nullptr ? m + 1 : m;
        r.highColumns = highBound != nullptr ? m + 1 : m;
        r.lowKind = lowBound != nullptr ? lowKind : sckGreaterOrEqual;
        r.highKind = highBound != nullptr ? highKind : sckLessOrEqual;
      }
      std::vector<const TScanBound*> keyBounds = prefix;
      if (lowBound != nullptr) keyBounds.push_back(lowBound);
      r.low = CompositeKey(keyBounds, *cursor);
      if (r.low == nullptr) continue;
      if (r.lowKind != sckEqual) {
        keyBounds = prefix;
        if (highBound != nullptr) keyBounds.push_back(highBound);
        r.high = CompositeKey(keyBounds, *cursor);
        if (r.high == nullptr) {
          // r is not in ranges yet, so the cleanup would not reach its low key; it is freed by
          // hand.
          MemoryManager.FreeAndNillMem(r.low);
          continue;
        }
      }
      ranges.push_back(r);
    }
  }
  cleanup.Dismiss();
  return ranges;
}

// Appends a key condition and an extraction item for each bound an index
// can serve; the tree is not changed here. An upper bound (or a BETWEEN)
// whose null keys another served bound of this expression on the same index
// leaves out is decided by the key conditions alone and leaves the tree too:
// the scan, or the test of the key conditions it does not walk, settles it.
void TakeScanConditions(const std::vector<TADBExprNode*>& candidates,
                        const TADBIndexDefs& indexDefs, TADBScanSearchConditionArray& conditions,
                        TADBExtractedComparisons& list, TADBExpressionBase* owner,
                        std::vector<std::pair<TADBExprNode*, size_t>>& taken) {
  // Works in steps: key buffers are made for single bounds and composite ranges, then the nodes
  // that may leave the tree are chosen, and at the end the buffers move to the output lists. The
  // caller changes the tree afterwards from taken.
  std::vector<TServedBound> served;
  // Compared later with the number of bounds served, so that a BETWEEN with one end served does
  // not leave the tree.
  std::vector<size_t> boundCount;  // per candidate
  std::vector<TScanBound> allBounds;
  std::vector<TCompositeRange> composites;
  auto freeServed = [&] {
    for (TServedBound& s : served) MemoryManager.FreeAndNillMem(s.buffer);
    for (TCompositeRange& r : composites) {
      MemoryManager.FreeAndNillMem(r.low);
      MemoryManager.FreeAndNillMem(r.high);
    }
  };
  // Until the list owns them, the key buffers made here go on any failure.
  TOnExit cleanup(freeServed);
  {
    for (TADBExprNode* c : candidates) {
      const std::vector<TScanBound> bounds = ScanBounds(c);
      boundCount.push_back(bounds.size());
      allBounds.insert(allBounds.end(), bounds.begin(), bounds.end());
      for (const TScanBound& bound : bounds) {
        // Takes the first index whose leading column is the field and sorts text by the right case
        // rule; one index for each bound is enough.
        for (int32_t i = 0; i < indexDefs.GetCount(); ++i) {
          const TADBIndexDef& index = *indexDefs.GetIndexDef(i);
          if (index.GetColumnCount() == 0) continue;
          const TADBIndexColumn& column = index.GetColumn(0);
          if (AnsiCompareText(column.Name, bound.field->FieldName) != 0) continue;
          if (IsTextType(bound.field->FieldBaseType) &&
              column.CaseInsensitive != c->CaseInsensitive)
            continue;
          TADBCursor* cursor =
              bound.field->Source != nullptr ? bound.field->Source->GetCursor() : nullptr;
          if (cursor == nullptr) RaiseADB(20054, TADBMsg::SPointerIsNil);
          uint8_t* buffer = cursor->AllocRecordBuffer();
          TOnExit release([&] { cursor->FreeRecordBuffer(buffer); });
          bool fits = false;
          try {
            cursor->ClearRecordBuffer(buffer);
            cursor->SetFieldValue(bound.constant->Value, bound.field->FieldNo, buffer, true);
            fits = KeyHoldsConstant(*bound.field, buffer, bound.constant->Value);
          } catch (const Exception&) {
            // A constant the field cannot hold stays in the expression, which
            // judges it record by record.
          }
          // The field is what cannot hold the constant, so another index on the same field would
          // fare no better and the search ends.
          if (!fits) break;
          served.push_back({bound, &index, buffer});
          // Dismissed only after push_back has succeeded. If that fails, release still frees the
          // buffer and served does not hold it.
          release.Dismiss();
          break;
        }
      }
    }
    composites = CompositeRanges(allBounds, indexDefs);
  }
  // Which nodes the key conditions decide: every bound of the node served,
  // each one refusing null keys itself or beside one that does.
  auto nullsRefusedOn = [&](const TADBIndexDef* index) {
    for (const TServedBound& s : served)
      if (s.index->ObjectID == index->ObjectID && RefusesNullKeys(s.bound)) return true;
    return false;
  };
  std::vector<TADBExprNode*> decided;
  // A < 5 alone is served but lets null keys in, so it stays in the tree. In A > 1 AND A < 5 on
  // one index, A > 1 keeps the nulls out and both leave. A BETWEEN leaves when both its ends are
  // served, since its own lower end refuses nulls.
  for (size_t k = 0; k < candidates.size(); ++k) {
    size_t count = 0;
    bool all = true;
    for (const TServedBound& s : served)
      if (s.bound.node == candidates[k]) {
        ++count;
        if (s.bound.keyOnly && !nullsRefusedOn(s.index)) all = false;
      }
    if (count > 0 && count == boundCount[k] && all) decided.push_back(candidates[k]);
  }
  size_t next = 0;
  {
    for (; next < served.size(); ++next) {
      const TServedBound& s = served[next];
      const bool leaves = std::find(decided.begin(), decided.end(), s.bound.node) != decided.end();
      // A node leaves the tree once: through its last bound (the upper one of
      // a BETWEEN); its other items have nothing to give back.
      bool last = true;
      for (size_t j = next + 1; j < served.size(); ++j)
        if (served[j].bound.node == s.bound.node) last = false;
      uint8_t* buffer = s.buffer;
      TADBExtractedComparison item;
      item.KeyBuffer = buffer;
      item.Expression = owner;
      // Marks items that hold just a key. The one item for which this is false gets the comparison
      // itself, so that it can be given back later.
      item.KeyOnly = !(leaves && last);
      list.push_back(item);
      // Cleared after the list has taken the item, so at each moment exactly one side frees the
      // buffer on a failure.
      served[next].buffer = nullptr;  // the list owns it now
      TADBScanSearchCondition scan;
      scan.Kind = ScanKind(s.bound.fieldOp, false, s.index->GetColumn(0).Descending);
      scan.KeyValues = buffer;
      scan.ColumnCount = 1;
      scan.IndexID = s.index->ObjectID;
      conditions.Add(scan);
      // The place in the list is kept as an index, because a pointer to the item would break when
      // the list grows.
      if (!item.KeyOnly) taken.push_back({s.bound.node, list.size() - 1});
    }
    // The ranges over several columns only narrow the scan: every comparison
    // they stand for is still judged by the tree or by its own key condition.
    for (TCompositeRange& r : composites)
      for (uint8_t** key : {&r.low, &r.high}) {
        if (*key == nullptr) continue;  // an equality has one end
        TADBExtractedComparison item;
        item.KeyBuffer = *key;
        item.Expression = owner;
        item.KeyOnly = true;
        list.push_back(item);
        TADBScanSearchCondition scan;
        const bool low = key == &r.low;
        scan.Kind = low ? r.lowKind : r.highKind;
        scan.ColumnCount = low ? r.lowColumns : r.highColumns;
        scan.KeyValues = *key;
        scan.IndexID = r.index->ObjectID;
        *key = nullptr;  // the list owns it now
        conditions.Add(scan);
      }
  }
  cleanup.Dismiss();
}

}  // namespace

void TADBExpression::ExtractScanConditions(const TADBIndexDefs& indexDefs,
                                           TADBScanSearchConditionArray& conditions,
                                           TADBExtractedComparisons& list,
                                           TADBExpressionBase* owner) {
  if (!root_) return;
  // The extracted items record which expression they came from, so an owner is required.
  if (owner == nullptr) RaiseADB(20060, TADBMsg::SPointerIsNil);
  std::vector<TADBExprNode*> candidates;
  auto candidate = [](TADBExprNode* n) {
    return AsComparison(n) != nullptr || IsBooleanNode(n, eopBetween);
  };
  // Considers the root or the direct children of a root AND. A comparison under OR or NOT does not
  // have to hold for a matching row, so narrowing the scan by it would lose rows.
  if (IsBooleanNode(root_.get(), eopAnd)) {
    for (Node& c : root_->Children)
      if (c && candidate(c.get())) candidates.push_back(c.get());
  } else if (candidate(root_.get())) {
    candidates.push_back(root_.get());
  }
  std::vector<std::pair<TADBExprNode*, size_t>> taken;  // comparison, list item
  // The list may hold items from earlier calls. A failure removes just those added since this
  // point.
  const size_t listStart = list.size();
  {
    // Nothing has left the tree yet: on a failure only the key buffers made
    // here go.
    TOnExit cleanup([&] {
      for (size_t i = listStart; i < list.size(); ++i)
        MemoryManager.FreeAndNillMem(list[i].KeyBuffer);
      list.resize(listStart);
    });
    TakeScanConditions(candidates, indexDefs, conditions, list, owner, taken);
    cleanup.Dismiss();
  }
  // The tree is changed only now, when every key condition has been made. The list takes over the
  // removed nodes as plain pointers.
  for (auto& [node, itemIndex] : taken) {
    if (root_.get() == node) {
      list[itemIndex].Comparison = root_.release();
      continue;
    }
    bool found = false;
    for (size_t i = 0; i < root_->Children.size(); ++i) {
      if (root_->Children[i].get() == node) {
        // The AND stays, even empty, so the comparisons can be given back.
        list[itemIndex].Comparison = root_->RemoveChild(i).release();
        found = true;
        break;
      }
    }
    if (!found) RaiseADB(20059, TADBMsg::SInvalidIndexNoIndexOf);
  }
}

// Puts a comparison into the condition, such as one taken out by ExtractScanConditions. An AND at
// the root gets it as its last child, an empty expression takes it as the root, and any other root
// is joined with it under a new AND.
void TADBExpression::AddComparison(std::unique_ptr<TADBExprNode> comparison) {
  if (!root_) {
    root_ = std::move(comparison);
  } else if (IsBooleanNode(root_.get(), eopAnd)) {
    root_->AddChild(std::move(comparison));
  } else {
    root_ = Boolean(eopAnd, std::move(root_), std::move(comparison));
  }
}

// Recognises an equality that no row can satisfy because the text constant is longer than the
// field: for a field of size 3, Name = 'abcd' is one. A result of false means just that this was
// not shown, as for a condition under OR.
bool TADBExpression::IsAlwaysFalse() const {
  auto alwaysFalse = [](TADBExprNode* c) {
    if (AsComparison(c) == nullptr || c->Op != eopEqual) return false;
    FieldAndConst fc = SplitComparison(c);
    // A null constant has no length to compare, so it proves nothing here.
    if (fc.field == nullptr || fc.constant->Value.IsNull()) return false;
    // Only text fields of a declared size can be too short for a constant;
    // memo fields have no size to exceed.
    const TADBAdvancedFieldType t = fc.field->FieldType;
    if (t < aftChar || t > aftWideVarchar || fc.field->FieldSize <= 0) return false;
    std::string text = fc.constant->Value.GetAsString();
    return static_cast<int32_t>(std::strlen(text.c_str())) > fc.field->FieldSize;
  };
  // One impossible conjunct is enough to make the whole AND false.
  if (IsBooleanNode(root_.get(), eopAnd)) {
    for (const Node& c : root_->Children)
      if (c && alwaysFalse(c.get())) return true;
    return false;
  }
  return root_ && alwaysFalse(root_.get());
}

/*
 * Parses SELECT statements and the query expressions built from them, by recursive descent over a
 * lexer that the command objects share. TADBSQLUnion reads the set operators and creates a
 * TADBSQLSelect for each SELECT it meets; that command fills its own clause fields and stops at
 * the first token it cannot use, where the union carries on. Joins and set operations grow their
 * trees in the same way: the existing node moves down into a new left child and the node itself
 * becomes the operator. Throughout, Token must stand on the next unread token when a parsing
 * method returns, because the caller decides what follows by testing it.
 */
#include "ADBSQLSelect.h"

#include "ADBExcept.h"
#include "ADBExpressions.h"
#include "ADBQuery.h"

#include <cctype>

namespace {

// The ids are looked up once by spelling, so the parsing code can test a token by its number, as
// ParseJoins does with ReservedWordID, rather than by its text.
const uint16_t kwALL = FindReservedWord("ALL");
const uint16_t kwDISTINCT = FindReservedWord("DISTINCT");
const uint16_t kwTOP = FindReservedWord("TOP");
const uint16_t kwAS = FindReservedWord("AS");
const uint16_t kwGROUP = FindReservedWord("GROUP");
const uint16_t kwBY = FindReservedWord("BY");
const uint16_t kwHAVING = FindReservedWord("HAVING");
const uint16_t kwORDER = FindReservedWord("ORDER");
const uint16_t kwASC = FindReservedWord("ASC");
const uint16_t kwDESC = FindReservedWord("DESC");
const uint16_t kwNOCASE = FindReservedWord("NOCASE");
const uint16_t kwPASSWORD = FindReservedWord("PASSWORD");
const uint16_t kwCROSS = FindReservedWord("CROSS");
const uint16_t kwNATURAL = FindReservedWord("NATURAL");
const uint16_t kwINNER = FindReservedWord("INNER");
const uint16_t kwLEFT = FindReservedWord("LEFT");
const uint16_t kwRIGHT = FindReservedWord("RIGHT");
const uint16_t kwFULL = FindReservedWord("FULL");
const uint16_t kwOUTER = FindReservedWord("OUTER");
const uint16_t kwJOIN = FindReservedWord("JOIN");
const uint16_t kwON = FindReservedWord("ON");
const uint16_t kwUSING = FindReservedWord("USING");
const uint16_t kwUNION = FindReservedWord("UNION");
const uint16_t kwEXCEPT = FindReservedWord("EXCEPT");
const uint16_t kwMINUS = FindReservedWord("MINUS");
const uint16_t kwINTERSECT = FindReservedWord("INTERSECT");
const uint16_t kwCORRESPONDING = FindReservedWord("CORRESPONDING");

// A name as an alias may be written bare: quoted kinds, or a plain word
// (operators and symbols are words of the lexer too, but never names).
bool IsNameToken(const TToken& token) {
  switch (token.TokenType) {
    case tktQuotedString:
    case tktBracketedString:
    case tktBackQuotedString:
      return true;
    // Operators share this token type with plain words, so the first character decides: total and
    // _x pass, + and * do not. The cast to unsigned char is needed because std::isalpha is
    // undefined for negative values, and bytes from 0x80 up are accepted so that names may begin
    // with a non-ASCII letter.
    case tktString: {
      if (token.Text.empty()) return false;
      const auto c = static_cast<unsigned char>(token.Text[0]);
      return std::isalpha(c) != 0 || c == '_' || c >= 0x80;
    }
    // Reserved words have a token type of their own and end up here. That is why the FROM in
    // "SELECT a FROM t" is not taken as an alias of a.
    default:
      return false;
  }
}

// The token type is tested as well as the text, so a quoted "*" is not mistaken for the star.
bool IsStar(const TToken& token) {
  return (token.TokenType == tktString || token.TokenType == tktNone) && token.Text == "*";
}

int32_t TokenInt(const TToken& token) {
  try {
    const long long v = std::stoll(token.Text);
    // The throw is caught just below, so a number too large for 32 bits gives the same error as
    // one that std::stoll refuses. For example, 2147483648 fits a long long but exceeds INT32_MAX,
    // and is reported as 30158.
    if (v < INT32_MIN || v > INT32_MAX) throw std::out_of_range("int");
    return static_cast<int32_t>(v);
  } catch (const std::exception&) {
    // Nothing is returned after this call, so it has to throw.
    RaiseADBFmt(30158, TADBMsg::SIntegerExpectedButFoundAtLineColumn, token.Text, token.Line,
                token.Column);
  }
}

// An expression gets its database, session and in-memory setting from the query before it parses
// anything, so expressions of one statement start from the same context.
std::unique_ptr<TADBExpression> NewExpression(TADBQuery& query) {
  auto expr = std::make_unique<TADBExpression>();
  expr->InMemory = query.InMemory();
  expr->DatabaseName = query.DatabaseName();
  expr->SessionName = query.SessionName();
  return expr;
}

}  // namespace

// ---------------------------------------------------------------------------
// TADBTableReference

TADBTableReference::TADBTableReference() = default;
// Defined here because the header only forward-declares TADBExpression, and destroying OnCondition
// through its unique_ptr needs the complete type.
TADBTableReference::~TADBTableReference() = default;

// The object keeps its address while its content moves down, so a caller holding this reference
// goes on using it as the root of the join. "a JOIN b JOIN c" first turns a into Join(a, b), then
// that into Join(Join(a, b), c). A field added to the class must be carried over to left here too,
// or it is lost from the source that moves down.
void TADBTableReference::AddJoin(std::unique_ptr<TADBTableReference> right, uint8_t joinType,
                                 std::unique_ptr<TADBExpression> on,
                                 std::unique_ptr<TStringList> usingNames, bool natural) {
  auto left = std::make_unique<TADBTableReference>();
  left->ReferenceKind = ReferenceKind;
  left->SessionName = SessionName;
  left->DatabaseName = DatabaseName;
  left->TableName = TableName;
  left->SubQueryText = SubQueryText;
  left->SubQueryParams = std::move(SubQueryParams);
  left->Alias = Alias;
  left->Password = Password;
  left->InMemory = InMemory;
  left->Natural = Natural;
  left->Type = Type;
  left->Left = std::move(Left);
  left->Right = std::move(Right);
  left->UsingNames = std::move(UsingNames);
  left->OnCondition = std::move(OnCondition);
  // Left and Right were emptied into the new node above, so these assignments destroy nothing.
  // Done before those moves, they would delete the operands of an earlier join.
  Left = std::move(left);
  Right = std::move(right);
  // The strings were copied and not cleared, so a join node still shows the table name and alias
  // of its former content. ReferenceKind has to be read before them.
  ReferenceKind = Join;
  Type = joinType;
  Natural = natural;
  UsingNames = std::move(usingNames);
  OnCondition = std::move(on);
}

// ---------------------------------------------------------------------------
// TADBSQLCursorCommand

TADBSQLCursorCommand::TADBSQLCursorCommand(TADBLexer& lexer, TADBQuery& query)
    : TADBSQLCommand(lexer, query), Live(query.RequestLive) {}

TADBSQLCursorCommand::~TADBSQLCursorCommand() = default;

void TADBSQLCursorCommand::SetParams(const TADBSQLParams& params) {
  // With no parameter list of its own, the command writes the values straight into the constant
  // nodes of the built tree, matching by name hash. Several nodes with the same name each receive
  // the value, and a node whose name is not among the params keeps what it had. Without a tree the
  // base class does the work.
  if (ParameterNodes == nullptr && Tree != nullptr) {
    for (TADBExprNodeConst* node : Tree->ParameterNodes) {
      int32_t i = params.IndexOfNameHash(node->ParamNameHash);
      if (i >= 0) node->SetValue(*params.GetItem(i));
    }
    return;
  }
  TADBSQLCommand::SetParams(params);
}

// ---------------------------------------------------------------------------
// TADBSQLSelect: parsing

TADBSQLSelect::TADBSQLSelect(TADBLexer& lexer, TADBQuery& query)
    : TADBSQLCursorCommand(lexer, query) {}

TADBSQLSelect::~TADBSQLSelect() = default;

// Copies the names and the expression flag of the select list in its written order. The expression
// itself is not passed on, so a condition can see that an alias stands for an expression but does
// not get that expression from here.
std::vector<TADBExprSelectItem> TADBSQLSelect::SelectItemsForConditions() const {
  std::vector<TADBExprSelectItem> items;
  for (const TADBSelectListItem& s : SelectList) {
    TADBExprSelectItem item;
    item.Alias = s.Alias;
    item.FieldName = s.FieldName;
    item.TableName = s.TableName;
    item.IsExpression = s.IsExpression;
    items.push_back(item);
  }
  return items;
}

void TADBSQLSelect::ResolveAliases(TADBExpression* condition,
                                   const TADBSourceFieldTest& isSourceField) const {
  // A bare star leaves SelectList empty, so there are no aliases to resolve. The null test covers
  // a statement without the clause in question.
  if (condition != nullptr && !SelectAll)
    condition->ResolveSelectList(SelectItemsForConditions(), isSourceField);
}

// Aliases are resolved once the sources' fields are known (while the tree is
// built): a source's own field comes before an alias of the same name.
std::unique_ptr<TADBExpression> TADBSQLSelect::ParseConditionHere() {
  std::unique_ptr<TADBExpression> expr = NewExpression(*Query);
  expr->ParseCondition(*Lexer);
  // ParseCondition has moved the shared lexer, so Token still holds the word from before the
  // condition. Without this read the caller would test a stale token for the next clause.
  ReadToken();
  return expr;
}

// Clauses are accepted in one fixed order, each optional one being skipped when its word is not
// the current token. What follows the last clause is not judged here: it may be a closing
// parenthesis or a UNION that belongs to the caller.
void TADBSQLSelect::Parse() {
  if (!ReadToken()) RaiseADB(30155, TADBMsg::SBlankSQLCommand);
  if (!IsWord(adbkw::SELECT)) RaiseFound(30156, TADBMsg::SSQLTokenExpectedButFoundAtLine);
  NextToken();
  if (IsWord(kwALL)) {
    NextToken();
  } else if (IsWord(kwDISTINCT)) {
    Distinct = true;
    NextToken();
  }
  // The first number is the row limit and the second, after a comma, the first row: "TOP 10, 5"
  // sets RowLimit to 10 and FirstRow to 5. A number that is not written leaves its field at -1.
  if (IsWord(kwTOP)) {
    ExpectNextToken(TokenBit(tktInt), 30158, TADBMsg::SIntegerExpectedButFoundAtLineColumn);
    RowLimit = TokenInt(Token);
    NextToken();
    if (Token.TokenType == tktComma) {
      ExpectNextToken(TokenBit(tktInt), 30159, TADBMsg::SIntegerExpectedButFoundAtLineColumn);
      FirstRow = TokenInt(Token);
      NextToken();
    }
  }
  // This is the star standing alone. It ends the list, so "SELECT *, a" fails at the comma, where
  // INTO or FROM must come. A star with a table name, as in t.*, goes through ParseSelectItem and
  // is marked by AllFields.
  if (IsStar(Token)) {
    SelectAll = true;
    NextToken();
  } else {
    ParseSelectItem();
    while (Token.TokenType == tktComma) {
      NextToken();
      ParseSelectItem();
    }
  }
  if (IsWord(adbkw::INTO)) {
    // ParseTableName leaves its result in the command's own name fields, so they are reset first
    // and copied to the Into fields afterwards. MemoryFlag is not copied: it stays set for
    // TADBSQLUnion::Parse to pick up.
    TableName.clear();
    DatabaseName.clear();
    MemoryFlag = false;
    ExpectNextToken(tsNameOrWord, 30165, TADBMsg::STableNameExpectedButFoundAtLine);
    ParseTableName();
    IntoTableName = TableName;
    IntoDatabaseName = DatabaseName;
  }
  if (!IsWord(adbkw::FROM)) RaiseExpected(30184, "FROM");
  ExpectNextToken(tsSource, 30180, TADBMsg::STableNameExpectedButFoundAtLine);
  // With a null first argument the method creates the source and appends it to FromList itself.
  // "FROM a, b JOIN c" therefore gives two entries: a, and the join of b and c.
  if (!ParseTableReference(nullptr, true))
    RaiseFound(30180, TADBMsg::STableNameExpectedButFoundAtLine);
  while (Token.TokenType == tktComma) {
    ExpectNextToken(tsSource, 30181, TADBMsg::STableNameExpectedButFoundAtLine);
    if (!ParseTableReference(nullptr, true))
      RaiseFound(30181, TADBMsg::STableNameExpectedButFoundAtLine);
  }
  // Tested separately so that an INTO written after the sources gets a message about its position,
  // instead of being left over as an unexpected token.
  if (IsWord(adbkw::INTO))
    RaiseADBFmt(11337, TADBMsg::SINTOClauseShouldBeBeforeFROMLine, Token.Line, Token.Column);
  if (IsWord(adbkw::WHERE)) {
    NextToken();
    Where = ParseConditionHere();
  }
  if (IsWord(kwGROUP)) {
    NextToken();
    if (!IsWord(kwBY)) RaiseExpected(30185, "BY");
    NextToken();
    ParseFieldList(GroupBy);
  }
  if (IsWord(kwHAVING)) {
    NextToken();
    Having = ParseConditionHere();
  }
  if (IsWord(kwORDER)) {
    NextToken();
    if (!IsWord(kwBY)) RaiseExpected(30188, "BY");
    NextToken();
    // The two forms exclude each other: ORDER BY INDEX fills OrderByIndex and leaves OrderBy
    // empty, while a list of keys does the opposite.
    if (IsWord(adbkw::INDEX)) {
      ExpectNextToken(tsName, 11244, TADBMsg::SUnexpectedTokenFoundAtLineColumn);
      OrderByIndex = Token.Text;
      NextToken();
    } else {
      ParseSortSpecification();
      while (Token.TokenType == tktComma) {
        ExpectNextToken(tsSortKey, 30189, TADBMsg::SUnexpectedTokenFoundAtLineColumn);
        ParseSortSpecification();
      }
    }
  }
}

// Reads one item with its optional alias and leaves Token on the comma or on the word after the
// list. Every item is parsed as an expression first, and one that proves to be a plain field is
// reduced to its names.
void TADBSQLSelect::ParseSelectItem() {
  std::unique_ptr<TADBExpression> expr = NewExpression(*Query);
  // When no token is left the expression is never parsed and stays empty, so the end of the text
  // is reported by the same check as a missing expression.
  if (ReadToken()) expr->ParseExpression(*Lexer);
  ReadToken();
  if (expr->IsEmpty()) RaiseFound(30160, TADBMsg::SExpressionExpectedButFoundAtLineColumn);
  TADBSelectListItem item;
  if (IsWord(kwAS)) {
    ExpectNextToken(tsName, 30162, TADBMsg::SFieldPseudonymExpectedButFoundAtLine);
    item.Alias = Token.Text;
    NextToken();
  } else if (IsNameToken(Token)) {
    item.Alias = Token.Text;
    NextToken();
  }
  // For a field just the table and field names are kept, and expr is destroyed on return. An alias
  // does not change this: "t.a AS x" is still a field item.
  if (expr->IsField()) {
    expr->GetFieldName(item.TableName, item.FieldName);
    item.AllFields = item.FieldName == "*";
  } else {
    item.IsExpression = true;
    // The item holds a plain pointer while SelectExpressions owns the object, so it must be taken
    // before the move on the next line. Growth of the vector does not disturb it, because the
    // expression itself stays where it is on the heap.
    item.Expression = expr.get();
    SelectExpressions.push_back(std::move(expr));
  }
  SelectList.push_back(item);
}

// Fills into when it is given, otherwise a new source that is appended to FromList on success.
// Returns false, with no token consumed and FromList unchanged, when the current token cannot
// begin a source, and the caller then raises the error that fits its place.
bool TADBSQLSelect::ParseTableReference(TADBTableReference* into, bool withJoins) {
  std::unique_ptr<TADBTableReference> made;
  TADBTableReference* ref = into;
  if (ref == nullptr) {
    made = std::make_unique<TADBTableReference>();
    ref = made.get();
  }
  if ((tsNameOrWord & TokenBit(Token.TokenType)) != 0 && !Token.Text.empty() &&
      !IsWord(adbkw::SELECT)) {
    // MEMORY is a prefix to the name: "MEMORY Orders" gives the database name MEMORY and the table
    // Orders. Without it both settings come from the query.
    if (IsWord(adbkw::MEMORY)) {
      ref->InMemory = true;
      ref->DatabaseName = "MEMORY";
      NextToken();
    } else {
      ref->InMemory = Query->InMemory();
      ref->DatabaseName = Query->DatabaseName();
    }
    ref->TableName = Token.Text;
    NextToken();
    // The dot shows that the name just read was the database, so it moves over: Sales.Orders is
    // first read as the table Sales, then becomes database Sales with table Orders.
    if (Token.TokenType == tktDot) {
      NextToken();
      ref->DatabaseName = ref->TableName;
      ref->TableName = Token.Text;
      NextToken();
    }
    if (IsWord(kwAS)) {
      ExpectNextToken(tsName, 30177, TADBMsg::SFieldPseudonymExpectedButFoundAtLine);
      ref->Alias = Token.Text;
      NextToken();
    } else if (IsNameToken(Token)) {
      ref->Alias = Token.Text;
      NextToken();
    }
    if (IsWord(kwPASSWORD)) {
      ExpectNextToken(TokenBit(tktQuotedString), 30178,
                      TADBMsg::SQuotedPasswordExpectedForPASSWORDPasswordDataBut);
      ref->Password = Token.Text;
      NextToken();
    }
    ref->ReferenceKind = TADBTableReference::Table;
    // This comes after the name is complete, because a database prefix may have changed
    // DatabaseName. The query's session is taken over when the source lies in the query's own
    // database; otherwise SessionName stays empty.
    if (!Query->SessionName().empty() && Query->DatabaseName() == ref->DatabaseName)
      ref->SessionName = Query->SessionName();
  } else if (Token.TokenType == tktLeftParenthesis) {
    TToken next;
    // Peeking tells a sub-query from a source in parentheses while Token still stands on the
    // parenthesis, so either branch can start from the same place.
    Lexer->PeekNextToken(next);
    if (next.TokenType == tktReservedWord && next.ReservedWordID == adbkw::SELECT) {
      NextToken();
      std::string text = Token.Text;
      if (!NextToken()) RaiseADBFmt(11656, TADBMsg::SErrorParsingSubQueryInvalidSQLStatement, text);
      // Starts at 1 for the parenthesis already passed. In "(SELECT a FROM (SELECT b FROM t) x)"
      // the inner pair takes it to 2 and back to 1, and both are copied into the text; the last
      // parenthesis takes it to 0 and ends the loop before it is copied.
      int depth = 1;
      for (;;) {
        if (Token.TokenType == tktLeftParenthesis) ++depth;
        if (Token.TokenType == tktRightParenthesis && --depth == 0) break;
        text += ' ';
        // The text is put together again from tokens with one space before each, so its spacing
        // differs from what was written. The sub-query is kept as text here and not parsed.
        AppendTokenSQL(text, Token, TSQLTextStyle::SubQuery);
        if (!NextToken())
          RaiseADBFmt(11657, TADBMsg::SMissingSymbolRightParenAtLineColumn, Token.Line,
                      Token.Column);
      }
      if (!NextToken())
        RaiseADBFmt(11658, TADBMsg::SMissingSymbolRightParenAtLineColumn, Token.Line, Token.Column);
      ref->ReferenceKind = TADBTableReference::SubQuery;
      ref->SubQueryText = text;
      ref->DatabaseName = Query->DatabaseName();
      ref->SessionName = Query->SessionName();
      ref->InMemory = Query->InMemory();
      // The sub-query carries its own parameter object, filled from the query's parameters as they
      // are at parse time.
      ref->SubQueryParams = std::make_unique<TParams>();
      ref->SubQueryParams->Assign(Query->Params());
      if (IsWord(kwAS)) {
        ExpectNextToken(tsName, 11659, TADBMsg::SFieldPseudonymExpectedButFoundAtLine);
        ref->Alias = Token.Text;
        NextToken();
      } else if (IsNameToken(Token)) {
        ref->Alias = Token.Text;
        NextToken();
      }
    } else {
      NextToken();
      // The same reference is filled, so parentheses add no node and no second entry in FromList.
      // Joins are allowed inside them even where the outer call forbids them, which is how "a JOIN
      // (b JOIN c)" gets a join as its right side.
      if (!ParseTableReference(ref, true))
        RaiseFound(30179, TADBMsg::SFieldNameExpectedButFoundAtLine);
      if (Token.TokenType == tktRightParenthesis) NextToken();
    }
  } else {
    return false;
  }
  // Runs after the closing parenthesis as well, so "(a JOIN b) JOIN c" wraps the join read inside.
  if (withJoins) ParseJoins(*ref);
  if (made != nullptr) FromList.push_back(std::move(made));
  return true;
}

void TADBSQLSelect::NextJoinWord(int32_t code) {
  // A join word needs a next word: the statement ending here is refused with
  // the word's code; a name after it is refused as a missing JOIN below.
  if (!NextToken()) RaiseEnd(code);
}

// Each round reads one join and folds it into reference, so the next round has everything read so
// far as its left side. It ends at the first token that begins no join, such as a comma, WHERE or
// a closing parenthesis.
void TADBSQLSelect::ParseJoins(TADBTableReference& reference) {
  for (;;) {
    if (Token.TokenType != tktReservedWord) return;
    const uint16_t id = Token.ReservedWordID;
    if (id != kwCROSS && id != kwNATURAL && id != kwINNER && id != kwLEFT && id != kwRIGHT &&
        id != kwFULL && id != kwOUTER && id != kwJOIN)
      return;
    // A bare JOIN keeps this value, so it means the same as INNER JOIN.
    uint8_t type = TADBTableReference::InnerJoin;
    bool natural = false;
    bool sawWord = false;
    if (IsWord(kwCROSS)) {
      NextJoinWord(30168);
      type = TADBTableReference::CrossJoin;
      sawWord = true;
    } else {
      // NATURAL is a flag beside the type and may stand before the other words: "NATURAL LEFT
      // OUTER JOIN b" gives LeftJoin with natural set. CROSS is handled apart and does not combine
      // with it.
      if (IsWord(kwNATURAL)) {
        natural = true;
        NextJoinWord(30169);
        sawWord = true;
      }
      if (IsWord(kwINNER)) {
        NextJoinWord(30170);
        sawWord = true;
      } else if (IsWord(kwLEFT)) {
        type = TADBTableReference::LeftJoin;
        NextJoinWord(30171);
        sawWord = true;
      } else if (IsWord(kwRIGHT)) {
        type = TADBTableReference::RightJoin;
        NextJoinWord(30172);
        sawWord = true;
      } else if (IsWord(kwFULL)) {
        type = TADBTableReference::FullJoin;
        NextJoinWord(30173);
        sawWord = true;
      }
      // OUTER is accepted without changing type, so LEFT OUTER JOIN and LEFT JOIN give the same
      // node.
      if (IsWord(kwOUTER)) {
        NextJoinWord(30174);
        sawWord = true;
      }
    }
    if (!IsWord(kwJOIN)) {
      if (sawWord) RaiseExpected(30175, "JOIN");
      return;
    }
    NextToken();
    auto right = std::make_unique<TADBTableReference>();
    // The right source takes no joins of its own: a JOIN b JOIN c is
    // (a JOIN b) JOIN c.
    if (!ParseTableReference(right.get(), false))
      RaiseFound(30176, TADBMsg::STableNameExpectedButFoundAtLine);
    std::unique_ptr<TADBExpression> on;
    std::unique_ptr<TStringList> usingNames;
    // A join has a condition, a name list or neither; what is absent stays null in the node.
    if (IsWord(kwON)) {
      NextToken();
      on = ParseConditionHere();
    } else if (IsWord(kwUSING)) {
      NextToken();
      if (Token.TokenType != tktLeftParenthesis) RaiseExpected(30167, "(");
      NextToken();
      usingNames = std::make_unique<TStringList>();
      ParseFieldNameList(*usingNames);
      if (Token.TokenType == tktRightParenthesis) NextToken();
    }
    reference.AddJoin(std::move(right), type, std::move(on), std::move(usingNames), natural);
  }
}

// Reads one sort key: a column number, or a field name with an optional table name. "ORDER BY 2"
// sets ColumnNo to 2, and "t.Name DESC NOCASE" sets TableName to t and FieldName to Name with both
// flags on.
void TADBSQLSelect::ParseSortSpecification() {
  TADBSortSpecification item;
  if (Token.TokenType == tktInt) {
    item.ColumnNo = TokenInt(Token);
  } else if ((tsNameOrWord & TokenBit(Token.TokenType)) != 0 && !IsStar(Token)) {
    item.FieldName = Token.Text;
  } else {
    RaiseFound(30187, TADBMsg::SFieldNameExpectedButFoundAtLine2);
  }
  NextToken();
  if (Token.TokenType == tktDot) {
    // As with a database prefix in FROM, the name before the dot was first stored as the field and
    // now becomes the table.
    item.TableName = item.FieldName;
    ExpectNextToken(tsNameOrWord, 30186, TADBMsg::SUnexpectedTokenFoundAtLineColumn);
    item.FieldName = Token.Text;
    item.ColumnNo = 0;
    NextToken();
  }
  // NOCASE may stand alone or after the direction, but not before it: in "a NOCASE DESC" the DESC
  // is not consumed here and is left to the caller.
  if (IsWord(kwASC) || IsWord(kwDESC)) {
    item.Descending = IsWord(kwDESC);
    NextToken();
    if (IsWord(kwNOCASE)) {
      item.CaseInsensitive = true;
      NextToken();
    }
  } else if (IsWord(kwNOCASE)) {
    item.CaseInsensitive = true;
    NextToken();
  }
  OrderBy.push_back(item);
}

// ---------------------------------------------------------------------------
// Query expressions: parsing

void TADBQueryExprNode::Combine(uint8_t kind, std::unique_ptr<TADBQueryExprNode> right,
                                std::unique_ptr<TStringList> names, bool corresponding, bool all) {
  auto left = std::make_unique<TADBQueryExprNode>();
  left->NodeKind = NodeKind;
  left->Left = std::move(Left);
  left->Right = std::move(Right);
  left->All = All;
  left->Corresponding = Corresponding;
  left->CorrespondingNames = std::move(CorrespondingNames);
  // The SELECT moves down with the rest, so a node that combines operands has a null SelectCommand
  // and the SELECTs sit in the leaves.
  left->SelectCommand = std::move(SelectCommand);
  Left = std::move(left);
  Right = std::move(right);
  NodeKind = kind;
  CorrespondingNames = std::move(names);
  Corresponding = corresponding;
  All = all;
}

// The node keeps ownership of the command returned. Null means that no SELECT at or below this
// node names an INTO table.
TADBSQLSelect* TADBQueryExprNode::FindSelectInto() {
  if (SelectCommand != nullptr && !SelectCommand->IntoTableName.empty()) return SelectCommand.get();
  if (Left != nullptr)
    if (TADBSQLSelect* s = Left->FindSelectInto()) return s;
  if (Right != nullptr)
    if (TADBSQLSelect* s = Right->FindSelectInto()) return s;
  return nullptr;
}

TADBSQLUnion::TADBSQLUnion(TADBLexer& lexer, TADBQuery& query)
    : TADBSQLCursorCommand(lexer, query) {}

TADBSQLUnion::~TADBSQLUnion() = default;

std::unique_ptr<TADBSQLUnion> CreateQueryExpression(TADBLexer& lexer, TADBQuery& query,
                                                    bool wholeStatement) {
  auto command = std::make_unique<TADBSQLUnion>(lexer, query);
  // Must be set before Parse, which reads it to decide whether tokens may remain after the
  // expression.
  command->WholeStatement = wholeStatement;
  command->Parse();
  return command;
}

void TADBSQLUnion::Parse() {
  ReadToken();
  Root = ParseQueryExpression();
  if (WholeStatement) CheckStatementEnd(30163);
  TADBSQLSelect* into = nullptr;
  // The INTO target is lifted from the SELECT to this command when the root is a single SELECT or
  // a union. With any other root the three fields are left as they were.
  if (Root->NodeKind == TADBQueryExprNode::Select) {
    if (!Root->SelectCommand->IntoTableName.empty()) into = Root->SelectCommand.get();
  } else if (Root->NodeKind == TADBQueryExprNode::Union) {
    into = Root->FindSelectInto();
  }
  if (into != nullptr) {
    IntoTableName = into->IntoTableName;
    IntoDatabaseName = into->IntoDatabaseName;
    MemoryFlag = into->MemoryFlag;
  }
}

// Called with Token on the operator word. The outputs are written just when their words appear, so
// callers initialise them. "UNION ALL CORRESPONDING BY (id, name)" sets both flags and lists two
// names; without BY, names stays null although corresponding is true.
void TADBSQLUnion::ParseCombination(bool& all, bool& corresponding,
                                    std::unique_ptr<TStringList>& names) {
  NextToken();
  if (IsWord(kwALL)) {
    all = true;
    NextToken();
  }
  if (IsWord(kwCORRESPONDING)) {
    corresponding = true;
    NextToken();
    if (IsWord(kwBY)) {
      NextToken();
      if (Token.TokenType != tktLeftParenthesis) RaiseExpected(30193, "(");
      NextToken();
      names = std::make_unique<TStringList>();
      ParseFieldNameList(*names);
      if (Token.TokenType == tktRightParenthesis) NextToken();
    }
  }
}

// Handles the weakest operators and takes its operands from ParseTerm, so "a UNION b INTERSECT c"
// becomes Union(a, Intersect(b, c)). Operators of equal rank group from the left: "a UNION b
// EXCEPT c" is Except(Union(a, b), c).
std::unique_ptr<TADBQueryExprNode> TADBSQLUnion::ParseQueryExpression() {
  std::unique_ptr<TADBQueryExprNode> node = ParseTerm();
  while (IsWord(kwUNION) || IsWord(kwEXCEPT) || IsWord(kwMINUS)) {
    // MINUS is another spelling of EXCEPT and gives the same node kind.
    const uint8_t kind = IsWord(kwUNION) ? TADBQueryExprNode::Union : TADBQueryExprNode::Except;
    bool all = false, corresponding = false;
    std::unique_ptr<TStringList> names;
    ParseCombination(all, corresponding, names);
    std::unique_ptr<TADBQueryExprNode> right = ParseTerm();
    node->Combine(kind, std::move(right), std::move(names), corresponding, all);
  }
  return node;
}

// The operands are primaries, so a UNION after one of them ends this loop and is left for
// ParseQueryExpression.
std::unique_ptr<TADBQueryExprNode> TADBSQLUnion::ParseTerm() {
  std::unique_ptr<TADBQueryExprNode> node = ParsePrimary();
  while (IsWord(kwINTERSECT)) {
    bool all = false, corresponding = false;
    std::unique_ptr<TStringList> names;
    ParseCombination(all, corresponding, names);
    std::unique_ptr<TADBQueryExprNode> right = ParsePrimary();
    node->Combine(TADBQueryExprNode::Intersect, std::move(right), std::move(names), corresponding,
                  all);
  }
  return node;
}

std::unique_ptr<TADBQueryExprNode> TADBSQLUnion::ParsePrimary() {
  if (Token.TokenType == tktLeftParenthesis) {
    NextToken();
    // Parentheses start again at the weakest operator, so "(a UNION b) INTERSECT c" keeps the
    // union as the left operand.
    std::unique_ptr<TADBQueryExprNode> node = ParseQueryExpression();
    if (Token.TokenType == tktRightParenthesis) NextToken();
    return node;
  }
  if (!IsWord(adbkw::SELECT)) RaiseExpected(30194, "SELECT");
  auto node = std::make_unique<TADBQueryExprNode>();
  node->SelectCommand = TADBSQLCommand::Create<TADBSQLSelect>(*Lexer, *Query);
  // The SELECT has read ahead on the shared lexer with a Token of its own. This command's Token
  // still says SELECT and must be read again before the loops above test for an operator.
  ReadToken();
  return node;
}

void TADBSQLUnion::ReleaseHook() {
  // Root stays null until Parse has succeeded in reading the expression, so a command that was
  // never parsed is passed over.
  if (Root == nullptr) return;
  if (Root->SelectCommand != nullptr) Root->SelectCommand->ReleaseHook();
  for (TADBQueryExprNode* child : {Root->Left.get(), Root->Right.get()})
    if (child != nullptr && child->SelectCommand != nullptr) child->SelectCommand->ReleaseHook();
}

void TADBSQLUnion::ClearOwnedObjects() {
  if (Root == nullptr) return;
  if (Root->SelectCommand != nullptr) Root->SelectCommand->ClearOwnedObjects();
  for (TADBQueryExprNode* child : {Root->Left.get(), Root->Right.get()})
    if (child != nullptr && child->SelectCommand != nullptr)
      child->SelectCommand->ClearOwnedObjects();
}

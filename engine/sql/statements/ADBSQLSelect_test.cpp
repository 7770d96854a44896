// SELECT and query expressions: the grammar, its errors, and the parse
// results the operator trees are built from.

#include "ADBSQLSelect.h"

#include "ADBSQLData.h"
#include "ADBSQLStatementTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Each test parses SQL text through Parse and reads the fields of the command it returns; no
// statement is run. The query and lexer of the latest Parse are kept as members, so they outlive
// the call, and the next Parse replaces both. The tests therefore finish reading one command
// before they parse the next text.
class SelectParseTest : public SQLTest {
 protected:
  // Parses the first statement of sql as the dispatch does.
  std::unique_ptr<TADBSQLCommand> Parse(const std::string& sql) {
    query = std::make_unique<TADBQuery>(nullptr);
    query->SetDatabaseName("DB");
    lexer = std::make_unique<TADBLexer>(sql, nullptr);
    // Moves the lexer onto the first statement, which CreateSQLCommand then reads; statements
    // after it are left unparsed.
    lexer->NextCommand();
    return CreateSQLCommand(*lexer, *query);
  }
  int32_t ParseCode(const std::string& sql) {
    return RaisedCode([&] { Parse(sql); });
  }
  // Even a lone SELECT parses to a TADBSQLUnion, whose root is then a single Select node. The
  // reference returned belongs to the command, so the caller has to keep the command alive while
  // using it.
  TADBSQLSelect& OnlySelect(TADBSQLCommand& command) {
    auto& u = dynamic_cast<TADBSQLUnion&>(command);
    EXPECT_EQ(u.Root->NodeKind, TADBQueryExprNode::Select);
    return *u.Root->SelectCommand;
  }
  // Lexer and query go before the base class tears down, since as members they would otherwise
  // live until the fixture is destroyed, after that teardown.
  void TearDown() override {
    lexer.reset();
    query.reset();
    SQLTest::TearDown();
  }
  std::unique_ptr<TADBQuery> query;
  std::unique_ptr<TADBLexer> lexer;
};

TEST_F(SelectParseTest, ClausesOfOneSelect) {
  auto c = Parse(
      "SELECT DISTINCT TOP 10, 5 A AS X, t.B Y, A + 1 FROM MEMORY M, DB2.T t PASSWORD 'pw' "
      "WHERE X = 1 GROUP BY A, t.B HAVING A > 0 ORDER BY 1 DESC NOCASE, t.B ASC, Y NOCASE");
  TADBSQLSelect& s = OnlySelect(*c);
  EXPECT_TRUE(s.Distinct);
  // TOP takes the row count first and the starting row second, counted from 1: TOP 10, 5 means
  // rows 5 to 14.
  EXPECT_EQ(s.RowLimit, 10);
  EXPECT_EQ(s.FirstRow, 5);
  // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
  // list.
  ASSERT_EQ(s.SelectList.size(), 3u);
  EXPECT_EQ(s.SelectList[0].FieldName, "A");
  EXPECT_EQ(s.SelectList[0].Alias, "X");
  EXPECT_EQ(s.SelectList[1].TableName, "t");
  EXPECT_EQ(s.SelectList[1].Alias, "Y");
  EXPECT_TRUE(s.SelectList[2].IsExpression);
  ASSERT_EQ(s.FromList.size(), 2u);
  // MEMORY followed by a name without a dot is a qualifier, not a table with the alias M: it sets
  // both the flag and the database name.
  EXPECT_TRUE(s.FromList[0]->InMemory);
  EXPECT_EQ(s.FromList[0]->DatabaseName, "MEMORY");
  EXPECT_EQ(s.FromList[0]->TableName, "M");
  EXPECT_EQ(s.FromList[1]->DatabaseName, "DB2");
  EXPECT_EQ(s.FromList[1]->TableName, "T");
  EXPECT_EQ(s.FromList[1]->Alias, "t");
  EXPECT_EQ(s.FromList[1]->Password, "pw");
  EXPECT_NE(s.Where, nullptr);
  EXPECT_EQ(s.GroupBy.Count(), 2);
  EXPECT_NE(s.Having, nullptr);
  ASSERT_EQ(s.OrderBy.size(), 3u);
  EXPECT_EQ(s.OrderBy[0].ColumnNo, 1);
  // Direction and NOCASE are independent: the first item has both, the second only ASC, the third
  // only NOCASE.
  EXPECT_TRUE(s.OrderBy[0].Descending);
  EXPECT_TRUE(s.OrderBy[0].CaseInsensitive);
  EXPECT_EQ(s.OrderBy[1].TableName, "t");
  EXPECT_EQ(s.OrderBy[1].FieldName, "B");
  EXPECT_FALSE(s.OrderBy[1].Descending);
  EXPECT_TRUE(s.OrderBy[2].CaseInsensitive);

  auto intoCommand = Parse("SELECT * INTO MEMORY U FROM T ORDER BY INDEX BY_A");
  TADBSQLSelect& i = OnlySelect(*intoCommand);
  EXPECT_TRUE(i.SelectAll);
  EXPECT_EQ(i.IntoTableName, "U");
  // ORDER BY INDEX names an index and goes to its own field, apart from the OrderBy column list.
  EXPECT_EQ(i.OrderByIndex, "BY_A");
}

TEST_F(SelectParseTest, JoinsChainToTheLeft) {
  auto c = Parse(
      "SELECT * FROM (SELECT A FROM T WHERE B = 'it''s') S JOIN U ON S.A = U.A "
      "NATURAL LEFT OUTER JOIN V CROSS JOIN W RIGHT JOIN X USING (A, B)");
  TADBSQLSelect& s = OnlySelect(*c);
  ASSERT_EQ(s.FromList.size(), 1u);
  // The joins nest as (((S JOIN U) NATURAL LEFT V) CROSS W) RIGHT X. The last join written is the
  // root, so following Left walks the text backwards.
  TADBTableReference& top = *s.FromList[0];
  EXPECT_EQ(top.ReferenceKind, TADBTableReference::Join);
  EXPECT_EQ(top.Type, TADBTableReference::RightJoin);
  ASSERT_NE(top.UsingNames, nullptr);
  EXPECT_EQ(top.UsingNames->Count(), 2);
  EXPECT_EQ(top.Right->TableName, "X");
  TADBTableReference& cross = *top.Left;
  EXPECT_EQ(cross.Type, TADBTableReference::CrossJoin);
  TADBTableReference& natural = *cross.Left;
  EXPECT_TRUE(natural.Natural);
  EXPECT_EQ(natural.Type, TADBTableReference::LeftJoin);
  TADBTableReference& inner = *natural.Left;
  EXPECT_EQ(inner.Type, TADBTableReference::InnerJoin);
  EXPECT_NE(inner.OnCondition, nullptr);
  EXPECT_EQ(inner.Left->ReferenceKind, TADBTableReference::SubQuery);
  // The text keeps the doubled quote as written because a lexer reads it again when the sub-query
  // is built; a single quote there would end the string after "it".
  EXPECT_EQ(inner.Left->SubQueryText, "SELECT A FROM T WHERE B = 'it''s'");
  EXPECT_EQ(inner.Left->Alias, "S");
}

TEST_F(SelectParseTest, QueryExpressionsCombineWithIntersectFirst) {
  auto c = Parse(
      "SELECT A FROM T UNION ALL SELECT A FROM U INTERSECT SELECT A FROM V MINUS "
      "(SELECT A FROM W) EXCEPT CORRESPONDING BY (A) SELECT A, B INTO Z FROM X");
  auto& u = dynamic_cast<TADBSQLUnion&>(*c);
  // ((T UNION ALL (U INTERSECT V)) EXCEPT W) EXCEPT CORRESPONDING X
  TADBQueryExprNode& root = *u.Root;
  // The root is the last operator written. MINUS and EXCEPT both become Except nodes, so the MINUS
  // before it is the Except node on its left.
  EXPECT_EQ(root.NodeKind, TADBQueryExprNode::Except);
  EXPECT_TRUE(root.Corresponding);
  ASSERT_NE(root.CorrespondingNames, nullptr);
  EXPECT_EQ((*root.CorrespondingNames)[0], "A");
  EXPECT_EQ(root.Left->NodeKind, TADBQueryExprNode::Except);
  // Parentheses around one SELECT add no node of their own.
  EXPECT_EQ(root.Left->Right->NodeKind, TADBQueryExprNode::Select);
  TADBQueryExprNode& unionNode = *root.Left->Left;
  EXPECT_EQ(unionNode.NodeKind, TADBQueryExprNode::Union);
  EXPECT_TRUE(unionNode.All);
  // INTERSECT binds tighter than UNION, so U INTERSECT V becomes the right operand although UNION
  // ALL comes first in the text.
  EXPECT_EQ(unionNode.Right->NodeKind, TADBQueryExprNode::Intersect);
  // INTO of a SELECT inside counts only under a UNION at the top.
  EXPECT_EQ(u.IntoTableName, "");
  auto into = Parse("SELECT A FROM T UNION SELECT A INTO Z FROM X");
  EXPECT_EQ(dynamic_cast<TADBSQLUnion&>(*into).IntoTableName, "Z");
  auto single = Parse("(SELECT A FROM T)");
  EXPECT_EQ(dynamic_cast<TADBSQLUnion&>(*single).Root->NodeKind, TADBQueryExprNode::Select);
}

TEST_F(SelectParseTest, ErrorsOfTheGrammar) {
  struct Case {
    const char* sql;
    int32_t code;
  };
  // The code depends on where parsing stops as well as on what is wrong: ORDER BY followed by a
  // stray comma gives 30187, while a text ending after "A, " gives 30161.
  const Case cases[] = {
      {"SELECT TOP x * FROM T", 30158},
      {"SELECT TOP 1, x * FROM T", 30159},
      {"SELECT , A FROM T", 30160},
      {"SELECT A, FROM T", 30160},
      {"SELECT A AS FROM T", 30162},
      {"SELECT A INTO , FROM T", 30165},
      {"SELECT A T", 30184},
      {"SELECT A", 30184},
      {"SELECT A FROM", 30161},
      {"SELECT A FROM T,", 30161},
      {"SELECT A FROM T INTO U", 11337},
      {"SELECT A FROM T GROUP A", 30185},
      {"SELECT A FROM T ORDER A", 30188},
      {"SELECT A FROM T ORDER BY INDEX", 30161},
      {"SELECT A FROM T ORDER BY A, ", 30161},
      {"SELECT A FROM T ORDER BY ,", 30187},
      {"SELECT A FROM T ORDER BY T.", 30161},
      {"SELECT * FROM T AS", 30161},
      {"SELECT * FROM T PASSWORD x", 30178},
      {"SELECT * FROM T LEFT U", 30175},
      {"SELECT * FROM T CROSS U", 30175},
      {"SELECT * FROM T JOIN", 30176},
      {"SELECT * FROM T JOIN U USING A", 30167},
      {"SELECT * FROM (SELECT A FROM T)", 11658},
      {"SELECT * FROM (SELECT A FROM T) AS", 30161},
      {"SELECT * FROM ()", 30179},
      {"SELECT A FROM T UNION INSERT INTO T VALUES (1)", 30194},
      {"SELECT A FROM T UNION CORRESPONDING BY A SELECT A FROM U", 30193},
      // Nothing may follow a complete query expression.
      {"SELECT A FROM T WHERE A = 1 2", 30163},
      {"SELECT A FROM T ORDER BY A B", 30163},
      {"SELECT A FROM T)", 30060},
      {"SELECT * FROM T LEFT", 30171},
      {"(SELECT A FROM T) x", 30163},
  };
  for (const Case& c : cases) {
    // Names the failing statement, as all cases share the one EXPECT below.
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ParseCode(c.sql), c.code);
  }
  // The column counts from 1 and points at the start of the offending token: the stray 2 is the
  // 29th character.
  EXPECT_EQ(RaisedText([&] { Parse("SELECT A FROM T WHERE A = 1 2"); }),
            "Unexpected token '2' found at line 1, column 29 - Native error: 30163");
}

TEST_F(SelectParseTest, UpdateAndDeleteRewriteIntoASelect) {
  // Table, WHERE and ORDER BY move into the inner Select, which selects all fields, while the
  // assignments stay in SetColumns.
  auto u = Parse("UPDATE DB2.T SET A = 1, B = 'x' WHERE C = 2 ORDER BY C");
  auto& update = dynamic_cast<TADBSQLUpdate&>(*u);
  EXPECT_EQ(update.SetColumns.Count(), 2);
  // The database qualifier stays in the rewrite.
  ASSERT_EQ(update.Select->FromList.size(), 1u);
  EXPECT_EQ(update.Select->FromList[0]->DatabaseName, "DB2");
  EXPECT_EQ(update.Select->FromList[0]->TableName, "T");
  EXPECT_TRUE(update.Select->SelectAll);
  EXPECT_NE(update.Select->Where, nullptr);
  EXPECT_EQ(update.Select->OrderBy.size(), 1u);

  auto m = Parse("UPDATE MEMORY M SET A = 1");
  auto& memory = dynamic_cast<TADBSQLUpdate&>(*m);
  EXPECT_TRUE(memory.Select->FromList[0]->InMemory);
  EXPECT_EQ(memory.Select->FromList[0]->TableName, "M");
  // Without a WHERE the condition is null, not an empty expression.
  EXPECT_EQ(memory.Select->Where, nullptr);

  auto d = Parse("DELETE FROM DB2.T WHERE A = 1");
  auto& del = dynamic_cast<TADBSQLDelete&>(*d);
  EXPECT_EQ(del.Select->FromList[0]->DatabaseName, "DB2");
  EXPECT_NE(del.Select->Where, nullptr);

  struct Case {
    const char* sql;
    int32_t code;
  };
  // A stray token after a complete WHERE gives each statement its own code, 30225 for UPDATE and
  // 30226 for DELETE, where SELECT gives 30163. Inside parentheses both give 30164.
  const Case cases[] = {
      {"UPDATE", 30161},
      {"UPDATE T A = 1", 30220},
      {"UPDATE T SET A 1", 30221},
      {"UPDATE T SET A = 1 B = 2", 30222},
      {"UPDATE T SET A = 1,", 30223},
      {"UPDATE T SET", 30223},
      {"UPDATE T SET A =", 30218},
      {"UPDATE T SET A = 1 WHERE A = 1 2", 30225},
      {"UPDATE T SET A = 1 WHERE (A = 1 2)", 30164},
      {"DELETE T", 30184},
      {"DELETE FROM T WHERE A = 1 2", 30226},
      {"DELETE FROM T WHERE (A = 1 2) OR A = 3", 30164},
      {"DELETE FROM T WHERE", 30118},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ParseCode(c.sql), c.code);
  }
  // The position refers to the UPDATE as the caller wrote it: B is its 20th character.
  EXPECT_EQ(RaisedText([&] { Parse("UPDATE T SET A = 1 B = 2"); }),
            "Token ',' expected, but 'B' found at line 1, column 20 - Native error: 30222");
}

}  // namespace

// The ways a value reaches a stored row agree, in the row they leave and in
// what they refuse (class, code and text): an UPDATE's constant, its
// parameter and a value computed from the row (all changed at once by the
// table), the change of row after row (which a record event handler or a
// BLOB read forces), INSERT, INSERT ... SELECT and a dataset's fields. With them: minus of an
// unsigned column is signed, a key with children under NO ACTION is kept on
// every path, and the items of a SET list are assigned in turn.

#include "ADBExcept.h"
#include "ADBLocalCursor.h"
#include "ADBSQLStatementTestSupport.h"
#include "ADBTable.h"
#include "DBCommon.h"
#include "ScopeGuard.h"
#include "Variants.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using Rows_ = std::vector<std::string>;

// The class and text of what an action raises; empty when nothing.
std::string Raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return std::string(typeid(e).name()) + ": " + e.Message();
  }
  return {};
}

class ValuePathsTest : public SQLTest {
 protected:
  // A handler that changes nothing but makes an UPDATE or a DELETE go row
  // after row through the dataset.
  void RowByRow(bool on) {
    if (on) {
      db->BeforeUpdateRecord = [](TADBDataSet&, const std::string&, const TADBArrayOfTADBVariant&,
                                  const TADBArrayOfTADBVariant&, bool&) {};
      db->BeforeDeleteRecord = [](TADBDataSet&, const std::string&, const TADBArrayOfTADBVariant&,
                                  bool&) {};
    } else {
      db->BeforeUpdateRecord = nullptr;
      db->BeforeDeleteRecord = nullptr;
    }
  }
  void ExecRowByRow(const std::string& sql) {
    RowByRow(true);
    TScopeGuard off([this] { RowByRow(false); });
    Exec(sql);
  }
  // Edits the row of table whose field keyName holds key through a table
  // component and posts it; a refused post is cancelled before it goes up.
  void EditRow(const std::string& table, const std::string& keyName, int key,
               const std::function<void(TADBTable&)>& change) {
    TADBTable& t = NewTable(table);
    t.Open();
    TScopeGuard close([&t] {
      if (t.State() != dsBrowse) t.Cancel();
      t.Close();
    });
    ASSERT_TRUE(t.Locate(keyName, Variant(key), TLocateOptions()));
    change(t);
  }
};

// A fraction into an integer column is rounded, half to even, and a value
// out of the column's range is refused with the field's range message
// naming that range, the same on every path: a constant written into an
// UPDATE was cut (3.7 gave 3) or refused with 30051 "Cannot cast", a BYTE
// or SHORTINT column's message named the range of its field class, a value
// beyond 64 bits the LARGEINT range, and -2^63 was refused on every path
// but INSERT ... SELECT.
TEST_F(ValuePathsTest, AValueGoesIntoAnIntegerColumnTheSameWayOnEveryPath) {
  Exec(
      "CREATE TABLE T (K INTEGER, X INTEGER, S SMALLINT, B BYTE, W WORD, H SHORTINT, L LARGEINT, "
      "C CARDINAL, F FLOAT, PRIMARY KEY (K))");
  Exec("INSERT INTO T (K, X, S, B, W, H, L, C) VALUES (1, 0, 0, 0, 0, 0, 0, 0)");
  const std::string refused = std::string(typeid(EDatabaseError).name()) + ": ";
  auto range = [&](const char* value, const char* field, const char* lo, const char* hi) {
    return refused + value + " is not a valid value for field '" + field +
           "'. The allowed range is " + lo + " to " + hi;
  };
  struct TCase {
    const char* Column;
    const char* Text;
    double Value;
    std::string Want;  // the stored text, or the refusal
  };
  const TCase cases[] = {
      {"X", "3.7", 3.7, "4"},
      {"X", "-3.7", -3.7, "-4"},
      {"X", "2.5", 2.5, "2"},
      {"S", "3.5", 3.5, "4"},
      {"S", "32767.5", 32767.5, range("32768", "S", "-32768", "32767")},
      {"S", "-32768.4", -32768.4, "-32768"},
      {"B", "255.4", 255.4, "255"},
      {"B", "300", 300, range("300", "B", "0", "255")},
      {"B", "-1", -1, range("-1", "B", "0", "255")},
      {"B", "70000", 70000, range("70000", "B", "0", "255")},
      {"W", "65535.5", 65535.5, range("65536", "W", "0", "65535")},
      {"H", "-128", -128, "-128"},
      {"H", "200", 200, range("200", "H", "-128", "127")},
      {"H", "3000000000", 3000000000.0, range("3000000000", "H", "-128", "127")},
      {"L", "3.7", 3.7, "4"},
      {"L", "-2.5", -2.5, "-2"},
      {"C", "4294967294.6", 4294967294.6, "4294967295"},
      {"C", "-1", -1, range("-1", "C", "0", "4294967295")},
      // Beyond 64 bits the refusal names the column's range too, not the
      // LARGEINT range; -2^63 is a LARGEINT and is stored on every path.
      {"B", "1e20", 1e20, range("1E20", "B", "0", "255")},
      {"H", "-1e19", -1e19, range("-1E19", "H", "-128", "127")},
      {"C", "1e20", 1e20, range("1E20", "C", "0", "4294967295")},
      {"X", "-1e20", -1e20, range("-1E20", "X", "-2147483648", "2147483647")},
      {"L", "-9.223372036854775808e18", -9223372036854775808.0, "-9223372036854775808"},
      {"L", "9.223372036854775808e18", 9223372036854775808.0,
       range("9,22337203685478E18", "L", "-9223372036854775808", "9223372036854775807")},
  };
  struct TPath {
    const char* Name;
    int Key;  // the row the path writes
    std::function<void(const TCase&)> Write;
    bool Logged = false;  // a refusal is told within the copy's log (11350)
  };
  const TPath paths[] = {
      {"UPDATE with a constant", 1,
       [&](const TCase& c) {
         Exec(std::string("UPDATE T SET ") + c.Column + " = " + c.Text + " WHERE K = 1");
       }},
      {"UPDATE with a parameter", 1,
       [&](const TCase& c) {
         TADBQuery& q = Query(std::string("UPDATE T SET ") + c.Column + " = :V WHERE K = 1");
         q.ParamByName("V").SetAsFloat(c.Value);
         q.ExecSQL();
       }},
      {"UPDATE computed from the row", 1,
       [&](const TCase& c) {
         Exec(std::string("UPDATE T SET ") + c.Column + " = " + c.Text + " + 0 * K WHERE K = 1");
       }},
      {"UPDATE from a FLOAT column", 1,
       [&](const TCase& c) {
         Exec(std::string("UPDATE T SET F = ") + c.Text + " WHERE K = 1");
         Exec(std::string("UPDATE T SET ") + c.Column + " = F WHERE K = 1");
       }},
      {"UPDATE row by row", 1,
       [&](const TCase& c) {
         ExecRowByRow(std::string("UPDATE T SET ") + c.Column + " = " + c.Text + " WHERE K = 1");
       }},
      {"INSERT", 2,
       [&](const TCase& c) {
         Exec(std::string("INSERT INTO T (K, ") + c.Column + ") VALUES (2, " + c.Text + ")");
       }},
      {"INSERT ... SELECT", 2,
       [&](const TCase& c) {
         Exec(std::string("INSERT INTO T (K, ") + c.Column + ") SELECT 2, " + c.Text +
              " FROM T WHERE K = 1");
       },
       true},
      {"a table's field", 1,
       [&](const TCase& c) {
         EditRow("T", "K", 1, [&](TADBTable& t) {
           t.Edit();
           t.FieldByName(c.Column)->SetAsFloat(c.Value);
           t.Post();
         });
       }},
  };
  for (const TCase& c : cases) {
    for (const TPath& path : paths) {
      SCOPED_TRACE(std::string(path.Name) + ": " + c.Column + " = " + c.Text);
      Exec("UPDATE T SET X = 0, S = 0, B = 0, W = 0, H = 0, L = 0, C = 0, F = NULL WHERE K = 1");
      Exec("DELETE FROM T WHERE K = 2");
      std::string outcome = Raised([&] { path.Write(c); });
      if (outcome.empty()) {
        const Rows_ stored = QueryRows(std::string("SELECT ") + c.Column +
                                       " FROM T WHERE K = " + std::to_string(path.Key));
        outcome = stored.size() == 1 ? stored[0] : "rows: " + std::to_string(stored.size());
      } else {
        // Refused: nothing changed.
        EXPECT_EQ(QueryRows("SELECT X, S, B, W, H, L, C FROM T"), Rows_{"0|0|0|0|0|0|0"});
      }
      if (path.Logged && c.Want.rfind(refused, 0) == 0)
        EXPECT_NE(outcome.find(c.Want.substr(refused.size())), std::string::npos) << outcome;
      else
        EXPECT_EQ(outcome, c.Want);
    }
  }
}

// Minus of a BYTE or a WORD is signed (it wrapped to 255, and raised 30422
// from 129 up), and an UPDATE storing it into the unsigned column is refused
// with the column's range message instead of storing the wrapped value.
TEST_F(ValuePathsTest, MinusOfAnUnsignedColumnIsSigned) {
  Exec("CREATE TABLE M (K INTEGER, B BYTE, W WORD, C CARDINAL, I INTEGER, PRIMARY KEY (K))");
  Exec("INSERT INTO M VALUES (1, 1, 1, 1, 0)");
  Exec("INSERT INTO M VALUES (2, 200, 65535, 4294967295, 0)");
  EXPECT_EQ(QueryRows("SELECT K, -B, 0 - B, -W, 0 - W, -C, 5 - B, -(-B) FROM M ORDER BY K"),
            (Rows_{"1|-1|-1|-1|-1|-1|4|1", "2|-200|-200|-65535|-65535|-4294967295|-195|200"}));
  EXPECT_EQ(QueryRows("SELECT K FROM M WHERE -B < 0 AND -W = -1"), Rows_{"1"});

  const std::string refused = std::string(typeid(EDatabaseError).name()) + ": ";
  struct TCase {
    const char* Sql;
    std::string Want;  // the refusal; empty when the statement stores
  } cases[] = {
      {"UPDATE M SET B = -B WHERE K = 1",
       refused + "-1 is not a valid value for field 'B'. The allowed range is 0 to 255"},
      {"UPDATE M SET B = 0 - B WHERE K = 1",
       refused + "-1 is not a valid value for field 'B'. The allowed range is 0 to 255"},
      {"UPDATE M SET W = -W WHERE K = 2",
       refused + "-65535 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
      {"UPDATE M SET I = -B - W", ""},
      {"UPDATE M SET B = -(-B)", ""},
  };
  for (const TCase& c : cases) {
    for (const bool rowByRow : {false, true}) {
      SCOPED_TRACE(std::string(c.Sql) + (rowByRow ? ", row by row" : ""));
      const std::string error = Raised([&] {
        if (rowByRow)
          ExecRowByRow(c.Sql);
        else
          Exec(c.Sql);
      });
      EXPECT_EQ(error, c.Want);
      EXPECT_EQ(QueryRows("SELECT K, B, W, C FROM M ORDER BY K"),
                (Rows_{"1|1|1|1", "2|200|65535|4294967295"}));
    }
  }
  EXPECT_EQ(QueryRows("SELECT K, I FROM M ORDER BY K"), (Rows_{"1|-2", "2|-65735"}));
}

// A parent key with children under ON UPDATE / ON DELETE NO ACTION was
// guarded only where the table changes rows at once: the change of a single
// row (an UPDATE row by row, a table component's post or delete) and an
// emptied table left the children pointing at a key that was gone.
TEST_F(ValuePathsTest, NoActionKeepsAParentWithChildrenOnEveryPath) {
  Exec("CREATE TABLE P (ID INTEGER, B BLOB, PRIMARY KEY (ID))");
  Exec(
      "CREATE TABLE C (CID INTEGER, PID INTEGER, PRIMARY KEY (CID), FOREIGN KEY FKC (PID) "
      "REFERENCES P ON UPDATE NO ACTION ON DELETE NO ACTION)");
  Exec("INSERT INTO P VALUES (1, 'x')");
  Exec("INSERT INTO P VALUES (2, 'y')");
  Exec("INSERT INTO C VALUES (10, 1)");
  const Rows_ parents{"1|x", "2|y"};
  const Rows_ children{"10|1"};
  struct TPath {
    const char* Name;
    int32_t Code;
    std::function<void()> Act;
  };
  const TPath paths[] = {
      {"UPDATE with a constant", 11454, [&] { Exec("UPDATE P SET ID = 100 WHERE ID = 1"); }},
      {"UPDATE computed from the row", 11454,
       [&] { Exec("UPDATE P SET ID = ID + 99 WHERE ID = 1"); }},
      {"UPDATE reading the BLOB", 11454,
       [&] { Exec("UPDATE P SET ID = 100 + 0 * LENGTH(B) WHERE ID = 1"); }},
      {"UPDATE row by row", 11454, [&] { ExecRowByRow("UPDATE P SET ID = 100 WHERE ID = 1"); }},
      {"a table's post", 11454,
       [&] {
         EditRow("P", "ID", 1, [](TADBTable& t) {
           t.Edit();
           t.FieldByName("ID")->SetAsInteger(100);
           t.Post();
         });
       }},
      {"DELETE", 11455, [&] { Exec("DELETE FROM P WHERE ID = 1"); }},
      {"DELETE of every row", 11455, [&] { Exec("DELETE FROM P"); }},
      {"DELETE row by row", 11455, [&] { ExecRowByRow("DELETE FROM P WHERE ID = 1"); }},
      {"a table's delete", 11455, [&] { EditRow("P", "ID", 1, [](TADBTable& t) { t.Delete(); }); }},
      {"emptying the table", 11493,
       [&] {
         TADBLocalCursor cursor;
         cursor.Session = &Session(*db);
         cursor.TableName = "P";
         cursor.EmptyTable();
       }},
  };
  for (const TPath& path : paths) {
    SCOPED_TRACE(path.Name);
    const std::string error = RaisedText(path.Act);
    EXPECT_NE(error.find("Native error: " + std::to_string(path.Code)), std::string::npos) << error;
    EXPECT_EQ(QueryRows("SELECT ID, B FROM P ORDER BY ID"), parents);
    EXPECT_EQ(QueryRows("SELECT CID, PID FROM C"), children);
  }
  // A parent without children changes and goes on every path.
  Exec("UPDATE P SET ID = 20 + 0 * LENGTH(B) WHERE ID = 2");
  EditRow("P", "ID", 20, [](TADBTable& t) {
    t.Edit();
    t.FieldByName("ID")->SetAsInteger(21);
    t.Post();
  });
  EXPECT_EQ(QueryRows("SELECT ID FROM P ORDER BY ID"), (Rows_{"1", "21"}));
  EditRow("P", "ID", 21, [](TADBTable& t) { t.Delete(); });
  EXPECT_EQ(QueryRows("SELECT ID FROM P"), Rows_{"1"});
  EXPECT_EQ(QueryRows("SELECT CID, PID FROM C"), children);
}

// What the table raises while it stores a row changed at once, other than a
// broken constraint of the row itself (here the children a NO ACTION key
// keeps; a lock or a read of the file alike), goes up as it was raised
// whether the value is a constant or computed from the row: the computed
// form turned it into "Error updating record" of another class.
TEST_F(ValuePathsTest, AnUpdateAtOnceRaisesTheTablesErrorAsItWasRaised) {
  Exec("CREATE TABLE P (ID INTEGER, N INTEGER, PRIMARY KEY (ID))");
  Exec(
      "CREATE TABLE C (CID INTEGER, PID INTEGER, PRIMARY KEY (CID), FOREIGN KEY FKC (PID) "
      "REFERENCES P ON UPDATE NO ACTION)");
  Exec("INSERT INTO P VALUES (1, 0)");
  Exec("INSERT INTO C VALUES (10, 1)");
  const std::string constant = Raised([&] { Exec("UPDATE P SET ID = 100 WHERE ID = 1"); });
  const std::string computed = Raised([&] { Exec("UPDATE P SET ID = ID + 99 WHERE ID = 1"); });
  EXPECT_EQ(constant.rfind(typeid(EADBException).name(), 0), 0u) << constant;
  EXPECT_NE(constant.find("Native error: 11454"), std::string::npos) << constant;
  EXPECT_EQ(computed, constant);
  EXPECT_EQ(QueryRows("SELECT ID FROM P"), Rows_{"1"});
}

// Each item of a SET list is assigned in turn and sees the items before it,
// changed at once or row by row: (1, 2) becomes (2, 2), not a swap.
TEST_F(ValuePathsTest, SetItemsAreAssignedInTurn) {
  Exec("CREATE TABLE AB (K INTEGER, A INTEGER, B INTEGER, D BLOB)");
  struct TCase {
    const char* Sql;
    const char* Want;
  } cases[] = {
      {"UPDATE AB SET A = B, B = A", "2|2"},
      {"UPDATE AB SET B = A, A = B", "1|1"},
      {"UPDATE AB SET A = B + 0 * LENGTH(D), B = A", "2|2"},
      {"UPDATE AB SET A = A + 10, B = A + B, A = B", "13|13"},
  };
  for (const TCase& c : cases) {
    for (const bool rowByRow : {false, true}) {
      SCOPED_TRACE(std::string(c.Sql) + (rowByRow ? ", row by row" : ""));
      Exec("DELETE FROM AB");
      Exec("INSERT INTO AB VALUES (1, 1, 2, 'd')");
      if (rowByRow)
        ExecRowByRow(c.Sql);
      else
        Exec(c.Sql);
      EXPECT_EQ(QueryRows("SELECT A, B FROM AB"), Rows_{c.Want});
    }
  }
}

}  // namespace

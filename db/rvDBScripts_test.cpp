// The SQL text of both databases, read without the engine: every table and
// column the program names is declared with its type, and the metadata rows
// name only tables and columns that exist.
#include "rvDBScripts.h"

#include "rvDBSchemaExpect.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

namespace {

// The quoted flag keeps a text such as 'NULL' apart from the bare word NULL, which Read turns into
// an empty value.
struct Token {
  std::string text;
  bool quoted = false;
};

// Words, numbers, quoted texts (a doubled quote is one) and single symbols;
// "--" comments skipped.
std::vector<std::vector<Token>> Statements(const std::string& sql) {
  // Starts with one open statement that tokens are added to. Each ";" opens the next, so the empty
  // one left after the last ";" is dropped at the end.
  std::vector<std::vector<Token>> statements(1);
  for (size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      // Stops on the line break itself, which the next turn skips as white space. A comment on a
      // last line without a line break ends the scan.
      i = sql.find('\n', i);
      if (i == std::string::npos) break;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '\'') {
      // Reads up to the closing quote and keeps ";", "--" and spaces as text. 'a''b' gives the
      // single token a'b.
      Token t{"", true};
      for (++i; i < sql.size(); ++i) {
        if (sql[i] == '\'') {
          if (i + 1 < sql.size() && sql[i + 1] == '\'') {
            t.text += '\'';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        t.text += sql[i];
      }
      statements.back().push_back(t);
    } else if (c == ';') {
      statements.emplace_back();
      ++i;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      Token t;
      while (i < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_'))
        t.text += sql[i++];
      statements.back().push_back(t);
    } else {
      // Every other character is a token of its own, so -5 arrives as "-" and "5" and Read joins
      // them again.
      statements.back().push_back(Token{std::string(1, c)});
      ++i;
    }
  }
  if (statements.back().empty()) statements.pop_back();
  return statements;
}

struct Schema {
  std::map<std::string, std::map<std::string, std::string>> tables;  // table -> column -> type
  std::set<std::string> indexes;
  // Rows inserted: table -> rows of column -> value ("" for NULL).
  std::map<std::string, std::vector<std::map<std::string, std::string>>> rows;
};

// Takes the statements in script order, so a table must be declared before an index or a row that
// names it. Problems are reported with EXPECT, because gtest's ASSERT macros need a function that
// returns void.
Schema Read(const std::string& sql) {
  Schema schema;
  for (const std::vector<Token>& s : Statements(sql)) {
    if (s.size() > 3 && s[0].text == "CREATE" && s[1].text == "TABLE") {
      auto& columns = schema.tables[s[2].text];
      // A column starts after "(" or "," at depth 1 and is not a constraint.
      int depth = 0;
      // In "T (A VARCHAR(10), B INTEGER, PRIMARY KEY (A))" the brackets of the size and of the key
      // are at depth 2. Only A and B are therefore taken as columns, with the types VARCHAR and
      // INTEGER; the size is left out, as in the expected lists.
      for (size_t i = 3; i + 1 < s.size(); ++i) {
        if (s[i].text == "(") ++depth;
        if (s[i].text == ")") --depth;
        if (depth == 1 && (s[i].text == "(" || s[i].text == ",") && s[i + 1].text != "PRIMARY" &&
            s[i + 1].text != "FOREIGN" && i + 2 < s.size()) {
          // Checked before the assignment, which would silently replace the type of a column
          // declared twice.
          EXPECT_EQ(columns.count(s[i + 1].text), 0u) << s[2].text << "." << s[i + 1].text;
          columns[s[i + 1].text] = s[i + 2].text;
        }
      }
    } else if (s.size() > 3 && s[0].text == "CREATE" && s[1].text == "INDEX") {
      EXPECT_TRUE(schema.indexes.insert(s[2].text).second) << s[2].text;
      EXPECT_EQ(s[3].text, "ON");
      EXPECT_EQ(schema.tables.count(s[4].text), 1u) << s[2].text;
      // Tokens 0 to 5 are CREATE INDEX name ON table "(", so the first column is token 6. Only a
      // token right after "(" or "," is checked as a column.
      for (size_t i = 6; i < s.size(); ++i) {
        if (s[i - 1].text == "(" || s[i - 1].text == ",") {
          EXPECT_EQ(schema.tables[s[4].text].count(s[i].text), 1u) << s[2].text << " " << s[i].text;
        }
      }
    } else if (s.size() > 3 && s[0].text == "INSERT" && s[1].text == "INTO") {
      std::vector<std::string> names, values;
      // Token 3 is the "(" of the column list. The loop stops on its ")", after which come VALUES,
      // "(" and, three tokens on, the first value.
      size_t i = 4;
      for (; i < s.size() && s[i].text != ")"; ++i)
        if (s[i].text != ",") names.push_back(s[i].text);
      EXPECT_EQ(s[i + 1].text, "VALUES");
      for (i += 3; i < s.size() && s[i].text != ")"; ++i) {
        if (s[i].text == ",") continue;
        // A bare NULL and an empty quoted text both end up as "", so the rows cannot tell them
        // apart.
        std::string value = s[i].text == "NULL" && !s[i].quoted ? "" : s[i].text;
        if (s[i].text == "-") value = "-" + s[++i].text;
        values.push_back(value);
      }
      EXPECT_EQ(names.size(), values.size()) << s[2].text;
      std::map<std::string, std::string> row;
      // Bounded by the shorter list, so a count mismatch already reported above does not read past
      // the end.
      for (size_t k = 0; k < names.size() && k < values.size(); ++k) {
        EXPECT_EQ(schema.tables[s[2].text].count(names[k]), 1u) << s[2].text << "." << names[k];
        row[names[k]] = values[k];
      }
      schema.rows[s[2].text].push_back(row);
    } else {
      ADD_FAILURE() << "unexpected statement starting " << s[0].text;
    }
  }
  return schema;
}

// A missing table or column ends the whole check at that entry, since ASSERT returns from this
// function. A wrong type is only reported and the loop goes on.
void ExpectColumns(const Schema& schema, const std::vector<TDBExpectColumn>& expected) {
  for (const TDBExpectColumn& e : expected) {
    SCOPED_TRACE(std::string(e.table) + "." + e.column);
    auto table = schema.tables.find(e.table);
    ASSERT_NE(table, schema.tables.end());
    auto column = table->second.find(e.column);
    ASSERT_NE(column, table->second.end());
    EXPECT_EQ(column->second, e.type);
  }
}

}  // namespace

TEST(DBScripts, ApplicationSchema) {
  const Schema schema = Read(DBScript_Torvane());
  ExpectColumns(schema, DBExpect_Torvane());
  EXPECT_EQ(schema.indexes.count("IDX_OSOBA_ROK_MESIC"), 1u);
  ASSERT_EQ(schema.rows.count("PARAMETR_SYSTEM"), 1u);
  // Passes if one row pairs VERZE_DB with 102. A row inserted without PARAMETR makes at() throw,
  // which gtest reports as a failure.
  bool version = false;
  for (const auto& row : schema.rows.at("PARAMETR_SYSTEM"))
    version |= row.at("PARAMETR") == "VERZE_DB" && row.at("HODNOTA") == "102";
  EXPECT_TRUE(version);
  // Keys named like their table are assigned by the engine.
  for (const char* table : {"OSOBA", "SNIMAC", "PRUCHOD", "PRERUSENI", "SVATEK"})
    EXPECT_EQ(schema.tables.at(table).at(table), "AUTOINC") << table;
  EXPECT_EQ(schema.tables.at("KARTA").at("ID_CISLO"), "AUTOINC");
}

// Needs both scripts, because rows of the system database describe tables and columns of the
// application database.
TEST(DBScripts, SystemSchemaAndMetadata) {
  const Schema app = Read(DBScript_Torvane());
  const Schema sys = Read(DBScript_Dalvorin());
  ExpectColumns(sys, DBExpect_Dalvorin());

  // Maps the TABULKA key to the table's name. The POLOZKA rows below carry only the key, so a
  // repeated one would make their table ambiguous.
  std::map<std::string, std::string> tableOfId;
  for (const auto& row : sys.rows.at("TABULKA")) {
    EXPECT_EQ(app.tables.count(row.at("NAZEV")), 1u) << row.at("NAZEV");
    EXPECT_TRUE(tableOfId.emplace(row.at("TABULKA"), row.at("NAZEV")).second) << row.at("TABULKA");
    // The key the forms locate rows by is a column of the table.
    const std::string& params = row.at("PARAMETRY");
    const size_t at = params.find("KeyField=");
    ASSERT_NE(at, std::string::npos) << row.at("NAZEV");
    // 9 is the length of "KeyField=". Without a line break find gives npos, the count stays huge
    // and substr takes the rest: "KeyField=OSOBA" gives OSOBA.
    const std::string key = params.substr(at + 9, params.find('\n', at) - at - 9);
    EXPECT_EQ(app.tables.at(row.at("NAZEV")).count(key), 1u) << key;
  }
  // The other direction of the loop above: that one finds rows without a table, this one finds
  // expected tables without a row.
  for (const std::string& table : DBExpect_TabulkaRows()) {
    bool found = false;
    for (const auto& [id, name] : tableOfId) found |= name == table;
    EXPECT_TRUE(found) << table;
  }

  // Every column row names a column of its table, or (TYP 4) a column of the
  // looked-up table reached through keys that exist on both sides.
  std::set<std::string> lookups;
  for (const auto& row : sys.rows.at("POLOZKA")) {
    const std::string& table = tableOfId.at(row.at("TABULKA"));
    const std::string& name = row.at("NAZEV");
    SCOPED_TRACE(table + "." + name);
    // For KARTA.OSOBA__PLNE_JMENO the looked-up table is OSOBA and its column PLNE_JMENO.
    // LOOKUP_KLIC must be a column of OSOBA, and LOOKUP_ZDROJ_KLIC one of KARTA.
    if (row.at("TYP") == "4") {
      const std::string& other = row.at("LOOKUP_TABULKA");
      ASSERT_EQ(app.tables.count(other), 1u);
      EXPECT_EQ(name, other + "__" + row.at("LOOKUP_POLOZKA"));
      EXPECT_EQ(app.tables.at(other).count(row.at("LOOKUP_POLOZKA")), 1u);
      EXPECT_EQ(app.tables.at(other).count(row.at("LOOKUP_KLIC")), 1u);
      EXPECT_EQ(app.tables.at(table).count(row.at("LOOKUP_ZDROJ_KLIC")), 1u);
      EXPECT_TRUE(lookups.insert(table + "." + name).second);
    } else {
      EXPECT_EQ(row.at("TYP"), "1");
      EXPECT_EQ(app.tables.at(table).count(name), 1u);
    }
    // Holds for both kinds of row; NULL fails too, as Read stores it as "".
    EXPECT_FALSE(row.at("NAZEV_SEZNAM").empty());
  }
  for (const char* lookup :
       {"OSOBA.KARTA__KARTA", "KARTA.OSOBA__OS_CISLO", "KARTA.OSOBA__PLNE_JMENO"})
    EXPECT_EQ(lookups.count(lookup), 1u) << lookup;
  EXPECT_FALSE(sys.rows.at("TEXTY").empty());
}

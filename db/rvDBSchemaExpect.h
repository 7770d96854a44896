#pragma once
// For tests: every table and column the program names, with the SQL type it
// is declared with, for checking the SQL text and the database files built
// from it.

#include <string>
#include <vector>

struct TDBExpectColumn {
  const char* table;
  const char* column;
  const char* type;  // the SQL type name as declared, without a size
};

// The application database.
const std::vector<TDBExpectColumn>& DBExpect_Torvane();
// The system database.
const std::vector<TDBExpectColumn>& DBExpect_Dalvorin();
// Tables that have a list, a detail form or a picker: each has a TABULKA row.
const std::vector<std::string>& DBExpect_TabulkaRows();

#pragma once
// For the statement tests: a disk database "DB", tables made through the
// table component, queries on it, and the rows of a table as text.

#include "ADBDataSetTestSupport.h"
#include "ADBExcept.h"
#include "ADBQuery.h"
#include "ADBSQLCommand.h"
#include "ADBSQLProcessor.h"
#include "ADBTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The query's processor as the statements make it.
inline TADBLocalSQLProcessor* LocalProcessor(const TADBQuery& query) {
  return static_cast<TADBLocalSQLProcessor*>(query.Processor());
}

class SQLTest : public DataSetTest {
 protected:
  void TearDown() override {
    queries.clear();
    own.clear();
    DataSetTest::TearDown();
  }

  TADBTable& NewTable(const std::string& name, const std::string& databaseName = "DB") {
    own.push_back(std::make_unique<TADBTable>(nullptr));
    TADBTable& t = *own.back();
    t.SetDatabaseName(databaseName);
    t.SetTableName(name);
    return t;
  }

  // T(A Integer, B Varchar(10), C Integer, D Blob), no index.
  void CreateT(const std::string& name = "T", const std::string& databaseName = "DB") {
    TADBTable& t = NewTable(name, databaseName);
    t.FieldDefs().Add("A", ftInteger);
    t.FieldDefs().Add("B", ftString, 10);
    t.FieldDefs().Add("C", ftInteger);
    t.FieldDefs().Add("D", ftBlob);
    t.CreateTable();
  }

  TADBQuery& Query(const std::string& sql, const std::string& databaseName = "DB") {
    queries.push_back(std::make_unique<TADBQuery>(nullptr));
    TADBQuery& q = *queries.back();
    q.SetDatabaseName(databaseName);
    q.SetSQLText(sql);
    return q;
  }

  // Runs the text without a result; the rows affected.
  int32_t Exec(const std::string& sql) {
    TADBQuery& q = Query(sql);
    q.ExecSQL();
    return q.RowsAffected();
  }

  int32_t ExecCode(const std::string& sql) {
    return RaisedCode([&] { Exec(sql); });
  }

  // Every row of an open table or query in its order, its fields' texts
  // joined by "|" ("null" for NULL).
  template <typename DataSet>
  static std::vector<std::string> RowTexts(DataSet& d) {
    std::vector<std::string> rows;
    for (d.First(); !d.Eof(); d.Next()) {
      std::string row;
      for (int i = 0; i < d.FieldCount(); ++i) {
        if (i > 0) row += "|";
        TField* f = d.Fields()[i];
        row += f->IsNull() ? "null" : f->AsString();
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Every row of a query in its order, as RowTexts gives them.
  std::vector<std::string> QueryRows(const std::string& sql) {
    TADBQuery& q = Query(sql);
    q.Open();
    std::vector<std::string> rows = RowTexts(q);
    q.Close();
    return rows;
  }

  // Every row of a table, as RowTexts gives them.
  std::vector<std::string> Rows(const std::string& table, const std::string& databaseName = "DB") {
    TADBTable& t = NewTable(table, databaseName);
    t.Open();
    std::vector<std::string> rows = RowTexts(t);
    t.Close();
    return rows;
  }

  std::vector<std::unique_ptr<TADBTable>> own;
  std::vector<std::unique_ptr<TADBQuery>> queries;
};

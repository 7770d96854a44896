#pragma once
// The data-changing statements.
//
// INSERT stores one row through a table component of its target (or copies
// the rows of a query expression into it); nothing of a failed INSERT
// stays, as the row is cancelled. Column names and values pair up one to
// one; without a column list the values fill the table's fields in order.
//
// UPDATE and DELETE rewrite their own tokens into a SELECT over the target
// with the statement's WHERE clause, run it with a live result and change
// or delete that result's rows: all at once through the cursor when no
// record event handler has to see each row and every new value is a
// constant (not a non-null constant for a BLOB column) or computed from the
// fields of the row it changes alone (not for a BLOB column), otherwise row
// by row. Either way each value sees the row with the values before it in
// the SET list already set. A computed value is set in each row through the
// result's fields, as row by row sets it: the same conversions and range
// checks, and the same errors (a row the table refuses is reported as its
// refused post).
//
// Outside a transaction each of them changes its rows inside a transaction
// of its own: a statement that fails on the way leaves no row changed.

#include "ADBSQLCommand.h"
#include "StringList.h"

#include <memory>
#include <string>
#include <vector>

class TADBCursorFieldSource;
class TADBExpression;
class TADBSQLSelect;
class TADBSQLUnion;
class TADBTable;
class TField;
class TADBVariant;
class TField;

// Writes an engine value into a field of the platform's dataset model
// (30359 without a value; a null value clears the field).
void AssignVariantToField(const TADBVariant* value, TField& field);

class TADBSQLInsert : public TADBSQLCommand {
 public:
  TADBSQLInsert(TADBLexer& lexer, TADBQuery& query);
  ~TADBSQLInsert() override;
  void Parse() override;
  void Execute(TADBQuery& query, bool open, bool& readOnly, bool live) override;

  TStringList ColumnNames;
  std::vector<std::unique_ptr<TADBExpression>> Values;
  std::unique_ptr<TADBSQLUnion> QueryExpression;

 private:
  void InsertValues(TADBTable& table);
  void InsertQueryRows(TADBQuery& query, TADBTable& table);

  // A command kept for runs with new parameter values keeps its table open
  // between them: opening it again costs more than the insert of a row.
  std::unique_ptr<TADBTable> table_;
  // The fields the values go to, in the order of Values, while table_ is open.
  std::vector<TField*> targets_;
};

class TADBSQLUpdate : public TADBSQLCommand {
 public:
  TADBSQLUpdate(TADBLexer& lexer, TADBQuery& query);
  ~TADBSQLUpdate() override;
  void Parse() override;
  void Execute(TADBQuery& query, bool open, bool& readOnly, bool live) override;
  void FreeSetLists();

  TStringList SetColumns;
  std::vector<std::unique_ptr<TADBExpression>> SetValues;
  std::unique_ptr<TADBSQLSelect> Select;
  // How the last run changed its rows: all at once (true) or row by row.
  bool SetBased = false;

 private:
  void UpdateAll(TADBDataSet& result);
  void UpdateRows(TADBDataSet& result);
  // The SET values read the rows of the result through it.
  std::unique_ptr<TADBCursorFieldSource> source_;
};

class TADBSQLDelete : public TADBSQLCommand {
 public:
  TADBSQLDelete(TADBLexer& lexer, TADBQuery& query);
  ~TADBSQLDelete() override;
  void Parse() override;
  void Execute(TADBQuery& query, bool open, bool& readOnly, bool live) override;

  std::unique_ptr<TADBSQLSelect> Select;
};

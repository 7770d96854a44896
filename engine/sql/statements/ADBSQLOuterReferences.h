#pragma once
// A sub-query in a condition or a select list runs once per execution of its
// statement, before any row of the statement is read, so it cannot follow
// the outer row. A sub-query that names a source of an enclosing query (a
// qualifier that is no source of its own, as T in EXISTS (SELECT * FROM T X
// WHERE X.B < T.B)) would still run, on the wrong values, and answer
// wrongly: such a statement is refused with 30430 instead.

#include <string>

class TADBExpression;
class TADBQuery;
class TADBSQLSelect;

// Raises 30430 when a sub-query of the SELECT, at any depth, qualifies a
// field with the name of a source of an enclosing query that is no source of
// its own. Sub-queries are looked at only when their text has such a
// qualifier at all, so ordinary statements are not parsed twice.
void CheckNoOuterReferences(const TADBSQLSelect& select, TADBQuery& query);

// The same for the sub-queries of one expression over a single source (the
// values of UPDATE's SET list over its table).
void CheckNoOuterReferences(const TADBExpression& expression, const std::string& sourceName,
                            TADBQuery& query);

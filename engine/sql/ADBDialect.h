#pragma once
// The SQL dialect's own rules about NULL, aggregates, ordering, UPDATE,
// arithmetic and result names, in one place. They differ from the SQL
// standard in places, and the application's statements rely on them as they
// stand; the code that carries each rule out names it where it does so.
//
// NULL
// - A comparison with a NULL operand is false, except <>, which is true
//   (TADBExprNodeComparison). AND, OR and NOT are three-valued; a NULL
//   condition counts as false wherever a row is accepted or rejected.
// - x IN (list) and x IN (SELECT ...) are NULL when x is NULL, so the row is
//   rejected, NOT IN too, also when the sub-query has no rows; a NULL in the
//   list never matches, so x NOT IN (1, NULL) is true for x = 2.
// - Arithmetic with a NULL number is NULL: NULL + 5 is NULL, on either side
//   (TADBExprNodeArithmetic), as in SQL generally, rather than the 5 that
//   the bare addition of typed values gives. A NULL joined to text counts as
//   empty text: 'a' + NULL is 'a'.
// - Conditions the engine builds itself (Locate, foreign keys) take NULL as
//   equal to NULL, and so does grouping: the NULLs of a GROUP BY field form
//   one group.
//
// Aggregates (TADBExprNodeAggregated)
// - COUNT(x) counts the non-NULL values, COUNT(*) every row; COUNT(DISTINCT x)
//   counts distinct non-NULL values (1, 1, 2, NULL gives 2).
// - SUM of a group whose values are all NULL is 0 (an integer 0 for an integer
//   argument, else an Extended 0); SUM over no rows at all is NULL. SUM of a
//   value that is not a number raises 30132 (SUM('a')).
// - AVG divides in the accumulator's type: the Integer values 1 and 2 give 1,
//   the Float values 1 and 2 give 1.5. NULLs are left out; only NULLs give NULL.
// - MIN and MAX compare text ignoring case ('b', 'A', 'c': MIN 'A', MAX 'c');
//   BETWEEN ignores case too, while = and the other comparisons of SQL text
//   are case-sensitive.
// - GROUP_CONCAT joins the non-NULL values in ascending order of value
//   (descending with DESC), separated by "," or the separator given;
//   DISTINCT keeps each value once. The result holds at most 1,024
//   characters: a longer one is cut there, mid-value, and LENGTH,
//   SUBSTRING and every other use see the cut value.
// - A query with aggregates and no GROUP BY gives one row even over no rows:
//   COUNT(*) 0, SUM NULL, other fields NULL; with GROUP BY, no rows give no
//   groups.
//
// Ordering and grouping
// - GROUP BY orders the groups ascending by the grouping fields,
//   case-sensitively; DISTINCT has no effect on a grouped result.
// - Duplicate rows (DISTINCT, UNION, INTERSECT and EXCEPT without ALL) are
//   found by a hash of the row and confirmed by comparing the values, so two
//   different rows are never taken as one. INTERSECT and EXCEPT take NULL as
//   equal to NULL when they look for a row on the other side.
//
// UPDATE
// - The items of a SET list are assigned in turn, each to the row as the
//   items before it left it: over the row (A, B) = (1, 2), UPDATE T SET
//   A = B, B = A gives (2, 2), not the swap (2, 1) of standard SQL. This
//   holds whether the table changes the rows at once or one by one.
// - A value goes into its column as a change through the column's field
//   puts it, whether it is a constant, a parameter or computed from the
//   row: a fraction into an integer column is rounded (3.7 gives 4, 3.5 and
//   4.5 the even 4), and a value out of the column's range is refused with
//   the field's range message, which names the column's own range (also
//   for a value beyond 64 bits). An integer column's DEFAULT is rounded and
//   refused the same way, at CREATE TABLE and ALTER TABLE.
//
// Sub-queries and outer joins
// - A sub-query in a condition or a select list runs once per execution,
//   so it cannot read the outer row: one that names a source of an
//   enclosing query is refused with 30430 (ADBSQLOuterReferences.h).
// - A WHERE equality between the two sides of an outer join is a filter
//   after the join, never a join key. ON of an outer join may compare the
//   sides for equality and test the side that may be missing (that side is
//   filtered before the join); any other part is refused with 30431.
//
// Arithmetic
// - Minus gives a signed value: -B and 0 - B of a BYTE or WORD 1 are -1 (a
//   BYTE's minus is a SMALLINT, a WORD's an INTEGER, a CARDINAL's a
//   LARGEINT), never the unsigned type wrapped round.
//
// Dates and times (TADBVariant arithmetic)
// - A number or a date made a DateTime has no time, and a time made one no
//   date: a part a side lacks takes no part, so T + n is exactly n days
//   later and T + 0 is T; a Date with a Time is a DateTime (D + C), and
//   D - C is the DateTime C before the end of the day before D.
//
// Result names
// - A field's own name comes before another field's alias in the select
//   list (SELECT A AS B, B gives A and B) and in WHERE, HAVING and ON (with
//   SELECT B AS A, WHERE A = 1 filters on A; an alias that names no field
//   of the sources reads its field); ORDER BY takes an alias first. So
//   inside an aggregate and in HAVING a name is the column even where an
//   expression of the select list has it as its alias (SELECT 41 AS A,
//   MIN(A) reads the column A; so does HAVING A after SELECT -A AS A).
// - An expression without an alias is named "Expr" followed by a unique
//   suffix. Fields of equal name from the inputs of a join are named NAME,
//   NAME_1, NAME_12, NAME_123 ... and shown under NAME where no other shown
//   field has that name. A result field whose name is taken gets "_1", "_2"
//   ... appended to it.

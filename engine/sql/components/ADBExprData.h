#pragma once
// The tables and queries of the SQL functions: the values a DISTINCT
// aggregate or GROUP_CONCAT has seen, the table of a LASTAUTOINC, and the
// rows of a sub-query. The expressions sit a folder below the components and
// reach these through TADBExprDataAccess, which this unit implements.

#include "ADBSQLFunctions.h"

#include <functional>
#include <memory>

class TADBDataSet;

// Runs a sub-query's text into an open dataset of its rows. Unset, a query
// component (TADBQuery) over the node's text, database and session runs it
// with the node's parameter values; tests put rows of their own in its place.
using TADBSubQueryRunner =
    std::function<std::unique_ptr<TADBDataSet>(const TADBExprNodeSubQuery& node)>;
TADBSubQueryRunner& SubQueryRunner();

// The components' implementation, one for the process.
TADBExprDataAccess& ComponentExprDataAccess();

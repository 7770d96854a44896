#pragma once
// The SQL text that builds each database at its base version, as written in
// the *.sql files of this folder (UTF-8, statements ended by ";", "--"
// comments), one file after the other.

#include <string>

// The application database "Torvane".
const std::string& DBScript_Torvane();
// The system database "Dalvorin".
const std::string& DBScript_Dalvorin();

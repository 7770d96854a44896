#pragma once
// The main of the SQL tools (adbsql, adbSqlDiff, adbSqlLogicTest): runs the
// tool, writes an error that escapes it to standard error after what the tool
// printed ("Error: " and the message, exit code 1), and shuts the engine's
// components down however the run ended.

#include "ADBRuntime.h"
#include "SysUtils.h"

#include <exception>
#include <iostream>

inline int RunSqlTool(int (*run)(int, char**), int argc, char** argv) {
  int code = 1;
  try {
    code = run(argc, argv);
  } catch (const Exception& e) {
    std::cout.flush();
    std::cerr << "Error: " << e.Message() << '\n';
    code = 1;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "Error: " << e.what() << '\n';
    code = 1;
  }
  try {
    FinalizeADBComponents();
  } catch (...) {
    // The exit code already says how the run went; a failing shutdown adds nothing to it.
  }
  return code;
}

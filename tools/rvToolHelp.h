#pragma once
// Every tool answers --help and -h with its usage on standard output and exit
// code 0, before it acts on any other argument: a "-h" is never taken for a
// folder, a file or a number.

#include <cstdio>
#include <cstring>

inline bool ToolHelpRequested(int argc, char** argv, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return true;
    }
  }
  return false;
}

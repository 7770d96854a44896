// Builds the two database files of the program, Torvane.adb and Dalvorin.adb,
// from the SQL text of db/ (compiled in), enciphered with the program's
// password.
//
//   rvMakeDatabases DIR [--overwrite]
//
// Existing files are refused unless --overwrite is given.

#include "AnsiText.h"
#include "UDBBuild.h"
#include "rvToolHelp.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr char kUsage[] =
    "usage: rvMakeDatabases DIR [--overwrite]\n"
    "Builds Torvane.adb and Dalvorin.adb in DIR from the SQL text of db/, enciphered\n"
    "with the program's password; existing files are refused unless --overwrite.\n";
}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(argc, argv, kUsage)) return 0;
  std::string folder;
  bool overwrite = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--overwrite") == 0) {
      overwrite = true;
    } else if (argv[i][0] == '-' || !folder.empty()) {
      folder.clear();
      break;
    } else {
      folder = argv[i];
    }
  }
  if (folder.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string error;
  if (!BuildAppDatabases(folder, overwrite, error)) {
    std::fprintf(stderr, "rvMakeDatabases: %s\n", AnsiToUtf8(error).c_str());
    return 1;
  }
  std::printf("%s/Torvane.adb and %s/Dalvorin.adb built\n", folder.c_str(), folder.c_str());
  return 0;
}

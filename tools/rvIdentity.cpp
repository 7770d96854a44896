// Prints the identity the utility library computes for this program, and the
// version the build embedded in a file given on the command line:
//   rvIdentity [file ...]
// Exit code 1 when the program's version differs from the project version.

#include "AnsiText.h"
#include "ProjectVersion.h"
#include "System.h"
#include "rvAppInfo.h"
#include "rvParams.h"
#include "rvToolHelp.h"

#include <cstdio>
#include <string>

namespace {

void Print(const char* label, const std::string& value) {
  std::printf("%-16s %s\n", label, AnsiToUtf8(value).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: rvIdentity [file ...]\n"
          "Prints this program's folder, name, settings and log files and version, and\n"
          "the version embedded in each file given.\n"))
    return 0;
  rvInitialize(argc, argv);
  Print("Folder:", AppDir);
  Print("Name:", AppName);
  Print("File name:", AppFileName);
  Print("Settings file:", AppIniFile);
  Print("Log file:", AppLogFile);
  Print("Error log file:", AppErrorLogFile);
  Print("Version:", AppVersion);
  Print("Project version:", RV_PROJECT_VERSION);
  Print("Embedded:", GetFileVersionText(Utf8ToAnsi(GetExecutablePath()), 4));
  Print("System:", WinVersionName);
  Print("User:", WinUserName);
  Print("Computer:", WinComputerName);
  Print("Drive type:", std::to_string(AppDriveType));
  for (int i = 0; i < AppParams->Count(); ++i) {
    const std::string& file = (*AppParams)[i];
    const std::string version = GetFileVersionText(file, 4);
    Print("File version:", file + ": " + (version.empty() ? "(none)" : version));
  }

  // The program's version is the project's, padded to four parts.
  std::string expected = RV_PROJECT_VERSION;
  int dots = 0;
  for (const char c : expected) dots += c == '.' ? 1 : 0;
  for (; dots < 3; ++dots) expected += ".0";
  return AppVersion == expected ? 0 : 1;
}

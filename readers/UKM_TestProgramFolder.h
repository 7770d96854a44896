#pragma once
// For tests: the program's folder, settings file and log files point into a
// fresh temporary folder with Ini and Log for as long as the object lives;
// the names are put back and the folder removed when it goes.

#include "Files.h"
#include "rvAppInfo.h"
#include "rvFileUtil.h"
#include "rvSysUtil.h"

#include <filesystem>
#include <string>

class TKMTestProgramFolder {
 public:
  explicit TKMTestProgramFolder(const std::string& prefix)
      : savedDir_(AppDir),
        savedIni_(AppIniFile),
        savedLog_(AppLogFile),
        savedErrorLog_(AppErrorLogFile),
        folder_(CreateTempFolder("", prefix)) {
    AppDir = folder_ + "/";
    AppIniFile = AppDir + "Ini/PelmarViva.ini";
    AppLogFile = AppDir + "Log/PelmarViva.log";
    AppErrorLogFile = AppDir + "Log/PelmarVivaError.log";
    ForceDirectories(AppDir + "Ini");
    ForceDirectories(AppDir + "Log");
  }
  ~TKMTestProgramFolder() {
    AppDir = savedDir_;
    AppIniFile = savedIni_;
    AppLogFile = savedLog_;
    AppErrorLogFile = savedErrorLog_;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  TKMTestProgramFolder(const TKMTestProgramFolder&) = delete;
  TKMTestProgramFolder& operator=(const TKMTestProgramFolder&) = delete;

 private:
  std::string savedDir_, savedIni_, savedLog_, savedErrorLog_;
  std::string folder_;
};

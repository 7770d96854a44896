#pragma once
// A program folder of its own for a program that shows the system's windows
// outside the installation: a temporary folder that AppDir and the settings
// and log paths point into, with the reader discovery kept on this machine,
// and on demand the two application databases and the application and data
// modules over them. Only the screenshot programs use it (rv_services_testing),
// so the header stays out of the services library itself.

#include "AnsiText.h"
#include "Files.h"
#include "SysConvert.h"
#include "UDBBuild.h"
#include "UDMApp.h"
#include "UDMData.h"
#include "rvAppInfo.h"

#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>

class TProgramFolder {
 public:
  TProgramFolder() {
    AppDir = dir_.path().toStdString() + "/";
    AppDirNoSlash = dir_.path().toStdString();
    AppIniFile = AppDir + "Ini/PelmarViva.ini";
    AppLogFile = AppDir + "Log/PelmarViva.log";
    AppErrorLogFile = AppDir + "Log/PelmarVivaError.log";
    for (const char* sub : {"Log", "Ini", "Doc"}) ForceDirectories(AppDir + sub);
    WriteFile("Ini/TorvaneKM.ini", "[Parametry]\r\nAdresaHledani=127.255.255.255\r\n");
  }
  ~TProgramFolder() {
    // The modules go before the folder they have open.
    DMData = nullptr;
    data_.reset();
    DMApp = nullptr;
    app_.reset();
  }
  TProgramFolder(const TProgramFolder&) = delete;
  TProgramFolder& operator=(const TProgramFolder&) = delete;

  const std::string& Path() const { return AppDir; }

  // Writes bytes to a file given relative to the folder; its folder is made.
  bool WriteFile(const std::string& relative, const std::string& bytes) const {
    const std::string name = AppDir + relative;
    ForceDirectories(ExtractFilePath(name));
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
  }

  // Builds the databases in Data and opens the modules over them (DMApp,
  // DMData); false, with the reason printed, when the build failed.
  bool OpenDatabases() {
    std::string error;
    if (!BuildAppDatabases(AppDir + "Data", false, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    app_ = std::make_unique<TDMApp>();
    DMApp = app_.get();
    data_ = std::make_unique<TDMData>();
    DMData = data_.get();
    return true;
  }
  TDMApp& App() { return *app_; }
  TDMData& Data() { return *data_; }

  // Runs UTF-8 SQL against the application database; false, with the text
  // printed, when it failed.
  bool Sql(const std::string& utf8) {
    if (data_->Torvane_Exec_SQL(Utf8ToAnsi(utf8))) return true;
    std::fprintf(stderr, "SQL failed: %s\n", utf8.c_str());
    return false;
  }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<TDMApp> app_;
  std::unique_ptr<TDMData> data_;
};

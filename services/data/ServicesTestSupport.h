#pragma once
// For the tests of the services' data units: a fresh program folder per test
// (AppDir and the logs pointed into it), and Debian's Python with its readers
// run on a script, its standard output taken back.

#include "AnsiText.h"
#include "rvAppInfo.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class TServicesTempApp {
 public:
  TServicesTempApp() {
    char pattern[] = "/tmp/rvServicesXXXXXX";
    const char* made = mkdtemp(pattern);
    if (made) dir_ = made;
    saved_ = {AppDir, AppDirNoSlash, AppLogFile, AppErrorLogFile};
    AppDirNoSlash = dir_;
    AppDir = dir_ + "/";
    std::filesystem::create_directories(dir_ + "/Log");
    AppLogFile = AppDir + "Log/PelmarViva.log";
    AppErrorLogFile = AppDir + "Log/PelmarVivaError.log";
  }
  ~TServicesTempApp() {
    AppDir = saved_[0];
    AppDirNoSlash = saved_[1];
    AppLogFile = saved_[2];
    AppErrorLogFile = saved_[3];
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TServicesTempApp(const TServicesTempApp&) = delete;
  TServicesTempApp& operator=(const TServicesTempApp&) = delete;
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::string> saved_;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs a command and answers its standard output; the exit status goes to status.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Debian's Python (the one with pyftpdlib and openpyxl) on a script written
// to the folder; arguments are quoted.
inline std::string RunPython(const std::string& folder, const std::string& script,
                             const std::vector<std::string>& args, int* status = nullptr) {
  const std::string file = folder + "/check.py";
  WriteWholeFile(file, script);
  std::string command = "/usr/bin/python3 '" + file + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  return RunCommand(command + " 2>&1", status);
}

// Rows of cells as a reader script prints them: cells separated by "|",
// rows by new lines.
inline std::vector<std::vector<std::string>> SplitRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (;;) {
      const size_t bar = line.find('|', start);
      cells.push_back(line.substr(start, bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}

#pragma once
// For the tests of the services' data units: a fresh program folder per test
// (AppDir and the logs pointed into it), and Debian's Python with its readers
// run on a script, its standard output taken back.

#include "AnsiText.h"
#include "rvAppInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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

extern char** environ;

// An FTP server of pyftpdlib on 127.0.0.1 and a free port. It writes its port
// into a file when it listens, a line per connection into a log, lists the
// marker first (as a server may), and adds the extra names to its listings.
// Names that are not UTF-8 are listed and served as their bytes.
// Its quirks, comma-separated: "nosize" refuses SIZE, "nolist" refuses LIST,
// "cut=name:n" sends only the first n bytes of that file and says it was
// sent, "stall" (with "cut") sends them and then nothing, the data connection
// left open, "reverse" lists the names in reverse order (the marker still
// first).
const char* const kServer = R"(import os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
root, port_file, log_file, user, password, throttle, quirks = sys.argv[1:8]
extra = sys.argv[8:]
quirk = dict((q + '=').split('=')[:2] for q in quirks.split(',') if q)
auth = DummyAuthorizer()
auth.add_user(user, password, root, perm='elr')
class Handler(FTPHandler):
    def on_connect(self):
        with open(log_file, 'a') as f: f.write('connect\n')
    def ftp_NLST(self, path):
        names = sorted(os.listdir(root), reverse='reverse' in quirk)
        names = sorted(names, key=lambda n: n != 'Torvane.inf') + extra
        self.push_dtp_data(''.join(n + '\r\n' for n in names).encode('utf8', 'surrogateescape'),
                           cmd='NLST')
    def ftp_SIZE(self, path):
        if 'nosize' in quirk: return self.respond('502 Command not implemented.')
        return FTPHandler.ftp_SIZE(self, path)
    def ftp_LIST(self, path):
        if 'nolist' in quirk: return self.respond('502 LIST not implemented.')
        return FTPHandler.ftp_LIST(self, path)
    def ftp_RETR(self, file):
        name, _, at = quirk.get('cut', '').rpartition(':')
        if name and os.path.basename(file) == name:
            with open(file, 'rb') as f: data = f.read(int(at))
            self.stalling = 'stall' in quirk
            return self.push_dtp_data(data, cmd='RETR')
        return FTPHandler.ftp_RETR(self, file)
Handler.authorizer = auth
# Names that are not UTF-8 reach the disk and come back as the bytes they are.
Handler.unicode_errors = 'surrogateescape'
base = DTPHandler
if int(throttle):
    ThrottledDTPHandler.read_limit = int(throttle)
    ThrottledDTPHandler.write_limit = int(throttle)
    base = ThrottledDTPHandler
class Dtp(base):
    def close_when_done(self):
        if not getattr(self.cmd_channel, 'stalling', False): base.close_when_done(self)
Handler.dtp_handler = Dtp
server = FTPServer(('127.0.0.1', 0), Handler)
with open(port_file + '.tmp', 'w') as f: f.write(str(server.socket.getsockname()[1]))
os.rename(port_file + '.tmp', port_file)
server.serve_forever()
)";

class TFtpServer {
 public:
  TFtpServer(const std::string& work, const std::string& root, int throttle,
             const std::vector<std::string>& extra = {}, const std::string& quirks = "")
      : work_(work) {
    WriteWholeFile(work + "/server.py", kServer);
    const std::string portFile = work + "/port";
    std::filesystem::remove(portFile);
    std::vector<std::string> args = {"/usr/bin/python3",
                                     work + "/server.py",
                                     root,
                                     portFile,
                                     Log(),
                                     "update",
                                     "heslo",
                                     std::to_string(throttle),
                                     quirks};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The server's own log goes to a file beside it, not into the test's output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string serverLog = work + "/server.log";
    posix_spawn_file_actions_addopen(&actions, 1, serverLog.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 200 && pid_ && !std::filesystem::exists(portFile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port_ = std::atoi(ReadWholeFile(portFile).c_str());
  }
  ~TFtpServer() { Kill(); }
  void Kill() {
    if (!pid_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  int Port() const { return port_; }
  std::string Log() const { return work_ + "/connections.log"; }
  int Connections() const {
    const std::string log = ReadWholeFile(Log());
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }

 private:
  std::string work_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// A port nothing listens on: bound and closed again.
inline int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

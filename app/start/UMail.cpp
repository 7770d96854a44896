/*
 * Runs a mail command as a child process and turns its end into success or an Exception. The
 * message becomes UTF-8 arguments, the program is looked up before it is started, and its error
 * output goes to a temporary file whose first line explains a failure. SendMail polls the child
 * until it ends or the wait is over. A child that outlasts the wait goes on a list shared by all
 * mailers, which the next SendMail clears of finished ones first.
 */
#include "UMail.h"

#include "AnsiText.h"
#include "SysUtils.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Clients still running after their wait; reaped at the next hand-over.
std::mutex pendingMutex;
// Guarded by pendingMutex. These children have not been waited for, so each would stay a zombie
// after its end until ReapPending collects it.
std::vector<pid_t> pending;

void ReapPending() {
  std::lock_guard<std::mutex> lock(pendingMutex);
  for (auto it = pending.begin(); it != pending.end();) {
    int status = 0;
    const pid_t done = waitpid(*it, &status, WNOHANG);
    // 0 means still running, and the entry stays. A pid (just reaped) or -1 (nothing to wait for)
    // takes it off the list; erase already gives the next position.
    it = done == 0 ? it + 1 : pending.erase(it);
  }
}

bool Executable(const std::string& path) {
  struct stat st {};
  // The execute permission alone would also let a folder through, hence the test for a regular
  // file.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program's path as the shell would find it; empty when there is none.
std::string Resolve(const std::string& program) {
  if (program.find('/') != std::string::npos) return Executable(program) ? program : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The <= lets an empty last element count: for "/bin:" the second round starts at 5, the length,
  // and looks in the current folder, as an empty element asks.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    if (Executable(dir + "/" + program)) return dir + "/" + program;
    start = end + 1;
  }
  return std::string();
}

// The first non-empty line the client wrote to its error output.
std::string FirstLine(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) return line.substr(0, 300);
  }
  return std::string();
}

}  // namespace

// Each option and its value are separate arguments, so spaces and quotes in the texts need no
// escaping.
std::vector<std::string> MailArguments(const TMailMessage& message) {
  std::vector<std::string> args = {"--utf8"};
  if (!message.Subject.empty()) args.insert(args.end(), {"--subject", AnsiToUtf8(message.Subject)});
  if (!message.Body.empty()) args.insert(args.end(), {"--body", AnsiToUtf8(message.Body)});
  for (const std::string& file : message.Attachments)
    args.insert(args.end(), {"--attach", AnsiToUtf8(file)});
  if (!message.To.empty()) args.push_back(AnsiToUtf8(message.To));
  return args;
}

TCommandMailer::TCommandMailer(std::string program, int32_t waitMs)
    : program_(std::move(program)), waitMs_(waitMs) {}

void TCommandMailer::SendMail(const TMailMessage& message) {
  ReapPending();
  const std::string name = "\"" + program_ + "\"";
  const std::string path = Resolve(AnsiToUtf8(program_));
  if (path.empty()) throw Exception("Program " + name + " nebyl nalezen.");
  // Checked before the start, so that a missing attachment is named in the error and no client
  // opens.
  for (const std::string& file : message.Attachments) {
    struct stat st {};
    if (stat(AnsiToUtf8(file).c_str(), &st) != 0)
      throw Exception("P\xf8\xedloha \"" + file + "\" neexistuje.");
  }

  std::vector<std::string> args = MailArguments(message);
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rvmailXXXXXX";
  // mkstemp puts the real name into pattern itself, and errors stays a pointer to it. When it
  // fails, the client is started all the same, only without the detail in a later error.
  char* errors = pattern.data();
  const int errorFd = mkstemp(errors);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (errorFd >= 0) posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
  pid_t pid = 0;
  // Returns the error number itself instead of setting errno. The path is already resolved, so
  // PATH is not searched again.
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (errorFd >= 0) close(errorFd);
  auto dropErrors = [&] {
    if (errorFd >= 0) unlink(errors);
  };
  if (spawned != 0) {
    dropErrors();
    throw Exception("Program " + name + " nelze spustit: " + SysErrorMessage(spawned));
  }

  int status = 0;
  // The steady clock keeps the wait the same when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs_);
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      // A client that keeps running has the message in front of the user.
      std::lock_guard<std::mutex> lock(pendingMutex);
      pending.push_back(pid);
      // The client keeps its open descriptor, so it can go on writing after the name is gone; the
      // space is freed once it closes the file.
      dropErrors();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Has to be read before dropErrors removes the file.
  const std::string detail = errorFd >= 0 ? Utf8ToAnsi(FirstLine(errors)) : std::string();
  dropErrors();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  // The literals below are split because a hex escape swallows every hex digit after it: the e or
  // d that follows would become part of the character.
  std::string text = "Program " + name;
  if (WIFSIGNALED(status))
    text +=
        " byl ukon\xe8"
        "en sign\xe1lem " +
        std::to_string(WTERMSIG(status));
  else
    text +=
        " skon\xe8il s k\xf3"
        "dem " +
        std::to_string(WEXITSTATUS(status));
  if (!detail.empty()) text += ": " + detail;
  throw Exception(text);
}

// A benchmark's side run in a child process of its own, so that its memory
// figures (resident peak, own and file parts) are that side's alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

namespace adb_bench {

// A figure of this process's /proc status in kB (key with its colon, such as
// "VmHWM:"), or 0 when it cannot be read.
inline int64_t StatusKB(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  int64_t kb = 0;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, key, n) == 0) kb = std::atoll(line + n + 1);
  std::fclose(f);
  return kb;
}

// Runs work() in a child process and hands its result back through a pipe
// (the same program on both ends, so the bytes of the record); the child
// removes file before it ends. Raises, naming side, when the child failed.
template <class TResult, class TWork>
TResult RunInChild(const std::string& side, const std::string& file, TWork work) {
  static_assert(std::is_trivially_copyable_v<TResult>);
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::close(fds[0]);
    int status = 0;
    try {
      const TResult r = work();
      if (::write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) status = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s side failed: %s\n", side.c_str(), e.what());
      status = 1;
    }
    ::close(fds[1]);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    std::fflush(nullptr);
    ::_exit(status);
  }
  ::close(fds[1]);
  TResult r;
  const ssize_t got = ::read(fds[0], &r, sizeof r);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(side + " side failed");
  return r;
}

}  // namespace adb_bench

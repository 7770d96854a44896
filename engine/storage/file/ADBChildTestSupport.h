#pragma once
// How a forked child of a test or a test tool says why it failed. The child of
// a process with threads may only make async-signal-safe calls until it
// exits, so the text goes to standard error with write(2), not through stdio,
// whose lock and buffer another thread may have held at the fork.

#include <string>
#include <unistd.h>

inline void ChildReport(const std::string& text) {
  const std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A benchmark's working folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace adb_bench {

// A new folder named after the bench under `parent` (the system's temporary
// folder when null); empty, with a message, when it cannot be made.
inline std::string MakeBenchFolder(const char* parent, const char* bench) {
  std::string pattern = ((parent != nullptr ? std::filesystem::path(parent)
                                            : std::filesystem::temp_directory_path()) /
                         (std::string(bench) + "XXXXXX"))
                            .string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a folder from %s\n", pattern.c_str());
    return std::string();
  }
  return pattern;
}

}  // namespace adb_bench

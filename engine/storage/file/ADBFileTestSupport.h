#pragma once
// Helpers for the tests of the database file units: a fresh folder per test,
// raw file bytes, and a file system whose reads come back short.

#include "ADBDiskPageManager.h"
#include "ADBExcept.h"
#include "FileIO.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "adbfileXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
    path_ = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads come back at most Chunk bytes at a time; after GiveUpAfter reads
// (when set) every read answers 0 bytes, as a file cut behind the reader would.
class TShortReadFileSystem : public TFileSystem {
 public:
  int64_t Chunk = 1000;
  int64_t GiveUpAfter = -1;
  int64_t Reads = 0;

  std::unique_ptr<TFileHandle> Open(const std::string& fileName,
                                    const TFileOpenOptions& options) override {
    return std::make_unique<THandle>(*this, PosixFileSystem().Open(fileName, options));
  }
  void Delete(const std::string& fileName) override { PosixFileSystem().Delete(fileName); }
  void Rename(const std::string& from, const std::string& to, bool replace) override {
    PosixFileSystem().Rename(from, to, replace);
  }

 private:
  class THandle : public TForwardingFileHandle {
   public:
    THandle(TShortReadFileSystem& owner, std::unique_ptr<TFileHandle> base)
        : TForwardingFileHandle(std::move(base)), owner_(owner) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) override {
      ++owner_.Reads;
      if (owner_.GiveUpAfter >= 0 && owner_.Reads > owner_.GiveUpAfter) return 0;
      return Inner().ReadAt(offset, buffer, std::min(count, owner_.Chunk));
    }
    // One read when the whole transfer fits a chunk, else a read per buffer.
    int64_t ReadAtEach(int64_t offset, uint8_t* const* buffers, int32_t count,
                       int64_t size) override {
      if (count * size > owner_.Chunk) return TFileHandle::ReadAtEach(offset, buffers, count, size);
      ++owner_.Reads;
      if (owner_.GiveUpAfter >= 0 && owner_.Reads > owner_.GiveUpAfter) return 0;
      return Inner().ReadAtEach(offset, buffers, count, size);
    }

   private:
    TShortReadFileSystem& owner_;
  };
};

// Runs body in a forked process and answers what it returned; "E" plus the
// native error code when it raised an engine error, "E" for anything else.
// The child ends with _exit, so nothing of the parent's is torn down twice.
inline std::string RunInChildProcess(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    try {
      result = body();
    } catch (const EADBException& e) {
      result = "E" + std::to_string(e.NativeError());
    } catch (...) {
      result.assign(1, 'E');
    }
    (void)!::write(fds[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result;
}

// An existing database file opened for writing, with the lock layout the file
// tests use.
inline std::unique_ptr<TADBDiskPageManager> OpenDiskPageFile(const std::string& name) {
  auto pm = std::make_unique<TADBDiskPageManager>(TADBLockParams{3, 1});
  bool readOnly = false;
  pm->OpenDatabaseFile(name, u"", readOnly, false, false);
  return pm;
}

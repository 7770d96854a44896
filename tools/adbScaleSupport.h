#pragma once
// What the scale programs (adbOrderByScale, adbGroupByScale) share: their
// options, a leaf operator that makes its rows as they are read, the
// process's peak memory, and a look at the temporary files the engine made.
//
// Options:
//   --rows N      rows of the generated input (1,000,000)
//   --keys N      distinct values of its key K (1,000,003)
//   --limit MiB   the temporary-memory limit: the engine is told a tenth of
//                 ten times this is available, so the temporary database
//                 keeps that much in memory and spills the rest to its file
//                 (default: a tenth of the memory really available)
//   --enciphered  open an enciphered database first, as the application does,
//                 so the temporary files are enciphered
//   --no-bound    do not fail on the memory bound (ctest runs at a small size
//                 under the sanitizers, whose own memory dominates)
//
// The temporary files go to a fresh folder of their own (TMPDIR), so the
// program sees only its own files, whatever else runs on the machine.

#include "ADBConst.h"
#include "ADBDatabase.h"
#include "ADBMain.h"
#include "ADBMemory.h"
#include "ADBRelationalAlgebra.h"
#include "ADBRuntime.h"
#include "Files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace scale {

// Marks every generated row, so a temporary file that holds rows in plain
// form shows it.
inline constexpr char PlainMarker[] = "PLAIN-SCALE-ROW";

struct Options {
  int64_t Rows = 1000000;
  int64_t Keys = 1000003;
  int64_t LimitBytes = 0;  // 0: the engine's own figure
  bool Enciphered = false;
  bool CheckBound = true;
  bool Distinct = false;  // adbGroupByScale: DISTINCT instead of GROUP BY

  // False (after a message) for an unknown option.
  bool Parse(int argc, char** argv, const char* usage) {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      const bool hasValue = i + 1 < argc;
      if (arg == "--rows" && hasValue) {
        Rows = std::atoll(argv[++i]);
      } else if (arg == "--keys" && hasValue) {
        Keys = std::atoll(argv[++i]);
      } else if (arg == "--limit" && hasValue) {
        LimitBytes = static_cast<int64_t>(std::atof(argv[++i]) * 1048576.0);
      } else if (arg == "--enciphered") {
        Enciphered = true;
      } else if (arg == "--no-bound") {
        CheckBound = false;
      } else if (arg == "--distinct") {
        Distinct = true;
      } else {
        std::fprintf(stderr, "usage: %s\n", usage);
        return false;
      }
    }
    if (Rows < 0 || Keys < 1) {
      std::fprintf(stderr, "usage: %s\n", usage);
      return false;
    }
    return true;
  }
};

// Rows (ID Integer, K Integer, LINE Char(88)), about 100 bytes each: ID is the
// row number; K = ID * 2654435761 mod Keys runs through every value below
// Keys once in every Keys consecutive rows (the factor is a prime), out of
// order; LINE is the marker and K in plain text, so it goes with K. The
// fields are hidden until an operator above reads them, as a table's are.
class TGeneratedRowsAO : public TADBAO {
 public:
  TGeneratedRowsAO(int64_t rows, int64_t keys)
      : TADBAO(nullptr, nullptr, {}, {}, "G"), rows_(rows), keys_(keys) {
    IsTableOperator = true;
    AddLink("ID", aftInteger, 0);
    AddLink("K", aftInteger, 0);
    AddLink("LINE", aftChar, 88);
  }
  // Called once, when the last row has been read: whoever takes the rows
  // holds all of them then.
  std::function<void()> OnExhausted;

  void First() override { row_ = 0; }
  void Next() override { ++row_; }
  bool Eof() override {
    if (row_ < rows_) return false;
    if (OnExhausted) {
      auto hook = std::move(OnExhausted);
      OnExhausted = nullptr;
      hook();
    }
    return true;
  }
  int32_t RecordCount() override { return static_cast<int32_t>(rows_); }
  void GetFieldValue(TADBVariant& value, int32_t linkNo, bool allowHidden, bool copy) override {
    const TADBFieldLink& link = Links.at(static_cast<size_t>(linkNo));
    if (link.SourceAO != this || link.IsExpression) {
      TADBAO::GetFieldValue(value, linkNo, allowHidden, copy);
      return;
    }
    const int64_t key = (row_ * 2654435761LL) % keys_;
    switch (link.SourceFieldNo) {
      case 0:
        value.Clear(bftInteger);
        value.SetAsInteger(static_cast<int32_t>(row_));
        break;
      case 1:
        value.Clear(bftInteger);
        value.SetAsInteger(static_cast<int32_t>(key));
        break;
      default: {
        char text[89];
        std::snprintf(text, sizeof text, "%s %010lld", PlainMarker, static_cast<long long>(key));
        const size_t used = std::strlen(text);
        std::memset(text + used, '.', sizeof text - 1 - used);
        text[88] = 0;
        value.Clear(bftString);
        value.SetAsString(text);
        break;
      }
    }
  }

 private:
  void AddLink(const std::string& name, TADBAdvancedFieldType type, int32_t size) {
    TADBFieldLink link;
    link.FieldName = link.BaseName = name;
    link.TableName = TableName;
    link.DataType = type;
    link.Size = size;
    link.SourceAO = this;
    link.SourceFieldNo = LinkCount();
    link.IsHidden = true;
    Links.push_back(link);
  }
  int64_t rows_;
  int64_t keys_;
  int64_t row_ = 0;
};

// Peak resident memory of the process so far, in bytes (VmHWM).
inline int64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return 0;
}

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The engine's temporary files at one moment: their bytes, and whether any
// holds a generated row in plain form.
struct TempFiles {
  int64_t Bytes = 0;
  int Files = 0;
  bool PlainRows = false;
};

// Sets up the run: the own temporary folder, the limit, the engine, and an
// enciphered database when asked; undoes it all when destroyed.
class Run {
 public:
  explicit Run(const Options& options) {
    char folder[] = "/tmp/adbScaleXXXXXX";
    if (::mkdtemp(folder) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = folder;
    // Before the engine first asks for its temporary folder.
    ::setenv("TMPDIR", folder_.c_str(), 1);
    if (options.LimitBytes > 0) TADBMemoryManager::SetAvailableMemory(options.LimitBytes * 10);
    RestartADBComponents();
    if (options.Enciphered) {
      database_ = std::make_unique<TADBDatabase>(nullptr);
      database_->SetDatabaseName("SCALE");
      database_->SetDatabaseFileName(folder_ + "/scale.adb");
      database_->CryptoParams().CryptoAlgorithm = craRijndael_256;
      database_->CryptoParams().CryptoMode = acmCTS;
      database_->CryptoParams().SetPassword("scale");
      database_->CreateDatabase();
      database_->Open();
    }
    Limit = MemoryManager.GetAvailableMemory() / 10;
    Bound = Limit + (64 << 20);
    Before = PeakResidentBytes();
  }
  ~Run() {
    if (database_ != nullptr) database_->Close();
    database_.reset();
    FinalizeADBComponents();
    DIR* dir = ::opendir(folder_.c_str());
    if (dir != nullptr) {
      while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ::unlink((folder_ + "/" + entry->d_name).c_str());
      ::closedir(dir);
    }
    ::rmdir(folder_.c_str());
  }

  // The temporary files of the engine now (the database file left out).
  TempFiles LookAtTempFiles() const {
    TempFiles found;
    DIR* dir = ::opendir(folder_.c_str());
    if (dir == nullptr) return found;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind("ADB", 0) != 0) continue;
      const std::string path = folder_ + "/" + name;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) continue;
      ++found.Files;
      found.Bytes += st.st_size;
      if (!found.PlainRows) found.PlainRows = Holds(path, PlainMarker);
    }
    ::closedir(dir);
    return found;
  }

  // Prints the figures and says whether they are right: the peak memory
  // grew by less than the bound; rows that did not fit went to the
  // temporary file, enciphered when asked.
  bool Report(const Options& options, const TempFiles& files, bool expectSpill) const {
    const int64_t growth = PeakResidentBytes() - Before;
    std::printf(
        "peak memory growth %.1f MiB, bound %.1f MiB (temporary-memory limit %.1f MiB + 64 MiB), "
        "ratio %.2f\n",
        growth / 1048576.0, Bound / 1048576.0, Limit / 1048576.0,
        static_cast<double>(growth) / static_cast<double>(Bound));
    std::printf("temporary files with all rows taken: %d, %.1f MiB, %s\n", files.Files,
                files.Bytes / 1048576.0,
                files.Bytes == 0  ? "nothing spilled"
                : files.PlainRows ? "rows in plain form"
                                  : "no row in plain form");
    bool ok = true;
    if (options.CheckBound && growth >= Bound) {
      std::printf("FAILED: the peak memory grew past the bound\n");
      ok = false;
    }
    if (expectSpill && files.Bytes == 0) {
      std::printf("FAILED: the rows did not fit in the limit, yet nothing went to a file\n");
      ok = false;
    }
    if (options.Enciphered && files.PlainRows) {
      std::printf("FAILED: a temporary file holds rows in plain form\n");
      ok = false;
    }
    if (!options.Enciphered && expectSpill && !files.PlainRows) {
      std::printf("FAILED: the spilled rows were not found in the file\n");
      ok = false;
    }
    return ok;
  }

  int64_t Limit = 0;
  int64_t Bound = 0;
  int64_t Before = 0;

 private:
  static bool Holds(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    std::string carry;
    std::string block(1 << 20, '\0');
    while (in) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      const std::string window = carry + block.substr(0, static_cast<size_t>(in.gcount()));
      if (window.find(text) != std::string::npos) return true;
      carry = window.size() >= text.size() ? window.substr(window.size() - text.size()) : window;
    }
    return false;
  }

  std::string folder_;
  std::unique_ptr<TADBDatabase> database_;
};

}  // namespace scale

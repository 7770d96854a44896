#pragma once
// The diagnostic logger: named sessions that write entries at six levels into
// one process-wide log. The global level decides what is kept; a unit that
// builds costly log texts reads the level once when it is created and builds
// them only at Debug. Beside any sink the log keeps its last entries in
// memory (2048 by default), which is also what tests read back.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum TLogLevel : uint8_t {
  llDebug = 0,
  llVerbose = 1,
  llMessage = 2,
  llWarning = 3,
  llError = 4,
  llFatal = 5
};

struct TLogEntry {
  std::string Session;
  TLogLevel Level = llDebug;
  std::string Text;
};

class TLogger {
 public:
  using TSink = std::function<void(const TLogEntry&)>;

  static TLogLevel GlobalLevel();
  static void SetGlobalLevel(TLogLevel level);
  // A sink receives every kept entry; the memory buffer keeps its last ones beside it.
  static void SetSink(TSink sink);
  static void SetMaxEntries(size_t count);
  static std::vector<TLogEntry> Entries();
  static void ClearEntries();
  static void Write(const TLogEntry& entry);
};

class TLogSession {
 public:
  explicit TLogSession(std::string name, uint32_t color = 0)
      : name_(std::move(name)), color_(color) {}

  const std::string& Name() const { return name_; }
  uint32_t Color() const { return color_; }
  void SetColor(uint32_t color) { color_ = color; }

  // Kept only when level is at or above the global level.
  void Log(TLogLevel level, const std::string& text) const;
  void Debug(const std::string& text) const { Log(llDebug, text); }
  void Verbose(const std::string& text) const { Log(llVerbose, text); }
  void Message(const std::string& text) const { Log(llMessage, text); }
  void Warning(const std::string& text) const { Log(llWarning, text); }
  void Error(const std::string& text) const { Log(llError, text); }
  void Fatal(const std::string& text) const { Log(llFatal, text); }

 private:
  std::string name_;
  uint32_t color_;
};

// Inside a catch block that goes on with a neutral value: logs what failed as
// an error of the session, followed by the message of the exception being
// handled when it has one. Never raises.
void LogCaught(const TLogSession& log, const std::string& what) noexcept;

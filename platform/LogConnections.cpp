/*
 * Turns a connection text such as "pipe(), text(filename=a.log, maxsize=10mb)" into the outputs of
 * TLogger, and writes and reads binary log files. ConnectLogger parses the whole text first and
 * only then sets the memory limit and installs one sink function that passes an entry to stderr
 * and the file sinks. The text in use is kept under its own mutex for LoggerConnections and
 * LoggerEnabled. BinaryRecord sets the layout used by the file sinks and SaveLogMemory, so a
 * change to it must be matched in ReadLogFile.
 */
#include "LogConnections.h"

#include "SysDateTime.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Exactly eight bytes with no ending zero, so it must be passed on together with a length.
const char kBinaryMagic[8] = {'R', 'V', 'L', 'O', 'G', '1', '\r', '\n'};

// The cast to unsigned char is required, as std::isspace is undefined for negative values other
// than EOF. The same holds for std::tolower in Lower.
std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits at the commas outside quotes and parentheses.
bool SplitTopLevel(const std::string& text, std::vector<std::string>& parts) {
  int depth = 0;
  bool quoted = false;
  std::string part;
  for (char c : text) {
    // A doubled quote flips the state twice, so it leaves the text quoted as before. Commas and
    // parentheses between quotes are therefore plain characters.
    if (c == '"') quoted = !quoted;
    if (!quoted) {
      if (c == '(') ++depth;
      // A closing parenthesis without an opening one fails at once; otherwise ")(" would end at
      // depth 0 and look balanced.
      if (c == ')' && --depth < 0) return false;
      if (c == ',' && depth == 0) {
        parts.push_back(part);
        part.clear();
        continue;
      }
    }
    part += c;
  }
  if (quoted || depth != 0) return false;
  // The last part has no comma after it. Empty text gives one empty part, which the callers skip.
  parts.push_back(part);
  return true;
}

const char* LevelName(TLogLevel level) {
  // Indexed by the level's number, so the names must follow the order of TLogLevel; a number above
  // llFatal gives "?".
  static const char* const names[] = {"Debug", "Verbose", "Message", "Warning", "Error", "Fatal"};
  return level <= llFatal ? names[level] : "?";
}

std::string TextLine(const TLogEntry& entry, double time) {
  // In this format language mm is the month and nn the minutes. Tabs separate time, level, session
  // and text.
  return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", time) + "\t" + LevelName(entry.Level) + "\t" +
         entry.Session + "\t" + entry.Text + "\n";
}

template <typename T>
void Put(std::string& out, T value) {
  // Writes the low byte first whatever the machine's own order, so 0x0102 as 16 bits becomes 02
  // 01. ReadLogFile puts the bytes together in the same order.
  for (size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The layout is 8 bytes of time, 1 of level, 2 of session length, the session, 4 of text length,
// the text. An empty session with the text "abc" makes 15 + 3 = 18 bytes.
std::string BinaryRecord(const TLogEntry& entry, double time) {
  std::string out;
  uint64_t bits;
  // Copying the bits keeps the double exact and gives Put an integer it can shift.
  std::memcpy(&bits, &time, sizeof bits);
  Put<uint64_t>(out, bits);
  Put<uint8_t>(out, entry.Level);
  // The session is cut to what its 16-bit length can express, so the length always matches the
  // bytes that follow it.
  const size_t session = std::min<size_t>(entry.Session.size(), 0xFFFF);
  Put<uint16_t>(out, static_cast<uint16_t>(session));
  out.append(entry.Session, 0, session);
  Put<uint32_t>(out, static_cast<uint32_t>(entry.Text.size()));
  out += entry.Text;
  return out;
}

// One file sink: opened on the first entry, started afresh before it would
// pass its size, the full one kept beside it as "<name>.old".
class TFileSink {
 public:
  TFileSink(std::string fileName, bool append, uint64_t maxSize, bool binary)
      : fileName_(std::move(fileName)), append_(append), maxSize_(maxSize), binary_(binary) {}
  ~TFileSink() { Close(); }

  void Write(const TLogEntry& entry, double time) {
    const std::string data = binary_ ? BinaryRecord(entry, time) : TextLine(entry, time);
    // The file is opened on demand. If that fails the entry is dropped, and the next entry tries
    // again.
    if (!file_ && !Open(append_)) return;
    // A limit of 0 means no limit. A file holding no more than its header is not rotated, so an
    // entry larger than the limit is still written instead of pushing an empty file aside. With a
    // limit of 100 and 80 bytes used, 20 more fit exactly, while 30 start a new file.
    if (maxSize_ > 0 && size_ > Header().size() && size_ + data.size() > maxSize_) {
      Close();
      const std::string old = fileName_ + ".old";
      // On some platforms rename fails when the target exists, so the previous old file is removed
      // first. One old file is kept at most.
      std::remove(old.c_str());
      std::rename(fileName_.c_str(), old.c_str());
      if (!Open(false)) return;
    }
    if (std::fwrite(data.data(), 1, data.size(), file_) == data.size()) size_ += data.size();
    // Flushing after each entry hands it to the system, so it is not lost in the buffer if the
    // process dies.
    std::fflush(file_);
  }

 private:
  std::string Header() const { return binary_ ? std::string(kBinaryMagic, 8) : std::string(); }

  bool Open(bool append) {
    file_ = std::fopen(fileName_.c_str(), append ? "ab" : "wb");
    if (!file_) return false;
    // Right after opening for append the reported position need not be the end, so it is moved
    // there before the size is read.
    std::fseek(file_, 0, SEEK_END);
    const long at = std::ftell(file_);
    size_ = at > 0 ? static_cast<uint64_t>(at) : 0;
    // The magic goes only into an empty file; appending to an existing one continues its records
    // without a second header.
    if (size_ == 0 && binary_) {
      std::fwrite(kBinaryMagic, 1, sizeof kBinaryMagic, file_);
      size_ = sizeof kBinaryMagic;
    }
    return true;
  }

  void Close() {
    if (file_) std::fclose(file_);
    // Null marks the sink as closed, which Write tests before reopening and which makes a second
    // Close harmless.
    file_ = nullptr;
  }

  std::string fileName_;
  bool append_;
  uint64_t maxSize_;
  bool binary_;
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

struct TConnections {
  std::mutex mutex;
  // Empty means that no connection text is in force.
  std::string text;
};

TConnections& Current() {
  static TConnections connections;
  return connections;
}

// A value that begins with a quote ends with the quote that closes it, the
// doubled quotes inside standing for one each.
bool Unquote(std::string& value) {
  // Starts at 1 because the caller has already seen the opening quote. The text "a""b" gives a"b.
  // On failure value is left unchanged, both when the closing quote is missing and when text
  // follows it.
  std::string out;
  for (size_t i = 1; i < value.size(); ++i) {
    if (value[i] != '"') {
      out += value[i];
    } else if (i + 1 < value.size() && value[i + 1] == '"') {
      out += '"';
      ++i;
    } else if (i + 1 == value.size()) {
      value = std::move(out);
      return true;
    } else {
      return false;
    }
  }
  return false;
}

// Whatever is not one of these three words, an empty text included, counts as false.
bool ToBool(const std::string& text) {
  const std::string value = Lower(text);
  return value == "true" || value == "1" || value == "yes";
}

}  // namespace

// The reverse of Unquote: a"b becomes "a""b". Quoting also lets a file name contain commas and
// parentheses without being split.
std::string QuoteLogValue(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

uint64_t ParseLogSize(const std::string& text) {
  const std::string value = Lower(Trim(text));
  size_t digits = 0;
  while (digits < value.size() && std::isdigit(static_cast<unsigned char>(value[digits]))) ++digits;
  // Fifteen digits always fit into 64 bits, so std::stoull cannot throw for range. The 0 returned
  // for malformed text reads to ConnectLogger as no size given.
  if (digits == 0 || digits > 15) return 0;
  const uint64_t number = std::stoull(value.substr(0, digits));
  const std::string unit = Trim(value.substr(digits));
  // The unit may be set off by blanks and in any case: "10 MB" gives 10 * 1024 * 1024 = 10485760.
  if (unit.empty() || unit == "b") return number;
  if (unit == "kb") return number * 1024;
  if (unit == "mb") return number * 1024 * 1024;
  if (unit == "gb") return number * 1024 * 1024 * 1024;
  return 0;
}

// Stops at the first fault with a reason in error. The sinks parsed before it may still be in the
// list, so callers must not use the list after false.
bool ParseLogConnections(const std::string& text, std::vector<TLogSinkSpec>& sinks,
                         std::string& error) {
  sinks.clear();
  std::vector<std::string> parts;
  if (!SplitTopLevel(text, parts)) {
    error = "unbalanced quotes or parentheses";
    return false;
  }
  for (const std::string& raw : parts) {
    const std::string part = Trim(raw);
    // Empty parts are skipped, so a trailing comma is accepted; a text with nothing else fails
    // below with "no sink".
    if (part.empty()) continue;
    const size_t open = part.find('(');
    if (open == std::string::npos || part.back() != ')') {
      error = "not a sink: " + part;
      return false;
    }
    TLogSinkSpec sink;
    sink.Kind = Lower(Trim(part.substr(0, open)));
    if (sink.Kind != "pipe" && sink.Kind != "text" && sink.Kind != "file" && sink.Kind != "mem") {
      error = "unknown sink: " + sink.Kind;
      return false;
    }
    std::vector<std::string> options;
    SplitTopLevel(part.substr(open + 1, part.size() - open - 2), options);
    for (const std::string& option : options) {
      if (Trim(option).empty()) continue;
      const size_t eq = option.find('=');
      if (eq == std::string::npos) {
        error = "not name=value: " + Trim(option);
        return false;
      }
      // Only the first equals sign splits, so a value may contain more of them.
      std::string value = Trim(option.substr(eq + 1));
      if (!value.empty() && value.front() == '"' && !Unquote(value)) {
        error = "badly quoted value: " + Trim(option);
        return false;
      }
      // Names are stored in lower case, so lookups must use lower case too. A repeated option
      // replaces the earlier one.
      sink.Options[Lower(Trim(option.substr(0, eq)))] = value;
    }
    if ((sink.Kind == "text" || sink.Kind == "file") && sink.Options["filename"].empty()) {
      error = sink.Kind + " without a file name";
      return false;
    }
    sinks.push_back(std::move(sink));
  }
  if (sinks.empty()) {
    error = "no sink";
    return false;
  }
  return true;
}

// A text that does not parse leaves the logger and the remembered text as they were. Files are not
// opened here, so a name that cannot be opened is not reported.
bool ConnectLogger(const std::string& connections, std::string* error) {
  std::vector<TLogSinkSpec> specs;
  std::string reason;
  if (!ParseLogConnections(connections, specs, reason)) {
    if (error) *error = reason;
    return false;
  }
  bool memory = false, pipe = false;
  size_t memoryEntries = 2048;
  std::vector<std::shared_ptr<TFileSink>> files;
  for (TLogSinkSpec& spec : specs) {
    if (spec.Kind == "pipe") pipe = true;
    if (spec.Kind == "mem") {
      memory = true;
      // For mem the number is a count of entries, though it is read with the same units: "4kb"
      // means 4096 entries. A missing or unreadable size keeps 2048.
      if (const uint64_t size = ParseLogSize(spec.Options["maxsize"])) memoryEntries = size;
    }
    if (spec.Kind == "text" || spec.Kind == "file") {
      // Appending is the default when the option is absent. Testing count first matters, because
      // the bracket lookup would give an empty value, which ToBool takes as false.
      const bool append = spec.Options.count("append") == 0 || ToBool(spec.Options["append"]);
      // Shared pointers keep the sink function copyable, with its copies writing through the same
      // open file and size count.
      files.push_back(std::make_shared<TFileSink>(spec.Options["filename"], append,
                                                  ParseLogSize(spec.Options["maxsize"]),
                                                  spec.Kind == "file"));
    }
  }
  TLogger::SetMaxEntries(memory ? memoryEntries : 0);
  if (!pipe && files.empty()) {
    TLogger::SetSink({});
  } else {
    // The logger calls its sink under its own lock, so the sinks need none.
    TLogger::SetSink([pipe, files](const TLogEntry& entry) {
      // Taken once per entry, so all outputs show the same time for it.
      const double time = Now();
      if (pipe) std::fputs(TextLine(entry, time).c_str(), stderr);
      for (const auto& file : files) file->Write(entry, time);
    });
  }
  auto& current = Current();
  std::lock_guard<std::mutex> lock(current.mutex);
  current.text = connections;
  return true;
}

std::string LoggerConnections() {
  auto& current = Current();
  std::lock_guard<std::mutex> lock(current.mutex);
  return current.text;
}

// Text that connects names at least one sink, so it cannot be empty, and an empty text reliably
// means not connected.
bool LoggerEnabled() { return !LoggerConnections().empty(); }

void DisconnectLogger() {
  TLogger::SetSink({});
  // The same number as the default in ConnectLogger; the two should change together.
  TLogger::SetMaxEntries(2048);
  auto& current = Current();
  std::lock_guard<std::mutex> lock(current.mutex);
  current.text.clear();
}

bool SaveLogMemory(const std::string& fileName) {
  std::FILE* file = std::fopen(fileName.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(kBinaryMagic, 1, sizeof kBinaryMagic, file) == sizeof kBinaryMagic;
  // One time is taken for the whole save, so the records carry the moment of saving.
  const double time = Now();
  for (const TLogEntry& entry : TLogger::Entries()) {
    const std::string record = BinaryRecord(entry, time);
    ok = ok && std::fwrite(record.data(), 1, record.size(), file) == record.size();
  }
  // fclose comes first so that the file is closed even after a failed write, and because its
  // result shows errors in flushing the last bytes.
  return std::fclose(file) == 0 && ok;
}

// False means the file could not be opened or does not begin with the magic. A record cut off at
// the end is dropped, the complete ones before it are kept, and the result is still true.
bool ReadLogFile(const std::string& fileName, std::vector<TLogFileEntry>& entries) {
  entries.clear();
  std::FILE* file = std::fopen(fileName.c_str(), "rb");
  if (!file) return false;
  std::string data;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) data.append(buffer, got);
  std::fclose(file);
  if (data.size() < sizeof kBinaryMagic || data.compare(0, 8, kBinaryMagic, 8) != 0) return false;
  size_t at = sizeof kBinaryMagic;
  auto take = [&](size_t bytes, uint64_t& value) {
    // The offset never passes the size, so the subtraction cannot wrap; writing it as at + bytes >
    // size could overflow for large lengths.
    if (data.size() - at < bytes) return false;
    value = 0;
    for (size_t i = 0; i < bytes; ++i)
      value |= static_cast<uint64_t>(static_cast<uint8_t>(data[at + i])) << (8 * i);
    at += bytes;
    return true;
  };
  for (;;) {
    uint64_t bits, level, sessionLength, textLength;
    // Too few bytes for the next record's start ends the loop, which covers both the regular end
    // of the file and a cut-off record.
    if (!take(8, bits) || !take(1, level) || !take(2, sessionLength)) break;
    if (data.size() - at < sessionLength) break;
    TLogFileEntry entry;
    std::memcpy(&entry.Time, &bits, sizeof bits);
    // A level number outside the known range is read as llFatal, so the entry is kept with a valid
    // enum value.
    entry.Entry.Level = level <= llFatal ? static_cast<TLogLevel>(level) : llFatal;
    entry.Entry.Session = data.substr(at, sessionLength);
    at += sessionLength;
    // The length is compared with what is left before it is used, so a damaged length ends the
    // reading instead of yielding a shortened text.
    if (!take(4, textLength) || data.size() - at < textLength) break;
    entry.Entry.Text = data.substr(at, textLength);
    at += textLength;
    entries.push_back(std::move(entry));
  }
  return true;
}

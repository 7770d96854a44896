/*
 * Wraps file operations so that a failure, exceptions included, comes back as false, and adds
 * folder walking, folder cleaning and zlib packing of streams. The public functions turn paths
 * into host names once, at the start; the helpers Walk and CleanFolder then work on host names
 * alone, and listed lines are turned back at the very end. The stream routines pump blocks through
 * zlib and free its state on each way out. Unpacking is the exception to the flags: it lets its
 * errors through.
 */
#include "rvFileUtil.h"

#include "AnsiText.h"
#include "Classes.h"
#include "Files.h"
#include "StringList.h"

#include <zlib.h>

#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr size_t kBlockSize = 8192;

// Windows-1250 has one byte per character, so a backslash byte is always a separator and can be
// replaced before the conversion. Convert a path only once: a second pass would garble accented
// names.
std::string HostName(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return AnsiToUtf8(p);
}

std::string WithoutTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Checked again just before walking in: a folder swapped for a link since it
// was listed is not entered.
bool IsRealFolder(const std::string& path) {
  // lstat describes a link itself, where stat would describe its target and let a linked folder
  // pass.
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MatchesAnyMask(const std::string& name, const std::string& masks) {
  size_t from = 0;
  for (;;) {
    const size_t p = masks.find(';', from);
    // For "*.log;*.tmp" the first mask ends at 5 and the next starts at 6; the last one takes the
    // rest. Empty pieces are skipped, so an empty mask text matches nothing.
    const std::string mask = masks.substr(from, p == std::string::npos ? p : p - from);
    if (!mask.empty() && MatchesMask(name, mask)) return true;
    if (p == std::string::npos) return false;
    from = p + 1;
  }
}

// Lines hold host names until the end, when they become system texts.
void Walk(const std::string& folder, bool folders, bool files, char folderPrefix, char filePrefix,
          std::vector<std::string>& lines) {
  for (const TFileEntry& e : ListFolder(folder, "*")) {
    const std::string path = folder + "/" + e.Name;
    // A link to a folder is an entry of its own and is never walked into.
    if (e.IsDirectory && !e.IsLink) {
      if (folders) lines.push_back((folderPrefix ? std::string(1, folderPrefix) : "") + path);
      if (IsRealFolder(path)) Walk(path, folders, files, folderPrefix, filePrefix, lines);
    } else if (files) {
      lines.push_back((filePrefix ? std::string(1, filePrefix) : "") + path);
    }
  }
}

bool CleanFolder(const std::string& folder, bool stopOnFailure, bool recurse,
                 const std::string& mask, bool removeFolder) {
  bool ok = true;
  for (const TFileEntry& e : ListFolder(folder, "*")) {
    // Folder names are tested too: with "*.log" a subfolder named "old" is passed over, even with
    // recurse.
    if (!MatchesAnyMask(e.Name, mask)) continue;
    const std::string path = folder + "/" + e.Name;
    bool done = true;
    if (e.IsDirectory && !e.IsLink) {
      if (!recurse) continue;
      done = IsRealFolder(path) && CleanFolder(path, stopOnFailure, recurse, mask, false);
    } else {
      // A link's permissions are its target's: only the link itself is removed.
      if (!e.IsLink && FileIsReadOnly(path) && !ClearReadOnly(path)) done = false;
      if (done && !DeleteFile(path)) done = false;
    }
    if (!done) {
      ok = false;
      // Leaves this level only, but the false result makes the calling level stop as well.
      if (stopOnFailure) break;
    }
  }
  if (removeFolder) {
    ClearReadOnly(folder);
    // The removal's own result replaces ok, and it is tried even after the loop was stopped by a
    // failure.
    ok = RemoveDir(folder);
  }
  return ok;
}

}  // namespace

bool CopyFileSafe(const std::string& source, const std::string& target, int32_t overwrite) {
  try {
    return CopyFile(HostName(source), HostName(target), overwrite == 1);
  } catch (...) {
    return false;
  }
}

bool MoveFileSafe(const std::string& source, const std::string& target) {
  try {
    const std::string from = HostName(source), to = HostName(target);
    if (RenameFile(from, to)) return true;
    // errno must be read before another call can change it. Only a move between file systems goes
    // on to the copy.
    if (errno != EXDEV) return false;
    // Another file system: a move is a copy and a delete, as the system's move does.
    if (!CopyFile(from, to, false)) return false;
    if (DeleteFile(from)) return true;
    // The source could not be deleted, so the copy is taken back rather than leaving the file in
    // both places.
    DeleteFile(to);
    return false;
  } catch (...) {
    return false;
  }
}

bool DeleteFileSafe(const std::string& fileName) {
  try {
    return DeleteFile(HostName(fileName));
  } catch (...) {
    return false;
  }
}

bool CheckDirectory(const std::string& folder, bool create) {
  if (folder.empty()) return false;
  try {
    const std::string path = HostName(folder);
    if (DirectoryExists(path)) return true;
    if (!create) return false;
    ForceDirectories(path);
    return DirectoryExists(path);
  } catch (...) {
    return false;
  }
}

void ListDirectoryTree(const std::string& folder, bool folders, bool files, char folderPrefix,
                       char filePrefix, TStrings* list, bool fullPaths) {
  if (folder.empty() || (!folders && !files) || list == nullptr) return;
  list->Clear();
  const std::string base = WithoutTrailingSlash(HostName(folder));
  std::vector<std::string> lines;
  try {
    if (DirectoryExists(base)) Walk(base, folders, files, folderPrefix, filePrefix, lines);
  } catch (...) {
    // What was listed before the failure stays.
  }
  const std::string cut = base == "/" ? base : base + "/";
  for (std::string& line : lines) {
    if (!fullPaths) {
      // A line may start with a prefix character, which has to stay: with "/data/" to cut,
      // "/data/a.txt" matches at 0 and "+/data/a.txt" at 1, giving "a.txt" and "+a.txt".
      const size_t at = line.compare(0, cut.size(), cut) == 0 ? 0 : 1;
      if (line.compare(at, cut.size(), cut) == 0) line.erase(at, cut.size());
    }
    list->Add(Utf8ToAnsi(line));
  }
}

bool DeleteFilesInDir(const std::string& folder, bool stopOnFailure, bool recurse,
                      const std::string& mask, bool removeFolder) {
  if (folder.empty()) return false;
  try {
    return CleanFolder(WithoutTrailingSlash(HostName(folder)), stopOnFailure, recurse,
                       AnsiToUtf8(mask), removeFolder);
  } catch (...) {
    return false;
  }
}

bool CompressStream(TStream* source, TStream* target, bool fastest) {
  if (source == nullptr || target == nullptr) return false;
  z_stream z{};
  if (deflateInit(&z, fastest ? Z_BEST_SPEED : Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  std::vector<uint8_t> in(kBlockSize), out(kBlockSize);
  try {
    int flush = Z_NO_FLUSH;
    do {
      const int64_t got = source->Read(in.data(), static_cast<int64_t>(in.size()));
      // The end of the source, or a failed read, switches to finishing. deflate then runs without
      // input to write the closing bytes, so an empty source still gives a complete stream.
      if (got <= 0) flush = Z_FINISH;
      z.next_in = in.data();
      z.avail_in = got > 0 ? static_cast<uInt>(got) : 0;
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // Other codes are not fatal: when the last output filled the block exactly, the extra
        // round has nothing to do and reports Z_BUF_ERROR with no bytes produced.
        if (deflate(&z, flush) == Z_STREAM_ERROR) throw EZCompressionError("Compression error");
        target->WriteBuffer(out.data(), static_cast<int64_t>(out.size() - z.avail_out));
      } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
  } catch (...) {
    deflateEnd(&z);
    return false;
  }
  deflateEnd(&z);
  return true;
}

bool DecompressStream(TStream* source, TStream* target, int64_t maxBytes) {
  if (source == nullptr || target == nullptr) return false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EZDecompressionError("Decompression error");
  std::vector<uint8_t> in(kBlockSize), out(kBlockSize);
  int64_t written = 0;
  try {
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      const int64_t got = source->Read(in.data(), static_cast<int64_t>(in.size()));
      if (got <= 0) throw EZDecompressionError("Decompression error: unexpected end of data");
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(got);
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR is left out on purpose of the loop: it only means that more input is needed,
        // which the next read brings.
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
          throw EZDecompressionError("Decompression error: damaged data");
        const auto produced = static_cast<int64_t>(out.size() - z.avail_out);
        written += produced;
        // Checked before writing, so the target never gets more than maxBytes. A negative value
        // means no limit.
        if (maxBytes >= 0 && written > maxBytes)
          throw EZDecompressionError("Decompression error: data larger than allowed");
        target->WriteBuffer(out.data(), produced);
      } while (z.avail_out == 0 && rc != Z_STREAM_END);
      // Reading by blocks can run past the end of the stream: if 8192 bytes were read and 5000
      // used, the source goes back by 3192.
      if (rc == Z_STREAM_END && z.avail_in > 0) {
        // Leave the source just after the compressed data.
        source->Seek(-static_cast<int64_t>(z.avail_in), TSeekOrigin::soCurrent);
      }
    }
  } catch (...) {
    inflateEnd(&z);
    throw;
  }
  inflateEnd(&z);
  return true;
}

/*
 * Answers questions about paths and changes files and folders by name, with many calls reporting
 * failure as false plus errno, while the temp creators throw. Copying, renaming and deleting files
 * go through FileSystem(), so an installed test file system sees them; stat, chmod and folder
 * calls go straight to the system. Tree removal recurses between EmptyFolder and RemoveTreeAt on
 * open folder descriptors. Mask matching and listing share one case folding, so both agree on
 * which names are equal. Remote detection asks the nearest existing folder for its file system
 * type and consults the mount table for FUSE.
 */
#include "Files.h"

#include "FileIO.h"
#include "System.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

// Days since 1970-01-01 in the Gregorian calendar, negative before it. Years are counted from
// March, so the leap day falls at the end of a year and needs no special case. For 1970-01-01 the
// year becomes 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round the era down and
  // keep yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Local time of a file time as a TDateTime, to the millisecond.
TDateTime LocalDateTime(const struct timespec& ts) {
  struct tm local;
  const time_t seconds = ts.tv_sec;
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  const int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                     static_cast<unsigned>(local.tm_mday)) -
                       DaysFromCivil(1899, 12, 30);
  // A leap second arrives as 60 and is held at 59, so the time of day cannot reach a full day.
  const int64_t ms =
      (local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59)) * 1000LL +
      ts.tv_nsec / 1000000;
  const double fraction = static_cast<double>(ms) / 86400000.0;
  // Before 1899-12-30 the fraction counts away from zero, as TDateTime has it.
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

bool StatPath(const std::string& path, struct stat& st) {
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Lower case for ASCII, Latin-1 and Latin Extended-A letters (Czech and its neighbours).
char32_t FoldCase(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
  if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
  if (c < 0x100 || c > 0x17E) return c;
  if (c == 0x130) return 'i';
  if (c == 0x178) return 0xFF;
  // In these ranges capitals are even and their small letters follow; in the ranges of the next
  // test capitals are odd. 0x10C becomes 0x10D here, and 0x179 becomes 0x17A there.
  if ((c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return (c % 2 == 0) ? c + 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
  return c;
}

// Code points of UTF-8 text; a byte that is not valid UTF-8 stands for itself
// above the Unicode range, so every name still compares deterministically.
std::u32string Decode(const std::string& text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    int extra = b < 0x80             ? 0
                : (b & 0xE0) == 0xC0 ? 1
                : (b & 0xF0) == 0xE0 ? 2
                : (b & 0xF8) == 0xF0 ? 3
                                     : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    // A sequence cut off by the end of the text is invalid, which also keeps the loop below from
    // reading past it.
    bool valid = extra >= 0 && i + static_cast<size_t>(extra) < n;
    for (int k = 1; valid && k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        valid = false;
      else
        c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (!valid) {
      // Just this one byte is consumed, so decoding picks up again at the next. A lone 0xE9 at the
      // end of a name becomes 0x1100E9, which cannot equal a real character.
      out.push_back(0x110000 + b);
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::u32string Folded(const std::string& text) {
  std::u32string s = Decode(text);
  for (auto& c : s) c = FoldCase(c);
  return s;
}

// Matches the whole name, with '*' for any run and '?' for one code point. Only the latest star is
// remembered: on a mismatch it swallows one more character and matching resumes behind it. For
// "abab" and "*ab" the mask runs out after the first "ab", the star grows to two characters, and
// the second "ab" matches. No recursion is needed.
bool Wildcard(const std::u32string& name, const std::u32string& mask) {
  size_t n = 0, m = 0, starMask = std::u32string::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == U'*') {
      starMask = m++;
      starName = n;
    } else if (starMask != std::u32string::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  return m == mask.size();
}

// An empty folder becomes "/", the root, so callers must replace an empty argument first.
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Twelve hex digits use the low 48 of the 64 random bits.
std::string RandomSuffix() {
  static const char kHex[] = "0123456789abcdef";
  uint64_t v = 0;
  SystemRandom(&v, sizeof v);
  std::string s;
  for (int i = 0; i < 12; ++i, v >>= 4) s += kHex[v & 15];
  return s;
}

bool RemoveTreeAt(int parentFd, const char* name);

// Empties the folder open as fd; closes fd.
bool EmptyFolder(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  int error = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    // Following ".." would climb out of the folder and delete its surroundings.
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!RemoveTreeAt(::dirfd(dir), entry->d_name)) {
      ok = false;
      // Kept aside because later removals and closedir may overwrite errno; with several failures
      // the last one is reported.
      error = errno;
    }
  }
  ::closedir(dir);
  if (!ok) errno = error;
  return ok;
}

// Works relative to the open parent, so renaming a folder higher up does not redirect the removal.
// Links are removed themselves, never followed, and an entry that has already vanished counts as
// removed. Each nesting level holds a descriptor open until its folder is done.
bool RemoveTreeAt(int parentFd, const char* name) {
  struct stat st;
  if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;
  const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // A folder without write permission could not give up its entries.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, st.st_mode | S_IRWXU);
  bool ok = EmptyFolder(fd);
  if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0) ok = false;
  return ok;
}

}  // namespace

// Links are followed, so a link to nothing does not exist here, while anything other than a folder
// counts as a file.
bool FileExists(const std::string& fileName) {
  struct stat st;
  return StatPath(fileName, st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& folder) {
  struct stat st;
  return StatPath(folder, st) && S_ISDIR(st.st_mode);
}

// -1 covers a missing path and a folder alike; an empty file gives 0.
int64_t FileSize(const std::string& fileName) {
  struct stat st;
  if (!StatPath(fileName, st) || S_ISDIR(st.st_mode)) return -1;
  return st.st_size;
}

bool FileAge(const std::string& fileName, TDateTime& dateTime) {
  struct stat st;
  if (!StatPath(fileName, st)) return false;
  dateTime = LocalDateTime(st.st_mtim);
  return true;
}

// Fills a temporary file beside the target and renames it into place, so the target name never
// shows half a copy. Staying in the same folder keeps the rename within one folder, and a failure
// leaves an existing target as it was.
bool CopyFile(const std::string& source, const std::string& target, bool overwrite) {
  struct stat st;
  if (!StatPath(source, st)) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  // Saves copying for nothing. A target that appears later is still refused by the final Rename
  // when overwrite is false.
  if (!overwrite && ::access(target.c_str(), F_OK) == 0) {
    errno = EEXIST;
    return false;
  }
  TFileSystem& fs = FileSystem();
  const size_t slash = target.rfind('/');
  const std::string temp =
      (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".~copy" +
      RandomSuffix() + ".tmp";
  bool created = false;
  try {
    auto in = fs.Open(source, {TFileAccess::Read, TFileShare::Compat, TFileCreate::OpenExisting});
    auto out = fs.Open(temp, {TFileAccess::ReadWrite, TFileShare::Compat, TFileCreate::CreateNew});
    // Set after CreateNew has succeeded, so the cleanup deletes a temporary file only if this call
    // made it.
    created = true;
    std::vector<char> block(1 << 16);
    int64_t offset = 0;
    for (;;) {
      const int64_t n = in->ReadAt(offset, block.data(), static_cast<int64_t>(block.size()));
      if (n <= 0) break;
      out->WriteAt(offset, block.data(), n);
      offset += n;
    }
    out->Sync();
    out->Close();
    in->Close();
    ::chmod(temp.c_str(), st.st_mode & 07777);
    // Applied after the last write and the close, because writing would move the modification time
    // again.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, temp.c_str(), times, 0);
    fs.Rename(temp, target, overwrite);
    return true;
  } catch (const EOSError& e) {
    if (created) {
      try {
        fs.Delete(temp);
      } catch (const EOSError&) {
      }
    }
    // Set after the cleanup, whose own calls could change errno; the caller sees the error that
    // stopped the copy.
    errno = e.ErrorCode();
    return false;
  }
}

// Never replaces an existing target: that case answers false with EEXIST.
bool RenameFile(const std::string& oldName, const std::string& newName) {
  try {
    FileSystem().Rename(oldName, newName, false);
    return true;
  } catch (const EOSError& e) {
    errno = e.ErrorCode();
    return false;
  }
}

bool DeleteFile(const std::string& fileName) {
  try {
    FileSystem().Delete(fileName);
    return true;
  } catch (const EOSError& e) {
    errno = e.ErrorCode();
    return false;
  }
}

bool CreateDir(const std::string& folder) {
  return !folder.empty() && ::mkdir(folder.c_str(), 0777) == 0;
}

// Creates each missing prefix from the top down. For "/a//b/" it tries "/a" and "/a//b", skipping
// prefixes that end in a slash. Folders made before a failure stay.
bool ForceDirectories(const std::string& folder) {
  if (folder.empty()) {
    errno = ENOENT;
    return false;
  }
  if (DirectoryExists(folder)) return true;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    const std::string part = folder.substr(0, pos);
    if (part.empty() || part.back() == '/') continue;
    // EEXIST is expected for upper folders and for one created meanwhile by another process. It
    // also comes from a plain file in the way, which the check after the loop catches.
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  if (!DirectoryExists(folder)) {
    if (errno == 0) errno = ENOTDIR;
    return false;
  }
  return true;
}

bool RemoveDir(const std::string& folder) {
  return !folder.empty() && ::rmdir(folder.c_str()) == 0;
}

bool RemoveFolderTree(const std::string& folder) {
  if (folder.empty()) {
    errno = ENOENT;
    return false;
  }
  // The named folder itself must be a real folder: a link to one is not followed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = EmptyFolder(fd);
  if (::rmdir(folder.c_str()) != 0) ok = false;
  return ok;
}

// Ignores case as far as FoldCase knows the letters. "*.*" matches names without a dot too, and
// "readme.*" matches "readme" through the second attempt.
bool MatchesMask(const std::string& fileName, const std::string& mask) {
  if (mask.empty() || mask == "*" || mask == "*.*") return true;
  const std::u32string name = Folded(fileName);
  const std::u32string pattern = Folded(mask);
  if (Wildcard(name, pattern)) return true;
  // "name.*" also matches "name": a missing extension counts as an empty one.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, U".*") == 0)
    return Wildcard(name, pattern.substr(0, pattern.size() - 2));
  return false;
}

// A folder that cannot be opened gives an empty list, the same as one without matches. Links are
// described as themselves, so a link to a folder has IsLink set and IsDirectory clear.
std::vector<TFileEntry> ListFolder(const std::string& folder, const std::string& mask) {
  std::vector<TFileEntry> entries;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return entries;
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!MatchesMask(entry->d_name, mask)) continue;
    struct stat st;
    // An entry deleted since readdir returned it is left out.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    TFileEntry item;
    item.Name = entry->d_name;
    item.IsDirectory = S_ISDIR(st.st_mode);
    item.IsLink = S_ISLNK(st.st_mode);
    item.Size = st.st_size;
    item.Time = LocalDateTime(st.st_mtim);
    entries.push_back(std::move(item));
  }
  ::closedir(dir);
  std::vector<std::pair<std::u32string, size_t>> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(Folded(entries[i].Name), i);
  // Names that differ only in case have equal folded keys; comparing the raw names then keeps the
  // order independent of how the system lists the folder.
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return entries[a.second].Name < entries[b.second].Name;
  });
  std::vector<TFileEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
  return sorted;
}

bool FileIsReadOnly(const std::string& fileName) {
  struct stat st;
  return StatPath(fileName, st) && (st.st_mode & 0222) == 0;
}

// Going back to writable restores the owner's permission alone: 0664 becomes 0444 and then 0644.
bool FileSetReadOnly(const std::string& fileName, bool readOnly) {
  struct stat st;
  if (!StatPath(fileName, st)) return false;
  const mode_t mode = readOnly ? (st.st_mode & ~0222) : (st.st_mode | S_IWUSR);
  return ::chmod(fileName.c_str(), mode & 07777) == 0;
}

std::string GetTempDirectory() {
  const char* env = std::getenv("TMPDIR");
  if (env != nullptr && *env != '\0' && DirectoryExists(env)) return WithSlash(env);
  return "/tmp/";
}

// mkstemp replaces the six X in place and creates the file in one step, so two callers cannot
// receive the same name. The empty file remains and the caller has to delete it.
std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
  std::string templ = WithSlash(folder.empty() ? GetTempDirectory() : folder) + prefix + "XXXXXX";
  const int fd = ::mkstemp(templ.data());
  if (fd < 0)
    throw EFCreateError("Cannot create file \"" + templ + "\". " + SysErrorMessage(errno));
  ::close(fd);
  return templ;
}

std::string CreateTempFolder(const std::string& folder, const std::string& prefix) {
  std::string templ = WithSlash(folder.empty() ? GetTempDirectory() : folder) + prefix + "XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr)
    throw EInOutError("Cannot create directory \"" + templ + "\". " + SysErrorMessage(errno));
  return templ;
}

namespace {

// The file system type of the mount holding path, from mountinfo ("" if unknown).
std::string MountType(const std::string& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, best, bestType;
  while (std::getline(mounts, line)) {
    // id parent major:minor root mountpoint options [optional...] - type source super
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, word;
    fields >> id >> parent >> dev >> root >> point;
    while (fields >> word && word != "-") {
    }
    std::string type;
    fields >> type;
    // Mount points escape blanks as \040.
    std::string decoded;
    for (size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        decoded += static_cast<char>(std::strtol(point.substr(i + 1, 3).c_str(), nullptr, 8));
        i += 3;
      } else {
        decoded += point[i];
      }
    }
    // The slash after the prefix matters: "/mnt/ab" is not inside "/mnt/a". The root needs its own
    // test because it already ends in one.
    const bool inside = path == decoded || decoded == "/" ||
                        (path.compare(0, decoded.size(), decoded) == 0 &&
                         path.size() > decoded.size() && path[decoded.size()] == '/');
    // The deepest mount point wins. On equal length the later line wins, which is the mount placed
    // on top.
    if (inside && decoded.size() >= best.size()) {
      best = decoded;
      bestType = type;
    }
  }
  return bestType;
}

}  // namespace

// The path need not exist yet: "/net/x/new.db" is judged by "/net/x", or by "/net" if that is
// missing too. When nothing can be determined the answer is false.
bool IsRemotePath(const std::string& path) {
  if (path.empty()) return false;
  std::string existing = path;
  if (existing[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
    existing = WithSlash(cwd) + existing;
  }
  struct statfs fs;
  while (::statfs(existing.c_str(), &fs) != 0) {
    const size_t slash = existing.find_last_of('/', existing.size() > 1 ? existing.size() - 2 : 0);
    if (slash == std::string::npos || existing == "/") return false;
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
    case 0x564C:      // NCP
      return true;
    case 0x65735546: {  // FUSE: the mount's subtype tells a network one from a local one
      char resolved[PATH_MAX];
      // Mount points are listed without links, so a linked path would be looked up under the wrong
      // mount.
      const std::string real = ::realpath(existing.c_str(), resolved) ? resolved : existing;
      const std::string type = MountType(real);
      static const char* const kNetwork[] = {
          "fuse.sshfs",    "fuse.rclone",    "fuse.s3fs",      "fuse.gcsfuse", "fuse.curlftpfs",
          "fuse.smbnetfs", "fuse.glusterfs", "fuse.ceph-fuse", "fuse.davfs",   "fuse.gvfsd-fuse",
          "fuse.goofys",   "fuse.blobfuse",  "fuse.juicefs",   "fuse.cephfs"};
      for (const char* kind : kNetwork)
        if (type == kind) return true;
      // A FUSE type outside the list counts as local.
      return false;
    }
    default:
      return false;
  }
}

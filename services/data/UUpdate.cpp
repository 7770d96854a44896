#include "UUpdate.h"

#include "AnsiText.h"
#include "Files.h"
#include "Logger.h"
#include "StringList.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "SysErrorCz.h"
#include "rvAppInfo.h"
#include "rvFileUtil.h"
#include "rvScramble.h"
#include "rvSysUtil.h"
#include "rvWinUtil.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

const char* const DefaultUpdateUser = "JbhyouWamb";

// One transfer's state, seen by curl's callbacks.
struct TWebCopyTransfer {
  FILE* file = nullptr;
  int writeErrno = 0;
  std::string* text = nullptr;
  // The listing's file sizes by name (a LIST read through curl's parser).
  std::map<std::string, int64_t>* sizes = nullptr;
  const TWebCopyEvents* events = nullptr;
  int32_t index = 0, count = 1;
  // The name the file is saved under (as the progress shows it), and its
  // name on the server (as errors name it: the user knows the server's files).
  std::string name;
  std::string remote;
  bool cancelled = false;
  // The server answered on the control connection.
  bool reached = false;
  int64_t received = 0;
  // The length the server gave (SIZE, or the listing's), -1 when unknown.
  int64_t expected = -1;
};

namespace {

const TLogSession& Log() {
  static const TLogSession session("UUpdate", HsvToRgb(50, 50, 240));
  return session;
}

// The built-in password, scrambled with the standard key.
constexpr char kDefaultPasswordHex[] = "1159372A0B50095711370A";

const char* const kInfoFile = "WhatsNew.txt";
const char* const kMarker = "Torvane.inf";
const char* const kUpdater = "ZRQ_Upd.exe";

std::string Host(const std::string& path) { return AnsiToUtf8(path); }

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A name from the server's listing that may be written into the target folder.
bool SafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

// The name a listed file is saved under (Windows-1250, as every path of the
// program). A name that is valid UTF-8 is taken as UTF-8, as servers list
// names today; one that is not is taken as Windows-1250 bytes. False, with
// the first character without a Windows-1250 form in why, when a UTF-8 name
// cannot be written so.
bool LocalName(const std::string& listed, std::string& local, std::string& why) {
  TAnsiConversionFault fault;
  if (TryUtf8ToAnsi(listed, local, &fault)) return true;
  // Not UTF-8 at all: a malformed sequence anywhere, not only at the fault.
  if (fault.Byte >= 0 || WideToUtf8(Utf8ToWide(listed)) != listed) {
    local = listed;
    return true;
  }
  why = AnsiConversionFaultName(fault);
  return false;
}

// Whether a listed name is read as UTF-8 (else as Windows-1250 bytes).
bool ListedAsUtf8(const std::string& listed) {
  std::string local, why;
  return !LocalName(listed, local, why) || local != listed;
}

// A listed name as the user reads it, in the program's code page ("?" for
// what it lacks).
std::string ShownName(const std::string& listed) {
  return ListedAsUtf8(listed) ? Utf8ToAnsi(listed) : listed;
}

// A name as one segment of the URL's path: every byte but the unreserved
// ones goes as "%XX", so a "#", "?", "%41" or ";type=a" in a name reaches
// the server as the name it is, not as a fragment, a query, another name or
// a transfer mode.
std::string UrlSegment(const std::string& name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string segment;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
      segment += c;
    } else {
      segment += '%';
      segment += hex[b >> 4];
      segment += hex[b & 15];
    }
  }
  return segment;
}

size_t WriteData(char* data, size_t size, size_t n, void* user) {
  auto* d = static_cast<TWebCopyTransfer*>(user);
  const size_t bytes = size * n;
  if (d->text) {
    d->text->append(data, bytes);
    return bytes;
  }
  if (std::fwrite(data, 1, bytes, d->file) != bytes) {
    d->writeErrno = errno ? errno : EIO;
    return 0;
  }
  d->received += static_cast<int64_t>(bytes);
  return bytes;
}

// Each of the server's replies; one is enough to know it was reached.
size_t ServerReply(char*, size_t size, size_t n, void* user) {
  static_cast<TWebCopyTransfer*>(user)->reached = true;
  return size * n;
}

// Takes the size of each plain file of the listing and transfers none.
long ListedFile(const void* info, void* user, int) {
  const auto* file = static_cast<const curl_fileinfo*>(info);
  auto* d = static_cast<TWebCopyTransfer*>(user);
  if (file->filename && file->filetype == CURLFILETYPE_FILE &&
      (file->flags & CURLFINFOFLAG_KNOWN_SIZE) != 0)
    (*d->sizes)[file->filename] = file->size;
  return CURL_CHUNK_BGN_FUNC_SKIP;
}

std::string Bytes(int64_t n) { return std::to_string(n) + " B"; }

int Progress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  auto* d = static_cast<TWebCopyTransfer*>(user);
  if (d->events && d->events->OnProgress &&
      !d->events->OnProgress(d->index, d->count, d->name, done, total)) {
    d->cancelled = true;
    return 1;
  }
  return 0;
}

}  // namespace

std::string DefaultUpdatePassword() { return UnscrambleHexTextStd(kDefaultPasswordHex); }

TUpdateServer UpdateServerFrom(const TrvSortStringStringList& params) {
  TUpdateServer server;
  auto value = [&](const char* key, const std::string& fallback) {
    const std::string v = Trim(params.ValueOf(key));
    return v.empty() ? fallback : v;
  };
  server.Host = value("AutoUpdateHost", "");
  server.Port = StrToIntSafeDef(value("AutoUpdatePort", "21"), 21);
  server.User = value("AutoUpdateUser", DefaultUpdateUser);
  const std::string password = Trim(params.ValueOf("AutoUpdatePswd"));
  server.Password = password.empty() ? DefaultUpdatePassword() : password;
  server.Passive = value("AutoUpdatePassive", "1") == "1";
  return server;
}

// ---- TWebConnect ------------------------------------------------------------

bool TWebConnect::CheckConnection(const TUpdateServer& server) const {
  if (server.Host.empty() || server.Port <= 0 || server.Port > 65535) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(server.Host.c_str(), std::to_string(server.Port).c_str(), &hints, &found) != 0)
    return false;
  bool ok = false;
  for (addrinfo* a = found; a && !ok; a = a->ai_next) {
    const int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) continue;
    if (connect(s, a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      ok = poll(&p, 1, TimeoutMs) == 1 &&
           getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    close(s);
  }
  freeaddrinfo(found);
  return ok;
}

// ---- TWebCopy ---------------------------------------------------------------

std::string TWebCopy::Url(const std::string& remoteFile) const {
  std::string host = Server.Host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "ftp://" + host + ":" + std::to_string(Server.Port) + "/" + UrlSegment(remoteFile);
}

std::vector<std::string> TWebCopy::LogLines(const std::string& url) const {
  return {"FTPHost = " + Server.Host,
          "FTPPort = " + std::to_string(Server.Port),
          "FTPUserID = " + Server.User,
          "FTPPassword = " + std::string(Server.Password.empty() ? "" : "********"),
          "URL = " + url,
          "TargetDir = " + TargetDir,
          "FTPPassive = " + std::string(Server.Passive ? "1" : "0")};
}

void TWebCopy::Fail(int32_t code, const std::string& url, const TWebCopyTransfer& d) {
  if (d.cancelled) {
    cancelled_ = true;
    lastError_ =
        "P\xf8"
        "enos aktualizace byl p\xf8"
        "eru\x9a"
        "en";
    return;
  }
  const auto curlCode = static_cast<CURLcode>(code);
  const std::string server = Server.Host + ":" + std::to_string(Server.Port);
  const int writeErrno = d.writeErrno;
  switch (curlCode) {
    case CURLE_OPERATION_TIMEDOUT:
      // Reached, then silent: the transfer stopped, the connection was there.
      if (d.reached) {
        lastError_ =
            "P\xf8"
            "enos aktualizace se zastavil: server aktualizac\xed " +
            server +
            " p\xf8"
            "estal odpov\xed"
            "dat";
        if (!d.remote.empty())
          lastError_ +=
              " (soubor " + ShownName(d.remote) + ", p\xf8ijato " + Bytes(d.received) + ")";
        break;
      }
      [[fallthrough]];
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      lastError_ = "Nelze se p\xf8ipojit k serveru aktualizac\xed " + server;
      if (Events.OnConnectError) Events.OnConnectError();
      return;
    case CURLE_PARTIAL_FILE:
      lastError_ = d.expected < 0
                       ? "D\xe9lku souboru " + ShownName(d.remote) +
                             " nelze ov\xec\xf8it: server aktualizac\xed neudal jeho velikost"
                       : "Soubor " + ShownName(d.remote) +
                             " ze serveru aktualizac\xed nep\xf8i\x9a"
                             "el cel\xfd (p\xf8ijato " +
                             Bytes(d.received) + " z " + Bytes(d.expected) + ")";
      break;
    case CURLE_LOGIN_DENIED:
      lastError_ =
          "Server aktualizac\xed odm\xedtl p\xf8ihl\xe1\x9a"
          "en\xed (u\x9eivatel " +
          Server.User + ")";
      break;
    case CURLE_REMOTE_FILE_NOT_FOUND:
      lastError_ = "Soubor " + url + " na serveru aktualizac\xed nen\xed";
      if (Events.OnURLNotFound) Events.OnURLNotFound(url);
      return;
    case CURLE_WRITE_ERROR:
      lastError_ = writeErrno == ENOSPC
                       ? "Na disku nen\xed dost m\xedsta pro aktualizaci (" + TargetDir + ")"
                       : "Soubor aktualizace nelze zapsat do " + TargetDir + ": " +
                             SysErrorMessageCz(writeErrno ? writeErrno : EIO);
      break;
    default:
      lastError_ =
          "P\xf8"
          "enos aktualizace se nezda\xf8il: " +
          std::string(curl_easy_strerror(curlCode));
  }
  if (Events.OnError) Events.OnError(code);
  if (Events.OnErrorInfo) Events.OnErrorInfo(code, curl_easy_strerror(curlCode));
}

// One transfer: the names of a listing into d.text, the sizes of a listing
// into d.sizes, else a file into d.file.
static CURLcode RunTransfer(const TWebCopy& copy, const std::string& url, TWebCopyTransfer& d) {
  InitCurl();
  CURL* curl = curl_easy_init();
  if (!curl) return CURLE_FAILED_INIT;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(curl, CURLOPT_USERNAME, copy.Server.User.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, copy.Server.Password.c_str());
  // Active mode: the server connects back to the address of the control connection.
  if (!copy.Server.Passive) curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(copy.ConnectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_FTP_RESPONSE_TIMEOUT, static_cast<long>(copy.StallSeconds));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(copy.StallSeconds));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ServerReply);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &d);
  if (d.text) curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
  if (d.sizes) {
    curl_easy_setopt(curl, CURLOPT_WILDCARDMATCH, 1L);
    curl_easy_setopt(curl, CURLOPT_CHUNK_BGN_FUNCTION, ListedFile);
    curl_easy_setopt(curl, CURLOPT_CHUNK_DATA, &d);
  }
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &d);
  const CURLcode result = curl_easy_perform(curl);
  // From SIZE, or from the server's "150 ... (n bytes)".
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
    d.expected = length;
  curl_easy_cleanup(curl);
  return result;
}

bool TWebCopy::LengthConfirmed(TWebCopyTransfer& d) {
  if (d.expected < 0) {
    // No SIZE: the listing's size, read once per copy.
    if (!sizesListed_) {
      sizesListed_ = true;
      TWebCopyTransfer listing;
      listing.sizes = &listedSizes_;
      const CURLcode result = RunTransfer(*this, Url("") + "*", listing);
      if (result != CURLE_OK)
        Log().Warning(std::string("Update: no sizes in the listing: ") +
                      curl_easy_strerror(result));
    }
    const auto it = listedSizes_.find(d.remote);
    if (it != listedSizes_.end()) d.expected = it->second;
  }
  return d.expected >= 0 && d.expected == d.received;
}

bool TWebCopy::Fetch(const std::string& remoteFile, const std::string& localName,
                     const std::string& tempName, int32_t index, int32_t count) {
  const std::string url = Url(remoteFile);
  const std::string target = TargetDir + "/" + localName;
  const std::string temp = TargetDir + "/" + tempName;
  TWebCopyTransfer d;
  d.events = &Events;
  d.index = index;
  d.count = count;
  d.name = localName;
  d.remote = remoteFile;
  d.file = std::fopen(Host(temp).c_str(), "wb");
  if (!d.file) {
    const int error = errno;
    lastError_ =
        "Soubor aktualizace nelze zapsat do " + TargetDir + ": " + SysErrorMessageCz(error);
    if (Events.OnError) Events.OnError(CURLE_WRITE_ERROR);
    if (Events.OnErrorInfo) Events.OnErrorInfo(CURLE_WRITE_ERROR, lastError_);
    return false;
  }
  if (Events.OnFileStart) Events.OnFileStart(index);
  CURLcode result = RunTransfer(*this, url, d);
  if (std::fclose(d.file) != 0 && result == CURLE_OK) {
    d.writeErrno = errno;
    result = CURLE_WRITE_ERROR;
  }
  // A server may end a file early and still say it was sent: only a length
  // it confirmed makes the file complete.
  if (result == CURLE_OK && !LengthConfirmed(d)) result = CURLE_PARTIAL_FILE;
  if (result == CURLE_OK && !(std::rename(Host(temp).c_str(), Host(target).c_str()) == 0)) {
    d.writeErrno = errno;
    result = CURLE_WRITE_ERROR;
  }
  if (result != CURLE_OK) {
    DeleteFile(Host(temp));
    Fail(result, url, d);
    return false;
  }
  if (Events.OnFileDone) Events.OnFileDone(index);
  return true;
}

bool TWebCopy::List(std::vector<std::string>& names) {
  std::string text;
  TWebCopyTransfer d;
  d.text = &text;
  d.events = &Events;
  const std::string url = Url("");
  const CURLcode result = RunTransfer(*this, url, d);
  if (result != CURLE_OK) {
    Fail(result, url, d);
    return false;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(name);
    start = end + 1;
  }
  return true;
}

bool TWebCopy::CopyFile(const std::string& remoteFile, const std::string& targetName) {
  cancelled_ = false;
  lastError_.clear();
  sizesListed_ = false;
  listedSizes_.clear();
  for (const std::string& line : LogLines(Url(remoteFile))) Log().Verbose(line);
  if (!CheckDirectory(TargetDir, true)) {
    lastError_ = "Slo\x9eku " + TargetDir + " nelze vytvo\xf8it";
    if (Events.OnError) Events.OnError(CURLE_WRITE_ERROR);
    return false;
  }
  const std::string name = targetName.empty() ? remoteFile : targetName;
  const bool ok = Fetch(remoteFile, name, name + ".part", 0, 1);
  if (ok && Events.OnCopyDone) Events.OnCopyDone();
  if (cancelled_ && Events.OnCopyCancel) Events.OnCopyCancel();
  return ok;
}

bool TWebCopy::CopyAll(const std::string& marker) {
  cancelled_ = false;
  lastError_.clear();
  refused_.clear();
  sizesListed_ = false;
  listedSizes_.clear();
  for (const std::string& line : LogLines(Url("") + "*.*")) Log().Verbose(line);
  if (!CheckDirectory(TargetDir, true)) {
    lastError_ = "Slo\x9eku " + TargetDir + " nelze vytvo\xf8it";
    if (Events.OnError) Events.OnError(CURLE_WRITE_ERROR);
    return false;
  }
  std::vector<std::string> listed;
  if (!List(listed)) return false;
  // The name on the server and the name saved under. Every listed file
  // must have one of its own before any is fetched: an update without one
  // of its files, or with one written over another, is no update.
  std::vector<std::pair<std::string, std::string>> files;
  std::map<std::string, std::string> taken;
  bool hasMarker = false;
  for (const std::string& name : listed) {
    // A folder's own entries are no files of the update.
    if (name == "." || name == "..") continue;
    std::string local, why;
    if (!LocalName(name, local, why)) {
      refused_ = name;
      lastError_ = "Soubor \"" + ShownName(name) +
                   "\" ze serveru aktualizac\xed nelze ulo\x9eit pod jeho n\xe1zvem: znak " + why +
                   " nelze zapsat v k\xf3"
                   "dov\xe9 str\xe1nce Windows-1250";
      break;
    }
    if (!SafeName(local)) {
      refused_ = name;
      lastError_ =
          "Soubor \"" + ShownName(name) + "\" ze serveru aktualizac\xed m\xe1 neplatn\xfd n\xe1zev";
      break;
    }
    if (const auto other = taken.find(local); other != taken.end()) {
      refused_ = name;
      // Names of the same letters, one in UTF-8 and one not: told apart.
      const auto named = [](const std::string& n) {
        return "\"" + ShownName(n) + "\" (" + (ListedAsUtf8(n) ? "UTF-8" : "Windows-1250") + ")";
      };
      lastError_ = "Soubory " + named(other->second) + " a " + named(name) +
                   " ze serveru aktualizac\xed by se ulo\x9eily do jednoho souboru \"" + local +
                   "\"";
      break;
    }
    taken.emplace(local, name);
    if (name == marker) {
      hasMarker = true;
      continue;
    }
    files.emplace_back(name, local);
  }
  if (!refused_.empty()) {
    Log().Warning("Update refused: " + lastError_);
    WriteAppLog(
        "Aktualizace nebyla sta\x9e"
        "ena: " +
        lastError_);
    if (Events.OnError) Events.OnError(CURLE_WRITE_ERROR);
    return false;
  }
  // The marker says the download is complete: it comes only after the rest.
  if (hasMarker) files.emplace_back(marker, marker);
  // Each file arrives under a name no listed file has: the download of "X"
  // never writes over a listed "X.part" that came before it.
  const auto temporary = [&taken](const std::string& local) {
    std::string temp = local + ".part";
    while (taken.count(temp)) temp += ".part";
    return temp;
  };
  const auto count = static_cast<int32_t>(files.size());
  bool ok = true;
  for (int32_t i = 0; ok && i < count; ++i)
    ok = Fetch(files[i].first, files[i].second, temporary(files[i].second), i, count);
  if (ok && Events.OnCopyDone) Events.OnCopyDone();
  if (cancelled_ && Events.OnCopyCancel) Events.OnCopyCancel();
  return ok;
}

// ---- TUpdateManager ---------------------------------------------------------

TUpdateManager::TUpdateManager(TrvSortStringStringList& params, bool& updaterMissing,
                               bool& updateRunning, bool& exitForUpdate)
    : Version(AppVersion),
      ProgramDir(AppDir),
      Today([] { return static_cast<int32_t>(std::floor(Now())); }),
      params_(params),
      updaterMissing_(updaterMissing),
      updateRunning_(updateRunning),
      exitForUpdate_(exitForUpdate) {}

TWebCopy TUpdateManager::NewCopy() {
  TWebCopy copy;
  copy.Server = UpdateServerFrom(params_);
  copy.TargetDir = UpdateDir();
  copy.Events.OnConnectError = [] { Log().Warning("ConnectError"); };
  copy.Events.OnError = [](int32_t code) { Log().Warning("Error: " + std::to_string(code)); };
  copy.Events.OnErrorInfo = [](int32_t code, const std::string& info) {
    Log().Warning("Error: " + std::to_string(code) + " " + info);
  };
  copy.Events.OnFileStart = [](int32_t i) { Log().Verbose("FileStart: " + std::to_string(i)); };
  copy.Events.OnFileDone = [](int32_t i) { Log().Verbose("FileDone: " + std::to_string(i)); };
  copy.Events.OnURLNotFound = [](const std::string& url) { Log().Warning("URLNotFound: " + url); };
  return copy;
}

bool TUpdateManager::ReadInfoFile(const std::string& file, std::string& notes, std::string& date,
                                  std::string& version) const {
  TStringList lines;
  lines.LoadFromFile(Host(file));
  version = Trim(lines.Values("Version"));
  if (version.empty()) return false;
  date = Trim(lines.Values("DateTime"));
  notes.clear();
  for (int32_t i = 2; i < lines.Count(); ++i) notes += (i > 2 ? "\r\n" : "") + lines[i];
  return VersionIsNewer(version, Version);
}

bool TUpdateManager::JeNovaVerze(std::string& notes, std::string& date, std::string& version) {
  lastError_.clear();
  notes.clear();
  date.clear();
  version.clear();
  if (updaterMissing_) return false;
  const TUpdateServer server = UpdateServerFrom(params_);
  if (!wcConnect.CheckConnection(server)) {
    lastError_ = server.Host.empty() ? "Server aktualizac\xed nen\xed nastaven"
                                     : "Nelze se p\xf8ipojit k serveru aktualizac\xed " +
                                           server.Host + ":" + std::to_string(server.Port);
    return false;
  }
  TWebCopy copy = NewCopy();
  // Under a name of its own: a complete download waiting in the folder
  // keeps its own WhatsNew.txt.
  const std::string checkName = "WhatsNew.check";
  copy.CopyFile(kInfoFile, checkName);
  lastError_ = copy.LastError();
  if (Hooks.ProcessMessages) Hooks.ProcessMessages();
  const std::string file = UpdateDir() + "/" + checkName;
  if (!FileExists(Host(file))) return false;
  bool newer = false;
  try {
    newer = ReadInfoFile(file, notes, date, version);
  } catch (const std::exception& e) {
    Log().Error(std::string("JeNovaVerze: ") + e.what());
  }
  DeleteFile(Host(file));
  return newer;
}

bool TUpdateManager::IsUpdateDownloaded(std::string& notes, std::string& date,
                                        std::string& version) {
  notes.clear();
  date.clear();
  version.clear();
  if (updaterMissing_) return false;
  const std::string folder = UpdateDir() + "/";
  if (!FileExists(Host(folder + kMarker)) || !FileExists(Host(folder + kInfoFile))) return false;
  try {
    return ReadInfoFile(folder + kInfoFile, notes, date, version);
  } catch (const std::exception& e) {
    Log().Error(std::string("IsUpdateDownloaded: ") + e.what());
    return false;
  }
}

bool TUpdateManager::DownloadUpdate() {
  lastError_.clear();
  if (updaterMissing_) return false;
  const TUpdateServer server = UpdateServerFrom(params_);
  if (!wcConnect.CheckConnection(server)) {
    lastError_ = server.Host.empty() ? "Server aktualizac\xed nen\xed nastaven"
                                     : "Nelze se p\xf8ipojit k serveru aktualizac\xed " +
                                           server.Host + ":" + std::to_string(server.Port);
    return false;
  }
  CheckDirectory(UpdateDir(), true);
  DeleteFilesInDir(UpdateDir(), false, false, "*.*", false);
  TWebCopy copy = NewCopy();
  copy.Events.OnProgress = Hooks.Progress;
  bool done = false;
  copy.Events.OnCopyDone = [&] { done = true; };
  copy.Events.OnCopyCancel = [&] {
    Log().Message("CopyCancel");
    updateRunning_ = false;
  };
  copy.CopyAll(kMarker);
  lastError_ = copy.LastError();
  if (Hooks.ProcessMessages) Hooks.ProcessMessages();
  const bool complete = done && FileExists(Host(UpdateDir() + "/" + kMarker));
  if (done && !complete) lastError_ = "Na serveru aktualizac\xed chyb\xed soubor Torvane.inf";
  // Nothing of an update that did not arrive whole stays to be mistaken for one.
  if (!complete) DeleteFilesInDir(UpdateDir(), false, false, "*.*", false);
  if (complete && updateRunning_) {
    exitForUpdate_ = true;
    RunUpdater();
  }
  return complete;
}

void TUpdateManager::RunUpdater() {
  const std::string updater = ProgramDir + kUpdater;
  if (FileExists(Host(updater))) {
    ShellExecute(updater, std::string(), SW_SHOWNORMAL);
    return;
  }
  const std::string text =
      "Aktualizaci nelze prov\xe9st nebo\x9d nebyl nalezen modul \"ZRQ_Upd.exe\"";
  if (Hooks.Inform) Hooks.Inform(text, text);
}

std::string TUpdateManager::QuestionText(const std::string& date, const std::string& version,
                                         const std::string& notes, bool download) {
  return "Aktualizace je ze dne: " + date + " verze : " + version + "\r\n\r\n" + notes +
         "\r\n\r\n" +
         (download ? "Chcete st\xe1hnout a nainstalovat tuto aktualizaci ?"
                   : "Chcete nainstalovat tuto aktualizaci ?");
}

void TUpdateManager::StartupCheck(bool firstStart, bool justUpdated) {
  if (updaterMissing_ || justUpdated || firstStart) return;
  const std::string instruction = "Byla nalezena nov\xe1 verze aplikace";
  std::string notes, date, version;
  if (IsUpdateDownloaded(notes, date, version)) {
    if (Hooks.Ask && Hooks.Ask(instruction, QuestionText(date, version, notes, false))) {
      exitForUpdate_ = true;
      RunUpdater();
    }
    return;
  }
  if (Trim(params_.ValueOf("NoAutoUpdate")) == "1") return;
  const int32_t today = Today();
  if (StrToIntSafe(Trim(params_.ValueOf("LastAutoUpdate"))) >= today) return;
  const std::string checking = "Zji\x9a\x9duji dostupnost nov\xe9 verze aplikace ...";
  if (Hooks.Status) Hooks.Status(checking, 15, std::string());
  WriteAppLog(checking);
  if (JeNovaVerze(notes, date, version) && Hooks.Ask &&
      Hooks.Ask(instruction, QuestionText(date, version, notes, true))) {
    updateRunning_ = true;
    WriteAppLog("Aktualizace aplikace ...");
    if (Hooks.ShowUpdatePictures) Hooks.ShowUpdatePictures();
    if (Hooks.Status)
      Hooks.Status("Prob\xedh\xe1 aktualizace aplikace ...", 0,
                   "<BR><P align=\"center\">Aktualizace ...</P>");
    if (Hooks.Download)
      Hooks.Download();
    else
      DownloadUpdate();
  }
  params_.SetValues("LastAutoUpdate", std::to_string(today));
  params_.SetValues("DoAutoUpdate", "0");
}

#pragma once
// The program's update from an FTP server: once a day at start-up, or when
// the parameters window asks, the file "WhatsNew.txt" is fetched and its
// first line "Version=a.b.c.d" compared with the program's version; a newer
// version is downloaded, every file of the server's folder, into the folder
// Update, and the updater ZRQ_Upd.exe is started to install it.
//
// Server contract: "WhatsNew.txt" holds the lines "Version=..." and
// "DateTime=...", then the release notes; "Torvane.inf" is part of the
// update, and its presence in Update marks a complete download.
//
// A download fetches every file under a temporary name that no listed file
// has and renames it when it arrived whole, and fetches the marker last, only after every other
// file arrived: a download cut anywhere leaves Update without "Torvane.inf", and a download that
// fails leaves Update empty. A name from the server's listing that is valid UTF-8 is read as UTF-8
// and saved under its Windows-1250 form; any other name is taken as Windows-1250 bytes. Every
// listed file is fetched under a name of its own or the update is not
// downloaded at all, the error naming the file and why: a character
// Windows-1250 has no form for, a name that holds "/" or "\" (nothing is
// written outside Update), two names that land on one file. "." and ".."
// are no files of the update. The password goes to the log only as a mask.
//
// TWebConnect and TWebCopy stand in for the connection test and the FTP
// copier (libcurl); TUpdateManager holds the rules (JeNovaVerze,
// IsUpdateDownloaded, DownloadUpdate, RunUpdater and the start-up check)
// and reaches the user only through the callbacks it is given. All on the
// main thread; no Qt here.

#include "rvSortList.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The server settings as the keys of [Params] give them: AutoUpdateHost,
// AutoUpdatePort, AutoUpdateUser, AutoUpdatePswd, AutoUpdatePassive; a value
// empty after trimming takes the default. The default host is empty: without
// a configured host there is no connection at all.
struct TUpdateServer {
  std::string Host;
  int32_t Port = 21;
  std::string User;
  std::string Password;
  bool Passive = true;
};
TUpdateServer UpdateServerFrom(const TrvSortStringStringList& params);
// The built-in default password, unscrambled when asked for.
std::string DefaultUpdatePassword();
extern const char* const DefaultUpdateUser;

// Whether the update server can be reached: a TCP connection to its host and
// port within the time-out. False without a host.
class TWebConnect {
 public:
  int32_t TimeoutMs = 3000;
  bool CheckConnection(const TUpdateServer& server) const;
};

// What a copy reports as it goes. Progress answers false to cancel.
struct TWebCopyEvents {
  std::function<void()> OnCopyDone;
  std::function<void()> OnCopyCancel;
  std::function<void()> OnConnectError;
  std::function<void(int32_t code)> OnError;
  std::function<void(int32_t code, const std::string& info)> OnErrorInfo;
  std::function<void(int32_t index)> OnFileStart;
  std::function<void(int32_t index)> OnFileDone;
  std::function<void(const std::string& url)> OnURLNotFound;
  // File index (0-based) and count, the file's name, bytes so far and in all
  // (0 when unknown).
  std::function<bool(int32_t index, int32_t count, const std::string& file, int64_t done,
                     int64_t total)>
      OnProgress;
};

struct TWebCopyTransfer;

// The FTP copier: one file, or every file of the server's folder ("*.*"),
// into a target folder (Windows-1250 paths). A file counts as arrived only
// when its length is the one the server gave: by SIZE, or, when the server
// refuses SIZE, by its directory listing; a file of unknown length fails.
class TWebCopy {
 public:
  TUpdateServer Server;
  std::string TargetDir;
  TWebCopyEvents Events;
  // Connect and stall time-outs.
  int32_t ConnectTimeoutMs = 10000;
  int32_t StallSeconds = 30;

  // One remote file to targetName in TargetDir (its own name when empty).
  bool CopyFile(const std::string& remoteFile, const std::string& targetName = std::string());
  // Every file of the server's folder; the marker, when listed, last.
  bool CopyAll(const std::string& marker);

  bool Cancelled() const { return cancelled_; }
  // The last failure in the system's words; empty after a success.
  const std::string& LastError() const { return lastError_; }
  // The listed name that made the last CopyAll refuse the update (unsafe,
  // without a Windows-1250 form, or on the same file as another); empty
  // when none did.
  const std::string& Refused() const { return refused_; }

  // The settings as they go to the log: the password masked.
  std::vector<std::string> LogLines(const std::string& url) const;

 private:
  // Fetches under tempName (in TargetDir) and renames it to localName when whole.
  bool Fetch(const std::string& remoteFile, const std::string& localName,
             const std::string& tempName, int32_t index, int32_t count);
  bool List(std::vector<std::string>& names);
  // The bytes received are the length the server gave for the file.
  bool LengthConfirmed(TWebCopyTransfer& d);
  // A cancelled transfer fails with the cancel's own text, whatever curl said.
  void Fail(int32_t curlCode, const std::string& url, const TWebCopyTransfer& d);
  std::string Url(const std::string& remoteFile) const;
  bool cancelled_ = false;
  std::string lastError_;
  std::string refused_;
  bool sizesListed_ = false;
  std::map<std::string, int64_t> listedSizes_;
};

// What the rules need of the program and the user.
struct TUpdateHooks {
  // A question with Yes and No (default Yes); true for Yes.
  std::function<bool(const std::string& instruction, const std::string& content)> Ask;
  // Information with OK.
  std::function<void(const std::string& instruction, const std::string& content)> Inform;
  // The splash's status line (text, percent, title) and its pictures.
  std::function<void(const std::string& text, int32_t percent, const std::string& title)> Status;
  std::function<void()> ShowUpdatePictures;
  // Lets pending window messages run.
  std::function<void()> ProcessMessages;
  // Runs the download with its progress dialog; empty: DownloadUpdate alone.
  std::function<bool()> Download;
  // The download's progress; false cancels.
  std::function<bool(int32_t index, int32_t count, const std::string& file, int64_t done,
                     int64_t total)>
      Progress;
};

class TUpdateManager {
 public:
  // params: the settings of [Params]; the flags are the program's.
  TUpdateManager(TrvSortStringStringList& params, bool& updaterMissing, bool& updateRunning,
                 bool& exitForUpdate);

  TUpdateHooks Hooks;
  TWebConnect wcConnect;
  // The program's version and folders; by default AppVersion and AppDir.
  std::string Version;
  std::string ProgramDir;
  std::string UpdateDir() const { return ProgramDir + "Update"; }
  // Today's day number; the clock by default.
  std::function<int32_t()> Today;

  // The server's WhatsNew.txt names a version newer than the program's.
  bool JeNovaVerze(std::string& notes, std::string& date, std::string& version);
  // A complete download waits in Update with a version newer than the program's.
  bool IsUpdateDownloaded(std::string& notes, std::string& date, std::string& version);
  // Empties Update and downloads the whole update; true when complete.
  bool DownloadUpdate();
  void RunUpdater();
  // Step 9 of the application module's creation: the offer of a waiting
  // download and the daily check.
  void StartupCheck(bool firstStart, bool justUpdated);

  // The last failure of a check or download in the system's words.
  const std::string& LastError() const { return lastError_; }
  // The question's content for a version (last line: the question itself).
  static std::string QuestionText(const std::string& date, const std::string& version,
                                  const std::string& notes, bool download);

 private:
  TWebCopy NewCopy();
  bool ReadInfoFile(const std::string& file, std::string& notes, std::string& date,
                    std::string& version) const;
  TrvSortStringStringList& params_;
  bool& updaterMissing_;
  bool& updateRunning_;
  bool& exitForUpdate_;
  std::string lastError_;
};

/*
 * Runs the update rules and the FTP copier against a local FTP server that serves a folder inside
 * a temporary program directory, then checks the files in Update, the error texts and the
 * program's flags. The fixture replaces the program start, the questions, the messages and the
 * clock with recorders and fixed values, so nothing waits for a user or depends on the date. A
 * test usually publishes a version, starts a server and points the settings at it with Serve, then
 * calls the manager. The manager holds the settings and the flags by reference, so a test changes
 * them between calls to steer the next one. Czech texts are compared as Windows-1250 bytes.
 */
#include "UUpdate.h"

#include "Logger.h"
#include "ServicesTestSupport.h"
#include "rvWinUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Each test gets its own fixture, and with it an own program directory, settings, flags and
// recorders. The server's folder lies beside Update in that directory, so published files and
// downloaded files never share a path.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = app_.Dir() + "/server";
    fs::create_directories(root_);
    // RunUpdater is expected to start this file by its full path; the last test removes it to get
    // the message instead.
    WriteWholeFile(app_.Dir() + "/ZRQ_Upd.exe", "updater");
    // The updater's start is recorded and not carried out, and 0 is handed back as its result. The
    // handler is set outside the fixture, so the one it replaces is kept for TearDown.
    previousShell_ =
        SetShellExecuteHandler([this](const std::string& file, const std::string&, int32_t) {
          started_.push_back(file);
          return 0;
        });
    manager_.Version = "1.0.0.0";
    // A fixed day makes the daily check repeatable: with 46000 as today, a LastAutoUpdate of 45999
    // means yesterday.
    manager_.Today = [] { return 46000; };
    // Instruction and content are joined into one string, so a test can look for a phrase without
    // knowing which of the two carries it. The answer is read at call time, so a test may change
    // answer_ halfway.
    manager_.Hooks.Ask = [this](const std::string& instruction, const std::string& content) {
      questions_.push_back(instruction + "\n" + content);
      return answer_;
    };
    manager_.Hooks.Inform = [this](const std::string& i, const std::string&) {
      informed_.push_back(i);
    };
    // The log entries are static to TLogger; without this, LogText could return lines of an
    // earlier test.
    TLogger::ClearEntries();
  }
  // The handler set in SetUp captures this fixture, so it must be gone before the fixture is
  // destroyed.
  void TearDown() override { SetShellExecuteHandler(previousShell_); }

  // Points the settings at the server's port on the loopback address. Call it again for each new
  // server, since the port comes from that object. The password is the one the server accepts; a
  // test that wants a refused login overwrites it afterwards.
  void Serve(TFtpServer& server, bool passive = true) {
    ASSERT_GT(server.Port(), 0);
    params_.SetValues("AutoUpdateHost", "127.0.0.1");
    params_.SetValues("AutoUpdatePort", std::to_string(server.Port()));
    params_.SetValues("AutoUpdateUser", "update");
    params_.SetValues("AutoUpdatePswd", "heslo");
    params_.SetValues("AutoUpdatePassive", passive ? "1" : "0");
  }
  // Writes a whole update of three files: the description, the marker and a program file. A second
  // call overwrites them, which is how a test brings out another version. The literal is split
  // after \xe1 because the following "de" are hex digits and would be read as part of the escape.
  void Publish(const std::string& version) {
    WriteWholeFile(root_ + "/WhatsNew.txt", "Version=" + version +
                                                "\r\nDateTime=1.2.2026\r\nOprava exportu\r\n"
                                                "\xd8\xe1"
                                                "dek 2\r\n");
    WriteWholeFile(root_ + "/Torvane.inf", "[Update]\r\n");
    // The length matters: the tests that cut the transfer at 150000 bytes expect exactly half of
    // this file.
    WriteWholeFile(root_ + "/Program.bin", std::string(300000, 'p'));
  }
  std::string UpdateFile(const std::string& name) const { return app_.Dir() + "/Update/" + name; }
  std::string LogText() const {
    std::string text;
    for (const TLogEntry& e : TLogger::Entries()) text += e.Text + "\n";
    return text;
  }

  TServicesTempApp app_;
  std::string root_;
  TrvSortStringStringList params_;
  bool updaterMissing_ = false, updateRunning_ = false, exitForUpdate_ = false;
  // Must stay below params_ and the three flags: members are initialised in the order of
  // declaration, and the manager binds references to these four.
  TUpdateManager manager_{params_, updaterMissing_, updateRunning_, exitForUpdate_};
  TShellExecuteHandler previousShell_;
  std::vector<std::string> started_, questions_, informed_;
  // The user says No unless a test sets this.
  bool answer_ = false;
  std::string notes_, date_, version_;
};

// Covers the settings from an empty list, then the password in the log: first the lines made
// directly from the default settings, then the lines a real check writes.
TEST_F(UpdateTest, SettingsDefaultsAndTheLoggedPasswordMask) {
  TrvSortStringStringList empty;
  const TUpdateServer server = UpdateServerFrom(empty);
  EXPECT_EQ(server.Host, "");
  EXPECT_EQ(server.Port, 21);
  EXPECT_EQ(server.User, "JbhyouWamb");
  EXPECT_EQ(server.Password, DefaultUpdatePassword());
  EXPECT_FALSE(server.Password.empty());
  EXPECT_TRUE(server.Passive);
  // No host configured: no connection attempt anywhere.
  EXPECT_FALSE(TWebConnect().CheckConnection(server));
  std::string n, d, v;
  EXPECT_FALSE(manager_.JeNovaVerze(n, d, v));

  TWebCopy copy;
  copy.Server = server;
  for (const std::string& line : copy.LogLines("ftp://x/WhatsNew.txt"))
    EXPECT_EQ(line.find(server.Password), std::string::npos) << line;
  TFtpServer ftp(app_.Dir(), root_, 0);
  Serve(ftp);
  Publish("1.0.0.1");
  // Set before the check, so that the copier's settings lines are among the entries read below.
  TLogger::SetGlobalLevel(llDebug);
  EXPECT_TRUE(manager_.JeNovaVerze(n, d, v));
  const std::string log = LogText();
  // Finding the mask proves that the password line was logged at all; without it the next
  // expectation would also hold for an empty log.
  EXPECT_NE(log.find("FTPPassword = ********"), std::string::npos) << log;
  EXPECT_EQ(log.find("heslo"), std::string::npos) << log;
}

TEST_F(UpdateTest, CheckComparesTheServerVersionInBothModes) {
  TFtpServer ftp(app_.Dir(), root_, 0);
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    Serve(ftp, passive);
    Publish("1.2.0.0");
    ASSERT_TRUE(manager_.JeNovaVerze(notes_, date_, version_)) << manager_.LastError();
    EXPECT_EQ(version_, "1.2.0.0");
    EXPECT_EQ(date_, "1.2.2026");
    // The notes are what follows the two header lines; the line break between the notes stays and
    // the last one is dropped.
    EXPECT_EQ(notes_,
              "Oprava exportu\r\n\xd8\xe1"
              "dek 2");
    // The same version as the program's: no, and nothing stays behind.
    Publish("1.0.0.0");
    EXPECT_FALSE(manager_.JeNovaVerze(notes_, date_, version_));
    EXPECT_TRUE(fs::is_empty(app_.Dir() + "/Update"));
  }
  // A file without a version is no offer.
  WriteWholeFile(root_ + "/WhatsNew.txt", "DateTime=1.2.2026\r\n");
  EXPECT_FALSE(manager_.JeNovaVerze(notes_, date_, version_));
}

// Two failures that must read differently: nobody listening on the port, and a server that answers
// but refuses the login.
TEST_F(UpdateTest, ServerDownAndWrongPasswordFailWithAClearMessage) {
  params_.SetValues("AutoUpdateHost", "127.0.0.1");
  // A port with no server behind it, so the connection itself fails.
  params_.SetValues("AutoUpdatePort", std::to_string(FreePort()));
  EXPECT_FALSE(manager_.JeNovaVerze(notes_, date_, version_));
  EXPECT_NE(manager_.LastError().find("Nelze se p\xf8ipojit"), std::string::npos);
  EXPECT_FALSE(manager_.DownloadUpdate());

  TFtpServer ftp(app_.Dir(), root_, 0);
  Serve(ftp);
  Publish("2.0.0.0");
  params_.SetValues("AutoUpdatePswd", "spatne");
  EXPECT_FALSE(manager_.JeNovaVerze(notes_, date_, version_));
  EXPECT_NE(manager_.LastError().find("odm\xedtl p\xf8ihl\xe1\x9a"
                                      "en\xed"),
            std::string::npos)
      << manager_.LastError();
  // A waiting download is left alone by a failed one.
  params_.SetValues("AutoUpdatePswd", "heslo");
  ASSERT_TRUE(manager_.DownloadUpdate());
  params_.SetValues("AutoUpdatePswd", "spatne");
  EXPECT_FALSE(manager_.DownloadUpdate());
}

TEST_F(UpdateTest, DownloadFetchesEveryFileMarkerLast) {
  // A server may list the folder's own entries: they are no files.
  TFtpServer ftp(app_.Dir(), root_, 0, {"..", "."});
  Serve(ftp);
  Publish("1.1.0.0");
  fs::create_directories(app_.Dir() + "/Update");
  // A leftover of an earlier download, which the new one must clear away.
  WriteWholeFile(UpdateFile("Stary.bin"), "old");
  std::vector<std::string> order;
  manager_.Hooks.Progress = [&](int32_t index, int32_t count, const std::string& file, int64_t,
                                int64_t) {
    // Progress comes repeatedly for one file, so a name is noted only when it differs from the
    // last one; order then shows the sequence of files.
    if (order.empty() || order.back() != file) order.push_back(file);
    EXPECT_LT(index, count);
    return true;
  };
  // With this flag set, a completed download goes straight on to the updater; the expectations on
  // exitForUpdate_ and started_ below depend on it.
  updateRunning_ = true;
  ASSERT_TRUE(manager_.DownloadUpdate()) << manager_.LastError();
  EXPECT_EQ(order.back(), "Torvane.inf");
  EXPECT_FALSE(fs::exists(UpdateFile("Stary.bin")));
  EXPECT_EQ(ReadWholeFile(UpdateFile("Program.bin")).size(), 300000u);
  // Complete while an update runs: the updater starts and the program ends.
  EXPECT_TRUE(exitForUpdate_);
  EXPECT_EQ(started_, std::vector<std::string>{app_.Dir() + "/ZRQ_Upd.exe"});
  EXPECT_TRUE(manager_.IsUpdateDownloaded(notes_, date_, version_));
  EXPECT_EQ(version_, "1.1.0.0");
}

// Breaks off a download in two ways, by the server's death and by the user's cancel. The big file
// gives the transfer something to be interrupted in.
TEST_F(UpdateTest, ACutOrCancelledDownloadHasNoMarker) {
  Publish("1.1.0.0");
  WriteWholeFile(root_ + "/Velky.bin", std::string(4000000, 'v'));
  {
    TFtpServer ftp(app_.Dir(), root_, 1000000);
    Serve(ftp);
    // The server is killed only once bytes of Velky.bin have come, so the failure falls inside a
    // file and not at the connection.
    manager_.Hooks.Progress = [&](int32_t, int32_t, const std::string& file, int64_t done,
                                  int64_t) {
      if (file == "Velky.bin" && done > 0) ftp.Kill();
      return true;
    };
    // Set so that a completed download would start the updater; only then does exitForUpdate_
    // staying false say something about the failure.
    updateRunning_ = true;
    EXPECT_FALSE(manager_.DownloadUpdate());
    EXPECT_FALSE(manager_.LastError().empty());
    EXPECT_FALSE(fs::exists(UpdateFile("Torvane.inf")));
    EXPECT_FALSE(fs::exists(UpdateFile("Velky.bin")));
    EXPECT_FALSE(manager_.IsUpdateDownloaded(notes_, date_, version_));
    EXPECT_FALSE(exitForUpdate_);
  }
  TFtpServer ftp(app_.Dir(), root_, 0);
  Serve(ftp);
  // Cancels at Velky.bin and lets other files pass. Replacing the hook is also necessary because
  // the old one refers to the server of the closed block.
  manager_.Hooks.Progress = [](int32_t, int32_t, const std::string& file, int64_t, int64_t) {
    return file != "Velky.bin";
  };
  updateRunning_ = true;
  EXPECT_FALSE(manager_.DownloadUpdate());
  // A cancelled download takes the flag back, so a test that downloads again has to set it anew.
  EXPECT_FALSE(updateRunning_);
  EXPECT_FALSE(fs::exists(UpdateFile("Torvane.inf")));
  // started_ was not cleared in between, so this covers both downloads.
  EXPECT_TRUE(started_.empty());
}

TEST_F(UpdateTest, EveryListedNameIsFetchedAsItStands) {
  Publish("1.1.0.0");
  // Names a URL would read as a fragment, a query, an escape or a transfer
  // mode, each beside the file that reading would fetch instead.
  const char* const names[] = {"a#b.bin", "a",      "c?d.bin",      "c",     "e%41.bin",
                               "eA.bin",  "g%.bin", "f.bin;type=a", "f.bin", "h i+j.bin"};
  // Each file holds its own name, which shows which one really came: "a#b.bin" cut at the fragment
  // would bring "\na", and "e%41.bin" unescaped would bring "\neA.bin". The leading line feed
  // would show a transfer in text mode, which ";type=a" asks for in an FTP URL and which turns it
  // into CR LF.
  for (const char* name : names) WriteWholeFile(root_ + "/" + name, std::string("\n") + name);
  TFtpServer ftp(app_.Dir(), root_, 0);
  Serve(ftp);
  ASSERT_TRUE(manager_.DownloadUpdate()) << manager_.LastError();
  for (const char* name : names)
    EXPECT_EQ(ReadWholeFile(UpdateFile(name)), std::string("\n") + name) << name;
}

// A listed "X.part" before "X": each arrives whole under its own name; the
// download of one never writes over the other.
TEST_F(UpdateTest, AListedTemporaryLikeNameKeepsItsFile) {
  Publish("1.1.0.0");
  WriteWholeFile(root_ + "/Program.bin.part", "listed before Program.bin");
  WriteWholeFile(root_ + "/Program.bin.part.part", "and its own");
  TFtpServer ftp(app_.Dir(), root_, 0, {}, "reverse");
  Serve(ftp);
  updateRunning_ = true;
  ASSERT_TRUE(manager_.DownloadUpdate()) << manager_.LastError();
  EXPECT_EQ(ReadWholeFile(UpdateFile("Program.bin.part")), "listed before Program.bin");
  EXPECT_EQ(ReadWholeFile(UpdateFile("Program.bin.part.part")), "and its own");
  EXPECT_EQ(ReadWholeFile(UpdateFile("Program.bin")), std::string(300000, 'p'));
  std::vector<std::string> saved;
  // The whole folder is compared, so a temporary file left behind would fail the test too. The
  // iterator gives no fixed order, hence the sort.
  for (const auto& e : fs::directory_iterator(app_.Dir() + "/Update"))
    saved.push_back(e.path().filename().string());
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved,
            (std::vector<std::string>{"Program.bin", "Program.bin.part", "Program.bin.part.part",
                                      "Torvane.inf", "WhatsNew.txt"}));
  EXPECT_EQ(started_.size(), 1u);
}

// A version check that failed names the server's file, never the local
// name it is fetched under.
TEST_F(UpdateTest, AFailedCheckNamesTheServersFile) {
  Publish("1.1.0.0");
  const auto size = std::to_string(fs::file_size(root_ + "/WhatsNew.txt"));
  // One case gets 10 bytes of the file although the server states its full length; the other gets
  // no length from SIZE or from a listing. Both messages must say WhatsNew.txt.
  const struct {
    const char* quirks;
    std::string error;
  } cases[] = {
      {"cut=WhatsNew.txt:10",
       "Soubor WhatsNew.txt ze serveru aktualizac\xed nep\xf8i\x9a"
       "el cel\xfd (p\xf8ijato 10 B z " +
           size + " B)"},
      {"nosize,nolist",
       "D\xe9lku souboru WhatsNew.txt nelze ov\xec\xf8it: server aktualizac\xed neudal jeho "
       "velikost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quirks);
    TFtpServer ftp(app_.Dir(), root_, 0, {}, c.quirks);
    Serve(ftp);
    EXPECT_FALSE(manager_.JeNovaVerze(notes_, date_, version_));
    EXPECT_EQ(manager_.LastError(), c.error);
  }
}

// Names listed in UTF-8: saved under their Windows-1250 form, which is
// the same letters on the disk.
TEST_F(UpdateTest, AUtf8NameIsSavedUnderItsOwnLetters) {
  Publish("1.1.0.0");
  // "Příliš žluťoučký.bin".
  const std::string czech = "P\xc5\x99\xc3\xadli\xc5\xa1 \xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd.bin";
  WriteWholeFile(root_ + "/" + czech, "czech");
  TFtpServer ftp(app_.Dir(), root_, 0);
  Serve(ftp);
  std::vector<std::string> shown;
  // Progress gives the name in Windows-1250, while the file on the disk is found under its UTF-8
  // name; the test checks both sides.
  manager_.Hooks.Progress = [&](int32_t, int32_t, const std::string& file, int64_t, int64_t) {
    if (shown.empty() || shown.back() != file) shown.push_back(file);
    return true;
  };
  ASSERT_TRUE(manager_.DownloadUpdate()) << manager_.LastError();
  EXPECT_EQ(ReadWholeFile(UpdateFile(czech)), "czech");
  std::vector<std::string> saved;
  for (const auto& e : fs::directory_iterator(app_.Dir() + "/Update"))
    saved.push_back(e.path().filename().string());
  std::sort(saved.begin(), saved.end());
  // Strings compare by unsigned bytes: after the common "P" comes "r" (0x72) in Program.bin and
  // 0xC5 in the Czech name, so Program.bin sorts first.
  EXPECT_EQ(saved, (std::vector<std::string>{"Program.bin", czech, "Torvane.inf", "WhatsNew.txt"}));
  EXPECT_NE(std::find(shown.begin(), shown.end(), "P\xf8\xedli\x9a \x9elu\x9dou\xe8k\xfd.bin"),
            shown.end());
}

// A listed file that cannot be saved under a name of its own (a letter
// Windows-1250 lacks, a folder step, another file's name) makes no update:
// nothing is fetched or left in Update, the updater does not start, and the
// error names the file and why, in the program's log too.
TEST_F(UpdateTest, AnUpdateWithAFileThatCannotBeSavedUnderItsOwnNameIsRefused) {
  Publish("1.1.0.0");
  const std::string refused = " ze serveru aktualizac\xed";
  // "files" are really written to the server's folder; "listed" are names that only its listing
  // shows, as they could not be plain files there. In the first case five Cyrillic letters become
  // five question marks, and the error gives the first of them, D0 9E, as U+041E. In the last, C4
  // 8D is U+010D, which is E8 in Windows-1250, while a lone E8 before "." is not valid UTF-8 and
  // is taken as it stands: both end as E8.
  const struct {
    const char* name;
    std::vector<std::string> files, listed;
    std::string error;
  } cases[] = {
      {"Cyrillic",
       {"\xd0\x9e\xd1\x82\xd1\x87\xd0\xb5\xd1\x82.bin"},  // "Отчет.bin"
       {},
       "Soubor \"?????.bin\"" + refused +
           " nelze ulo\x9eit pod jeho n\xe1zvem: znak U+041E nelze zapsat v k\xf3"
           "dov\xe9 str\xe1nce Windows-1250"},
      {"up",
       {},
       {"../Unik.txt"},
       "Soubor \"../Unik.txt\"" + refused + " m\xe1 neplatn\xfd n\xe1zev"},
      {"folder", {}, {"a\\b.txt"}, "Soubor \"a\\b.txt\"" + refused + " m\xe1 neplatn\xfd n\xe1zev"},
      // "č.bin" in UTF-8 and in Windows-1250: one file on the disk.
      {"same file",
       {"\xc4\x8d.bin", "\xe8.bin"},
       {},
       "Soubory \"\xe8.bin\" (UTF-8) a \"\xe8.bin\" (Windows-1250)" + refused +
           " by se ulo\x9eily do jednoho souboru \"\xe8.bin\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : c.files) WriteWholeFile(root_ + "/" + f, "file " + f);
    TFtpServer ftp(app_.Dir(), root_, 0, c.listed);
    Serve(ftp);
    fs::create_directories(app_.Dir() + "/Update");
    // An old file is put in each time, so an empty Update afterwards shows that a refusal clears
    // the folder as well.
    WriteWholeFile(UpdateFile("Stary.bin"), "old");
    // Set again for each case, because a failed download resets it.
    updateRunning_ = true;
    exitForUpdate_ = false;
    EXPECT_FALSE(manager_.DownloadUpdate());
    EXPECT_EQ(manager_.LastError(), c.error);
    EXPECT_TRUE(fs::is_empty(app_.Dir() + "/Update"));
    // The place "../Unik.txt" would reach from Update: the program's own directory.
    EXPECT_FALSE(fs::exists(app_.Dir() + "/Unik.txt"));
    EXPECT_FALSE(manager_.IsUpdateDownloaded(notes_, date_, version_));
    EXPECT_FALSE(exitForUpdate_);
    EXPECT_TRUE(started_.empty());
    EXPECT_NE(ReadWholeFile(AppLogFile)
                  .find("Aktualizace nebyla sta\x9e"
                        "ena: " +
                        c.error),
              std::string::npos)
        << ReadWholeFile(AppLogFile);
    // Without this the next case would still meet this file and could be refused for the wrong
    // name.
    for (const std::string& f : c.files) fs::remove(root_ + "/" + f);
  }
}

// Runs the combinations of SIZE, listing and a transfer cut at half. The complete case comes first
// on purpose of the later ones: each of these must also get rid of the good download it left in
// Update.
TEST_F(UpdateTest, AFileIsCompleteOnlyWithTheLengthTheServerGave) {
  Publish("1.1.0.0");
  const std::string incomplete =
      "Soubor Program.bin ze serveru aktualizac\xed nep\xf8i\x9a"
      "el cel\xfd (p\xf8ijato 150000 B z 300000 B)";
  const std::string unknown =
      "D\xe9lku souboru Program.bin nelze ov\xec\xf8it: server aktualizac\xed neudal jeho "
      "velikost";
  const struct {
    const char* quirks;
    bool complete;
    std::string error;
  } cases[] = {
      // Without SIZE the listing gives the length.
      {"nosize", true, ""},
      {"nosize,cut=Program.bin:150000", false, incomplete},
      {"cut=Program.bin:150000", false, incomplete},
      // Neither SIZE nor a listing: the length cannot be known.
      {"nosize,nolist", false, unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quirks);
    TFtpServer ftp(app_.Dir(), root_, 0, {}, c.quirks);
    Serve(ftp);
    // The first case succeeds and leaves exitForUpdate_ set and a start recorded; without the
    // reset the failing cases would see its results.
    updateRunning_ = true;
    exitForUpdate_ = false;
    started_.clear();
    EXPECT_EQ(manager_.DownloadUpdate(), c.complete) << manager_.LastError();
    EXPECT_EQ(manager_.IsUpdateDownloaded(notes_, date_, version_), c.complete);
    EXPECT_EQ(exitForUpdate_, c.complete);
    EXPECT_EQ(started_.size(), c.complete ? 1u : 0u);
    if (c.complete) {
      EXPECT_EQ(ReadWholeFile(UpdateFile("Program.bin")).size(), 300000u);
    } else {
      EXPECT_FALSE(fs::exists(UpdateFile("Program.bin")));
      EXPECT_FALSE(fs::exists(UpdateFile("Torvane.inf")));
      EXPECT_EQ(manager_.LastError(), c.error);
    }
  }
}

// Separates a server that goes silent in the middle of a file from one that does not answer at
// all, by the text and by whether OnConnectError fires.
TEST_F(UpdateTest, AStalledTransferSaysSoAndNotThatTheServerCannotBeReached) {
  Publish("1.1.0.0");
  TFtpServer ftp(app_.Dir(), root_, 0, {}, "stall,cut=Program.bin:150000");
  Serve(ftp);
  // The copier is used directly, since the stall time-out is its own field and the manager's
  // interface does not offer it.
  TWebCopy copy;
  copy.Server = UpdateServerFrom(params_);
  copy.TargetDir = app_.Dir() + "/Update";
  // Shortens the default of 30 seconds to keep the test quick.
  copy.StallSeconds = 2;
  bool connectError = false;
  copy.Events.OnConnectError = [&] { connectError = true; };
  EXPECT_FALSE(copy.CopyFile("Program.bin"));
  EXPECT_FALSE(connectError);
  EXPECT_EQ(copy.LastError(),
            "P\xf8"
            "enos aktualizace se zastavil: server aktualizac\xed 127.0.0.1:" +
                std::to_string(ftp.Port()) +
                " p\xf8"
                "estal odpov\xed"
                "dat (soubor Program.bin, p\xf8ijato 150000 B)");
  EXPECT_FALSE(fs::exists(copy.TargetDir + "/Program.bin"));
  // Nobody there: that is the server that cannot be reached.
  copy.Server.Port = FreePort();
  EXPECT_FALSE(copy.CopyFile("Program.bin"));
  EXPECT_TRUE(connectError);
  // Position 0 means the message begins with this text; the port after the colon is left out of
  // the comparison.
  EXPECT_EQ(copy.LastError().find("Nelze se p\xf8ipojit k serveru aktualizac\xed 127.0.0.1:"), 0u)
      << copy.LastError();
}

TEST_F(UpdateTest, AnUnwritableUpdateFolderIsAClearError) {
  TFtpServer ftp(app_.Dir(), root_, 0);
  Serve(ftp);
  Publish("1.1.0.0");
  // A plain file takes the folder's name, so the folder can be neither created nor emptied. The
  // download has to fail with an error that names Update and must leave the file as it was.
  WriteWholeFile(app_.Dir() + "/Update", "a file where the folder belongs");
  EXPECT_FALSE(manager_.DownloadUpdate());
  EXPECT_NE(manager_.LastError().find("Update"), std::string::npos) << manager_.LastError();
  EXPECT_EQ(ReadWholeFile(app_.Dir() + "/Update"), "a file where the folder belongs");
}

// One long sequence in which each step builds on the settings, flags and files of the one before,
// so the steps cannot be reordered freely. LastAutoUpdate is set back before a step that should
// count as a new day.
TEST_F(UpdateTest, DailyCheckRules) {
  TFtpServer ftp(app_.Dir(), root_, 0);
  Serve(ftp);
  Publish("1.3.0.0");

  // First start, or just updated: nothing at all.
  manager_.StartupCheck(true, false);
  manager_.StartupCheck(false, true);
  // Checked today already: no connection.
  params_.SetValues("LastAutoUpdate", "46000");
  manager_.StartupCheck(false, false);
  // The counter covers the three calls above together: none of them may reach the server, although
  // a newer version is waiting there.
  EXPECT_EQ(ftp.Connections(), 0);
  EXPECT_TRUE(questions_.empty());

  // Yesterday: one check, one question; No leaves the date set.
  params_.SetValues("LastAutoUpdate", "45999");
  manager_.StartupCheck(false, false);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_NE(questions_[0].find("Chcete st\xe1hnout a nainstalovat"), std::string::npos);
  EXPECT_NE(questions_[0].find("Aktualizace je ze dne: 1.2.2026 verze : 1.3.0.0"),
            std::string::npos);
  // The day is written even though the user said No, so the question does not come back at the
  // next start on the same day.
  EXPECT_EQ(params_.ValueOf("LastAutoUpdate"), "46000");
  EXPECT_EQ(params_.ValueOf("DoAutoUpdate"), "0");
  EXPECT_FALSE(fs::exists(UpdateFile("Torvane.inf")));

  // Yesterday with the server down: still marked as checked.
  const int used = ftp.Connections();
  ftp.Kill();
  params_.SetValues("LastAutoUpdate", "45999");
  manager_.StartupCheck(false, false);
  EXPECT_EQ(params_.ValueOf("LastAutoUpdate"), "46000");
  EXPECT_EQ(questions_.size(), 1u);

  // Yes downloads, starts the updater and ends the program.
  TFtpServer again(app_.Dir(), root_, 0);
  Serve(again);
  params_.SetValues("LastAutoUpdate", "45999");
  answer_ = true;
  manager_.StartupCheck(false, false);
  EXPECT_TRUE(updateRunning_);
  EXPECT_TRUE(exitForUpdate_);
  EXPECT_EQ(started_.size(), 1u);
  EXPECT_TRUE(fs::exists(UpdateFile("Torvane.inf")));
  EXPECT_GT(used, 0);

  // Switched off, a complete download waiting: offered without a connection;
  // No keeps it for the next start.
  exitForUpdate_ = false;
  answer_ = false;
  again.Kill();
  params_.SetValues("NoAutoUpdate", "1");
  params_.SetValues("LastAutoUpdate", "45000");
  questions_.clear();
  // Called twice because the second question proves that the first No did not remove the download.
  manager_.StartupCheck(false, false);
  manager_.StartupCheck(false, false);
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_NE(questions_[1].find("Chcete nainstalovat tuto aktualizaci ?"), std::string::npos);
  // The old day stays, which shows that the daily check was skipped and only the waiting download
  // was offered.
  EXPECT_EQ(params_.ValueOf("LastAutoUpdate"), "45000");
  EXPECT_TRUE(manager_.IsUpdateDownloaded(notes_, date_, version_));
  EXPECT_FALSE(exitForUpdate_);
}

TEST_F(UpdateTest, TheCheckKeepsAWaitingDownloadsDescription) {
  TFtpServer ftp(app_.Dir(), root_, 0);
  Serve(ftp);
  Publish("1.1.0.0");
  ASSERT_TRUE(manager_.DownloadUpdate());
  Publish("1.2.0.0");
  EXPECT_TRUE(manager_.JeNovaVerze(notes_, date_, version_));
  EXPECT_TRUE(manager_.IsUpdateDownloaded(notes_, date_, version_));
  // Both calls write version_, so this is the value read from Update and not the one from the
  // server.
  EXPECT_EQ(version_, "1.1.0.0");
}

TEST_F(UpdateTest, WithoutTheUpdaterNothingIsCheckedAndStartingItInforms) {
  TFtpServer ftp(app_.Dir(), root_, 0);
  Serve(ftp);
  Publish("1.1.0.0");
  // The flag alone stops the check here: ZRQ_Upd.exe still exists and the server offers a newer
  // version.
  updaterMissing_ = true;
  EXPECT_FALSE(manager_.JeNovaVerze(notes_, date_, version_));
  manager_.StartupCheck(false, false);
  EXPECT_EQ(ftp.Connections(), 0);
  // Now the file is gone too, so RunUpdater has nothing to start and must tell the user through
  // Inform.
  fs::remove(app_.Dir() + "/ZRQ_Upd.exe");
  manager_.RunUpdater();
  EXPECT_EQ(informed_,
            std::vector<std::string>{"Aktualizaci nelze prov\xe9st nebo\x9d nebyl nalezen modul "
                                     "\"ZRQ_Upd.exe\""});
  EXPECT_TRUE(started_.empty());
}

}  // namespace

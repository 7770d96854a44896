/*
 * Tests the service e-mail without a screen or a real mail client. ServisEmailTest gives each test
 * its own program folder and puts the process-wide settings back afterwards; TFakeWindow records
 * the hooks in the order they are called, and TFakeMailer keeps or refuses messages. The package
 * tests let App_VytvoritServis fail on purpose and then check what OdeslatServis says about it.
 * MailProcessTest runs the real TCommandMailer against small shell scripts.
 */
#include "UServisEmail.h"

#include "AnsiText.h"
#include "FileIO.h"
#include "Files.h"
#include "LogConnections.h"
#include "Logger.h"
#include "SysUtils.h"
#include "UDMAppData.h"
#include "UServis.h"
#include "rvAppInfo.h"
#include "rvTypy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& file, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next step reads it.
  std::ofstream(file, std::ios::binary) << text;
}

// A program folder of its own; its Log holds two files already.
class ServisEmailTest : public testing::Test {
 protected:
  void SetUp() override {
    savedDir_ = AppDir;
    savedLog_ = AppLogFile;
    dir_ = testing::TempDir() + "uservis_" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    RemoveFolderTree(dir_);
    ForceDirectories(dir_ + "Log");
    WriteFile(dir_ + "Log/PelmarViva.log", "log");
    WriteFile(dir_ + "Log/TorvaneKMMain.log", "main");
    AppDir = Utf8ToAnsi(dir_);
    // Lies in the test's own folder, so a test can read there what the program logged.
    AppLogFile = AppDir + "Log/PelmarViva.log";
  }
  void TearDown() override {
    // A failed package is this process's: a later test would meet it.
    if (!ServisNevytvoren().empty()) {
      RemoveFolderTree(dir_ + "Servis");
      DeleteFile(dir_ + "Servis");
      // Must run while AppDir still points at the test's folder, because the package is made under
      // it. The obstacles were removed just above so that this attempt succeeds.
      EXPECT_TRUE(App_VytvoritServis());
    }
    // Done before the next test removes or replaces folders, since a text sink may still be
    // writing to a file in this one.
    DisconnectLogger();
    AppDir = savedDir_;
    AppLogFile = savedLog_;
    // The installation settings are shared by the process, and one test loads its own into them.
    InstallIni()->Clear();
  }
  // Installs a fake mail command that records its arguments, one a line.
  std::string FakeMail(const std::string& tail) {
    const std::string script = dir_ + "fake-mail";
    // The arguments are written before the tail runs, so they are recorded even when the tail
    // makes the script fail. A tail such as "exit 3" sets how the client ends.
    WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + dir_ +
                          "args\"\n" + tail + "\n");
    // The mailer only accepts a regular file it may execute.
    chmod(script.c_str(), 0755);
    return script;
  }
  void MakePackage() {
    ForceDirectories(dir_ + "Servis");
    // Two bytes are enough: OdeslatServis asks only whether the file exists and never opens it.
    WriteFile(dir_ + "Servis/Servis.zip", "PK");
  }

  std::string savedDir_, savedLog_, dir_;
};

// The window's side of the service e-mail, recorded.
struct TFakeWindow {
  // The hook names in order of call. Comparing the whole list also proves that no other hook was
  // called.
  std::vector<std::string> Calls;
  // What Dotaz answers; Restarted below is what Restart answers.
  bool Answer = true;
  bool Restarted = true;
  // Instruction and Content hold the last box only: after a question followed by an error they are
  // the error's.
  std::string Clipboard, Instruction, Content;

  // The hooks capture this window, so it must outlive the model. Models made by several calls all
  // record into the same window.
  TServisEmail Model(TMailer* mailer) {
    TServisEmail model;
    model.Dotaz = [this](const std::string& i, const std::string& c) {
      Calls.push_back("Dotaz");
      Instruction = i, Content = c;
      return Answer;
    };
    model.Chyba = [this](const std::string& i, const std::string& c) {
      Calls.push_back("Chyba");
      Instruction = i, Content = c;
    };
    model.Informace = [this](const std::string& i, const std::string& c) {
      Calls.push_back("Informace");
      Instruction = i, Content = c;
    };
    model.Schranka = [this](const std::string& text) {
      Calls.push_back("Schranka");
      Clipboard = text;
    };
    model.ProcessMessages = [this] { Calls.push_back("ProcessMessages"); };
    model.Sleep = [this](int32_t ms) { Calls.push_back("Sleep " + std::to_string(ms)); };
    model.Restart = [this] {
      Calls.push_back("Restart");
      return Restarted;
    };
    model.Mailer = mailer;
    model.Adresa = "servis@test.invalid";
    return model;
  }
};

struct TFakeMailer : TMailer {
  std::vector<TMailMessage> Sent;
  std::string Failure;
  void SendMail(const TMailMessage& message) override {
    // Thrown before the message is stored, so Sent holds only the messages that were taken.
    if (!Failure.empty()) throw Exception(Failure);
    Sent.push_back(message);
  }
};

// Ends with the space that OdeslatServis puts between the sentence and the path.
const std::string kJinak =
    "Ode\x9alete pros\xedm email jin\xfdm zp\xf9sobem a p\xf8ilo\x9e"
    "te k n\xecmu soubor: ";

// Ends with the blank line that separates the sentence from the reason.
const std::string kNelzeOdeslat =
    "Servisn\xed soubor se nepoda\xf8ilo vytvo\xf8it, nelze jej proto odeslat.\r\n\r\n";

// The restarted program could not make the package: the user, who asked
// for it, reads that and why, in Czech as the box around it, and nothing
// is asked or sent.
TEST_F(ServisEmailTest, WithoutAPackageTheUserReadsWhyAndNothingIsSent) {
  // Each case blocks the package in its own way: a folder stands where Servis.zip.part is to be
  // written, or a plain file stands where the folder Servis belongs. The end of the expected text
  // is the system's reason, which differs between the two.
  const struct {
    const char* name;
    std::function<void(const std::string& dir)> block;
    std::string why;
  } cases[] = {
      {"a folder in the package's place",
       [](const std::string& dir) { ForceDirectories(dir + "Servis/Servis.zip.part/blocked"); },
       "nelze vytvo\xf8it: Je to slo\x9eka"},
      {"a file in the service folder's place",
       [](const std::string& dir) { WriteFile(dir + "Servis", "a file"); },
       "nelze vytvo\xf8it: \xc8\xe1st cesty nen\xed slo\x9eka"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.block(dir_);
    // The failure has to happen in this process first: OdeslatServis takes its reason from
    // ServisNevytvoren.
    ASSERT_FALSE(App_VytvoritServis());
    TFakeWindow window;
    TFakeMailer mailer;
    window.Model(&mailer).OdeslatServis();
    // Only the error: no question comes before it and no clipboard after it.
    EXPECT_EQ(window.Calls, std::vector<std::string>{"Chyba"});
    EXPECT_EQ(window.Instruction, "Odesl\xe1n\xed servisn\xedho emailu");
    EXPECT_EQ(window.Content,
              kNelzeOdeslat + "Soubor \"" + dir_ + "Servis/Servis.zip.part\" " + c.why);
    EXPECT_TRUE(mailer.Sent.empty());
    // One case leaves Servis as a folder and the other as a file, so both ways of removing it are
    // tried before the next case.
    RemoveFolderTree(dir_ + "Servis");
    DeleteFile(dir_ + "Servis");
  }
}

// A service folder the program's user may not write to: no new file is
// made in it and none leaves it.
class TZamcenaSlozka : public TForwardingFileSystem {
 public:
  explicit TZamcenaSlozka(const std::string& folder)
      : TForwardingFileSystem(PosixFileSystem()), folder_(folder) {}
  std::unique_ptr<TFileHandle> Open(const std::string& fileName,
                                    const TFileOpenOptions& options) override {
    // Opening an existing file still goes through, so the older package stays readable; only
    // options that could create one are refused.
    if (Inside(fileName) && options.Create != TFileCreate::OpenExisting) Refuse("create", fileName);
    return Inner().Open(fileName, options);
  }
  void Delete(const std::string& fileName) override {
    if (Inside(fileName)) Refuse("delete", fileName);
    Inner().Delete(fileName);
  }
  void Rename(const std::string& from, const std::string& to, bool replace) override {
    // Both ends are checked, because a rename could bring a file into the folder as well as take
    // one out.
    if (Inside(from) || Inside(to)) Refuse("rename", from);
    Inner().Rename(from, to, replace);
  }

 private:
  // A plain prefix test. The folder is given with its final slash, so "Servis/" covers
  // Servis/Servis.zip but not a neighbour such as Servis2.
  bool Inside(const std::string& fileName) const { return fileName.rfind(folder_, 0) == 0; }
  [[noreturn]] static void Refuse(const std::string& what, const std::string& fileName) {
    // Carries EACCES like a real refusal by the system, and the test expects the user's message to
    // give that reason.
    throw EOSError("Cannot " + what + " \"" + fileName + "\": " + SysErrorMessage(EACCES), EACCES);
  }
  std::string folder_;
};

// This run's package failed and the older one could not be removed: the
// user reads why, the older one is not offered as this run's, and the
// reason is in the program's log.
TEST_F(ServisEmailTest, AFailedPackageIsNotOfferedInPlaceOfAnOlderOne) {
  // The older package is made before the folder is locked, as nothing can be created in it
  // afterwards.
  MakePackage();
  {
    // Declared before the override that refers to it, so it is destroyed after it. Past the block
    // the real file system is back for the checks and the clean-up.
    TZamcenaSlozka locked(dir_ + "Servis/");
    const TFileSystemOverride seam(locked);
    ASSERT_FALSE(App_VytvoritServis());
  }
  // The older package must have survived, or the test would only repeat the case of a missing one.
  ASSERT_EQ(ReadAll(dir_ + "Servis/Servis.zip"), "PK");
  TFakeWindow window;
  TFakeMailer mailer;
  window.Model(&mailer).OdeslatServis();
  const std::string why = "Soubor \"" + dir_ +
                          "Servis/Servis.zip.part\" nelze vytvo\xf8it: P\xf8\xedstup odep\xf8"
                          "en";
  EXPECT_EQ(window.Calls, std::vector<std::string>{"Chyba"});
  EXPECT_EQ(window.Content, kNelzeOdeslat + why);
  EXPECT_TRUE(mailer.Sent.empty());
  // The log has to give the same reason as the box.
  EXPECT_NE(ReadAll(dir_ + "Log/PelmarViva.log")
                .find("Servisn\xed soubor se nepoda\xf8ilo vytvo\xf8it: " + why),
            std::string::npos)
      << ReadAll(dir_ + "Log/PelmarViva.log");
}

TEST_F(ServisEmailTest, YesHandsThePackageToTheMailClient) {
  MakePackage();
  TFakeWindow window;
  TFakeMailer mailer;
  window.Model(&mailer).OdeslatServis();
  // After a successful hand-over no further box appears and the clipboard is not touched.
  EXPECT_EQ(window.Calls, std::vector<std::string>{"Dotaz"});
  EXPECT_EQ(window.Instruction, "Odesl\xe1n\xed servisn\xedho emailu");
  ASSERT_EQ(mailer.Sent.size(), 1u);
  EXPECT_EQ(mailer.Sent[0].To, "servis@test.invalid");
  EXPECT_EQ(mailer.Sent[0].Subject, "Pelmar Viva: Servisn\xed email");
  EXPECT_EQ(mailer.Sent[0].Body, "");
  EXPECT_EQ(mailer.Sent[0].Attachments, std::vector<std::string>{AppDir + "Servis/Servis.zip"});
}

TEST_F(ServisEmailTest, AFailedHandOverNamesTheErrorAndThePackage) {
  MakePackage();
  TFakeWindow window;
  TFakeMailer mailer;
  mailer.Failure = "no client";
  window.Model(&mailer).OdeslatServis();
  // The clipboard hook is not called here: the error text itself carries the path.
  EXPECT_EQ(window.Calls, (std::vector<std::string>{"Dotaz", "Chyba"}));
  EXPECT_EQ(window.Instruction, "Chyba odesl\xe1n\xed emailu");
  EXPECT_EQ(window.Content,
            "Email se nepoda\xf8ilo odeslat, do\x9alo k chyb\xec: no client\r\n\r\n" + kJinak +
                AppDir + "Servis/Servis.zip");
}

TEST_F(ServisEmailTest, NoPutsThePathOnTheClipboardAndSaysSo) {
  MakePackage();
  TFakeWindow window;
  window.Answer = false;
  TFakeMailer mailer;
  window.Model(&mailer).OdeslatServis();
  EXPECT_TRUE(mailer.Sent.empty());
  // The clipboard comes before the message that says the path is there.
  EXPECT_EQ(window.Calls, (std::vector<std::string>{"Dotaz", "Schranka", "Informace"}));
  EXPECT_EQ(window.Clipboard, AppDir + "Servis/Servis.zip");
  EXPECT_EQ(window.Content, kJinak + AppDir +
                                "Servis/Servis.zip\r\n\r\nCesta k servisn\xedmu souboru byla "
                                "vlo\x9e"
                                "ena do schr\xe1nky Windows.");
}

// The path the user was to send by hand never reached the clipboard: the log says so.
TEST_F(ServisEmailTest, AClipboardThatFailsIsLogged) {
  MakePackage();
  TFakeWindow window;
  window.Answer = false;
  TFakeMailer mailer;
  TServisEmail model = window.Model(&mailer);
  // Replaces the recording hook after the model is built. The model is kept in a variable for
  // that.
  model.Schranka = [](const std::string&) { throw Exception("clipboard busy"); };
  // Entries of earlier steps are dropped, so a match can only come from the call below.
  TLogger::ClearEntries();
  model.OdeslatServis();
  bool logged = false;
  for (const TLogEntry& e : TLogger::Entries())
    logged = logged || (e.Session == "UServisEmail" && e.Level == llError &&
                        e.Text.find("clipboard busy") != std::string::npos);
  EXPECT_TRUE(logged);
}

TEST_F(ServisEmailTest, TheActionSavesTheMemoryLogAndRestartsOnlyOnYes) {
  // A memory sink must be connected, or UlozitLastSi would return without writing the file.
  ASSERT_TRUE(ConnectLogger("mem(maxsize=2048)"));
  TLogSession("T").Fatal("before the restart");
  TFakeWindow window;
  window.Answer = false;
  // No mailer is needed, as VytvoritServis never uses it.
  EXPECT_FALSE(window.Model(nullptr).VytvoritServis());
  EXPECT_EQ(window.Calls, std::vector<std::string>{"Dotaz"});
  // The file is saved only after a Yes, so a No must leave nothing behind.
  EXPECT_FALSE(FileExists(dir_ + "Log/LastSi.sil"));

  window.Calls.clear();
  window.Answer = true;
  EXPECT_TRUE(window.Model(nullptr).VytvoritServis());
  // The saving is no hook and so is not in this list; the file read below proves it.
  EXPECT_EQ(window.Calls,
            (std::vector<std::string>{"Dotaz", "ProcessMessages", "Sleep 100", "Restart"}));
  std::vector<TLogFileEntry> entries;
  ASSERT_TRUE(ReadLogFile(dir_ + "Log/LastSi.sil", entries));
  bool found = false;
  // Searched for among all entries, because the action logs messages of its own to the same sink.
  for (const TLogFileEntry& entry : entries) found |= entry.Entry.Text == "before the restart";
  EXPECT_TRUE(found);

  // A restart that does not start must not look like one that did.
  window.Calls.clear();
  window.Restarted = false;
  EXPECT_FALSE(window.Model(nullptr).VytvoritServis());
  // The restart was tried and refused, so the last thing the user sees is the error.
  EXPECT_EQ(window.Calls.back(), "Chyba");
}

TEST_F(ServisEmailTest, TheCrashReportCarriesTheLogFolderAndLastSiOnlyWithTheMemorySink) {
  // A text log alone: no memory sink, so no LastSi.sil.
  ASSERT_TRUE(ConnectLogger("text(filename=\"" + dir_ + "Log/PelmarViva.log\", append=true)"));
  // Just the two files from SetUp, in sorted order.
  EXPECT_EQ(PrilozeneSoubory(), (std::vector<std::string>{AppDir + "Log/PelmarViva.log",
                                                          AppDir + "Log/TorvaneKMMain.log"}));
  EXPECT_FALSE(FileExists(dir_ + "Log/LastSi.sil"));

  ASSERT_TRUE(ConnectLogger("mem(maxsize=2048)"));
  // LastSi.sil is written by this very call and is already in its answer, which shows that the
  // saving precedes the listing. It sorts first, as L comes before P and T.
  EXPECT_EQ(PrilozeneSoubory(),
            (std::vector<std::string>{AppDir + "Log/LastSi.sil", AppDir + "Log/PelmarViva.log",
                                      AppDir + "Log/TorvaneKMMain.log"}));
}

TEST_F(ServisEmailTest, TheMailboxAndTheCommandAreInstallationSettings) {
  // With no settings loaded the address stays empty, but the command falls back to its default.
  EXPECT_EQ(ServisEmailAdresa(), "");
  EXPECT_EQ(ServisEmailProgram(), "xdg-email");
  // The spaces around the address are there to show that values are trimmed.
  InstallIni()->LoadFromIniText(
      "[Params]\r\nServisEmail= servis@test.invalid \r\nServisEmailProgram=/opt/mail\r\n");
  EXPECT_EQ(ServisEmailAdresa(), "servis@test.invalid");
  EXPECT_EQ(ServisEmailProgram(), "/opt/mail");
}

// The command mailer against fake mail programs; no real client is ever run.
class MailProcessTest : public ServisEmailTest {};

TEST_F(MailProcessTest, TheCommandMailerPassesTheMessageAsArgumentsAndReportsFailures) {
  MakePackage();
  TMailMessage message;
  message.To = "servis@test.invalid";
  message.Subject = "Pelmar Viva: Servisn\xed email";
  message.Attachments.push_back(AppDir + "Servis/Servis.zip");

  TCommandMailer(FakeMail("exit 0")).SendMail(message);
  // The ANSI byte \xed arrives as the two UTF-8 bytes \xc3\xad. The message has no body, so there
  // is no --body among the arguments.
  EXPECT_EQ(ReadAll(dir_ + "args"),
            "--utf8\n--subject\nPelmar Viva: Servisn\xc3\xad email\n"
            "--attach\n" +
                dir_ +
                "Servis/Servis.zip\n"
                "servis@test.invalid\n");

  // The first script ends with code 3 and a line on its error output, which must follow the code
  // in the message. The second kills its own shell, so the message names signal 9 instead of an
  // exit code.
  const struct {
    const char* tail;
    const char* expected;
  } failures[] = {
      {"echo 'xdg-email: no method available' >&2; exit 3",
       "skon\xe8il s k\xf3"
       "dem 3: xdg-email: no method available"},
      {"kill -9 $$",
       "ukon\xe8"
       "en sign\xe1lem 9"},
  };
  for (const auto& failure : failures) {
    try {
      TCommandMailer(FakeMail(failure.tail)).SendMail(message);
      // Reached only when SendMail returned, that is, took a failed client for a success.
      ADD_FAILURE() << failure.tail;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(failure.expected), std::string::npos) << e.Message();
    }
  }
  // The path contains a slash, so it is tested as it stands and PATH is not searched.
  EXPECT_THROW(TCommandMailer(dir_ + "missing-mail").SendMail(message), Exception);
  message.Attachments = {AppDir + "Servis/gone.zip"};
  // This script would succeed, so the exception can only come from the missing attachment.
  EXPECT_THROW(TCommandMailer(FakeMail("exit 0")).SendMail(message), Exception);
}

TEST_F(MailProcessTest, AClientThatStaysOpenCountsAsHandedOver) {
  TMailMessage message;
  const auto start = std::chrono::steady_clock::now();
  // exec replaces the shell, so the process being waited for is the sleep itself. It runs for 5 s
  // against a wait of 200 ms: a SendMail that waited for its end would break the limit of 4 s
  // below.
  TCommandMailer(FakeMail("exec sleep 5"), 200).SendMail(message);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

}  // namespace

/*
 * Runs the firmware upload against real UDP sockets, with the dialogs answered by a scripted host.
 * TFirmwareTestHost adds a line to shown for each dialog, caption change, status text and window
 * close, and the tests compare that list, so the order of the dialogs is checked as well as their
 * text. The counterpart is chosen per case: a socket that does not answer, the tftpd program or a
 * fake server that follows a plan. Upload returns after the transfer has ended, so results can be
 * read right after it.
 */
#include "USnimacSeznamModel.h"

#include "AnsiText.h"
#include "UKM_TftpTestSupport.h"
#include "rvCzech.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Answers the upload's dialogs and writes down, in order, what it was shown.
class TFirmwareTestHost : public TFirmwareHost {
 public:
  bool answer = true;
  std::string file;  // empty: the file dialog is cancelled
  std::vector<std::string> shown;
  int32_t position = -1, max = -1;
  bool progressOpen = false;

  void Varovani(const std::string& t, const std::string& x) override { Add("varovani", t, x); }
  bool Dotaz(const std::string& t, const std::string& x) override {
    Add("dotaz", t, x);
    return answer;
  }
  void Informace(const std::string& t, const std::string& x) override { Add("informace", t, x); }
  void Chyba(const std::string& t, const std::string& x) override { Add("chyba", t, x); }
  bool OpenFile(const std::string& t, const std::string& filter, std::string& chosen) override {
    // The filter takes the place of the text, which is why the expected line ends in the filter's
    // own bar: soubor, the title, then *.ifw|*.ifw.
    Add("soubor", t, filter);
    chosen = file;
    return !file.empty();
  }
  void StatusText(const std::string& x) override { shown.push_back("status|" + x); }
  void ProgressShow(const std::string& caption, int32_t m) override {
    shown.push_back("progress|" + caption);
    max = m;
    position = 0;
    progressOpen = true;
  }
  void ProgressCaption(const std::string& caption) override {
    // Only the changes: one line per state, not per block.
    const std::string line = "caption|" + caption;
    if (shown.empty() || shown.back() != line) shown.push_back(line);
  }
  void ProgressPosition(int32_t p) override {
    // The bar moves only while the window is open and does not go back; equal positions are
    // allowed.
    EXPECT_TRUE(progressOpen);
    EXPECT_GE(p, position);
    position = p;
  }
  void ProgressClose() override {
    // Send closes the window twice on its way out; only the close of an open window is written
    // down, so one line is expected.
    if (progressOpen) shown.push_back("close");
    progressOpen = false;
  }

 private:
  void Add(const char* kind, const std::string& title, const std::string& text) {
    shown.push_back(std::string(kind) + "|" + title + "|" + text);
  }
};

const std::string kTitle = "Aktualizace Firmware";
const std::string kErrorTitle = Cz("Chyba aktualizace Firmware");
const std::string kQuestion =
    Cz("dotaz|Aktualizace Firmware|Chcete provést aktualizaci firmware v řídící jednotce s IP "
       "adresou 127.0.0.1 ?");
const std::string kFileDialog = Cz("soubor|Otevřít aktualizační soubor|*.ifw|*.ifw");

class FirmwareTftpTest : public ::testing::Test {
 protected:
  // Each call overwrites image_, so a later comparison with it holds for the image made last.
  std::string Image(const std::string& name, size_t size, uint32_t seed = 7) {
    const std::string path = folder_ / name;
    image_ = KMRandomBytes(size, seed);
    KMWriteFile(path, image_);
    return path;
  }
  TKMTempFolder folder_;
  std::string image_;
  TFirmwareTestHost host_;
};

TEST_F(FirmwareTftpTest, AnInactiveReaderARefusalACancelOrAWrongFileSendNothing) {
  // Every case points its upload at this socket's port, so it would receive the first packet of an
  // upload that got too far.
  TKMUdpSocket silent;
  // 110080 bytes is the accepted size; the files of 110079 and 110081 bytes check the limit from
  // both sides.
  const std::string good = Image("dobry.ifw", 110080);
  struct TCase {
    const char* name;
    bool active, answer;
    std::string file;
    std::vector<std::string> shown;
  } cases[] = {
      {"inactive",
       false,
       true,
       good,
       {Cz("varovani|Aktualizace Firmware|Aktualizaci firmware je možné provést pouze u aktivního "
           "snímače.")}},
      {"refused", true, false, good, {kQuestion}},
      {"cancelled", true, true, "", {kQuestion, kFileDialog}},
      {"missing", true, true, folder_ / "neni.ifw", {kQuestion, kFileDialog}},
      {"short",
       true,
       true,
       Image("kratky.ifw", 110079),
       {kQuestion, kFileDialog,
        Cz("informace|Aktualizace Firmware|Aktualizační soubor nemá správnou velikost")}},
      {"long",
       true,
       true,
       Image("dlouhy.ifw", 110081),
       {kQuestion, kFileDialog,
        Cz("informace|Aktualizace Firmware|Aktualizační soubor nemá správnou velikost")}},
  };
  for (const TCase& c : cases) {
    TFirmwareTestHost host;
    host.answer = c.answer;
    // Upload expects the dialog's name in ANSI and turns it back to UTF-8, so the test path has to
    // be converted first.
    host.file = Utf8ToAnsi(c.file);
    TFirmwareUpload upload(host);
    upload.Port = silent.Port();
    upload.Upload(c.active, "127.0.0.1");
    EXPECT_EQ(host.shown, c.shown) << c.name;
  }
  std::string packet;
  sockaddr_in from{};
  // One wait after the loop covers all the cases, because a datagram sent earlier stays queued in
  // the socket.
  EXPECT_FALSE(silent.Receive(packet, from, 100)) << "a packet went out";
}

TEST_F(FirmwareTftpTest, TheImageIsStoredAsBootImgByteForByteWithProgress) {
  ASSERT_TRUE(std::filesystem::create_directory(folder_ / "srv"));
  TKMTftpd server(folder_ / "srv", true);
  ASSERT_NE(server.Port(), 0) << kKMTftpdPath << " did not start (package tftpd-hpa)";
  // The accented letter and the space take the name through both conversions.
  host_.file = Utf8ToAnsi(Image("nový firmware.ifw", 110080));
  TFirmwareUpload upload(host_);
  upload.Port = server.Port();
  upload.Upload(true, "127.0.0.1");
  EXPECT_TRUE(KMReadFile(folder_ / "srv/boot.img") == image_);  // no dump of 110,080 bytes
  EXPECT_EQ(host_.max, 110080);
  EXPECT_EQ(host_.position, 110080 - 512);  // the last block's count is not below the maximum
  EXPECT_EQ(host_.shown,
            (std::vector<std::string>{
                kQuestion, kFileDialog, Cz("progress|Aktualizace Firmware - Čekejte prosím ..."),
                "caption|Aktualizace Firmware - Start", "caption|Aktualizace Firmware ...",
                "caption|Aktualizace Firmware - Stop", "close",
                Cz("informace|Aktualizace Firmware|Aktualizace firmware v řídící jednotce s IP "
                   "adresou 127.0.0.1 byla ukončena.")}));
  EXPECT_FALSE(upload.Running());
}

// A server that does not answer, one that loses an acknowledgement and one
// that answers with an error packet: each ends with one clear message and the
// progress window closed.
TEST_F(FirmwareTftpTest, EachFailingTransferEndsInOneClearMessage) {
  const std::string file = Utf8ToAnsi(Image("fw.ifw", 110080));
  const std::string connection = Cz("Došlo k chybě připojení: ");
  {
    TKMUdpSocket silent;
    TFirmwareTestHost host;
    host.file = file;
    TFirmwareUpload upload(host);
    upload.Port = silent.Port();
    upload.TimeoutMs = 100;
    upload.MaxRetransmits = 2;
    upload.Upload(true, "127.0.0.1");
    // Question, file dialog and progress window come first, then the three lines of the tail, so
    // six is the least; it also keeps end() - 3 valid.
    ASSERT_GE(host.shown.size(), 6u);
    const std::vector<std::string> tail(host.shown.end() - 3, host.shown.end());
    EXPECT_EQ(tail[0].rfind("chyba|" + kErrorTitle + "|" + connection, 0), 0u) << tail[0];
    EXPECT_NE(tail[0].find("127.0.0.1"), std::string::npos) << tail[0];
    EXPECT_EQ(tail[1].rfind("status|Error: ", 0), 0u) << tail[1];
    EXPECT_EQ(tail[2], "close");
    int errors = 0;
    // rfind with position 0 matches only at the start of the line, so this counts the error
    // dialogs. Two would mean that the raised failure repeated what OnError had shown.
    for (const std::string& line : host.shown) errors += line.rfind("chyba|", 0) == 0;
    EXPECT_EQ(errors, 1);
  }
  {
    TKMFakeTftpPlan plan;
    // A lost acknowledgement is no failure: the block is sent again and the upload ends with the
    // success message. The stored bytes must equal the file, so a block that arrives twice must
    // not be stored twice.
    plan.LoseAck = 100;
    TKMFakeTftpServer server(plan);
    TFirmwareTestHost host;
    host.file = file;
    TFirmwareUpload upload(host);
    upload.Port = server.Port();
    upload.TimeoutMs = 200;
    upload.Upload(true, "127.0.0.1");
    server.Join();
    EXPECT_TRUE(server.Stored == KMReadFile(AnsiToUtf8(file)));
    EXPECT_EQ(server.RemoteName, "boot.img");
    ASSERT_FALSE(host.shown.empty());
    EXPECT_EQ(host.shown.back(), Cz("informace|Aktualizace Firmware|Aktualizace firmware v řídící "
                                    "jednotce s IP adresou 127.0.0.1 byla ukončena."));
  }
  {
    TKMFakeTftpPlan plan;
    plan.ErrorAt = 50;
    TKMFakeTftpServer server(plan);
    TFirmwareTestHost host;
    host.file = file;
    TFirmwareUpload upload(host);
    upload.Port = server.Port();
    upload.Upload(true, "127.0.0.1");
    server.Join();
    int errors = 0;
    std::string error;
    for (const std::string& line : host.shown)
      if (line.rfind("chyba|", 0) == 0) ++errors, error = line;
    EXPECT_EQ(errors, 1);
    EXPECT_NE(error.find("Disk full"), std::string::npos) << error;
    // The last line is the close, so no success message follows a failed transfer.
    EXPECT_EQ(host.shown.back(), "close");
  }
}

TEST_F(FirmwareTftpTest, ThePortComesFromTheReaderSettings) {
  const std::string ini = folder_ / "TorvaneKM.ini";
  // The settings file does not exist yet, so the default port is expected.
  EXPECT_EQ(FirmwarePort(ini), 69);
  KMWriteFile(ini, "[Parametry]\r\nPortTftp=6969\r\n");
  EXPECT_EQ(FirmwarePort(ini), 6969);
  KMWriteFile(ini, "[Parametry]\r\nPortTftp=70000\r\n");
  EXPECT_EQ(FirmwarePort(ini), 69);
}

}  // namespace

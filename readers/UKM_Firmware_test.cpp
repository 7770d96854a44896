/*
 * Checks the firmware rules from the question's text up to a real transfer. The first two tests
 * compare returned texts only; the last one drives KM_SendFirmware, first against a socket that
 * must stay silent and then against a running TFTP server.
 */
#include "UKM_Firmware.h"

#include "UKM_TftpTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TftpFirmware, OnlyAnActiveReaderIsAsked) {
  struct TCase {
    bool active;
    bool allowed;
    // The literals are split after some \x escapes because a following c, d or e would be read as
    // a further hex digit of the same escape.
    std::string text;
  } cases[] = {
      {false, false,
       "Aktualizaci firmware je mo\x9en\xe9 prov\xe9st pouze u aktivn\xedho sn\xedma\xe8"
       "e."},
      {true, true,
       "Chcete prov\xe9st aktualizaci firmware v \xf8\xed"
       "d\xed"
       "c\xed jednotce s IP "
       "adresou 192.168.1.20 ?"},
  };
  for (const auto& c : cases) {
    const TKM_FirmwareQuestion q = KM_FirmwareQuestion(c.active, "192.168.1.20");
    EXPECT_EQ(q.Allowed, c.allowed);
    EXPECT_EQ(q.Text, c.text);
  }
}

TEST(TftpFirmware, OnlyTheExactSizeIsSent) {
  const std::string wrong = "Aktualiza\xe8n\xed soubor nem\xe1 spr\xe1vnou velikost";
  struct TCase {
    int64_t size;
    // One byte to either side of 110080 is refused, and so is exactly twice the size, 215 * 512 *
    // 2 = 220160.
    std::string text;
  } cases[] = {{0, wrong}, {110079, wrong}, {110080, ""}, {110081, wrong}, {215 * 512 * 2, wrong}};
  for (const auto& c : cases) EXPECT_EQ(KM_FirmwareSizeError(c.size), c.text) << c.size;
}

TEST(TftpProcess, FirmwareIsRefusedBeforeAnyPacketOrStoredAsBootImg) {
  TKMTempFolder folder;
  TKMUdpSocket silent;
  struct TCase {
    std::string file;
    int64_t size;  // -1: no file
    TKM_FirmwareResult result;
  } refused[] = {
      {"short.ifw", 110079, TKM_FirmwareResult::WrongSize},
      {"long.ifw", 110081, TKM_FirmwareResult::WrongSize},
      {"none.ifw", -1, TKM_FirmwareResult::NoFile},
  };
  for (const auto& c : refused) {
    if (c.size >= 0) KMWriteFile(folder / c.file, KMRandomBytes(static_cast<size_t>(c.size), 5));
    TKM_Tftp tftp;
    tftp.TFTPPort = silent.Port();
    EXPECT_EQ(KM_SendFirmware(tftp, "127.0.0.1", folder / c.file), c.result) << c.file;
  }
  std::string got;
  sockaddr_in from{};
  // All three refusals aimed at this one socket, so a single empty receive covers them together.
  EXPECT_FALSE(silent.Receive(got, from, 100));

  ASSERT_TRUE(std::filesystem::create_directory(folder / "srv"));
  TKMTftpd server(folder / "srv", true);
  ASSERT_NE(server.Port(), 0) << kKMTftpdPath << " did not start (package tftpd-hpa)";
  const std::string image = KMRandomBytes(110080, 9);
  // The local name has a space and differs from boot.img, so the checks below prove the renaming.
  KMWriteFile(folder / "novy firmware.ifw", image);
  TKM_Tftp tftp;
  tftp.TFTPPort = server.Port();
  EXPECT_EQ(KM_SendFirmware(tftp, "127.0.0.1", folder / "novy firmware.ifw"),
            TKM_FirmwareResult::Sent);
  EXPECT_EQ(tftp.RemoteFile, "boot.img");
  EXPECT_TRUE(KMReadFile(folder / "srv/boot.img") == image);  // no dump of 110,080 bytes
}

}  // namespace

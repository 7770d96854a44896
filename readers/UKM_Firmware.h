#pragma once
// The firmware upload's rules that need no window: only an active reader is
// asked about, only a file of exactly KM_FIRMWARE_SIZE bytes is sent, and it
// is always stored on the reader as KM_FIRMWARE_REMOTE_FILE, whatever its
// local name. Texts are Windows-1250.

#include "UKM_Tftp.h"

#include <cstdint>
#include <string>

inline constexpr int64_t KM_FIRMWARE_SIZE = 110080;
inline constexpr const char KM_FIRMWARE_REMOTE_FILE[] = "boot.img";

// Aktualizace Firmware
inline constexpr const char KM_S_FW_Titulek[] = "Aktualizace Firmware";
// Aktualizaci firmware je možné provést pouze u aktivního snímače.
inline constexpr const char KM_S_FW_PouzeAktivni[] =
    "Aktualizaci firmware je mo\x9en\xe9 prov\xe9st pouze u aktivn\xedho sn\xedma\xe8"
    "e.";
// Chcete provést aktualizaci firmware v řídící jednotce s IP adresou %s ?
inline constexpr const char KM_S_FW_Dotaz[] =
    "Chcete prov\xe9st aktualizaci firmware v \xf8\xed"
    "d\xed"
    "c\xed jednotce s IP adresou %s ?";
// Aktualizační soubor nemá správnou velikost
inline constexpr const char KM_S_FW_Velikost[] =
    "Aktualiza\xe8n\xed soubor nem\xe1 spr\xe1vnou velikost";

struct TKM_FirmwareQuestion {
  bool Allowed = false;  // false: show Text as a warning and stop
  std::string Text;      // the warning, or the question with the reader's address
};

TKM_FirmwareQuestion KM_FirmwareQuestion(bool active, const std::string& ip);

// Empty when a file of this many bytes may be sent, else the text to show.
std::string KM_FirmwareSizeError(int64_t size);

enum class TKM_FirmwareResult { Sent, NoFile, WrongSize };

// Checks the chosen file and only then sends it to ip through tftp (its port,
// timeouts and events as the caller set them). A missing file or a wrong size
// sends nothing; a failing transfer raises EKM_Tftp.
TKM_FirmwareResult KM_SendFirmware(TKM_Tftp& tftp, const std::string& ip, const std::string& file);

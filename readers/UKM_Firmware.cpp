/*
 * Decides whether a reader may get new firmware and carries out the upload, with every refusal
 * made before the TFTP client is touched.
 */
#include "UKM_Firmware.h"

#include "Format.h"

#include <filesystem>
#include <system_error>

TKM_FirmwareQuestion KM_FirmwareQuestion(bool active, const std::string& ip) {
  if (!active) return {false, KM_S_FW_PouzeAktivni};
  return {true, Format(KM_S_FW_Dotaz, {ip})};
}

std::string KM_FirmwareSizeError(int64_t size) {
  return size == KM_FIRMWARE_SIZE ? std::string() : std::string(KM_S_FW_Velikost);
}

TKM_FirmwareResult KM_SendFirmware(TKM_Tftp& tftp, const std::string& ip, const std::string& file) {
  std::error_code error;
  // The error_code overloads do not throw, so a directory, an unreadable path or a file that
  // vanishes before its size is read ends as NoFile.
  if (!std::filesystem::is_regular_file(file, error)) return TKM_FirmwareResult::NoFile;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return TKM_FirmwareResult::NoFile;
  if (!KM_FirmwareSizeError(static_cast<int64_t>(size)).empty()) {
    return TKM_FirmwareResult::WrongSize;
  }
  tftp.TFTPServer = ip;
  tftp.LocalFile = file;
  tftp.RemoteFile = KM_FIRMWARE_REMOTE_FILE;
  tftp.Send();
  return TKM_FirmwareResult::Sent;
}

/*
 * Sends a firmware file to the reader the list stands on. The button handler reads the address and
 * the active flag, Upload asks the user and checks the file, and Send runs the TFTP transfer while
 * its events drive the progress window. running_ is held from the first question to the last
 * message, so a second click during a dialog or message processing does nothing. FirmwarePort
 * supplies a port and SnimacSeznam_Typ formats the list's type column; both stand apart from the
 * upload.
 */
#include "USnimacSeznamModel.h"

#include "ADBTable.h"
#include "AnsiText.h"
#include "Format.h"
#include "IniFiles.h"
#include "Logger.h"
#include "ScopeGuard.h"
#include "UKM_Core.h"
#include "UKM_Firmware.h"
#include "USeznamModel.h"
#include "rvCzech.h"

#include <filesystem>
#include <system_error>

namespace {

const TLogSession& Log() {
  static const TLogSession session("USnimacSeznam", HsvToRgb(180, 50, 240));
  return session;
}

}  // namespace

// A port outside 1 to 65535 falls back to K_TFTP_PORT; without the check 70000 would be cut to
// 4464 by the cast.
uint16_t FirmwarePort(const std::string& settingsFile) {
  const int32_t port = TIniFile(settingsFile).ReadInteger("Parametry", "PortTftp", K_TFTP_PORT);
  return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : K_TFTP_PORT;
}

void TFirmwareUpload::btnUpdateFWClick(TSeznamModel& list, TSeznamDetail* detail) {
  if (running_ || detail == nullptr || detail->IsShowing()) return;
  std::string ip;
  bool active = false;
  try {
    list.DataSet_AfterScroll();
    TADBTable& reader = list.DataSet_Detail();
    if (!reader.Active() || reader.IsEmpty() || list.CurrentKey().empty()) return;
    const TField* address = reader.FindField("ADRESA_IP");
    const TField* aktivni = reader.FindField("JE_AKTIVNI");
    if (address == nullptr || aktivni == nullptr) return;
    ip = address->AsString();
    active = !aktivni->IsNull() && aktivni->AsBoolean();
  } catch (const std::exception& e) {
    Log().Error(std::string("btnUpdateFWClick: ") + e.what());
    return;
  }
  Upload(active, ip);
}

void TFirmwareUpload::Upload(bool active, const std::string& ip) {
  if (running_) return;
  running_ = true;
  // Clears the flag on every way out, the early returns and exceptions included.
  const TScopeGuard running([this] { running_ = false; });
  const TKM_FirmwareQuestion question = KM_FirmwareQuestion(active, ip);
  if (!question.Allowed) {
    host_.Varovani(KM_S_FW_Titulek, question.Text);
    return;
  }
  if (!host_.Dotaz(KM_S_FW_Titulek, question.Text)) return;
  std::string file;
  if (!host_.OpenFile(Cz("Otevřít aktualizační soubor"), "*.ifw|*.ifw", file)) return;
  std::error_code error;
  // The dialog's name is ANSI; the file functions and the TFTP client get it as UTF-8.
  const std::string path = AnsiToUtf8(file);
  if (!std::filesystem::is_regular_file(path, error)) return;
  const auto size = std::filesystem::file_size(path, error);
  // Checked before size is used, since file_size returns the largest value of its type on failure.
  if (error) return;
  const std::string wrong = KM_FirmwareSizeError(static_cast<int64_t>(size));
  if (!wrong.empty()) {
    host_.Informace(KM_S_FW_Titulek, wrong);
    return;
  }
  Send(ip, path, static_cast<int64_t>(size));
}

void TFirmwareUpload::Send(const std::string& ip, const std::string& file, int64_t size) {
  const std::string title = KM_S_FW_Titulek;
  const std::string errorTitle = Cz("Chyba aktualizace Firmware");
  const std::string connection = Cz("Došlo k chybě připojení") + ": ";
  max_ = static_cast<int32_t>(size);
  // An error left from an earlier upload would otherwise silence the same error in this one.
  shownError_.clear();
  TKM_Tftp tftp;
  tftp.TFTPServer = ip;
  tftp.TFTPPort = Port;
  tftp.TimeoutMs = TimeoutMs;
  tftp.MaxRetransmits = MaxRetransmits;
  tftp.LocalFile = file;
  tftp.RemoteFile = KM_FIRMWARE_REMOTE_FILE;
  // The handlers never stop the transfer: a display that fails is logged.
  const auto show = [](const char* what, auto step) {
    try {
      step();
    } catch (...) {
      LogCaught(Log(), what);
    }
  };
  tftp.OnStartTransfer = [&](TKM_Tftp*) {
    show("OnStartTransfer", [&] { host_.ProgressCaption(title + " - Start"); });
  };
  tftp.OnTransfer = [&](TKM_Tftp*, int64_t bytes, const std::string&) {
    show("OnTransfer", [&] {
      host_.ProgressCaption(title + " ...");
      // The bar stops short of its maximum: with 110080 bytes in blocks of 512 the last position
      // set is 109568.
      if (bytes < max_) host_.ProgressPosition(static_cast<int32_t>(bytes));
      host_.ProcessMessages();
    });
  };
  tftp.OnEndTransfer = [&](TKM_Tftp*) {
    show("OnEndTransfer", [&] { host_.ProgressCaption(title + " - Stop"); });
  };
  tftp.OnError = [&](TKM_Tftp*, int32_t, const std::string& description) {
    show("OnError", [&] {
      // Noted before the dialog opens, so the catch below still knows the text if showing it
      // fails.
      shownError_ = description;
      host_.Chyba(errorTitle, connection + description);
      host_.StatusText("Error: " + description);
    });
  };
  host_.ProgressShow(title + " - " + Cz("Čekejte prosím ..."), max_);
  try {
    tftp.Send();
    host_.ProcessMessages();
    host_.Sleep(500);
    host_.ProgressClose();
    host_.Informace(title, Format(Cz("Aktualizace firmware v řídící jednotce s IP adresou %s byla "
                                     "ukončena."),
                                  {ip}));
  } catch (const std::exception& e) {
    Log().Error(std::string("btnUpdateFWClick: ") + e.what());
    host_.ProgressClose();
    // Compares the texts, since shownError_ is a string; an equal text has already gone through
    // OnError.
    if (e.what() != shownError_) host_.Chyba(errorTitle, connection + e.what());
  }
  host_.ProgressClose();
}

void SnimacSeznam_Typ(TSeznamModel& list) {
  // The list's fields are made anew at every reload.
  list.On_AfterRefresh = [](TSeznamModel& m) {
    TField* typ = m.DataSet_Seznam().FindField("TYP");
    if (typ == nullptr) return;
    typ->OnGetText = [](TField& field, std::string& text, bool) {
      // NULL is shown as empty text and does not reach KM_TypText.
      text = field.IsNull() ? std::string() : KM_TypText(field.AsString());
    };
  };
}

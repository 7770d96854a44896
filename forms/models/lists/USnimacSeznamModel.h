#pragma once
// The reader list's firmware upload, without any window: for the reader the
// list stands on, only when it is active and the user agrees, a chosen
// "*.ifw" file of exactly KM_FIRMWARE_SIZE bytes goes by TFTP to the
// reader's address as "boot.img", with a progress window and a closing
// message. Every dialog goes through TFirmwareHost, so a test answers them.
//
// A failing transfer is told once: the client's error event shows the error
// and the status line, and the failure it then raises shows a dialog only
// when its text says something the event did not.

#include "UKM_Tftp.h"

#include <cstdint>
#include <string>

class TSeznamDetail;
class TSeznamModel;

class TFirmwareHost {
 public:
  virtual ~TFirmwareHost() = default;
  virtual void Varovani(const std::string& title, const std::string& text) = 0;
  virtual bool Dotaz(const std::string& title, const std::string& text) = 0;
  virtual void Informace(const std::string& title, const std::string& text) = 0;
  virtual void Chyba(const std::string& title, const std::string& text) = 0;
  // The open-file dialog; false on cancel.
  virtual bool OpenFile(const std::string& title, const std::string& filter, std::string& file) = 0;
  virtual void StatusText(const std::string& /*text*/) {}
  // The progress window: shown modeless with its caption and bar maximum.
  virtual void ProgressShow(const std::string& /*caption*/, int32_t /*max*/) {}
  virtual void ProgressCaption(const std::string& /*caption*/) {}
  virtual void ProgressPosition(int32_t /*position*/) {}
  virtual void ProgressClose() {}
  virtual void ProcessMessages() {}
  virtual void Sleep(uint32_t /*ms*/) {}
};

// The TFTP port of the readers: [Parametry] PortTftp of the reader
// communication settings file, else K_TFTP_PORT.
uint16_t FirmwarePort(const std::string& settingsFile);

// The readers list shows a reader's type in the form the readers report it
// and the start page shows it ($0265 for the stored 613).
void SnimacSeznam_Typ(TSeznamModel& list);

class TFirmwareUpload {
 public:
  explicit TFirmwareUpload(TFirmwareHost& host) : host_(host) {}

  uint16_t Port = K_TFTP_PORT;
  uint32_t TimeoutMs = 1000;
  int32_t MaxRetransmits = 5;

  // The button: only with a detail form that is not showing; the reader is
  // the list's current row.
  void btnUpdateFWClick(TSeznamModel& list, TSeznamDetail* detail);
  // From the reader's state on: the warning, the question, the file, the
  // size and the transfer.
  void Upload(bool active, const std::string& ip);
  bool Running() const { return running_; }

 private:
  void Send(const std::string& ip, const std::string& file, int64_t size);
  TFirmwareHost& host_;
  bool running_ = false;
  int32_t max_ = 0;
  std::string shownError_;
};

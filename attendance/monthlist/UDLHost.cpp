#include "UDLHost.h"

#include "Logger.h"
#include "UDLLog.h"
#include "rvCzech.h"

std::string DLUlohaBeziText() {
  return Cz("Probíhá přepočet nebo načítání docházky. Akci zopakujte, až skončí.");
}

TDLUloha::TDLUloha(TDLHost* host) : host_(host) {
  if (host_ != nullptr) ++host_->ulohy_;
}

TDLUloha::~TDLUloha() {
  if (host_ == nullptr || --host_->ulohy_ > 0) return;
  try {
    host_->UlohyDokonceny();
  } catch (...) {
    // What waited for the task comes with the next one's end or the next refresh.
    LogCaught(DLLog(), "UlohyDokonceny");
  }
}

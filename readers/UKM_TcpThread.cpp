/*
 * Runs reader operations one at a time on a worker thread. A starter stores the operands and the
 * operation code, clears suspended_ and wakes the thread. Execute then switches on operace_;
 * RunOperace connects a session, runs the commands and leaves the end to UkoncitOperaci, which
 * disconnects, reports and sets the code back to idle, so that the next turn reaches Idle and
 * waits. The task name and the card and key lists have no lock: the starters refuse to replace
 * them while suspended_ is false.
 */
#include "UKM_TcpThread.h"

#include "Logger.h"
#include "SysUtils.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <sstream>

namespace {

const TLogSession& ThreadLog() {
  static const TLogSession session("TKM_TcpThread", KM_HsvToRgb(10, 50, 240));
  return session;
}

const char* Titul(uint8_t operace) {
  switch (operace) {
    case K_OP_NACIST_PRUCHODY:
      return KM_S_Titul1;
    case K_OP_ULOZIT_KARTY:
      return KM_S_Titul2;
    case K_OP_ULOZIT_KLAVESY:
      return KM_S_Titul4;
    case K_OP_POCET_ZAZNAMU:
      return KM_S_Titul5;
    default:
      return "";
  }
}

std::string WithColon(const char* label, const std::string& value) {
  return std::string(label) + ": " + value;
}

// The record frames handed over lately in a reading. A reader sends the next
// frame only after the acknowledgement of the last, so the copies of a frame
// it sends again come right behind it; a short memory also keeps a frame
// number and offset that come round again in a very long reading from being
// taken for a copy. A copy has the same records too.
class TKM_DeliveredFrames {
 public:
  bool Contains(const TKM_TcpPacket& p) const {
    for (size_t i = 0; i < count_; ++i) {
      const TFrame& f = frames_[i];
      if (f.PacketID == p.PacketID() && f.Offset == p.Offset && f.Pocet == p.Pocet() &&
          f.Data == p.Data())
        return true;
    }
    return false;
  }
  void Remember(const TKM_TcpPacket& p) {
    TFrame& f = frames_[next_];  // the oldest goes; its buffer is reused
    f.PacketID = p.PacketID();
    f.Offset = p.Offset;
    f.Pocet = p.Pocet();
    f.Data.assign(p.Data().begin(), p.Data().end());
    // The slots form a ring: the eighth frame fills slot 7 and brings next_ back to 0, so the
    // ninth overwrites slot 0 while count_ stays at 8.
    next_ = (next_ + 1) % kKept;
    count_ = std::min(count_ + 1, kKept);
  }

 private:
  struct TFrame {
    uint16_t PacketID = 0;
    uint16_t Offset = 0;
    uint8_t Pocet = 0;
    TKMBytes Data;
  };
  static constexpr size_t kKept = 8;
  TFrame frames_[kKept];
  size_t next_ = 0;
  size_t count_ = 0;
};

}  // namespace

TKM_TcpThread::TKM_TcpThread(const std::string& host, uint16_t address, uint16_t requestedType,
                             uint16_t port)
    : host_(host), address_(address), port_(port), requestedType_(requestedType) {
  prefix_ = "[" + host_ + ":" + std::to_string(address_) + "] ";
}

// Ends the thread here, while the members that Execute uses still exist. Errors are logged and not
// passed on, because an exception that leaves a destructor ends the program.
TKM_TcpThread::~TKM_TcpThread() {
  try {
    TerminateAndWait();
  } catch (const std::exception& e) {
    ThreadLog().Error(prefix_ + e.what());
  }
}

// --- Starters ---------------------------------------------------------------------

bool TKM_TcpThread::StartOperace(uint8_t operace, const std::string& taskId) {
  if (!suspended_.load() || Terminated()) return false;
  taskId_ = taskId;
  // The code must be in place before the thread is started or woken; otherwise Execute could read
  // K_OP_IDLE and go back to waiting.
  SetOperace(operace);
  // Cleared before the wake: a very short operation could otherwise set suspended_ to true first
  // and have it overwritten with false, after which every starter would refuse.
  suspended_.store(false);
  if (!Started())
    Start();
  else
    resume_.SetEvent();
  return true;
}

bool TKM_TcpThread::GetPocetOffLineZaznamu(const std::string& taskId) {
  return StartOperace(K_OP_POCET_ZAZNAMU, taskId);
}

bool TKM_TcpThread::NacistPruchody(const std::string& taskId) {
  return StartOperace(K_OP_NACIST_PRUCHODY, taskId);
}

bool TKM_TcpThread::UlozitKarty(const TSnimacKarty& cards, const std::string& taskId) {
  // Tested here as well as in StartOperace, because karty_ is replaced before that call and the
  // worker reads the list without a lock during an upload.
  if (!suspended_.load() || cards.empty()) return false;
  karty_ = cards;
  return StartOperace(K_OP_ULOZIT_KARTY, taskId);
}

bool TKM_TcpThread::UlozitKlavesy(const TSnimacKlavesy& keys, const std::string& taskId) {
  if (!suspended_.load() || keys.empty()) return false;
  klavesy_ = keys;
  return StartOperace(K_OP_ULOZIT_KLAVESY, taskId);
}

// Asks the running operation to end and waits for the worker to become idle, for at most 101 naps
// of 20 ms, about 2 s. It returns either way, so a caller that needs the worker free must look at
// Suspended() afterwards.
void TKM_TcpThread::StopOperace() {
  stop_.store(true);
  for (int i = 0; i < 101 && !suspended_.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// --- Log ----------------------------------------------------------------------------

void TKM_TcpThread::Post(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  const THandle handle = WindowHandle.load();
  if (handle != 0) PostMessage(handle, msg, wParam, lParam);
}

void TKM_TcpThread::AddLine(const std::string& text, uint8_t level) {
  while (lines_.size() > logLimit_) lines_.erase(lines_.begin());
  lines_.push_back(
      TKM_LogLine{FormatDateTime(K_LOG_TIME_FORMAT, Now()) + " " + prefix_ + text, level});
}

// Takes the count under the lock but posts and writes to the session log after releasing it, so
// neither keeps a caller of GetLog waiting.
void TKM_TcpThread::Log(const std::string& text, uint8_t level) {
  size_t count;
  {
    TCriticalSectionGuard guard(logLock_);
    AddLine(text, level);
    count = lines_.size();
  }
  Post(WM_KM_THREAD_LOG, level, static_cast<intptr_t>(count));
  ThreadLog().Log(static_cast<TLogLevel>(std::min<uint8_t>(level, llFatal)), prefix_ + text);
}

// Adds a text of several lines under a single lock, so lines of other threads cannot fall between
// them, and posts one message with the final count: "a\r\nb\r\nc" adds three lines and posts once.
void TKM_TcpThread::LogLines(uint8_t level, const std::string& text) {
  size_t count;
  {
    TCriticalSectionGuard guard(logLock_);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      AddLine(line, level);
    }
    count = lines_.size();
  }
  Post(WM_KM_THREAD_LOG, level, static_cast<intptr_t>(count));
}

// The copy and the clearing share one lock, so a line added by the worker is either in the copy or
// still held for the next call. A null list returns 0 and clears nothing.
int32_t TKM_TcpThread::GetLog(std::vector<TKM_LogLine>* list, bool clear) {
  if (!list) return 0;
  TCriticalSectionGuard guard(logLock_);
  *list = lines_;
  if (clear) lines_.clear();
  return static_cast<int32_t>(list->size());
}

void TKM_TcpThread::SetProgress(int32_t total, int32_t done) {
  progressPosition_ = 0;
  progressMax_ = total;
  if (total >= done) {
    progressPosition_ = done;
    Post(WM_KM_THREAD_PROGRESS, total, done);
  }
}

void TKM_TcpThread::SetOperace(uint8_t operace) {
  // Saved before the overwrite, for the message below: a card upload posts (2, 0) at its start and
  // (0, 2) at its end.
  previous_.store(operace_.load());
  operace_.store(operace);
  Post(WM_KM_OPERACE, operace & 0x7F, previous_.load());
}

std::string TKM_TcpThread::ReceiveErrorText(const std::string& prefix) const {
  return KM_ReceiveErrorText(lastReceiveError_, prefix);
}

// --- Thread -------------------------------------------------------------------------

void TKM_TcpThread::Execute() {
  while (!Terminated()) {
    const uint8_t operace = operace_.load();
    switch (operace) {
      case K_OP_IDLE:
        Idle();
        break;
      case K_OP_NACIST_PRUCHODY:
      case K_OP_ULOZIT_KARTY:
      case K_OP_ULOZIT_KLAVESY:
      case K_OP_POCET_ZAZNAMU:
        RunOperace(operace);
        break;
      default:
        SetOperace(K_OP_IDLE);
        break;  // nothing runs an unknown code
    }
  }
}

void TKM_TcpThread::Idle() {
  stop_.store(false);
  Log(KM_S_KomunikaceUkoncena, llVerbose);
  Log(" ", llVerbose);
  // Comes after the two log lines, so an owner that sees the worker idle finds the log of the
  // operation complete. The wait below also ends on termination, since TerminatedSet sets the same
  // event.
  suspended_.store(true);
  resume_.WaitFor();
}

void TKM_TcpThread::PripojitSnimac() {
  // Destroys the old session before the new one is built; the assignment below alone would build
  // the new one first.
  snimac_.reset();
  lastReceiveError_ = 0;
  snimac_ = std::make_unique<TKM_TcpSnimac>(host_, static_cast<uint8_t>(address_), port_);
  snimac_->OnLog = [this](TKM_TcpSnimac*, const std::string& text, uint8_t level) {
    LogLines(level, text);
  };
  snimac_->OnProgress = [this](TKM_TcpSnimac*, int32_t total, int32_t done) {
    SetProgress(total, done);
  };
  snimac_->OnStop = [this](TKM_TcpSnimac*) { return StopRequested(); };
  Log(KM_S_Pripojovani, llVerbose);
  snimac_->Connect();
  snimac_->GetVerziFirmware(firmware_);
  firmwareVerze_ = snimac_->FirmwareVerze;
  Log(std::string(KM_S_Pripojen) + " " + firmware_, llVerbose);
  if (requestedType_ != 0 && requestedType_ != snimac_->TypSnimace)
    snimac_->SetTypSnimace(requestedType_);
  typSnimace_ = snimac_->TypSnimace;
}

void TKM_TcpThread::OdpojitSnimac() {
  Log(KM_S_Odpojovani, llVerbose);
  if (snimac_) {
    lastReceiveError_ = snimac_->ReceiveError;
    snimac_.reset();
  }
  Log(KM_S_Odpojen, llVerbose);
}

void TKM_TcpThread::RunOperace(uint8_t operace) {
  if (OnOperaceStart) {
    try {
      OnOperaceStart(this, operace, taskId_);
    } catch (...) {
      LogCaught(ThreadLog(), prefix_ + "OnOperaceStart");
    }
  }
  stop_.store(false);
  // Declared outside the try block so that the counts reached before a failure are still reported:
  // a reading that breaks off after 100 valid records reports those 100.
  TKM_Cteni cteni;
  std::string failure;
  bool failed = false;
  try {
    Log(WithColon(KM_S_ZacatekOperace, Titul(operace)), llVerbose);
    switch (operace) {
      case K_OP_POCET_ZAZNAMU:
        cteni.Pocet = ZjistitPocet();
        break;
      case K_OP_ULOZIT_KARTY:
      case K_OP_ULOZIT_KLAVESY:
        cteni.Pocet = NahratSeznam(operace);
        break;
      case K_OP_NACIST_PRUCHODY:
        NacistPruchodySnimace(cteni);
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    failed = true;
    failure = e.what();
  } catch (...) {
    failed = true;
  }
  UkoncitOperaci(operace, cteni, failed, failure);
}

int32_t TKM_TcpThread::ZjistitPocet() {
  PripojitSnimac();
  const uint32_t count = snimac_->PocetOffLineZaznamu();
  Log(WithColon(KM_S_PocetZaznamu, std::to_string(count)), llVerbose);
  return static_cast<int32_t>(count);
}

int32_t TKM_TcpThread::NahratSeznam(uint8_t operace) {
  PripojitSnimac();
  const size_t count = operace == K_OP_ULOZIT_KARTY ? karty_.size() : klavesy_.size();
  Log(WithColon(KM_S_PocetZaznamu, std::to_string(count)), llVerbose);
  if (operace == K_OP_ULOZIT_KARTY)
    snimac_->NahrejKarty(karty_);
  else
    snimac_->NahrejKlavesy(klavesy_);
  return static_cast<int32_t>(count);
}

void TKM_TcpThread::NacistPruchodySnimace(TKM_Cteni& cteni) {
  PripojitSnimac();
  snimac_->NastavCas();
  cteni.Pocet = static_cast<int32_t>(snimac_->PocetOffLineZaznamu());
  Log(WithColon(KM_S_PocetZaznamu, std::to_string(cteni.Pocet)), llVerbose);
  if (!OnOffLineZaznamy) {
    Log(KM_S_NeniObsluha, llError);
    return;
  }
  // A count above 0 is also what the division in PredatRamec relies on.
  if (cteni.Pocet <= 0 || !snimac_->GetOffLineZaznamy()) return;
  int32_t lastPromile = -1;
  int32_t emptyWaits = 0;
  TKM_DeliveredFrames delivered;
  TSnimacOffLineZaznamy records;
  bool storeStop = false;
  // Pozice is the number, from 1, of the next record expected: 300 records in frames of 100 take
  // it through 1, 101 and 201, and 301 ends the loop.
  while (!StopRequested() && !storeStop && cteni.Pozice <= cteni.Pocet) {
    if (!snimac_->ReceiveINPacket(K_TIMEOUT_RECEIVE_PACKET_ACK, true)) {
      // A bad, stale or duplicate frame shows the reader still sending;
      // only silence ends the reading.
      const int32_t fault = snimac_->ReceiveError;
      if (fault != K_RCV_TIMEOUT && fault != K_RCV_NO_CLIENT)
        emptyWaits = 0;
      else if (++emptyWaits >= K_MAX_EMPTY_WAITS)
        throw Exception(KM_S_SnimacNeodpovida);
      continue;
    }
    emptyWaits = 0;
    const TKM_TcpPacket& in = snimac_->INPacket;
    const bool recordFrame = in.Command() == K_CMD_OFFLINE_RECORD;
    if (recordFrame && delivered.Contains(in)) {
      // A copy the reader sent again before our acknowledgement reached
      // it: acknowledged again so that it moves on, but not handed over.
      ThreadLog().Verbose(prefix_ + "Opakovany paket PacketID=" + std::to_string(in.PacketID()) +
                          " Offset=" + std::to_string(in.Offset));
      snimac_->SendINAck();
      continue;
    }
    const int32_t n = snimac_->PrectiOffLineZaznamy(records);
    storeStop = PredatRamec(cteni, records, n, lastPromile);
    if (!storeStop) {
      // A frame too short for its count was dropped unread (INPacket empty).
      if (recordFrame && !in.IsEmpty()) delivered.Remember(in);
      snimac_->SendINAck();
    }
    // n includes the invalid records of the frame; without them the loop would go on waiting for
    // records that had already come.
    cteni.Pozice += n;
  }
}

bool TKM_TcpThread::PredatRamec(TKM_Cteni& cteni, const TSnimacOffLineZaznamy& records, int32_t n,
                                int32_t& lastPromile) {
  const auto v = static_cast<int32_t>(records.size());
  cteni.Neplatnych += n - v;
  if (v == 0) return false;
  // Widened to 64 bits, because a position above 2147483 times 1000 does not fit in 32. Position
  // 101 of 300 gives 336.
  const auto promile =
      static_cast<int32_t>(static_cast<int64_t>(cteni.Pozice) * 1000 / cteni.Pocet);
  if (promile != lastPromile) {
    lastPromile = promile;
    if (OnOffLineProgress) {
      try {
        OnOffLineProgress(this, K_OP_NACIST_PRUCHODY, cteni.Pocet, cteni.Pozice, cteni.Neplatnych);
      } catch (...) {
        LogCaught(ThreadLog(), prefix_ + "OnOffLineProgress");
      }
    }
  }
  // An exception from this handler is not caught here, unlike one from the progress event: it
  // reaches RunOperace before the frame is acknowledged.
  const bool stop = OnOffLineZaznamy(this, records, cteni.Pocet, cteni.Pozice, cteni.Neplatnych);
  if (stop)
    Log(KM_S_OperacePrerusena, llWarning);
  else
    cteni.Platnych += v;
  return stop;
}

void TKM_TcpThread::UkoncitOperaci(uint8_t operace, const TKM_Cteni& cteni, bool failed,
                                   const std::string& failure) {
  // The final steps run in any case, before the error text is built.
  int32_t data2 = 0, data3 = 0;
  if (operace == K_OP_NACIST_PRUCHODY) {
    Log(WithColon(KM_S_VyctenoZaznamu, std::to_string(cteni.Platnych)), llVerbose);
    Log(WithColon(KM_S_PocetNeplatnych, std::to_string(cteni.Neplatnych)), llVerbose);
    data2 = cteni.Platnych;
    data3 = cteni.Neplatnych;
  }
  // Must come before ReceiveErrorText below, which reads the error code that OdpojitSnimac copies
  // out of the session before destroying it.
  OdpojitSnimac();
  Log(WithColon(KM_S_KonecOperace, Titul(operace)), llVerbose);
  std::string error;
  if (failed) {
    error = WithColon(KM_S_ChybaKomunikace, failure) + ReceiveErrorText(" ReceiveError: ");
    Log(error, llError);
  }
  // The event runs while suspended_ is still false, so a starter called from it returns false.
  if (OnOperaceStop) {
    try {
      OnOperaceStop(this, operace, taskId_, cteni.Pocet, data2, data3, error);
    } catch (...) {
      LogCaught(ThreadLog(), prefix_ + "OnOperaceStop");
    }
  }
  SetOperace(K_OP_IDLE);
}

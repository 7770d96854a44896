#pragma once
// The worker that runs one operation at a time against one reader on its own thread.
//
// Created idle for one reader (host, address and port fixed for its life). A
// starter, called by the owner only while the worker is idle, sets the
// operation and wakes it; the worker connects a session, runs the command
// sequence, disconnects, reports through the owner's events and goes idle
// again. The owner sees it as free while it is idle (Suspended()).
//
//   operation 1  passage reading: clock, count, frames of records handed to
//                OnOffLineZaznamy; a frame is acknowledged only when the event
//                has taken it (returned false), so a refused frame comes again
//   operation 2  card upload       operation 4  key upload
//   operation 5  count of stored passages
//
// The events run on the worker thread and must be set while it is idle. The
// log lines (at most 501, trimmed to 500 before each addition) are the only
// state shared under a lock; the owner reads them with GetLog. Messages go to
// the window handle: 2025 log lines added (level, count), 2026 upload progress
// (total, done), 2027 operation changed (new AND 0x7F, previous).
//
// A reading ends with an error after K_MAX_EMPTY_WAITS (two) waits in a row
// that bring nothing at all, so a reader that announces more records than it
// sends cannot hold the worker; frames already acknowledged stay delivered. A
// wait that brings a bad frame (2003, 2004), a stale reply (2005) or a copy
// of a frame already handed over is not empty: the reading goes on. A copy
// (same PacketID, Offset and records as a frame handed over just before) is
// acknowledged again, so that the reader moves on, but its records are
// neither handed over nor counted twice: the reading position counts
// distinct records.

#include "Logger.h"
#include "MessageBus.h"
#include "Threads.h"
#include "UKM_Core.h"
#include "UKM_TcpSnimac.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr uint32_t WM_KM_THREAD_LOG = 2025;
inline constexpr uint32_t WM_KM_THREAD_PROGRESS = 2026;
inline constexpr uint32_t WM_KM_OPERACE = 2027;

inline constexpr uint8_t K_OP_IDLE = 0;
inline constexpr uint8_t K_OP_NACIST_PRUCHODY = 1;
inline constexpr uint8_t K_OP_ULOZIT_KARTY = 2;
inline constexpr uint8_t K_OP_ULOZIT_KLAVESY = 4;
inline constexpr uint8_t K_OP_POCET_ZAZNAMU = 5;

// Waits of K_TIMEOUT_RECEIVE_PACKET_ACK in a row without any frame that end a reading.
inline constexpr int32_t K_MAX_EMPTY_WAITS = 2;

struct TKM_LogLine {
  std::string Text;
  uint8_t Level = 0;
};

class TKM_TcpThread : public TThread {
 public:
  using TOperaceStartEvent =
      std::function<void(TKM_TcpThread* sender, uint8_t operace, const std::string& taskId)>;
  using TOperaceStopEvent =
      std::function<void(TKM_TcpThread* sender, uint8_t operace, const std::string& taskId,
                         int32_t data1, int32_t data2, int32_t data3, const std::string& error)>;
  using TOffLineZaznamyEvent =
      std::function<bool(TKM_TcpThread* sender, const TSnimacOffLineZaznamy& records, int32_t count,
                         int32_t position, int32_t invalid)>;
  using TOffLineProgressEvent = std::function<void(
      TKM_TcpThread* sender, uint8_t operace, int32_t count, int32_t position, int32_t invalid)>;

  TKM_TcpThread(const std::string& host, uint16_t address, uint16_t requestedType,
                uint16_t port = K_READER_PORT);
  ~TKM_TcpThread() override;

  bool GetPocetOffLineZaznamu(const std::string& taskId);
  bool NacistPruchody(const std::string& taskId);
  bool UlozitKarty(const TSnimacKarty& cards, const std::string& taskId);
  bool UlozitKlavesy(const TSnimacKlavesy& keys, const std::string& taskId);
  void StopOperace();

  int32_t GetLog(std::vector<TKM_LogLine>* list, bool clear);
  void Log(const std::string& text, uint8_t level);
  void LogLines(uint8_t level, const std::string& text);
  void SetProgress(int32_t total, int32_t done);
  std::string ReceiveErrorText(const std::string& prefix) const;

  // Idle and free for the next operation.
  bool Suspended() const { return suspended_.load(); }
  uint8_t Operace() const { return operace_.load(); }
  const std::string& Host() const { return host_; }
  uint16_t Address() const { return address_; }
  // Learned at the last connection; read by the owner while the worker is idle.
  uint16_t TypSnimace() const { return typSnimace_; }
  const std::string& Firmware() const { return firmware_; }
  int32_t FirmwareVerze() const { return firmwareVerze_; }

  std::atomic<THandle> WindowHandle{0};
  TOffLineProgressEvent OnOffLineProgress;
  TOffLineZaznamyEvent OnOffLineZaznamy;
  TOperaceStartEvent OnOperaceStart;
  TOperaceStopEvent OnOperaceStop;

 protected:
  void Execute() override;
  void TerminatedSet() override { resume_.SetEvent(); }

 private:
  bool StartOperace(uint8_t operace, const std::string& taskId);
  void SetOperace(uint8_t operace);
  void Idle();
  // The steps of an operation: the start event, its commands (the count,
  // an upload, or a reading frame by frame), then the final steps and the
  // end event, which run however the commands ended.
  struct TKM_Cteni {
    int32_t Pocet = 0;  // AData1: the announced count, or the cards or keys sent
    int32_t Pozice = 1;
    int32_t Platnych = 0;
    int32_t Neplatnych = 0;
  };
  void RunOperace(uint8_t operace);
  int32_t ZjistitPocet();
  int32_t NahratSeznam(uint8_t operace);
  void NacistPruchodySnimace(TKM_Cteni& cteni);
  // Hands one frame's records to the store event; true when it asked to stop.
  bool PredatRamec(TKM_Cteni& cteni, const TSnimacOffLineZaznamy& records, int32_t n,
                   int32_t& lastPromile);
  void UkoncitOperaci(uint8_t operace, const TKM_Cteni& cteni, bool failed,
                      const std::string& failure);
  void PripojitSnimac();
  void OdpojitSnimac();
  bool StopRequested() const { return Terminated() || stop_.load(); }
  void AddLine(const std::string& text, uint8_t level);
  void Post(uint32_t msg, intptr_t wParam, intptr_t lParam);

  const std::string host_;
  const uint16_t address_;
  const uint16_t port_;
  const uint16_t requestedType_;
  std::string prefix_;  // fixed at creation: host and address never change
  uint16_t typSnimace_ = 0;
  std::string firmware_;
  int32_t firmwareVerze_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint8_t> operace_{K_OP_IDLE};
  std::atomic<uint8_t> previous_{K_OP_IDLE};
  std::atomic<bool> suspended_{true};
  TEvent resume_{false, false};
  std::string taskId_;
  int32_t progressPosition_ = 0;
  int32_t progressMax_ = 0;
  const size_t logLimit_ = 500;
  std::vector<TKM_LogLine> lines_;
  std::unique_ptr<TKM_TcpSnimac> snimac_;
  TSnimacKarty karty_;
  TSnimacKlavesy klavesy_;
  mutable TCriticalSection logLock_;
  int32_t lastReceiveError_ = 0;
};

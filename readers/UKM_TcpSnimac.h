#pragma once
// One TCP connection to one card reader, and the commands spoken over it.
//
// The session numbers its requests (PacketID 1, 2, ... wrapping after 65535,
// not reset by a reconnect), sends each as one frame and waits for frames with
// a time-out. Four packets hold the traffic: OUTPacket the request being sent,
// OUTPacketAck its reply, INPacket a data frame sent by the reader, INPacketAck
// our acknowledgement of it. A reader may send a data frame before its reply,
// or a reply while we wait for data: each wait parks the other kind in its
// packet (one of each), so the next wait for it returns at once.
//
// Received bytes go into a frame buffer and whole frames are cut out of it, so
// a frame split over several receives, or a reply and a data frame in one, are
// read correctly. A wait polls the socket with what is left of its time-out.
// ReceiveError keeps the code of the last receive fault:
//   2001 no connection, 2002 nothing within the time-out, 2003 bytes that form
//   no frame, 2004 a frame with a wrong CRC, 2005 an acknowledgement where data
//   was awaited and one was already parked, 2006 the reverse.
// A frame whose command fixes its length and whose CRC is wrong ends the wait
// with 2004 as soon as its bytes are in; the stream goes on behind it. Other
// bytes that form no valid frame are judged (2003, 2004) only when a wait ends
// with them left, and are then dropped. Receive faults never raise.
//
// The commands (SetTypSnimace ... PrectiOffLineZaznamy) are request-reply
// exchanges: a missing or wrong reply raises an Exception with the Czech
// message of its group. A reply shorter than the layout it must carry is a
// wrong reply; nothing is read beyond a payload.
//
// Not thread-safe: one thread uses a session at a time.

#include "Logger.h"
#include "UKM_Core.h"
#include "UKM_TcpPacket.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Command codes.
inline constexpr uint16_t K_CMD_ECHO = 0x0001;
inline constexpr uint16_t K_CMD_SET_TIME = 0x0003;
inline constexpr uint16_t K_CMD_ADD_ID_TAG = 0x0004;
inline constexpr uint16_t K_CMD_SWITCH_BANK = 0x0005;
inline constexpr uint16_t K_CMD_RESET_BUFFER = 0x0008;
inline constexpr uint16_t K_CMD_FIRMWARE = 0x000A;
inline constexpr uint16_t K_CMD_PASS_REQUEST = 0x000D;
inline constexpr uint16_t K_CMD_GET_PASS_COUNT = 0x000E;
inline constexpr uint16_t K_CMD_ADD_BUTTON_TEXT = 0x0010;
inline constexpr uint16_t K_CMD_SWITCH_BUTTON_TEXT_BANK = 0x0011;
inline constexpr uint16_t K_CMD_SET_TYPE = 0x0013;
inline constexpr uint16_t K_CMD_OFFLINE_RECORD = 0x1000;
inline constexpr uint16_t K_CMD_ACK = 0x8000;

inline constexpr uint16_t K_READER_PORT = 7373;
inline constexpr uint32_t K_TIMEOUT_RECEIVE_PACKET_ACK = 3000;
inline constexpr int32_t K_CARDS_PER_PACKET = 4;
inline constexpr int32_t K_KEYS_PER_PACKET = 8;

inline constexpr int32_t K_RCV_NO_CLIENT = 2001;
inline constexpr int32_t K_RCV_TIMEOUT = 2002;
inline constexpr int32_t K_RCV_BAD_FRAME = 2003;
inline constexpr int32_t K_RCV_BAD_CRC = 2004;
inline constexpr int32_t K_RCV_NOT_DATA = 2005;
inline constexpr int32_t K_RCV_NOT_ACK = 2006;

std::string KM_ReceiveErrorText(int32_t code, const std::string& prefix);

class TKM_TcpSnimac {
 public:
  using TLogEvent =
      std::function<void(TKM_TcpSnimac* sender, const std::string& text, uint8_t level)>;
  using TProgressEvent = std::function<void(TKM_TcpSnimac* sender, int32_t total, int32_t done)>;
  using TStopQuery = std::function<bool(TKM_TcpSnimac* sender)>;

  TKM_TcpSnimac(const std::string& host, uint8_t address, uint16_t port = K_READER_PORT);
  ~TKM_TcpSnimac();
  TKM_TcpSnimac(const TKM_TcpSnimac&) = delete;
  TKM_TcpSnimac& operator=(const TKM_TcpSnimac&) = delete;

  // Raises Exception("Snímač nejde připojit") when the reader cannot be reached.
  void Connect();
  void Disconnect() noexcept;
  bool Connected() const { return fd_ >= 0; }

  bool SendOUTPacket(uint16_t command, const TKMBytes& payload, uint8_t count, uint16_t offset);
  bool SendINAck();
  bool ReceiveINPacket(uint32_t timeoutMs, bool expected);
  bool ReceiveOUTAck(uint32_t timeoutMs, bool expected);
  std::string ReceiveErrorText(const std::string& prefix) const {
    return KM_ReceiveErrorText(ReceiveError, prefix);
  }

  // Commands.
  uint16_t SetTypSnimace(uint16_t type);
  void NastavCas();
  void NastavCas(TDateTime localTime);
  void ResetovatBuffer();
  uint32_t PocetOffLineZaznamu();
  bool GetOffLineZaznamy();
  void GetVerziFirmware(std::string& text);
  void PrepniBanku(uint16_t count, uint8_t bank);
  void PrepniBankuKlaves(uint8_t value);
  int32_t Nahrej_Karty(uint16_t& offset, const TSnimacKarty& cards);
  int32_t Nahrej_Klavesy(uint16_t& offset, const TSnimacKlavesy& keys);
  bool NahrejKarty(const TSnimacKarty& cards);
  bool NahrejKlavesy(const TSnimacKlavesy& keys);
  int32_t PrectiOffLineZaznamy(TSnimacOffLineZaznamy& records);

  const std::string& Host() const { return host_; }
  uint8_t Adresa() const { return adresa_; }
  uint16_t PacketCounter() const { return counter_; }
  uint16_t TypSnimace = 0;
  std::string Firmware;
  int32_t FirmwareVerze = 0;
  int32_t ReceiveError = 0;

  TKM_TcpPacket OUTPacket{"OUTPacket"};
  TKM_TcpPacket OUTPacketAck{"OUTPacketAck"};
  TKM_TcpPacket INPacket{"INPacket"};
  TKM_TcpPacket INPacketAck{"INPacketAck"};

  TLogEvent OnLog;
  TProgressEvent OnProgress;
  TStopQuery OnStop;

 private:
  bool SendBytes(const TKMBytes& bytes);
  // The wait shared by ReceiveINPacket (wantAck false) and ReceiveOUTAck.
  bool Receive(bool wantAck, uint32_t timeoutMs, bool expected);
  // One request and its reply; raises noReply or wrongReply.
  void Exchange(uint16_t command, const TKMBytes& payload, const char* noReply,
                const char* wrongReply, uint8_t count = 1, uint16_t offset = 0);
  void LogError(const std::string& text) const;

  std::string host_;
  uint8_t adresa_;
  uint16_t port_;
  uint16_t counter_ = 0;
  std::string prefix_;
  int fd_ = -1;
  bool peerClosed_ = false;
  TKM_FrameBuffer rx_;
  TKMBytes chunk_;  // one receive call's bytes, kept between waits
};

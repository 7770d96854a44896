#pragma once
// One frame of the reader protocol, and the cutting of frames out of a byte stream.
//
// Every message between the system and a reader, in either direction, is one
// frame (numbers big-endian, N = payload length + 13):
//
//   0      start 0x02
//   1..2   PacketID      frame number
//   3..4   Command       bit 15 set = the reply to that command
//   5      Adresa        reader address on its line
//   6      Pocet         records in the payload, 1 for single commands
//   7      ErrorByte     the reader's error; always 0 when we send
//   8..9   Offset        index of the first record in the reader's table
//   10..11 CRC           over bytes 1..N-2 with the CRC bytes taken as 0
//   12..   payload
//   N-1    end 0x03
//
// The CRC is a reflected CRC-16 starting at 0xFFFF with the constant 0x5408
// and no final XOR. There is no length field, and a payload may contain 0x03:
// an end byte inside a payload passes the CRC of the bytes before it once in
// 65536 tries. So where the command fixes the payload's length, the frame
// ends there and nowhere else:
//   OffLineRecord 32 x Pocet, AddIdTag 128 x Pocet, AddButtonText 64 x Pocet,
//   SetTime 7, SwitchBank 3, SetType 3, SwitchButtonTextBank 1, the other
//   requests we send 0; GetPassCountReply 4, the firmware reply (command 10)
//   0, 1 + L or 1 + L + 4 with the type block (L its first byte), the other
//   replies 0.
// Only where nothing fixes it does a frame end at the first 0x03 at offset
// 12 or later for which the CRC holds.
//
// TKM_TcpPacket holds one frame: a session reuses it for every frame (Clear,
// then setters or a parse fill it). IsEmpty tells whether it holds anything;
// LastError keeps the code of the last failed parse (1001 start, 1002 end,
// 1003 CRC; 0 for a buffer too short to be a frame). Nothing here raises.
//
// TKM_FrameBuffer gathers received bytes and cuts whole frames out of them:
// TCP may deliver one frame in pieces or several frames at once. Bytes before
// the first valid frame are dropped as noise. A frame of a fixed length whose
// CRC is wrong is cut out and reported as soon as its bytes are in, so the
// stream goes on at the next start byte behind it. A start byte whose frame
// may still be arriving holds back what follows it, so a start byte inside a
// payload is never taken for a frame of its own. Bytes that form no frame stay
// until the owner decides the wait is over (final) and asks how they failed.

#include "Logger.h"
#include "UKM_Core.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Codes of a failed parse (LastError).
inline constexpr int32_t K_ERR_FIRST_BYTE = 1001;
inline constexpr int32_t K_ERR_LAST_BYTE = 1002;
inline constexpr int32_t K_ERR_CRC = 1003;

inline constexpr size_t K_FRAME_OVERHEAD = 13;
// The longest frame accepted: a full count of the largest records.
inline constexpr size_t K_MAX_FRAME = K_FRAME_OVERHEAD + 255 * K_KARTA_WIRE_SIZE;

// CRC-16 of the reader protocol over count bytes.
uint16_t KM_Crc16(const uint8_t* data, size_t count, uint16_t crc = 0xFFFF);

// The diagnostic session of the frame unit.
const TLogSession& KM_PacketLog();

class TKM_TcpPacket {
 public:
  explicit TKM_TcpPacket(const std::string& name);
  ~TKM_TcpPacket();
  TKM_TcpPacket(const TKM_TcpPacket&) = delete;
  TKM_TcpPacket& operator=(const TKM_TcpPacket&) = delete;

  void Clear();

  const std::string& Name() const { return name_; }
  int32_t LastError() const { return lastError_; }
  bool IsEmpty() const { return isEmpty_; }
  uint16_t PacketID() const { return packetId_; }
  uint16_t Command() const { return command_; }
  uint8_t Adresa() const { return adresa_; }
  uint8_t Pocet() const { return pocet_; }
  uint8_t ErrorByte() const { return errorByte_; }
  uint16_t CRC() const { return crc_; }
  const TKMBytes& Data() const { return data_; }

  void SetPacketID(uint16_t value);
  void SetCommand(uint16_t value);
  void SetAdresa(uint8_t value);
  void SetPocet(uint8_t value);
  uint16_t Offset = 0;

  // False for a missing buffer; an empty one leaves the payload as it was.
  bool LoadDataFromBuffer(const TKMBytes* bytes);
  bool SaveToBuffer(TKMBytes& bytes);
  // CRC of count bytes from index, also kept as the packet's CRC; 0 when out of range.
  uint16_t CalcCRC(const TKMBytes* bytes, uint16_t index, uint16_t count);
  bool LoadFromBuffer(const TKMBytes* bytes);

  bool IsAck() const;
  bool TestAck(const TKM_TcpPacket* reply) const;
  bool Assign(const TKM_TcpPacket* packet);
  bool CreateAckFromPacket(const TKM_TcpPacket* packet);

  std::string AsString(const std::string& separator) const;
  static std::string DataAsString(const TKMBytes* bytes);
  static std::string CommandName(uint16_t code);
  std::string LastErrorText(const std::string& prefix) const;
  std::string ErrorByteText(const std::string& prefix) const;
  static std::string ErrorByteText(uint8_t value, const std::string& prefix);
  static std::string LastErrorText(int32_t code, const std::string& prefix);

 private:
  std::string name_;
  int32_t lastError_ = 0;
  bool isEmpty_ = true;
  bool debug_ = false;  // the logger was at Debug when the packet was made
  uint16_t packetId_ = 0;
  uint16_t command_ = 0;
  uint8_t adresa_ = 0;
  uint8_t pocet_ = 0;
  uint8_t errorByte_ = 0;
  uint16_t crc_ = 0;
  TKMBytes data_;
};

enum class TKM_FrameCut { None, Frame, BadCrc };

class TKM_FrameBuffer {
 public:
  void Append(const uint8_t* data, size_t count);
  // Moves the first frame into frame, dropping the bytes before it: Frame for
  // a valid one, BadCrc for one of a fixed length whose CRC is wrong (frame
  // holds its bytes). While more bytes may come (final false) a frame that is
  // still arriving holds back everything behind it; final takes what the
  // bytes at hand allow.
  TKM_FrameCut Cut(TKMBytes& frame, bool final = false);
  // Cut, passing over frames with a wrong CRC.
  bool TakeFrame(TKMBytes& frame, bool final = false);
  // Bytes held that form no frame yet (noise already dropped counts as one).
  size_t Pending() const { return bytes_.size() + (droppedNoise_ ? 1 : 0); }
  // How the pending bytes fail: K_ERR_CRC when a start and an end enclose a
  // frame whose CRC is wrong, else K_ERR_FIRST_BYTE; 0 when nothing is pending.
  int32_t PendingError() const;
  void Clear() {
    bytes_.clear();
    badCrc_ = droppedNoise_ = false;
  }

 private:
  TKMBytes bytes_;
  bool badCrc_ = false;        // a dropped start enclosed a frame with a wrong CRC
  bool droppedNoise_ = false;  // bytes were dropped that formed no frame
};

#include "UKM_TcpPacket.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

constexpr uint16_t K_ACK_BIT = 0x8000;

// The eight shifts of one byte, done once for every byte value: every frame
// is checked twice (cut, then parsed) and a reading is thousands of frames.
constexpr std::array<uint16_t, 256> CrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    uint16_t crc = static_cast<uint16_t>(b);
    for (int i = 0; i < 8; ++i)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x5408) : crc >> 1;
    table[b] = crc;
  }
  return table;
}
constexpr std::array<uint16_t, 256> K_CRC_TABLE = CrcTable();

uint16_t CrcStep(uint16_t crc, uint8_t b) {
  return static_cast<uint16_t>((crc >> 8) ^ K_CRC_TABLE[(crc ^ b) & 0xFF]);
}

std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

}  // namespace

uint16_t KM_Crc16(const uint8_t* data, size_t count, uint16_t crc) {
  for (size_t i = 0; i < count; ++i) crc = CrcStep(crc, data[i]);
  return crc;
}

const TLogSession& KM_PacketLog() {
  static const TLogSession session("TKM_TcpPacket", KM_HsvToRgb(110, 50, 240));
  return session;
}

TKM_TcpPacket::TKM_TcpPacket(const std::string& name) : name_(" " + name) {
  KM_PacketLog().Debug("TKM_TcpPacket.Create" + name_);
  debug_ = TLogger::GlobalLevel() == llDebug;
  Clear();
}

TKM_TcpPacket::~TKM_TcpPacket() {
  try {
    KM_PacketLog().Debug("TKM_TcpPacket.Destroy" + name_);
  } catch (...) {
    // A debug line that cannot be written is not worth failing a destructor for.
  }
}

void TKM_TcpPacket::Clear() {
  lastError_ = 0;
  isEmpty_ = true;
  packetId_ = command_ = 0;
  adresa_ = pocet_ = errorByte_ = 0;
  Offset = 0;
  crc_ = 0;
  data_.clear();
}

void TKM_TcpPacket::SetPacketID(uint16_t value) {
  packetId_ = value;
  isEmpty_ = false;
}
void TKM_TcpPacket::SetCommand(uint16_t value) {
  command_ = value;
  isEmpty_ = false;
}
void TKM_TcpPacket::SetAdresa(uint8_t value) {
  adresa_ = value;
  isEmpty_ = false;
}
void TKM_TcpPacket::SetPocet(uint8_t value) {
  pocet_ = value;
  isEmpty_ = false;
}

bool TKM_TcpPacket::LoadDataFromBuffer(const TKMBytes* bytes) {
  if (!bytes) return false;
  if (bytes->empty()) return true;
  data_ = *bytes;
  isEmpty_ = false;
  return true;
}

bool TKM_TcpPacket::SaveToBuffer(TKMBytes& bytes) {
  bytes.clear();
  bytes.reserve(data_.size() + K_FRAME_OVERHEAD);
  bytes.push_back(K_STX);
  KM_AppendBE(bytes, packetId_, 2);
  KM_AppendBE(bytes, command_, 2);
  bytes.push_back(adresa_);
  bytes.push_back(pocet_);
  bytes.push_back(0);
  KM_AppendBE(bytes, Offset, 2);
  bytes.push_back(0);
  bytes.push_back(0);
  bytes.insert(bytes.end(), data_.begin(), data_.end());
  bytes.push_back(K_ETX);
  const uint16_t crc = CalcCRC(&bytes, 1, static_cast<uint16_t>(bytes.size() - 2));
  bytes[10] = static_cast<uint8_t>(crc >> 8);
  bytes[11] = static_cast<uint8_t>(crc);
  return true;
}

uint16_t TKM_TcpPacket::CalcCRC(const TKMBytes* bytes, uint16_t index, uint16_t count) {
  if (!bytes) return 0;
  if (static_cast<size_t>(index) + count > bytes->size()) {
    KM_PacketLog().Error("(Index+Count-1) > High(AData)" + name_);
    return 0;
  }
  crc_ = KM_Crc16(bytes->data() + index, count);
  return crc_;
}

bool TKM_TcpPacket::LoadFromBuffer(const TKMBytes* bytes) {
  Clear();
  if (!bytes || bytes->size() < K_FRAME_OVERHEAD) return false;
  const TKMBytes& in = *bytes;
  if (in.front() != K_STX) {
    lastError_ = K_ERR_FIRST_BYTE;
    return false;
  }
  if (in.back() != K_ETX) {
    lastError_ = K_ERR_LAST_BYTE;
    return false;
  }
  const uint16_t received = static_cast<uint16_t>(KM_LoadBE(&in[10], 2));
  // The check runs on a copy: the caller's bytes stay as received.
  uint16_t computed = KM_Crc16(&in[1], 9);
  const uint8_t zeros[2] = {0, 0};
  computed = KM_Crc16(zeros, 2, computed);
  computed = KM_Crc16(&in[12], in.size() - 13, computed);
  crc_ = computed;
  if (received != computed) {
    lastError_ = K_ERR_CRC;
    KM_PacketLog().Error(name_ + "Chyba CRC - prijato: " + std::to_string(received) +
                         " spocteno: " + std::to_string(computed) + " ABuffer=[" +
                         DataAsString(bytes) + "] Hexa");
    return false;
  }
  packetId_ = static_cast<uint16_t>(KM_LoadBE(&in[1], 2));
  command_ = static_cast<uint16_t>(KM_LoadBE(&in[3], 2));
  adresa_ = in[5];
  pocet_ = in[6];
  errorByte_ = in[7];
  Offset = static_cast<uint16_t>(KM_LoadBE(&in[8], 2));
  data_.assign(in.begin() + 12, in.end() - 1);
  isEmpty_ = false;
  if (debug_)
    KM_PacketLog().Debug("Command=$" + Hex4(command_) + " " + CommandName(command_) +
                         " Data.Count=" + std::to_string(data_.size()));
  return true;
}

bool TKM_TcpPacket::IsAck() const { return !isEmpty_ && (command_ & K_ACK_BIT) != 0; }

bool TKM_TcpPacket::TestAck(const TKM_TcpPacket* reply) const {
  if (!reply || isEmpty_ || reply->isEmpty_) return false;
  return reply->command_ == (command_ | K_ACK_BIT);
}

bool TKM_TcpPacket::Assign(const TKM_TcpPacket* packet) {
  if (!packet) return false;
  if (packet == this) return true;
  Clear();
  packetId_ = packet->packetId_;
  command_ = packet->command_;
  adresa_ = packet->adresa_;
  pocet_ = packet->pocet_;
  errorByte_ = packet->errorByte_;
  Offset = packet->Offset;
  crc_ = packet->crc_;
  data_ = packet->data_;
  isEmpty_ = false;
  return true;
}

bool TKM_TcpPacket::CreateAckFromPacket(const TKM_TcpPacket* packet) {
  if (!packet) return false;
  const TKM_TcpPacket& p = *packet;
  const uint16_t id = p.packetId_, command = p.command_ | K_ACK_BIT, offset = p.Offset,
                 crc = p.crc_;
  const uint8_t adresa = p.adresa_, pocet = p.pocet_, errorByte = p.errorByte_;
  Clear();
  packetId_ = id;
  command_ = command;
  adresa_ = adresa;
  pocet_ = pocet;
  errorByte_ = errorByte;
  Offset = offset;
  crc_ = crc;
  isEmpty_ = false;
  return true;
}

std::string TKM_TcpPacket::AsString(const std::string& separator) const {
  std::string text;
  if (!debug_) return text;
  try {
    text += "PacketID=" + std::to_string(packetId_) + separator;
    text += "Command=$" + Hex4(command_) + " " + CommandName(command_) + separator;
    text += "Adresa=" + std::to_string(adresa_) + separator;
    text += "Pocet=" + std::to_string(pocet_) + separator;
    text += "ErrorByte=" + std::to_string(errorByte_) + separator;
    text += "Offset=" + std::to_string(Offset) + separator;
    if (!data_.empty())
      text += "Data.Count=" + std::to_string(data_.size()) + separator + "Data=[" +
              DataAsString(&data_) + "] Hexa";
    else
      text += "Data=[]";
  } catch (const std::exception& e) {
    KM_PacketLog().Error("AsString" + name_ + " " + e.what());
  }
  return text;
}

std::string TKM_TcpPacket::DataAsString(const TKMBytes* bytes) {
  std::string text;
  if (!bytes) return text;
  static const char digits[] = "0123456789ABCDEF";
  text.reserve(bytes->size() * 3);
  for (size_t i = 0; i < bytes->size(); ++i) {
    if (i) text += ',';
    text += digits[(*bytes)[i] >> 4];
    text += digits[(*bytes)[i] & 15];
  }
  return text;
}

std::string TKM_TcpPacket::CommandName(uint16_t code) {
  const bool reply = (code & K_ACK_BIT) != 0;
  std::string name;
  switch (code & ~K_ACK_BIT) {
    case 0x0001:
      name = "Echo";
      break;
    case 0x0002:
      name = "Connect";
      break;
    case 0x0003:
      name = "SetTime";
      break;
    case 0x0004:
      name = "AddIdTag";
      break;
    case 0x0005:
      name = "SwitchBank";
      break;
    case 0x0007:
      name = "SetRelay";
      break;
    case 0x0008:
      name = "ResetBuffer";
      break;
    case 0x000D:
      name = "PassRequest";
      break;
    case 0x000E:
      name = "GetPassCount";
      break;
    case 0x000F:
      name = "AIO";
      break;
    case 0x0010:
      name = "AddButtonText";
      break;
    case 0x0011:
      name = "SwitchButtonTextBank";
      break;
    case 0x0013:
      name = "SetType";
      break;
    case 0x1000:
      name = "OffLineRecord";
      break;
    case 0x2000:
      name = "OnLineTag";
      break;
    case 0x2001:
      name = "OnLineButton";
      break;
    default:
      return "?";
  }
  return reply ? name + "Reply" : name;
}

std::string TKM_TcpPacket::ErrorByteText(uint8_t value, const std::string& prefix) {
  if (value == 0) return "";
  static const char* const texts[] = {KM_S_ErrorByte1, KM_S_ErrorByte2, KM_S_ErrorByte3,
                                      KM_S_ErrorByte4, KM_S_ErrorByte5, KM_S_ErrorByte6,
                                      KM_S_ErrorByte7, KM_S_ErrorByte8};
  return prefix + std::to_string(value) + " " + (value <= 8 ? texts[value - 1] : "");
}

std::string TKM_TcpPacket::LastErrorText(int32_t code, const std::string& prefix) {
  if (code == 0) return "";
  const char* text = "";
  if (code == K_ERR_FIRST_BYTE) text = KM_S_LastError1001;
  if (code == K_ERR_LAST_BYTE) text = KM_S_LastError1002;
  if (code == K_ERR_CRC) text = KM_S_LastError1003;
  return prefix + std::to_string(code) + " " + text;
}

std::string TKM_TcpPacket::LastErrorText(const std::string& prefix) const {
  return LastErrorText(lastError_, prefix);
}

std::string TKM_TcpPacket::ErrorByteText(const std::string& prefix) const {
  return ErrorByteText(errorByte_, prefix);
}

// --- TKM_FrameBuffer ---------------------------------------------------------

void TKM_FrameBuffer::Append(const uint8_t* data, size_t count) {
  bytes_.insert(bytes_.end(), data, data + count);
}

namespace {

// Payload lengths the command of the frame at h (13 bytes at hand) fixes,
// shortest first; 0 when nothing fixes it. Requests are those the system
// sends, replies those it receives; the reader's own frames carry records.
size_t FixedLengths(const uint8_t* h, size_t lengths[3]) {
  const auto command = static_cast<uint16_t>((h[3] << 8) | h[4]);
  const size_t pocet = h[6];
  switch (command) {
    case 0x1000:  // OffLineRecord
      lengths[0] = pocet * K_OFFLINE_WIRE_SIZE;
      return 1;
    case 0x0004:  // AddIdTag
      lengths[0] = pocet * K_KARTA_WIRE_SIZE;
      return 1;
    case 0x0010:  // AddButtonText
      lengths[0] = pocet * K_KLAVESA_WIRE_SIZE;
      return 1;
    case 0x0003:  // SetTime
      lengths[0] = 7;
      return 1;
    case 0x0005:  // SwitchBank
    case 0x0013:  // SetType
      lengths[0] = 3;
      return 1;
    case 0x0011:  // SwitchButtonTextBank
      lengths[0] = 1;
      return 1;
    case 0x800E:  // GetPassCountReply
      lengths[0] = 4;
      return 1;
    case 0x800A: {
      // The firmware text with its length byte, optionally followed by the
      // type block; a reply without any payload has its end byte here.
      const size_t text = 1 + static_cast<size_t>(h[12]);
      lengths[0] = 0;
      lengths[1] = text;
      lengths[2] = text + 4;
      return 3;
    }
    case 0x0008:  // requests without a payload
    case 0x000A:
    case 0x000D:
    case 0x000E:
    case 0x8003:  // replies without a payload
    case 0x8004:
    case 0x8005:
    case 0x8008:
    case 0x800D:
    case 0x8010:
    case 0x8011:
    case 0x8013:
    case 0x9000:
      lengths[0] = 0;
      return 1;
    default:
      return 0;
  }
}

// CRC of the frame at start ending (end byte) at end, the CRC field taken as 0.
uint16_t FrameCrc(const TKMBytes& b, size_t start, size_t end) {
  uint16_t crc = KM_Crc16(&b[start + 1], 9);
  const uint8_t zeros[2] = {0, 0};
  crc = KM_Crc16(zeros, 2, crc);
  return KM_Crc16(&b[start + 12], end - start - 12, crc);
}

enum : int { kBadCrc = -2, kNone = -1, kWait = 0, kFrame = 1 };

// The first end byte from start + 12 up to (not including) limit whose CRC
// holds; 0 when there is none.
size_t FirstGoodEnd(const TKMBytes& b, size_t start, size_t limit, uint16_t received,
                    bool* crcFailed) {
  uint16_t crc = 0xFFFF;
  for (size_t i = start + 1; i < limit; ++i) {
    if (i - start >= K_FRAME_OVERHEAD - 1 && b[i] == K_ETX) {
      if (crc == received) return i;
      if (crcFailed) *crcFailed = true;
    }
    const bool crcField = i == start + 10 || i == start + 11;
    crc = CrcStep(crc, crcField ? 0 : b[i]);
  }
  return 0;
}

// Judges the bytes from start, a start byte. kFrame: a frame of len bytes;
// kBadCrc: a frame of len bytes whose CRC is wrong; kWait: none yet, but the
// bytes still to come may complete one; kNone: no frame begins here.
//
// Where the command fixes the payload's length the frame ends there and
// nowhere else: an end byte inside such a payload passes the CRC once in
// 65536 tries and must not cut it short. A frame of that length whose CRC is
// wrong is judged as soon as its bytes are in. Where nothing fixes the
// length, the frame ends at the first end byte whose CRC holds, and a start
// byte whose frame may still be arriving holds back what follows it.
int ScanFrom(const TKMBytes& b, size_t start, bool final, size_t& len, bool& crcFailed) {
  const size_t n = b.size();
  if (n - start < K_FRAME_OVERHEAD) return final ? kNone : kWait;
  const auto received = static_cast<uint16_t>((b[start + 10] << 8) | b[start + 11]);
  size_t lengths[3];
  const size_t fixed = FixedLengths(&b[start], lengths);
  if (fixed == 0) {
    const size_t last = std::min(n, start + K_MAX_FRAME);
    const size_t end = FirstGoodEnd(b, start, last, received, &crcFailed);
    if (end != 0) {
      len = end - start + 1;
      return kFrame;
    }
    return !final && last == n && n - start < K_MAX_FRAME ? kWait : kNone;
  }
  size_t badLen = 0;
  for (size_t k = 0; k < fixed; ++k) {
    const size_t end = start + K_FRAME_OVERHEAD - 1 + lengths[k];
    if (end >= n) {
      if (!final) return kWait;
      break;
    }
    if (b[end] != K_ETX) continue;
    if (FrameCrc(b, start, end) == received) {
      len = end - start + 1;
      return kFrame;
    }
    if (badLen == 0) badLen = end - start + 1;
  }
  if (badLen != 0) {
    crcFailed = true;
    len = badLen;
    return kBadCrc;
  }
  // Not the length its command fixes: a reply cut short still passes its
  // CRC somewhere before, and is taken so that the command can judge it.
  const size_t limit = std::min(n, start + K_FRAME_OVERHEAD + lengths[fixed - 1]);
  const size_t end = FirstGoodEnd(b, start, limit, received, nullptr);
  if (end == 0) return kNone;
  len = end - start + 1;
  return kFrame;
}

}  // namespace

TKM_FrameCut TKM_FrameBuffer::Cut(TKMBytes& frame, bool final) {
  for (size_t s = 0; s < bytes_.size(); ++s) {
    if (bytes_[s] != K_STX) continue;
    size_t len = 0;
    bool crcFailed = false;
    const int found = ScanFrom(bytes_, s, final, len, crcFailed);
    if (found == kFrame || found == kBadCrc) {
      frame.assign(bytes_.begin() + static_cast<ptrdiff_t>(s),
                   bytes_.begin() + static_cast<ptrdiff_t>(s + len));
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(s + len));
      badCrc_ = droppedNoise_ = false;  // the noise before a frame is not reported
      return found == kFrame ? TKM_FrameCut::Frame : TKM_FrameCut::BadCrc;
    }
    if (found == kWait) {
      // A frame may still grow from s: nothing after it is looked at yet, and
      // nothing before it can begin one any more.
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(s));
      return TKM_FrameCut::None;
    }
    badCrc_ = badCrc_ || crcFailed;
  }
  if (!final && !bytes_.empty()) {
    // No start byte is left that could begin a frame: all of it is noise.
    bytes_.clear();
    droppedNoise_ = true;
  }
  return TKM_FrameCut::None;
}

bool TKM_FrameBuffer::TakeFrame(TKMBytes& frame, bool final) {
  for (;;) {
    const TKM_FrameCut cut = Cut(frame, final);
    if (cut == TKM_FrameCut::Frame) return true;
    if (cut == TKM_FrameCut::None) return false;
    badCrc_ = droppedNoise_ = true;  // a damaged frame passed over
  }
}

int32_t TKM_FrameBuffer::PendingError() const {
  if (bytes_.empty() && !droppedNoise_) return 0;
  bool crcFailed = badCrc_;
  for (size_t s = 0; s < bytes_.size() && !crcFailed; ++s) {
    if (bytes_[s] != K_STX) continue;
    size_t len = 0;
    ScanFrom(bytes_, s, true, len, crcFailed);
  }
  return crcFailed ? K_ERR_CRC : K_ERR_FIRST_BYTE;
}

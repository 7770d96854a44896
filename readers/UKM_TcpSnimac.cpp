/*
 * Talks to one card reader over TCP. Except for the card upload, commands go through Exchange:
 * SendOUTPacket drops old input and sends a numbered request, ReceiveOUTAck waits for the reply,
 * and TestAck checks that it fits the request. Receive serves both replies and the reader's own
 * data packets from one stream and sets aside a packet of the kind not asked for. Uploads send
 * group after group and finish with a bank switch. Stored records are read by GetOffLineZaznamy,
 * PrectiOffLineZaznamy and SendINAck in that order; a new request before the last step discards
 * the record packet held in memory.
 */
#include "UKM_TcpSnimac.h"

#include "SysUtils.h"
#include "rvSysUtil.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A static inside the function is built at the first call, so the session does not depend on the
// order in which global objects are initialized.
const TLogSession& SnimacLog() {
  static const TLogSession session("TKM_TcpSnimac", KM_HsvToRgb(60, 50, 240));
  return session;
}

constexpr size_t K_RECEIVE_CHUNK = 65536;
constexpr int K_CONNECT_TIMEOUT_MS = 5000;

std::string HexText(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// Codes of 0 and below mean no error and give an empty text without the prefix. A code not listed
// still shows its number, followed by a space.
std::string KM_ReceiveErrorText(int32_t code, const std::string& prefix) {
  if (code <= 0) return "";
  const char* text = "";
  switch (code) {
    case K_RCV_NO_CLIENT:
      text = KM_S_ReceiveError2001;
      break;
    case K_RCV_TIMEOUT:
      text = KM_S_ReceiveError2002;
      break;
    case K_RCV_BAD_FRAME:
      text = KM_S_ReceiveError2003;
      break;
    case K_RCV_BAD_CRC:
      text = KM_S_ReceiveError2004;
      break;
    case K_RCV_NOT_DATA:
      text = KM_S_ReceiveError2005;
      break;
    case K_RCV_NOT_ACK:
      text = KM_S_ReceiveError2006;
      break;
    default:
      break;
  }
  return prefix + std::to_string(code) + " " + text;
}

TKM_TcpSnimac::TKM_TcpSnimac(const std::string& host, uint8_t address, uint16_t port)
    : host_(host), adresa_(address), port_(port) {}

TKM_TcpSnimac::~TKM_TcpSnimac() { Disconnect(); }

void TKM_TcpSnimac::LogError(const std::string& text) const { SnimacLog().Error(prefix_ + text); }

void TKM_TcpSnimac::Connect() {
  if (fd_ >= 0) Disconnect();
  prefix_ = "[" + host_ + ":" + std::to_string(adresa_) + "] ";
  try {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    // inet_pton accepts a dotted IPv4 address and looks up no names, so a host name ends in the
    // exception.
    if (inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1)
      throw Exception(KM_S_SnimacNejdePripojit);
    // Non-blocking, so that the connect can be limited by the poll below. The socket stays that
    // way, which is why SendBytes and Receive have to deal with EAGAIN.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw Exception(KM_S_SnimacNejdePripojit);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!ok && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t len = sizeof error;
      // A refused connection also makes the socket ready, so SO_ERROR has to be read to tell
      // success from failure. On a timeout error stays 0 and no socket error is logged, just the
      // exception's text.
      ok = ::poll(&p, 1, K_CONNECT_TIMEOUT_MS) == 1 &&
           ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
      if (!ok && error != 0) LogError(" SocketError: " + std::to_string(error));
    }
    if (!ok) {
      ::close(fd);
      throw Exception(KM_S_SnimacNejdePripojit);
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int dontFragment = IP_PMTUDISC_DO;
    ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &dontFragment, sizeof dontFragment);
    // The member is set after the connection stands, so a failed attempt leaves the object
    // disconnected. Clearing the buffer keeps bytes of an earlier connection from being joined to
    // the new stream.
    fd_ = fd;
    peerClosed_ = false;
    rx_.Clear();
  } catch (const std::exception& e) {
    LogError(e.what());
    throw;
  }
}

// Can be called again without effect. While the peer has not closed, it blocks for 100 ms before
// closing, and so do the destructor and a Connect on an open connection, which both come through
// here.
void TKM_TcpSnimac::Disconnect() noexcept {
  if (fd_ < 0) return;
  if (!peerClosed_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::close(fd_);
  fd_ = -1;
  rx_.Clear();
}

bool TKM_TcpSnimac::SendBytes(const TKMBytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may accept part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      // The time limit applies to each wait for room in the send buffer, not to the whole
      // transfer. When it runs out, control falls through to the error below.
      if (::poll(&p, 1, static_cast<int>(K_TIMEOUT_RECEIVE_PACKET_ACK)) == 1) continue;
    }
    LogError(" SocketError: " + std::to_string(errno));
    return false;
  }
  return true;
}

bool TKM_TcpSnimac::SendOUTPacket(uint16_t command, const TKMBytes& payload, uint8_t count,
                                  uint16_t offset) {
  if (fd_ < 0) {
    LogError("FTcpClient = NIL");
    return false;
  }
  // Whatever arrived since the last exchange (a repeated reply, a late frame)
  // belongs to it and must not be taken as the reply to this request.
  uint8_t stale[4096];
  // This matters because TestAck compares the command and not the packet number: an old reply to
  // the same command would pass as the new one.
  while (::recv(fd_, stale, sizeof stale, MSG_DONTWAIT) > 0) {
  }
  rx_.Clear();
  ++counter_;
  // Receive returns at once when its target packet is filled, so the old reply has to go before
  // the next wait. INPacket goes too, including a record packet not yet acknowledged.
  OUTPacket.Clear();
  OUTPacketAck.Clear();
  INPacket.Clear();
  OUTPacket.SetPacketID(counter_);
  OUTPacket.SetCommand(command);
  OUTPacket.SetAdresa(adresa_);
  OUTPacket.SetPocet(count);
  OUTPacket.Offset = offset;
  OUTPacket.LoadDataFromBuffer(&payload);
  TKMBytes bytes;
  OUTPacket.SaveToBuffer(bytes);
  return SendBytes(bytes);
}

bool TKM_TcpSnimac::SendINAck() {
  if (INPacket.IsEmpty()) {
    LogError("INPacket.IsEmpty");
    return false;
  }
  if (fd_ < 0) {
    LogError("FTcpClient = NIL");
    INPacket.Clear();
    return false;
  }
  INPacketAck.CreateAckFromPacket(&INPacket);
  TKMBytes bytes;
  INPacketAck.SaveToBuffer(bytes);
  const bool ok = SendBytes(bytes);
  // Cleared whether or not the send worked, so that the next ReceiveINPacket waits for a new
  // packet. It has to come after the acknowledgement was built from it.
  INPacket.Clear();
  return ok;
}

bool TKM_TcpSnimac::ReceiveINPacket(uint32_t timeoutMs, bool expected) {
  return Receive(false, timeoutMs, expected);
}

bool TKM_TcpSnimac::ReceiveOUTAck(uint32_t timeoutMs, bool expected) {
  return Receive(true, timeoutMs, expected);
}

// Waits for one packet, a reply when wantAck is set and a data packet otherwise. With expected
// false, a quiet wait returns false with ReceiveError 0, so the caller can poll without an error
// in the log. With a timeout of 0 it looks at the bytes already buffered and does not read the
// socket.
bool TKM_TcpSnimac::Receive(bool wantAck, uint32_t timeoutMs, bool expected) {
  ReceiveError = 0;
  TKM_TcpPacket& target = wantAck ? OUTPacketAck : INPacket;
  TKM_TcpPacket& parked = wantAck ? INPacket : OUTPacketAck;
  // Filled when an earlier wait for the other kind set this packet aside, or when the last one has
  // not been cleared yet.
  if (!target.IsEmpty()) return true;
  if (fd_ < 0) {
    ReceiveError = K_RCV_NO_CLIENT;
    LogError(ReceiveErrorText(" ReceiveError: "));
    return false;
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  TKMBytes frame;
  // 1: the awaited frame is in target; -1: the wait failed; 0: wait on.
  const auto take = [&](bool final) {
    for (;;) {
      const TKM_FrameCut cut = rx_.Cut(frame, final);
      if (cut == TKM_FrameCut::None) return 0;
      // Done for a frame with a wrong CRC as well, since the load sets the error that the log line
      // below prints.
      target.LoadFromBuffer(&frame);
      if (cut == TKM_FrameCut::BadCrc) {
        // Judged at once: the bytes behind it are the next frame's.
        ReceiveError = K_RCV_BAD_CRC;
        LogError(target.LastErrorText(" LastError: "));
        LogError(ReceiveErrorText(" ReceiveError: "));
        target.Clear();
        return -1;
      }
      if (target.IsAck() == wantAck) {
        // An error byte is logged but does not fail the wait; the caller still gets the packet.
        if (target.ErrorByte() != 0)
          LogError((wantAck ? " OUTPacketAck" : " INPacket") +
                   target.ErrorByteText(" ErrorByte: "));
        return 1;
      }
      // There is room to set aside one packet of the other kind. A second one ends the wait with
      // an error, because keeping it would overwrite the first.
      if (parked.IsEmpty()) {
        parked.Assign(&target);
        target.Clear();
        continue;
      }
      ReceiveError = wantAck ? K_RCV_NOT_ACK : K_RCV_NOT_DATA;
      target.Clear();
      LogError(ReceiveErrorText(" ReceiveError: "));
      return -1;
    }
  };
  if (chunk_.empty()) chunk_.resize(K_RECEIVE_CHUNK);
  for (;;) {
    // Looks at the buffer before the clock and the closed flag, so a frame that came with the last
    // read is returned even if the time has just run out or the peer has closed.
    const int taken = take(false);
    if (taken != 0) return taken > 0;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (peerClosed_ || elapsed >= static_cast<int64_t>(timeoutMs)) break;
    pollfd p{fd_, POLLIN, 0};
    // Waits for the time that is left, which is above 0 after the check before. A signal leads
    // back to the top, where the rest is worked out again, so interruptions do not lengthen the
    // wait.
    const int ready = ::poll(&p, 1, static_cast<int>(timeoutMs - elapsed));
    if (ready < 0 && errno != EINTR) {
      LogError(" SocketError: " + std::to_string(errno));
      break;
    }
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd_, chunk_.data(), chunk_.size(), 0);
    if (n > 0) {
      rx_.Append(chunk_.data(), static_cast<size_t>(n));
    } else if (n == 0) {
      peerClosed_ = true;  // nothing more can come
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      LogError(" SocketError: " + std::to_string(errno));
      peerClosed_ = true;
    }
  }
  // If nothing was expected and the connection is open, a partial frame stays in the buffer and
  // the next call completes it. Otherwise no more bytes will be waited for, and what cannot be
  // read as a frame is reported and thrown away.
  if (rx_.Pending() > 0 && (expected || peerClosed_)) {
    // The wait is over: take what the bytes at hand hold, then judge the rest.
    const int taken = take(true);
    if (taken != 0) return taken > 0;
    const int32_t parseError = rx_.PendingError();
    ReceiveError = parseError == K_ERR_CRC ? K_RCV_BAD_CRC : K_RCV_BAD_FRAME;
    LogError(TKM_TcpPacket::LastErrorText(parseError, " LastError: "));
    rx_.Clear();
  } else if (expected) {
    ReceiveError = K_RCV_TIMEOUT;
  }
  if (ReceiveError != 0) LogError(ReceiveErrorText(" ReceiveError: "));
  return false;
}

// --- Commands -----------------------------------------------------------------

void TKM_TcpSnimac::Exchange(uint16_t command, const TKMBytes& payload, const char* noReply,
                             const char* wrongReply, uint8_t count, uint16_t offset) {
  // The two texts keep silence and a reply to another command apart in the exception. On return
  // OUTPacketAck holds the reply, and callers read its data from there before the next request
  // clears it.
  SendOUTPacket(command, payload, count, offset);
  if (!ReceiveOUTAck(K_TIMEOUT_RECEIVE_PACKET_ACK, true)) throw Exception(noReply);
  if (!OUTPacket.TestAck(&OUTPacketAck)) throw Exception(wrongReply);
}

uint16_t TKM_TcpSnimac::SetTypSnimace(uint16_t type) {
  const TKMBytes payload{adresa_, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
  Exchange(K_CMD_SET_TYPE, payload, KM_S_ChybaPotvrzeniPaketu, KM_S_ChybnePotvrzeni);
  // Set after the reader has confirmed, so a failed exchange leaves the old type in place.
  TypSnimace = type;
  return type;
}

void TKM_TcpSnimac::NastavCas() { NastavCas(Now()); }

void TKM_TcpSnimac::NastavCas(TDateTime localTime) {
  uint16_t year, month, day, hour, minute, second, msec;
  DecodeDateTime(localTime, year, month, day, hour, minute, second, msec);
  const int32_t dow = DayOfWeek(localTime);  // Sunday 1
  // Weekdays go from Monday 1 to Sunday 7, so Sunday's 1 becomes 7 and Wednesday's 4 becomes 3.
  // For 31.12.2014 23:59:58 the bytes are 58, 59, 23, 3, 31, 12, 14.
  const TKMBytes payload{static_cast<uint8_t>(second),
                         static_cast<uint8_t>(minute),
                         static_cast<uint8_t>(hour),
                         static_cast<uint8_t>(dow == 1 ? 7 : dow - 1),
                         static_cast<uint8_t>(day),
                         static_cast<uint8_t>(month),
                         static_cast<uint8_t>((year - 2000) & 0xFF)};
  Exchange(K_CMD_SET_TIME, payload, KM_S_SnimacNeodpovida, KM_S_ChybnePotvrzeni);
}

void TKM_TcpSnimac::ResetovatBuffer() {
  Exchange(K_CMD_RESET_BUFFER, {}, KM_S_SnimacNeodpovida, KM_S_ChybnePotvrzeni);
}

uint32_t TKM_TcpSnimac::PocetOffLineZaznamu() {
  Exchange(K_CMD_GET_PASS_COUNT, {}, KM_S_SnimacNeodpovida, KM_S_ChybnePotvrzeni);
  const TKMBytes& data = OUTPacketAck.Data();
  // TestAck does not look at the data, so its size is checked before reading. The bytes 00 00 01
  // 2C give 300.
  if (data.size() < 4) throw Exception(KM_S_ChybnePotvrzeni);
  return static_cast<uint32_t>(KM_LoadBE(data.data(), 4));
}

bool TKM_TcpSnimac::GetOffLineZaznamy() {
  // This asks for the records and waits for the confirmation alone. The records come in a packet
  // of their own, which PrectiOffLineZaznamy reads; if it overtakes the confirmation, Receive sets
  // it aside in INPacket.
  Exchange(K_CMD_PASS_REQUEST, {}, KM_S_SnimacNeodpovida, KM_S_ChybnePotvrzeni);
  return true;
}

void TKM_TcpSnimac::GetVerziFirmware(std::string& text) {
  text.clear();
  Exchange(K_CMD_FIRMWARE, {}, KM_S_SnimacNeodpovida, KM_S_ChybnePotvrzeni);
  const TKMBytes& data = OUTPacketAck.Data();
  // The data is a length byte, the text and an optional tail with the type. An empty reply returns
  // with text empty and the Firmware member as it was.
  if (data.empty() || data[0] == 0) return;
  const size_t length = data[0];
  if (data.size() < length + 1) throw Exception(KM_S_ChybnePotvrzeni);
  std::string firmware(data.begin() + 1, data.begin() + 1 + static_cast<ptrdiff_t>(length));
  const std::string word = GetToken(firmware, " ", 2);
  if (!word.empty()) FirmwareVerze = StrToIntSafe(DeleteChars('.', CutLeft(word, 1)));
  // With a text of 9 characters the marker 1 is at index 10 and the type at 12 and 13: 84 03 gives
  // 0x8403. Bytes past the end count as 0, so a short tail is not read out of bounds.
  if (data.size() > length + 1 && data[length + 1] == 1) {
    const auto at = [&data](size_t i) -> uint16_t { return i < data.size() ? data[i] : 0; };
    const uint16_t type = static_cast<uint16_t>(at(length + 3) * 256 + at(length + 4));
    TypSnimace = type;
    firmware += " Typ: " + KM_TypText(type);
  }
  Firmware = firmware;
  text = firmware;
  SnimacLog().Debug(prefix_ + "Firmware=" + firmware + " Verze: " + std::to_string(FirmwareVerze));
}

void TKM_TcpSnimac::PrepniBanku(uint16_t count, uint8_t bank) {
  const TKMBytes payload{static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), bank};
  Exchange(K_CMD_SWITCH_BANK, payload, KM_S_SnimacNeodpovida, KM_S_ChybnePotvrzeni);
}

void TKM_TcpSnimac::PrepniBankuKlaves(uint8_t value) {
  Exchange(K_CMD_SWITCH_BUTTON_TEXT_BANK, TKMBytes{value}, KM_S_SnimacNeodpovida,
           KM_S_ChybnePotvrzeni);
}

int32_t TKM_TcpSnimac::Nahrej_Karty(uint16_t& offset, const TSnimacKarty& cards) {
  if (cards.empty()) return 0;
  TKMBytes payload;
  payload.reserve(cards.size() * K_KARTA_WIRE_SIZE);
  for (const auto& card : cards) KM_KartaToWire(card, payload);
  const auto count = static_cast<int32_t>(cards.size());
  // The count travels in one byte, so a group can hold 255 cards at most. Sent without Exchange
  // because the wait for the reply differs here.
  SendOUTPacket(K_CMD_ADD_ID_TAG, payload, static_cast<uint8_t>(count), offset);
  bool replied = ReceiveOUTAck(K_TIMEOUT_RECEIVE_PACKET_ACK, true);
  // Writing cards may take the reader longer: one more wait, without sending again.
  if (!replied && ReceiveError == K_RCV_TIMEOUT)
    replied = ReceiveOUTAck(K_TIMEOUT_RECEIVE_PACKET_ACK, true);
  if (!replied) throw Exception(KM_S_SnimacNeodpovida);
  if (!OUTPacket.TestAck(&OUTPacketAck)) throw Exception(KM_S_ChybnePotvrzeni);
  // Moved on after the matching reply, so an exception leaves the caller's offset at the first
  // card not confirmed.
  offset = static_cast<uint16_t>(offset + count);
  return count;
}

int32_t TKM_TcpSnimac::Nahrej_Klavesy(uint16_t& offset, const TSnimacKlavesy& keys) {
  if (keys.empty()) return 0;
  TKMBytes payload;
  payload.reserve(keys.size() * K_KLAVESA_WIRE_SIZE);
  for (const auto& key : keys) KM_KlavesaToWire(key, payload);
  const auto count = static_cast<int32_t>(keys.size());
  Exchange(K_CMD_ADD_BUTTON_TEXT, payload, KM_S_SnimacNeodpovida, KM_S_ChybnePotvrzeni,
           static_cast<uint8_t>(count), offset);
  offset = static_cast<uint16_t>(offset + count);
  return count;
}

bool TKM_TcpSnimac::NahrejKarty(const TSnimacKarty& cards) {
  // Sorts a copy by card number, so the caller's list keeps its order; cards with equal numbers
  // stay in the order given.
  TSnimacKarty sorted = cards;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TSnimacKarta& a, const TSnimacKarta& b) { return a.Karta < b.Karta; });
  const auto total = static_cast<int32_t>(sorted.size());
  int32_t position = 0;
  uint16_t offset = 0;
  while (position < total) {
    // Asked before each group. Stopping throws before the bank switch below is sent.
    if (OnStop && OnStop(this)) throw Exception(KM_S_PredcasneUkoncena);
    // The last group takes what is left: one card more than K_CARDS_PER_PACKET gives two packets,
    // the second with a single card. An empty list sends no cards but still switches the bank with
    // count 0.
    const int32_t size = std::min(K_CARDS_PER_PACKET, total - position);
    const TSnimacKarty group(sorted.begin() + position, sorted.begin() + position + size);
    Nahrej_Karty(offset, group);
    position += size;
    if (OnProgress) OnProgress(this, total, position);
  }
  PrepniBanku(static_cast<uint16_t>(total), 0);
  // One line per upload: every card saved again would fill the reader log
  // with a line per card and reader at each change of a card or person.
  if (OnLog && TLogger::GlobalLevel() <= llVerbose && total > 0)
    OnLog(this,
          std::string(KM_S_PrenosKaret) + ": " + std::to_string(total) + " (" +
              HexText(static_cast<uint64_t>(sorted.front().Karta), 16) + " .. " +
              HexText(static_cast<uint64_t>(sorted.back().Karta), 16) + ")",
          llVerbose);
  return true;
}

bool TKM_TcpSnimac::NahrejKlavesy(const TSnimacKlavesy& keys) {
  const auto total = static_cast<int32_t>(keys.size());
  const char q = '"';
  int32_t position = 0;
  uint16_t offset = 0;
  while (position < total) {
    if (OnStop && OnStop(this)) throw Exception(KM_S_PredcasneUkoncena);
    const int32_t size = std::min(K_KEYS_PER_PACKET, total - position);
    const TSnimacKlavesy group(keys.begin() + position, keys.begin() + position + size);
    // Stays empty unless a log handler is set and the level asks for it, which is what makes the
    // later call of OnLog valid. The text is passed on after the reader has confirmed the group.
    std::string lines;
    if (OnLog && TLogger::GlobalLevel() <= llVerbose) {
      for (int32_t i = 0; i < size; ++i) {
        const TSnimacKlavesa& k = group[static_cast<size_t>(i)];
        if (i) lines += "\r\n";
        lines += std::string(KM_S_PrenosKlavesy) + ": #" + std::to_string(position + i) +
                 " ScanKod: " + std::to_string(k.ScanKod) + " Kod: " + std::to_string(k.Kod) +
                 " [" + std::to_string(k.TextX) + "," + std::to_string(k.TextY) + "]" +
                 " Font: " + std::to_string(k.Font) + " Text: " + q +
                 PadRight(KM_ShortText(k.Text, 48), 48) + q +
                 " Priznaky: " + std::to_string(k.Priznaky) + " Ikona: " + std::to_string(k.Ikona) +
                 " IkonaX: " + std::to_string(k.IkonaX) + " IkonaY: " + std::to_string(k.IkonaY);
      }
    }
    Nahrej_Klavesy(offset, group);
    if (!lines.empty()) OnLog(this, lines, llVerbose);
    position += size;
    if (OnProgress) OnProgress(this, total, position);
  }
  PrepniBankuKlaves(static_cast<uint8_t>(total));
  return true;
}

// Returns the number of records in the packet, rejected ones included, so it can be larger than
// records.size(). INPacket stays filled on success, because SendINAck builds the acknowledgement
// from it.
int32_t TKM_TcpSnimac::PrectiOffLineZaznamy(TSnimacOffLineZaznamy& records) {
  records.clear();
  if (!ReceiveINPacket(K_TIMEOUT_RECEIVE_PACKET_ACK, true)) return 0;
  if (INPacket.Command() != K_CMD_OFFLINE_RECORD) return 0;
  const int32_t count = INPacket.Pocet();
  const TKMBytes& data = INPacket.Data();
  // Data longer than announced passes, and the surplus is ignored.
  if (data.size() < static_cast<size_t>(count) * K_OFFLINE_WIRE_SIZE) {
    // A frame that announces more records than it carries is a bad frame: not
    // read, not acknowledged.
    LogError(" INPacket Pocet=" + std::to_string(count) +
             " Data.Count=" + std::to_string(data.size()));
    INPacket.Clear();
    ReceiveError = K_RCV_BAD_FRAME;
    return 0;
  }
  const std::string ip = KM_ShortText(host_, 20);
  records.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const TKMOffLineWire wire =
        KM_OffLineWireRead(data.data() + static_cast<size_t>(i) * K_OFFLINE_WIRE_SIZE);
    TSnimacOffLineZaznam zaznam;
    zaznam.IP = ip;
    zaznam.Adresa = adresa_;
    // A record with an invalid date or time is logged with its raw values and left out, and the
    // loop goes on, so one bad record does not hold back the others in the packet.
    if (KM_OffLineFromWire(wire, zaznam)) {
      records.push_back(std::move(zaznam));
      continue;
    }
    const std::string what =
        "Neplatny off-line zaznam, index=" + std::to_string(i) + " Chyba datum-cas (d.m.r h:m:s)";
    const std::string value = std::to_string(wire.Den) + "." + std::to_string(wire.Mesic) + "." +
                              std::to_string(wire.Rok + 2000) + " " + std::to_string(wire.Hodina) +
                              ":" + std::to_string(wire.Minuta) + ":" +
                              std::to_string(wire.Sekunda);
    SnimacLog().Warning(prefix_ + what + " " + value);
    if (OnLog) OnLog(this, what + ": " + value, llWarning);
  }
  return count;
}
